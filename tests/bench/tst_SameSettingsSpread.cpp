#include "bench/SameSettingsSpread.h"

#include <QTest>

using quorin::bench::SameSettingsSpread;

// A side-by-side verdict against a goal is given only while two runs of the same settings agree
// within that goal.
class tst_SameSettingsSpread : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void verdictNeedsRunsThatAgree_data()
    {
        QTest::addColumn<double>("first");
        QTest::addColumn<double>("second");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QString>("verdict");

        QTest::newRow("agreeing runs, goal met") << 3.0 << 3.3 << 1.1 << QStringLiteral("met");
        QTest::newRow("agreeing runs, goal missed") << 3.0 << 3.3 << 1.5 << QStringLiteral("missed");
        QTest::newRow("runs a little less than the goal apart")
            << 3.0 << 3.5 << 1.5 << QStringLiteral("missed");
        // Stalls per round 0.45 and 0.81 in two runs of glibc's defaults: the 1.48 of another run
        // against the first is no finding either way.
        QTest::newRow("runs apart by more than the goal, ratio above it")
            << 0.45 << 0.81 << 1.48
            << QStringLiteral(
                   "no verdict: two runs of the same settings differ by 1.80x, more than the goal");
        QTest::newRow("runs apart by more than the goal, ratio below it")
            << 0.81 << 0.45 << 0.9
            << QStringLiteral(
                   "no verdict: two runs of the same settings differ by 1.80x, more than the goal");
        QTest::newRow("no second run") << 3.0 << 0.0 << 1.5 << QStringLiteral("missed");
        QTest::newRow("ratio not measured") << 3.0 << 3.3 << -1.0 << QStringLiteral("not measured");
    }

    void verdictNeedsRunsThatAgree()
    {
        QFETCH(double, first);
        QFETCH(double, second);
        QFETCH(double, ratio);
        QFETCH(QString, verdict);
        QCOMPARE(SameSettingsSpread(first, second).verdict(ratio, 1.2), verdict);
    }
};

QTEST_GUILESS_MAIN(tst_SameSettingsSpread)
#include "tst_SameSettingsSpread.moc"
