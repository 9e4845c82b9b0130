#include "media/HlsAdaptivePolicy.h"

#include <QTest>
#include <algorithm>
#include <cmath>
#include <limits>

using Opportunity = HlsAdaptivePolicy::SwitchOpportunity;
using Bandwidths = QList<qint64>;
using Heights = QList<int>;

namespace {

// A segment transfer of one second that measures the given rate.
constexpr qint64 bytesAt(qint64 bitsPerSecond)
{
    return bitsPerSecond / 8;
}

// A lecture played over a link of one steady rate, fed to the policy as playback control feeds it
// at the production limits. The player fetches one segment after another while less than the cap
// is buffered ahead of the rendition it plays, and plays what it holds meanwhile; it stalls (and
// reports buffering) once it has waited a second for data. Each transfer is observed once it is in,
// with what is then buffered ahead. A switch starts the new rendition with nothing ahead, and its
// restore holds playback until the first segment is in, without observations, as playback control's
// restore does.
struct Playthrough
{
    QList<int> renditions; // the start, then every rendition switched to
    int stallEpisodes = 0;
};

Playthrough playLecture(HlsAdaptivePolicy &policy, const QList<qint64> &bandwidths, int start,
                        double linkBitsPerSecond, qint64 lectureMs)
{
    constexpr qint64 SegmentMs = 2000;
    constexpr qint64 CapMs = 60000;
    constexpr qint64 StallAfterMs = 1000;
    Playthrough played;
    policy.configure(bandwidths, start, 0);
    int index = policy.currentIndex();
    played.renditions.append(index);
    qint64 nowMs = 0;
    qint64 positionMs = 0;
    qint64 aheadMs = 0;
    bool restoring = true;
    while (positionMs < lectureMs) {
        if (aheadMs >= CapMs) {
            const qint64 idleMs = aheadMs - (CapMs - SegmentMs);
            positionMs += idleMs;
            aheadMs -= idleMs;
            nowMs += idleMs;
            continue;
        }
        const qint64 bytes = bandwidths.at(index) * SegmentMs / 8000;
        const qint64 transferMs = std::max<qint64>(1, qint64(double(bytes) * 8000.0 / linkBitsPerSecond));
        bool buffering = false;
        if (!restoring) {
            const qint64 playedMs = std::min(transferMs, aheadMs);
            positionMs += playedMs;
            aheadMs -= playedMs;
            buffering = transferMs - playedMs >= StallAfterMs;
            if (buffering)
                ++played.stallEpisodes;
        }
        nowMs += transferMs;
        aheadMs += SegmentMs;
        if (restoring) {
            restoring = false;
            continue;
        }
        const int answer = policy.observe(bytes, transferMs, aheadMs, buffering, nowMs, 1.0);
        if (answer < 0 || answer == index)
            continue;
        index = answer;
        played.renditions.append(index);
        aheadMs = 0;
        restoring = true;
    }
    return played;
}

struct Observation
{
    qint64 atMs = 0;
    qint64 aheadMs = 0;
    bool buffering = false;
    qint64 sampleBps = 0; // 0: a transfer of 0 bytes
    int expected = -1;
};

} // namespace

Q_DECLARE_METATYPE(Observation)

class tst_HlsAdaptivePolicy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startIndex_data()
    {
        QTest::addColumn<Bandwidths>("bandwidths");
        QTest::addColumn<Heights>("heights");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("cap");
        QTest::addColumn<int>("expected");

        const Bandwidths ladder{800000, 1800000, 2800000, 5000000};
        const Bandwidths even{1000000, 1000000, 1000000, 1000000};
        QTest::newRow("720 rendition too fast") << ladder << Heights{360, 540, 720, 1080} << 720 << 2160 << 1;
        QTest::newRow("nothing qualifies")
            << Bandwidths{3000000, 4000000} << Heights{360, 540} << 720 << 1080 << 0;
        QTest::newRow("no bandwidths") << Bandwidths{} << Heights{360} << 720 << 1080 << -1;
        QTest::newRow("no heights") << ladder << Heights{} << 720 << 1080 << 0;
        QTest::newRow("shorter heights") << even << Heights{360, 540} << 720 << 1080 << 1;
        QTest::newRow("limit 0 means 720") << even << Heights{360, 720, 1080} << 0 << 2160 << 1;
        QTest::newRow("negative limit means 720") << even << Heights{360, 720, 1080} << -5 << 2160 << 1;
        QTest::newRow("cap 0 means 1080") << even << Heights{360, 720, 1080, 1440} << 1440 << 0 << 2;
        QTest::newRow("cap below limit") << even << Heights{360, 720, 1080, 1440} << 1440 << 1080 << 2;
        QTest::newRow("bandwidth at the limit")
            << Bandwidths{1000000, 2500000} << Heights{360, 540} << 720 << 1080 << 1;
        QTest::newRow("bandwidth over the limit")
            << Bandwidths{1000000, 2500001} << Heights{360, 540} << 720 << 1080 << 0;
        QTest::newRow("no bandwidth given")
            << Bandwidths{1000000, 1000000, 0} << Heights{360, 540, 720} << 720 << 1080 << 1;
        QTest::newRow("no height given") << even << Heights{360, 540, 0} << 720 << 1080 << 1;
    }

    void startIndex()
    {
        QFETCH(Bandwidths, bandwidths);
        QFETCH(Heights, heights);
        QFETCH(int, limit);
        QFETCH(int, cap);
        QFETCH(int, expected);
        QCOMPARE(HlsAdaptivePolicy::conservativeStartIndex(bandwidths, heights, limit, cap), expected);
    }

    void configure_data()
    {
        QTest::addColumn<Bandwidths>("bandwidths");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("expected");

        const Bandwidths four{500000, 1000000, 2000000, 4000000};
        QTest::newRow("start 9 of four") << four << 9 << 3;
        QTest::newRow("start -2") << four << -2 << 0;
        QTest::newRow("start 2") << four << 2 << 2;
        QTest::newRow("no bandwidths") << Bandwidths{} << 0 << -1;
    }

    void configure()
    {
        QFETCH(Bandwidths, bandwidths);
        QFETCH(int, start);
        QFETCH(int, expected);
        HlsAdaptivePolicy policy;
        QCOMPARE(policy.currentIndex(), -1);

        policy.configure(bandwidths, start, 1000);
        QCOMPARE(policy.currentIndex(), expected);
    }

    void unconfiguredRecommendsNothing()
    {
        HlsAdaptivePolicy policy;
        QCOMPARE(policy.observe(bytesAt(8000000), 1000, 0, true, 50000, 1.0), -1);
        policy.configure({}, 0, 0);
        QCOMPARE(policy.observe(bytesAt(8000000), 1000, 0, true, 50000, 1.0), -1);
        QCOMPARE(policy.throughputEstimate(1.0), 0.0);
    }

    void estimateFollowsThePlaybackRate_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("factor");

        QTest::newRow("rate 1") << 1.0 << 0.7;
        QTest::newRow("rate 2") << 2.0 << 0.35;
        QTest::newRow("rate 0.25") << 0.25 << 2.8;
        QTest::newRow("rate 0.1") << 0.1 << 2.8;
        QTest::newRow("rate 0") << 0.0 << 2.8;
        QTest::newRow("negative rate") << -1.0 << 2.8;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 2.8;
    }

    void estimateFollowsThePlaybackRate()
    {
        QFETCH(double, rate);
        QFETCH(double, factor);
        HlsAdaptivePolicy policy;
        policy.configure({1000000}, 0, 0);

        (void)policy.observe(bytesAt(8000000), 1000, 30000, false, 1000, rate);
        QCOMPARE(policy.throughputEstimate(rate), factor * 8000000);
    }

    void estimateKeepsTheNewestSixSamples()
    {
        HlsAdaptivePolicy policy;
        policy.configure({1000000}, 0, 0);
        // One bit per second: while counted it dominates the harmonic mean.
        (void)policy.observe(1, 8000, 30000, false, 1000, 1.0);
        QVERIFY(policy.throughputEstimate(1.0) < 1);
        for (int sample = 0; sample < 5; ++sample)
            (void)policy.observe(bytesAt(8000000), 1000, 30000, false, 2000 + sample, 1.0);
        QVERIFY(policy.throughputEstimate(1.0) < 10);

        (void)policy.observe(bytesAt(8000000), 1000, 30000, false, 3000, 1.0);
        QCOMPARE(policy.throughputEstimate(1.0), 0.7 * 8000000);
    }

    void emptyTransfersAddNoSampleButDecide()
    {
        HlsAdaptivePolicy policy;
        policy.configure({500000, 1000000, 2000000}, 2, 0);
        // Without any sample there is nothing to decide from.
        QCOMPARE(policy.observe(0, 1000, 0, true, 1000, 1.0), -1);
        QCOMPARE(policy.currentIndex(), 2);

        QCOMPARE(policy.observe(bytesAt(8000000), 1000, 30000, false, 2000, 1.0), -1);
        const double estimate = policy.throughputEstimate(1.0);
        // 0 bytes or 0 ms: the sample is not taken (it would be 0 or infinite), and the
        // decision, a step down while buffering, is made from the sample held.
        QCOMPARE(policy.observe(bytesAt(8000000), 0, 0, true, 3000, 1.0), 1);
        QCOMPARE(policy.observe(0, 1000, 0, true, 4000, 1.0), 0);
        QCOMPARE(policy.throughputEstimate(1.0), estimate);
    }

    void stepsDown_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<qint64>("sampleBps");
        QTest::addColumn<QList<qint64>>("aheadsMs");
        QTest::addColumn<bool>("buffering");
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("expected");

        // Bandwidths 500000, 1000000, 2000000, configured at 0; one observation every two seconds
        // from 30000 ms on, each with the buffer ahead given; the last one decides, every earlier
        // one changes nothing. Three observations in a row without growth, over 4000 ms, the last
        // below 6000 ms, show the rendition not carried. The estimate is 0.7 x the sample at rate 1; a step
        // down lands on the highest rendition whose bandwidth x 1.1 the estimate carries, else on 0.
        using Aheads = QList<qint64>;
        QTest::newRow("buffering, sustains 1 not 2") << 2 << qint64(2000000) << Aheads{0} << true << 1.0 << 1;
        QTest::newRow("buffering, sustains nothing") << 2 << qint64(1000000) << Aheads{0} << true << 1.0 << 0;
        QTest::newRow("buffering, sustains everything")
            << 2 << qint64(8000000) << Aheads{30000} << true << 1.0 << 1;
        QTest::newRow("buffering at index 0") << 0 << qint64(100000) << Aheads{0} << true << 1.0 << -1;
        QTest::newRow("low and falling at index 0")
            << 0 << qint64(100000) << Aheads{5000, 4000, 3000} << false << 1.0 << -1;
        QTest::newRow("low and falling, sustains 1 not 2")
            << 2 << qint64(2000000) << Aheads{5800, 5000, 4200} << false << 1.0 << 1;
        QTest::newRow("low and falling, sustains nothing")
            << 2 << qint64(1000000) << Aheads{5800, 5000, 4200} << false << 1.0 << 0;
        QTest::newRow("falling into the low level")
            << 2 << qint64(2000000) << Aheads{9000, 8000, 7000, 5999} << false << 1.0 << 1;
        QTest::newRow("falling down to the low level")
            << 2 << qint64(2000000) << Aheads{8000, 7000, 6000} << false << 1.0 << -1;
        QTest::newRow("falling only twice")
            << 2 << qint64(2000000) << Aheads{5000, 4000} << false << 1.0 << -1;
        QTest::newRow("a rise starts the fall over")
            << 2 << qint64(2000000) << Aheads{5800, 5000, 5500, 5000} << false << 1.0 << -1;
        QTest::newRow("a rise starts the fall over, then three falls")
            << 2 << qint64(2000000) << Aheads{5800, 5000, 5500, 5000, 4500} << false << 1.0 << 1;
        QTest::newRow("low, falling, then even")
            << 2 << qint64(2000000) << Aheads{5800, 5000, 5000} << false << 1.0 << 1;
        // A freshly switched rendition starts with nothing ahead: a buffer that rises, however low,
        // is no evidence, and neither is an estimate short of the rendition.
        QTest::newRow("low but rising after a switch")
            << 2 << qint64(2000000) << Aheads{0, 2000, 4000, 5999} << false << 1.0 << -1;
        // Drained as each segment comes, the buffer never falls, yet never grows either.
        QTest::newRow("low and even")
            << 2 << qint64(2000000) << Aheads{2000, 2000, 2000} << false << 1.0 << 1;
        QTest::newRow("not carried by the estimate, buffer rising")
            << 2 << qint64(2000000) << Aheads{6000, 7000, 8000} << false << 1.0 << -1;
        QTest::newRow("low and falling, carried at rate 1")
            << 2 << qint64(4000000) << Aheads{5800, 5000, 4200} << false << 1.0 << 1;
        QTest::newRow("low and falling, at rate 2")
            << 2 << qint64(4000000) << Aheads{5800, 5000, 4200} << false << 2.0 << 1;
        QTest::newRow("low and falling, at rate 2, nothing carried")
            << 2 << qint64(2000000) << Aheads{5800, 5000, 4200} << false << 2.0 << 0;
    }

    void stepsDown()
    {
        QFETCH(int, start);
        QFETCH(qint64, sampleBps);
        QFETCH(QList<qint64>, aheadsMs);
        QFETCH(bool, buffering);
        QFETCH(double, rate);
        QFETCH(int, expected);
        HlsAdaptivePolicy policy;
        policy.configure({500000, 1000000, 2000000}, start, 0);

        qint64 atMs = 30000;
        for (qsizetype at = 0; at < aheadsMs.size(); ++at) {
            const bool last = at == aheadsMs.size() - 1;
            const int answer =
                policy.observe(bytesAt(sampleBps), 1000, aheadsMs.at(at), buffering, atMs, rate);
            QVERIFY2(answer == (last ? expected : -1),
                     qPrintable(QStringLiteral("observation %1: %2").arg(at).arg(answer)));
            atMs += 2000;
        }
        QCOMPARE(policy.currentIndex(), expected < 0 ? start : expected);
    }

    // Transfers that end within moments of each other (a prefetch beside the player's own
    // request) say nothing of how the buffer goes: only readings over StillSpanMs do.
    void transfersEndingTogetherShowNoTrend()
    {
        HlsAdaptivePolicy policy;
        policy.configure({500000, 1000000, 2000000}, 2, 0);
        for (const qint64 atMs : {30000, 31000, 32000, 33999})
            QCOMPARE(policy.observe(bytesAt(2000000), 1000, 2000, false, atMs, 1.0), -1);
        QCOMPARE(policy.observe(bytesAt(2000000), 1000, 2000, false, 34000, 1.0), 1);
    }

    void stepsUp_data()
    {
        QTest::addColumn<QList<Observation>>("observations");

        // Bandwidths 1000000, 2000000, 4000000, configured at 0 with index 0. A sample of
        // 8000000 gives an estimate of 5600000, which carries a step to either higher rendition.
        const auto qualifying = [](qint64 atMs, int expected = -1) {
            return Observation{atMs, 20000, false, 8000000, expected};
        };
        QTest::newRow("three in a row")
            << QList<Observation>{qualifying(20000), qualifying(21000), qualifying(22000, 1)};
        QTest::newRow("not before 20000 ms after configure")
            << QList<Observation>{qualifying(17000), qualifying(18000), qualifying(19999),
                                  qualifying(20000), qualifying(21000), qualifying(22000, 1)};
        QTest::newRow("buffer short of 20000 starts over")
            << QList<Observation>{qualifying(20000), qualifying(21000), {22000, 19999, false, 8000000, -1},
                                  qualifying(23000), qualifying(24000), qualifying(25000, 1)};
        // The next rendition needs an estimate of 2600000: a sample of 3760000 gives 2632000, one
        // of 3700000 gives 2590000, and one of 1500000 pulls the mean of two 8000000 below it.
        QTest::newRow("estimate just over 1.3 x") << QList<Observation>{{20000, 20000, false, 3760000, -1},
                                                                        {21000, 20000, false, 3760000, -1},
                                                                        {22000, 20000, false, 3760000, 1}};
        QTest::newRow("estimate just under 1.3 x") << QList<Observation>{{20000, 20000, false, 3700000, -1},
                                                                         {21000, 20000, false, 3700000, -1},
                                                                         {22000, 20000, false, 3700000, -1},
                                                                         {23000, 20000, false, 3700000, -1}};
        QTest::newRow("estimate short of 1.3 x starts over")
            << QList<Observation>{qualifying(20000), qualifying(21000), {22000, 20000, false, 1500000, -1},
                                  qualifying(23000), qualifying(24000), qualifying(25000, 1)};
        QTest::newRow("buffering starts over for 20000 ms")
            << QList<Observation>{qualifying(20000),   qualifying(21000), {22000, 20000, true, 8000000, -1},
                                  qualifying(41999),   qualifying(42000), qualifying(43000),
                                  qualifying(44000, 1)};
        QTest::newRow("15000 ms after a switch, one at a time, up to the top") << QList<Observation>{
            qualifying(20000), qualifying(21000), qualifying(22000, 1), qualifying(36000),
            qualifying(36999), qualifying(37000), qualifying(38000),    qualifying(39000, 2),
            qualifying(60000), qualifying(61000), qualifying(62000)};
        QTest::newRow("an empty transfer still confirms")
            << QList<Observation>{qualifying(20000), qualifying(21000), {22000, 20000, false, 0, 1}};
        QTest::newRow("no sample yet is no confirmation") << QList<Observation>{
            {20000, 20000, false, 0, -1}, qualifying(21000), qualifying(22000), qualifying(23000, 1)};
    }

    void stepsUp()
    {
        QFETCH(QList<Observation>, observations);
        HlsAdaptivePolicy policy;
        policy.configure({1000000, 2000000, 4000000}, 0, 0);

        for (const Observation &observation : std::as_const(observations)) {
            const int answer = policy.observe(bytesAt(observation.sampleBps), 1000, observation.aheadMs,
                                              observation.buffering, observation.atMs, 1.0);
            QVERIFY2(answer == observation.expected,
                     qPrintable(QStringLiteral("at %1 ms: %2").arg(observation.atMs).arg(answer)));
        }
    }

    // Every span comes from the intervals the policy was made with: shortened ones move each
    // limit, so nothing of the production values is left in the decisions.
    void followsItsIntervals_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<QList<Observation>>("observations");

        // Bandwidths 1000000, 2000000, 4000000, configured at 0; a sample of 8000000 carries each.
        const auto qualifying = [](qint64 atMs, int expected = -1) {
            return Observation{atMs, 2000, false, 8000000, expected};
        };
        QTest::newRow("step up after the quiet span")
            << 0 << QList<Observation>{qualifying(3000), qualifying(3100), qualifying(3200, 1)};
        QTest::newRow("not before the quiet span")
            << 0
            << QList<Observation>{qualifying(2999), qualifying(3000), qualifying(3100), qualifying(3200, 1)};
        QTest::newRow("buffer short of the step-up level")
            << 0 << QList<Observation>{qualifying(3000), qualifying(3100), {3200, 1999, false, 8000000, -1},
                                       qualifying(3300), qualifying(3400), qualifying(3500, 1)};
        QTest::newRow("buffering starts the quiet span over")
            << 0
            << QList<Observation>{{1000, 0, true, 8000000, -1},
                                  qualifying(3999),
                                  qualifying(4000),
                                  qualifying(4100),
                                  qualifying(4200, 1)};
        QTest::newRow("the next step waits the span after a switch")
            << 0
            << QList<Observation>{qualifying(3000), qualifying(3100), qualifying(3200, 1), qualifying(4699),
                                  qualifying(4700), qualifying(4800), qualifying(4900, 2)};
        QTest::newRow("falling below the low level") << 2
                                                     << QList<Observation>{{5000, 1500, false, 8000000, -1},
                                                                           {7000, 1200, false, 8000000, -1},
                                                                           {9000, 999, false, 8000000, 1}};
        QTest::newRow("falling to the low level") << 2
                                                  << QList<Observation>{{5000, 1500, false, 8000000, -1},
                                                                        {7000, 1200, false, 8000000, -1},
                                                                        {9000, 1000, false, 8000000, -1}};
    }

    void followsItsIntervals()
    {
        QFETCH(int, start);
        QFETCH(QList<Observation>, observations);
        HlsAdaptivePolicy::Intervals intervals;
        intervals.lowBufferMs = 1000;
        intervals.stepUpBufferMs = 2000;
        intervals.stepUpSinceBufferingMs = 3000;
        intervals.stepUpSinceSwitchMs = 1500;
        HlsAdaptivePolicy policy(intervals);
        policy.configure({1000000, 2000000, 4000000}, start, 0);

        for (const Observation &observation : std::as_const(observations)) {
            const int answer = policy.observe(bytesAt(observation.sampleBps), 1000, observation.aheadMs,
                                              observation.buffering, observation.atMs, 1.0);
            QVERIFY2(answer == observation.expected,
                     qPrintable(QStringLiteral("at %1 ms: %2").arg(observation.atMs).arg(answer)));
        }
    }

    // Playback control's calling rule over a lecture: one segment transfer a second from the
    // network, each put to switchOpportunity and, when it answers Observe, to observe. A dip of
    // the network makes playback buffer and steps down; once the network recovers, the step up
    // comes at the first transfer that meets every limit, never sooner, one rendition at a time.
    void callingRuleStepsDownThenUp_data()
    {
        QTest::addColumn<qint64>("aheadGrowsFromMs");
        QTest::addColumn<QList<qint64>>("stepUpsAtMs");

        // The dip at 10000 ms steps down to 0. The buffer then refills by 2000 ms a second from
        // 6000 ms ahead. The first step up needs 20000 ms without buffering (30000), 15000 ms since
        // the switch (25000), 20000 ms ahead and three qualifying transfers in a row; the second
        // needs 15000 ms since the first and three more.
        QTest::newRow("buffering is the last limit") << qint64(11000) << QList<qint64>{32000, 49000};
        // The buffer refills later: 20000 ms ahead only at 40000 ms.
        QTest::newRow("the buffer is the last limit") << qint64(33000) << QList<qint64>{42000, 59000};
    }

    void callingRuleStepsDownThenUp()
    {
        QFETCH(qint64, aheadGrowsFromMs);
        QFETCH(QList<qint64>, stepUpsAtMs);
        constexpr qint64 DipAtMs = 10000;
        HlsAdaptivePolicy policy;
        policy.configure({1000000, 2000000, 4000000}, 2, 0);

        QList<qint64> stepUps;
        QList<qint64> stepDowns;
        int current = policy.currentIndex();
        for (qint64 nowMs = 1000; nowMs <= 70000; nowMs += 1000) {
            const bool buffering = nowMs == DipAtMs;
            const qint64 aheadMs =
                buffering ? 0 : std::clamp<qint64>(6000 + 2 * (nowMs - aheadGrowsFromMs), 6000, 30000);
            // 8000000 bits per second carries every rendition; the dip's sample brings the
            // estimate below what rendition 1 needs.
            const qint64 sampleBps = buffering ? 500000 : 8000000;
            if (HlsAdaptivePolicy::switchOpportunity(false, false, false, buffering) != Opportunity::Observe)
                continue;
            const int answer = policy.observe(bytesAt(sampleBps), 1000, aheadMs, buffering, nowMs, 1.0);
            if (answer < 0)
                continue;
            if (answer > current) {
                QCOMPARE(answer, current + 1);
                stepUps.append(nowMs);
            } else {
                stepDowns.append(nowMs);
            }
            current = answer;
        }
        QCOMPARE(stepDowns, QList<qint64>{DipAtMs});
        QCOMPARE(stepUps, stepUpsAtMs);
        QCOMPARE(current, 2);
    }

    // Over a whole lecture at the production limits, on a link of one steady rate: Auto keeps a
    // rendition the link carries, however empty each switch leaves the buffer, climbs one step at a
    // time where the link has room, and steps down where it has not.
    void settlesOverALecture_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<double>("linkBps");
        QTest::addColumn<QList<int>>("renditions");

        // 400, 800 and 1200 kbit/s, as the fixture master: a step up needs the link at 1.3 / 0.7 of
        // the next rendition, so 1.5 x the middle carries it but never reaches the top.
        QTest::newRow("1.5 x the middle, from the middle") << 1 << 1200000.0 << QList<int>{1};
        QTest::newRow("1.5 x the middle, from the lowest") << 0 << 1200000.0 << QList<int>{0};
        QTest::newRow("3 x the top, from the middle") << 1 << 3600000.0 << QList<int>{1, 2};
        QTest::newRow("3 x the top, from the lowest") << 0 << 3600000.0 << QList<int>{0, 1, 2};
        QTest::newRow("short of the middle, from the middle") << 1 << 640000.0 << QList<int>{1, 0};
        QTest::newRow("short of the top, from the top") << 2 << 1000000.0 << QList<int>{2, 0};
    }

    void settlesOverALecture()
    {
        QFETCH(int, start);
        QFETCH(double, linkBps);
        QFETCH(QList<int>, renditions);
        HlsAdaptivePolicy policy;

        const Playthrough played = playLecture(policy, {400000, 800000, 1200000}, start, linkBps, 600000);

        QCOMPARE(played.renditions, renditions);
        QCOMPARE(policy.currentIndex(), renditions.constLast());
    }

    void switchOpportunity_data()
    {
        QTest::addColumn<bool>("onMaster");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("switching");
        QTest::addColumn<bool>("buffering");
        QTest::addColumn<Opportunity>("expected");

        QTest::newRow("master, pending") << true << true << false << false << Opportunity::StartRendition;
        QTest::newRow("master, pending, buffering")
            << true << true << true << true << Opportunity::StartRendition;
        QTest::newRow("master, done") << true << false << false << false << Opportunity::None;
        QTest::newRow("master, done, buffering") << true << false << false << true << Opportunity::None;
        QTest::newRow("media, buffering") << false << false << false << true << Opportunity::Observe;
        QTest::newRow("media, buffering, pending") << false << true << false << true << Opportunity::Observe;
        QTest::newRow("media, buffering, switching") << false << false << true << true << Opportunity::None;
        // Smooth playback is observed too: without it the step up could never be reached.
        QTest::newRow("media, playing") << false << false << false << false << Opportunity::Observe;
        QTest::newRow("media, pending") << false << true << false << false << Opportunity::Observe;
        QTest::newRow("media, playing, switching") << false << false << true << false << Opportunity::None;
    }

    void switchOpportunity()
    {
        QFETCH(bool, onMaster);
        QFETCH(bool, pending);
        QFETCH(bool, switching);
        QFETCH(bool, buffering);
        QFETCH(Opportunity, expected);
        QCOMPARE(HlsAdaptivePolicy::switchOpportunity(onMaster, pending, switching, buffering), expected);
        QCOMPARE(int(expected), expected == Opportunity::None             ? 0
                                : expected == Opportunity::StartRendition ? 1
                                                                          : 2);
    }
};

QTEST_APPLESS_MAIN(tst_HlsAdaptivePolicy)
#include "tst_HlsAdaptivePolicy.moc"
