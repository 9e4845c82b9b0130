/*
 * Checks how StreamController picks and changes renditions in Auto mode, mostly with a
 * ScriptedPlayer and a clock moved by hand. Each case has its own origin and controller, while one
 * proxy serves them all. Discovery really fetches the master from the origin, but transfers,
 * prefetches, demands and deliveries are emitted as the proxy server's signals on its thread and
 * then delivered here by hand. A typical test attaches the master, discovers, settles the switch
 * and completes the restore before it feeds samples. playedEndToEnd runs real media through a real
 * player instead.
 */
#include "../hlsproxy/RealPlayerRun.h"
#include "ScriptedPlayer.h"
#include "StreamTestRig.h"
#include "app/DiagnosticLogger.h"
#include "hlsproxy/HlsProxyServer.h"
#include "hlsproxy/ProxyFailureReport.h"
#include "testsupport/MediaFixtures.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>

namespace {

using quorin::test::FixtureServer;
using quorin::test::MediaFixtures;
using quorin::test::RealPlayer;

// One variant of a test's master playlist. The height also names it: 540 lines give the folder
// "540p" that renditionUrl(540) points to and the label "540p" that the checks expect.
struct Rendition
{
    int height = 0;
    qint64 bandwidth = 0; // 0: no BANDWIDTH attribute
};

// Writes the variants in the order given, so that a caller can list them unsorted. The width
// follows at 16:9 in integers: 540 lines give 540 * 16 / 9 = 960.
QByteArray masterOf(const QList<Rendition> &renditions)
{
    QByteArray body = "#EXTM3U\n#EXT-X-VERSION:3\n";
    for (const Rendition &rendition : renditions) {
        QByteArray attributes = "RESOLUTION=" + QByteArray::number(rendition.height * 16 / 9) + "x" +
                                QByteArray::number(rendition.height);
        // A variant without a rate gets no attribute at all rather than a zero; startRendition
        // looks for the word in the playlist to tell which kind of master it was given.
        if (rendition.bandwidth > 0)
            attributes = "BANDWIDTH=" + QByteArray::number(rendition.bandwidth) + "," + attributes;
        // The address is relative, so under /master.m3u8 it resolves to /540p/index.m3u8, the very
        // URL renditionUrl builds. The fingerprints that demand() and deliver() send rest on the
        // two being equal.
        body += "#EXT-X-STREAM-INF:" + attributes + "\n" + QByteArray::number(rendition.height) +
                "p/index.m3u8\n";
    }
    return body;
}

// Slowest first, so that an index here is also the adaptive index the tests compare: 1 is 540p and
// 2 is 720p.
const QList<Rendition> kLadder{{360, 800000}, {540, 1800000}, {720, 2800000}, {1080, 5000000}};

// A rendition playlist played over `passes` times, each pass with segment URLs of its own (a query
// the fixture server ignores), so that neither the proxy's cache nor its prefetch takes one pass
// for another; long enough for Auto to step down and back up while it plays.
QByteArray repeatedRendition(const QByteArray &playlist, int passes)
{
    // Everything before the first segment is the header and is written once. The playlist must
    // hold at least one #EXTINF, which the caller checks first; without one there is no place to
    // split it.
    const qsizetype firstSegment = playlist.indexOf("#EXTINF");
    QByteArray body = playlist.left(firstSegment);
    const QList<QByteArray> lines = playlist.mid(firstSegment).split('\n');
    for (int pass = 0; pass < passes; ++pass) {
        // Each new pass starts the same media over, so its timestamps jump back, and HLS wants
        // such a break marked before the segment it affects. The first pass follows the header and
        // needs no mark.
        if (pass > 0)
            body += "#EXT-X-DISCONTINUITY\n";
        for (const QByteArray &line : lines) {
            // The end marker is dropped from every pass and written once after the last; left in
            // place it would end the lecture after one pass. Empty lines go too, such as the one
            // split() yields after a final newline.
            if (line.isEmpty() || line.startsWith("#EXT-X-ENDLIST"))
                continue;
            // Tags are copied unchanged and only addresses get the query: in the fourth pass
            // "segment001.ts" becomes "segment001.ts?pass=3".
            body += line.startsWith('#') ? line : line + "?pass=" + QByteArray::number(pass);
            body += '\n';
        }
    }
    return body + "#EXT-X-ENDLIST\n";
}

} // namespace

// The client's Auto quality: the start rendition chosen from the master playlist, the throughput
// of each network-served segment feeding the rendition choice, and what the player is told.
class tst_AutoQuality : public QObject, protected StreamTestRig
{
    Q_OBJECT

private:
    // Built from the origin on each call, as init() opens a new one for every case and a URL kept
    // from an earlier case would not belong to it.
    QString url(const QString &path) const { return origin->url(path).toString(); }
    QString masterUrl() const { return url(QStringLiteral("/master.m3u8")); }
    QString renditionUrl(int height) const { return url(QStringLiteral("/%1p/index.m3u8").arg(height)); }

    // Carries a switch through its hops between the two threads. A round waits for the proxy
    // thread to finish what was posted to it and then delivers what it posted back; that may post
    // to the proxy again, hence more than one round. Tests call this before they read
    // attachedSourceUrl() after a switch.
    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            waitForProxyThread();
            QCoreApplication::sendPostedEvents();
        }
    }

    // Emitted where the proxy emits them, then delivered as the controller's queue delivers them.
    // The controller weighs a transfer once what was queued behind it (its segment's delivery)
    // has arrived: a second round delivers that step.
    void transfer(const QString &session, qint64 bytes, qint64 elapsedMs, bool cacheHit = false)
    {
        // The blocking call returns once the signal has been emitted on the server's thread, so
        // the controller's queued copy is already waiting when the posted events are sent below.
        // It must be called from another thread than the server's, or it would deadlock.
        QMetaObject::invokeMethod(
            server,
            [this, session, bytes, elapsedMs, cacheHit] {
                Q_EMIT server->segmentTransfer(session, bytes, elapsedMs, cacheHit);
            },
            Qt::BlockingQueuedConnection);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
    }
    // A transfer of the current session. The id is read at the moment of the call, so after a
    // switch the test has to settle first for the sample to belong to the new stream.
    void transfer(qint64 bytes, qint64 elapsedMs, bool cacheHit = false)
    {
        transfer(controller->proxySessionId(), bytes, elapsedMs, cacheHit);
    }
    // Takes the session explicitly so that a test can also report for a foreign one. A single
    // round of delivery is enough here: prefetchesAloneClimbToTheTop sees the recommendation right
    // after its third prefetch.
    void prefetch(const QString &session, qint64 bytes, qint64 elapsedMs)
    {
        QMetaObject::invokeMethod(
            server,
            [this, session, bytes, elapsedMs] { Q_EMIT server->prefetchTransfer(session, bytes, elapsedMs); },
            Qt::BlockingQueuedConnection);
        QCoreApplication::sendPostedEvents();
    }
    // Tells the controller that the player asked for a segment of this rendition. The proxy names
    // a rendition by the fingerprint of its playlist URL, so the URL has to be exactly the one
    // discovery resolved from the master.
    void demand(const QString &renditionPlaylistUrl)
    {
        const QString session = controller->proxySessionId();
        const QString rendition = DiagnosticLogger::fingerprint(renditionPlaylistUrl);
        QMetaObject::invokeMethod(
            server, [this, session, rendition] { Q_EMIT server->segmentDemanded(session, rendition); },
            Qt::BlockingQueuedConnection);
        QCoreApplication::sendPostedEvents();
    }
    // Has the same parameter types as the rig's deliver() and hides it, but the first argument is
    // a playlist URL, not a session id. It reports the stretch for the current session; with the
    // player at 30000, a stretch from 0 to 60000 leaves 30 s buffered ahead.
    void deliver(const QString &renditionPlaylistUrl, qint64 startMs, qint64 endMs)
    {
        const QString session = controller->proxySessionId();
        const QString rendition = DiagnosticLogger::fingerprint(renditionPlaylistUrl);
        QMetaObject::invokeMethod(
            server,
            [this, session, rendition, startMs, endMs] {
                Q_EMIT server->segmentDelivered(session, rendition, startMs, endMs);
            },
            Qt::BlockingQueuedConnection);
        QCoreApplication::sendPostedEvents();
    }

    // Discovery of the master the controller plays, answered.
    void discover(const QByteArray &body)
    {
        FixtureServer::Response response;
        response.body = body;
        origin->setResponse(QStringLiteral("/master.m3u8"), response);
        // Both spies exist before the request goes out, so neither ending can be missed. A failed
        // discovery ends the wait as well, which is why callers check the lists or the source
        // themselves afterwards.
        QSignalSpy ready(controller.get(), &StreamController::qualitiesReady);
        QSignalSpy failed(controller.get(), &StreamController::qualityDiscoveryFailed);
        controller->discoverQualities(masterUrl());
        QVERIFY2(QTest::qWaitFor([&] { return ready.count() + failed.count() > 0; }, 60000),
                 "the discovery never ended");
    }

    // Auto mode playing the master, its start switch behind it: discovery afterwards only sets
    // the lists up.
    void playMasterThenDiscover(ScriptedPlayer &player, const QList<Rendition> &renditions = kLadder)
    {
        // The restore has to complete on the master before discovery: that settles the pending
        // start, so the later answer fills in the renditions without moving the stream.
        // Discovering first would switch to 540p, as playStartRendition does.
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));
        completeRestore(player);
        QVERIFY(!controller->autoStartIsPending());
        discover(masterOf(renditions));
        QCOMPARE(controller->attachedSourceUrl(), masterUrl());
    }

    // Auto mode moved from the master to its start rendition, and playing there.
    void playStartRendition(ScriptedPlayer &player)
    {
        // Here discovery comes while the start is still pending, so it switches the stream. The
        // restore that follows belongs to the rendition, not to the master, and the playing state
        // is set last, leaving the tests with 540p under way and a step possible both down and up.
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));
        discover(masterOf(kLadder));
        settle();
        QCOMPARE(controller->attachedSourceUrl(), renditionUrl(540));
        completeRestore(player);
        player.setReadState(QMediaPlayer::PlayingState);
        QCOMPARE(controller->playingRendition(), QStringLiteral("540p"));
    }

private Q_SLOTS:
    // The proxy is started once for all cases, so nothing a test checks may depend on its being
    // fresh.
    void initTestCase() { QVERIFY(startProxy()); }

    void init()
    {
        // The download list is a member and outlives a case, so it is emptied here: the
        // "downloaded lecture" row enters "lec-1", the id that later cases stream online. The
        // clock is set back as well, so each case counts its spans from the same time.
        QVERIFY(openOrigin());
        downloads.clear();
        clockMs = 1000;
        makeController();
    }

    void cleanup()
    {
        // The controller goes before the origin, so that its stream is let go while the server it
        // reads from still answers. The test's player, a local of the test function, has already
        // been destroyed by now.
        controller.reset();
        // A real player's connections may take a while to wind down.
        QVERIFY(closeOrigin(30000));
    }

    // The expected start depends on the frame already shown. With a 480-line frame 540p is too
    // tall, which leaves only 360p of the ladder; with no frame the limit is 720 lines and 540p is
    // chosen. Without bandwidths the start is the lowest rendition.
    void startRendition_data()
    {
        QTest::addColumn<QByteArray>("master");
        QTest::addColumn<int>("frameHeight");
        QTest::addColumn<QStringList>("adaptiveOrder");
        QTest::addColumn<QString>("start");
        // What the adaptive policy is given, in the adaptive order.
        QTest::addColumn<QList<qint64>>("policyBandwidths");
        const QStringList ladder{"360p", "540p", "720p", "1080p"};
        const QList<qint64> rates{800000, 1800000, 2800000, 5000000};
        // A variant without a bandwidth is taken as too fast for any network.
        const QList<qint64> unknown(4, 2305843009213693951);
        QTest::newRow("no frame yet: up to 720 lines") << masterOf(kLadder) << 0 << ladder << "540p" << rates;
        QTest::newRow("480-line frame") << masterOf(kLadder) << 480 << ladder << "360p" << rates;
        QTest::newRow("listed out of order")
            << masterOf({kLadder[3], kLadder[1], kLadder[0], kLadder[2]}) << 0 << ladder << "540p" << rates;
        QTest::newRow("no bandwidths: by height, lowest first")
            << masterOf({{720, 0}, {360, 0}, {1080, 0}, {540, 0}}) << 0 << ladder << "360p" << unknown;
    }

    void startRendition()
    {
        QFETCH(QByteArray, master);
        QFETCH(int, frameHeight);
        QFETCH(QStringList, adaptiveOrder);
        QFETCH(QString, start);
        QFETCH(QList<qint64>, policyBandwidths);
        ScriptedPlayer player;
        player.shownFrameHeight = frameHeight;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 30000);
        const quint64 attached = controller->streamGeneration();
        discover(master);

        QStringList order;
        for (const HlsVariant &variant : controller->adaptiveRenditions()) {
            order.append(variant.label);
            if (!master.contains("BANDWIDTH"))
                QCOMPARE(variant.bandwidth, qint64(0));
        }
        QCOMPARE(order, adaptiveOrder);
        QCOMPARE(controller->autoQualityPolicy().bandwidths(), policyBandwidths);
        QCOMPARE(controller->adaptiveRenditions().at(controller->adaptiveRenditionIndex()).label, start);
        QCOMPARE(controller->autoQualityPolicy().currentIndex(), controller->adaptiveRenditionIndex());
        // The start switch, once, to the restore target.
        QCOMPARE(controller->pendingRendition(), start);
        // Exactly one generation more means exactly one switch. It must also carry over the 30000
        // ms given to attachStream, or the lecture would start from the beginning.
        QCOMPARE(controller->streamGeneration(), attached + 1);
        settle();
        QCOMPARE(controller->attachedSourceUrl(), renditionUrl(start.chopped(1).toInt()));
        QCOMPARE(controller->restoreTarget(), 30000);

        // Watched only from here, after discovery and the switch have sent their own changes, so
        // the count of 1 belongs to the completed restore alone.
        QSignalSpy changed(controller.get(), &StreamController::qualityStateChanged);
        completeRestore(player);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(controller->playingRendition(), start);
        QVERIFY(!controller->autoStartIsPending());
        QVERIFY(controller->pendingRendition().isEmpty());
        QCOMPARE(controller->qualityDisplayLabel(), QStringLiteral("Auto \u00B7 %1").arg(start));

        // Asked again (the download popup): the lists are set up again, nothing switches.
        const quint64 playing = controller->streamGeneration();
        // The start is no longer pending, so the second answer rebuilds the lists but must leave
        // the playing stream alone. A changed generation here would mean that opening the download
        // popup interrupts the lecture.
        discover(master);
        QCOMPARE(controller->streamGeneration(), playing);
        QCOMPARE(controller->attachedSourceUrl(), renditionUrl(start.chopped(1).toInt()));
        QCOMPARE(controller->adaptiveRenditions().size(), 4);
    }

    void startSwitchFromThePlayingMaster()
    {
        // Auto chosen again while the master plays: the start switch keeps the play position.
        ScriptedPlayer player;
        // The completed restore uses up the first pending start; choosing Auto again asks for a
        // new one. The master's answer is set before selectQuality because that call starts the
        // discovery itself, and until the answer arrives the master stays attached.
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));
        completeRestore(player);
        player.setReadPosition(42000);
        FixtureServer::Response response;
        response.body = masterOf(kLadder);
        origin->setResponse(QStringLiteral("/master.m3u8"), response);
        QSignalSpy ready(controller.get(), &StreamController::qualitiesReady);
        controller->selectQuality(&player, QStringLiteral("Auto"), masterUrl(), QStringLiteral("lec-1"));
        QCOMPARE(controller->attachedSourceUrl(), masterUrl());
        QVERIFY(ready.wait(60000));
        QCOMPARE(controller->pendingRendition(), QStringLiteral("540p"));
        QCOMPARE(controller->restoreTarget(), 42000);
        settle();
        QCOMPARE(controller->attachedSourceUrl(), renditionUrl(540));
    }

    // The master Auto replaces by its start rendition loads paused (stopping it while it plays
    // holds the interface thread); the start rendition plays as soon as the player has it.
    void theStartRenditionPlaysAtOnce()
    {
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));
        QVERIFY(!player.commands.contains(QStringLiteral("play")));
        // Forgets the master's commands, so that a "play" found later can only come from the
        // switch.
        player.commands.clear();

        discover(masterOf(kLadder));
        settle();

        QCOMPARE(controller->attachedSourceUrl(), renditionUrl(540));
        // Looks for the last time the current source was set, since the switch may set other
        // sources before it. A "play" counts only after that point; one given earlier would not
        // have been for the rendition.
        const qsizetype source =
            player.commands.lastIndexOf(QStringLiteral("setSource:") + player.source().toString());
        QVERIFY(source >= 0);
        QVERIFY(player.commands.mid(source + 1).contains(QStringLiteral("play")));
        // Still restoring, which shows that the play command did not wait for the restore to
        // finish.
        QVERIFY(controller->restoring());
    }

    // Playing on from prefetched segments, the player's every request is a cache hit: the
    // prefetches alone measure the network, and Auto climbs to the top where it has room.
    void prefetchesAloneClimbToTheTop()
    {
        ScriptedPlayer player;
        playStartRendition(player);
        const QString session = controller->proxySessionId();
        // Two steps up, 540p to 720p and then 720p to 1080p. At 16 Mbit/s there is room for 1080p
        // from the start, yet Auto climbs one rendition at a time and needs new samples and new
        // spans for each step.
        for (const int height : {720, 1080}) {
            const int below = height == 720 ? 540 : 720;
            demand(renditionUrl(below));
            deliver(renditionUrl(below), 0, 120000);
            QVERIFY(controller->bufferedAhead() >= 20000);
            QVERIFY(!controller->buffering());
            // Beyond every span since the last switch and the start.
            clockMs += 25000;
            for (int sample = 0; sample < 3; ++sample) {
                clockMs += 1000;
                // 2 MB in 20 ms looks like 800 Mbit/s, but it came from the cache and says nothing
                // about the network. The check after it shows that neither this hit nor the one or
                // two prefetches weighed so far cause a step; the third prefetch does.
                transfer(2000000, 20, true);
                QCOMPARE(controller->pendingRendition(), QString());
                // 2 MB in 1 s: 16 Mbit/s, room for the 1080-line rendition.
                prefetch(controller->proxySessionId(), 2000000, 1000);
            }
            QCOMPARE(controller->pendingRendition(), QStringLiteral("%1p").arg(height));
            settle();
            QCOMPARE(controller->attachedSourceUrl(), renditionUrl(height));
            completeRestore(player);
            QCOMPARE(controller->playingRendition(), QStringLiteral("%1p").arg(height));
        }
        // The switches brought a new proxy session, which is why the loop asks the controller for
        // the id at each prefetch instead of reusing the one read at the start.
        QVERIFY(controller->proxySessionId() != session);
        QCOMPARE(playbackRecords(QStringLiteral("auto_quality_recommendation")).size(), 2);
    }

    void noStartSwitch_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("downloaded lecture") << "downloaded";
        QTest::newRow("failed discovery") << "failed";
        QTest::newRow("player gone") << "gone";
    }

    // Three ways in which discovery must not move the stream. The player is held by pointer so
    // that the "player gone" row can destroy it while the controller still has the stream
    // attached.
    void noStartSwitch()
    {
        QFETCH(QString, situation);
        auto player = std::make_unique<ScriptedPlayer>();
        if (situation == QLatin1String("downloaded")) {
            downloads.insert(QStringLiteral("lec-1"), {true, true, masterUrl(), {}});
            controller->attachStream(player.get(), masterUrl(), QStringLiteral("lec-1"));
            QVERIFY(controller->attachedDownload());
            // Auto chosen on the downloaded lecture: the list still comes.
            FixtureServer::Response response;
            response.body = masterOf(kLadder);
            origin->setResponse(QStringLiteral("/master.m3u8"), response);
            QSignalSpy ready(controller.get(), &StreamController::qualitiesReady);
            controller->selectQuality(player.get(), QStringLiteral("Auto"), masterUrl(),
                                      QStringLiteral("lec-1"));
            QVERIFY(controller->autoQualityOn());
            const quint64 before = controller->streamGeneration();
            QVERIFY(ready.wait(60000));
            // The list arrives and Auto is on, but the stream stays on the downloaded file, and no
            // adaptive renditions are set up for it.
            QCOMPARE(controller->streamGeneration(), before);
            QVERIFY(controller->adaptiveRenditions().isEmpty());
            return;
        }
        controller->attachStream(player.get(), masterUrl(), QStringLiteral("lec-1"));
        const quint64 before = controller->streamGeneration();
        if (situation == QLatin1String("failed")) {
            FixtureServer::Response missing;
            missing.status = 404;
            origin->setResponse(QStringLiteral("/master.m3u8"), missing);
            QSignalSpy failed(controller.get(), &StreamController::qualityDiscoveryFailed);
            controller->discoverQualities(masterUrl());
            QVERIFY(failed.wait(60000));
            // A failed discovery leaves nothing to choose from, so the index is -1. The start
            // stays pending rather than being given up, and the master goes on as the source.
            QVERIFY(controller->adaptiveRenditions().isEmpty());
            QCOMPARE(controller->adaptiveRenditionIndex(), -1);
            QVERIFY(controller->autoStartIsPending());
            QCOMPARE(controller->attachedSourceUrl(), masterUrl());
        } else {
            player.reset();
            discover(masterOf(kLadder));
            // The renditions are set up and 540p is chosen as usual, index 1, but with no player
            // to move nothing becomes pending.
            QCOMPARE(controller->adaptiveRenditions().size(), 4);
            QCOMPARE(controller->adaptiveRenditionIndex(), 1);
            QVERIFY(controller->pendingRendition().isEmpty());
        }
        QCOMPARE(controller->streamGeneration(), before);
        QCOMPARE(playbackRecords(QStringLiteral("quality_switch")).size(), 0);
    }

    // The clock stands still between the two transfers, and records are limited to one in 5 s. A
    // single record with 222 bytes therefore shows both that the foreign transfer was not logged
    // and that it did not use up the slot of the session's own.
    void anotherSessionsTransferIsIgnored()
    {
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));
        transfer(QStringLiteral("another-session"), 111, 10);
        transfer(222, 10);
        const auto records = playbackRecords(QStringLiteral("transfer_completed"));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().fields.value(QStringLiteral("bytes")).toLongLong(), 222);
    }

    void healthyDemandRefillsTheBudget()
    {
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));
        completeRestore(player);
        player.setReadState(QMediaPlayer::PlayingState);
        // Reports a dropped connection on a segment, which makes the controller recover by itself
        // and spend from its recovery budget; only then can a refill be seen. Session and
        // generation are captured here, on the test's thread, so the lambda never reads the
        // controller from the proxy's.
        QMetaObject::invokeMethod(
            server,
            [this, session = controller->proxySessionId(), generation = controller->streamGeneration()] {
                Q_EMIT server->proxyFailure(
                    quorin::upstreamFailureReport(0, QNetworkReply::RemoteHostClosedError, {}, {},
                                                  ProxyResourceType::Segment, session, generation));
            },
            Qt::BlockingQueuedConnection);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(playbackRecords(QStringLiteral("automatic_transport_recovery")).size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(playbackRecords(QStringLiteral("quality_switch")).size(), 1, 60000);
        settle();

        // Only the session's own transfers from the network count. These six hold two of them; the
        // cache hits and the foreign ones neither add to the count nor set it back, so the single
        // transfer after the check is the third and refills the budget.
        transfer(QStringLiteral("another-session"), 1000, 10);
        transfer(1000, 10);
        transfer(1000, 10, true);
        transfer(QStringLiteral("another-session"), 1000, 10);
        transfer(1000, 10);
        transfer(1000, 10, true);
        QCOMPARE(playbackRecords(QStringLiteral("transport_recovery_replenished")).size(), 0);
        transfer(1000, 10);
        const auto replenished = playbackRecords(QStringLiteral("transport_recovery_replenished"));
        QCOMPARE(replenished.size(), 1);
        QCOMPARE(replenished.first().fields.value(QStringLiteral("healthy_demand_segments")).toInt(), 3);
    }

    // The two rows stand on either side of the limit: a second record is dropped at 4999 ms and
    // written at exactly 5000 ms.
    void transferRecordsAreThrottled_data()
    {
        QTest::addColumn<qint64>("gapMs");
        QTest::addColumn<int>("records");
        QTest::newRow("4999 ms apart") << qint64(4999) << 1;
        QTest::newRow("5000 ms apart") << qint64(5000) << 2;
    }

    void transferRecordsAreThrottled()
    {
        QFETCH(qint64, gapMs);
        QFETCH(int, records);
        ScriptedPlayer player;
        player.setReadPosition(1234);
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));
        transfer(4096, 25, true);
        const auto first = playbackRecords(QStringLiteral("transfer_completed"));
        QCOMPARE(first.size(), 1);
        const QVariantMap fields = first.first().fields;
        // The session and the URL appear in the log only as fingerprints. The size check at the
        // end pins the record to these eight fields, so a new field in it needs a check here too.
        QCOMPARE(fields.value(QStringLiteral("session_fp")).toString(),
                 DiagnosticLogger::fingerprint(controller->proxySessionId()));
        QCOMPARE(fields.value(QStringLiteral("resource_fp")).toString(),
                 DiagnosticLogger::fingerprint(masterUrl()));
        QCOMPARE(fields.value(QStringLiteral("generation")).toULongLong(), controller->streamGeneration());
        QCOMPARE(fields.value(QStringLiteral("bytes")).toLongLong(), 4096);
        QCOMPARE(fields.value(QStringLiteral("elapsed_ms")).toLongLong(), 25);
        QCOMPARE(fields.value(QStringLiteral("cache_hit")).toBool(), true);
        QCOMPARE(fields.value(QStringLiteral("position_ms")).toLongLong(), 1234);
        QVERIFY(fields.contains(QStringLiteral("buffered_ahead_ms")));
        QCOMPARE(fields.size(), 8);

        clockMs += gapMs;
        transfer(4096, 25);
        QCOMPARE(playbackRecords(QStringLiteral("transfer_completed")).size(), records);
    }

    void slowTransfersStepDownWhileBuffering()
    {
        ScriptedPlayer player;
        playStartRendition(player);
        player.setReadPosition(50000);
        // While the player buffers, a single slow sample is enough to step down, unlike a step up,
        // which takes three. The switch has to keep the position of 50000.
        controller->setBuffering(true);
        QVERIFY(controller->buffering());
        // 100 kB in 2 s: 400 kbit/s, too slow even for the lowest rendition.
        clockMs += 10000;
        transfer(100000, 2000);
        const auto recommended = playbackRecords(QStringLiteral("auto_quality_recommendation"));
        QCOMPARE(recommended.size(), 1);
        QCOMPARE(recommended.first().field(QStringLiteral("variant")), QStringLiteral("360p"));
        QCOMPARE(recommended.first().fields.value(QStringLiteral("bandwidth")).toLongLong(), 800000);
        QVERIFY(recommended.first().fields.contains(QStringLiteral("buffered_ahead_ms")));
        QCOMPARE(controller->pendingRendition(), QStringLiteral("360p"));
        QCOMPARE(controller->restoreTarget(), 50000);
        settle();
        QCOMPARE(controller->attachedSourceUrl(), renditionUrl(360));
    }

    void stepsUpWhenTheNetworkHasRoom()
    {
        // Smooth playback feeds the policy too: without it Auto could never climb back.
        ScriptedPlayer player;
        // A step up needs several things at once, and each is set up here: 30 s buffered ahead
        // (60000 delivered, player at 30000), no buffering, 25 s on the clock since the start
        // switch, and then three fast samples.
        playStartRendition(player);
        demand(renditionUrl(540));
        deliver(renditionUrl(540), 0, 60000);
        player.setReadPosition(30000);
        QVERIFY(controller->bufferedAhead() >= 20000);
        QVERIFY(!controller->buffering());
        clockMs += 25000;
        // 2 MB in 2 s: 8 Mbit/s, room for the 720-line rendition.
        for (int sample = 0; sample < 3; ++sample) {
            clockMs += 1000;
            transfer(2000000, 2000);
        }
        const auto recommended = playbackRecords(QStringLiteral("auto_quality_recommendation"));
        QCOMPARE(recommended.size(), 1);
        QCOMPARE(recommended.first().field(QStringLiteral("variant")), QStringLiteral("720p"));
        QCOMPARE(controller->pendingRendition(), QStringLiteral("720p"));
        settle();
        QCOMPARE(controller->attachedSourceUrl(), renditionUrl(720));
    }

    void prefetchesStepUpButNeitherRefillNorLog()
    {
        // Playing on prefetched segments, every request of the player is a cache hit: the prefetches
        // alone tell Auto of the network, and they are no demand of the player.
        ScriptedPlayer player;
        playStartRendition(player);
        // The start switch is already in the log, so the recovery's own switch is counted from
        // here.
        const int switches = playbackRecords(QStringLiteral("quality_switch")).size();
        // Spends from the recovery budget on purpose. With a full budget there would be nothing to
        // refill, and the check that prefetches do not replenish it would prove nothing.
        QMetaObject::invokeMethod(
            server,
            [this, session = controller->proxySessionId(), generation = controller->streamGeneration()] {
                Q_EMIT server->proxyFailure(
                    quorin::upstreamFailureReport(0, QNetworkReply::RemoteHostClosedError, {}, {},
                                                  ProxyResourceType::Segment, session, generation));
            },
            Qt::BlockingQueuedConnection);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(playbackRecords(QStringLiteral("automatic_transport_recovery")).size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(playbackRecords(QStringLiteral("quality_switch")).size(), switches + 1,
                                  60000);
        settle();
        completeRestore(player);
        player.setReadState(QMediaPlayer::PlayingState);
        QCOMPARE(controller->attachedSourceUrl(), renditionUrl(540));
        const int transferRecords = playbackRecords(QStringLiteral("transfer_completed")).size();

        demand(renditionUrl(540));
        deliver(renditionUrl(540), 0, 60000);
        player.setReadPosition(30000);
        QVERIFY(controller->bufferedAhead() >= 20000);
        QVERIFY(!controller->buffering());
        clockMs += 25000;
        // 2 MB in 2 s: 8 Mbit/s, room for the 720-line rendition; another session's counts nothing.
        const QString session = controller->proxySessionId();
        // After two own samples and a foreign one there is no step yet; the own sample that
        // follows is the third and brings it. The 5 s between them would let a transfer record
        // through each time, so an unchanged record count shows that prefetches are not logged at
        // all.
        for (const QString &reporter : {session, session, QStringLiteral("another-session")}) {
            clockMs += 5000;
            prefetch(reporter, 2000000, 2000);
        }
        QCOMPARE(playbackRecords(QStringLiteral("auto_quality_recommendation")).size(), 0);
        clockMs += 5000;
        prefetch(session, 2000000, 2000);
        const auto recommended = playbackRecords(QStringLiteral("auto_quality_recommendation"));
        QCOMPARE(recommended.size(), 1);
        QCOMPARE(recommended.first().field(QStringLiteral("variant")), QStringLiteral("720p"));
        QCOMPARE(controller->pendingRendition(), QStringLiteral("720p"));
        // Three own prefetches have come by now, as many as the player's own transfers would need
        // to refill the budget.
        QCOMPARE(playbackRecords(QStringLiteral("transport_recovery_replenished")).size(), 0);
        QCOMPARE(playbackRecords(QStringLiteral("transfer_completed")).size(), transferRecords);
        settle();
        QCOMPARE(controller->attachedSourceUrl(), renditionUrl(720));
    }

    void stepsUpAfterTheSpansOfItsSettings()
    {
        // The policy weighs the spans the controller's settings give it: shortened, the step up
        // comes seconds after the start, with 10 s buffered, where production waits for 20 s of each.
        StreamControllerSettings settings = handSettings();
        settings.adaptiveIntervals.lowBufferMs = 1000;
        settings.adaptiveIntervals.stepUpBufferMs = 4000;
        settings.adaptiveIntervals.stepUpSinceBufferingMs = 2000;
        settings.adaptiveIntervals.stepUpSinceSwitchMs = 2000;
        // Replaces the controller made by init() before anything is attached, as the intervals are
        // handed over when a controller is made.
        makeController(settings);
        ScriptedPlayer player;
        playStartRendition(player);
        player.setReadPosition(50000);
        demand(renditionUrl(540));
        deliver(renditionUrl(540), 0, 60000);
        // 60000 delivered less the position of 50000. That passes the shortened limit of 4000 but
        // not the 20000 of production, and the 2.5 s added next pass only the shortened spans, so
        // a step can come from these settings alone.
        QCOMPARE(controller->bufferedAhead(), 10000);
        QVERIFY(!controller->buffering());
        clockMs += 2500;
        for (int sample = 0; sample < 3; ++sample) {
            clockMs += 100;
            transfer(2000000, 2000);
        }
        const auto recommended = playbackRecords(QStringLiteral("auto_quality_recommendation"));
        QCOMPARE(recommended.size(), 1);
        QCOMPARE(recommended.first().field(QStringLiteral("variant")), QStringLiteral("720p"));
        settle();
        QCOMPARE(controller->attachedSourceUrl(), renditionUrl(720));
    }

    void noAutoStep_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("cache hit") << "cache";
        QTest::newRow("at the master") << "master";
        QTest::newRow("during a restore") << "restore";
        QTest::newRow("not buffering, buffer full, rendition carried") << "smooth";
    }

    // Each row takes away one condition for a step. The default sample, 400 kbit/s, is the one
    // that makes slowTransfersStepDownWhileBuffering step down, so in the first three rows only
    // the cache hit, the master or the running restore holds Auto back.
    void noAutoStep()
    {
        QFETCH(QString, situation);
        ScriptedPlayer player;
        qint64 bytes = 100000; // in 2 s: far too slow
        bool cacheHit = false;
        if (situation == QLatin1String("master")) {
            playMasterThenDiscover(player);
            player.setReadState(QMediaPlayer::PlayingState);
            controller->setBuffering(true);
        } else if (situation == QLatin1String("restore")) {
            controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));
            discover(masterOf(kLadder));
            settle();
            QVERIFY(controller->restoring());
        } else {
            playStartRendition(player);
            if (situation == QLatin1String("cache")) {
                cacheHit = true;
                controller->setBuffering(true);
            } else {
                // 30 s buffered ahead and 2 Mbit/s transfers: the 540-line rendition is carried.
                demand(renditionUrl(540));
                deliver(renditionUrl(540), 0, 60000);
                player.setReadPosition(30000);
                QVERIFY(controller->bufferedAhead() >= 20000);
                // 1,250,000 bytes in 2 s make 5 Mbit/s, well above the 1.8 Mbit/s of 540p, so
                // nothing calls for a step down. The three samples move the clock by only 12 s.
                bytes = 5000000 / 8 * 2;
            }
        }
        const quint64 before = controller->streamGeneration();
        for (int sample = 0; sample < 3; ++sample) {
            clockMs += 4000;
            transfer(bytes, 2000, cacheHit);
        }
        QCOMPARE(playbackRecords(QStringLiteral("auto_quality_recommendation")).size(), 0);
        QCOMPARE(controller->streamGeneration(), before);
    }

    void demandedRenditionBecomesActive()
    {
        ScriptedPlayer player;
        playMasterThenDiscover(player);
        QSignalSpy changed(controller.get(), &StreamController::qualityStateChanged);
        // On the master the player picks the rendition itself, and the controller learns of it
        // from the segments asked for. The same demand repeated changes nothing and must not
        // notify again, hence the single signal.
        demand(renditionUrl(720));
        QCOMPARE(controller->playingRendition(), QStringLiteral("720p"));
        QCOMPARE(controller->adaptiveRenditionIndex(), 2);
        demand(renditionUrl(720));
        QCOMPARE(changed.count(), 1);
    }

    void displayLabel_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("playing");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Auto, nothing playing yet") << "Auto" << 0 << "Auto";
        QTest::newRow("Auto on 720p") << "Auto" << 720 << QStringLiteral("Auto \u00B7 720p");
        QTest::newRow("480p, nothing playing yet") << "480p" << 0 << "480p";
        QTest::newRow("480p asked, 360p playing") << "480p" << 360 << "360p";
    }

    // The label shows what plays rather than what was asked: with 480p chosen and 360p demanded it
    // reads "360p". Only when no rendition has been demanded yet does it fall back to the chosen
    // mode.
    void displayLabel()
    {
        QFETCH(QString, mode);
        QFETCH(int, playing);
        QFETCH(QString, shown);
        ScriptedPlayer player;
        playMasterThenDiscover(player);
        if (playing > 0)
            demand(renditionUrl(playing));
        if (mode != QLatin1String("Auto"))
            controller->setRequestedQuality(mode, mode);
        QCOMPARE(controller->qualityDisplayLabel(), shown);
    }

    // A real player on the fixture master (240 and 360 lines) through the proxy; 360p is throttled
    // from its second segment on when asked. The first rows run on production timings; the last
    // plays the renditions over and over, lifts the throttle once Auto stepped down, and shortens
    // the policy's spans so that the step back up comes within the test.
    void playedEndToEnd_data()
    {
        QTest::addColumn<qint64>("throttleBytesPerSecond");
        QTest::addColumn<bool>("stepsBackUp");
        QTest::newRow("network keeps up") << qint64(0) << false;
        QTest::newRow("360p starved") << qint64(24000) << false;
        QTest::newRow("360p starved, then freed") << qint64(24000) << true;
    }

    void playedEndToEnd()
    {
        QFETCH(qint64, throttleBytesPerSecond);
        QFETCH(bool, stepsBackUp);
        const QString playlist = MediaFixtures::entry(QStringLiteral("playback"))
                                     .value(QStringLiteral("master"))
                                     .toObject()
                                     .value(QStringLiteral("playlist"))
                                     .toString();
        // Drops the playlist's file name and keeps its folder below "/media/". Cutting those seven
        // characters off again with mid(7) gives the path MediaFixtures reads the same file from.
        const QString folder = QStringLiteral("/media/") + playlist.section(u'/', 0, -2) + u'/';
        origin->serveDirectory(QStringLiteral("/media/"), MediaFixtures::path(QStringLiteral(".")));
        // Auto starts no taller than a frame already shown. The master plays its first rendition
        // until Auto has chosen, so that rendition's playlist waits for the qualities: a discovery
        // slower than the master's first frame would start Auto at 240 lines.
        const QString firstRendition = folder + QStringLiteral("240p/index.m3u8");
        for (const QString &height : {QStringLiteral("240p"), QStringLiteral("360p")}) {
            const QString path = folder + height + QStringLiteral("/index.m3u8");
            const QByteArray playlist = MediaFixtures::readFile(path.mid(7));
            QVERIFY(playlist.contains("#EXTINF"));
            FixtureServer::Response response(200, stepsBackUp ? repeatedRendition(playlist, 20) : playlist,
                                             "application/vnd.apple.mpegurl");
            // Only the 240p playlist is held back, and it is released once the qualities are
            // known, so no 240-line frame can be shown before Auto has chosen.
            response.held = path == firstRendition;
            origin->setResponse(path, response);
        }
        const auto throttle = [&](qint64 bytesPerSecond) {
            // Starts at index 1, leaving segment000 at full speed, so that 360p can begin to play
            // before it starves. Calling this again with 0 replaces the slow answers by
            // unthrottled ones.
            for (int index = 1; index < 6; ++index) {
                const QString path =
                    folder + QStringLiteral("360p/segment%1.ts").arg(index, 3, 10, QLatin1Char('0'));
                FixtureServer::Response slow(200, MediaFixtures::readFile(path.mid(7)), "video/mp2t");
                QVERIFY(!slow.body.isEmpty());
                slow.bytesPerSecond = bytesPerSecond;
                origin->setResponse(path, slow);
            }
        };
        if (throttleBytesPerSecond > 0)
            throttle(throttleBytesPerSecond);
        const QString master = origin->url(folder + QStringLiteral("master.m3u8")).toString();
        StreamControllerSettings settings;
        if (stepsBackUp) {
            settings.adaptiveIntervals.stepUpBufferMs = 4000;
            settings.adaptiveIntervals.stepUpSinceBufferingMs = 2000;
            settings.adaptiveIntervals.stepUpSinceSwitchMs = 2000;
        }
        // Takes the place of the hand-clocked controller from init(): a real player needs the real
        // clock and the timers of production.
        controller = std::make_unique<StreamController>(settings);
        RealPlayer real;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        QSignalSpy qualities(controller.get(), &StreamController::qualitiesReady);
        controller->attachStream(&real.player, master, QStringLiteral("lecture-master"));
        controller->discoverQualities(master);
        QVERIFY(qualities.wait(60000));
        origin->release(firstRendition);

        // Where the lecture plays and what the log holds, for a failure's message.
        const auto whereItPlays = [&] {
            return "at " + QByteArray::number(real.player.position()) + " ms, playing " +
                   controller->playingRendition().toUtf8() + "; " + playbackStory();
        };
        // The switch leaves the source empty while the master's session stops, so wait for the
        // rendition itself rather than for any change; by its log record, which stays, as the
        // source may already have moved on when a slow run looks.
        const QString startRendition = origin->url(folder + QStringLiteral("360p/index.m3u8")).toString();
        const auto attached = [this](const QString &url) {
            const auto records = playbackRecords(QStringLiteral("stream_attached"));
            return std::any_of(records.cbegin(), records.cend(), [&url](const auto &record) {
                return record.field(QStringLiteral("resource_fp")) == DiagnosticLogger::fingerprint(url);
            });
        };
        // Here and below, a wait also ends as soon as a failure is shown, so the next line can
        // report its code at once instead of the test running into the timeout.
        QTRY_VERIFY2_WITH_TIMEOUT(attached(startRendition) || !failures.isEmpty(), whereItPlays(), 90000);
        QVERIFY2(failures.isEmpty(), shownFailures(failures).constData());
        QTRY_VERIFY2_WITH_TIMEOUT(controller->playingRendition() == QLatin1String("360p") ||
                                      !failures.isEmpty(),
                                  whereItPlays(), 60000);
        QVERIFY2(failures.isEmpty(), shownFailures(failures).constData());
        QCOMPARE(controller->qualityDisplayLabel(), QStringLiteral("Auto \u00B7 360p"));

        if (throttleBytesPerSecond == 0) {
            // From the switch on, only the start rendition's segments are asked for.
            origin->clearLog();
            const qint64 position = real.player.position();
            QTRY_VERIFY2_WITH_TIMEOUT(real.player.position() > position + 3000 || !failures.isEmpty(),
                                      whereItPlays(), 60000);
            QVERIFY2(failures.isEmpty(), shownFailures(failures).constData());
            // Counted so that the check cannot pass on an empty log: without a single segment
            // request the loop would have compared nothing.
            int segments = 0;
            for (const FixtureServer::Request &request : origin->requests()) {
                if (!request.path.endsWith(".ts"))
                    continue;
                ++segments;
                QVERIFY2(request.path.contains("/360p/"), request.path.constData());
            }
            QVERIFY(segments > 0);
            return;
        }
        // Starved, the player buffers; Auto steps down and playback goes on.
        const auto recommended = [this](const QString &variant) {
            const auto steps = playbackRecords(QStringLiteral("auto_quality_recommendation"));
            return std::any_of(steps.cbegin(), steps.cend(), [&variant](const auto &step) {
                return step.field(QStringLiteral("variant")) == variant;
            });
        };
        if (stepsBackUp) {
            // The step back up waits for its spans after the switch; the network is mended first.
            QTRY_VERIFY2_WITH_TIMEOUT(recommended(QStringLiteral("240p")) || !failures.isEmpty(),
                                      whereItPlays(), 90000);
            QVERIFY2(failures.isEmpty(), shownFailures(failures).constData());
            // The later wait for the step back up searches the whole log, so a 360p recommendation
            // already there would satisfy it too early.
            QVERIFY(!recommended(QStringLiteral("360p")));
            throttle(0);
        }
        QTRY_VERIFY2_WITH_TIMEOUT(controller->playingRendition() == QLatin1String("240p") ||
                                      !failures.isEmpty(),
                                  whereItPlays(), 90000);
        QVERIFY2(failures.isEmpty(), shownFailures(failures).constData());
        const auto steps = playbackRecords(QStringLiteral("auto_quality_recommendation"));
        QVERIFY(!steps.isEmpty());
        QCOMPARE(steps.first().field(QStringLiteral("variant")), QStringLiteral("240p"));
        QCOMPARE(controller->qualityDisplayLabel(), QStringLiteral("Auto \u00B7 240p"));
        // Taken after the step down. Frames and position both have to move on, since a position
        // alone could advance without a picture being shown.
        const int frames = real.validFrames;
        const qint64 position = real.player.position();
        QTRY_VERIFY2_WITH_TIMEOUT(
            (real.validFrames > frames + 10 && real.player.position() > position + 300) ||
                !failures.isEmpty(),
            whereItPlays(), 60000);
        QVERIFY2(failures.isEmpty(), shownFailures(failures).constData());
        if (stepsBackUp) {
            // Played on from prefetched segments, the network's room shows: Auto climbs back.
            QTRY_VERIFY2_WITH_TIMEOUT(recommended(QStringLiteral("360p")) || !failures.isEmpty(),
                                      whereItPlays(), 90000);
            QVERIFY2(failures.isEmpty(), shownFailures(failures).constData());
            QTRY_VERIFY2_WITH_TIMEOUT(controller->playingRendition() == QLatin1String("360p") ||
                                          !failures.isEmpty(),
                                      whereItPlays(), 60000);
            QVERIFY2(failures.isEmpty(), shownFailures(failures).constData());
            QCOMPARE(controller->qualityDisplayLabel(), QStringLiteral("Auto \u00B7 360p"));
            const int shown = real.validFrames;
            const qint64 reached = real.player.position();
            QTRY_VERIFY2_WITH_TIMEOUT(
                (real.validFrames > shown + 10 && real.player.position() > reached + 300) ||
                    !failures.isEmpty(),
                whereItPlays(), 60000);
            QVERIFY2(failures.isEmpty(), shownFailures(failures).constData());
        }
        QCOMPARE(real.errors, 0);
        real.player.stop();
    }

    void requestedQualityNotifiesOnlyAChangedMode()
    {
        // No stream is needed here. Auto is already the mode, so the first call sets the pending
        // rendition without a signal; only the second changes the mode, and the count stays at
        // one.
        QSignalSpy changed(controller.get(), &StreamController::qualityStateChanged);
        controller->setRequestedQuality(QStringLiteral("Auto"), QStringLiteral("720p"));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(controller->pendingRendition(), QStringLiteral("720p"));
        controller->setRequestedQuality(QStringLiteral("480p"), QStringLiteral("480p"));
        QCOMPARE(changed.count(), 1);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so moc's output for it has to be included
// after the definition.
QTEST_MAIN(tst_AutoQuality)
#include "tst_AutoQuality.moc"
