#include "bench/MemoryCycles.h"

#include <QTest>

using quorin::bench::MemoryCycles;

namespace {

constexpr double TenMinutes = 600;
constexpr double FiveMinutes = 300;

// A sample every 20 s, as the soak takes them between rounds: memory climbs 45 MiB a minute from
// 300 MiB after each trim, and each cycle (counted by the trims before it) holds `growth` more
// than the first: 0.25 makes the second cycle 1.25 times the first.
std::vector<MemoryCycles::Point> sawtooth(const QList<double> &trims, double endSeconds, double growth)
{
    std::vector<MemoryCycles::Point> points;
    for (double seconds = 0; seconds <= endSeconds; seconds += 20) {
        int cycle = 0;
        double lastTrim = 0;
        for (const double trim : trims) {
            if (trim < seconds) {
                ++cycle;
                lastTrim = trim;
            }
        }
        points.push_back({seconds, (300 + 0.75 * (seconds - lastTrim)) * (1 + growth * cycle)});
    }
    return points;
}

QList<double> every(double first, double spacing, double last)
{
    QList<double> times;
    for (double time = first; time <= last; time += spacing)
        times.append(time);
    return times;
}

} // namespace

// Growth after ten minutes is read over whole cycles of the client's trims, peak with peak and
// median with median; a run without trims is read over windows of the same length.
class tst_MemoryCycles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void growthIsReadOverWholeCycles_data()
    {
        QTest::addColumn<QList<double>>("trims");
        QTest::addColumn<double>("endSeconds");
        QTest::addColumn<double>("growth");
        QTest::addColumn<int>("cycles");
        QTest::addColumn<double>("peakGrowth");
        QTest::addColumn<double>("medianGrowth");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<double>("lowest");
        QTest::addColumn<double>("highest");

        // From the sample at ten minutes (487.5 MiB, high on a tooth) to the last (397.5, low on
        // one) this run "shrinks" by 18.5 %; over its two whole cycles it holds level.
        QTest::newRow("a level sawtooth, trims five minutes apart, 23 minutes")
            << QList<double>{50, 350, 650, 950, 1250} << 1380.0 << 0.0 << 2 << 0.0 << 0.0
            << QStringLiteral("met") << 307.5 << 517.5;
        QTest::newRow("each cycle a quarter above the first, 23 minutes")
            << QList<double>{50, 350, 650, 950, 1250} << 1380.0 << 0.25 << 2 << (2.0 / 1.75 - 1) * 100
            << (2.0 / 1.75 - 1) * 100 << QStringLiteral("missed") << 307.5 * 1.75 << 517.5 * 2.0;
        // Peaks 1.75, 2 and 2.25 times the first tooth's: a straight line, 2.25 / 1.75 from first to last.
        QTest::newRow("each cycle a quarter above the first, 28 minutes")
            << QList<double>{50, 350, 650, 950, 1250, 1550} << 1680.0 << 0.25 << 3 << (2.25 / 1.75 - 1) * 100
            << (2.25 / 1.75 - 1) * 100 << QStringLiteral("missed") << 307.5 * 1.75 << 517.5 * 2.25;
        QTest::newRow("a 20-minute run: one whole cycle")
            << QList<double>{50, 350, 650, 950} << 1200.0 << 0.0 << 1 << -1.0 << -1.0
            << QStringLiteral("no verdict: 1 whole cycle(s), two are needed (a longer run)") << 307.5
            << 517.5;
        // A trim after every round: cycles of five minutes at least, from trim to trim.
        QTest::newRow("trims 25 s apart") << every(10, 25, 1500) << 1500.0 << 0.0 << 2 << 0.0 << 0.0
                                          << QStringLiteral("met") << 300.0 + 0.75 * 5 << 300.0 + 0.75 * 25;
        // glibc's own, memory climbing all along: windows of 600-900, 900-1200 and 1200-1500 s.
        QTest::newRow("no trims, a steady climb")
            << QList<double>{} << 1500.0 << 0.0 << 3 << (1410.0 / 960 - 1) * 100 << (1305.0 / 855 - 1) * 100
            << QStringLiteral("missed") << 750.0 << 1425.0;
    }

    void growthIsReadOverWholeCycles()
    {
        QFETCH(QList<double>, trims);
        QFETCH(double, endSeconds);
        QFETCH(double, growth);
        QFETCH(int, cycles);
        QFETCH(double, peakGrowth);
        QFETCH(double, medianGrowth);
        QFETCH(QString, verdict);
        QFETCH(double, lowest);
        QFETCH(double, highest);

        const MemoryCycles memory(sawtooth(trims, endSeconds, growth),
                                  std::vector<double>(trims.begin(), trims.end()), TenMinutes, FiveMinutes);

        QCOMPARE(memory.byTrims(), !trims.isEmpty());
        QCOMPARE(int(memory.cycles().size()), cycles);
        for (const MemoryCycles::Cycle &cycle : memory.cycles()) {
            QVERIFY(cycle.startSeconds >= TenMinutes);
            QVERIFY(cycle.endSeconds - cycle.startSeconds >= FiveMinutes);
            QVERIFY(cycle.endSeconds <= endSeconds);
            QVERIFY(cycle.lowest <= cycle.median && cycle.median <= cycle.peak);
        }
        QCOMPARE(memory.peakGrowthPercent().value_or(-1), peakGrowth);
        QCOMPARE(memory.medianGrowthPercent().value_or(-1), medianGrowth);
        QCOMPARE(memory.verdict(10), verdict);
        QCOMPARE(memory.lowest()->mib, lowest);
        QCOMPARE(memory.highest()->mib, highest);
        QVERIFY(memory.lowest()->seconds >= TenMinutes);
    }

    void nothingAfterTheStartGivesNoFigure()
    {
        const MemoryCycles memory({{10, 300}, {200, 400}}, {50}, TenMinutes, FiveMinutes);
        QVERIFY(memory.cycles().empty());
        QVERIFY(!memory.lowest() && !memory.highest());
        QVERIFY(!memory.peakGrowthPercent());
        QCOMPARE(memory.verdict(10),
                 QStringLiteral("no verdict: 0 whole cycle(s), two are needed (a longer run)"));
    }
};

QTEST_GUILESS_MAIN(tst_MemoryCycles)
#include "tst_MemoryCycles.moc"
