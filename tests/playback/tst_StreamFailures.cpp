#include "../net/ProcessWideSession.h"
#include "ScriptedPlayer.h"
#include "StreamTestRig.h"
#include "app/AppFailure.h"
#include "app/DiagnosticLogger.h"
#include "hlsproxy/HlsProxyServer.h"
#include "hlsproxy/ProxyFailureReport.h"
#include "net/AuthRefreshResult.h"
#include "net/NetworkManager.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

using quorin::localFailureReport;
using quorin::upstreamFailureReport;
using quorin::test::FixtureServer;
using quorin::test::ProcessWideSession;

const QString kRefresh = QStringLiteral("auth/refresh");

enum class Maker { Upstream, Local, Transport };

} // namespace

// What playback does with the proxy's failure reports: ignore stale ones, recover on its own
// where it can, and otherwise stop with one failure per stream that a retry can pick up.
class tst_StreamFailures : public QObject, protected StreamTestRig
{
    Q_OBJECT

private:
    // The process-wide sign-in, against a fixture server of its own.
    ProcessWideSession account;

    static FixtureServer::Response renewedTokens()
    {
        const QJsonObject tokens{
            {QStringLiteral("accessToken"), QString::fromLatin1(ProcessWideSession::accessTokenFor("u-1"))},
            {QStringLiteral("refreshToken"), QStringLiteral("refresh-renewed")}};
        return FixtureServer::Response::json(QJsonDocument(tokens).toJson(QJsonDocument::Compact));
    }

    static FixtureServer::Response refusedRefresh()
    {
        return FixtureServer::Response::json(R"({"message":"expired"})", 401);
    }

    void signInWithRefresh(const FixtureServer::Response &refresh)
    {
        QVERIFY(account.signIn(QStringLiteral("u-1")));
        account.script(kRefresh, refresh);
    }

    // Returns once every sign-in refresh asked for before has ended and its waiters have run: a
    // waiter of our own joins the refresh in flight and is served after them (with none in flight
    // it asks for one of its own).
    [[nodiscard]] static bool refreshesEnded()
    {
        bool ended = false;
        NetworkManager::instance()->refreshTokens([&ended](const AuthRefreshResult &) { ended = true; });
        return QTest::qWaitFor([&ended] { return ended; }, 20000);
    }

    QString masterUrl() const { return origin->url(QStringLiteral("/master.m3u8")).toString(); }
    static QString sessionOf(const ScriptedPlayer &player) { return queryValue(player.source(), "session"); }

    // Emitted where the proxy emits it, then delivered as the controller's queue delivers it.
    void report(const ProxyFailureRecord &record)
    {
        QMetaObject::invokeMethod(
            server, [this, record] { Q_EMIT server->proxyFailure(record); }, Qt::BlockingQueuedConnection);
        QCoreApplication::sendPostedEvents();
    }

    // A round trip through the proxy thread, then everything it posted back: a stopped session
    // and the switch waiting for it have then run.
    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            waitForProxyThread();
            QCoreApplication::sendPostedEvents();
        }
    }

    ProxyFailureRecord current(Maker maker, int status = 0, const QByteArray &code = {},
                               ProxyFailureReason reason = ProxyFailureReason::LocalRefusal) const
    {
        const QString session = controller->proxySessionId();
        const quint64 generation = controller->streamGeneration();
        switch (maker) {
        case Maker::Local:
            return localFailureReport(reason, status, ProxyResourceType::Segment, session, generation);
        case Maker::Transport:
            return upstreamFailureReport(0, QNetworkReply::RemoteHostClosedError, {}, {},
                                         ProxyResourceType::Segment, session, generation);
        case Maker::Upstream:
            break;
        }
        return upstreamFailureReport(status, QNetworkReply::NoError, {}, code, ProxyResourceType::Segment,
                                     session, generation);
    }

    // The player reads a ready, playing stream at the position given.
    static void playAt(ScriptedPlayer &player, qint64 positionMs)
    {
        player.setReadDuration(60000);
        player.setReadSeekable(true);
        player.setReadStatus(QMediaPlayer::BufferedMedia);
        player.setReadState(QMediaPlayer::PlayingState);
        player.setReadPosition(positionMs);
    }

    // Barrier for a recovery step scheduled with the first attempt's delay: a precise timer of the
    // second attempt's delay, started after it. The step's timer is coarse, which Qt lets fire at
    // most 5% late, so it has run when the barrier times out.
    void passRecoveryDelay()
    {
        QTimer barrier;
        barrier.setSingleShot(true);
        barrier.setTimerType(Qt::PreciseTimer);
        QSignalSpy passed(&barrier, &QTimer::timeout);
        barrier.start(TransportRecoveryBudget::delayMsForAttempt(2));
        QVERIFY(passed.wait(60000));
        QCoreApplication::sendPostedEvents();
    }

    // A lecture the fixture serves for real: a media playlist of two clear segments.
    QString lectureUrl() const { return origin->url(QStringLiteral("/lecture.m3u8")).toString(); }

    void serveLecture()
    {
        origin->setResponse(QStringLiteral("/lecture.m3u8"),
                            FixtureServer::Response(200,
                                                    "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n"
                                                    "#EXTINF:4.0,\nsegment0.ts\n#EXTINF:4.0,\nsegment1.ts\n"
                                                    "#EXT-X-ENDLIST\n",
                                                    "application/vnd.apple.mpegurl"));
        origin->setResponse(QStringLiteral("/segment1.ts"), transportStream());
    }

    static FixtureServer::Response transportStream()
    {
        QByteArray packets(188 * 8, '\0');
        for (qsizetype offset = 0; offset < packets.size(); offset += 188)
            packets[offset] = 0x47;
        return {200, packets, "video/mp2t"};
    }

    // The player reads the playlist it was given through the proxy and asks for its first
    // segment; returns that segment's answer status, or the playlist's when it failed (0 for a
    // connection closed without an answer).
    static int playFirstSegment(const ScriptedPlayer &player)
    {
        const auto playlist = getAsThePlayer(player.source());
        if (playlist.status() != 200)
            return playlist.status();
        for (const QByteArray &line : playlist.body.split('\n')) {
            if (!line.trimmed().isEmpty() && !line.startsWith('#'))
                return getAsThePlayer(QUrl(QString::fromUtf8(line.trimmed()))).status();
        }
        return 0;
    }

    void attach(ScriptedPlayer &player, qint64 positionMs = 0)
    {
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), positionMs);
        QVERIFY(!controller->proxySessionId().isEmpty());
    }

    // Attached at 0, its restore ended by pictures of play moving on.
    void restoredAtTheStart(ScriptedPlayer &player)
    {
        attach(player);
        playAt(player, 0);
        reachSegment(0, 2000);
        player.showFrame();
        player.setReadPosition(100);
        player.showFrame();
        player.setReadPosition(200);
        QVERIFY(!controller->restoring());
    }

    // Attached at 0, restored and playing at 7000 ms with 20 s of the rendition delivered, so
    // 13 s are in hand.
    void playWithMediaInHand(ScriptedPlayer &player)
    {
        restoredAtTheStart(player);
        deliver(controller->proxySessionId(), 0, 20000);
        player.setReadPosition(7000);
        sampleAfter(100);
        QCOMPARE(controller->bufferedAhead(), 13000);
    }

    // Attached at 0, restored and playing at 7000 ms, with nothing from the network yet: a failure
    // of the transport rebuilds the stream.
    void playWithNothingFromTheNetwork(ScriptedPlayer &player)
    {
        restoredAtTheStart(player);
        player.setReadPosition(7000);
        sampleAfter(100);
    }

    // Stopped and without a source, the player knows nothing of the lecture any more.
    static void forgetTheLecture(ScriptedPlayer &player)
    {
        player.setReadState(QMediaPlayer::StoppedState);
        player.setReadStatus(QMediaPlayer::NoMedia);
        player.setReadDuration(0);
        player.setReadSeekable(false);
        player.setReadPosition(0);
    }

    // The stream the player was given loads, takes the restore's seek to the target and moves on
    // from there with new pictures: the restore ends in the play or pause state it is to end in.
    void landOnTheNewStream(ScriptedPlayer &player, qint64 targetMs)
    {
        player.setReadStatus(QMediaPlayer::LoadedMedia);
        player.setReadDuration(60000);
        player.setReadSeekable(true);
        reachSegment(targetMs - 1000, targetMs + 1000);
        player.showFrame();
        player.setReadPosition(targetMs + 100);
        player.showFrame();
        player.setReadPosition(targetMs + 200);
    }

    // The player shows the picture of the seek it was given last: the seek kept meanwhile, to the
    // target, is given with the next sample, and nothing else.
    void landsAndTakesTheNext(ScriptedPlayer &player, qint64 targetMs)
    {
        const qsizetype seeksBefore = player.commandsNamed(QStringLiteral("setPosition")).size();
        QCoreApplication::sendPostedEvents();
        player.showFrame();
        sampleAfter(100);
        QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).size(), seeksBefore + 1);
        QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).last(),
                 QStringLiteral("setPosition:%1").arg(targetMs));
    }

    // What the proxy was last told to do with the session's requests when its upstream fails.
    [[nodiscard]] bool proxyHoldsThroughOutage()
    {
        waitForProxyThread();
        return server->playbackState(controller->proxySessionId()).holdThroughOutage.value_or(false);
    }

    // The upstream answered the current stream again.
    void sourceAnswers()
    {
        QMetaObject::invokeMethod(
            server,
            [this, session = controller->proxySessionId(), generation = controller->streamGeneration()] {
                Q_EMIT server->sourceReached(session, generation, ProxyResourceType::Segment);
            },
            Qt::BlockingQueuedConnection);
        QCoreApplication::sendPostedEvents();
    }

private Q_SLOTS:
    void initTestCase()
    {
        account.initTestCase();
        AppFailure::registerMetaType();
        QVERIFY(startProxy(Records::Detailed));
    }

    void init()
    {
        account.init();
        QVERIFY(openOrigin());
        downloads.clear();
        makeController();
    }

    void cleanup()
    {
        controller.reset();
        QVERIFY(closeOrigin());
    }

    void staleRecordsChangeNothing_data()
    {
        QTest::addColumn<bool>("olderGeneration");
        QTest::newRow("older generation") << true;
        QTest::newRow("another session") << false;
    }

    void staleRecordsChangeNothing()
    {
        QFETCH(bool, olderGeneration);
        ScriptedPlayer player;
        attach(player);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        ProxyFailureRecord record = current(Maker::Upstream, 404);
        if (olderGeneration)
            record.generation -= 1;
        else
            record.sessionId = QStringLiteral("another-session");
        const QString session = controller->proxySessionId();
        report(record);

        QVERIFY(playbackRecords(QStringLiteral("classified_source_failure")).isEmpty());
        QCOMPARE(failures.size(), 0);
        QCOMPARE(controller->proxySessionId(), session);
        QCOMPARE(sessionOf(player), session);
    }

    void actionsShowTheirFailure_data()
    {
        QTest::addColumn<int>("maker");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("upstreamCode");
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("detached");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("provenance");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<bool>("retryable");

        const int local = int(Maker::Local);
        const int upstream = int(Maker::Upstream);
        const int refusal = int(ProxyFailureReason::LocalRefusal);
        QTest::newRow("blocked account")
            << upstream << 403 << QByteArray("USER_BLOCKED") << refusal << false << "account_blocked"
            << "upstream_backend"
            << "This account cannot play protected content." << true << false;
        QTest::newRow("course denied")
            << upstream << 403 << QByteArray("COURSE_ACCESS_DENIED") << refusal << false << "access_denied"
            << "upstream_backend"
            << "The video provider denied access to this stream." << true << false;
        QTest::newRow("gone") << upstream << 404 << QByteArray() << refusal << false << "source_unavailable"
                              << "upstream_backend"
                              << "This video is no longer available from the provider." << true << false;
        QTest::newRow("broken manifest") << upstream << 502 << QByteArray("MALFORMED_MANIFEST") << refusal
                                         << false << "playback_setup_failed"
                                         << "upstream_backend"
                                         << "The video could not be prepared for playback." << true << false;
        QTest::newRow("local refusal")
            << local << 400 << QByteArray() << refusal << false << "proxy_error"
            << "local_proxy"
            << "The local playback proxy could not recover the stream." << false << false;
        QTest::newRow("rebuild without a player")
            << local << 404 << QByteArray() << int(ProxyFailureReason::UnknownToken) << true << "proxy_error"
            << "local_proxy"
            << "The local playback proxy could not recover the stream." << false << false;
        QTest::newRow("sign-in refresh without a player")
            << upstream << 401 << QByteArray() << refusal << true << "proxy_error"
            << "upstream_backend"
            << "The local playback proxy could not recover the stream." << false << false;
        QTest::newRow("transport recovery without a player")
            << int(Maker::Transport) << 0 << QByteArray() << refusal << true << "playback_retryable"
            << "network_transport"
            << "Playback was interrupted. Check your connection and try again." << false << true;
    }

    void actionsShowTheirFailure()
    {
        QFETCH(int, maker);
        QFETCH(int, status);
        QFETCH(QByteArray, upstreamCode);
        QFETCH(int, reason);
        QFETCH(bool, detached);
        QFETCH(QString, code);
        QFETCH(QString, provenance);
        QFETCH(QString, message);
        QFETCH(bool, terminal);
        QFETCH(bool, retryable);

        ScriptedPlayer player;
        attach(player);
        if (detached)
            controller->abortStream(&player, QStringLiteral("stop"));
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        QSignalSpy failed(controller.get(), &StreamController::playbackFailed);
        QStringList order;
        connect(controller.get(), &StreamController::playbackFailed, this, [&] { order << "failed"; });
        connect(controller.get(), &StreamController::playbackFailure, this, [&] { order << "failure"; });
        report(current(Maker(maker), status, upstreamCode, ProxyFailureReason(reason)));

        QCOMPARE(playbackRecords(QStringLiteral("classified_source_failure")).size(), 1);
        QCOMPARE(failures.size(), 1);
        QCOMPARE(order, (QStringList{"failed", "failure"}));
        const QList<QVariant> arguments = failures.first();
        QCOMPARE(arguments.at(0).toString(), code);
        QCOMPARE(arguments.at(1).toString(), provenance);
        QCOMPARE(arguments.at(2).toString(), message);
        QCOMPARE(arguments.at(3).toBool(), terminal);
        QCOMPARE(arguments.at(4).toBool(), retryable);

        const AppFailure failure = failed.first().first().value<AppFailure>();
        QCOMPARE(failure.code, code);
        QCOMPARE(failure.category, QStringLiteral("playback"));
        QCOMPARE(failure.severity, terminal ? QStringLiteral("critical") : QStringLiteral("error"));
        QCOMPARE(failure.technicalDetails, provenance);
        QCOMPARE(failure.retryable, retryable);
        QCOMPARE(failure.supportRecommended, terminal && !retryable);

        const auto displayed = playbackRecords(QStringLiteral("failure_displayed"));
        QCOMPARE(displayed.size(), 1);
        QCOMPARE(displayed.first().field(QStringLiteral("code_fp")), DiagnosticLogger::fingerprint(code));
        QCOMPARE(displayed.first().field(QStringLiteral("provenance_fp")),
                 DiagnosticLogger::fingerprint(provenance));
    }

    // The records the proxy itself makes when the fixture refuses what the player asks for.
    void realRefusalsEndPlayback_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<FixtureServer::Response>("refusal");
        QTest::addColumn<int>("resourceType");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");

        QTest::newRow("segment: course access denied")
            << "/segment0.ts"
            << FixtureServer::Response(403, "denied", "text/plain")
                   .withHeader("X-Quorin-Error-Code", "course_access_denied")
            << int(ProxyResourceType::Segment) << "access_denied"
            << "The video provider denied access to this stream.";
        QTest::newRow("playlist gone") << "/lecture.m3u8" << FixtureServer::Response(404)
                                       << int(ProxyResourceType::Playlist) << "source_unavailable"
                                       << "This video is no longer available from the provider.";
    }

    void realRefusalsEndPlayback()
    {
        QFETCH(QString, path);
        QFETCH(FixtureServer::Response, refusal);
        QFETCH(int, resourceType);
        QFETCH(QString, code);
        QFETCH(QString, message);
        serveLecture();
        origin->setResponse(path, refusal);
        ScriptedPlayer player;
        controller->attachStream(&player, lectureUrl(), QStringLiteral("lec-1"));
        const QString session = controller->proxySessionId();
        QVERIFY(!session.isEmpty());
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);

        // What reaches the player itself is not checked: the failure ends the session, whose
        // connections go with it, possibly before the refusal was written out.
        playFirstSegment(player);
        QVERIFY(origin->requestCount(path) >= 1);
        QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 60000);
        settle();

        const auto classified = playbackRecords(QStringLiteral("classified_source_failure"));
        QCOMPARE(classified.size(), 1);
        QCOMPARE(classified.first().field(QStringLiteral("origin")), QStringLiteral("upstream_backend"));
        QCOMPARE(classified.first().fields.value(QStringLiteral("status")).toInt(), refusal.status);
        QCOMPARE(classified.first().fields.value(QStringLiteral("resource_type")).toInt(), resourceType);
        QCOMPARE(failures.first().at(0).toString(), code);
        QCOMPARE(failures.first().at(1).toString(), QStringLiteral("upstream_backend"));
        QCOMPARE(failures.first().at(2).toString(), message);
        QCOMPARE(failures.first().at(3).toBool(), true);
        QCOMPARE(failures.first().at(4).toBool(), false);
        QVERIFY(player.source().isEmpty());
        QCOMPARE(stopsOf(session).first().field(QStringLiteral("reason")),
                 QStringLiteral("playback_failure"));
        QVERIFY(playbackRecords(QStringLiteral("automatic_transport_recovery")).isEmpty());
    }

    void aRealTransportFailureIsRecovered()
    {
        serveLecture();
        // Unavailable until the stream is rebuilt, then served.
        const QString segment = QStringLiteral("/segment0.ts");
        origin->setResponse(segment, FixtureServer::Response(503));
        ScriptedPlayer player;
        controller->attachStream(&player, lectureUrl(), QStringLiteral("lec-1"));
        const QString first = controller->proxySessionId();
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);

        // The proxy holds the player's request and asks again until the rebuild ends its session,
        // which answers it as a finished segment: never with the failure (answered with it, the
        // player's HLS demuxer would wait half a segment before asking again, and the rebuild's
        // stop with it).
        QCOMPARE(playFirstSegment(player), 200);
        QCOMPARE(playbackRecords(QStringLiteral("automatic_transport_recovery")).size(), 1);
        const auto classified = playbackRecords(QStringLiteral("classified_source_failure"));
        QVERIFY(!classified.isEmpty());
        QCOMPARE(classified.first().fields.value(QStringLiteral("status")).toInt(), 503);
        const auto scheduled = playbackRecords(QStringLiteral("automatic_transport_recovery"));
        QCOMPARE(scheduled.first().fields.value(QStringLiteral("attempt")).toInt(), 1);
        QCOMPARE(scheduled.first().fields.value(QStringLiteral("delay_ms")).toInt(), 250);

        QTRY_COMPARE_WITH_TIMEOUT(playbackRecords(QStringLiteral("quality_switch")).size(), 1, 60000);
        QCOMPARE(recorder->withEvent(QStringLiteral("connection_cache_cleared")).size(), 1);
        settle();
        QTRY_COMPARE_WITH_TIMEOUT(stopsOf(first).size(), 1, 60000);
        const QString second = controller->proxySessionId();
        QVERIFY(!second.isEmpty() && second != first);
        QCOMPARE(controller->attachedSourceUrl(), lectureUrl());
        QCOMPARE(sessionOf(player), second);
        // The rebuilt stream plays: its first segment now arrives.
        origin->setResponse(segment, transportStream());
        QCOMPARE(playFirstSegment(player), 200);
        QCOMPARE(failures.size(), 0);
    }

    // A transport failure of a lecture that has had no media from the network sets a recovery
    // going, which rebuilds the stream once its delay is out. The proxy holds the player's request
    // meanwhile and asks again: media of the source that comes first calls the rebuild off, and
    // the stream plays on as it is. A player that gave up on a request held through an outage is
    // rebuilt all the same, whatever the source brings.
    void aRecoveryOfTheSourceEndsWithItsMedia_data()
    {
        QTest::addColumn<bool>("playerGaveUp");
        QTest::newRow("the source failed: called off") << false;
        QTest::newRow("the player gave up: rebuilt all the same") << true;
    }

    void aRecoveryOfTheSourceEndsWithItsMedia()
    {
        QFETCH(bool, playerGaveUp);
        constexpr int delayMs = 50;
        StreamControllerSettings settings = handSettings();
        settings.transportRecoveryDelayMs = [](int) { return delayMs; };
        makeController(settings);
        ScriptedPlayer player;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        if (playerGaveUp) {
            playWithMediaInHand(player);
            report(current(Maker::Transport));
            QCOMPARE(playbackRecords(QStringLiteral("transport_outage")).size(), 1);
            player.fail(QMediaPlayer::ResourceError, QStringLiteral("Could not read from resource."));
        } else {
            playWithNothingFromTheNetwork(player);
            report(current(Maker::Transport));
        }
        QCOMPARE(playbackRecords(QStringLiteral("automatic_transport_recovery")).size(), 1);
        const QString session = controller->proxySessionId();

        networkTransfer();
        // Past the recovery's delay: its timer, due first, has run.
        QTimer barrier;
        barrier.setSingleShot(true);
        QSignalSpy passed(&barrier, &QTimer::timeout);
        barrier.start(delayMs * 6);
        QVERIFY(passed.wait(delayMs * 200));
        settle();

        const auto cancelled = playbackRecords(QStringLiteral("automatic_transport_recovery_cancelled"));
        QCOMPARE(cancelled.size(), playerGaveUp ? 0 : 1);
        QCOMPARE(playbackRecords(QStringLiteral("quality_switch")).size(), playerGaveUp ? 1 : 0);
        QCOMPARE(controller->proxySessionId() == session, !playerGaveUp);
        if (!playerGaveUp) {
            QCOMPARE(cancelled.first().field(QStringLiteral("reason")), QStringLiteral("source_answered"));
            QVERIFY(!controller->buffering());
            QVERIFY(controller->intended());
            QCOMPARE(player.playbackState(), int(QMediaPlayer::PlayingState));
        }
        QCOMPARE(failures.size(), 0);
    }

    void aFailureStopsThePlayerAndKeepsTheSource()
    {
        ScriptedPlayer player;
        attach(player);
        playAt(player, 7000);
        const QString session = controller->proxySessionId();
        const QString source = controller->attachedSourceUrl();
        report(current(Maker::Upstream, 404));
        settle();

        QCOMPARE(player.commands.last(), QStringLiteral("setSource:"));
        QVERIFY(player.commands.contains(QStringLiteral("stop")));
        const auto stops = stopsOf(session);
        QCOMPARE(stops.size(), 1);
        QCOMPARE(stops.first().field(QStringLiteral("reason")), QStringLiteral("playback_failure"));
        QVERIFY(!controller->restoring());
        QVERIFY(!controller->intended());
        QVERIFY(!controller->buffering());
        QCOMPARE(controller->attachedSourceUrl(), source);

        // A second failure of the same stream is dropped without a record.
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        ProxyFailureRecord again = current(Maker::Upstream, 404);
        again.sessionId.clear();
        report(again);
        QCOMPARE(failures.size(), 0);
        QCOMPARE(playbackRecords(QStringLiteral("failure_displayed")).size(), 1);
    }

    void retryAttachesAtTheKeptPosition_data()
    {
        QTest::addColumn<qint64>("asked");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("no position") << qint64(-1) << qint64(7000);
        QTest::newRow("zero") << qint64(0) << qint64(7000);
        QTest::newRow("given") << qint64(5000) << qint64(5000);
    }

    void retryAttachesAtTheKeptPosition()
    {
        QFETCH(qint64, asked);
        QFETCH(qint64, expected);
        ScriptedPlayer player;
        attach(player);
        playAt(player, 7000);
        report(current(Maker::Upstream, 404));
        const quint64 failedGeneration = controller->streamGeneration();
        if (asked < 0)
            controller->retryStream(&player);
        else
            controller->retryStream(&player, asked);
        settle();

        QVERIFY(controller->streamGeneration() > failedGeneration);
        QVERIFY(!controller->proxySessionId().isEmpty());
        QCOMPARE(sessionOf(player), controller->proxySessionId());
        QCOMPARE(controller->restoreTarget(), expected);
        QVERIFY(controller->restoring());
    }

    // A retry puts the student back as the failure found them, or as they asked since: a lecture
    // that was playing plays on from the kept position without play being pressed, one that was
    // paused stays paused there, and a pause or a play pressed while the failure shows holds for
    // the retry. The failure itself offers play meanwhile.
    void retryResumesAsTheStudentWas_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<QString>("askedAfterTheFailure");
        QTest::addColumn<bool>("resumes");
        QTest::newRow("playing") << true << "" << true;
        QTest::newRow("paused") << false << "" << false;
        QTest::newRow("playing, paused after the failure") << true << "pause" << false;
        QTest::newRow("paused, played after the failure") << false << "play" << true;
    }

    void retryResumesAsTheStudentWas()
    {
        QFETCH(bool, playing);
        QFETCH(QString, askedAfterTheFailure);
        QFETCH(bool, resumes);
        ScriptedPlayer player;
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        playWithMediaInHand(player);
        QCOMPARE(completed.size(), 1);
        if (!playing) {
            controller->pause(&player);
            player.setReadState(QMediaPlayer::PausedState);
        }
        report(current(Maker::Upstream, 404));
        QVERIFY(!controller->intended());
        forgetTheLecture(player);
        if (askedAfterTheFailure == QLatin1String("pause"))
            controller->pause(&player);
        else if (askedAfterTheFailure == QLatin1String("play"))
            controller->play(&player);
        player.commands.clear();

        controller->retryStream(&player);
        settle();
        QVERIFY(controller->restoring());
        landOnTheNewStream(player, 7000);

        QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")), QStringList{"setPosition:7000"});
        QCOMPARE(completed.size(), 2);
        QCOMPARE(completed.last().first().toLongLong(), 7000LL);
        QCOMPARE(controller->intended(), resumes);
        QCOMPARE(player.playbackState(),
                 int(resumes ? QMediaPlayer::PlayingState : QMediaPlayer::PausedState));
        QCOMPARE(player.commands.contains(QStringLiteral("pause")), !resumes);
    }

    // A recovery acts on what the student wants when it acts, not on what they wanted when it was
    // set going: a pause, a play or a seek made while a transport recovery waits out its delay, or
    // while the sign-in refresh that a refusal asked for runs, holds for the stream it rebuilds, as
    // a pause does while the lecture opens. The play control shows from the rebuild on what the
    // rebuilt stream ends in.
    void aRecoveryActsOnWhatTheStudentWantsWhenItActs_data()
    {
        QTest::addColumn<bool>("refresh");
        QTest::addColumn<bool>("opening");
        QTest::addColumn<QString>("ask");
        for (const bool refresh : {false, true}) {
            const QByteArray recovery = refresh ? "a sign-in refresh" : "a transport recovery's delay";
            QTest::newRow(recovery + ", paused while the lecture opens") << refresh << true << "pause";
            QTest::newRow(recovery + ", paused while it plays") << refresh << false << "pause";
            QTest::newRow(recovery + ", played while paused") << refresh << false << "play";
            QTest::newRow(recovery + ", sought while it plays") << refresh << false << "seek";
        }
    }

    void aRecoveryActsOnWhatTheStudentWantsWhenItActs()
    {
        QFETCH(bool, refresh);
        QFETCH(bool, opening);
        QFETCH(QString, ask);
        if (refresh)
            signInWithRefresh(ProcessWideSession::held(renewedTokens()));
        ScriptedPlayer player;
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        qint64 target = 30000;
        if (opening) {
            attach(player, target);
        } else {
            playWithNothingFromTheNetwork(player);
            target = 7000;
            if (ask == QLatin1String("play"))
                controller->pause(&player);
        }
        const qsizetype restores = completed.size();
        report(refresh ? current(Maker::Upstream, 401) : current(Maker::Transport));
        if (refresh)
            QTRY_COMPARE_WITH_TIMEOUT(account.requestCount(kRefresh), 1, 60000);
        else
            QCOMPARE(playbackRecords(QStringLiteral("automatic_transport_recovery")).size(), 1);

        const bool resumes = ask != QLatin1String("pause");
        if (ask == QLatin1String("pause")) {
            controller->pause(&player);
        } else if (ask == QLatin1String("play")) {
            controller->play(&player);
        } else {
            target = 20000;
            controller->seek(&player, target);
        }
        QVERIFY(playbackRecords(QStringLiteral("quality_switch")).isEmpty());
        if (refresh) {
            account.release(kRefresh);
            QVERIFY(refreshesEnded());
        } else {
            passRecoveryDelay();
        }
        settle();

        QCOMPARE(playbackRecords(QStringLiteral("quality_switch")).size(), 1);
        QVERIFY(controller->restoring());
        QCOMPARE(controller->restoreTarget(), target);
        QCOMPARE(controller->intended(), resumes);
        if (!resumes)
            QVERIFY(!controller->buffering());
        landOnTheNewStream(player, target);
        QCOMPARE(completed.size(), restores + 1);
        QCOMPARE(completed.last().first().toLongLong(), target);
        QCOMPARE(controller->intended(), resumes);
        QCOMPARE(player.playbackState(),
                 int(resumes ? QMediaPlayer::PlayingState : QMediaPlayer::PausedState));
        QCOMPARE(failures.size(), 0);
    }

    // What a lecture's stream held is free once the student leaves it, not when a switch of
    // quality makes way for the next stream.
    void aLeaveIsToldAndASwitchIsNot()
    {
        ScriptedPlayer player;
        attach(player);
        QSignalSpy left(controller.get(), &StreamController::streamLeft);
        controller->abortStream(&player, QStringLiteral("quality_switch"));
        QCOMPARE(left.size(), 0);
        controller->abortStream(&player, QStringLiteral("navigation"));
        QCOMPARE(left.size(), 1);
    }

    void retryAfterAnAbortDoesNothing()
    {
        ScriptedPlayer player;
        attach(player);
        report(current(Maker::Upstream, 404));
        controller->abortStream(&player, QStringLiteral("stop"));
        const quint64 generation = controller->streamGeneration();
        const int sessionsBefore = int(recorder->withEvent(QStringLiteral("session_started")).size());
        controller->retryStream(&player);
        settle();

        QCOMPARE(controller->streamGeneration(), generation);
        QCOMPARE(int(recorder->withEvent(QStringLiteral("session_started")).size()), sessionsBefore);
        QVERIFY(controller->proxySessionId().isEmpty());
    }

    void aStaleTokenRebuildsOnce()
    {
        ScriptedPlayer player;
        attach(player);
        playAt(player, 9000);
        const QString first = controller->proxySessionId();
        report(current(Maker::Local, 404, {}, ProxyFailureReason::UnknownToken));
        settle();

        QVERIFY(!controller->proxySessionId().isEmpty());
        QVERIFY(controller->proxySessionId() != first);
        QCOMPARE(controller->restoreTarget(), qint64(0));
        QCOMPARE(playbackRecords(QStringLiteral("quality_switch")).size(), 1);

        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        report(current(Maker::Local, 404, {}, ProxyFailureReason::UnknownToken));
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().at(0).toString(), QStringLiteral("proxy_error"));
    }

    void transportRecoveryIsBudgeted()
    {
        ScriptedPlayer player;
        attach(player);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        const QList<int> delays{250, 500};
        for (int attempt = 1; attempt <= 2; ++attempt) {
            const QString before = controller->proxySessionId();
            report(current(Maker::Transport));
            const auto scheduled = playbackRecords(QStringLiteral("automatic_transport_recovery"));
            QCOMPARE(scheduled.size(), attempt);
            QCOMPARE(scheduled.last().fields.value(QStringLiteral("attempt")).toInt(), attempt);
            QCOMPARE(scheduled.last().fields.value(QStringLiteral("delay_ms")).toInt(),
                     delays.at(attempt - 1));
            // Another record while the step waits does nothing.
            report(current(Maker::Transport));
            QCOMPARE(playbackRecords(QStringLiteral("automatic_transport_recovery")).size(), attempt);

            QTRY_COMPARE_WITH_TIMEOUT(playbackRecords(QStringLiteral("quality_switch")).size(), attempt,
                                      60000);
            QCOMPARE(recorder->withEvent(QStringLiteral("connection_cache_cleared")).size(), attempt);
            settle();
            QVERIFY(!controller->proxySessionId().isEmpty());
            QVERIFY(controller->proxySessionId() != before);
            QCOMPARE(controller->attachedSourceUrl(), masterUrl());
        }
        QCOMPARE(failures.size(), 0);
        report(current(Maker::Transport));
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().at(0).toString(), QStringLiteral("playback_retryable"));
        QCOMPARE(failures.first().at(2).toString(),
                 QStringLiteral("Playback was interrupted. Check your connection and try again."));
    }

    void aScheduledRecoveryIsVoided_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("stop") << "stop";
        QTest::newRow("retry") << "retry";
        QTest::newRow("quality") << "quality";
    }

    void aScheduledRecoveryIsVoided()
    {
        QFETCH(QString, how);
        ScriptedPlayer player;
        attach(player);
        report(current(Maker::Transport));
        QCOMPARE(playbackRecords(QStringLiteral("automatic_transport_recovery")).size(), 1);
        if (how == QLatin1String("stop"))
            controller->abortStream(&player, QStringLiteral("stop"));
        else if (how == QLatin1String("retry"))
            controller->retryStream(&player);
        else
            controller->selectQuality(&player, QStringLiteral("720p"), masterUrl(), QStringLiteral("lec-1"));
        settle();
        const int switches = int(playbackRecords(QStringLiteral("quality_switch")).size());
        const int cleared = int(recorder->withEvent(QStringLiteral("connection_cache_cleared")).size());

        passRecoveryDelay();
        QCOMPARE(int(playbackRecords(QStringLiteral("quality_switch")).size()), switches);
        QCOMPARE(int(recorder->withEvent(QStringLiteral("connection_cache_cleared")).size()), cleared);
    }

    void aStepVoidedBySwitchLeavesRecoveryPossible()
    {
        ScriptedPlayer player;
        attach(player);
        report(current(Maker::Transport));
        // A switch the recovery did not make: same epoch, new generation.
        controller->switchStream(&player, masterUrl(), QStringLiteral("lec-1"), 3000);
        settle();
        const QString afterSwitch = controller->proxySessionId();
        QVERIFY(!afterSwitch.isEmpty());
        passRecoveryDelay();
        QVERIFY(recorder->withEvent(QStringLiteral("connection_cache_cleared")).isEmpty());
        QCOMPARE(playbackRecords(QStringLiteral("quality_switch")).size(), 1);

        report(current(Maker::Transport));
        QCOMPARE(playbackRecords(QStringLiteral("classified_source_failure")).size(), 2);
        const auto scheduled = playbackRecords(QStringLiteral("automatic_transport_recovery"));
        QCOMPARE(scheduled.size(), 2);
        QCOMPARE(scheduled.last().fields.value(QStringLiteral("attempt")).toInt(), 2);
    }

    void abortForASwitchKeepsTheRestore()
    {
        ScriptedPlayer player;
        attach(player, 4000);
        const QString first = controller->proxySessionId();
        deliver(first, 0, 10000);
        const QVariantList delivered{QVariantMap{{QStringLiteral("startMs"), qlonglong(0)},
                                                 {QStringLiteral("endMs"), qlonglong(10000)}}};
        QCOMPARE(controller->ranges(), delivered);
        report(current(Maker::Transport));
        QCOMPARE(playbackRecords(QStringLiteral("automatic_transport_recovery")).size(), 1);
        const QString timeline = controller->bufferTimelineId();

        controller->abortStream(&player, QStringLiteral("quality_switch"));
        QVERIFY(controller->restoring());
        QCOMPARE(controller->bufferTimelineId(), timeline);
        QVERIFY(playbackRecords(QStringLiteral("restore_cancelled")).isEmpty());

        // The switch the abort made way for attaches its session, during the recovery's delay.
        controller->switchStream(&player, masterUrl(), QStringLiteral("lec-1"), 4000);
        settle();
        const QString second = controller->proxySessionId();
        QVERIFY(!second.isEmpty() && second != first);
        QCOMPARE(controller->bufferTimelineId(), timeline);
        // What the first session delivered is still there for the second: a later stretch that
        // the second delivers refreshes the range, which still reads the first one's.
        deliver(second, 30000, 34000);
        QCOMPARE(controller->ranges(), delivered);

        // The scheduled recovery is still under way: a transport failure of the new stream waits
        // for it instead of scheduling another.
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        report(current(Maker::Transport));
        QCOMPARE(playbackRecords(QStringLiteral("classified_source_failure")).size(), 2);
        QCOMPARE(playbackRecords(QStringLiteral("automatic_transport_recovery")).size(), 1);
        // Its step then finds the stream switched and gives way; the next failure takes the
        // budget's second attempt.
        passRecoveryDelay();
        QVERIFY(recorder->withEvent(QStringLiteral("connection_cache_cleared")).isEmpty());
        report(current(Maker::Transport));
        const auto scheduled = playbackRecords(QStringLiteral("automatic_transport_recovery"));
        QCOMPARE(scheduled.size(), 2);
        QCOMPARE(scheduled.last().fields.value(QStringLiteral("attempt")).toInt(), 2);
        QCOMPARE(failures.size(), 0);
    }

    void abortEndsTheStream_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("logged");
        QTest::newRow("stop") << "stop"
                              << "other";
        QTest::newRow("navigation") << "navigation"
                                    << "navigation";
        QTest::newRow("headphones") << "headphones_disconnected"
                                    << "headphones_disconnected";
        QTest::newRow("destruction") << "player_destruction"
                                     << "player_destruction";
    }

    void abortEndsTheStream()
    {
        QFETCH(QString, reason);
        QFETCH(QString, logged);
        ScriptedPlayer player;
        attach(player, 4000);
        const quint64 generation = controller->streamGeneration();
        const QString session = controller->proxySessionId();
        controller->abortStream(&player, reason);
        settle();

        QVERIFY(!controller->restoring());
        QVERIFY(controller->bufferTimelineId().isEmpty());
        QVERIFY(controller->attachedSourceUrl().isEmpty());
        const auto aborted = playbackRecords(QStringLiteral("stream_aborted"));
        QCOMPARE(aborted.size(), 1);
        QCOMPARE(aborted.first().field(QStringLiteral("reason")), logged);
        const auto cancelled = playbackRecords(QStringLiteral("restore_cancelled"));
        QCOMPARE(cancelled.size(), 1);
        QCOMPARE(cancelled.first().fields.value(QStringLiteral("generation")).toULongLong(), generation);
        QCOMPARE(cancelled.first().field(QStringLiteral("stage")), QStringLiteral("readiness"));
        QCOMPARE(stopsOf(session).first().field(QStringLiteral("reason")), reason);
    }

    void abortOfAnotherPlayerStillStopsIt()
    {
        ScriptedPlayer player;
        attach(player);
        ScriptedPlayer other;
        controller->abortStream(&other, QStringLiteral("stop"));

        QVERIFY(playbackRecords(QStringLiteral("stream_aborted")).isEmpty());
        QVERIFY(other.commands.contains(QStringLiteral("stop")));
        QCOMPARE(other.commands.last(), QStringLiteral("setSource:"));
        QVERIFY(controller->bufferTimelineId().isEmpty());
    }

    // A refusal that asks for a fresh sign-in rebuilds the stream once under the renewed one; the
    // same refusal of the renewed one ends the stream with what it means: a 401 (the sign-in is
    // not taken), a plain 403 (access to the lecture withdrawn).
    void aSignInRefreshRebuildsTheStreamOnce_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("401") << 401 << "session_expired"
                             << "Your sign-in session has ended.";
        QTest::newRow("403") << 403 << "access_denied"
                             << "The video provider denied access to this stream.";
    }

    void aSignInRefreshRebuildsTheStreamOnce()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, message);
        signInWithRefresh(renewedTokens());
        ScriptedPlayer player;
        attach(player, 6000);
        const QString first = controller->proxySessionId();
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        report(current(Maker::Upstream, status));
        QVERIFY(refreshesEnded());
        settle();

        QCOMPARE(account.requestCount(kRefresh), 1);
        const auto switches = playbackRecords(QStringLiteral("quality_switch"));
        QCOMPARE(switches.size(), 1);
        QCOMPARE(switches.first().field(QStringLiteral("target_fp")),
                 DiagnosticLogger::fingerprint(masterUrl()));
        QCOMPARE(controller->attachedSourceUrl(), masterUrl());
        QCOMPARE(controller->restoreTarget(), qint64(6000));
        QVERIFY(!controller->proxySessionId().isEmpty() && controller->proxySessionId() != first);
        QCOMPARE(sessionOf(player), controller->proxySessionId());
        QCOMPARE(failures.size(), 0);

        // The next one in the same stream ends it without asking again.
        report(current(Maker::Upstream, status));
        QCOMPARE(failures.size(), 1);
        const QList<QVariant> shown = failures.first();
        QCOMPARE(shown.at(0).toString(), code);
        QCOMPARE(shown.at(1).toString(), QStringLiteral("upstream_backend"));
        QCOMPARE(shown.at(2).toString(), message);
        QCOMPARE(shown.at(3).toBool(), true);
        QCOMPARE(shown.at(4).toBool(), false);
        // Only the barrier's own refresh follows; one asked by the stream would have switched.
        QVERIFY(refreshesEnded());
        QCOMPARE(account.requestCount(kRefresh), 2);
        QCOMPARE(playbackRecords(QStringLiteral("quality_switch")).size(), 1);
    }

    void aQualityChoiceKeepsTheUsedRefresh_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("path");
        QTest::newRow("a rendition") << "720p"
                                     << "/720p.m3u8";
        // Auto on the master that plays: no switch.
        QTest::newRow("auto") << "auto"
                              << "/master.m3u8";
        QTest::newRow("AUTO") << "AUTO"
                              << "/master.m3u8";
    }

    void aQualityChoiceKeepsTheUsedRefresh()
    {
        QFETCH(QString, label);
        QFETCH(QString, path);
        signInWithRefresh(renewedTokens());
        ScriptedPlayer player;
        attach(player);
        report(current(Maker::Upstream, 401));
        QVERIFY(refreshesEnded());
        settle();
        controller->selectQuality(&player, label, origin->url(path).toString(), QStringLiteral("lec-1"), 0);
        settle();
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        report(current(Maker::Upstream, 401));

        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().at(0).toString(), QStringLiteral("session_expired"));
        QVERIFY(refreshesEnded());
        QCOMPARE(account.requestCount(kRefresh), 2);
    }

    void aRefusedRefreshEndsTheStream()
    {
        signInWithRefresh(refusedRefresh());
        ScriptedPlayer player;
        attach(player);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        report(current(Maker::Upstream, 401));
        QVERIFY(refreshesEnded());

        QCOMPARE(account.requestCount(kRefresh), 1);
        QCOMPARE(failures.size(), 1);
        const QList<QVariant> shown = failures.first();
        QCOMPARE(shown.at(0).toString(), QStringLiteral("session_expired"));
        QCOMPARE(shown.at(1).toString(), QStringLiteral("upstream_backend"));
        QCOMPARE(shown.at(2).toString(), QStringLiteral("Your sign-in session has ended."));
        QCOMPARE(shown.at(3).toBool(), true);
        QCOMPARE(shown.at(4).toBool(), false);
        QVERIFY(player.source().isEmpty());
        QVERIFY(playbackRecords(QStringLiteral("quality_switch")).isEmpty());
    }

    // A sign-in renewed for one stream expires in turn: once the renewed one has brought media, its
    // own expiry is renewed too, whether the media came for the player or ahead of it (once playback
    // runs on prefetched segments, the player's own requests are all cache hits). A refusal before
    // any media came (from the network; the cache proves nothing of a sign-in) ends the stream, as
    // a refresh would fare no better.
    void aRenewedSignInIsRenewedOnceItBroughtMedia_data()
    {
        QTest::addColumn<QString>("mediaCame");
        QTest::newRow("media came") << QStringLiteral("for the player");
        QTest::newRow("media came ahead of the player") << QStringLiteral("by prefetch");
        QTest::newRow("only cached media came") << QStringLiteral("from the cache");
    }

    void aRenewedSignInIsRenewedOnceItBroughtMedia()
    {
        QFETCH(QString, mediaCame);
        const bool mediaFromTheNetwork = mediaCame != QLatin1String("from the cache");
        signInWithRefresh(renewedTokens());
        ScriptedPlayer player;
        attach(player, 6000);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        report(current(Maker::Upstream, 401));
        QVERIFY(refreshesEnded());
        settle();
        QCOMPARE(playbackRecords(QStringLiteral("quality_switch")).size(), 1);

        if (mediaCame == QLatin1String("for the player")) {
            networkTransfer();
        } else {
            const bool prefetched = mediaCame == QLatin1String("by prefetch");
            QMetaObject::invokeMethod(
                server,
                [this, prefetched, session = controller->proxySessionId()] {
                    if (prefetched)
                        Q_EMIT server->prefetchTransfer(session, 100000, 400);
                    else
                        Q_EMIT server->segmentTransfer(session, 100000, 20, true);
                },
                Qt::BlockingQueuedConnection);
            QCoreApplication::sendPostedEvents();
        }
        report(current(Maker::Upstream, 401));
        QVERIFY(refreshesEnded());
        settle();

        if (!mediaFromTheNetwork) {
            QCOMPARE(failures.size(), 1);
            QCOMPARE(failures.first().at(0).toString(), QStringLiteral("session_expired"));
            // The second refresh is the barrier's own.
            QCOMPARE(account.requestCount(kRefresh), 2);
            return;
        }
        QCOMPARE(failures.size(), 0);
        // Two refreshes of the stream, each joined by the barrier's waiter.
        QCOMPARE(account.requestCount(kRefresh), 2);
        QCOMPARE(playbackRecords(QStringLiteral("quality_switch")).size(), 2);
        QCOMPARE(sessionOf(player), controller->proxySessionId());

        // The third renewal's sign-in is refused before it brought anything: the end.
        report(current(Maker::Upstream, 401));
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().at(0).toString(), QStringLiteral("session_expired"));
    }

    // The player's requests that fail while the refresh runs are answered by that refresh.
    void refusalsWhileTheRefreshRunsWaitForIt()
    {
        signInWithRefresh(ProcessWideSession::held(renewedTokens()));
        ScriptedPlayer player;
        attach(player);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        report(current(Maker::Upstream, 401));
        QTRY_COMPARE_WITH_TIMEOUT(account.requestCount(kRefresh), 1, 60000);
        report(current(Maker::Upstream, 401));
        report(current(Maker::Upstream, 403));
        QCOMPARE(failures.size(), 0);

        account.release(kRefresh);
        QVERIFY(refreshesEnded());
        settle();

        QCOMPARE(failures.size(), 0);
        QCOMPARE(playbackRecords(QStringLiteral("quality_switch")).size(), 1);
        QVERIFY(!controller->proxySessionId().isEmpty());
    }

    // With media in hand an outage is waited out: no rebuild throws away what the player holds
    // (the proxy is told to hold the player's requests meanwhile), the network's answer ends it,
    // and the failure shows only once the player has run dry and the outage lasts past its grace.
    // A paused player never runs dry: paused through an outage past the grace, nothing shows until
    // the student plays and the player runs dry.
    void anOutageWithMediaInHandIsWaitedOut_data()
    {
        QTest::addColumn<bool>("runsDry");
        QTest::addColumn<bool>("outlastsTheGrace");
        QTest::addColumn<bool>("paused");
        QTest::newRow("the network answers while media lasts") << false << false << false;
        QTest::newRow("the network answers within the grace") << true << false << false;
        QTest::newRow("the outage outlasts the grace") << true << true << false;
        QTest::newRow("paused, the outage outlasts the grace") << true << true << true;
    }

    void anOutageWithMediaInHandIsWaitedOut()
    {
        QFETCH(bool, runsDry);
        QFETCH(bool, outlastsTheGrace);
        QFETCH(bool, paused);
        StreamControllerSettings settings = handSettings();
        settings.outageGraceMs = outlastsTheGrace ? 50 : 600000;
        makeController(settings);
        ScriptedPlayer player;
        QVERIFY(!proxyHoldsThroughOutage());
        playWithMediaInHand(player);
        QVERIFY(proxyHoldsThroughOutage());
        const QString session = controller->proxySessionId();
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        if (paused)
            controller->pause(&player);

        report(current(Maker::Upstream, 503));
        report(current(Maker::Transport));

        QCOMPARE(playbackRecords(QStringLiteral("transport_outage")).size(), 1);
        QVERIFY(playbackRecords(QStringLiteral("automatic_transport_recovery")).isEmpty());
        QVERIFY(playbackRecords(QStringLiteral("quality_switch")).isEmpty());
        QCOMPARE(controller->proxySessionId(), session);
        if (paused) {
            // Sampled long past the grace: no deadline is set, so none can pass.
            clockMs += 60000;
            sampleAfter(100);
            QVERIFY(playbackRecords(QStringLiteral("transport_outage_grace")).isEmpty());
            QVERIFY(!controller->buffering());
            QCOMPARE(failures.size(), 0);
            controller->play(&player);
        }
        if (runsDry) {
            controller->setBuffering(true);
            QVERIFY(proxyHoldsThroughOutage());
        }
        if (outlastsTheGrace) {
            QVERIFY(failures.wait(60000));
            QCOMPARE(failures.size(), 1);
            QCOMPARE(failures.first().at(0).toString(), QStringLiteral("playback_retryable"));
            QCOMPARE(failures.first().at(1).toString(), QStringLiteral("network_transport"));
            QCOMPARE(failures.first().at(3).toBool(), false);
            QCOMPARE(failures.first().at(4).toBool(), true);
            return;
        }
        sourceAnswers();
        const auto ended = playbackRecords(QStringLiteral("transport_outage_ended"));
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.first().field(QStringLiteral("how")), QStringLiteral("source_answered"));
        // A later failure of the network starts a new outage, still without a rebuild.
        report(current(Maker::Transport));
        QCOMPARE(playbackRecords(QStringLiteral("transport_outage")).size(), 2);
        QVERIFY(playbackRecords(QStringLiteral("quality_switch")).isEmpty());
        QCOMPARE(failures.size(), 0);
    }

    // Once the player has been given media from the source, a failure of the network is an outage
    // to wait out wherever the player stands: also after a seek past all it holds, with nothing in
    // hand, and in a stream a switch made afterwards, which the proxy holds from its first request
    // on. A player given nothing of its own yet (prefetched media alone, then sought past) has its
    // stream rebuilt within the budget.
    void aFailureOnceThePlayerWasGivenMediaIsWaitedOut_data()
    {
        QTest::addColumn<bool>("given");
        QTest::addColumn<bool>("switched");
        QTest::newRow("nothing given yet: rebuilt") << false << false;
        QTest::newRow("given, then a seek past all held: waited out") << true << false;
        QTest::newRow("given, then a switch: waited out") << true << true;
    }

    void aFailureOnceThePlayerWasGivenMediaIsWaitedOut()
    {
        QFETCH(bool, given);
        QFETCH(bool, switched);
        ScriptedPlayer player;
        playWithMediaInHand(player);
        if (given)
            networkTransfer();
        controller->seek(&player, 45000);
        sampleAfter(100);
        QCOMPARE(controller->bufferedAhead(), 0);
        if (switched) {
            controller->switchStream(&player, masterUrl(), QStringLiteral("lec-1"), 45000);
            settle();
        }
        // Held either way: through the outage waited out, or until the rebuild's stop answers them.
        QVERIFY(proxyHoldsThroughOutage());
        const QString session = controller->proxySessionId();

        report(current(Maker::Transport));

        QCOMPARE(playbackRecords(QStringLiteral("transport_outage")).size(), given ? 1 : 0);
        QCOMPARE(playbackRecords(QStringLiteral("automatic_transport_recovery")).size(), given ? 0 : 1);
        QCOMPARE(playbackRecords(QStringLiteral("quality_switch")).size(), switched ? 1 : 0);
        QCOMPARE(controller->proxySessionId(), session);
    }

    // A seek asked for while the player waits on an outage for the media of its last seek is kept
    // until the player has landed there, then given: given at once, Qt 6.4 would wait up to a
    // second for the first seek's pipeline. The player has landed once it shows a picture after the
    // seek (paused, it shows one and plays nothing), or has been seen there and played on; a picture
    // already on its way when the seek was given says nothing. With the network back, the kept seek
    // waits for that landing, which the media's return brings; a player whose pictures cannot be
    // counted is given it at once. The newest kept seek wins. Meanwhile it is where the student is:
    // a quality chosen lands there, and so does the retry of a failure.
    void aSeekDuringAnOutageWaitsForTheLastOne_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("the player plays on from the first target") << "plays on";
        QTest::newRow("paused, the player shows the first target") << "paused picture";
        QTest::newRow("a picture on its way before the first seek") << "stale picture";
        QTest::newRow("the network is back, and the player shows the first target") << "back";
        QTest::newRow("the network is back, with no pictures to count") << "back unseen";
        QTest::newRow("a quality is chosen") << "quality";
        QTest::newRow("a failure shows, and is retried") << "failure";
    }

    void aSeekDuringAnOutageWaitsForTheLastOne()
    {
        QFETCH(QString, then);
        ScriptedPlayer player;
        playWithMediaInHand(player);
        // The player's pictures go nowhere that counts them.
        player.videoSink = then != QLatin1String("back unseen");
        networkTransfer();
        controller->seek(&player, 45000);
        if (then == QLatin1String("stale picture"))
            player.showFrame();
        report(current(Maker::Transport));
        QCOMPARE(playbackRecords(QStringLiteral("transport_outage")).size(), 1);
        QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).last(),
                 QStringLiteral("setPosition:45000"));
        const qsizetype seeksBefore = player.commandsNamed(QStringLiteral("setPosition")).size();

        controller->seek(&player, 10000);
        controller->seek(&player, 50000);
        QCOMPARE(playbackRecords(QStringLiteral("seek_kept")).size(), 2);
        QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).size(), seeksBefore);

        if (then == QLatin1String("plays on")) {
            // Where it stood before the seek tells nothing; at the target, and then past it, it has
            // settled.
            for (const qint64 position : {7000, 45000, 46000, 46400}) {
                player.setReadPosition(position);
                sampleAfter(100);
                QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).size(), seeksBefore);
            }
            player.setReadPosition(46500);
            sampleAfter(100);
            QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).last(),
                     QStringLiteral("setPosition:50000"));
            QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).size(), seeksBefore + 1);
            // Given, it is a seek like any other: the next one waits for the player to land on it in
            // turn, outage or not, and goes once the player shows where it took it.
            sourceAnswers();
            controller->seek(&player, 20000);
            QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).size(), seeksBefore + 1);
            landsAndTakesTheNext(player, 20000);
            return;
        }
        const auto keptGiven = [&](const QString &after) {
            QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).last(),
                     QStringLiteral("setPosition:50000"));
            QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).size(), seeksBefore + 1);
            const auto given = playbackRecords(QStringLiteral("seek_kept_given"));
            QCOMPARE(given.size(), 1);
            QCOMPARE(given.first().fields.value(QStringLiteral("position_ms")).toLongLong(), qint64(50000));
            QCOMPARE(given.first().field(QStringLiteral("after")), after);
        };
        if (then == QLatin1String("paused picture") || then == QLatin1String("stale picture")) {
            controller->pause(&player);
            player.setReadState(QMediaPlayer::PausedState);
            player.setReadPosition(45000);
            sampleAfter(100);
            QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).size(), seeksBefore);
            if (then == QLatin1String("stale picture"))
                return;
            player.showFrame();
            sampleAfter(100);
            keptGiven(QStringLiteral("landed"));
            // Paused still, in the same outage: the player has the kept seek's media to wait for now,
            // and the next seek waits for its landing in turn, which the picture there shows.
            QCoreApplication::sendPostedEvents();
            controller->seek(&player, 30000);
            QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).size(), seeksBefore + 1);
            player.showFrame();
            sampleAfter(100);
            QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).last(),
                     QStringLiteral("setPosition:30000"));
            QCOMPARE(player.commandsNamed(QStringLiteral("pause")).size(), 1);
            QCOMPARE(player.commandsNamed(QStringLiteral("play")).size(), 1);
            return;
        }
        if (then == QLatin1String("back") || then == QLatin1String("back unseen")) {
            networkTransfer();
            QCOMPARE(playbackRecords(QStringLiteral("transport_outage_ended")).size(), 1);
            sampleAfter(100);
            if (then == QLatin1String("back unseen")) {
                keptGiven(QStringLiteral("network_back"));
                return;
            }
            QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).size(), seeksBefore);
            // The last seek asked is the one that counts.
            controller->seek(&player, 55000);
            controller->seek(&player, 50000);
            player.setReadPosition(45000);
            player.showFrame();
            sampleAfter(100);
            keptGiven(QStringLiteral("landed"));
            // With no outage, the next seek waits in turn for the landing on the one given.
            controller->seek(&player, 20000);
            QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).size(), seeksBefore + 1);
            landsAndTakesTheNext(player, 20000);
            return;
        }
        if (then == QLatin1String("quality")) {
            controller->selectQuality(&player, QStringLiteral("360p"), masterUrl(), QStringLiteral("lec-1"));
            QCOMPARE(controller->restoreTarget(), qint64(50000));
            return;
        }
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        report(current(Maker::Upstream, 404));
        QCOMPARE(failures.size(), 1);
        controller->retryStream(&player);
        QCOMPARE(controller->restoreTarget(), qint64(50000));
    }

    // So it is for the seek of a restore (a quality chosen during the outage): a seek asked for while
    // the restoring player waits for the media of the restore's own seek becomes the restore's
    // target, and is given once the player has got to the first and played on.
    void aSeekDuringARestoreInAnOutageWaitsForTheRestoresSeek()
    {
        ScriptedPlayer player;
        playWithMediaInHand(player);
        networkTransfer();
        report(current(Maker::Transport));
        controller->selectQuality(&player, QStringLiteral("360p"), masterUrl(), QStringLiteral("lec-1"),
                                  45000);
        settle();
        playAt(player, 0);
        sampleAfter(100);
        QVERIFY(controller->restoring());
        QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).last(),
                 QStringLiteral("setPosition:45000"));
        const qsizetype seeksBefore = player.commandsNamed(QStringLiteral("setPosition")).size();

        controller->seek(&player, 50000);
        QCOMPARE(controller->restoreTarget(), qint64(50000));
        for (const qint64 position : {45000, 46000}) {
            player.setReadPosition(position);
            sampleAfter(100);
            QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).size(), seeksBefore);
        }
        player.setReadPosition(46500);
        sampleAfter(100);
        QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).last(),
                 QStringLiteral("setPosition:50000"));
        QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).size(), seeksBefore + 1);
        QCOMPARE(controller->restoreTarget(), qint64(50000));
        QVERIFY(controller->restoring());
    }

    // So it is for a restore's seek: asked for again during the outage, after a seek that was kept,
    // it drops the kept one, and the restore lands where its own seek took the player.
    void aSeekBackToWhereTheRestoreGoesDropsTheKeptOne()
    {
        ScriptedPlayer player;
        playWithMediaInHand(player);
        networkTransfer();
        report(current(Maker::Transport));
        controller->selectQuality(&player, QStringLiteral("360p"), masterUrl(), QStringLiteral("lec-1"),
                                  45000);
        settle();
        playAt(player, 0);
        sampleAfter(100);
        QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).last(),
                 QStringLiteral("setPosition:45000"));
        const qsizetype seeksBefore = player.commandsNamed(QStringLiteral("setPosition")).size();
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);

        controller->seek(&player, 50000);
        controller->seek(&player, 45000);
        QCOMPARE(playbackRecords(QStringLiteral("seek_in_place")).size(), 1);
        QCOMPARE(controller->restoreTarget(), qint64(45000));
        sourceAnswers();
        reachSegment(44000, 46000);
        for (const qint64 position : {45000, 45100, 45200}) {
            player.showFrame();
            player.setReadPosition(position);
            sampleAfter(100);
        }
        QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")).size(), seeksBefore);
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed.first().first().toLongLong(), 45000LL);
        QVERIFY(playbackRecords(QStringLiteral("seek_kept_given")).isEmpty());
    }

    // A seek to where the player stands takes it nowhere: Qt 6.4 does nothing for it and shows no
    // picture, so it is not given and leaves no landing to wait for. Paused where it stands, or
    // playing within a frame of it, and an outage noted after: the next seek reaches the player at
    // once. A seek to where the seek under way goes drops a seek kept meanwhile, and the player
    // lands where it was going, given nothing more.
    void aSeekToWhereThePlayerStandsIsNotGiven_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<bool>("underWay");
        QTest::newRow("paused, where it stands") << true << qint64(0) << false;
        QTest::newRow("paused, a second time where it sought") << true << qint64(0) << true;
        QTest::newRow("playing, a frame ahead") << false << qint64(40) << false;
        QTest::newRow("playing, a frame behind") << false << qint64(-40) << false;
        QTest::newRow("playing, a second time where it sought") << false << qint64(0) << true;
    }

    void aSeekToWhereThePlayerStandsIsNotGiven()
    {
        QFETCH(bool, paused);
        QFETCH(qint64, offset);
        QFETCH(bool, underWay);
        ScriptedPlayer player;
        playWithMediaInHand(player);
        networkTransfer();
        if (paused)
            controller->pause(&player);
        qint64 standsAt = player.position();
        if (underWay) {
            // Sought there, and landed: the picture there has been shown.
            controller->seek(&player, 12000);
            QCoreApplication::sendPostedEvents();
            player.showFrame();
            sampleAfter(100);
            standsAt = 12000;
        }
        const auto seeksGiven = [&] { return player.commandsNamed(QStringLiteral("setPosition")); };
        const qsizetype seeksBefore = seeksGiven().size();

        controller->seek(&player, standsAt + offset);
        QCOMPARE(seeksGiven().size(), seeksBefore);
        QCOMPARE(playbackRecords(QStringLiteral("seek_in_place")).size(), 1);
        report(current(Maker::Transport));
        QCOMPARE(playbackRecords(QStringLiteral("transport_outage")).size(), 1);
        controller->seek(&player, 45000);
        QCOMPARE(seeksGiven().size(), seeksBefore + 1);
        QCOMPARE(seeksGiven().last(), QStringLiteral("setPosition:45000"));
        QVERIFY(playbackRecords(QStringLiteral("seek_kept")).isEmpty());

        // Under way in the outage: a seek kept, then one to where the first goes, which drops it.
        controller->seek(&player, 50000);
        QCOMPARE(playbackRecords(QStringLiteral("seek_kept")).size(), 1);
        controller->seek(&player, 45000);
        QCOMPARE(playbackRecords(QStringLiteral("seek_in_place")).size(), 2);
        QCoreApplication::sendPostedEvents();
        player.showFrame();
        sampleAfter(100);
        QCOMPARE(seeksGiven().size(), seeksBefore + 1);
        QVERIFY(playbackRecords(QStringLiteral("seek_kept_given")).isEmpty());
        QCOMPARE(player.playbackState(),
                 paused ? int(QMediaPlayer::PausedState) : int(QMediaPlayer::PlayingState));
    }

    // What cannot pass stays final with media in hand: a refusal, a missing segment, a refused key.
    void aRefusalWithMediaInHandStaysFinal_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QString>("shown");
        QTest::newRow("403") << 403 << QByteArray("COURSE_ACCESS_DENIED") << "access_denied";
        QTest::newRow("404") << 404 << QByteArray() << "source_unavailable";
        QTest::newRow("refused key") << 502 << QByteArray("INVALID_CONTENT_KEY") << "playback_setup_failed";
    }

    void aRefusalWithMediaInHandStaysFinal()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, code);
        QFETCH(QString, shown);
        ScriptedPlayer player;
        playWithMediaInHand(player);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);

        report(current(Maker::Upstream, status, code));

        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().at(0).toString(), shown);
        QVERIFY(playbackRecords(QStringLiteral("transport_outage")).isEmpty());
    }

    // A refresh that answers once the student has moved on, or once another failure of the same
    // stream has shown, neither brings that stream back nor fails what plays now.
    void aLateRefreshLeavesTheNewStreamAlone_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("renewed");
        for (const QString &meanwhile :
             {QStringLiteral("another lecture"), QStringLiteral("aborted"), QStringLiteral("failed")}) {
            QTest::newRow(qPrintable(meanwhile + QStringLiteral(", renewed"))) << meanwhile << true;
            QTest::newRow(qPrintable(meanwhile + QStringLiteral(", refused"))) << meanwhile << false;
        }
    }

    void aLateRefreshLeavesTheNewStreamAlone()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, renewed);
        const bool anotherLecture = meanwhile == QLatin1String("another lecture");
        const bool failed = meanwhile == QLatin1String("failed");
        signInWithRefresh(ProcessWideSession::held(renewed ? renewedTokens() : refusedRefresh()));
        ScriptedPlayer player;
        attach(player);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        report(current(Maker::Upstream, 401));
        QTRY_COMPARE_WITH_TIMEOUT(account.requestCount(kRefresh), 1, 60000);

        const QString secondUrl = origin->url(QStringLiteral("/second.m3u8")).toString();
        const QString firstUrl = controller->attachedSourceUrl();
        if (anotherLecture)
            controller->attachStream(&player, secondUrl, QStringLiteral("lec-2"), 0);
        else if (failed)
            report(current(Maker::Upstream, 404));
        else
            controller->abortStream(&player, QStringLiteral("stop"));
        const QUrl sourceBefore = player.source();
        const QString sessionBefore = controller->proxySessionId();
        account.release(kRefresh);
        QVERIFY(refreshesEnded());
        settle();

        QCOMPARE(failures.size(), failed ? 1 : 0);
        QCOMPARE(playbackRecords(QStringLiteral("failure_displayed")).size(), failed ? 1 : 0);
        QVERIFY(playbackRecords(QStringLiteral("quality_switch")).isEmpty());
        QCOMPARE(player.source(), sourceBefore);
        QCOMPARE(controller->proxySessionId(), sessionBefore);
        QCOMPARE(controller->attachedSourceUrl(),
                 anotherLecture ? secondUrl : (failed ? firstUrl : QString()));
    }
};

QTEST_MAIN(tst_StreamFailures)
#include "tst_StreamFailures.moc"
