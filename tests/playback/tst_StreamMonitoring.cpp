#include "ScriptedPlayer.h"
#include "StreamTestRig.h"
#include "hlsproxy/HlsProxyServer.h"
#include "media/MediaTransferCoordinator.h"
#include "media/SeekSettleTracker.h"
#include "testsupport/FixtureServer.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using Facts = StreamSourceChoice::DownloadFacts;
using Priority = MediaTransferCoordinator::Priority;

// Watching an attached player on a hand-set clock: stalls and the buffering flag, buffering
// episodes, the playing state handed to the proxy, buffered-range telemetry, the playback
// commands, player errors and the frame summary.
class tst_StreamMonitoring : public QObject, protected StreamTestRig
{
    Q_OBJECT

private:
    std::unique_ptr<ScriptedPlayer> player;

    // What stands between the student and the player when a checkpoint is written.
    enum class Checkpoint { Playing, SeekGiven, SeekKept, Restoring, Failed, Aborted, Aborting };

    QString onlineUrl() const { return origin->url(QStringLiteral("/master.m3u8")).toString(); }

    // An online stream: Auto quality is on.
    void attachOnline(qint64 positionMs = 0)
    {
        controller->attachStream(player.get(), onlineUrl(), QStringLiteral("lec-1"), positionMs);
        endRestore();
    }

    // What the controller published as the seek under way each time the player reported its
    // position: Qt reports a seek's target from within setPosition(), and the page takes a report
    // made while no seek is published for where the student stands.
    [[nodiscard]] std::shared_ptr<QList<qint64>> soughtAtEachReport()
    {
        auto seen = std::make_shared<QList<qint64>>();
        connect(player.get(), &ScriptedPlayer::positionChanged, this,
                [this, seen](qint64) { seen->append(controller->soughtPosition()); });
        return seen;
    }

    // Watching starts once the attach's restore is over; its own steps are tested elsewhere.
    void endRestore()
    {
        controller->setSwitchInProgress(false);
        controller->play(player.get());
    }

    // A downloaded HLS lecture: Auto stays off, so buffering episodes count.
    void attachDownloaded(const QString &lectureId = QStringLiteral("lec-offline"))
    {
        const QString url = origin->url(QStringLiteral("/%1/index.m3u8").arg(lectureId)).toString();
        downloads.insert(lectureId, Facts{true, true, url, {}});
        controller->attachStream(player.get(), url, lectureId);
        endRestore();
    }

    // One buffering episode of the given length, ending now.
    void bufferFor(qint64 durationMs)
    {
        controller->setBuffering(true);
        clockMs += durationMs;
        controller->setBuffering(false);
    }

    // Playing a minute-long stream: a seek to its end, then back to the target, and play, all before
    // the player handled the end.
    void replayFromTheEnd(qint64 targetMs)
    {
        // Pictures not counted: the seek back goes at once rather than once the first has landed.
        player->videoSink = false;
        attachOnline();
        player->setReadDuration(60000);
        // Playing: its position has moved on since the play.
        player->setReadPosition(1000);
        controller->seek(player.get(), 60000);
        controller->seek(player.get(), targetMs);
        controller->play(player.get());
    }

    // The end of the media, as the player reports it.
    void reportTheEnd()
    {
        player->setReadState(QMediaPlayer::StoppedState);
        player->setReadStatus(QMediaPlayer::EndOfMedia);
    }

    HlsProxyServer::PlaybackState proxyState()
    {
        waitForProxyThread();
        return server->playbackState(controller->proxySessionId());
    }

    // Returns after every timer of the controller that was due within delayMs has fired.
    static void passTimersDueWithin(int delayMs)
    {
        bool passed = false;
        QTimer::singleShot(delayMs, [&passed] { passed = true; });
        QTRY_VERIFY_WITH_TIMEOUT(passed, 60000);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startProxy(Records::Detailed)); }

    void init()
    {
        QVERIFY(openOrigin());
        downloads.clear();
        clockMs = 1000;
        makeController();
        player = std::make_unique<ScriptedPlayer>();
        // A player that has its media, and takes seeks.
        player->setReadStatus(QMediaPlayer::BufferedMedia);
        player->setReadSeekable(true);
    }

    void cleanup()
    {
        controller.reset();
        player.reset();
        QVERIFY(closeOrigin());
    }

    void aStillPositionIsAStall_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("stallAfterMs");
        QTest::newRow("buffered") << int(QMediaPlayer::BufferedMedia) << qint64(1000);
        QTest::newRow("loading") << int(QMediaPlayer::LoadingMedia) << qint64(250);
        QTest::newRow("stalled") << int(QMediaPlayer::StalledMedia) << qint64(250);
    }

    void aStillPositionIsAStall()
    {
        QFETCH(int, status);
        QFETCH(qint64, stallAfterMs);
        attachOnline();
        player->setReadStatus(QMediaPlayer::MediaStatus(status));
        sampleAfter(stallAfterMs - 1);
        QVERIFY(!controller->buffering());
        sampleAfter(1);
        QVERIFY(controller->buffering());
    }

    void bufferingIsAnnouncedAndHoldsBackPrefetch()
    {
        attachOnline();
        player->setReadPosition(1000);
        sampleAfter(100);
        sampleAfter(1000);
        QVERIFY(controller->buffering());
        const auto started = playbackRecords(QStringLiteral("buffering_started"));
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.first().level, QStringLiteral("warning"));
        const QStringList fields{QStringLiteral("active_requests"),  QStringLiteral("buffered_ahead_ms"),
                                 QStringLiteral("max_frame_gap_ms"), QStringLiteral("media_status"),
                                 QStringLiteral("playback_rate"),    QStringLiteral("session_fp")};
        QCOMPARE(started.first().fields.keys(), fields);
        QCOMPARE(started.first().fields.value(QStringLiteral("media_status")).toInt(),
                 int(QMediaPlayer::BufferedMedia));
        QVERIFY(!MediaTransferCoordinator::instance()->tryAcquire(Priority::Prefetch));

        player->setReadPosition(1100);
        sampleAfter(100);
        QVERIFY(controller->buffering());
        player->setReadPosition(1200);
        sampleAfter(100);
        QVERIFY(!controller->buffering());
        QCOMPARE(playbackRecords(QStringLiteral("buffering_recovered")).size(), 1);
        QVERIFY(MediaTransferCoordinator::instance()->tryAcquire(Priority::Prefetch));
        MediaTransferCoordinator::instance()->release(Priority::Prefetch);
    }

    void whatCountsAsProgress_data()
    {
        QTest::addColumn<qint64>("positionGain");
        QTest::addColumn<bool>("frame");
        QTest::addColumn<bool>("progress");
        QTest::newRow("4 ms without a frame") << qint64(4) << false << false;
        QTest::newRow("5 ms without a frame") << qint64(5) << false << true;
        QTest::newRow("a frame without position gain") << qint64(0) << true << true;
    }

    void whatCountsAsProgress()
    {
        QFETCH(qint64, positionGain);
        QFETCH(bool, frame);
        QFETCH(bool, progress);
        attachOnline();
        player->setReadPosition(500);
        sampleAfter(100);
        // Each sample either advances or not; a second of samples decides.
        qint64 position = 500;
        for (int sample = 0; sample < 10; ++sample) {
            position += positionGain;
            player->setReadPosition(position);
            if (frame)
                player->showFrame();
            sampleAfter(100);
        }
        QCOMPARE(controller->buffering(), !progress);
    }

    void aStallEndsAtOnce_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("end of media") << "end";
        QTest::newRow("no intent") << "pause";
    }

    void aStallEndsAtOnce()
    {
        QFETCH(QString, change);
        attachOnline();
        sampleAfter(1000);
        QVERIFY(controller->buffering());
        if (change == QLatin1String("end")) {
            player->setReadStatus(QMediaPlayer::EndOfMedia);
            sampleAfter(100);
        } else {
            controller->pause(player.get());
        }
        QVERIFY(!controller->buffering());
    }

    void nothingIsDetectedWhileRestoring()
    {
        attachOnline();
        controller->setSwitchInProgress(true);
        for (int sample = 0; sample < 30; ++sample)
            sampleAfter(100);
        QVERIFY(!controller->buffering());
    }

    void repeatedBufferingSuggestsAuto_data()
    {
        QTest::addColumn<QList<qint64>>("episodes");
        QTest::addColumn<qint64>("gapMs");
        QTest::addColumn<bool>("suggested");
        QTest::newRow("4000 + 6000 ms") << QList<qint64>{4000, 6000} << qint64(1000) << true;
        QTest::newRow("4000 + 5999 ms") << QList<qint64>{4000, 5999} << qint64(1000) << false;
        QTest::newRow("a third short episode") << QList<qint64>{100, 100, 100} << qint64(1000) << true;
        QTest::newRow("the first ended 300001 ms before the second")
            << QList<qint64>{4000, 6000} << qint64(300001 - 6000) << false;
        QTest::newRow("the first ended 300000 ms before the second")
            << QList<qint64>{4000, 6000} << qint64(300000 - 6000) << true;
    }

    void repeatedBufferingSuggestsAuto()
    {
        QFETCH(QList<qint64>, episodes);
        QFETCH(qint64, gapMs);
        QFETCH(bool, suggested);
        attachDownloaded();
        QSignalSpy suggestions(controller.get(), &StreamController::autoSwitchSuggested);
        for (qsizetype index = 0; index < episodes.size(); ++index) {
            if (index > 0)
                clockMs += gapMs;
            bufferFor(episodes.at(index));
        }
        QCOMPARE(suggestions.size(), suggested ? 1 : 0);
    }

    void autoModeIsNeverSuggested()
    {
        attachOnline();
        QVERIFY(controller->autoQualityOn());
        QSignalSpy suggestions(controller.get(), &StreamController::autoSwitchSuggested);
        for (int episode = 0; episode < 4; ++episode)
            bufferFor(6000);
        QCOMPARE(suggestions.size(), 0);
    }

    void oneSuggestionPerStream()
    {
        attachDownloaded(QStringLiteral("first"));
        QSignalSpy suggestions(controller.get(), &StreamController::autoSwitchSuggested);
        for (int episode = 0; episode < 6; ++episode)
            bufferFor(6000);
        QCOMPARE(suggestions.size(), 1);

        attachDownloaded(QStringLiteral("second"));
        bufferFor(6000);
        QCOMPARE(suggestions.size(), 1);
        bufferFor(6000);
        QCOMPARE(suggestions.size(), 2);
    }

    void theProxyHearsWhetherPlaybackRuns_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("playing");
        QTest::newRow("playing as intended") << "none" << true;
        QTest::newRow("paused by the user") << "pause" << false;
        QTest::newRow("paused by the player") << "playerPaused" << false;
        QTest::newRow("buffering") << "buffering" << false;
        QTest::newRow("restoring") << "restoring" << false;
    }

    void theProxyHearsWhetherPlaybackRuns()
    {
        QFETCH(QString, change);
        QFETCH(bool, playing);
        attachOnline();
        if (change == QLatin1String("pause"))
            controller->pause(player.get());
        else if (change == QLatin1String("playerPaused"))
            player->setReadState(QMediaPlayer::PausedState);
        else if (change == QLatin1String("buffering"))
            controller->setBuffering(true);
        else if (change == QLatin1String("restoring"))
            controller->setSwitchInProgress(true);
        sampleAfter(100);
        QCOMPARE(proxyState().playing, std::optional<bool>(playing));
    }

    void aFastRateReachesTheProxyCapped()
    {
        attachOnline();
        player->setReadRate(8.0);
        QCOMPARE(proxyState().playbackRate, std::optional<double>(4.0));
        QCOMPARE(playbackRecords(QStringLiteral("rate_changed")).size(), 1);
    }

    void aStallIsRecentFor30Seconds_data()
    {
        QTest::addColumn<qint64>("sinceMs");
        QTest::addColumn<bool>("recent");
        QTest::newRow("29999 ms after") << qint64(29999) << true;
        QTest::newRow("30000 ms after") << qint64(30000) << false;
    }

    void aStallIsRecentFor30Seconds()
    {
        QFETCH(qint64, sinceMs);
        QFETCH(bool, recent);
        attachDownloaded();
        bufferFor(500);
        // Playback moves on meanwhile, so the sample itself sees no stall.
        player->setReadPosition(5000);
        sampleAfter(sinceMs);
        QCOMPARE(proxyState().recentStall, std::optional<bool>(recent));
    }

    void anOfflineLectureIsBufferedWhole()
    {
        attachDownloaded();
        player->setReadDuration(60000);
        player->setReadPosition(10000);
        sampleAfter(100);
        const QVariantList expected{QVariantMap{{QStringLiteral("startMs"), qlonglong(0)},
                                                {QStringLiteral("endMs"), qlonglong(60000)}}};
        QCOMPARE(controller->ranges(), expected);
        QCOMPARE(controller->bufferedAhead(), qint64(50000));
        QVERIFY(controller->bufferedRangeKnown());
    }

    void deliveredSegmentsMakeTheRange()
    {
        attachOnline();
        player->setReadDuration(60000);
        player->setReadPosition(1000);
        sampleAfter(100);
        QSignalSpy telemetry(controller.get(), &StreamController::bufferTelemetryChanged);
        const QString sessionId = controller->proxySessionId();
        // Emitted on the proxy thread, as a connection does.
        const auto deliver = [&] {
            QMetaObject::invokeMethod(
                server,
                [this, sessionId] {
                    Q_EMIT server->segmentDemanded(sessionId, QStringLiteral("r1"));
                    Q_EMIT server->segmentDelivered(sessionId, QStringLiteral("r1"), 0, 4000);
                },
                Qt::BlockingQueuedConnection);
        };
        deliver();
        QTRY_COMPARE_WITH_TIMEOUT(controller->bufferedAhead(), qint64(3000), 60000);
        const QVariantList expected{QVariantMap{{QStringLiteral("startMs"), qlonglong(0)},
                                                {QStringLiteral("endMs"), qlonglong(4000)}}};
        QCOMPARE(controller->ranges(), expected);
        QCOMPARE(telemetry.size(), 1);

        deliver();
        // A report of another session, then a barrier: the repeat and the stranger changed nothing.
        Q_EMIT server->segmentDelivered(QStringLiteral("another-session"), QStringLiteral("r1"), 0, 20000);
        bool barrier = false;
        QMetaObject::invokeMethod(
            controller.get(), [&barrier] { barrier = true; }, Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(barrier, 60000);
        QCOMPARE(telemetry.size(), 1);
        QCOMPARE(controller->bufferedAhead(), qint64(3000));
    }

    void reportsOfAnOlderGenerationAreIgnored()
    {
        attachOnline();
        const QString sessionId = controller->proxySessionId();
        Q_EMIT server->segmentReached(sessionId, 0, QStringLiteral("r1"), 0, 2000);
        Q_EMIT server->sourceReached(sessionId, 0, ProxyResourceType::Playlist);
        Q_EMIT server->segmentReached(QStringLiteral("another-session"), 1, QStringLiteral("r1"), 0, 2000);
        bool barrier = false;
        QMetaObject::invokeMethod(
            controller.get(), [&barrier] { barrier = true; }, Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(barrier, 60000);
        QVERIFY(!controller->sourceWasReached());

        Q_EMIT server->sourceReached(sessionId, 1, ProxyResourceType::Playlist);
        QTRY_VERIFY_WITH_TIMEOUT(controller->sourceWasReached(), 60000);
    }

    void aSegmentReachesTheRestoreTarget_data()
    {
        QTest::addColumn<qint64>("targetMs");
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<qint64>("endMs");
        QTest::addColumn<bool>("reached");
        QTest::newRow("target 0, segment at 2500") << qint64(0) << qint64(2500) << qint64(4500) << true;
        QTest::newRow("target 0, segment at 2501") << qint64(0) << qint64(2501) << qint64(4500) << false;
        QTest::newRow("target 60000, segment holding it")
            << qint64(60000) << qint64(58000) << qint64(62000) << true;
        QTest::newRow("target 60000, starts 2500 after")
            << qint64(60000) << qint64(62500) << qint64(64000) << true;
        QTest::newRow("target 60000, starts 2501 after")
            << qint64(60000) << qint64(62501) << qint64(64000) << false;
        QTest::newRow("target 60000, ends 2500 before")
            << qint64(60000) << qint64(55000) << qint64(57500) << true;
        QTest::newRow("target 60000, ends 2501 before")
            << qint64(60000) << qint64(55000) << qint64(57499) << false;
        QTest::newRow("target 60000, the first segment")
            << qint64(60000) << qint64(0) << qint64(2000) << false;
    }

    void aSegmentReachesTheRestoreTarget()
    {
        QFETCH(qint64, targetMs);
        QFETCH(qint64, startMs);
        QFETCH(qint64, endMs);
        QFETCH(bool, reached);
        attachOnline(targetMs);
        controller->setSwitchInProgress(true);
        Q_EMIT server->segmentReached(controller->proxySessionId(), controller->streamGeneration(),
                                      QStringLiteral("r1"), startMs, endMs);
        QTRY_VERIFY_WITH_TIMEOUT(controller->sourceWasReached(), 60000);
        QCOMPARE(controller->restoreSourceWasReached(), reached);
    }

    void seekClampsItsTarget_data()
    {
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<qint64>("requestedMs");
        QTest::addColumn<qint64>("targetMs");
        QTest::newRow("negative") << qint64(60000) << qint64(-5) << qint64(0);
        // A second before the end at most: the player plays on to the end from there.
        QTest::newRow("past the duration") << qint64(60000) << qint64(90000) << qint64(59000);
        QTest::newRow("to the end") << qint64(60000) << qint64(60000) << qint64(59000);
        QTest::newRow("into the last second") << qint64(60000) << qint64(59500) << qint64(59000);
        QTest::newRow("just before the last second") << qint64(60000) << qint64(58999) << qint64(58999);
        QTest::newRow("duration unknown") << qint64(0) << qint64(5000) << qint64(0);
        QTest::newRow("within") << qint64(60000) << qint64(12345) << qint64(12345);
    }

    void seekClampsItsTarget()
    {
        QFETCH(qint64, durationMs);
        QFETCH(qint64, requestedMs);
        QFETCH(qint64, targetMs);
        attachOnline();
        player->setReadDuration(durationMs);
        // Away from every target: a seek to where the player stands is not given.
        player->setReadPosition(7000);
        player->commands.clear();
        const auto sought = soughtAtEachReport();
        controller->seek(player.get(), requestedMs);
        QCOMPARE(player->commands, QStringList{QStringLiteral("setPosition:%1").arg(targetMs)});
        QCOMPARE(*sought, QList<qint64>{targetMs});
        const auto seeks = playbackRecords(QStringLiteral("seek"));
        QCOMPARE(seeks.size(), 1);
        QCOMPARE(seeks.first().fields.value(QStringLiteral("position_ms")).toLongLong(), targetMs);
    }

    // Qt 6.4 drops a seek asked of a player that reads unseekable, without a word (an HLS player
    // reads so until its pipeline has first prerolled, a second or more after its first pictures,
    // paused or playing): the seek waits, the bar on its target, and the last one asked goes once
    // the player takes seeks, whether its pictures are counted or not.
    void aSeekWaitsForThePlayerToTakeSeeks_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("videoSink");
        QTest::newRow("playing") << false << true;
        QTest::newRow("paused") << true << true;
        QTest::newRow("playing, pictures not counted") << false << false;
        QTest::newRow("paused, pictures not counted") << true << false;
    }

    void aSeekWaitsForThePlayerToTakeSeeks()
    {
        QFETCH(bool, paused);
        QFETCH(bool, videoSink);
        player->videoSink = videoSink;
        player->setReadSeekable(false);
        attachOnline();
        player->setReadDuration(60000);
        player->setReadPosition(1000);
        if (paused)
            controller->pause(player.get());
        player->showFrame();
        player->commands.clear();

        controller->seek(player.get(), 20000);
        controller->seek(player.get(), 30000);
        QCOMPARE(controller->soughtPosition(), qint64(30000));
        sampleAfter(100);
        sampleAfter(100);
        QVERIFY2(player->commandsNamed(QStringLiteral("setPosition")).isEmpty(),
                 qPrintable(player->commands.join(u',')));
        QCOMPARE(controller->soughtPosition(), qint64(30000));

        const auto sought = soughtAtEachReport();
        player->setReadSeekable(true);
        sampleAfter(100);
        QCOMPARE(player->commandsNamed(QStringLiteral("setPosition")), QStringList{"setPosition:30000"});
        QCOMPARE(*sought, QList<qint64>{30000});
        const auto given = playbackRecords(QStringLiteral("seek_kept_given"));
        QCOMPARE(given.size(), 1);
        QCOMPARE(given.first().field(QStringLiteral("after")), QStringLiteral("seekable"));
        QCOMPARE(controller->intended(), !paused);
        QCOMPARE(player->playbackState(),
                 paused ? int(QMediaPlayer::PausedState) : int(QMediaPlayer::PlayingState));
    }

    // Qt 6.4 hands the pipeline a play and returns, and a seek given before the pipeline has made
    // the change waits for it on the GUI thread, up to a second (a held key's first step, pressed
    // as the lecture starts to play): the seek waits until the player is seen playing, by a
    // picture after the play or, with pictures not counted, by its position moving on.
    void aSeekAskedAsTheLectureStartsToPlayWaitsUntilItPlays_data()
    {
        QTest::addColumn<bool>("videoSink");
        QTest::newRow("pictures counted") << true;
        QTest::newRow("pictures not counted") << false;
    }

    void aSeekAskedAsTheLectureStartsToPlayWaitsUntilItPlays()
    {
        QFETCH(bool, videoSink);
        player->videoSink = videoSink;
        attachOnline();
        player->setReadDuration(60000);
        player->setReadPosition(7000);
        controller->pause(player.get());
        player->showFrame();
        sampleAfter(100);
        controller->play(player.get());
        player->commands.clear();

        controller->seek(player.get(), 20000);
        QCOMPARE(controller->soughtPosition(), qint64(20000));
        sampleAfter(100);
        QVERIFY2(player->commands.isEmpty(), qPrintable(player->commands.join(u',')));

        if (videoSink) {
            // A picture the player showed before the play shows nothing of it.
            player->showFrame();
            QCoreApplication::sendPostedEvents();
            sampleAfter(100);
            QVERIFY2(player->commands.isEmpty(), qPrintable(player->commands.join(u',')));
            player->showFrame();
        } else {
            player->setReadPosition(7000 + SeekSettleTracker::PlayMovedMs);
        }
        sampleAfter(100);
        QCOMPARE(player->commands, QStringList{"setPosition:20000"});
        const auto given = playbackRecords(QStringLiteral("seek_kept_given"));
        QCOMPARE(given.size(), 1);
        QCOMPARE(given.first().field(QStringLiteral("after")), QStringLiteral("playing"));
        QCOMPARE(player->playbackState(), int(QMediaPlayer::PlayingState));

        // Playing and landed there, the next seek goes at once.
        if (videoSink) {
            QCoreApplication::sendPostedEvents();
            player->showFrame();
        }
        player->commands.clear();
        controller->seek(player.get(), 30000);
        QCOMPARE(player->commands, QStringList{"setPosition:30000"});
    }

    // A paused player shows the picture of its seek before its pipeline has prerolled the sound; a
    // seek given then would hold the window until it had. A key held meanwhile is kept, the newest
    // asked is given once the change is made, and a change that does not end is waited out.
    void aSeekWaitsWhileThePipelineChangesState_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("changeEnds");
        QTest::newRow("paused") << false << true;
        QTest::newRow("playing") << true << true;
        QTest::newRow("paused, the change does not end") << false << false;
    }

    void aSeekWaitsWhileThePipelineChangesState()
    {
        QFETCH(bool, playing);
        QFETCH(bool, changeEnds);
        attachOnline();
        player->setReadDuration(60000);
        player->setReadPosition(7000);
        if (playing) {
            controller->play(player.get());
            player->setReadPosition(7000 + SeekSettleTracker::PlayMovedMs);
        } else {
            controller->pause(player.get());
        }
        sampleAfter(100);
        controller->seek(player.get(), 55000);
        QCoreApplication::sendPostedEvents();
        player->showFrame();
        player->stateChanging = true;
        player->commands.clear();

        for (const qint64 target : {54000, 53000, 52000}) {
            controller->seek(player.get(), target);
            sampleAfter(40);
        }
        QCOMPARE(controller->soughtPosition(), qint64(52000));
        sampleAfter(SeekSettleTracker::LandingWaitMs - 200);
        QVERIFY2(player->commands.isEmpty(), qPrintable(player->commands.join(u',')));

        player->stateChanging = !changeEnds;
        sampleAfter(changeEnds ? 100 : 200);
        QCOMPARE(player->commands, QStringList{"setPosition:52000"});
        const auto given = playbackRecords(QStringLiteral("seek_kept_given"));
        QCOMPARE(given.size(), 1);
        QCOMPARE(given.first().field(QStringLiteral("after")),
                 changeEnds ? QStringLiteral("state_made") : QStringLiteral("landing_wait"));
        QCOMPARE(player->playbackState(),
                 int(playing ? QMediaPlayer::PlayingState : QMediaPlayer::PausedState));
    }

    // The seek becomes the restore's target. A player that cannot seek yet is not sent it: the
    // restore sends it, with its play(), once the player can.
    void aSeekDuringARestoreRetargetsIt()
    {
        player->setReadSeekable(false);
        attachOnline(30000);
        controller->setSwitchInProgress(true);
        player->setReadDuration(60000);
        const qsizetype stagesBefore = playbackRecords(QStringLiteral("restore_stage")).size();
        player->commands.clear();
        controller->seek(player.get(), 45000);
        QCOMPARE(controller->restoreTarget(), qint64(45000));
        QCOMPARE(controller->currentRestoreStage(), StreamController::Readiness);
        QVERIFY(!controller->restoreSourceWasReached());
        QVERIFY(player->commandsNamed(QStringLiteral("setPosition")).isEmpty());
        QCOMPARE(playbackRecords(QStringLiteral("restore_stage")).size(), stagesBefore);

        player->setReadSeekable(true);

        QCOMPARE(player->commandsNamed(QStringLiteral("setPosition")), QStringList{"setPosition:45000"});
        QCOMPARE(player->commands.constLast(), QStringLiteral("play"));
        // The scripted seek arrives at once, and is confirmed.
        QCOMPARE(controller->currentRestoreStage(), StreamController::SeekConfirmed);
        const auto stages = playbackRecords(QStringLiteral("restore_stage"));
        QCOMPARE(stages.size(), stagesBefore + 2);
        const auto issued = stages.at(stagesBefore);
        QCOMPARE(issued.field(QStringLiteral("stage")), QStringLiteral("seek_issued"));
        QCOMPARE(issued.fields.value(QStringLiteral("target_ms")).toLongLong(), 45000LL);
    }

    // The player handles the end of its media when the message reaches the GUI thread: after a
    // seek to the end, a seek back issued before that (a replay) found the player still playing,
    // and the end, handled after it, stopped the player where the seek back had put it.
    void anEndLeftBehindByASeek_data()
    {
        QTest::addColumn<bool>("intended");
        QTest::addColumn<QList<qint64>>("seeks");
        QTest::addColumn<qint64>("endPositionMs");
        QTest::addColumn<QStringList>("commands");
        const QList<qint64> toTheEndAndBack{60000, 0};
        QTest::newRow("a replay sent before the end arrived")
            << true << toTheEndAndBack << qint64(0) << QStringList{QStringLiteral("play")};
        QTest::newRow("a seek back sent before the end arrived")
            << true << QList<qint64>{60000, 30000} << qint64(30000)
            << QStringList{QStringLiteral("play"), QStringLiteral("setPosition:30000")};
        QTest::newRow("paused, a seek back sent before the end arrived")
            << false << QList<qint64>{60000, 30000} << qint64(30400)
            << QStringList{QStringLiteral("pause"), QStringLiteral("setPosition:30000")};
        QTest::newRow("the end after playing on from a seek")
            << true << QList<qint64>{30000} << qint64(60000) << QStringList{};
        QTest::newRow("an early end, long after the seek")
            << true << QList<qint64>{30000} << qint64(45000) << QStringList{};
        QTest::newRow("a seek to the end") << true << QList<qint64>{60000} << qint64(60000) << QStringList{};
        QTest::newRow("a seek into the last seconds")
            << true << QList<qint64>{59000} << qint64(59000) << QStringList{};
        QTest::newRow("no seek") << true << QList<qint64>{} << qint64(0) << QStringList{};
    }

    void anEndLeftBehindByASeek()
    {
        QFETCH(bool, intended);
        QFETCH(QList<qint64>, seeks);
        QFETCH(qint64, endPositionMs);
        QFETCH(QStringList, commands);
        // Pictures not counted: each seek goes at once rather than once the one before has landed
        // (a player that shows them keeps the seek back until it stands at the end, where it
        // takes it from there: tst_VideoPlaybackSession, test_aStepBackWhileTheEndSettles).
        player->videoSink = false;
        attachOnline();
        player->setReadDuration(60000);
        // Playing: its position has moved on since the play.
        player->setReadPosition(1000);
        player->setReadPosition(5000);
        if (!intended)
            controller->pause(player.get());
        for (const qint64 target : seeks)
            controller->seek(player.get(), target);
        if (intended)
            controller->play(player.get());
        player->commands.clear();

        player->setReadPosition(endPositionMs);
        reportTheEnd();
        QVERIFY2(player->commands.isEmpty(), qPrintable(player->commands.join(u',')));
        passTimersDueWithin(0);
        QCOMPARE(player->commands, commands);
        // A stale end is mended as the user left it; a real end leaves nothing to play.
        QCOMPARE(controller->intended(), intended && !commands.isEmpty());
        QCOMPARE(playbackRecords(QStringLiteral("stale_end_of_media")).size(), commands.isEmpty() ? 0 : 1);
    }

    // Once the lecture has ended, a seek plays from its target, as it does while playing: at its
    // end the player starts over from 0 on play(), so the seek follows the play. Before the end a
    // seek leaves playback as it was.
    void aSeekFromTheEndPlaysFromItsTarget_data()
    {
        QTest::addColumn<bool>("ended");
        QTest::addColumn<bool>("pausedBefore");
        QTest::addColumn<qint64>("targetMs");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<bool>("intended");
        QTest::newRow("ended, to the start")
            << true << false << qint64(0)
            << QStringList{QStringLiteral("play"), QStringLiteral("setPosition:0")} << true;
        QTest::newRow("ended, 5 s back")
            << true << false << qint64(55000)
            << QStringList{QStringLiteral("play"), QStringLiteral("setPosition:55000")} << true;
        QTest::newRow("ended after a pause near the end")
            << true << true << qint64(30000)
            << QStringList{QStringLiteral("play"), QStringLiteral("setPosition:30000")} << true;
        QTest::newRow("paused in the middle")
            << false << true << qint64(30000) << QStringList{QStringLiteral("setPosition:30000")} << false;
        QTest::newRow("playing") << false << false << qint64(30000)
                                 << QStringList{QStringLiteral("setPosition:30000")} << true;
    }

    void aSeekFromTheEndPlaysFromItsTarget()
    {
        QFETCH(bool, ended);
        QFETCH(bool, pausedBefore);
        QFETCH(qint64, targetMs);
        QFETCH(QStringList, commands);
        QFETCH(bool, intended);
        attachOnline();
        player->setReadDuration(60000);
        player->setReadPosition(59000);
        if (pausedBefore)
            controller->pause(player.get());
        if (ended) {
            // The player's own handling of the end, as it reports it; the play control shows.
            player->setReadPosition(60000);
            reportTheEnd();
            passTimersDueWithin(0);
            QVERIFY(!controller->intended());
        }
        player->commands.clear();
        controller->seek(player.get(), targetMs);
        QCOMPARE(player->commands, commands);
        QCOMPARE(controller->intended(), intended);
    }

    // The restore has steps of its own for a player that ends while it runs.
    void anEndDuringARestoreIsLeftToIt()
    {
        replayFromTheEnd(0);
        controller->setSwitchInProgress(true);
        player->setReadPosition(0);
        reportTheEnd();
        passTimersDueWithin(0);
        QVERIFY(playbackRecords(QStringLiteral("stale_end_of_media")).isEmpty());
    }

    // A player that really ends where the seek back put it is left there.
    void anEndLeftBehindIsMendedOncePerSeek()
    {
        replayFromTheEnd(30000);
        for (int end = 0; end < 2; ++end) {
            player->commands.clear();
            reportTheEnd();
            passTimersDueWithin(0);
            player->setReadStatus(QMediaPlayer::BufferedMedia);
            const QStringList mended{QStringLiteral("play"), QStringLiteral("setPosition:30000")};
            QCOMPARE(player->commands, end == 0 ? mended : QStringList{});
        }
    }

    // Where a checkpoint of the lecture puts the student, as the controller answers it for the
    // player: the last seek asked while the player has not landed there (given, or kept while the
    // one before settles), the target of the restore under way, the failed stream's retry place,
    // else where the player stands; nothing (-1) for a player whose lecture is let go, also while
    // its stop is under way, where it reads what the stop left.
    void whereACheckpointPutsTheStudent_data()
    {
        QTest::addColumn<int>("scene");
        QTest::addColumn<qint64>("position");
        QTest::newRow("playing, nothing under way") << int(Checkpoint::Playing) << qint64(12000);
        QTest::newRow("a seek given, the player where it stood")
            << int(Checkpoint::SeekGiven) << qint64(30000);
        QTest::newRow("a seek kept while the one before settles")
            << int(Checkpoint::SeekKept) << qint64(20000);
        QTest::newRow("a restore: its target") << int(Checkpoint::Restoring) << qint64(30000);
        QTest::newRow("a failed stream: its retry place") << int(Checkpoint::Failed) << qint64(12000);
        QTest::newRow("let go") << int(Checkpoint::Aborted) << qint64(-1);
        QTest::newRow("while it is let go") << int(Checkpoint::Aborting) << qint64(-1);
    }

    void whereACheckpointPutsTheStudent()
    {
        QFETCH(int, scene);
        QFETCH(qint64, position);
        makeController(handSettings(50));
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        if (Checkpoint(scene) == Checkpoint::Restoring) {
            controller->attachStream(player.get(), onlineUrl(), QStringLiteral("lec-1"), 30000);
            QVERIFY(controller->restoring());
        } else {
            attachOnline();
            player->setReadPosition(12000);
            sampleAfter(100);
        }
        player->setReadDuration(60000);
        qint64 duringTheStop = -2;
        switch (Checkpoint(scene)) {
        case Checkpoint::Playing:
        case Checkpoint::Restoring:
            break;
        case Checkpoint::SeekGiven:
            player->seeksArrive = false;
            controller->seek(player.get(), 30000);
            QCOMPARE(player->position(), qint64(12000));
            break;
        case Checkpoint::SeekKept:
            controller->seek(player.get(), 55000);
            controller->seek(player.get(), 20000);
            QCOMPARE(player->commandsNamed(QStringLiteral("setPosition")), QStringList{"setPosition:55000"});
            QCOMPARE(player->position(), qint64(55000));
            break;
        case Checkpoint::Failed:
            player->fail(QMediaPlayer::NetworkError, QStringLiteral("Could not read"));
            QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 60000);
            player->setReadPosition(0);
            break;
        case Checkpoint::Aborting:
            connect(player.get(), &ScriptedPlayer::playbackStateChanged, this, [&](int state) {
                if (state == QMediaPlayer::StoppedState)
                    duringTheStop = controller->checkpointPosition(player.get());
            });
            controller->abortStream(player.get(), QStringLiteral("navigation"));
            QCOMPARE(duringTheStop, position);
            break;
        case Checkpoint::Aborted:
            controller->abortStream(player.get(), QStringLiteral("navigation"));
            break;
        }
        QCOMPARE(controller->checkpointPosition(player.get()), position);
    }

    void bufferingNeedsTheWishToPlay()
    {
        attachOnline();
        controller->pause(player.get());
        controller->setBuffering(true);
        QVERIFY(!controller->buffering());
        controller->play(player.get());
        controller->setBuffering(true);
        QVERIFY(controller->buffering());
    }

    // What the student wants decides, whatever state the player is in: a lecture that is to play
    // pauses while the player is still paused or stopped under a restore or a switch, and one that
    // is to stay paused plays while a restore plays it under the restoring state.
    void togglePlayback_data()
    {
        QTest::addColumn<bool>("intended");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("command");
        QTest::newRow("intended and playing") << true << int(QMediaPlayer::PlayingState) << "pause";
        QTest::newRow("intended but paused (a restore)") << true << int(QMediaPlayer::PausedState) << "pause";
        QTest::newRow("intended but stopped (a switch before its seek)")
            << true << int(QMediaPlayer::StoppedState) << "pause";
        QTest::newRow("not intended, playing") << false << int(QMediaPlayer::PlayingState) << "play";
        QTest::newRow("not intended, paused") << false << int(QMediaPlayer::PausedState) << "play";
        QTest::newRow("not intended, stopped") << false << int(QMediaPlayer::StoppedState) << "play";
    }

    void togglePlayback()
    {
        QFETCH(bool, intended);
        QFETCH(int, state);
        QFETCH(QString, command);
        attachOnline();
        if (!intended)
            controller->pause(player.get());
        player->setReadState(QMediaPlayer::PlaybackState(state));
        player->commands.clear();
        controller->togglePlayback(player.get());
        QCOMPARE(player->commands, QStringList{command});
        QCOMPARE(controller->intended(), command == QLatin1String("play"));
    }

    void aPlayerErrorIsReportedAfterTheDelay()
    {
        makeController(handSettings(50));
        attachOnline();
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        QSignalSpy failed(controller.get(), &StreamController::playbackFailed);
        player->fail(QMediaPlayer::NetworkError, QStringLiteral("Could not read"));
        const auto errors = playbackRecords(QStringLiteral("player_error"));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().level, QStringLiteral("error"));
        QCOMPARE(errors.first().fields.value(QStringLiteral("error")).toInt(),
                 int(QMediaPlayer::NetworkError));
        QCOMPARE(errors.first().field(QStringLiteral("metadata")), QStringLiteral("Could not read"));
        QCOMPARE(failures.size(), 0);

        QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 60000);
        QCOMPARE(
            failures.first(),
            (QVariantList{QStringLiteral("player_error"), QStringLiteral("player"),
                          QStringLiteral("The media player could not continue playback."), false, true}));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(player->commands.mid(player->commands.size() - 2),
                 (QStringList{QStringLiteral("stop"), QStringLiteral("setSource:")}));
    }

    // The player's error stays silent when the stream it belongs to was replaced (a fresh attach),
    // when a classified proxy failure explains it better, and when the player reports it after
    // letting go of its source: Qt hands the error of the stream just left over from its pipeline's
    // bus on a later pass of the event loop, which can come before the next stream is set, as that
    // stream's (a quality switch sets its stream on the next pass, the next MP4 lecture once its
    // stream knows the file's size).
    void aPlayerErrorStaysSilent_data()
    {
        QTest::addColumn<QString>("within");
        QTest::newRow("a fresh attach") << "attach";
        QTest::newRow("a classified proxy failure") << "classified";
        QTest::newRow("a quality switch, before its stream is set") << "switch";
        QTest::newRow("the next MP4 lecture, before its stream is set") << "mp4";
    }

    void aPlayerErrorStaysSilent()
    {
        QFETCH(QString, within);
        makeController(handSettings(50));
        attachOnline();
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        const auto fail = [this] {
            player->fail(QMediaPlayer::NetworkError, QStringLiteral("Could not read"));
        };
        if (within == QLatin1String("attach")) {
            fail();
            controller->attachStream(player.get(), origin->url(QStringLiteral("/next.m3u8")).toString(),
                                     QStringLiteral("lec-2"));
        } else if (within == QLatin1String("classified")) {
            fail();
            // A transport failure: its recovery waits longer than the player's error delay.
            ProxyFailureRecord record;
            record.origin = ProxyFailureOrigin::NetworkTransport;
            record.reason = ProxyFailureReason::UpstreamSegment;
            record.resourceType = ProxyResourceType::Segment;
            record.networkError = 2;
            record.sessionId = controller->proxySessionId();
            record.generation = controller->streamGeneration();
            QMetaObject::invokeMethod(controller.get(), "onProxyFailure", Qt::DirectConnection,
                                      Q_ARG(ProxyFailureRecord, record));
            QCOMPARE(playbackRecords(QStringLiteral("classified_source_failure")).size(), 1);
        } else if (within == QLatin1String("switch")) {
            controller->selectQuality(player.get(), QStringLiteral("720p"),
                                      origin->url(QStringLiteral("/other.m3u8")).toString(),
                                      QStringLiteral("lec-1"), 0);
            QVERIFY(player->source().isEmpty());
            fail();
            QTRY_VERIFY_WITH_TIMEOUT(!player->source().isEmpty(), 60000);
        } else {
            // The file's size never comes: the player waits without a source.
            origin->setHandler(QStringLiteral("/next.mp4"), [](const quorin::test::FixtureServer::Request &) {
                return quorin::test::FixtureServer::Response::hung();
            });
            controller->attachStream(player.get(), origin->url(QStringLiteral("/next.mp4")).toString(),
                                     QStringLiteral("lec-2"));
            QVERIFY(controller->latestSecureStream());
            QVERIFY(player->source().isEmpty());
            fail();
        }
        passTimersDueWithin(100);
        QCOMPARE(failures.size(), 0);
        QCOMPARE(playbackRecords(QStringLiteral("player_error")).size(), 1);
    }

    void frameSummary_data()
    {
        QTest::addColumn<bool>("sink");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("fps"); // empty: no record
        QTest::newRow("50 frames in 2000 ms") << true << false << "25.0";
        QTest::newRow("no video sink") << false << false << "0.0";
        QTest::newRow("paused") << true << true << QString();
    }

    void frameSummary()
    {
        QFETCH(bool, sink);
        QFETCH(bool, paused);
        QFETCH(QString, fps);
        player->videoSink = sink;
        attachOnline();
        if (paused)
            controller->pause(player.get());
        for (int frame = 0; frame < 50; ++frame) {
            clockMs += 40;
            player->showFrame();
        }
        sampleAfter(0);
        const auto summaries = playbackRecords(QStringLiteral("frame_summary"));
        if (fps.isEmpty()) {
            QVERIFY(summaries.isEmpty());
            return;
        }
        QCOMPARE(summaries.size(), 1);
        QCOMPARE(summaries.first().field(QStringLiteral("fps")), fps);
    }
};

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    tst_StreamMonitoring test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_StreamMonitoring.moc"
