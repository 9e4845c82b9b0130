#include "bench/AnchorCheck.h"

#include <QTest>

using quorin::bench::AnchorCheck;

// A bench's verdict against its anchor: given only while the anchor keeps pace with the second
// reference of the same rounds; an anchor far below it gets its figures printed and no verdict.
class tst_AnchorCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void verdictRestsOnTheAnchor_data()
    {
        QTest::addColumn<double>("anchorPace");
        QTest::addColumn<double>("referencePace");
        QTest::addColumn<double>("share");
        QTest::addColumn<QString>("verdict");

        QTest::newRow("sound anchor, goal reached") << 95.0 << 100.0 << 0.9 << QStringLiteral("met");
        QTest::newRow("sound anchor, goal missed") << 95.0 << 100.0 << 0.5 << QStringLiteral("missed");
        QTest::newRow("anchor faster than its reference") << 300.0 << 100.0 << 0.9 << QStringLiteral("met");
        QTest::newRow("anchor at half its reference") << 50.0 << 100.0 << 0.9 << QStringLiteral("met");
        // The run that printed "met" at 10.73 of the anchor's pace: curl at 9.5 MB/s, Qt's GET at 95.
        QTest::newRow("starved anchor, ratio far above the goal")
            << 9.5 << 95.0 << 10.73 << QStringLiteral("anchor unsound: no verdict");
        QTest::newRow("starved anchor, ratio below the goal")
            << 9.5 << 95.0 << 0.5 << QStringLiteral("anchor unsound: no verdict");
        QTest::newRow("anchor not measured")
            << 0.0 << 95.0 << 1.0 << QStringLiteral("anchor unsound: no verdict");
        QTest::newRow("reference not measured")
            << 95.0 << 0.0 << 1.0 << QStringLiteral("anchor unsound: no verdict");
    }

    void verdictRestsOnTheAnchor()
    {
        QFETCH(double, anchorPace);
        QFETCH(double, referencePace);
        QFETCH(double, share);
        QFETCH(QString, verdict);

        const AnchorCheck check(QStringLiteral("curl to a file"), anchorPace, QStringLiteral("Qt GET"),
                                referencePace);
        const QString text = check.verdict(share, 0.8);
        QVERIFY2(text.startsWith(verdict), qPrintable(text));
        QCOMPARE(check.sound(), !verdict.startsWith(QStringLiteral("anchor unsound")));
        QVERIFY(!check.sound() || !text.contains(QStringLiteral("no verdict")));
    }

    // The figures an unsound verdict rests on are printed with it, never "met".
    void anUnsoundAnchorShowsItsFigures()
    {
        const AnchorCheck check(QStringLiteral("curl to a file"), 9.46, QStringLiteral("Qt GET"), 95.2);
        const QString text = check.verdict(10.73, 0.8);
        QVERIFY2(text.contains(QStringLiteral("curl to a file at 9.5 MB/s")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Qt GET at 95.2 MB/s")), qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("met")));
    }
};

QTEST_GUILESS_MAIN(tst_AnchorCheck)
#include "tst_AnchorCheck.moc"
