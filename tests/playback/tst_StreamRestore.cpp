#include "ScriptedPlayer.h"
#include "StreamTestRig.h"
#include "app/DiagnosticLogger.h"
#include "hlsproxy/HlsProxyServer.h"
#include "hlsproxy/ProxyFailureReport.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>

// Switching a player's stream and bringing it back to where the user was: the old proxy session
// ends before the new one starts, and the restore seeks, waits for playback to move and ends in
// the play or pause state the user wanted.
class tst_StreamRestore : public QObject, protected StreamTestRig
{
    Q_OBJECT

private:
    QString masterUrl() const { return origin->url(QStringLiteral("/master.m3u8")).toString(); }
    QString otherUrl() const { return origin->url(QStringLiteral("/other.m3u8")).toString(); }

    // A round trip through the proxy thread, then everything posted back.
    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            waitForProxyThread();
            QCoreApplication::sendPostedEvents();
        }
    }

    // The proxy reports that the upstream source answered for the current stream.
    void reachSource()
    {
        const QString session = controller->proxySessionId();
        const quint64 generation = controller->streamGeneration();
        QMetaObject::invokeMethod(
            server,
            [this, session, generation] {
                Q_EMIT server->sourceReached(session, generation, ProxyResourceType::Playlist);
            },
            Qt::BlockingQueuedConnection);
        QCoreApplication::sendPostedEvents();
    }

    // Emitted where the proxy emits it, then delivered as the controller's queue delivers it.
    void report(const ProxyFailureRecord &record)
    {
        QMetaObject::invokeMethod(
            server, [this, record] { Q_EMIT server->proxyFailure(record); }, Qt::BlockingQueuedConnection);
        QCoreApplication::sendPostedEvents();
    }

    ProxyFailureRecord staleToken() const
    {
        return quorin::localFailureReport(ProxyFailureReason::UnknownToken, 404, ProxyResourceType::Segment,
                                          controller->proxySessionId(), controller->streamGeneration());
    }

    ProxyFailureRecord transportFailure() const
    {
        return quorin::upstreamFailureReport(0, QNetworkReply::RemoteHostClosedError, {}, {},
                                             ProxyResourceType::Segment, controller->proxySessionId(),
                                             controller->streamGeneration());
    }

    // Restore intervals of the given lengths in real milliseconds; the deadline is counted on the
    // hand-set clock.
    void makeTimedController(int readinessMs, int stageMs, int deadlineMs = 600000, int indicatorMs = 250,
                             int recoveryDelayMs = 600000)
    {
        StreamControllerSettings settings = handSettings();
        settings.readinessTimeoutMs = readinessMs;
        settings.stageTimeoutMs = stageMs;
        settings.advancementTimeoutMs = stageMs;
        settings.restoreDeadlineMs = deadlineMs;
        settings.bufferingIndicatorMs = indicatorMs;
        settings.transportRecoveryDelayMs = [recoveryDelayMs](int) { return recoveryDelayMs; };
        controller.reset();
        makeController(settings);
    }

    // Barrier for the controller's timers of at most a tenth of this: a precise timer started
    // after them. Their coarse timers fire at most 5% late, so they have run when it times out.
    static void passTimersShorterThan(int barrierMs)
    {
        QTimer barrier;
        barrier.setSingleShot(true);
        barrier.setTimerType(Qt::PreciseTimer);
        QSignalSpy passed(&barrier, &QTimer::timeout);
        barrier.start(barrierMs);
        QVERIFY(passed.wait(barrierMs * 20));
        QCoreApplication::sendPostedEvents();
    }

    // Playback moves on from a confirmed seek: the source reached, new frames, the position past
    // the base.
    void playOn(ScriptedPlayer &player)
    {
        reachSegment(0, 6000);
        player.showFrame();
        player.setReadPosition(player.position() + 100);
        player.showFrame();
        player.setReadPosition(player.position() + 100);
    }

    int presentations() const
    {
        int count = 0;
        for (const auto &record : playbackRecords(QStringLiteral("cold_start_milestone")))
            count += record.field(QStringLiteral("milestone")) == QLatin1String("presentation");
        return count;
    }

    static void loaded(ScriptedPlayer &player, qint64 durationMs)
    {
        player.setReadStatus(QMediaPlayer::LoadedMedia);
        player.setReadDuration(durationMs);
        player.setReadSeekable(true);
    }

    QStringList stages() const
    {
        QStringList names;
        for (const auto &record : playbackRecords(QStringLiteral("restore_stage")))
            names.append(record.field(QStringLiteral("stage")));
        return names;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startProxy(Records::Detailed)); }

    void init()
    {
        QVERIFY(openOrigin());
        StreamControllerSettings settings = handSettings();
        settings.readinessTimeoutMs = 60000;
        settings.stageTimeoutMs = 60000;
        settings.advancementTimeoutMs = 60000;
        settings.restoreDeadlineMs = 600000;
        makeController(settings);
    }

    void cleanup()
    {
        controller.reset();
        QVERIFY(closeOrigin());
    }

    void aSwitchWaitsForTheOldSessionToStop()
    {
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));
        const QString old = controller->proxySessionId();
        controller->switchStream(&player, otherUrl(), QStringLiteral("lec-1"), 5000);

        const auto switches = playbackRecords(QStringLiteral("quality_switch"));
        QCOMPARE(switches.size(), 1);
        QVERIFY(indexOf(QStringLiteral("quality_switch"), old) >= 0);
        const auto all = recorder->records();
        const auto raisedAt = std::find_if(all.cbegin(), all.cend(), [](const auto &record) {
            return record.event == QLatin1String("restore_generation_changed");
        });
        QVERIFY(raisedAt != all.cend());
        QVERIFY(indexOf(QStringLiteral("quality_switch"), old) < raisedAt - all.cbegin());
        const auto raised = playbackRecords(QStringLiteral("restore_generation_changed"));
        QCOMPARE(raised.size(), 1);
        QCOMPARE(raised.first().fields.value(QStringLiteral("generation")).toULongLong(), 2ULL);
        QVERIFY(controller->proxySessionId().isEmpty());
        settle();

        const QString fresh = controller->proxySessionId();
        QVERIFY(!fresh.isEmpty() && fresh != old);
        QVERIFY(indexOf(QStringLiteral("session_stopped"), old) >= 0);
        QVERIFY(indexOf(QStringLiteral("session_started"), fresh) >
                indexOf(QStringLiteral("session_stopped"), old));
        QCOMPARE(controller->attachedSourceUrl(), otherUrl());
        QCOMPARE(controller->restoreTarget(), qint64(5000));
    }

    void aSecondSwitchDuringTheWaitReplacesTheTarget()
    {
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));
        const int started = int(recorder->withEvent(QStringLiteral("session_started")).size());
        controller->switchStream(&player, masterUrl(), QStringLiteral("lec-1"), 5000);
        controller->switchStream(&player, otherUrl(), QStringLiteral("lec-1"), 8000);
        settle();

        QCOMPARE(int(recorder->withEvent(QStringLiteral("session_started")).size()), started + 1);
        QCOMPARE(controller->attachedSourceUrl(), otherUrl());
        QCOMPARE(controller->restoreTarget(), qint64(8000));
    }

    void aSwitchWithoutASessionBeginsOnTheNextTurn()
    {
        ScriptedPlayer player;
        controller->switchStream(&player, masterUrl(), QStringLiteral("lec-1"), 3000);
        QVERIFY(controller->proxySessionId().isEmpty());
        QCoreApplication::sendPostedEvents();
        QVERIFY(!controller->proxySessionId().isEmpty());
        QCOMPARE(controller->restoreTarget(), qint64(3000));
    }

    void aFixedQualitySwitchesAtTheStablePosition()
    {
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));
        QSignalSpy quality(controller.get(), &StreamController::qualityStateChanged);
        controller->selectQuality(&player, QStringLiteral("720p"), otherUrl(), QStringLiteral("lec-1"),
                                  12000);
        QVERIFY(!controller->autoQualityOn());
        QCOMPARE(controller->requestedQuality(), QStringLiteral("720p"));
        QCOMPARE(quality.size(), 1);
        settle();
        QCOMPARE(controller->attachedSourceUrl(), otherUrl());
        QCOMPARE(controller->restoreTarget(), qint64(12000));
    }

    void autoOnThePlayingStreamDoesNotSwitch_data()
    {
        QTest::addColumn<QString>("label");
        QTest::newRow("lower") << "auto";
        QTest::newRow("upper") << "AUTO";
    }

    void autoOnThePlayingStreamDoesNotSwitch()
    {
        QFETCH(QString, label);
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));
        controller->selectQuality(&player, QStringLiteral("720p"), otherUrl(), QStringLiteral("lec-1"), 0);
        settle();
        controller->selectQuality(&player, label, otherUrl(), QStringLiteral("lec-1"), 0);
        QVERIFY(controller->autoQualityOn());
        QCOMPARE(controller->requestedQuality(), QStringLiteral("Auto"));
        QCOMPARE(playbackRecords(QStringLiteral("quality_switch")).size(), 1);
    }

    void theSeekTarget_data()
    {
        QTest::addColumn<qint64>("target");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<QStringList>("seeks");
        QTest::newRow("start") << qint64(0) << qint64(60000) << QStringList{};
        QTest::newRow("inside") << qint64(30000) << qint64(60000) << QStringList{"setPosition:30000"};
        // At the end, or past it, the lecture opens at the start: a seek there leaves the player
        // nothing to play, and GStreamer a segment that starts after it stops.
        QTest::newRow("past the end") << qint64(90000) << qint64(60000) << QStringList{};
        QTest::newRow("at the end") << qint64(60000) << qint64(60000) << QStringList{};
        QTest::newRow("2 s before the end") << qint64(58000) << qint64(60000) << QStringList{};
        QTest::newRow("just over 2 s before the end")
            << qint64(57999) << qint64(60000) << QStringList{"setPosition:57999"};
    }

    void theSeekTarget()
    {
        QFETCH(qint64, target);
        QFETCH(qint64, duration);
        QFETCH(QStringList, seeks);
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), target);
        player.commands.clear();
        loaded(player, duration);
        QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")), seeks);
        QCOMPARE(stages(), (QStringList{"readiness", "seek_issued", "seek_confirmed"}));
    }

    // A seek while the lecture or a switch is still loading becomes where the restore lands: kept
    // as asked while the duration is unknown, sent with the restore's play() once the player is
    // ready, and the restore completes there, playing.
    void aSeekWhileLoadingLandsAndPlays_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("the lecture loads") << "lecture";
        QTest::newRow("a switch waits for its old session") << "switch waiting";
        QTest::newRow("a switch's stream loads") << "switch loading";
    }

    void aSeekWhileLoadingLandsAndPlays()
    {
        QFETCH(QString, when);
        ScriptedPlayer player;
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        if (when == QLatin1String("lecture")) {
            controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 5000);
        } else {
            controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));
            loaded(player, 120000);
            playOn(player);
            QCOMPARE(completed.size(), 1);
            player.setReadPosition(20000);
            controller->selectQuality(&player, QStringLiteral("360p"), otherUrl(), QStringLiteral("lec-1"));
            // Stopped and given the new stream, the player knows nothing of it yet.
            player.setReadStatus(QMediaPlayer::LoadingMedia);
            player.setReadDuration(0);
            player.setReadSeekable(false);
            player.setReadPosition(0);
            if (when == QLatin1String("switch loading"))
                settle();
        }
        player.commands.clear();

        controller->seek(&player, 60000);

        QCOMPARE(controller->restoreTarget(), qint64(60000));
        QVERIFY(player.commandsNamed(QStringLiteral("setPosition")).isEmpty());
        settle();
        QCOMPARE(controller->attachedSourceUrl(),
                 when == QLatin1String("lecture") ? masterUrl() : otherUrl());
        loaded(player, 120000);
        QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")), QStringList{"setPosition:60000"});
        QVERIFY(player.commands.contains(QStringLiteral("play")));
        reachSegment(58000, 64000);
        player.showFrame();
        player.setReadPosition(60100);
        QCOMPARE(completed.size(), when == QLatin1String("lecture") ? 1 : 2);
        QCOMPARE(completed.last().first().toLongLong(), 60000LL);
        QCOMPARE(player.playbackState(), int(QMediaPlayer::PlayingState));
        QVERIFY(controller->intended());
        QCOMPARE(failures.size(), 0);
    }

    // A seek of the student's while the lecture opens, once the restore has given the player its
    // own seek: the place the lecture was saved at means nothing more, so the restore ends there,
    // playing or paused as the student wants. The seek waits for the player to land on the
    // restore's seek, as a held key's steps wait for the one before (given at once, Qt 6.4 would
    // hold the window until the pipeline had finished that seek, up to a second), and is given on
    // the picture of that landing; a player whose pictures are not counted, whose landing could not
    // be seen, is given it at once. Nothing of the restore is left to time out or to start the
    // lecture over.
    void aSeekWhileALectureOpensEndsItsRestore_data()
    {
        QTest::addColumn<bool>("pausedBefore");
        QTest::addColumn<bool>("pausedAfter");
        QTest::addColumn<bool>("videoSink");
        QTest::newRow("a seek") << false << false << true;
        QTest::newRow("a pause, then a seek") << true << false << true;
        QTest::newRow("a seek, then a pause") << false << true << true;
        QTest::newRow("a seek, pictures not counted") << false << false << false;
        QTest::newRow("a pause, then a seek, pictures not counted") << true << false << false;
    }

    void aSeekWhileALectureOpensEndsItsRestore()
    {
        QFETCH(bool, pausedBefore);
        QFETCH(bool, pausedAfter);
        QFETCH(bool, videoSink);
        makeTimedController(30, 30, 30);
        ScriptedPlayer player;
        player.videoSink = videoSink;
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        QSignalSpy fellBack(controller.get(), &StreamController::restorationFallbackToStart);
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 30000);
        loaded(player, 120000);
        QCOMPARE(controller->currentRestoreStage(), StreamController::SeekConfirmed);
        if (pausedBefore)
            controller->pause(&player);
        player.commands.clear();

        controller->seek(&player, 50000);
        QVERIFY(!controller->restoring());
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed.first().first().toLongLong(), 50000LL);
        QCOMPARE(controller->soughtPosition(), 50000LL);
        if (videoSink) {
            QVERIFY2(player.commandsNamed(QStringLiteral("setPosition")).isEmpty(),
                     qPrintable(player.commands.join(u',')));
            sampleAfter(100);
            QVERIFY(player.commandsNamed(QStringLiteral("setPosition")).isEmpty());
            // The restore's seek lands: the player shows where it took it.
            QCoreApplication::sendPostedEvents();
            player.showFrame();
            sampleAfter(100);
        } else if (!pausedBefore) {
            // Asked as the restore's play: the seek waits until the player is seen playing, which
            // with no pictures counted is its position moving on.
            QVERIFY2(player.commandsNamed(QStringLiteral("setPosition")).isEmpty(),
                     qPrintable(player.commands.join(u',')));
            player.setReadPosition(player.position() + SeekSettleTracker::PlayMovedMs);
            sampleAfter(100);
        }
        QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")), QStringList{"setPosition:50000"});
        QCOMPARE(playbackRecords(QStringLiteral("restore_ended_by_seek")).size(), 1);
        if (pausedAfter)
            controller->pause(&player);
        const bool paused = pausedBefore || pausedAfter;
        QCOMPARE(controller->intended(), !paused);
        QCOMPARE(player.playbackState(),
                 paused ? int(QMediaPlayer::PausedState) : int(QMediaPlayer::PlayingState));
        QVERIFY(player.commandsNamed(QStringLiteral("play")).isEmpty());
        // Past every time-out the restore had (30 ms each), and its deadline on the hand-set clock.
        clockMs += 60000;
        passTimersShorterThan(300);
        sampleAfter(100);
        QCOMPARE(failures.size(), 0);
        QVERIFY(fellBack.isEmpty());
        QVERIFY(playbackRecords(QStringLiteral("restore_timeout")).isEmpty());
        QVERIFY(playbackRecords(QStringLiteral("restore_interrupted")).isEmpty());
        QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")), QStringList{"setPosition:50000"});
    }

    // A pause while a restore runs, once its seek was given: the paused player plays nothing past
    // the target, and the picture it shows there after the seek is its landing. The restore
    // completes paused where it was heading, the lecture opening or a quality switched, and a
    // player whose pictures are not counted completes on its position. A picture on its way before
    // the seek was given lands nothing.
    void aPauseDuringARestoreLandsOnThePausedPicture_data()
    {
        QTest::addColumn<bool>("switched");
        QTest::addColumn<bool>("stalePicture");
        QTest::addColumn<bool>("videoSink");
        QTest::newRow("opening") << false << false << true;
        QTest::newRow("opening, a picture from before the seek") << false << true << true;
        QTest::newRow("opening, pictures not counted") << false << false << false;
        QTest::newRow("a quality switched") << true << false << true;
        QTest::newRow("a quality switched, a picture from before the seek") << true << true << true;
    }

    void aPauseDuringARestoreLandsOnThePausedPicture()
    {
        QFETCH(bool, switched);
        QFETCH(bool, stalePicture);
        QFETCH(bool, videoSink);
        ScriptedPlayer player;
        player.videoSink = videoSink;
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        const qint64 target = switched ? 20000 : 30000;
        if (switched) {
            controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));
            loaded(player, 120000);
            playOn(player);
            QCOMPARE(completed.size(), 1);
            player.setReadPosition(target);
            controller->selectQuality(&player, QStringLiteral("360p"), otherUrl(), QStringLiteral("lec-1"));
            player.setReadStatus(QMediaPlayer::LoadingMedia);
            player.setReadDuration(0);
            player.setReadSeekable(false);
            player.setReadPosition(0);
            settle();
            completed.clear();
        } else {
            controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), target);
        }
        loaded(player, 120000);
        QCOMPARE(controller->currentRestoreStage(), StreamController::SeekConfirmed);
        controller->pause(&player);
        player.commands.clear();
        if (stalePicture)
            player.showFrame();
        reachSegment(target - 2000, target + 4000);
        sampleAfter(100);
        sampleAfter(100);
        QCOMPARE(controller->restoring(), videoSink);
        if (videoSink) {
            if (!stalePicture)
                player.showFrame();
            sampleAfter(100);
            sampleAfter(100);
            QCOMPARE(controller->restoring(), stalePicture);
            if (stalePicture) {
                player.showFrame();
                sampleAfter(100);
                sampleAfter(100);
            }
        }
        QVERIFY(!controller->restoring());
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed.first().first().toLongLong(), target);
        QCOMPARE(player.position(), target);
        QCOMPARE(player.playbackState(), int(QMediaPlayer::PausedState));
        QVERIFY(player.commandsNamed(QStringLiteral("play")).isEmpty());
        QVERIFY(!controller->intended());
        QCOMPARE(failures.size(), 0);
    }

    // A place the student sought while the restore ran is never given up for the start of the
    // lecture: a restore there that fails shows its failure, and the retry goes back there.
    void aRestoreToTheStudentsPlaceNeverFallsBackToTheStart()
    {
        makeTimedController(600000, 30);
        ScriptedPlayer player;
        player.seeksArrive = false;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        QSignalSpy fellBack(controller.get(), &StreamController::restorationFallbackToStart);
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 30000);
        controller->seek(&player, 90000);
        QCOMPARE(controller->restoreTarget(), qint64(90000));
        settle();
        reachSource();
        loaded(player, 120000);
        QTRY_VERIFY_WITH_TIMEOUT(!failures.isEmpty() || !fellBack.isEmpty(), 60000);
        QVERIFY(fellBack.isEmpty());
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().at(0).toString(), QStringLiteral("restoration_timeout"));
        QCOMPARE(playbackRecords(QStringLiteral("restore_timeout")).size(), 1);

        controller->retryStream(&player);
        QVERIFY(controller->restoring());
        QCOMPARE(controller->restoreTarget(), qint64(90000));
    }

    // A restore to the start has no seek to wait for: the player plays as soon as it has its
    // source. One to a position, or into a pause, keeps its restore.
    void aRestoreToTheStartPlaysAtOnce_data()
    {
        QTest::addColumn<qint64>("target");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("playsAtOnce");
        QTest::newRow("from the start") << qint64(0) << false << true;
        QTest::newRow("to a position") << qint64(5000) << false << false;
        QTest::newRow("from the start, paused") << qint64(0) << true << false;
    }

    void aRestoreToTheStartPlaysAtOnce()
    {
        QFETCH(qint64, target);
        QFETCH(bool, paused);
        QFETCH(bool, playsAtOnce);
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));
        loaded(player, 60000);
        playOn(player);
        QVERIFY(!controller->restoring());
        if (paused)
            controller->pause(&player);
        player.commands.clear();
        player.setReadStatus(QMediaPlayer::LoadingMedia);
        player.setReadDuration(0);

        controller->switchStream(&player, otherUrl(), QStringLiteral("lec-1"), target);
        settle();

        QCOMPARE(controller->attachedSourceUrl(), otherUrl());
        const qsizetype source =
            player.commands.indexOf(QStringLiteral("setSource:") + player.source().toString());
        QVERIFY(source >= 0);
        QCOMPARE(player.commands.mid(source + 1).contains(QStringLiteral("play")), playsAtOnce);
        QVERIFY(controller->restoring());
        loaded(player, 60000);
        QVERIFY(player.commands.mid(source + 1).contains(QStringLiteral("play")));
    }

    // A lecture saved at its end (or past it, as checkpoints store) opens at the start, at once and
    // without a notice; one within the last two seconds too. One in the middle resumes there. The
    // player asks for its first segment while it reads the playlist that tells the duration: that
    // segment is the start's source, whether the proxy reports it before or after the duration.
    void aRestoreAtTheEndOpensAtTheStart_data()
    {
        QTest::addColumn<qint64>("saved");
        QTest::addColumn<qint64>("landing");
        QTest::addColumn<bool>("reportedFirst");
        QTest::newRow("at the end") << qint64(6000) << qint64(0) << false;
        QTest::newRow("past the end") << qint64(6713) << qint64(0) << false;
        QTest::newRow("past the end, its segment reported first") << qint64(6713) << qint64(0) << true;
        QTest::newRow("a second before the end") << qint64(5000) << qint64(0) << false;
        QTest::newRow("a second before the end, its segment reported first")
            << qint64(5000) << qint64(0) << true;
        QTest::newRow("in the middle") << qint64(3000) << qint64(3000) << false;
    }

    void aRestoreAtTheEndOpensAtTheStart()
    {
        QFETCH(qint64, saved);
        QFETCH(qint64, landing);
        QFETCH(bool, reportedFirst);
        ScriptedPlayer player;
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        QSignalSpy fellBack(controller.get(), &StreamController::restorationFallbackToStart);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), saved);
        player.commands.clear();

        if (reportedFirst)
            reachSegment(0, 2000);
        loaded(player, 6000);
        QCOMPARE(controller->restoreTarget(), landing);
        QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")),
                 landing > 0 ? QStringList{QStringLiteral("setPosition:%1").arg(landing)} : QStringList{});
        if (!reportedFirst)
            reachSegment(landing, landing + 2000);
        player.showFrame();
        player.setReadPosition(landing + 100);

        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed.first().first().toLongLong(), landing);
        QCOMPARE(fellBack.size(), 0);
        QCOMPARE(failures.size(), 0);
        QCOMPARE(playbackRecords(QStringLiteral("restore_target_settled")).size(), landing > 0 ? 0 : 1);
    }

    // A lecture that has ended is switched to another quality: the new stream seeks to its last
    // second and plays there, neither pausing nor stopping it, and its end completes the restore,
    // the lecture ended with play offered. What the student does meanwhile: play starts the lecture
    // over, a seek back plays from there, a pause or a step to the end changes nothing.
    void anEndedLectureStaysEndedAcrossASwitch_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<qint64>("landing");
        QTest::addColumn<bool>("playing");
        QTest::newRow("nothing") << "" << qint64(6000) << false;
        QTest::newRow("a pause") << "pause" << qint64(6000) << false;
        QTest::newRow("a step to the end") << "seek 6000" << qint64(6000) << false;
        QTest::newRow("play") << "play" << qint64(0) << true;
        QTest::newRow("a seek back") << "seek 2000" << qint64(2000) << true;
    }

    void anEndedLectureStaysEndedAcrossASwitch()
    {
        QFETCH(QString, meanwhile);
        QFETCH(qint64, landing);
        QFETCH(bool, playing);
        ScriptedPlayer player;
        // The player stops the old stream and knows nothing of the new one yet.
        player.onSetSource = [&player](const QUrl &) {
            player.setReadStatus(QMediaPlayer::LoadingMedia);
            player.setReadDuration(0);
            player.setReadSeekable(false);
            player.setReadPosition(0);
        };
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));
        loaded(player, 6000);
        playOn(player);
        QVERIFY(!controller->restoring());
        // Played to its end: an HLS stream ends past its playlist's duration.
        player.setReadPosition(6713);
        player.setReadState(QMediaPlayer::StoppedState);
        player.setReadStatus(QMediaPlayer::EndOfMedia);
        QVERIFY(!controller->intended());
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);

        for (const QString &label : {QStringLiteral("360p"), QStringLiteral("240p")}) {
            completed.clear();
            controller->selectQuality(&player, label, otherUrl(), QStringLiteral("lec-1"), 6713);
            settle();
            player.commands.clear();
            loaded(player, 6000);
            QCOMPARE(player.commands, (QStringList{"setPlaybackRate:1", "setPosition:5000", "play"}));
            // Play stays offered all along.
            QVERIFY(!controller->intended());
            reachSegment(4000, 6000);
            player.showFrame();
            player.setReadPosition(5100);
            player.showFrame();
            player.setReadPosition(5200);
            if (label == QLatin1String("240p") && !meanwhile.isEmpty()) {
                if (meanwhile == QLatin1String("play"))
                    controller->play(&player);
                else if (meanwhile == QLatin1String("pause"))
                    controller->pause(&player);
                else
                    controller->seek(&player, meanwhile.section(QLatin1Char(' '), 1).toLongLong());
                QCOMPARE(controller->intended(), playing);
            }
            if (landing < 6000 && label == QLatin1String("240p")) {
                QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).last(),
                         QStringLiteral("setPosition:%1").arg(landing));
                reachSegment(landing, landing + 2000);
                player.showFrame();
                player.setReadPosition(landing + 100);
            } else {
                player.setReadPosition(6713);
                player.setReadState(QMediaPlayer::StoppedState);
                player.setReadStatus(QMediaPlayer::EndOfMedia);
                // Whoever else hears of this end hears of it while the restore still holds it.
                QVERIFY(controller->restoring());
                QCoreApplication::sendPostedEvents();
            }
            QCOMPARE(completed.size(), 1);
            QVERIFY(!controller->restoring());
            QCOMPARE(failures.size(), 0);
            if (label == QLatin1String("360p") || landing == 6000) {
                QCOMPARE(completed.first().first().toLongLong(), 6000LL);
                QVERIFY(!controller->intended());
                // Paused short of its end, the lecture would never reach it.
                QVERIFY(player.commandsNamed(QStringLiteral("pause")).isEmpty());
                QCOMPARE(player.mediaStatus(), int(QMediaPlayer::EndOfMedia));
            } else {
                QCOMPARE(completed.first().first().toLongLong(), landing);
                QCOMPARE(controller->intended(), playing);
                QCOMPARE(player.playbackState(), int(QMediaPlayer::PlayingState));
            }
            QCOMPARE(controller->playingRendition(), label);
        }
    }

    // A restore is complete once the lecture has played to its end, past where it was heading,
    // though the proxy never reported the segment there: the lecture stays ended with play
    // offered. An end reported far before the duration came from before a seek: the restore waits.
    void anEndOfTheMediaCompletesTheRestore_data()
    {
        QTest::addColumn<qint64>("endedAt");
        QTest::addColumn<bool>("completes");
        QTest::newRow("at the end") << qint64(6000) << true;
        QTest::newRow("a frame before the end") << qint64(5960) << true;
        QTest::newRow("far before the end") << qint64(3100) << false;
    }

    void anEndOfTheMediaCompletesTheRestore()
    {
        QFETCH(qint64, endedAt);
        QFETCH(bool, completes);
        ScriptedPlayer player;
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 3000);
        loaded(player, 6000);
        QCOMPARE(controller->currentRestoreStage(), StreamController::SeekConfirmed);
        player.showFrame();
        player.setReadPosition(endedAt);
        player.setReadState(QMediaPlayer::StoppedState);
        player.setReadStatus(QMediaPlayer::EndOfMedia);
        // Past every step that was due: a later report of the end posts again.
        player.setReadPosition(endedAt + 1);
        settle();
        QCOMPARE(completed.size(), completes ? 1 : 0);
        QCOMPARE(controller->restoring(), !completes);
        QCOMPARE(failures.size(), 0);
        if (completes) {
            QCOMPARE(completed.first().first().toLongLong(), 6000LL);
            QVERIFY(!controller->intended());
            QVERIFY(player.commandsNamed(QStringLiteral("pause")).isEmpty());
        }
    }

    void aResumedRestoreCompletesWhenPlaybackMoves()
    {
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 60000);
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        loaded(player, 120000);
        QVERIFY(player.commands.contains(QStringLiteral("play")));
        player.showFrame();
        player.setReadPosition(60010);
        QCOMPARE(completed.size(), 0); // not more than 20 ms past the base
        player.setReadPosition(60030);
        QCOMPARE(completed.size(), 0); // the source was not reached
        reachSegment(58000, 64000);
        player.showFrame();
        player.setReadPosition(60050);
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed.first().first().toLongLong(), 60000LL);
        QCOMPARE(stages(),
                 (QStringList{"readiness", "seek_issued", "seek_confirmed", "advancement", "complete"}));
        QVERIFY(!controller->restoring());
        QVERIFY(controller->intended());
        QCOMPARE(playbackRecords(QStringLiteral("quality_switch_complete")).size(), 1);
    }

    void advancementNeedsMovementAFrameAndTheSource_data()
    {
        QTest::addColumn<qint64>("movedMs");
        QTest::addColumn<bool>("frame");
        QTest::addColumn<bool>("reached");
        QTest::addColumn<bool>("completes");
        QTest::newRow("all three") << qint64(21) << true << true << true;
        QTest::newRow("only 20 ms on") << qint64(20) << true << true << false;
        QTest::newRow("no new frame") << qint64(500) << false << true << false;
        QTest::newRow("source not reached") << qint64(500) << true << false << false;
    }

    void advancementNeedsMovementAFrameAndTheSource()
    {
        QFETCH(qint64, movedMs);
        QFETCH(bool, frame);
        QFETCH(bool, reached);
        QFETCH(bool, completes);
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 30000);
        loaded(player, 60000);
        QCOMPARE(controller->currentRestoreStage(), StreamController::SeekConfirmed);
        if (reached)
            reachSegment(28000, 34000);
        if (frame)
            player.showFrame();
        player.setReadPosition(30000 + movedMs);
        QCOMPARE(!controller->restoring(), completes);
        QCOMPARE(controller->currentRestoreStage(),
                 completes ? StreamController::Complete : StreamController::SeekConfirmed);
    }

    void aPausedRestorePausesOnce()
    {
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 0);
        controller->pause(&player);
        player.commands.clear();
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        reachSegment(0, 6000);
        loaded(player, 60000);
        player.showFrame();
        player.setReadPosition(100);
        // A paused player reports nothing more; the sampling tick sees the state.
        sampleAfter(100);
        QCOMPARE(player.commandsNamed(QStringLiteral("pause")).size(), 1);
        QCOMPARE(completed.size(), 1);
        QVERIFY(!controller->intended());
    }

    void theShortFormsKeepTheTargetWhileThePlayerReadsZero_data()
    {
        QTest::addColumn<bool>("quality");
        QTest::newRow("selectQuality") << true;
        QTest::newRow("switchStream") << false;
    }

    void theShortFormsKeepTheTargetWhileThePlayerReadsZero()
    {
        QFETCH(bool, quality);
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 45000);
        QCOMPARE(player.position(), qint64(0));
        if (quality)
            controller->selectQuality(&player, QStringLiteral("720p"), otherUrl(), QStringLiteral("lec-1"));
        else
            controller->switchStream(&player, otherUrl(), QStringLiteral("lec-1"));
        settle();
        QCOMPARE(controller->attachedSourceUrl(), otherUrl());
        QCOMPARE(controller->restoreTarget(), qint64(45000));
    }

    void aQualityChoiceGivesTheRecoveriesBack_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("switches");
        QTest::newRow("a rendition") << "720p" << true;
        // Auto on the master that plays keeps the stream and its generation: only the choice
        // itself can void the scheduled step.
        QTest::newRow("auto") << "auto" << false;
        QTest::newRow("AUTO") << "AUTO" << false;
    }

    void aQualityChoiceGivesTheRecoveriesBack()
    {
        QFETCH(QString, label);
        QFETCH(bool, switches);
        makeTimedController(60000, 60000, 600000, 250, 50);
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        report(staleToken());
        settle();
        QCOMPARE(playbackRecords(QStringLiteral("quality_switch")).size(), 1);
        report(transportFailure());
        QCOMPARE(playbackRecords(QStringLiteral("automatic_transport_recovery")).size(), 1);
        const quint64 generation = controller->streamGeneration();

        controller->selectQuality(&player, label, switches ? otherUrl() : masterUrl(),
                                  QStringLiteral("lec-1"), 0);
        settle();
        const int switched = switches ? 2 : 1;
        QCOMPARE(playbackRecords(QStringLiteral("quality_switch")).size(), switched);
        QCOMPARE(controller->streamGeneration() == generation, !switches);

        // The scheduled step comes due and does nothing ...
        passTimersShorterThan(500);
        QVERIFY(recorder->withEvent(QStringLiteral("connection_cache_cleared")).isEmpty());
        QCOMPARE(playbackRecords(QStringLiteral("quality_switch")).size(), switched);
        // ... so a new one is taken from a full budget ...
        report(transportFailure());
        const auto scheduled = playbackRecords(QStringLiteral("automatic_transport_recovery"));
        QCOMPARE(scheduled.size(), 2);
        QCOMPARE(scheduled.last().fields.value(QStringLiteral("attempt")).toInt(), 1);
        // ... and the stream has its rebuild again.
        report(staleToken());
        settle();
        QCOMPARE(playbackRecords(QStringLiteral("quality_switch")).size(), switched + 1);
        QCOMPARE(failures.size(), 0);
    }

    // A quality chosen while an outage holds the player's requests: the new stream's requests are
    // held from its first on, the restore's own time-outs (here a few milliseconds) wait for the
    // network, with no rebuild and no fall back to the start, and once the network answers the
    // restore lands where it was asked to. An outage that outlasts what the replaced stream held
    // (100 ms here) and then the grace ends in the retryable failure, restore or not. So it is for an
    // outage that begins while the switch restores, once the lecture has had media: the new stream
    // holds from its first request on all the same, and as the restoring player has nothing of it,
    // the grace runs from the outage's start.
    void aSwitchDuringAnOutageWaitsForTheNetwork_data()
    {
        QTest::addColumn<bool>("outageFirst");
        QTest::addColumn<bool>("outlasts");
        QTest::newRow("the network answers") << true << false;
        QTest::newRow("the outage outlasts what was held and the grace") << true << true;
        QTest::newRow("an outage begun during the restore, the network answers") << false << false;
        QTest::newRow("an outage begun during the restore outlasts the grace") << false << true;
    }

    void aSwitchDuringAnOutageWaitsForTheNetwork()
    {
        QFETCH(bool, outageFirst);
        QFETCH(bool, outlasts);
        StreamControllerSettings settings = handSettings();
        settings.readinessTimeoutMs = 20;
        settings.stageTimeoutMs = 20;
        settings.advancementTimeoutMs = 20;
        settings.restoreDeadlineMs = 40;
        settings.outageGraceMs = outlasts ? 50 : 600000;
        makeController(settings);
        ScriptedPlayer player;
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        QSignalSpy fellBack(controller.get(), &StreamController::restorationFallbackToStart);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));
        loaded(player, 120000);
        playOn(player);
        QCOMPARE(completed.size(), 1);
        if (outageFirst) {
            deliver(controller->proxySessionId(), 0, 7100);
            player.setReadPosition(7000);
            sampleAfter(100);
            QCOMPARE(controller->bufferedAhead(), 100);
            report(transportFailure());
            QCOMPARE(playbackRecords(QStringLiteral("transport_outage")).size(), 1);
        } else {
            networkTransfer();
            player.setReadPosition(7000);
            sampleAfter(100);
        }

        controller->selectQuality(&player, QStringLiteral("360p"), otherUrl(), QStringLiteral("lec-1"));
        QCOMPARE(controller->restoreTarget(), qint64(7000));
        player.setReadStatus(QMediaPlayer::LoadingMedia);
        player.setReadDuration(0);
        player.setReadSeekable(false);
        player.setReadPosition(0);
        settle();
        const QString session = controller->proxySessionId();
        QVERIFY(!session.isEmpty());
        QCOMPARE(controller->attachedSourceUrl(), otherUrl());
        QCOMPARE(server->playbackState(session).holdThroughOutage, std::optional<bool>(true));
        if (!outageFirst) {
            QVERIFY(playbackRecords(QStringLiteral("transport_outage")).isEmpty());
            report(transportFailure());
            QCOMPARE(playbackRecords(QStringLiteral("transport_outage")).size(), 1);
        }
        passTimersShorterThan(500);

        QVERIFY(playbackRecords(QStringLiteral("automatic_transport_recovery")).isEmpty());
        QVERIFY(fellBack.isEmpty());
        QVERIFY(playbackRecords(QStringLiteral("preparation_rebuild")).isEmpty());
        QVERIFY(playbackRecords(QStringLiteral("restore_timeout")).isEmpty());
        QVERIFY(playbackRecords(QStringLiteral("restore_interrupted")).isEmpty());
        if (outlasts) {
            QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 60000);
            QCOMPARE(failures.first().at(0).toString(), QStringLiteral("playback_retryable"));
            QCOMPARE(failures.first().at(4).toBool(), true);
            QVERIFY(!controller->restoring());
            return;
        }
        QCOMPARE(failures.size(), 0);
        QVERIFY(controller->restoring());
        QCOMPARE(controller->currentRestoreStage(), StreamController::Readiness);

        reachSource();
        QCOMPARE(playbackRecords(QStringLiteral("transport_outage_ended")).size(), 1);
        loaded(player, 120000);
        QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).last(),
                 QStringLiteral("setPosition:7000"));
        reachSegment(6000, 8000);
        player.showFrame();
        player.setReadPosition(7100);
        QCOMPARE(completed.size(), 2);
        QCOMPARE(completed.last().at(0).toLongLong(), qint64(7000));
        QVERIFY(fellBack.isEmpty());
        QCOMPARE(failures.size(), 0);
    }

    void theSeekIsConfirmedWithin2500Ms_data()
    {
        QTest::addColumn<qint64>("arrived");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("2500 ms short") << qint64(57500) << true;
        QTest::newRow("2501 ms short") << qint64(57499) << false;
        QTest::newRow("2500 ms past") << qint64(62500) << true;
        QTest::newRow("2501 ms past") << qint64(62501) << false;
    }

    void theSeekIsConfirmedWithin2500Ms()
    {
        QFETCH(qint64, arrived);
        QFETCH(bool, confirmed);
        ScriptedPlayer player;
        player.seeksArrive = false;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 60000);
        loaded(player, 120000);
        QCOMPARE(controller->currentRestoreStage(), StreamController::SeekIssued);
        player.setReadPosition(arrived);
        QCOMPARE(controller->currentRestoreStage(),
                 confirmed ? StreamController::SeekConfirmed : StreamController::SeekIssued);
    }

    void theSeekIsRetriedOnceWhileThePlayerMoves()
    {
        ScriptedPlayer player;
        player.seeksArrive = false;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 60000);
        loaded(player, 120000);
        QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).size(), 1);

        // Not moving: neither loaded nor playing.
        player.setReadStatus(QMediaPlayer::LoadingMedia);
        player.setReadState(QMediaPlayer::StoppedState);
        sampleAfter(1000);
        QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).size(), 1);

        player.setReadStatus(QMediaPlayer::BufferingMedia);
        QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).size(), 2);
        const auto retried = playbackRecords(QStringLiteral("restore_seek_retried"));
        QCOMPARE(retried.size(), 1);
        QCOMPARE(retried.first().fields.value(QStringLiteral("target_ms")).toLongLong(), 60000LL);
        sampleAfter(1000);
        sampleAfter(1000);
        QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).size(), 2);
    }

    void theSeekIsNotRetriedBefore350Ms()
    {
        ScriptedPlayer player;
        player.seeksArrive = false;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 60000);
        loaded(player, 120000);
        sampleAfter(349);
        QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).size(), 1);
        sampleAfter(1);
        QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).size(), 2);
    }

    void aCompletedSwitchMakesItsLabelActive()
    {
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 0);
        loaded(player, 60000);
        playOn(player);
        QVERIFY(!controller->restoring());
        QCOMPARE(presentations(), 1);

        QSignalSpy quality(controller.get(), &StreamController::qualityStateChanged);
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        controller->selectQuality(&player, QStringLiteral("720p"), otherUrl(), QStringLiteral("lec-1"), 0);
        settle();
        QVERIFY(controller->restoring());
        QVERIFY(controller->playingRendition().isEmpty());
        playOn(player);

        QCOMPARE(completed.size(), 1);
        QCOMPARE(controller->playingRendition(), QStringLiteral("720p"));
        QCOMPARE(quality.size(), 2);
        QCOMPARE(player.playbackState(), int(QMediaPlayer::PlayingState));
        QCOMPARE(playbackRecords(QStringLiteral("quality_switch_complete")).size(), 2);
        // The presentation milestone belongs to the fresh attach, not to the switch ...
        QCOMPARE(presentations(), 1);
        // ... and the next fresh attach has one of its own.
        controller->attachStream(&player, origin->url(QStringLiteral("/third.m3u8")).toString(),
                                 QStringLiteral("lec-2"), 0);
        QCoreApplication::sendPostedEvents();
        playOn(player);
        QVERIFY(!controller->restoring());
        QCOMPARE(presentations(), 2);
    }

    void playDuringAPausedRestoreEndsPlaying()
    {
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 0);
        controller->pause(&player);
        controller->play(&player);
        player.commands.clear();
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        loaded(player, 60000);
        playOn(player);
        QCOMPARE(completed.size(), 1);
        QVERIFY(player.commandsNamed(QStringLiteral("pause")).isEmpty());
        QCOMPARE(player.playbackState(), int(QMediaPlayer::PlayingState));
        QVERIFY(controller->intended());
    }

    void aReadinessTimeoutRebuildsOnce()
    {
        makeTimedController(30, 60000);
        ScriptedPlayer player;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        QSignalSpy fallbacks(controller.get(), &StreamController::restorationFallbackToStart);
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 90000);
        const QString first = controller->proxySessionId();

        QTRY_COMPARE_WITH_TIMEOUT(playbackRecords(QStringLiteral("preparation_rebuild")).size(), 1, 60000);
        QCOMPARE(
            playbackRecords(QStringLiteral("preparation_rebuild")).first().field(QStringLiteral("stage")),
            QStringLiteral("readiness"));
        // The player never becomes ready: the second time-out fails the restore, which falls back
        // to the start once, and the third ends it.
        QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 60000);
        QCOMPARE(fallbacks.size(), 1);
        QCOMPARE(playbackRecords(QStringLiteral("preparation_rebuild")).size(), 1);
        QCOMPARE(failures.first().at(0).toString(), QStringLiteral("player_error"));
        QCOMPARE(failures.first().at(2).toString(),
                 QStringLiteral("The media source did not become ready for playback."));

        QList<qint64> readinessTargets;
        for (const auto &record : playbackRecords(QStringLiteral("restore_stage")))
            readinessTargets.append(record.fields.value(QStringLiteral("target_ms")).toLongLong());
        QCOMPARE(readinessTargets, (QList<qint64>{90000, 90000, 0}));
        const QString fingerprint = DiagnosticLogger::fingerprint(masterUrl());
        for (const auto &record : playbackRecords(QStringLiteral("quality_switch")))
            QCOMPARE(record.field(QStringLiteral("target_fp")), fingerprint);
        QVERIFY(indexOf(QStringLiteral("session_stopped"), first) >= 0);
    }

    void aFailedRestoreShowsWhatWentWrong_data()
    {
        QTest::addColumn<qint64>("target");
        QTest::addColumn<bool>("reached");
        QTest::addColumn<bool>("classified");
        QTest::addColumn<int>("fallbacks");
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("provenance");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("retryable");

        const QString timedOut = "Playback reached the source but could not restore its position.";
        const QString notReady = "The media source did not become ready for playback.";
        QTest::newRow("source reached") << qint64(90000) << true << false << 1 << "restore_timeout"
                                        << "restoration_timeout"
                                        << "player" << timedOut << true;
        QTest::newRow("source never reached") << qint64(90000) << false << false << 1 << "restore_interrupted"
                                              << "player_error"
                                              << "player" << notReady << true;
        QTest::newRow("after a classified proxy failure")
            << qint64(0) << true << true << 0 << "restore_interrupted"
            << "proxy_error"
            << "local_proxy"
            << "The local playback proxy could not recover the stream." << false;
        QTest::newRow("source reached at the start") << qint64(0) << true << false << 0 << "restore_timeout"
                                                     << "restoration_timeout"
                                                     << "player" << timedOut << true;
        QTest::newRow("source never reached at the start")
            << qint64(0) << false << false << 0 << "restore_interrupted"
            << "player_error"
            << "player" << notReady << true;
    }

    void aFailedRestoreShowsWhatWentWrong()
    {
        QFETCH(qint64, target);
        QFETCH(bool, reached);
        QFETCH(bool, classified);
        QFETCH(int, fallbacks);
        QFETCH(QString, record);
        QFETCH(QString, code);
        QFETCH(QString, provenance);
        QFETCH(QString, message);
        QFETCH(bool, retryable);

        // Only a stage after readiness times out, and only once the player has loaded.
        makeTimedController(600000, 30);
        ScriptedPlayer player;
        player.seeksArrive = false;
        // As with a media player, a new source has nothing loaded. Kept, the last stream's
        // readings would let the fallback's restore seek as soon as it is armed, while the test
        // still waits for the fallback, and run out its 30 ms before the round has begun.
        player.onSetSource = [&player](const QUrl &source) {
            player.setReadStatus(source.isEmpty() ? QMediaPlayer::NoMedia : QMediaPlayer::LoadingMedia);
            player.setReadDuration(0);
            player.setReadSeekable(false);
        };
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        QSignalSpy fellBack(controller.get(), &StreamController::restorationFallbackToStart);
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), target);
        if (classified)
            report(transportFailure());
        for (int round = 0; round < 3 && failures.isEmpty(); ++round) {
            // The stream of this round is attached (a fallback's once the old session has
            // stopped) and not ready until its source has answered (or not).
            settle();
            QCOMPARE(controller->currentRestoreStage(), StreamController::Readiness);
            if (reached)
                reachSource();
            const qsizetype seen = fellBack.size();
            loaded(player, 120000);
            QTRY_VERIFY_WITH_TIMEOUT(!failures.isEmpty() || fellBack.size() > seen, 60000);
        }

        QCOMPARE(fellBack.size(), fallbacks);
        QCOMPARE(failures.size(), 1);
        const QList<QVariant> shown = failures.first();
        QCOMPARE(shown.at(0).toString(), code);
        QCOMPARE(shown.at(1).toString(), provenance);
        QCOMPARE(shown.at(2).toString(), message);
        QCOMPARE(shown.at(3).toBool(), false);
        QCOMPARE(shown.at(4).toBool(), retryable);
        QVERIFY(!controller->restoring());

        const auto ends = playbackRecords(record);
        QCOMPARE(ends.size(), fallbacks + 1);
        const auto &last = ends.last();
        QCOMPARE(last.level, record == QLatin1String("restore_timeout") ? QStringLiteral("error")
                                                                        : QStringLiteral("warning"));
        // The last restore aims at the start, where any position confirms the seek.
        QCOMPARE(last.field(QStringLiteral("stage")), QStringLiteral("seek_confirmed"));
        QCOMPARE(last.fields.value(QStringLiteral("target_ms")).toLongLong(), 0LL);
        QCOMPARE(last.fields.value(QStringLiteral("duration_ms")).toLongLong(), 120000LL);
        QCOMPARE(last.fields.value(QStringLiteral("observed_ms")).toLongLong(), player.position());
        QCOMPARE(last.field(QStringLiteral("seekable")), QStringLiteral("true"));
        QVERIFY(last.fields.contains(QStringLiteral("session_fp")));
        QVERIFY(last.fields.contains(QStringLiteral("generation")));
    }

    void theDeadlineCountsFromTheEpisodeStart()
    {
        // 60 s on the hand-set clock; the stage time-outs never fire.
        makeTimedController(600000, 600000, 60000, 250, 1);
        ScriptedPlayer player;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        QSignalSpy fellBack(controller.get(), &StreamController::restorationFallbackToStart);
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 90000);

        // A rebuild 10 ms before the deadline does not give the restore more time.
        clockMs += 59990;
        report(staleToken());
        settle();
        QVERIFY(fellBack.wait(60000));
        QCOMPARE(failures.size(), 0);

        // The fallback to the start does: a new episode with a whole deadline.
        settle();
        passTimersShorterThan(200);
        QCOMPARE(failures.size(), 0);
        QVERIFY(controller->restoring());

        // A transport recovery late in that episode does not extend it either.
        clockMs += 59990;
        report(transportFailure());
        QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 60000);
        QCOMPARE(fellBack.size(), 1);
        QCOMPARE(playbackRecords(QStringLiteral("automatic_transport_recovery")).size(), 1);
        QCOMPARE(failures.first().at(0).toString(), QStringLiteral("player_error"));
    }

    void theBufferingIndicator_data()
    {
        QTest::addColumn<QString>("restore");
        QTest::addColumn<bool>("shown");
        QTest::newRow("still running, to resume") << "running" << true;
        QTest::newRow("to stay paused") << "paused" << false;
        QTest::newRow("completed sooner") << "completed" << false;
    }

    void theBufferingIndicator()
    {
        QFETCH(QString, restore);
        QFETCH(bool, shown);
        makeTimedController(600000, 600000, 600000, 20);
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 0);
        if (restore == QLatin1String("paused"))
            controller->pause(&player);
        if (restore == QLatin1String("completed")) {
            loaded(player, 60000);
            playOn(player);
            QVERIFY(!controller->restoring());
        }
        passTimersShorterThan(200);
        QCOMPARE(controller->buffering(), shown);
    }

    void aStepOfAnOlderGenerationDoesNothing()
    {
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 30000);
        // The attach's zero-delay step is still queued when the switch raises the generation.
        controller->switchStream(&player, otherUrl(), QStringLiteral("lec-1"), 45000);
        loaded(player, 120000);
        QVERIFY(player.commandsNamed(QStringLiteral("setPosition")).isEmpty());
        settle();

        QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")), QStringList{"setPosition:45000"});
        for (const auto &record : playbackRecords(QStringLiteral("restore_stage"))) {
            if (record.field(QStringLiteral("stage")) != QLatin1String("readiness"))
                QCOMPARE(record.fields.value(QStringLiteral("generation")).toULongLong(),
                         controller->streamGeneration());
        }
    }
};

QTEST_MAIN(tst_StreamRestore)
#include "tst_StreamRestore.moc"
