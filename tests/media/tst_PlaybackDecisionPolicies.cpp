/*
 * Checks the rules that steer playback: when it counts as stalled, how far ahead to prefetch, when
 * a restore or a seek has arrived, how long an outage may last and which position a checkpoint
 * stores. Times are handed in as milliseconds, so a row can hit an exact boundary without waiting.
 * Rules without state get one call per row; the stall detector, the claim, the outage and the seek
 * tracker are fed a list of steps in order on a fresh object and then asked for their state. The
 * builder functions at the top write the steps for the detector and the seek tracker.
 */
#include "media/CheckpointPositionPolicy.h"
#include "media/HlsPrefetchPolicy.h"
#include "media/PlaybackRestorePolicy.h"
#include "media/PlaybackStallDetector.h"
#include "media/RestoreClaim.h"
#include "media/SeekSettleTracker.h"
#include "media/StreamReadWaitTracker.h"
#include "media/TransportOutage.h"
#include "media/TransportOutagePolicy.h"

#include <QTest>
#include <limits>

namespace {

// 64-bit on purpose: 2 * GiB is already more than a 32-bit int holds, and the storage rows go up
// to 10 * GiB.
constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 GiB = 1024 * MiB;

// One call of PlaybackStallDetector::update() with the return value it must have. The rows and the
// helpers below fill it by position, so the order of the fields is part of what they say.
struct Sample
{
    qint64 nowMs = 0;
    bool advanced = false;
    bool shortWindow = false;
    bool intended = true;
    bool atEnd = false;
    bool stopped = false;
    bool changes = false; // what update() must return
};

// The position has not moved and the normal window applies. changes is true only for the sample at
// which update() must report a change; at the others it must return false.
Sample still(qint64 nowMs, bool changes = false)
{
    return {nowMs, false, false, true, false, false, changes};
}

// As still(), with the short window, in which 250 ms without progress make a stall instead of 1000
// ms.
Sample stillShort(qint64 nowMs, bool changes = false)
{
    return {nowMs, false, true, true, false, false, changes};
}

// The position has moved on. Two of these in a row are needed to clear a stall.
Sample advancing(qint64 nowMs, bool changes = false)
{
    return {nowMs, true, false, true, false, false, changes};
}

// One thing that happens to an outage, at a time on the caller's clock.
struct OutageStep
{
    // Each kind is one call on TransportOutage, made by the switch in transportOutage().
    enum Kind { Begin, End, Dry, Media, Replaced };
    Kind kind = Begin;
    qint64 nowMs = 0;
    qint64 heldMs = 0; // Replaced: what the replaced stream held
};

// One thing that happens to the seeks of a player, and what it must answer where it answers.
struct SeekStep
{
    // Each kind is one call on the tracker, made by the switch in seekSettleTracker(). Ask,
    // Heading, Observe and InPlace also check what the tracker answers; the others only change its
    // state.
    enum Kind {
        Sent,
        Follow,
        Picture,
        Ask,
        Observe,
        Clear,
        InPlace,
        Heading,
        Play,
        PlayFollow,
        Pause,
        Source,
        Taken
    };
    // The kinds share these fields, and the builders fill the first ones by position: a field put
    // in between would silently change what their brace lists mean.
    Kind kind = Sent;
    qint64 ms = 0;      // Sent, Ask, InPlace: the target; Observe, Play: the position; Follow: seeks back
                        // from the last; Heading: where the seeks under way take the player, -1 for nowhere
    bool flag = false;  // Ask, Observe: during an outage; InPlace: a seek to the end; Taken: the
                        // pipeline then changing state
    qint64 answer = 0;  // Ask: 1 when kept, else 0; InPlace: 1 when in place, else 0; Observe: the target
                        // to give, or -1
    bool ended = false; // Observe: at the end of the media
    bool pictures = false; // Ask, Observe: the player shows pictures that can be counted
    qint64 nowMs = 0;      // Observe: on the caller's clock
    SeekSettleTracker::Release release = SeekSettleTracker::Release::Landed; // Observe: why given
    qint64 positionMs = 0; // InPlace, Ask: where the player reads it stands
    bool seekable = true;  // Ask, Observe: the player takes seeks
    bool changing = false; // Ask, Observe: the player's pipeline still makes a change of state
};

// The seek is given to the player now. The test keeps the number the tracker returns for it, which
// follow() refers to later.
SeekStep sent(qint64 targetMs)
{
    return {SeekStep::Sent, targetMs};
}

// The player took the seek sent last, its pipeline then making the change the seek began, or not.
SeekStep taken(bool changing)
{
    return {SeekStep::Taken, 0, changing};
}

// What the player showed before the seek given last (or one given before it) has been handled.
SeekStep follow(qint64 seeksBack = 0)
{
    // 0 stands for the seek sent last and 1 for the one before: with 7 as the last number,
    // follow(1) reports the pictures of seek 6.
    return {SeekStep::Follow, seeksBack};
}

// A picture appears. It counts for a seek only when the follow() of that seek came before it.
SeekStep picture()
{
    return {SeekStep::Picture};
}

// kept says what the tracker must answer: true when it holds the seek back to give it later, false
// when the seek is to go to the player at once.
SeekStep ask(qint64 targetMs, bool outage, bool kept, bool pictures = false)
{
    SeekStep step{SeekStep::Ask, targetMs, outage, kept ? 1 : 0};
    step.pictures = pictures;
    return step;
}

// Asked with no outage, of a player that shows pictures: a key pressed or repeated.
SeekStep key(qint64 targetMs, bool kept)
{
    return ask(targetMs, false, kept, true);
}

// The player, not playing, is asked to play where it stands.
SeekStep play(qint64 positionMs)
{
    return {SeekStep::Play, positionMs};
}

// What the player showed before the play was asked has been handled.
SeekStep playFollow()
{
    return {SeekStep::PlayFollow};
}

SeekStep pauseAsked()
{
    return {SeekStep::Pause};
}

// A key pressed while the player reads the position.
SeekStep keyAt(qint64 targetMs, qint64 positionMs, bool kept)
{
    SeekStep step = key(targetMs, kept);
    step.positionMs = positionMs;
    return step;
}

// Where the seeks under way take the player now.
SeekStep heading(qint64 targetMs)
{
    return {SeekStep::Heading, targetMs};
}

// A seek to the target is asked for with the player reading the position: whether it takes the
// player nowhere. toTheEnd: the target is the landing of a seek to the end.
SeekStep inPlace(qint64 targetMs, qint64 positionMs, bool answer, bool toTheEnd = false)
{
    SeekStep step{SeekStep::InPlace, targetMs, toTheEnd};
    step.answer = answer ? 1 : 0;
    step.positionMs = positionMs;
    return step;
}

// Sampled during the outage, by a player whose pictures are not counted.
SeekStep observe(qint64 positionMs, qint64 given = -1, bool ended = false)
{
    // The time stays 0, since the landing wait does not run during an outage.
    return {SeekStep::Observe, positionMs, true, given, ended};
}

// Sampled with the network back.
SeekStep back(qint64 positionMs, qint64 nowMs, bool pictures, qint64 given = -1,
              SeekSettleTracker::Release release = SeekSettleTracker::Release::Landed)
{
    // given is the target the tracker must hand out at this sample, -1 for none. release is
    // compared only when a target is given.
    return {SeekStep::Observe, positionMs, false, given, false, pictures, nowMs, release};
}

// The step, with the player reading unseekable: Qt 6.4 would drop a seek asked then.
SeekStep unseekable(SeekStep step)
{
    // Works on a copy, so that it can wrap a step from any builder that asks or samples.
    step.seekable = false;
    return step;
}

// Asked with no outage of a player that shows pictures and reads unseekable: always kept.
SeekStep unseekableKey(qint64 targetMs, bool pictures = true)
{
    return unseekable(ask(targetMs, false, true, pictures));
}

// Sampled, the seek kept given because the player takes seeks now.
SeekStep onceSeekable(SeekStep step)
{
    // The release must name what came last: had the player taken seeks all along, the same target
    // would be released by its landing.
    step.release = SeekSettleTracker::Release::TakesSeeks;
    return step;
}

// The step, with the player's pipeline still making a change of state: a seek would wait for it.
SeekStep changing(SeekStep step)
{
    step.changing = true;
    return step;
}

// Sampled during an outage at a time, by a player that shows pictures.
SeekStep stillOut(qint64 positionMs, qint64 nowMs)
{
    // The sample must give nothing, however late it comes.
    return {SeekStep::Observe, positionMs, true, -1, false, true, nowMs};
}

} // namespace

// QTest::addColumn and QFETCH need these lists known as meta types. The macro specialises a
// template of the global namespace, so it stands outside the one above.
Q_DECLARE_METATYPE(QList<Sample>)
Q_DECLARE_METATYPE(QList<OutageStep>)
Q_DECLARE_METATYPE(QList<SeekStep>)

class tst_PlaybackDecisionPolicies : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Rows reset at 1000 measure from there: 999 ms without progress are no stall and 1000 ms are.
    void stallDetector_data()
    {
        QTest::addColumn<qint64>("resetAtMs"); // 0: a fresh detector
        QTest::addColumn<QList<Sample>>("samples");
        QTest::addColumn<bool>("stalledAfter");

        QTest::newRow("1999 ms still does not stall") << qint64(1000) << QList<Sample>{still(1999)} << false;
        // The change is reported once, at 2000. The samples at 2100 and 5000 find the stall in
        // place and must return false.
        QTest::newRow("2000 ms still stalls, once")
            << qint64(1000) << QList<Sample>{still(2000, true), still(2100), still(5000)} << true;
        // 249 ms after the reset is one short of the window, 250 ms fills it.
        QTest::newRow("short window stalls at 1250")
            << qint64(1000) << QList<Sample>{stillShort(1249), stillShort(1250, true)} << true;
        QTest::newRow("one advancing sample keeps the stall")
            << qint64(1000) << QList<Sample>{still(2000, true), advancing(2100)} << true;
        // The advance at 2100 only opens the streak, so update() reports nothing; the one at 2200
        // completes it and reports the change.
        QTest::newRow("two advancing samples in a row clear it")
            << qint64(1000) << QList<Sample>{still(2000, true), advancing(2100), advancing(2200, true)}
            << false;
        // The still sample at 2200 throws away the streak opened at 2100. The advance at 2300 is a
        // first one again, and the stall stays.
        QTest::newRow("a still sample restarts the streak")
            << qint64(1000) << QList<Sample>{still(2000, true), advancing(2100), still(2200), advancing(2300)}
            << true;
        // One sample is enough here, unlike for an advancing position: a player that is not meant
        // to play cannot be stalled. The last true in the braces is the change update() must
        // report.
        QTest::newRow("no longer intended clears at once")
            << qint64(1000)
            << QList<Sample>{still(2000, true), {2050, false, false, false, false, false, true}} << false;
        QTest::newRow("at the end clears at once")
            << qint64(1000) << QList<Sample>{still(2000, true), {2050, false, false, true, true, false, true}}
            << false;
        QTest::newRow("stopped clears at once")
            << qint64(1000) << QList<Sample>{still(2000, true), {2050, false, false, true, false, true, true}}
            << false;
        // The sample at 5000 is 4000 ms after the reset and yet no stall, and it moves the start
        // of the count: 5999 is 999 ms after it, one short of a stall.
        QTest::newRow("not intended while not stalled changes nothing")
            << qint64(1000) << QList<Sample>{{5000, false, false, false, false, false, false}, still(5999)}
            << false;
        // Without a reset there is no time to measure from, so the sample at 50000 supplies it.
        // Measured from 0 it would be a stall at once; as it is, 51000 is the first one 1000 ms
        // on.
        QTest::newRow("first still sample only records its time")
            << qint64(0) << QList<Sample>{still(50000), still(50999), still(51000, true)} << true;
    }

    void stallDetector()
    {
        QFETCH(qint64, resetAtMs);
        QFETCH(QList<Sample>, samples);
        QFETCH(bool, stalledAfter);
        PlaybackStallDetector detector;
        if (resetAtMs != 0)
            detector.reset(resetAtMs);

        for (const Sample &sample : samples) {
            const bool changed = detector.update(sample.nowMs, sample.advanced, sample.shortWindow,
                                                 sample.intended, sample.atEnd, sample.stopped);
            // Compared at each sample, so that a change reported too early or twice fails even
            // when the final state is right.
            QVERIFY2(changed == sample.changes, qPrintable(QStringLiteral("sample at %1").arg(sample.nowMs)));
        }
        QCOMPARE(detector.stalled(), stalledAfter);
    }

    // Brings the detector to a stall with one advance counted, so that reset() has both a stall
    // and a streak to clear, and checks that its argument becomes the new time of progress.
    void stallDetectorResetClears()
    {
        PlaybackStallDetector detector;
        detector.reset(1000);
        QVERIFY(detector.update(2000, false, false, true, false, false));
        QVERIFY(!detector.update(2100, true, false, true, false, false));
        detector.reset(3000);
        QVERIFY(!detector.stalled());
        QCOMPARE(detector.recoveryStreak(), 0);
        QCOMPARE(detector.lastProgressMs(), qint64(3000));
    }

    // The normal headroom is 90000 ms times the playback rate, with the rate held between 0.25 and
    // 4, and a boost doubles it. The first row meets the conditions for a boost and the rows after
    // it each break one: delivery rate, completed prefetches, known media rate, no recent stall,
    // room in the cache.
    void prefetchBudget_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("completed");
        QTest::addColumn<bool>("stalledRecently");
        QTest::addColumn<qint64>("deliveryBps");
        QTest::addColumn<qint64>("mediaBps");
        QTest::addColumn<bool>("cacheHasRoom");
        QTest::addColumn<qint64>("normalMs");
        QTest::addColumn<qint64>("targetMs");
        QTest::addColumn<bool>("boosted");

        const qint64 media = 1000000;
        // 1000000 x 1.35 x 1.0 = 1350000 bits per second, met exactly, so the limit is inclusive.
        // The target is 2 x 90000 = 180000 ms.
        QTest::newRow("1.35 times the media rate boosts") << 1.0 << 3 << false << qint64(1350000) << media
                                                          << true << qint64(90000) << qint64(180000) << true;
        QTest::newRow("one bit per second less does not") << 1.0 << 3 << false << qint64(1349999) << media
                                                          << true << qint64(90000) << qint64(90000) << false;
        QTest::newRow("two completed prefetches do not") << 1.0 << 2 << false << qint64(1350000) << media
                                                         << true << qint64(90000) << qint64(90000) << false;
        // Any delivery is more than 1.35 times 0, so without a rule of its own a media rate of 0
        // would boost.
        QTest::newRow("media rate 0 never boosts") << 1.0 << 3 << false << qint64(1000000000) << qint64(0)
                                                   << true << qint64(90000) << qint64(90000) << false;
        QTest::newRow("a recent stall does not") << 1.0 << 3 << true << qint64(1350000) << media << true
                                                 << qint64(90000) << qint64(90000) << false;
        QTest::newRow("a full cache does not") << 1.0 << 3 << false << qint64(1350000) << media << false
                                               << qint64(90000) << qint64(90000) << false;
        // At double speed the media is used up twice as fast: the need is 1000000 x 1.35 x 2 =
        // 2700000, the normal headroom 180000 ms and the boosted one 360000 ms.
        QTest::newRow("rate 2 scales the need and the headroom")
            << 2.0 << 3 << false << qint64(2700000) << media << true << qint64(180000) << qint64(360000)
            << true;
        QTest::newRow("rate 2 below the scaled need") << 2.0 << 3 << false << qint64(2699999) << media << true
                                                      << qint64(180000) << qint64(180000) << false;
        // Held at 4, the rate gives 4 x 90000 = 360000 ms and not 720000. The need at that rate is
        // 5400000, far above this delivery, so nothing is boosted.
        QTest::newRow("rate 8 counts as 4") << 8.0 << 3 << false << qint64(1350000) << media << true
                                            << qint64(360000) << qint64(360000) << false;
        // 0.25 x 90000 = 22500 ms, the smallest headroom in the table.
        QTest::newRow("rate 0.1 counts as 0.25")
            << 0.1 << 3 << false << qint64(0) << media << true << qint64(22500) << qint64(22500) << false;
        // Comparisons with NaN are false, so a plain clamp would let it through and the headroom
        // would have no value. It must come out as the lowest rate.
        QTest::newRow("rate NaN counts as 0.25")
            << std::numeric_limits<double>::quiet_NaN() << 3 << false << qint64(0) << media << true
            << qint64(22500) << qint64(22500) << false;
        // 1.35 x 4 times the largest qint64 does not fit a qint64. A need that wrapped round would
        // look small and boost; this row expects no boost.
        QTest::newRow("a media rate beyond any delivery")
            << 4.0 << 3 << false << std::numeric_limits<qint64>::max() << std::numeric_limits<qint64>::max()
            << true << qint64(360000) << qint64(360000) << false;
    }

    void prefetchBudget()
    {
        QFETCH(double, rate);
        QFETCH(int, completed);
        QFETCH(bool, stalledRecently);
        QFETCH(qint64, deliveryBps);
        QFETCH(qint64, mediaBps);
        QFETCH(bool, cacheHasRoom);
        QFETCH(qint64, normalMs);
        QFETCH(qint64, targetMs);
        QFETCH(bool, boosted);

        const HlsPrefetchPolicy::Budget budget =
            HlsPrefetchPolicy::budget(rate, completed, stalledRecently, deliveryBps, mediaBps, cacheHasRoom);

        QCOMPARE(budget.normalHeadroomMs, normalMs);
        QCOMPARE(budget.targetHeadroomMs, targetMs);
        QCOMPARE(budget.boosted, boosted);
    }

    // The first failure costs 250 ms and each further one doubles it up to 5000: the fifth gives
    // 250 x 16 = 4000, the sixth would give 8000 and is held at 5000.
    void retryCooldown_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("cooldownMs");

        const QList<int> expected{0, 250, 500, 1000, 2000, 4000, 5000, 5000};
        // The place in the list is the number of failures, so the list starts with the cooldown
        // after none.
        for (int failures = 0; failures < expected.size(); ++failures)
            QTest::addRow("%d failures", failures) << failures << expected.at(failures);
        QTest::newRow("negative") << -3 << 0;
        // Doubling this many times would overflow any integer, so the cap has to hold before the
        // arithmetic does harm.
        QTest::newRow("far past the cap") << std::numeric_limits<int>::max() << 5000;
    }

    void retryCooldown()
    {
        QFETCH(int, failures);
        QFETCH(int, cooldownMs);
        QCOMPARE(HlsPrefetchPolicy::retryCooldownMs(failures), cooldownMs);
    }

    // Two conditions have to hold together: what is in use plus what comes in stays within the
    // budget, and what is available less what comes in stays at or above the minimum to be left
    // free. Both limits are inclusive.
    void storageAllows_data()
    {
        QTest::addColumn<qint64>("inUse");
        QTest::addColumn<qint64>("available");
        QTest::addColumn<qint64>("incoming");
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<qint64>("minimumFree");
        QTest::addColumn<bool>("allowed");

        // 900 + 124 = 1024 MiB, exactly the budget of 1 GiB. The 10 GiB available keep the floor
        // out of it.
        QTest::newRow("900 + 124 MiB fit the budget")
            << 900 * MiB << 10 * GiB << 124 * MiB << GiB << GiB << true;
        QTest::newRow("900 + 125 MiB do not") << 900 * MiB << 10 * GiB << 125 * MiB << GiB << GiB << false;
        // The budget of 10 GiB is out of reach here, so the floor decides: 2 GiB less 1 GiB leaves
        // exactly the 1 GiB that must stay free.
        QTest::newRow("the floor alone: 1 GiB of 2 available")
            << qint64(0) << 2 * GiB << GiB << 10 * GiB << GiB << true;
        QTest::newRow("the floor alone: one byte more")
            << qint64(0) << 2 * GiB << GiB + 1 << 10 * GiB << GiB << false;
        // The use is 3 bytes over the budget. Taken at its face value, -5 would bring the sum 2
        // bytes under it and be allowed.
        QTest::newRow("a negative size counts as 0, not as room")
            << GiB + 3 << 10 * GiB << qint64(-5) << GiB << GiB << false;
        QTest::newRow("a huge incoming size")
            << qint64(0) << 10 * GiB << std::numeric_limits<qint64>::max() << GiB << GiB << false;
    }

    void storageAllows()
    {
        QFETCH(qint64, inUse);
        QFETCH(qint64, available);
        QFETCH(qint64, incoming);
        QFETCH(qint64, budget);
        QFETCH(qint64, minimumFree);
        QFETCH(bool, allowed);
        QCOMPARE(HlsPrefetchPolicy::storageAllows(inUse, available, incoming, budget, minimumFree), allowed);
    }

    // 250 ms is the shortest wait that counts as slow, and observe() returns true for it. The
    // negative wait counts as a read of 0 ms: three reads, 249 + 250 + 0 = 499 ms in total.
    void readWaits()
    {
        StreamReadWaitTracker tracker;
        QVERIFY(!tracker.observe(249));
        QVERIFY(tracker.observe(250));
        QVERIFY(!tracker.observe(-7));

        QCOMPARE(tracker.reads(), qint64(3));
        QCOMPARE(tracker.slowReads(), qint64(1));
        QCOMPARE(tracker.totalWaitMs(), qint64(499));
        QCOMPARE(tracker.longestWaitMs(), qint64(250));

        tracker.reset();
        QCOMPARE(tracker.reads(), qint64(0));
        QCOMPARE(tracker.slowReads(), qint64(0));
        QCOMPARE(tracker.totalWaitMs(), qint64(0));
        QCOMPARE(tracker.longestWaitMs(), qint64(0));
    }

    // The pending target is used only while a switch is pending and the player reads 0 or less,
    // which is what a player not yet placed in its new stream reads. Otherwise the player's own
    // position counts, and a result below 0 becomes 0.
    void preservePosition_data()
    {
        QTest::addColumn<qint64>("pendingTarget");
        QTest::addColumn<qint64>("playerPosition");
        QTest::addColumn<bool>("switchPending");
        QTest::addColumn<qint64>("position");

        QTest::newRow("switch, player at 0") << qint64(30000) << qint64(0) << true << qint64(30000);
        QTest::newRow("switch, player below 0") << qint64(30000) << qint64(-40) << true << qint64(30000);
        // A position above 0 shows that the new stream has been placed, so the older target no
        // longer counts.
        QTest::newRow("switch, player already placed")
            << qint64(30000) << qint64(12000) << true << qint64(12000);
        QTest::newRow("no switch takes the player")
            << qint64(30000) << qint64(12000) << false << qint64(12000);
        // Without a switch, 0 is a real place: the student may stand at the start, and the target
        // must not move them.
        QTest::newRow("no switch, player at 0") << qint64(30000) << qint64(0) << false << qint64(0);
        QTest::newRow("negative target becomes 0") << qint64(-500) << qint64(0) << true << qint64(0);
        QTest::newRow("negative position becomes 0") << qint64(30000) << qint64(-500) << false << qint64(0);
    }

    void preservePosition()
    {
        QFETCH(qint64, pendingTarget);
        QFETCH(qint64, playerPosition);
        QFETCH(bool, switchPending);
        QFETCH(qint64, position);
        QCOMPARE(PlaybackRestorePolicy::preservePosition(pendingTarget, playerPosition, switchPending),
                 position);
    }

    // The position must lie within the tolerance of the target on either side, limits included:
    // 60000 less 57500 is 2500 and confirms, 2501 does not.
    void seekConfirmed_data()
    {
        QTest::addColumn<qint64>("target");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("tolerance");
        QTest::addColumn<bool>("confirmed");

        QTest::newRow("2500 before") << qint64(60000) << qint64(57500) << qint64(2500) << true;
        QTest::newRow("2500 after") << qint64(60000) << qint64(62500) << qint64(2500) << true;
        QTest::newRow("2501 before") << qint64(60000) << qint64(57499) << qint64(2500) << false;
        QTest::newRow("2501 after") << qint64(60000) << qint64(62501) << qint64(2500) << false;
        // 0 is only 1000 from the target and within the tolerance, yet it does not confirm: a
        // player that has not moved reads 0 too. A position of 0 confirms only a target of 0.
        QTest::newRow("position 0, target above 0") << qint64(1000) << qint64(0) << qint64(2500) << false;
        QTest::newRow("position 1, target 1") << qint64(1) << qint64(1) << qint64(0) << true;
        QTest::newRow("target 0, position 0") << qint64(0) << qint64(0) << qint64(2500) << true;
        // A negative position is no place in the media, so it does not confirm even a target it is
        // 1 ms away from.
        QTest::newRow("target 0, position -1") << qint64(0) << qint64(-1) << qint64(2500) << false;
        // A tolerance below 0 would otherwise refuse the exact position as well, as a distance of
        // 0 is more than -1.
        QTest::newRow("tolerance -1 counts as 0: exact")
            << qint64(60000) << qint64(60000) << qint64(-1) << true;
        QTest::newRow("tolerance -1 counts as 0: one off")
            << qint64(60000) << qint64(60001) << qint64(-1) << false;
    }

    void seekConfirmed()
    {
        QFETCH(qint64, target);
        QFETCH(qint64, position);
        QFETCH(qint64, tolerance);
        QFETCH(bool, confirmed);
        QCOMPARE(PlaybackRestorePolicy::seekConfirmed(target, position, tolerance), confirmed);
    }

    // The wait ends when the position is more than 20 ms past the confirmed seek and the frame
    // count has risen. Either sign alone is not enough, as the rows with one of them missing show.
    void restorationComplete_data()
    {
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<quint64>("framesNow");
        QTest::addColumn<bool>("complete");

        // Confirmed at 60000 with frame 100.
        QTest::newRow("20 ms on, new frame") << true << qint64(60020) << quint64(101) << false;
        QTest::newRow("21 ms on, new frame") << true << qint64(60021) << quint64(101) << true;
        QTest::newRow("21 ms on, same frame") << true << qint64(60021) << quint64(100) << false;
        QTest::newRow("behind the seek, new frame") << true << qint64(59000) << quint64(101) << false;
        // With nothing waited for, the restore is complete whatever the position and the frames
        // say.
        QTest::newRow("not waiting") << false << qint64(0) << quint64(100) << true;
    }

    void restorationComplete()
    {
        QFETCH(bool, waiting);
        QFETCH(qint64, position);
        QFETCH(quint64, framesNow);
        QFETCH(bool, complete);
        QCOMPARE(PlaybackRestorePolicy::restorationComplete(waiting, 60000, position, 100, framesNow),
                 complete);
    }

    // A restore that is to end paused, its seek confirmed, with the player paused there.
    void landedPaused_data()
    {
        QTest::addColumn<bool>("endsPaused");
        QTest::addColumn<bool>("playerPaused");
        QTest::addColumn<bool>("countsPictures");
        QTest::addColumn<bool>("pictureSinceSeek");
        QTest::addColumn<bool>("landed");

        QTest::newRow("paused, a picture after the seek") << true << true << true << true << true;
        QTest::newRow("paused, no picture since the seek") << true << true << true << false << false;
        // A player whose pictures are not counted can never show one since the seek. Asking for it
        // would keep the restore open for good, so being paused has to be enough.
        QTest::newRow("paused, pictures not counted") << true << true << false << false << true;
        QTest::newRow("to end paused, the player still playing") << true << false << true << true << false;
        QTest::newRow("to end playing, the player paused") << false << true << true << true << false;
    }

    void landedPaused()
    {
        QFETCH(bool, endsPaused);
        QFETCH(bool, playerPaused);
        QFETCH(bool, countsPictures);
        QFETCH(bool, pictureSinceSeek);
        QFETCH(bool, landed);
        QCOMPARE(
            PlaybackRestorePolicy::landedPaused(endsPaused, playerPaused, countsPictures, pictureSinceSeek),
            landed);
    }

    // Whose place a restore goes to, through the restores of a lecture: "open", "switch" and "seek"
    // (the student's, which the restore takes) happen in turn.
    void restoreClaim_data()
    {
        // The two middle columns are the answers of seekEndsRestore() to false and to true:
        // whether a seek ends the restore before and after the restore's own seek.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("endsBeforeItsSeek");
        QTest::addColumn<bool>("endsAfterItsSeek");
        QTest::addColumn<bool>("fallsBackToStart");

        // During an opening a seek ends the restore once the restore's own seek has been made.
        // After a switch it does so in neither case.
        QTest::newRow("a lecture opening") << QStringList{"open"} << false << true << true;
        // The student chose this place, so a restore that fails must not drop them at the start
        // instead.
        QTest::newRow("opening, the student's place")
            << QStringList{"open", "seek"} << false << true << false;
        QTest::newRow("a switch") << QStringList{"switch"} << false << false << true;
        QTest::newRow("a switch, the student's place")
            << QStringList{"switch", "seek"} << false << false << false;
        // switching() forgets the seek made during the opening, so the start is allowed again as a
        // fallback. The next row shows the same for opening() after a switch.
        QTest::newRow("a switch after an opening the student sought in")
            << QStringList{"open", "seek", "switch"} << false << false << true;
        QTest::newRow("a lecture opened after a switch")
            << QStringList{"switch", "seek", "open"} << false << true << true;
        QTest::newRow("nothing yet") << QStringList{} << false << false << true;
    }

    void restoreClaim()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, endsBeforeItsSeek);
        QFETCH(bool, endsAfterItsSeek);
        QFETCH(bool, fallsBackToStart);
        RestoreClaim claim;
        // The claim keeps what happened last, so the order of the steps matters. A word other than
        // the two tested for counts as the student's seek.
        for (const QString &step : steps) {
            if (step == QLatin1String("open"))
                claim.opening();
            else if (step == QLatin1String("switch"))
                claim.switching();
            else
                claim.studentSought();
        }
        QCOMPARE(claim.seekEndsRestore(false), endsBeforeItsSeek);
        QCOMPARE(claim.seekEndsRestore(true), endsAfterItsSeek);
        QCOMPARE(claim.mayFallBackToStart(), fallsBackToStart);
    }

    // A restore can begin when the duration is above 0 and, for a target above 0, when the player
    // takes seeks.
    void ready_data()
    {
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<bool>("seekable");
        QTest::addColumn<qint64>("target");
        QTest::addColumn<bool>("isReady");

        QTest::newRow("no duration yet") << qint64(0) << true << qint64(5000) << false;
        QTest::newRow("negative duration") << qint64(-1) << true << qint64(0) << false;
        // A target of 0 needs no seek, so a player that cannot seek is ready all the same; waiting
        // for it to become seekable could hold up the start for nothing.
        QTest::newRow("nothing to seek to") << qint64(1000) << false << qint64(0) << true;
        QTest::newRow("a target, not seekable") << qint64(1000) << false << qint64(5000) << false;
        QTest::newRow("a target, seekable") << qint64(1000) << true << qint64(5000) << true;
    }

    void ready()
    {
        QFETCH(qint64, duration);
        QFETCH(bool, seekable);
        QFETCH(qint64, target);
        QFETCH(bool, isReady);
        QCOMPARE(PlaybackRestorePolicy::ready(duration, seekable, target), isReady);
    }

    // The grace is 10000 ms in every row.
    void transportOutage_data()
    {
        using S = OutageStep;
        QTest::addColumn<QList<OutageStep>>("steps");
        QTest::addColumn<qint64>("deadline");

        // A deadline of -1 means that none runs. A dry player without an outage starts none.
        QTest::newRow("no outage") << QList<OutageStep>{{S::Dry, 500}} << qint64(-1);
        QTest::newRow("media in hand: no deadline") << QList<OutageStep>{{S::Begin, 1000}} << qint64(-1);
        // 9000 + 10000 = 19000: the grace runs from the moment the player runs out of media, not
        // from the start of the outage at 1000.
        QTest::newRow("dry: the grace from then")
            << QList<OutageStep>{{S::Begin, 1000}, {S::Dry, 9000}} << qint64(19000);
        // Counted from 12000 the deadline would be 22000. If each stall moved it, a player
        // stalling again and again would never reach it.
        QTest::newRow("a later stall keeps the first")
            << QList<OutageStep>{{S::Begin, 1000}, {S::Dry, 9000}, {S::Dry, 12000}} << qint64(19000);
        QTest::newRow("media again: none until the next stall")
            << QList<OutageStep>{{S::Begin, 1000}, {S::Dry, 9000}, {S::Media, 9500}} << qint64(-1);
        // The media at 9500 ended the first grace, so the stall at 15000 gets a full one: 15000 +
        // 10000 = 25000.
        QTest::newRow("the next stall starts the grace again")
            << QList<OutageStep>{{S::Begin, 1000}, {S::Dry, 9000}, {S::Media, 9500}, {S::Dry, 15000}}
            << qint64(25000);
        // The replaced stream held 3000 ms more, so the player counts as dry from 26000 + 3000 =
        // 29000, and the grace ends at 39000.
        QTest::newRow("a switch throws away 3 s: dry 3 s later")
            << QList<OutageStep>{{S::Begin, 20000}, {S::Replaced, 26000, 3000}} << qint64(39000);
        // A negative amount held counts as 0 and must not move the dry time back: 26000 + 10000 =
        // 36000.
        QTest::newRow("a switch with nothing held: dry at once")
            << QList<OutageStep>{{S::Begin, 20000}, {S::Replaced, 26000, -40}} << qint64(36000);
        // Counted anew, the second switch would give 27000 + 10000 = 37000. The dry time of 29000
        // from the first one stands.
        QTest::newRow("a second switch throws nothing more away")
            << QList<OutageStep>{{S::Begin, 20000}, {S::Replaced, 26000, 3000}, {S::Replaced, 27000, 0}}
            << qint64(39000);
        // The player ran dry at 24000, before the switch, so what the old stream is said to hold
        // does not lengthen the grace: 24000 + 10000.
        QTest::newRow("a switch after the stall keeps the stall's")
            << QList<OutageStep>{{S::Begin, 20000}, {S::Dry, 24000}, {S::Replaced, 26000, 3000}}
            << qint64(34000);
        // The estimate is 26000 + 9000 = 35000, but the player really stalls at 30000. The earlier
        // time counts: 40000 and not 45000.
        QTest::newRow("a stall before the switch's estimate comes first")
            << QList<OutageStep>{{S::Begin, 20000}, {S::Replaced, 26000, 9000}, {S::Dry, 30000}}
            << qint64(40000);
        // The switch is not remembered for the outage that begins after it; otherwise this row
        // would end with a deadline of 39000.
        QTest::newRow("a switch with no outage counts nothing")
            << QList<OutageStep>{{S::Replaced, 26000, 3000}, {S::Begin, 27000}} << qint64(-1);
        QTest::newRow("the end clears it")
            << QList<OutageStep>{{S::Begin, 1000}, {S::Dry, 9000}, {S::End, 10000}} << qint64(-1);
        // The dry time of the first outage must not live on in the second, or it would start with
        // a deadline of 19000.
        QTest::newRow("a new outage starts with media in hand")
            << QList<OutageStep>{{S::Begin, 1000}, {S::Dry, 9000}, {S::End, 10000}, {S::Begin, 11000}}
            << qint64(-1);
        // Neither the dry time nor the start moves: the loop below also checks that the outage
        // still counts from 1000.
        QTest::newRow("a second begin changes nothing")
            << QList<OutageStep>{{S::Begin, 1000}, {S::Dry, 9000}, {S::Begin, 12000}} << qint64(19000);
    }

    void transportOutage()
    {
        QFETCH(QList<OutageStep>, steps);
        QFETCH(qint64, deadline);
        TransportOutage outage(10000);
        qint64 began = -1;
        for (const OutageStep &step : steps) {
            switch (step.kind) {
            case OutageStep::Begin:
                // The test keeps its own start of the outage to compare with sinceMs(). It has to
                // ask active() before begin(), after which the answer would be true in any case,
                // and it leaves began alone when an outage is running.
                if (began < 0 || !outage.active())
                    began = step.nowMs;
                outage.begin(step.nowMs);
                break;
            case OutageStep::End:
                outage.end();
                began = -1;
                break;
            case OutageStep::Dry:
                outage.playerRanDry(step.nowMs);
                break;
            case OutageStep::Media:
                outage.playerHasMedia();
                break;
            case OutageStep::Replaced:
                outage.streamReplaced(step.nowMs, step.heldMs);
                break;
            }
        }
        QCOMPARE(outage.deadlineMs(), deadline);
        // Each row is checked for these two as well, whatever its name is about. began is -1 when
        // no outage is left, the value sinceMs() must give then.
        QCOMPARE(outage.active(), began >= 0);
        QCOMPARE(outage.sinceMs(), began);
    }

    // A failure is waited out once the source has given media or an outage is under way, and
    // otherwise the stream is rebuilt. stopped does not change that response; it only ends the
    // holding of requests, the proxy's included.
    void transportOutagePolicy_data()
    {
        QTest::addColumn<bool>("hadMedia");
        QTest::addColumn<bool>("outage");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<int>("response");
        QTest::addColumn<bool>("holds");
        QTest::addColumn<bool>("proxyHolds");
        // Kept as int so that the column needs no meta type for the enum and a failed compare
        // prints a number.
        const int waitOut = int(TransportOutagePolicy::Response::WaitOut);
        const int rebuild = int(TransportOutagePolicy::Response::Rebuild);
        // The proxy holds for a rebuild too: its stop answers what is held, where the player's HLS
        // demuxer would otherwise wait out its pause after a failure, and the stop with it.
        QTest::newRow("nothing from the source yet: rebuilt, held by the proxy alone")
            << false << false << false << rebuild << false << true;
        QTest::newRow("media had: waited out and held") << true << false << false << waitOut << true << true;
        QTest::newRow("an outage under way: waited out and held")
            << false << true << false << waitOut << true << true;
        QTest::newRow("media and an outage") << true << true << false << waitOut << true << true;
        // A stopped stream has nobody waiting for its data, so requests held for it would only
        // hold up the stop.
        QTest::newRow("stopped with media had: nothing held")
            << true << false << true << waitOut << false << false;
        QTest::newRow("stopped during an outage: nothing held")
            << false << true << true << waitOut << false << false;
        QTest::newRow("stopped before any media") << false << false << true << rebuild << false << false;
    }

    void transportOutagePolicy()
    {
        QFETCH(bool, hadMedia);
        QFETCH(bool, outage);
        QFETCH(bool, stopped);
        QFETCH(int, response);
        QFETCH(bool, holds);
        QFETCH(bool, proxyHolds);
        const TransportOutagePolicy::Stream stream{hadMedia, outage, stopped};
        QCOMPARE(int(TransportOutagePolicy::onTransportFailure(stream)), response);
        QCOMPARE(TransportOutagePolicy::holdsRequests(stream), holds);
        QCOMPARE(TransportOutagePolicy::proxyHoldsRequests(stream), proxyHolds);
    }

    // keptAfter is the target still held back after the last step, -1 for none, and settlingAfter
    // whether a seek given to the player has not yet been seen to land. A row must list its steps
    // in the order the player would produce them, as nearly each rule here depends on what came
    // first.
    void seekSettleTracker_data()
    {
        QTest::addColumn<QList<SeekStep>>("steps");
        QTest::addColumn<qint64>("keptAfter");
        QTest::addColumn<bool>("settlingAfter");
        const SeekStep clear{SeekStep::Clear};
        // The rows around the end of the wait are built from the tracker's own constant, so they
        // keep testing the boundary when it changes.
        constexpr qint64 wait = SeekSettleTracker::LandingWaitMs;

        // A seek is under way, but nothing could tell when it lands: there is no outage and the
        // pictures are not counted. The second seek is not held back.
        QTest::newRow("no outage, no pictures counted: given at once")
            << QList<SeekStep>{sent(40000), ask(50000, false, false)} << qint64(-1) << true;
        QTest::newRow("an outage before any seek: given at once")
            << QList<SeekStep>{ask(40000, true, false)} << qint64(-1) << false;
        // The player reads 41000, only 1000 past the target. That is not yet enough to count as
        // played past it, so 50000 stays kept.
        QTest::newRow("an outage while the first waits: kept")
            << QList<SeekStep>{sent(40000), ask(50000, true, true), observe(40000), observe(41000)}
            << qint64(50000) << true;
        // First the player is seen at 40000 and then 1500 ms on, at 41500. That lands the seek,
        // and the same sample gives the kept target.
        QTest::newRow("given once the player has played past the first")
            << QList<SeekStep>{sent(40000), ask(50000, true, true), observe(40000), observe(41500, 50000)}
            << qint64(-1) << false;
        // Only one target is held: 20000 takes the place of 50000, although the network is back
        // when it is asked for. The older wish is never given.
        QTest::newRow("the newest kept wins, outage or not")
            << QList<SeekStep>{sent(40000), ask(50000, true, true), ask(20000, false, true), observe(40000),
                               observe(41600, 20000)}
            << qint64(-1) << false;
        // 45000 and 46500 are 1500 ms apart and both beyond 40000, but the player was never seen
        // near the target: it is still playing where it was before the seek.
        QTest::newRow("where the player stood before the seek lands nothing")
            << QList<SeekStep>{sent(40000), ask(10000, true, true), observe(45000), observe(46500)}
            << qint64(10000) << true;
        // The same from the other side: 1200 and 38000 are progress from a place before the
        // target, and the target has not been reached.
        QTest::newRow("behind the target before it got there lands nothing")
            << QList<SeekStep>{sent(40000), ask(10000, true, true), observe(1200), observe(38000)}
            << qint64(10000) << true;
        // 45000 comes from before the seek and is passed over. 40900 is near enough to count as
        // having arrived, 41499 is one short of 40000 + 1500, and 41500 lands it.
        QTest::newRow("at the target, then past it")
            << QList<SeekStep>{sent(40000),    ask(10000, true, true), observe(45000),
                               observe(40900), observe(41499),         observe(41500, 10000)}
            << qint64(-1) << false;
        // The media ends 100 ms past the target, so the 1500 ms of play can never be seen. Without
        // the end as a sign of its own, 10000 would stay kept.
        QTest::newRow("the end of the media lands it")
            << QList<SeekStep>{sent(59500), ask(10000, true, true), observe(59600, 10000, true)} << qint64(-1)
            << false;
        // The landing is remembered even though it had nothing to give, so the seek asked for
        // later in the same outage finds nothing to wait for.
        QTest::newRow("landed with nothing kept: the next one goes at once")
            << QList<SeekStep>{sent(40000), observe(40000), observe(41500), ask(50000, true, false)}
            << qint64(-1) << false;
        // sent(45000) drops the kept 50000 and the seek to 40000 with it. The sample at 41500
        // would have landed the old seek and says nothing about the new one.
        QTest::newRow("a seek given starts over")
            << QList<SeekStep>{sent(40000), ask(50000, true, true), sent(45000), observe(41500),
                               ask(47000, true, true)}
            << qint64(47000) << true;
        // clear() forgets the seek under way too, which is why the later 47000 is not kept
        // although the outage goes on.
        QTest::newRow("cleared: nothing kept, nothing lands")
            << QList<SeekStep>{sent(40000), ask(50000, true, true), clear, observe(41500),
                               ask(47000, true, false)}
            << qint64(-1) << false;
        // A target of 0 follows the same rule as the others: seen at 0, then at 1500.
        QTest::newRow("to the start")
            << QList<SeekStep>{sent(0), ask(30000, true, true), observe(0), observe(1500, 30000)}
            << qint64(-1) << false;

        // A player that stands paused at the target plays nothing past it: the picture it shows
        // there says it has landed.
        QTest::newRow("a picture at the target lands it, paused, in the outage")
            << QList<SeekStep>{sent(120000),        follow(),  ask(200000, true, true),
                               stillOut(120000, 0), picture(), observe(120000, 200000)}
            << qint64(-1) << false;
        // The picture alone lets the next seek through, before a sample has been taken. settling()
        // still reads true at the end, as it changes only with the next sample.
        QTest::newRow("landed on a picture: the next seek in the outage goes at once")
            << QList<SeekStep>{sent(20000), follow(), picture(), ask(30000, true, false)} << qint64(-1)
            << true;
        // With 30000 still waiting to be given, 40000 is not sent straight to the player but takes
        // its place. Let through at once, it would be followed by the older 30000 at the next
        // sample.
        QTest::newRow("landed on a picture: a seek kept before it is replaced, then given")
            << QList<SeekStep>{sent(20000),
                               follow(),
                               ask(30000, true, true),
                               picture(),
                               ask(40000, true, true),
                               observe(20000, 40000)}
            << qint64(-1) << false;
        // The picture was on its way before the player handled the seek, as follow() comes after
        // it. It shows the old place, and no later picture arrives.
        QTest::newRow("a picture shown before the seek was given lands nothing")
            << QList<SeekStep>{sent(120000), picture(),       ask(200000, true, true),
                               follow(),     observe(120000), back(120000, 0, true)}
            << qint64(200000) << true;
        // follow(1) names the seek to 40000. The picture after it belongs to that seek, while the
        // one to 120000 is still to come.
        QTest::newRow("a picture after an older seek was given lands nothing")
            << QList<SeekStep>{sent(40000),    sent(120000), follow(1), picture(), ask(200000, true, true),
                               observe(120000)}
            << qint64(200000) << true;

        // The network comes back: the media at the first target comes with it, and the picture it
        // brings says the player has landed; one whose pictures are not seen is given it at once.
        QTest::newRow("back: no pictures seen, given at once")
            << QList<SeekStep>{sent(20000), follow(), ask(30000, true, true),
                               back(20000, 0, false, 30000, SeekSettleTracker::Release::NetworkBack)}
            << qint64(-1) << false;
        // The samples at 0 and 100 give nothing although the network is back, since a picture may
        // still come. When it does, 40000 is given, which replaced 30000 in the meantime.
        QTest::newRow("back: given on the landing, the last seek asked")
            << QList<SeekStep>{sent(20000),
                               follow(),
                               ask(30000, true, true),
                               back(20000, 0, true),
                               ask(40000, false, true),
                               back(20000, 100, true),
                               picture(),
                               back(20000, 200, true, 40000)}
            << qint64(-1) << false;
        // The wait is counted from the first sample with the network back, at 1000. One
        // millisecond before its end nothing is given; at its end the kept seek goes out without a
        // landing, and the release says so.
        QTest::newRow("back: no landing seen, given after the wait")
            << QList<SeekStep>{sent(20000),
                               follow(),
                               ask(30000, true, true),
                               back(20000, 1000, true),
                               back(20000, 1000 + wait - 1, true),
                               back(20000, 1000 + wait, true, 30000, SeekSettleTracker::Release::LandingWait)}
            << qint64(-1) << false;
        // The samples in the outage come after the first wait would have ended and give nothing.
        // The network is next seen at 3000 + wait, which starts a full wait, so it ends at 3000 +
        // 2 * wait.
        QTest::newRow("back, then out again: the wait starts over")
            << QList<SeekStep>{sent(20000),
                               follow(),
                               ask(30000, true, true),
                               back(20000, 1000, true),
                               stillOut(20000, 1000 + wait),
                               stillOut(20000, 2000 + wait),
                               back(20000, 3000 + wait, true),
                               back(20000, 3000 + 2 * wait - 1, true),
                               back(20000, 3000 + 2 * wait, true, 30000,
                                    SeekSettleTracker::Release::LandingWait)}
            << qint64(-1) << false;
        // The wait releases a kept seek; it does not declare the one under way landed. With
        // nothing kept, settling stays true even after twice the wait.
        QTest::newRow("back with nothing kept: nothing to give")
            << QList<SeekStep>{sent(20000), follow(), back(20000, 0, false), back(20000, 2 * wait, true)}
            << qint64(-1) << true;
        QTest::newRow("paused with no outage, no pictures counted: given at once")
            << QList<SeekStep>{sent(20000), follow(), back(20000, 0, false), ask(30000, false, false)}
            << qint64(-1) << true;

        // A key held on the seek bar asks for a seek every 40 ms, each while the player settles on
        // the one before: each is kept in place of the one kept before, the last asked is given
        // once the player shows where the first took it, and nothing follows its own landing.
        QTest::newRow("a held key: kept while the first settles, the last asked given on its picture")
            << QList<SeekStep>{sent(15000),      follow(),       heading(15000),
                               key(20000, true), heading(20000), key(25000, true),
                               key(30000, true), heading(30000), back(15000, 100, true),
                               picture(),        heading(30000), back(15000, 200, true, 30000),
                               heading(-1)}
            << qint64(-1) << false;
        // Giving 25000 does not yet make it a seek under way: the caller hands it to the player
        // and reports that with sent(). The picture then has to follow this second seek, and
        // afterwards the tracker has nothing left to give, so a released key causes no extra jump.
        QTest::newRow("a held key released: the last one given lands, and nothing follows")
            << QList<SeekStep>{sent(15000),      follow(),
                               key(20000, true), key(25000, true),
                               picture(),        back(15000, 100, true, 25000),
                               sent(25000),      follow(),
                               heading(25000),   back(15000, 200, true),
                               picture(),        back(25000, 300, true),
                               heading(-1),      back(25100, 400, true)}
            << qint64(-1) << false;
        // The key finds the picture already shown and is let through, though no sample has come in
        // between and settling() still reads true.
        QTest::newRow("a key once the picture of the seek before shows: given at once")
            << QList<SeekStep>{sent(15000), follow(), picture(), key(20000, false)} << qint64(-1) << true;
        // The same steps with picture and follow the other way round: now the picture is older
        // than the seek and lands nothing, and the key has to wait.
        QTest::newRow("a picture shown before the seek was given: the key is kept")
            << QList<SeekStep>{sent(15000), picture(), follow(), key(20000, true), back(15000, 100, true)}
            << qint64(20000) << true;
        // 15000 is where the seek under way goes, so no new seek is needed although the player
        // still reads 9000. The newest wish wins over the kept 20000, which must not be given
        // after the landing.
        QTest::newRow("a key back to where the seek under way goes: nothing kept, nothing more given")
            << QList<SeekStep>{sent(15000),    follow(),  key(20000, true),       inPlace(15000, 9000, true),
                               heading(15000), picture(), back(15000, 100, true), heading(-1)}
            << qint64(-1) << false;
        // No picture comes in this row. 16499 is one short of 15000 + 1500, and 16500 lands the
        // seek by position alone.
        QTest::newRow("played past the target: landed, the key kept is given")
            << QList<SeekStep>{sent(15000),
                               follow(),
                               key(20000, true),
                               back(15000, 100, true),
                               back(16499, 200, true),
                               back(16500, 300, true, 20000)}
            << qint64(-1) << false;
        // The key at 25000 replaces the kept target without starting the wait over. It still ends
        // at 1000 + wait; otherwise a key held down could put off its own seek for ever.
        QTest::newRow("no outage, no landing seen: the key kept is given after the wait")
            << QList<SeekStep>{sent(15000),
                               follow(),
                               key(20000, true),
                               back(15000, 1000, true),
                               key(25000, true),
                               back(15000, 1000 + wait - 1, true),
                               back(15000, 1000 + wait, true, 25000, SeekSettleTracker::Release::LandingWait)}
            << qint64(-1) << false;
        // heading() must answer -1 right after clear(), before any sample, or a checkpoint taken
        // then would store a place nobody is going to.
        QTest::newRow("cleared while a key is kept: nothing left to give, nothing heading anywhere")
            << QList<SeekStep>{sent(15000), follow(),    key(20000, true),
                               clear,       heading(-1), back(15000, 100, true)}
            << qint64(-1) << false;

        // Qt 6.4 drops a seek asked of a player that reads unseekable (an HLS player does until its
        // pipeline has first prerolled, a second or more after its first pictures): every seek
        // asked then is kept, whatever the player shows, and the last one asked is given once the
        // player takes seeks, and has landed on any seek it was given before.
        QTest::newRow("unseekable, nothing under way: kept, given once the player takes seeks")
            << QList<SeekStep>{unseekableKey(20000),
                               heading(20000),
                               unseekable(back(1000, 100, true)),
                               unseekable(back(1000, 100 + 2 * wait, true)),
                               onceSeekable(back(1000, 200 + 2 * wait, true, 20000)),
                               sent(20000),
                               heading(20000)}
            << qint64(-1) << true;
        // Only 30000 is given; the two before it were replaced and never reach the player.
        QTest::newRow("unseekable: the last seek asked counts")
            << QList<SeekStep>{unseekableKey(20000), unseekableKey(25000), unseekableKey(30000),
                               heading(30000), onceSeekable(back(1000, 100, true, 30000))}
            << qint64(-1) << false;
        // A player whose pictures are not counted gets its seek at once in the rows with nothing
        // else in the way. Being unseekable outweighs that, as the seek would be lost.
        QTest::newRow("unseekable, pictures not counted: kept all the same")
            << QList<SeekStep>{unseekableKey(20000, false), onceSeekable(back(1000, 100, false, 20000))}
            << qint64(-1) << false;
        // The outage goes on while the seek is given: with no seek under way there is no landing
        // to wait for, and only the player's readiness counts.
        QTest::newRow("unseekable in an outage: kept, given once the player takes seeks")
            << QList<SeekStep>{unseekable(ask(20000, true, true)), unseekable(observe(1000)),
                               onceSeekable(observe(1000, 20000))}
            << qint64(-1) << false;
        // The picture lands the first seek at 100, but the player still takes none. The kept
        // target survives two such samples, and the release at 300 names the condition that was
        // met last.
        QTest::newRow("unseekable while one settles: landed, kept until the player takes seeks")
            << QList<SeekStep>{sent(15000),
                               follow(),
                               unseekableKey(20000),
                               picture(),
                               unseekable(back(15000, 100, true)),
                               heading(20000),
                               unseekable(back(15000, 200, true)),
                               onceSeekable(back(15000, 300, true, 20000))}
            << qint64(-1) << false;
        // The player takes seeks already at 100, so here the landing comes last and the release is
        // the default, Landed.
        QTest::newRow("unseekable while one settles, then seekable: the last asked given on the landing")
            << QList<SeekStep>{sent(15000),
                               follow(),
                               unseekableKey(20000),
                               back(15000, 100, true),
                               key(25000, true),
                               picture(),
                               back(15000, 200, true, 25000)}
            << qint64(-1) << false;
        // At 1000 + wait the kept seek is due, but given then it would be lost. It goes out with
        // the first seekable sample, and the release names that and not the wait.
        QTest::newRow("unseekable when the wait runs out: kept until the player takes seeks")
            << QList<SeekStep>{sent(15000),
                               follow(),
                               key(20000, true),
                               back(15000, 1000, true),
                               unseekable(back(15000, 1000 + wait, true)),
                               heading(20000),
                               onceSeekable(back(15000, 1100 + wait, true, 20000))}
            << qint64(-1) << false;
        QTest::newRow("unseekable, then cleared: nothing left to give")
            << QList<SeekStep>{unseekableKey(20000), clear, heading(-1), back(1000, 100, true)} << qint64(-1)
            << false;
        // Asking for the place where the player stands is the newest wish and needs no seek. The
        // kept 20000 goes with it, or the player would jump away once it takes seeks.
        QTest::newRow("unseekable, then a seek to where the player stands: nothing kept")
            << QList<SeekStep>{unseekableKey(20000), inPlace(1000, 1000, true), heading(-1),
                               back(1000, 100, true)}
            << qint64(-1) << false;
        // With nothing under way there is nothing to wait for, so it makes no difference whether a
        // landing could be seen.
        QTest::newRow("seekable, nothing under way: given at once, pictures or not")
            << QList<SeekStep>{key(20000, false), ask(20000, false, false)} << qint64(-1) << false;

        // A seek to where the player stands takes it nowhere, and Qt shows no picture for it: it is
        // not given, and leaves nothing to land on. An outage and a seek after it: the seek goes at
        // once.
        QTest::newRow("paused where a seek landed: in place, then an outage and a seek go at once")
            << QList<SeekStep>{sent(20000),
                               follow(),
                               picture(),
                               back(20000, 0, true),
                               inPlace(20000, 20000, true),
                               stillOut(20000, 100),
                               ask(30000, true, false)}
            << qint64(-1) << false;
        // No seek was ever sent here, so the position alone decides. If the empty seek were taken
        // as under way, the outage would hold back 30000 for a landing that never comes.
        QTest::newRow("paused, never sought: in place, then an outage and a seek go at once")
            << QList<SeekStep>{inPlace(0, 0, true), stillOut(0, 100), ask(30000, true, false)} << qint64(-1)
            << false;
        // 40 ms is the widest gap that still counts as the same place. The later sample and the
        // ask show that nothing was left to settle.
        QTest::newRow("playing, within a frame ahead: in place, then an outage and a seek go at once")
            << QList<SeekStep>{inPlace(30040, 30000, true), stillOut(30300, 300), ask(50000, true, false)}
            << qint64(-1) << false;
        // 30000 less 29960 is 40 ms, so the same width applies behind the player. The landed seek
        // to 20000 plays no part any more.
        QTest::newRow("playing, within a frame behind: in place")
            << QList<SeekStep>{sent(20000),
                               follow(),
                               picture(),
                               back(20100, 0, true),
                               inPlace(29960, 30000, true),
                               ask(50000, true, false)}
            << qint64(-1) << false;
        // 41 ms is a real seek: it is sent, and the next one in the outage has to wait for it.
        QTest::newRow("more than a frame away: a seek, kept in an outage until it lands")
            << QList<SeekStep>{inPlace(30041, 30000, false), sent(30041), follow(), ask(50000, true, true)}
            << qint64(50000) << true;
        // While a seek is under way its target counts as the player's place, not the 12000 it
        // still reads. The kept 50000 is dropped, so the landing has nothing to give.
        QTest::newRow("to where the seek under way goes: in place, and the kept seek dropped")
            << QList<SeekStep>{sent(40000),
                               follow(),
                               ask(50000, true, true),
                               inPlace(40000, 12000, true),
                               picture(),
                               observe(40000)}
            << qint64(-1) << false;
        // The reading of 12000 is out of date as soon as the seek to 40000 is given. Taken as in
        // place, the wish to go back would be lost and the player would end up at 40000.
        QTest::newRow("to where the player read it stood before the seek under way: a seek")
            << QList<SeekStep>{sent(40000), follow(), inPlace(12000, 12000, false), ask(12000, true, true)}
            << qint64(12000) << true;

        // A key held at the end asks again and again for the end, whose landing is a second before
        // it: a player playing that second, or standing on it, is where each of those seeks goes.
        QTest::newRow("to the end, playing its last second: in place")
            << QList<SeekStep>{inPlace(59000, 59500, true, true), ask(59000, false, false)} << qint64(-1)
            << false;
        // 59000 less 58960 is 40 ms, the same width as for any other target; playing on inside the
        // last second comes on top of it.
        QTest::newRow("to the end, paused on its landing a frame short: in place")
            << QList<SeekStep>{inPlace(59000, 58960, true, true)} << qint64(-1) << false;
        // One millisecond further back, 41 ms before the landing, the player still has to be
        // moved.
        QTest::newRow("to the end from more than a frame before its landing: a seek")
            << QList<SeekStep>{inPlace(59000, 58959, false, true)} << qint64(-1) << false;
        // The position of 20000 is far from the end, but the seek under way goes there. Only the
        // kept 30000 is dropped: the first seek is still settling, and the player is heading for
        // 59000.
        QTest::newRow("to the end while the seek there is under way: in place, the kept seek dropped")
            << QList<SeekStep>{sent(59000), follow(), key(30000, true), inPlace(59000, 20000, true, true),
                               heading(59000)}
            << qint64(-1) << true;
        // The player reads 59500, inside the last second, but the seek to 40000 will take it away
        // from there. Judged by the position, the wish for the end would be lost.
        QTest::newRow("to the end while a seek before its landing is under way: kept")
            << QList<SeekStep>{sent(40000), follow(), inPlace(59000, 59500, false, true), key(59000, true)}
            << qint64(59000) << true;
        // The first of these rows without its toTheEnd flag: a plain target 500 ms behind the
        // player is a real seek back.
        QTest::newRow("not to the end, behind where the player plays: a seek")
            << QList<SeekStep>{inPlace(59000, 59500, false)} << qint64(-1) << false;

        // Asked to play, the player does not play until its pipeline has made the change, and a seek
        // given before would wait for it: a seek asked meanwhile is kept until the player is seen
        // playing, by a picture shown after the play or by its position moving on.
        const auto Playing = SeekSettleTracker::Release::Playing;
        // Taken from the tracker, so that the rows on either side of this distance follow it when
        // it changes.
        const qint64 moved = SeekSettleTracker::PlayMovedMs;
        // The position reads 50000 throughout, so only the picture can show that the player plays.
        // It counts because playFollow() came before it; the sample at 0, without one, gives
        // nothing.
        QTest::newRow("as the player starts to play: kept, given on a picture after the play")
            << QList<SeekStep>{play(50000),
                               keyAt(45000, 50000, true),
                               back(50000, 0, true),
                               playFollow(),
                               picture(),
                               back(50000, 40, true, 45000, Playing)}
            << qint64(-1) << false;
        // No seek was sent, so nothing is settling, and still 45000 is kept: settling() speaks for
        // seeks only, and a caller cannot read from it whether a target is held.
        QTest::newRow("a picture shown before the play was asked shows nothing")
            << QList<SeekStep>{play(50000), keyAt(45000, 50000, true), picture(), playFollow(),
                               back(50000, 0, true)}
            << qint64(45000) << false;
        // One millisecond less than PlayMovedMs shows nothing yet. No picture is shown in this
        // row, so the distance alone releases the seek.
        QTest::newRow("the position moving on shows it playing")
            << QList<SeekStep>{play(50000), keyAt(45000, 50000, true), back(50000 + moved - 1, 0, true),
                               back(50000 + moved, 40, true, 45000, Playing)}
            << qint64(-1) << false;
        // The position goes from 60000 to 0, so a test for an increase would miss it. The pictures
        // are not counted here either, which leaves the position as the only sign.
        QTest::newRow("a play at the end starts over: the position moving back shows it")
            << QList<SeekStep>{play(60000), keyAt(30000, 60000, true), back(0, 0, false, 30000, Playing)}
            << qint64(-1) << false;
        // No sample is needed: the key brings the position with it, and 50000 + moved ends the
        // wait for the play. The second key, read at 45000, must not start it again.
        QTest::newRow("seen playing when the key comes: given at once")
            << QList<SeekStep>{play(50000), keyAt(45000, 50000 + moved, false), keyAt(40000, 45000, false)}
            << qint64(-1) << false;
        // The landing wait limits this wait too, and the release carries its name. A player that
        // never shows itself playing must not swallow the seek.
        QTest::newRow("not seen playing within the wait: given after it")
            << QList<SeekStep>{play(50000), keyAt(45000, 50000, true), back(50000, 1000, true),
                               back(50000, 1000 + wait - 1, true),
                               back(50000, 1000 + wait, true, 45000, SeekSettleTracker::Release::LandingWait)}
            << qint64(-1) << false;
        // ask() leaves the position at 0. Against a play asked at 50000 that would read as the
        // position moving back, which counts as playing, so it is set by hand.
        SeekStep askedOut = ask(45000, true, true, true);
        askedOut.positionMs = 50000;
        // Three times the wait passes and nothing is given: the limit does not run while the
        // network is away, for the play as for a landing.
        QTest::newRow("through an outage the play is waited for")
            << QList<SeekStep>{play(50000), askedOut, stillOut(50000, 0), stillOut(50000, 3 * wait)}
            << qint64(45000) << false;
        // The position has not moved and no picture has come, so only the pause can have ended the
        // wait.
        QTest::newRow("a pause calls the play off: the next seek goes at once")
            << QList<SeekStep>{play(50000), pauseAsked(), keyAt(45000, 50000, false)} << qint64(-1) << false;
        // No playFollow() comes in this row. The seek takes over from the play, its picture lands
        // it, and the key goes at once; settling() still reads true because no sample follows.
        QTest::newRow("a seek given ends the wait for the play")
            << QList<SeekStep>{play(50000), sent(40000), follow(), picture(), keyAt(45000, 40000, false)}
            << qint64(-1) << true;
        // The first picture lands the seek to 40000, and the sample after it gives nothing because
        // the play has not been seen. The second picture follows the play, and the release names
        // that as the last thing missing.
        QTest::newRow("a seek under way and a play: given once both are made")
            << QList<SeekStep>{sent(40000),
                               follow(),
                               play(40000),
                               keyAt(45000, 40000, true),
                               picture(),
                               back(40000, 0, true),
                               playFollow(),
                               picture(),
                               back(40000, 40, true, 45000, Playing)}
            << qint64(-1) << false;
        QTest::newRow("cleared: no play waited for")
            << QList<SeekStep>{play(50000), clear, keyAt(45000, 50000, false)} << qint64(-1) << false;

        // A paused player shows the picture of its seek before its pipeline has prerolled the sound,
        // and a seek given before that waits for it: kept until the player says the change is made.
        const auto StateMade = SeekSettleTracker::Release::StateMade;
        // The picture has landed the seek, but changing still holds 54000 back. The sample at 40,
        // the first to read no change, gives it, and the release names the change and not the
        // landing.
        QTest::newRow("landed on its picture, the pipeline still changing: given once it is made")
            << QList<SeekStep>{sent(55000),
                               follow(),
                               picture(),
                               changing(keyAt(54000, 55000, true)),
                               changing(back(55000, 0, true)),
                               back(55000, 40, true, 54000, StateMade)}
            << qint64(-1) << false;
        // Here a sample has taken in the landing before the key comes. The tracker must still
        // remember that the seek began a change, or the key would go through at once.
        QTest::newRow("landing seen before the change is made: the next seek kept until it is")
            << QList<SeekStep>{sent(55000),
                               follow(),
                               picture(),
                               changing(back(55000, 0, true)),
                               changing(keyAt(54000, 55000, true)),
                               changing(back(55000, 40, true)),
                               back(55000, 80, true, 54000, StateMade)}
            << qint64(-1) << false;
        // Stands for sourceGiven(): a new source makes its pipeline preroll just as a seek does,
        // though no seek is sent.
        const SeekStep source{SeekStep::Source};
        QTest::newRow("a source given: a seek at its first picture waits for its preroll")
            << QList<SeekStep>{clear,
                               source,
                               picture(),
                               changing(keyAt(4000, 0, true)),
                               changing(back(0, 0, true)),
                               back(0, 40, true, 4000, StateMade)}
            << qint64(-1) << false;
        // The change now seen is the pause's own. The play it called off is no longer waited for,
        // and the key goes at once.
        QTest::newRow("a pause before the play was made calls its change off")
            << QList<SeekStep>{play(50000), pauseAsked(), changing(keyAt(45000, 50000, false))} << qint64(-1)
            << false;
        // Unlike the change of a play, this one was begun by a seek, and the pause does not undo
        // it. Given now, 45000 would still have to wait in the pipeline.
        QTest::newRow("a pause after a seek leaves its preroll waited for")
            << QList<SeekStep>{sent(50000),
                               follow(),
                               picture(),
                               pauseAsked(),
                               changing(keyAt(45000, 50000, true)),
                               changing(back(50000, 0, true)),
                               back(50000, 40, true, 45000, StateMade)}
            << qint64(-1) << false;
        // The tracker waits only for changes it was told about through a seek, a play or a source.
        // The player's reading by itself holds nothing back.
        QTest::newRow("a change given by no seek or play (a pause): not waited for")
            << QList<SeekStep>{changing(keyAt(45000, 50000, false))} << qint64(-1) << false;
        // The sample at 0 reads no change and closes the matter for this seek. A change read later
        // has some other cause and must not delay the key.
        QTest::newRow("a change once seen made: not waited for again")
            << QList<SeekStep>{sent(55000), follow(), picture(), back(55000, 0, true),
                               changing(keyAt(45000, 55000, false))}
            << qint64(-1) << false;
        // The key comes before the picture, so it waits for the landing and the change alike. The
        // sample at 0 finds both done, and the landing names the release.
        QTest::newRow("landed and the change made by the same sample: given as landed")
            << QList<SeekStep>{sent(55000), follow(), changing(keyAt(54000, 55000, true)), picture(),
                               back(55000, 0, true, 54000)}
            << qint64(-1) << false;
        // The change gets the same limit as a landing, counted from the sample at 1000. Its end
        // gives the seek although the pipeline still reads as changing.
        QTest::newRow("a change that does not end: given after the landing wait")
            << QList<SeekStep>{sent(50000),
                               follow(),
                               picture(),
                               changing(keyAt(45000, 50000, true)),
                               changing(back(50000, 1000, true)),
                               changing(back(50000, 1000 + wait - 1, true)),
                               changing(back(50000, 1000 + wait, true, 45000,
                                             SeekSettleTracker::Release::LandingWait))}
            << qint64(-1) << false;
        // The limit is used up when the change is first seen, so the key goes out then. A second
        // wait would make the student wait twice for one key.
        QTest::newRow("a landing waited out is not waited out again for the change")
            << QList<SeekStep>{sent(40000), follow(), key(45000, true), back(40000, 1000, true),
                               changing(back(40000, 1000 + wait, true, 45000,
                                             SeekSettleTracker::Release::LandingWait))}
            << qint64(-1) << false;
        // The position is set for the same reason as in askedOut: the step is to say that the
        // player stands at 50000, where the seek took it.
        SeekStep askedOutChanging = changing(ask(45000, true, true, true));
        askedOutChanging.positionMs = 50000;
        // As with the play, three times the wait passes without giving the seek, since the network
        // is away. settling is false: the picture has landed the first seek, and only its change
        // is open.
        QTest::newRow("through an outage the change is waited for")
            << QList<SeekStep>{sent(50000),
                               follow(),
                               picture(),
                               askedOutChanging,
                               changing(stillOut(50000, 0)),
                               changing(stillOut(50000, 3 * wait))}
            << qint64(45000) << false;
        // Once 45000 is given and sent, nothing of the first seek may linger. 30000 waits for the
        // landing of the second one and is released by it, not by the change already made.
        QTest::newRow("the change made, the next seek kept for its landing is given as landed")
            << QList<SeekStep>{sent(50000),
                               follow(),
                               picture(),
                               changing(keyAt(45000, 50000, true)),
                               changing(back(50000, 0, true)),
                               back(50000, 40, true, 45000, StateMade),
                               sent(45000),
                               follow(),
                               key(30000, true),
                               picture(),
                               back(45000, 40, true, 30000)}
            << qint64(-1) << false;
        // Qt 6.4 drops a picture the window's thread takes later than 0.3 s: a paused seek's one
        // picture may never come. Its media prerolled at the target, the seek has landed.
        QTest::newRow("paused, its picture never shown: landed once its pipeline has prerolled")
            << QList<SeekStep>{sent(50000),    follow(),
                               taken(true),    changing(back(50000, 0, true)),
                               heading(50000), back(50000, 40, true),
                               heading(-1),    key(45000, false)}
            << qint64(-1) << false;
        // taken(false) says that no change showed when the player took the seek, but the sample at
        // 0 sees one. Seen at either moment, its end at the target lands the seek.
        QTest::newRow("the seek's change seen by a sample, then made: landed")
            << QList<SeekStep>{sent(50000),           follow(),
                               taken(false),          changing(back(50000, 0, true)),
                               back(50000, 40, true), heading(-1)}
            << qint64(-1) << false;
        // The preroll counts as a landing here, so the release is Landed although no picture came
        // and the sample also ends a change.
        QTest::newRow("a seek kept for the landing is given on the preroll")
            << QList<SeekStep>{sent(50000),
                               follow(),
                               taken(true),
                               key(45000, true),
                               changing(back(50000, 0, true)),
                               back(50000, 40, true, 45000)}
            << qint64(-1) << false;
        // The player stands at the target and reads no change, which looks the same when the state
        // cannot be read at all. As no change was ever seen, its absence proves nothing, and the
        // seek goes on settling.
        QTest::newRow("no change seen (a pipeline that cannot be read): its picture is waited for")
            << QList<SeekStep>{sent(50000),           follow(),        taken(false), back(50000, 0, true),
                               back(50000, 40, true), key(45000, true)}
            << qint64(45000) << true;
        // A finished change lands the seek only together with a position at the target. 30000 is
        // far from 50000, so the player is still heading there.
        QTest::newRow("the change made while the player reads another place: not landed")
            << QList<SeekStep>{sent(50000), follow(), taken(true), back(30000, 40, true), heading(50000)}
            << qint64(-1) << true;
        // The second sent() must clear what was seen of the first seek's change. Otherwise
        // standing at 40000 with no change would pass for a finished preroll.
        QTest::newRow("a change seen for the seek before counts not for the next")
            << QList<SeekStep>{sent(50000),           follow(),      taken(true), picture(),
                               back(50000, 0, true),  sent(40000),   follow(),    taken(false),
                               back(40000, 40, true), heading(40000)}
            << qint64(-1) << true;
        // inPlace() drops 45000 and the wait for the change with it. 30000 is then held for the
        // landing of the seek to 40000 alone, and its release is Landed.
        QTest::newRow("a seek to where the player stands drops the kept one and its wait")
            << QList<SeekStep>{sent(50000),
                               follow(),
                               picture(),
                               changing(keyAt(45000, 50000, true)),
                               inPlace(50000, 50000, true),
                               sent(40000),
                               follow(),
                               key(30000, true),
                               picture(),
                               back(40000, 40, true, 30000)}
            << qint64(-1) << false;
    }

    void seekSettleTracker()
    {
        QFETCH(QList<SeekStep>, steps);
        QFETCH(qint64, keptAfter);
        QFETCH(bool, settlingAfter);
        SeekSettleTracker seeks;
        // The numbers the tracker gave the last seek and the last play, which the follow steps
        // hand back to it. The steps themselves cannot name them, as they are built before the
        // tracker exists.
        quint64 lastSeek = 0;
        quint64 lastPlay = 0;
        for (qsizetype at = 0; at < steps.size(); ++at) {
            const SeekStep &step = steps.at(at);
            // Goes into the failure messages, counted from 1. A row has many steps, and its name
            // alone would not say which one failed.
            const QByteArray where = "step " + QByteArray::number(at + 1);
            switch (step.kind) {
            case SeekStep::Sent:
                lastSeek = seeks.sent(step.ms);
                break;
            case SeekStep::Follow:
                // Relies on the tracker numbering its seeks one after the other, so that the last
                // number less 1 is the seek before.
                seeks.picturesFollow(lastSeek - quint64(step.ms));
                break;
            case SeekStep::Picture:
                seeks.pictureShown();
                break;
            case SeekStep::Ask:
                // The braces fill the tracker's sample by position: position, ended, outage,
                // pictures, seekable, time, changing. An ask passes false for ended and 0 for the
                // time, so the rows measure their waits by the samples of observe() alone.
                QVERIFY2(seeks.keep(step.ms, {step.positionMs, false, step.flag, step.pictures, step.seekable,
                                              0, step.changing}) == (step.answer == 1),
                         where.constData());
                break;
            case SeekStep::Heading:
                QVERIFY2(seeks.headingMs() == step.ms, where.constData());
                break;
            case SeekStep::Observe: {
                const SeekSettleTracker::Given given =
                    seeks.observe({step.ms, step.ended, step.flag, step.pictures, step.seekable, step.nowMs,
                                   step.changing});
                QVERIFY2(given.targetMs == step.answer,
                         (where + ": given " + QByteArray::number(given.targetMs)).constData());
                // Without a target there is nothing to explain, so the reason is left unchecked
                // and the rows need not name one.
                if (given.targetMs >= 0)
                    QVERIFY2(given.release == step.release,
                             (where + ": released by " + QByteArray::number(int(given.release))).constData());
                break;
            }
            case SeekStep::Clear:
                seeks.clear();
                break;
            case SeekStep::Play:
                lastPlay = seeks.playGiven(step.ms);
                break;
            case SeekStep::PlayFollow:
                seeks.picturesFollowPlay(lastPlay);
                break;
            case SeekStep::Pause:
                seeks.pauseGiven();
                break;
            case SeekStep::Source:
                seeks.sourceGiven();
                break;
            case SeekStep::Taken:
                // flag is used again here: for this kind it says whether the pipeline was changing
                // when the player took the seek.
                seeks.seekTaken(step.flag);
                break;
            case SeekStep::InPlace:
                QVERIFY2(seeks.inPlace(step.ms, step.positionMs, step.flag) == (step.answer == 1),
                         where.constData());
                break;
            }
        }
        QCOMPARE(seeks.keptTarget(), keptAfter);
        QCOMPARE(seeks.settling(), settlingAfter);
    }

    // A request above 0 wins. Otherwise the fallback is used, raised to 0 when it is below.
    void retryPosition_data()
    {
        QTest::addColumn<qint64>("requested");
        QTest::addColumn<qint64>("fallback");
        QTest::addColumn<qint64>("position");

        QTest::newRow("nothing requested, negative fallback") << qint64(0) << qint64(-5) << qint64(0);
        QTest::newRow("nothing requested, fallback") << qint64(0) << qint64(7000) << qint64(7000);
        QTest::newRow("negative request, fallback") << qint64(-1) << qint64(7000) << qint64(7000);
        // The fallback does not come into it, although both are usable places.
        QTest::newRow("a request wins") << qint64(1500) << qint64(200) << qint64(1500);
    }

    void retryPosition()
    {
        QFETCH(qint64, requested);
        QFETCH(qint64, fallback);
        QFETCH(qint64, position);
        QCOMPARE(PlaybackRestorePolicy::retryPosition(requested, fallback), position);
    }

    // Where a checkpoint puts the student: the last seek asked while one is under way (kept, or
    // given and not landed: the player reads where it stood, or the target of the seek before),
    // the restore's target while one runs, a failed stream's retry place, else the player.
    void checkpointPosition_data()
    {
        QTest::addColumn<qint64>("heading");
        QTest::addColumn<bool>("restoring");
        QTest::addColumn<qint64>("restoreTarget");
        QTest::addColumn<qint64>("failedAt");
        QTest::addColumn<qint64>("player");
        QTest::addColumn<qint64>("last");
        QTest::addColumn<qint64>("position");

        // -1 and not 0 stands for nothing, because 0 is a real place in heading, failedAt and
        // last.
        const qint64 none = -1;
        // The last reading, 11900, is older than the player's own 12000 and counts only when the
        // player reads 0.
        QTest::newRow("nothing under way: where the player stands")
            << none << false << qint64(0) << none << qint64(12000) << qint64(11900) << qint64(12000);
        QTest::newRow("a seek given, the player still where it stood")
            << qint64(48000) << false << qint64(0) << none << qint64(3000) << qint64(48000) << qint64(48000);
        QTest::newRow("a seek kept, the player given the one before")
            << qint64(76800) << false << qint64(0) << none << qint64(48000) << qint64(48000) << qint64(76800);
        // The kept target counts even though it lies behind the player: the rule goes by what was
        // asked for last, not by the furthest place.
        QTest::newRow("a seek back kept, the player ahead")
            << qint64(5000) << false << qint64(0) << none << qint64(40000) << qint64(40000) << qint64(5000);
        // A heading of 0 is a place to go to. Tested as above 0 instead of not negative, it would
        // be passed over and 30000 stored.
        QTest::newRow("a seek to the start under way")
            << qint64(0) << false << qint64(0) << none << qint64(30000) << qint64(30000) << qint64(0);
        QTest::newRow("a restore: its target, the player loading")
            << none << true << qint64(30000) << none << qint64(0) << qint64(-1) << qint64(30000);
        QTest::newRow("a restore: its target, the player on its way")
            << none << true << qint64(30000) << none << qint64(2000) << qint64(2000) << qint64(30000);
        // Here the flag says that a restore runs, so a target of 0 counts although the player has
        // already reached 1500.
        QTest::newRow("a restore to the start, the player played on")
            << none << true << qint64(0) << none << qint64(1500) << qint64(1500) << qint64(0);
        // The target is used and raised to 0; falling back to the player's 700 would be wrong, as
        // the restore has not let go of it.
        QTest::newRow("a restore whose target is below 0")
            << none << true << qint64(-500) << none << qint64(700) << qint64(700) << qint64(0);
        // Both are under way, and the student's later seek comes before the restore's 50000.
        QTest::newRow("a seek asked after the restore's target")
            << qint64(20000) << true << qint64(50000) << none << qint64(0) << qint64(-1) << qint64(20000);
        // A stopped player reads 0, and the last reading of 44000 is older than the place the
        // retry will start from.
        QTest::newRow("a failed stream: its retry place, the player stopped")
            << none << false << qint64(0) << qint64(45000) << qint64(0) << qint64(44000) << qint64(45000);
        // Again 0 is a place: the stream will be retried from the start, so the last reading of
        // 5000 must not be stored.
        QTest::newRow("a stream failed at the start")
            << none << false << qint64(0) << qint64(0) << qint64(0) << qint64(5000) << qint64(0);
        // A player at 0 with a later reading on record is taken to be loading. Storing the 0 would
        // lose the student's place.
        QTest::newRow("the player reads 0 while it loads: the last it read")
            << none << false << qint64(0) << none << qint64(0) << qint64(8000) << qint64(8000);
        // The player's 0 sends the rule to the last reading, which is -1 here. That must not be
        // stored as a position, so the result is 0.
        QTest::newRow("nothing read yet")
            << none << false << qint64(0) << none << qint64(0) << none << qint64(0);
    }

    void checkpointPosition()
    {
        QFETCH(qint64, heading);
        QFETCH(bool, restoring);
        QFETCH(qint64, restoreTarget);
        QFETCH(qint64, failedAt);
        QFETCH(qint64, player);
        QFETCH(qint64, last);
        QFETCH(qint64, position);
        // Filled by position in the order of the columns, apart from the expected result.
        const CheckpointPositionPolicy::Stream stream{heading,  restoring, restoreTarget,
                                                      failedAt, player,    last};
        QCOMPARE(CheckpointPositionPolicy::position(stream), position);
    }

    // A restore whose lecture has played to its end has reached where it was heading.
    void reachedByEnd_data()
    {
        QTest::addColumn<bool>("endOfMedia");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<bool>("reached");

        QTest::newRow("at the duration") << true << qint64(6000) << qint64(6000) << true;
        // The end may lie beyond the duration, here by 713 ms, so the distance is limited only on
        // the near side.
        QTest::newRow("an HLS end past its playlist's duration")
            << true << qint64(6713) << qint64(6000) << true;
        QTest::newRow("an MP4 end a frame short") << true << qint64(5960) << qint64(6000) << true;
        // 6000 less 1000 is 5000, the earliest position that still counts as the end.
        QTest::newRow("1000 ms short") << true << qint64(5000) << qint64(6000) << true;
        // The player says it has ended but stands 1001 ms before the end, so the end it reports is
        // taken to be from before a seek and does not finish the restore.
        QTest::newRow("1001 ms short: an end from before a seek")
            << true << qint64(4999) << qint64(6000) << false;
        QTest::newRow("at the end, not ended") << false << qint64(6000) << qint64(6000) << false;
        // Without a duration there is no end to measure from, and any position would lie beyond 0
        // less 1000.
        QTest::newRow("duration unknown") << true << qint64(6000) << qint64(0) << false;
        // 800 less 1000 is below 0, so the window covers the whole lecture and position 0 is
        // inside it.
        QTest::newRow("a lecture shorter than the window") << true << qint64(0) << qint64(800) << true;
    }

    void reachedByEnd()
    {
        QFETCH(bool, endOfMedia);
        QFETCH(qint64, position);
        QFETCH(qint64, duration);
        QFETCH(bool, reached);
        QCOMPARE(PlaybackRestorePolicy::reachedByEnd(endOfMedia, position, duration), reached);
    }

    // Where a seek the student asks for takes the player, and whether it heads for the end: never
    // past a second before the end, from where the lecture plays on to its end or stands paused.
    void seekLanding_data()
    {
        QTest::addColumn<qint64>("target");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("landing");
        QTest::addColumn<bool>("toTheEnd");

        QTest::newRow("within") << qint64(30000) << qint64(60000) << qint64(30000) << false;
        QTest::newRow("below the start") << qint64(-5) << qint64(60000) << qint64(0) << false;
        QTest::newRow("the start") << qint64(0) << qint64(60000) << qint64(0) << false;
        // The landing for 60000 ms is 60000 - 1000 = 59000. 58999 lies before it, so it is left as
        // asked and does not count as a seek to the end.
        QTest::newRow("a millisecond before the landing")
            << qint64(58999) << qint64(60000) << qint64(58999) << false;
        // The landing equals the target here, so the place alone does not tell the two cases
        // apart. headsForTheEnd() has to be asked separately.
        QTest::newRow("at the landing") << qint64(59000) << qint64(60000) << qint64(59000) << true;
        QTest::newRow("into the last second") << qint64(59500) << qint64(60000) << qint64(59000) << true;
        QTest::newRow("at the end") << qint64(60000) << qint64(60000) << qint64(59000) << true;
        QTest::newRow("past the end") << qint64(90000) << qint64(60000) << qint64(59000) << true;
        // With no duration known there is no place to be sure of, so the landing is 0 whatever was
        // asked for.
        QTest::newRow("duration unknown") << qint64(5000) << qint64(0) << qint64(0) << false;
        QTest::newRow("duration unknown, the start") << qint64(0) << qint64(-1) << qint64(0) << false;
        // 1000 - 1000 = 0: the landing before the end is the start itself, and the flag alone says
        // that the student asked for the end.
        QTest::newRow("a lecture of a second, to its end")
            << qint64(1000) << qint64(1000) << qint64(0) << true;
        // The target also equals the landing before the end, as in the row at 59000, but asking
        // for the start must stay asking for the start.
        QTest::newRow("a lecture of a second, to its start")
            << qint64(0) << qint64(1000) << qint64(0) << false;
        // 400 - 1000 is below 0 and becomes 0. Any target above the start lies in the last second
        // and so counts as a seek to the end.
        QTest::newRow("a lecture shorter than a second, into it")
            << qint64(300) << qint64(400) << qint64(0) << true;
        // 1001 - 1000 = 1: the shortest lecture whose landing is not its start.
        QTest::newRow("a second and a millisecond, to its end")
            << qint64(1001) << qint64(1001) << qint64(1) << true;
    }

    void seekLanding()
    {
        QFETCH(qint64, target);
        QFETCH(qint64, duration);
        QFETCH(qint64, landing);
        QFETCH(bool, toTheEnd);
        // Both get the target as it was asked for. The landing passed on to headsForTheEnd()
        // instead would lose the difference between 0 and the end in a short lecture.
        QCOMPARE(PlaybackRestorePolicy::seekLanding(target, duration), landing);
        QCOMPARE(PlaybackRestorePolicy::headsForTheEnd(target, duration), toTheEnd);
    }

    // A second before the end and never below 0: 6000 - 1000 = 5000, while 400 - 1000 becomes 0.
    // It is the same place seekLanding() gives for a target at the end.
    void endApproach_data()
    {
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("seek");

        QTest::newRow("a lecture") << qint64(6000) << qint64(5000);
        QTest::newRow("a second long") << qint64(1000) << qint64(0);
        QTest::newRow("shorter than a second") << qint64(400) << qint64(0);
    }

    void endApproach()
    {
        QFETCH(qint64, duration);
        QFETCH(qint64, seek);
        QCOMPARE(PlaybackRestorePolicy::endApproach(duration), seek);
    }
};

// The rules are called directly with numbers, so no application object or event loop is made.
QTEST_APPLESS_MAIN(tst_PlaybackDecisionPolicies)
#include "tst_PlaybackDecisionPolicies.moc"
