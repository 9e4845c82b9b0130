#include "ScriptedPlayer.h"
#include "StreamTestRig.h"
#include "app/DiagnosticLogger.h"
#include "hlsproxy/HlsProxyServer.h"
#include "media/CryptoManager.h"
#include "playback/StreamSourceChoice.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using Kind = StreamSourceChoice::Kind;
using Facts = StreamSourceChoice::DownloadFacts;

namespace {

const QRegularExpression kLoopbackUrl(QStringLiteral(
    "^http://127\\.0\\.0\\.1:\\d+/playlist\\.m3u8\\?token=[0-9a-f-]{36}&session=[A-Za-z0-9_-]{43}"
    "&generation=1$"));

} // namespace

// Attaching a lecture's stream: the source chosen, the proxy session registered before the player
// gets its loopback URL, and the previous stream taken down.
class tst_StreamAttach : public QObject, protected StreamTestRig
{
    Q_OBJECT

private:
    QString masterUrl() const { return origin->url(QStringLiteral("/master.m3u8")).toString(); }

    // A round trip through the proxy thread, then everything it posted back: a stopped session
    // and the switch waiting for it have then run.
    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            waitForProxyThread();
            QCoreApplication::sendPostedEvents();
        }
    }

    // The session the player's current source names.
    static QString sessionOf(const ScriptedPlayer &player) { return queryValue(player.source(), "session"); }

    TokenInfo resolvedTopPlaylist(const ScriptedPlayer &player) const
    {
        TokenInfo token;
        (void)server->resolveToken(queryValue(player.source(), QStringLiteral("token")), token);
        return token;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startProxy(Records::Detailed)); }

    void init()
    {
        QVERIFY(openOrigin());
        downloads.clear();
        makeController();
    }

    void cleanup()
    {
        controller.reset();
        QVERIFY(closeOrigin());
    }

    void anythingButAPlayerIsRefused()
    {
        QObject notAPlayer;
        QSignalSpy restoration(controller.get(), &StreamController::restorationActiveChanged);
        controller->attachStream(&notAPlayer, masterUrl(), QStringLiteral("lec-1"));

        QCOMPARE(controller->streamGeneration(), quint64(0));
        QVERIFY(controller->proxySessionId().isEmpty());
        QVERIFY(controller->bufferTimelineId().isEmpty());
        QCOMPARE(restoration.size(), 0);
        QVERIFY(recorder->withEvent(QStringLiteral("session_started")).isEmpty());
        // The diagnostics log keeps Qt's messages; this warning is the only one.
        QStringList warnings;
        for (const auto &record : recorder->inCategory(QStringLiteral("qt"))) {
            if (record.level == QLatin1String("warning"))
                warnings.append(record.field(QStringLiteral("message")));
        }
        QCOMPARE(warnings,
                 QStringList{QStringLiteral("StreamController: Invalid QMediaPlayer passed from QML!")});
    }

    void freshAttachHandsThePlayerARegisteredSession()
    {
        ScriptedPlayer player;
        bool registeredFirst = false;
        player.onSetSource = [&](const QUrl &url) {
            TokenInfo token;
            registeredFirst = server->sessionState(queryValue(url, QStringLiteral("session"))) ==
                                  HlsProxyServer::SessionState::Active &&
                              server->resolveToken(queryValue(url, QStringLiteral("token")), token) ==
                                  HlsTokenRegistry::Resolution::Resolved;
        };
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 0);

        QVERIFY2(kLoopbackUrl.match(player.source().toString()).hasMatch(),
                 qPrintable(player.source().toString()));
        QVERIFY(registeredFirst);
        const QString sessionId = sessionOf(player);
        QCOMPARE(controller->proxySessionId(), sessionId);
        QCOMPARE(server->sessionState(sessionId), HlsProxyServer::SessionState::Active);
        SessionInfo info;
        QVERIFY(server->getSession(sessionId, info));
        QCOMPARE(info.playbackKey.size(), 16);
        QCOMPARE(info.playbackIv.size(), 16);
        QCOMPARE(info.masterIv, CryptoManager::instance()->getOrCreateMasterIv(QStringLiteral("lec-1")));
        QCOMPARE(info.generation, quint64(1));
        const TokenInfo token = resolvedTopPlaylist(player);
        QCOMPARE(token.url, masterUrl());
        QCOMPARE(token.startMs, qint64(-1));
        QCOMPARE(token.sessionId, sessionId);

        const QList<quorin::test::LogRecorder::Record> playback =
            recorder->inCategory(QStringLiteral("playback"));
        qsizetype milestone = -1;
        qsizetype attached = -1;
        for (qsizetype index = 0; index < playback.size(); ++index) {
            if (playback.at(index).event == QLatin1String("cold_start_milestone") &&
                playback.at(index).field(QStringLiteral("milestone")) == QLatin1String("attach"))
                milestone = index;
            if (playback.at(index).event == QLatin1String("stream_attached"))
                attached = index;
        }
        QVERIFY(milestone >= 0 && attached > milestone);
        const quorin::test::LogRecorder::Record &record = playback.at(attached);
        QCOMPARE(record.field(QStringLiteral("kind")), QStringLiteral("hls"));
        QCOMPARE(record.fields.value(QStringLiteral("generation")).toULongLong(), 1ULL);
        QCOMPARE(record.fields.value(QStringLiteral("position_ms")).toLongLong(), 0LL);
        QCOMPARE(record.fields.value(QStringLiteral("downloaded")).toBool(), false);
        QCOMPARE(record.field(QStringLiteral("session_fp")), DiagnosticLogger::fingerprint(sessionId));
        // The restore waits for a player that can take the seek; nothing has loaded yet.
        QVERIFY(controller->restoring());
        QCOMPARE(controller->currentRestoreStage(), StreamController::Readiness);
        QVERIFY(player.commandsNamed(QStringLiteral("setPosition")).isEmpty());
    }

    void negativeStartRestoresToZeroButLogsTheValueGiven()
    {
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), -5000);
        QCOMPARE(controller->restoreTarget(), qint64(0));
        const auto attached = playbackRecords(QStringLiteral("stream_attached"));
        QCOMPARE(attached.size(), 1);
        QCOMPARE(attached.first().fields.value(QStringLiteral("position_ms")).toLongLong(), -5000LL);
    }

    void theSameStreamOnTheSamePlayerChangesNothing()
    {
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 0);
        const QString sessionId = controller->proxySessionId();
        const QString timeline = controller->bufferTimelineId();
        QSignalSpy restoration(controller.get(), &StreamController::restorationActiveChanged);
        const bool restoringBefore = controller->restoring();
        player.commands.clear();

        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 0);

        QCOMPARE(controller->streamGeneration(), quint64(1));
        QCOMPARE(restoration.size(), 0);
        QCOMPARE(controller->restoring(), restoringBefore);
        QCOMPARE(controller->proxySessionId(), sessionId);
        QCOMPARE(controller->bufferTimelineId(), timeline);
        QVERIFY(player.commandsNamed(QStringLiteral("setSource")).isEmpty());
        QCOMPARE(recorder->withEvent(QStringLiteral("session_started")).size(), 1);
        QCOMPARE(server->sessionState(sessionId), HlsProxyServer::SessionState::Active);

        // The live session's reports still belong to the current generation.
        Q_EMIT server->segmentReached(sessionId, 1, QStringLiteral("rendition"), 0, 2000);
        QTRY_VERIFY_WITH_TIMEOUT(controller->sourceWasReached(), 60000);
    }

    void anotherStreamOnTheSamePlayerReplacesTheSession()
    {
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 0);
        const QString first = controller->proxySessionId();

        controller->attachStream(&player, origin->url(QStringLiteral("/other.m3u8")).toString(),
                                 QStringLiteral("lec-2"), 0);

        QVERIFY(controller->proxySessionId() != first);
        QVERIFY(server->sessionState(first) != HlsProxyServer::SessionState::Active);
        const auto stops = stopsOf(first);
        QCOMPARE(stops.size(), 1);
        QCOMPARE(stops.first().field(QStringLiteral("reason")), QStringLiteral("stream_replaced"));
        QCOMPARE(controller->streamGeneration(), quint64(2));
        QCOMPARE(sessionOf(player), controller->proxySessionId());
    }

    void anHlsStreamOnAnotherPlayerStopsTheFirst()
    {
        ScriptedPlayer first;
        ScriptedPlayer second;
        controller->attachStream(&first, masterUrl(), QStringLiteral("lec-1"), 0);
        const QString firstSession = controller->proxySessionId();
        first.commands.clear();

        controller->attachStream(&second, origin->url(QStringLiteral("/second.m3u8")).toString(),
                                 QStringLiteral("lec-2"), 0);

        QCOMPARE(first.commands, (QStringList{QStringLiteral("stop"), QStringLiteral("setSource:")}));
        QVERIFY(first.source().isEmpty());
        const auto stops = stopsOf(firstSession);
        QCOMPARE(stops.size(), 1);
        QCOMPARE(stops.first().field(QStringLiteral("reason")), QStringLiteral("stream_replaced"));
        QCOMPARE(controller->attachedPlayer(), &second);
    }

    void theRestoreMachinesAttachKeepsTheGenerationAndTimeline()
    {
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 0);
        const QString timeline = controller->bufferTimelineId();
        controller->switchStream(&player, origin->url(QStringLiteral("/720p.m3u8")).toString(),
                                 QStringLiteral("lec-1"), 3000);
        settle();

        // The switch raised the generation once; its attach raised nothing more.
        QCOMPARE(controller->streamGeneration(), quint64(2));
        QCOMPARE(controller->bufferTimelineId(), timeline);
        QCOMPARE(controller->restoreTarget(), qint64(3000));
        QCOMPARE(queryValue(player.source(), QStringLiteral("generation")), QStringLiteral("2"));
        QVERIFY(playbackRecords(QStringLiteral("restore_cancelled")).isEmpty());
    }

    void anotherLectureDuringARestoreStartsFromItsOwnPosition_data()
    {
        QTest::addColumn<bool>("switchPending");
        QTest::newRow("the first still loading") << false;
        QTest::newRow("a switch of the first waiting for its old session") << true;
    }

    void anotherLectureDuringARestoreStartsFromItsOwnPosition()
    {
        QFETCH(bool, switchPending);
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 90000);
        if (switchPending)
            controller->switchStream(&player, origin->url(QStringLiteral("/720p.m3u8")).toString(),
                                     QStringLiteral("lec-1"), 90000);
        const quint64 firstGeneration = controller->streamGeneration();
        const QString secondUrl = origin->url(QStringLiteral("/second.m3u8")).toString();

        controller->attachStream(&player, secondUrl, QStringLiteral("lec-2"), 4000);
        const QString secondSession = controller->proxySessionId();
        // Whatever the first lecture still had queued (its old session's stop, its zero-delay
        // step) has arrived after this.
        settle();

        QCOMPARE(controller->streamGeneration(), firstGeneration + 1);
        QVERIFY(controller->restoring());
        QCOMPARE(controller->restoreTarget(), qint64(4000));
        QCOMPARE(controller->attachedSourceUrl(), secondUrl);
        QCOMPARE(controller->proxySessionId(), secondSession);
        QCOMPARE(sessionOf(player), secondSession);
        const auto cancelled = playbackRecords(QStringLiteral("restore_cancelled"));
        QCOMPARE(cancelled.size(), 1);
        QCOMPARE(cancelled.first().fields.value(QStringLiteral("generation")).toULongLong(), firstGeneration);
        QCOMPARE(cancelled.first().field(QStringLiteral("reason")), QStringLiteral("stream_replaced"));

        player.commands.clear();
        player.setReadStatus(QMediaPlayer::LoadedMedia);
        player.setReadDuration(120000);
        player.setReadSeekable(true);
        QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")), QStringList{"setPosition:4000"});
    }

    void autoQualityForAFirstPlaylist_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("download");
        QTest::addColumn<bool>("livePlayer");
        QTest::addColumn<bool>("autoOn");

        QTest::newRow("lower-case .m3u8") << "/master.m3u8" << false << false << true;
        QTest::newRow("upper-case .M3U8") << "/MASTER.M3U8" << false << false << true;
        QTest::newRow("PLAYLIST in capitals") << "/video/PLAYLIST" << false << false << true;
        QTest::newRow("Playlist mixed case") << "/video/Playlist" << false << false << true;
        QTest::newRow("an MP4 file") << "/video.mp4" << false << false << false;
        QTest::newRow("a download") << "/master.m3u8" << true << false << false;
        QTest::newRow("while a live player is attached") << "/master.m3u8" << false << true << false;
    }

    void autoQualityForAFirstPlaylist()
    {
        QFETCH(QString, path);
        QFETCH(bool, download);
        QFETCH(bool, livePlayer);
        QFETCH(bool, autoOn);
        ScriptedPlayer live;
        if (livePlayer) {
            // A downloaded HLS lecture leaves Auto off and its player attached.
            downloads.insert(QStringLiteral("offline"),
                             Facts{true, true, origin->url("/offline.m3u8").toString(), {}});
            controller->attachStream(&live, origin->url(QStringLiteral("/offline.m3u8")).toString(),
                                     QStringLiteral("offline"));
            QVERIFY(!controller->autoQualityOn());
            QCOMPARE(controller->attachedPlayer(), &live);
        }
        if (download)
            downloads.insert(QStringLiteral("lec-1"), Facts{true, true, QString(), {}});
        QSignalSpy quality(controller.get(), &StreamController::qualityStateChanged);
        ScriptedPlayer player;

        controller->attachStream(&player, origin->url(path).toString(), QStringLiteral("lec-1"));

        QCOMPARE(controller->autoQualityOn(), autoOn);
        QCOMPARE(controller->requestedQuality(), QStringLiteral("Auto"));
        // The mode was "Auto" already: only whether a downloaded copy plays changes, from the
        // download attached before, or to the one attached now.
        QCOMPARE(controller->playsDownload(), download);
        QCOMPARE(quality.size(), download || livePlayer ? 1 : 0);
    }

    void sourceChoice_data()
    {
        QTest::addColumn<QString>("lectureId");
        QTest::addColumn<bool>("downloaded");
        QTest::addColumn<bool>("hlsDownload");
        QTest::addColumn<QString>("playbackUrl");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("effectiveUrl");

        const QString mp4 = QStringLiteral("https://media.example/video.mp4");
        const QString hls = QStringLiteral("https://media.example/master.m3u8");
        QTest::newRow("downloaded MP4: offline file under url")
            << "lec" << true << false << QString() << mp4 << int(Kind::OfflineMp4) << mp4;
        QTest::newRow("downloaded HLS: proxy from playbackUrl")
            << "lec" << true << true << "https://media.example/720/index.m3u8" << hls << int(Kind::Hls)
            << "https://media.example/720/index.m3u8";
        QTest::newRow("downloaded HLS whose playbackUrl says Index.M3U8")
            << "lec" << true << true << "https://media.example/720/Index.M3U8" << hls << int(Kind::Hls)
            << "https://media.example/720/Index.M3U8";
        QTest::newRow("downloaded HLS whose playbackUrl says only playlist")
            << "lec" << true << true << "https://media.example/720/playlist" << hls << int(Kind::Hls)
            << "https://media.example/720/playlist";
        QTest::newRow("downloaded HLS without a playbackUrl plays url")
            << "lec" << true << true << QString() << hls << int(Kind::Hls) << hls;
        QTest::newRow("online PLAYLIST in capitals: online MP4")
            << "lec" << false << false << QString() << "https://media.example/v/PLAYLIST"
            << int(Kind::OnlineMp4) << "https://media.example/v/PLAYLIST";
        QTest::newRow("online .m3u8: proxy")
            << "lec" << false << false << QString() << hls << int(Kind::Hls) << hls;
        QTest::newRow("online lower-case playlist: proxy")
            << "lec" << false << false << QString() << "https://media.example/v/playlist" << int(Kind::Hls)
            << "https://media.example/v/playlist";
        QTest::newRow("online MP4") << "lec" << false << false << QString() << mp4 << int(Kind::OnlineMp4)
                                    << mp4;
        QTest::newRow("empty lecture id: never downloaded")
            << QString() << true << true << "https://media.example/720/index.m3u8" << mp4
            << int(Kind::OnlineMp4) << mp4;
    }

    void sourceChoice()
    {
        QFETCH(QString, lectureId);
        QFETCH(bool, downloaded);
        QFETCH(bool, hlsDownload);
        QFETCH(QString, playbackUrl);
        QFETCH(QString, url);
        QFETCH(int, kind);
        QFETCH(QString, effectiveUrl);
        const auto query = [&](const QString &) { return Facts{downloaded, hlsDownload, playbackUrl, {}}; };

        const StreamSourceChoice::Choice choice = StreamSourceChoice::choose(url, lectureId, query);

        QCOMPARE(int(choice.kind), kind);
        QCOMPARE(choice.effectiveUrl, effectiveUrl);
        QCOMPARE(choice.downloaded, downloaded && !lectureId.isEmpty());
    }

    // Through the controller: a download recorded as HLS reaches the proxy from its playback URL,
    // whatever letter case its playlist name has.
    void aDownloadedHlsLecturePlaysThroughTheProxy()
    {
        const QString playbackUrl = origin->url(QStringLiteral("/720/Index.M3U8")).toString();
        downloads.insert(QStringLiteral("lec-1"), Facts{true, true, playbackUrl, {}});
        ScriptedPlayer player;

        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));

        QCOMPARE(resolvedTopPlaylist(player).url, playbackUrl);
        QCOMPARE(controller->attachedSourceUrl(), playbackUrl);
        QVERIFY(controller->attachedDownload());
        const auto attached = playbackRecords(QStringLiteral("stream_attached"));
        QCOMPARE(attached.size(), 1);
        QCOMPARE(attached.first().fields.value(QStringLiteral("downloaded")).toBool(), true);
    }

    void destroyingThePlayerEndsItsSession_data()
    {
        QTest::addColumn<int>("streams");
        QTest::newRow("one stream") << 1;
        QTest::newRow("two streams, one after the other") << 2;
    }

    void destroyingThePlayerEndsItsSession()
    {
        QFETCH(int, streams);
        auto player = std::make_unique<ScriptedPlayer>();
        for (int stream = 0; stream < streams; ++stream)
            controller->attachStream(player.get(),
                                     origin->url(QStringLiteral("/s%1/index.m3u8").arg(stream)).toString(),
                                     QStringLiteral("lec-1"));
        const QString live = controller->proxySessionId();

        player.reset();

        QVERIFY(controller->proxySessionId().isEmpty());
        QVERIFY(controller->attachedSourceUrl().isEmpty());
        QCOMPARE(controller->attachedPlayer(), nullptr);
        QVERIFY(!controller->intended());
        QVERIFY(server->sessionState(live) != HlsProxyServer::SessionState::Active);
        int destructions = 0;
        for (const auto &record : recorder->withEvent(QStringLiteral("session_stopped")))
            destructions += record.field(QStringLiteral("reason")) == QLatin1String("player_destruction");
        QCOMPARE(destructions, 1);
        QCOMPARE(stopsOf(live).size(), 1);
    }

    void aFailingRandomSourceRegistersNothing_data()
    {
        QTest::addColumn<int>("failingDraw");
        QTest::newRow("playback key") << 1;
        QTest::newRow("playback IV") << 2;
        QTest::newRow("session id") << 3;
    }

    void aFailingRandomSourceRegistersNothing()
    {
        QFETCH(int, failingDraw);
        StreamControllerSettings settings = handSettings();
        int draws = 0;
        settings.random = [&](int count) {
            return ++draws == failingDraw ? QByteArray() : quorin::ProxySessionFactory::systemRandom(count);
        };
        makeController(settings);
        QStringList order;
        AppFailure failure;
        connect(controller.get(), &StreamController::playbackFailed, this, [&](const AppFailure &reported) {
            order.append(QStringLiteral("playbackFailed"));
            failure = reported;
        });
        QList<QVariantList> failures;
        connect(controller.get(), &StreamController::playbackFailure, this,
                [&](const QString &code, const QString &provenance, const QString &message, bool terminal,
                    bool retryable) {
                    order.append(QStringLiteral("playbackFailure"));
                    failures.append({code, provenance, message, terminal, retryable});
                });
        ScriptedPlayer player;

        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));

        QCOMPARE(order, (QStringList{QStringLiteral("playbackFailed"), QStringLiteral("playbackFailure")}));
        QCOMPARE(
            failures.first(),
            (QVariantList{QStringLiteral("playback_setup_failed"), QStringLiteral("local_proxy"),
                          QStringLiteral("The secure playback session could not be created."), true, false}));
        QCOMPARE(failure.category, QStringLiteral("playback"));
        QCOMPARE(failure.severity, QStringLiteral("critical"));
        QCOMPARE(failure.technicalDetails, QStringLiteral("local_proxy"));
        QVERIFY(failure.supportRecommended);
        QVERIFY(recorder->withEvent(QStringLiteral("session_started")).isEmpty());
        QVERIFY(player.commandsNamed(QStringLiteral("setSource")).isEmpty());
        QVERIFY(controller->proxySessionId().isEmpty());
        QVERIFY(!controller->restoring());
        QVERIFY(!controller->intended());
        QCOMPARE(playbackRecords(QStringLiteral("failure_displayed")).size(), 1);
    }
};

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    tst_StreamAttach test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_StreamAttach.moc"
