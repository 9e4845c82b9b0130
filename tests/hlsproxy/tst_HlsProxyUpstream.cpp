/*
 * Runs player requests through the proxy against an origin the tests script, and checks what the
 * proxy makes of the origin's answer, be it good, failing, redirecting or held in its handshake. A
 * test sets the origin's responses first, registers a session whose playlist URL points there,
 * then asks the proxy for the playlist with the session's token. The outcome is read in up to
 * three places: the bytes the player got, the proxy's failure records and its log events. Records
 * are read only after the proxy has gone idle. The server lives on another thread, so calls into
 * it are posted there.
 */
#include "ProxySignalLog.h"
#include "ProxyTestRig.h"
#include "ProxyTestSession.h"
#include "SegmentTestSupport.h"
#include "app/DiagnosticLogger.h"
#include "hlsproxy/HlsProxyServer.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/HandshakeGate.h"
#include "testsupport/LogRecorder.h"
#include "testsupport/LoopbackHttpClient.h"
#include "testsupport/ThreadHoldTimer.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>
#include <QTest>
#include <QUuid>
#include <atomic>
#include <memory>

using quorin::test::FixtureServer;
using quorin::test::HandshakeGate;
using quorin::test::LogRecorder;
using quorin::test::LoopbackHttpClient;

namespace {

// 72 bytes with no key line of its own, so an #EXT-X-KEY line in the player's copy shows that the
// proxy rewrote the body.
const QByteArray MediaPlaylist =
    "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nsegment0.ts\n#EXT-X-ENDLIST\n";

// The whole answer the player should get on a failure, byte for byte: a status line, one header
// and no body. It is compared with the raw answer, so an extra header in the proxy's errors fails
// the tests too.
QByteArray errorAnswer(int status, const QByteArray &reason)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nConnection: close\r\n\r\n";
}

QString newLecture()
{
    // One proxy serves all the tests, so each session gets a lecture id of its own and shares none
    // with an earlier test.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A media playlist of exactly the given size: one segment, then comment lines as padding.
QByteArray playlistOfSize(qsizetype size)
{
    // A size below the 72 bytes of the base playlist gives the base playlist back unshortened.
    QByteArray body = MediaPlaylist;
    while (body.size() < size) {
        // For 2097152 bytes, 2097080 are left after the base playlist: 2097 lines of 1000 and a
        // last one of 80.
        const qsizetype line = std::min<qsizetype>(size - body.size(), 1000);
        // The '#' and the newline take two of the line's bytes, hence the 2 subtracted. With a
        // single byte left, the line still comes out two bytes long, and the chop below takes its
        // newline off again.
        body += '#' + QByteArray(std::max<qsizetype>(line - 2, 0), 'x') + '\n';
        if (body.size() > size)
            body.chop(body.size() - size);
    }
    return body;
}

enum class Upstream { Http403WithCodeHeader, Http500WithCodeInBody, Http404, ClosedPort, DroppedBody };
enum class Redirect { SameOrigin, OtherPortWithBearer, OtherPortWithoutBearer, PlainHttp };

} // namespace

// QTest keeps data columns as QVariant, which needs the enums as metatypes. The macro specialises
// a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Upstream)
Q_DECLARE_METATYPE(Redirect)

class tst_HlsProxyUpstream : public QObject, protected ProxyTestRig
{
    Q_OBJECT

private:
    [[nodiscard]] QString originUrl(const QString &path) const { return origin->url(path).toString(); }

    // Returns once the player has its answer. The proxy may still be finishing the request then,
    // so callers wait for idle before they read records.
    [[nodiscard]] LoopbackHttpClient::Answer fetchTopPlaylist(const ProxyTestSession &session) const
    {
        return LoopbackHttpClient::get(
            server->port(), session.target(QStringLiteral("/playlist.m3u8"), session.playlistToken()));
    }

    // The one failure record of the last request, once its connection is gone.
    [[nodiscard]] bool oneFailure(ProxyFailureRecord &record) const
    {
        // The answer can reach the player before the proxy has recorded the failure, so the wait
        // comes first. No record at all fails the check just as two records do, which catches a
        // failure reported twice.
        if (!ProxySignalLog::waitUntilIdle(server) || proxyLog->failures.size() != 1)
            return false;
        record = proxyLog->failures.constFirst();
        return true;
    }

private Q_SLOTS:
    // Started once for the whole class. The records must be the detailed ones, as
    // playlistMilestones looks for events marked detailedOnly. If this fails, Qt runs none of the
    // tests.
    void initTestCase() { QVERIFY(startProxy(Records::Detailed)); }

    // Qt calls init and cleanup around each data row, not just each test function, so every row
    // opens and closes the origin for itself.
    void init() { QVERIFY(openOrigin()); }

    void cleanup() { QVERIFY(closeOrigin()); }

    void upstreamFailures_data()
    {
        // The answer column is what the player sees, the status column what the proxy records of
        // the upstream, and the two can differ: a body that breaks off is recorded as 200 but
        // answered with 502.
        QTest::addColumn<Upstream>("upstream");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<ProxyFailureOrigin>("failureOrigin");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("networkError");

        // The origin sends this code in lower case; the record is expected to hold it in upper
        // case.
        QTest::newRow("403 with a code header")
            << Upstream::Http403WithCodeHeader << errorAnswer(403, "Upstream unavailable")
            << ProxyFailureOrigin::UpstreamHttp << 403 << "COURSE_ACCESS_DENIED" << true;
        QTest::newRow("500 with a code in the body")
            << Upstream::Http500WithCodeInBody << errorAnswer(500, "Upstream unavailable")
            << ProxyFailureOrigin::UpstreamHttp << 500 << "USER_BLOCKED" << true;
        QTest::newRow("404 without a code") << Upstream::Http404 << errorAnswer(404, "Upstream unavailable")
                                            << ProxyFailureOrigin::UpstreamHttp << 404 << QString() << true;
        // No HTTP answer ever came, so the recorded status is 0 and the failure counts as
        // transport, while the player still gets a 502.
        QTest::newRow("closed port") << Upstream::ClosedPort << errorAnswer(502, "Upstream unavailable")
                                     << ProxyFailureOrigin::NetworkTransport << 0 << QString() << true;
        // A 200 head whose body breaks off must not reach the player as a 200.
        QTest::newRow("body dropped after its head")
            << Upstream::DroppedBody << errorAnswer(502, "Upstream unavailable")
            << ProxyFailureOrigin::UpstreamHttp << 200 << QString() << true;
    }

    void upstreamFailures()
    {
        QFETCH(Upstream, upstream);
        QFETCH(int, status);
        QFETCH(bool, networkError);

        QString playlistUrl = originUrl(QStringLiteral("/failing.m3u8"));
        switch (upstream) {
        case Upstream::Http403WithCodeHeader:
            origin->setResponse(
                QStringLiteral("/failing.m3u8"),
                FixtureServer::Response(403).withHeader("X-Quorin-Error-Code", "course_access_denied"));
            break;
        case Upstream::Http500WithCodeInBody:
            origin->setResponse(QStringLiteral("/failing.m3u8"),
                                FixtureServer::Response::json(R"({"error":{"code":"user_blocked"}})", 500));
            break;
        case Upstream::Http404:
            origin->setResponse(QStringLiteral("/failing.m3u8"), FixtureServer::Response(404));
            break;
        case Upstream::ClosedPort:
            // The session points past the origin at a port nobody listens on, so no response is
            // set for this case.
            playlistUrl =
                QStringLiteral("https://localhost:%1/failing.m3u8").arg(SegmentTestSupport::closedPort());
            break;
        case Upstream::DroppedBody: {
            // The body is 1000 bytes, the 72 of the playlist and 928 of padding, and the origin
            // breaks off after 100. The player's playlist has thus arrived complete, down to its
            // #EXT-X-ENDLIST, and only the 900 bytes that never come tell the proxy that the
            // transfer failed.
            FixtureServer::Response dropped(200,
                                            MediaPlaylist + QByteArray(1000 - MediaPlaylist.size(), '#'));
            dropped.dropAfterBodyBytes = 100;
            origin->setResponse(QStringLiteral("/failing.m3u8"), dropped);
            break;
        }
        }
        const ProxyTestSession session(server, playlistUrl, newLecture());
        QVERIFY(session.isRegistered());

        const LoopbackHttpClient::Answer answer = fetchTopPlaylist(session);
        QTEST(answer.raw, "answer");

        ProxyFailureRecord record;
        QVERIFY(oneFailure(record));
        QTEST(record.origin, "failureOrigin");
        QCOMPARE(record.reason, ProxyFailureReason::UpstreamPlaylist);
        // Pins the number as well as the name, so reordering the enum fails here.
        QCOMPARE(int(record.reason), 6);
        QCOMPARE(record.resourceType, ProxyResourceType::Playlist);
        QCOMPARE(record.httpStatus, status);
        // Only whether there is an error code is checked, not which one; the log event below must
        // then carry the same number.
        QCOMPARE(record.networkError != 0, networkError);
        QTEST(record.upstreamCode, "code");
        QCOMPARE(record.sessionId, session.sessionId());
        QCOMPARE(record.generation, session.info().generation);

        const QList<LogRecorder::Record> failed = recorder->withEvent(QStringLiteral("upstream_failed"));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.constFirst().level, QStringLiteral("warning"));
        QCOMPARE(failed.constFirst().field(QStringLiteral("source")), QStringLiteral("cdn"));
        QCOMPARE(failed.constFirst().fields.value(QStringLiteral("status")).toInt(), status);
        QCOMPARE(failed.constFirst().fields.value(QStringLiteral("network_error")).toInt(),
                 record.networkError);
        QCOMPARE(failed.constFirst().field(QStringLiteral("resource_type")), QStringLiteral("playlist"));
        // The log names the session by its fingerprint, whereas the failure record holds the id
        // itself.
        QCOMPARE(failed.constFirst().field(QStringLiteral("session_fp")),
                 DiagnosticLogger::fingerprint(session.sessionId()));
        // A failed body is never rewritten, announced or cached.
        QVERIFY(proxyLog->sources.isEmpty());
    }

    void redirects_data()
    {
        // A redirect is followed within the origin, or to another HTTPS port when there is no
        // bearer to carry along. The plain http row has a bearer as well, as only one row goes
        // without.
        QTest::addColumn<Redirect>("redirect");
        QTest::addColumn<bool>("followed");

        QTest::newRow("same host and port") << Redirect::SameOrigin << true;
        QTest::newRow("another port with a bearer") << Redirect::OtherPortWithBearer << false;
        QTest::newRow("another port without a bearer") << Redirect::OtherPortWithoutBearer << true;
        QTest::newRow("plain http") << Redirect::PlainHttp << false;
    }

    void redirects()
    {
        QFETCH(Redirect, redirect);
        QFETCH(bool, followed);

        // Listens in every row, also in the same-origin one, where the redirect leads back to the
        // origin and this server goes unused.
        FixtureServer elsewhere(redirect == Redirect::PlainHttp ? FixtureServer::Transport::PlainHttp
                                                                : FixtureServer::Transport::Https);
        QVERIFY(elsewhere.listen());
        elsewhere.setResponse(QStringLiteral("/moved.m3u8"),
                              FixtureServer::Response(200, MediaPlaylist, "application/vnd.apple.mpegurl"));
        origin->setResponse(QStringLiteral("/moved.m3u8"),
                            FixtureServer::Response(200, MediaPlaylist, "application/vnd.apple.mpegurl"));
        const bool sameOrigin = redirect == Redirect::SameOrigin;
        // The same-origin row sends a bare path, so it also covers a relative Location that the
        // proxy has to resolve against the playlist's URL.
        const QByteArray location =
            sameOrigin ? QByteArray("/moved.m3u8") : elsewhere.url(QStringLiteral("/moved.m3u8")).toEncoded();
        origin->setResponse(QStringLiteral("/start.m3u8"), FixtureServer::Response::redirect(location));

        MediaAuthSnapshot authentication;
        authentication.generation = 1;
        if (redirect != Redirect::OtherPortWithoutBearer)
            authentication.authorization = "Bearer t";
        const ProxyTestSession session(server, originUrl(QStringLiteral("/start.m3u8")), newLecture(), 1,
                                       authentication);
        QVERIFY(session.isRegistered());

        const LoopbackHttpClient::Answer answer = fetchTopPlaylist(session);
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        QCOMPARE(origin->requestCount(QStringLiteral("/start.m3u8")), 1);
        if (followed) {
            QCOMPARE(answer.status(), 200);
            // The key line is not in the origin's body: the proxy put it there with a loopback
            // address, so the playlist behind the redirect was rewritten like a direct one.
            QVERIFY(answer.body.startsWith("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"http://127.0.0.1:"));
            QVERIFY(proxyLog->failures.isEmpty());
            FixtureServer &target = sameOrigin ? *origin : elsewhere;
            QCOMPARE(target.requestCount(QStringLiteral("/moved.m3u8")), 1);
            return;
        }
        QCOMPARE(answer.raw, errorAnswer(502, "Upstream unavailable"));
        // The refused target was never asked, not even connected to.
        QCOMPARE(elsewhere.totalRequestCount(), 0);
        QCOMPARE(elsewhere.connectionCount(), 0);
        QCOMPARE(proxyLog->failures.size(), 1);
        const ProxyFailureRecord record = proxyLog->failures.constFirst();
        QCOMPARE(record.origin, ProxyFailureOrigin::UpstreamHttp);
        QCOMPARE(record.reason, ProxyFailureReason::UpstreamPlaylist);
        // The record keeps the redirect's own status, though the player was told 502.
        QCOMPARE(record.httpStatus, 302);
        QVERIFY(record.networkError != 0);
    }

    // Connections read the credentials from the session, so a token made before a sign-in
    // refresh fetches with the new ones.
    void newCredentialsReachEarlierTokens()
    {
        origin->setResponse(QStringLiteral("/signed.m3u8"),
                            FixtureServer::Response(200, MediaPlaylist, "application/vnd.apple.mpegurl"));
        MediaAuthSnapshot before;
        before.authorization = "Bearer before";
        before.acceptLanguage = "en";
        before.generation = 4;
        const ProxyTestSession session(server, originUrl(QStringLiteral("/signed.m3u8")), newLecture(), 1,
                                       before);
        QVERIFY(session.isRegistered());

        MediaAuthSnapshot after;
        after.authorization = "Bearer after";
        after.acceptLanguage = "ar-EG";
        after.generation = 5;
        // Blocks until the proxy thread has taken the new snapshot, so the fetch below cannot
        // overtake it. The same call made from the proxy thread would deadlock.
        QMetaObject::invokeMethod(
            server, [this, after] { server->updateAuthenticationSnapshot(after); },
            Qt::BlockingQueuedConnection);

        const LoopbackHttpClient::Answer answer = fetchTopPlaylist(session);
        QCOMPARE(answer.status(), 200);
        const QList<FixtureServer::Request> requests = origin->requests(QStringLiteral("/signed.m3u8"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.constFirst().header("Authorization"), QByteArray("Bearer after"));
        QCOMPARE(requests.constFirst().header("Accept-Language"), QByteArray("ar-EG"));
        QCOMPARE(requests.constFirst().header("Accept"),
                 QByteArray("application/vnd.apple.mpegurl, application/x-mpegURL;q=0.9, */*;q=0.5"));
        // Asks the origin for the body without compression.
        QCOMPARE(requests.constFirst().header("Accept-Encoding"), QByteArray("identity"));
    }

    void playlistMilestones()
    {
        origin->setResponse(QStringLiteral("/timed.m3u8"),
                            FixtureServer::Response(200, MediaPlaylist, "application/vnd.apple.mpegurl"));
        const ProxyTestSession session(server, originUrl(QStringLiteral("/timed.m3u8")), newLecture());
        QVERIFY(session.isRegistered());

        QCOMPARE(fetchTopPlaylist(session).status(), 200);
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        QStringList milestones;
        for (const LogRecorder::Record &record :
             recorder->withEvent(QStringLiteral("cold_start_milestone"))) {
            milestones.append(record.field(QStringLiteral("milestone")));
            QVERIFY(record.detailedOnly);
            QVERIFY(record.fields.value(QStringLiteral("elapsed_ms")).toLongLong() >= 0);
        }
        // Compares the whole list, so a missing, repeated or swapped milestone fails. The times
        // themselves are only checked not to be negative.
        QCOMPARE(milestones,
                 QStringList({QStringLiteral("playlist_first_byte"), QStringLiteral("playlist_parse")}));
        const QList<LogRecorder::Record> parsed = recorder->withEvent(QStringLiteral("playlist_parsed"));
        QCOMPARE(parsed.size(), 1);
        QVERIFY(parsed.constFirst().detailedOnly);
        QCOMPARE(parsed.constFirst().field(QStringLiteral("kind")), QStringLiteral("media"));
        // Counts the bytes as the origin sent them, before the rewriting makes the player's copy
        // differ.
        QCOMPARE(parsed.constFirst().fields.value(QStringLiteral("bytes")).toLongLong(),
                 MediaPlaylist.size());
        QCOMPARE(parsed.constFirst().field(QStringLiteral("playlist_fp")),
                 DiagnosticLogger::fingerprint(originUrl(QStringLiteral("/timed.m3u8"))));
    }

    // A clearing of the proxy's connections, as a transport recovery asks for before it rebuilds
    // the stream, while an upstream request is in its TLS handshake: held across the clearing, or
    // finishing just as the clearing runs. Qt's own clearing stops the network thread and waits up to
    // 5 s for it there (the handshake's end calls the proxy thread and waits for the answer). The
    // clearing never waits on it, the request is answered over the connection it opened, and the
    // manager it went out on goes once it has ended: the next request starts on a fresh one.
    void aClearingNeverWaitsOnAHandshake_data()
    {
        QTest::addColumn<bool>("finishing");
        QTest::newRow("held across the clearing") << false;
        QTest::newRow("finishing as it runs") << true;
    }

    void aClearingNeverWaitsOnAHandshake()
    {
        QFETCH(bool, finishing);
        origin->setResponse(QStringLiteral("/gated.m3u8"),
                            FixtureServer::Response(200, MediaPlaylist, "application/vnd.apple.mpegurl"));
        // The gate stands between the proxy and the origin: the session's URL names the gate's
        // port, and the gate can hold back a connection's handshake. It must be holding before the
        // request goes out, or the handshake could be over before the clearing.
        const auto gate = std::make_shared<HandshakeGate>(origin->port());
        QVERIFY(gate->port() > 0);
        gate->setHolding(true);
        const ProxyTestSession session(
            server, QStringLiteral("https://localhost:%1/gated.m3u8").arg(gate->port()), newLecture());
        QVERIFY(session.isRegistered());
        // Turns null by itself when the manager is destroyed, which is how managersLeft below sees
        // that it has gone.
        QPointer<QNetworkAccessManager> before;
        QMetaObject::invokeMethod(
            server, [&] { before = server->network(); }, Qt::BlockingQueuedConnection);

        // Sent by hand and not with get(), which would wait for an answer that cannot come while
        // the gate holds.
        LoopbackHttpClient player(server->port());
        QVERIFY(player.connectToServer());
        player.send(LoopbackHttpClient::getHead(
            session.target(QStringLiteral("/playlist.m3u8"), session.playlistToken())));
        // From here on the request is known to be in its handshake, so the clearing is sure to
        // find it under way.
        QTRY_COMPARE_WITH_TIMEOUT(gate->connectionsWaiting(), 1, 20000);

        if (finishing) {
            // The proxy thread is busy as the clearing is asked for, and the handshake ends
            // meanwhile (the client has the server's part of it a moment after it went out): the
            // client's call to the proxy thread at its end then waits behind the clearing.
            HandshakeGate::releaseWhileBusy(gate, server);
        }
        // Shared with the posted call, which may still run after a failed check has left this
        // function.
        const auto clearingMs = std::make_shared<std::atomic<double>>(-1);
        QList<qulonglong> told;
        // The receiver lives on the test's thread, so the signal is queued to it and told is
        // touched by that thread alone. It arrives while the QTRY checks below run the event loop.
        const QMetaObject::Connection telling =
            connect(server, &HlsProxyServer::connectionCacheCleared, this,
                    [&told](qulonglong request) { told.append(request); });
        // The handler writes to the local list told. Declared after it, the guard is destroyed
        // first, so the connection is cut before the list goes, also when a check returns early.
        const auto stopTelling = qScopeGuard([&telling] { disconnect(telling); });
        QMetaObject::invokeMethod(
            server,
            [this, clearingMs] {
                // Timed inside the call, on the proxy thread, so the time the call spent queued
                // behind other work does not count.
                quorin::test::ThreadHoldTimer held;
                held.start();
                server->clearConnectionCache(11);
                clearingMs->store(held.elapsedMs());
            },
            Qt::QueuedConnection);
        QTRY_COMPARE_WITH_TIMEOUT(told, QList<qulonglong>{11}, 30000);
        // Far below the 5 s a clearing could spend waiting for the network thread, so the limit
        // tells the two apart even on a slow machine.
        QVERIFY2(clearingMs->load() < 1000, ("the clearing held the proxy thread " +
                                             QByteArray::number(clearingMs->load(), 'f', 1) + " ms")
                                                .constData());
        const auto cleared = recorder->withEvent(QStringLiteral("connection_cache_cleared"));
        QCOMPARE(cleared.size(), 1);
        // The request in its handshake is the one transfer that the clearing leaves running.
        QCOMPARE(cleared.first().fields.value(QStringLiteral("transfers_left")).toInt(), 1);
        // Released only now, so the handshake was held for the whole of the clearing. In the other
        // row it has already been let go.
        if (!finishing)
            gate->release();

        const LoopbackHttpClient::Answer answer = player.waitForClose();
        QCOMPARE(answer.status(), 200);
        QCOMPARE(answer.header("Content-Length").toLongLong(), answer.body.size());
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        QVERIFY(proxyLog->failures.isEmpty());
        // Read on the proxy thread, where the managers live and go.
        const auto managersLeft = [&] {
            int managers = -1;
            QMetaObject::invokeMethod(
                server,
                [&] {
                    // Gives -1 as long as the manager seen before the clearing still exists, and
                    // else the number of managers the server owns. Waiting for 1 therefore asks
                    // for both: the old one gone and exactly one in its place.
                    managers =
                        before ? -1
                               : int(server->findChildren<QNetworkAccessManager *>(Qt::FindDirectChildrenOnly)
                                         .size());
                },
                Qt::BlockingQueuedConnection);
            return managers;
        };
        // Polled, since the old manager goes some time after its request has ended.
        QTRY_COMPARE_WITH_TIMEOUT(managersLeft(), 1, 20000);

        // The recoveries after it: each clearing is told, the request after it reaches the origin,
        // and no manager a clearing leaves stays once idle.
        gate->setHolding(false);
        for (const qulonglong request : {12ULL, 13ULL}) {
            // Points before at the manager in use now, which managersLeft reads by reference, so
            // each round waits for its own manager to go. It has to be read before the clearing
            // replaces it.
            QMetaObject::invokeMethod(
                server, [&] { before = server->network(); }, Qt::BlockingQueuedConnection);
            QMetaObject::invokeMethod(
                server, [this, request] { server->clearConnectionCache(request); }, Qt::QueuedConnection);
            QTRY_VERIFY_WITH_TIMEOUT(told.contains(request), 30000);
            // A path of its own for each round, so the count of 1 below belongs to this round's
            // request.
            const QString path = QStringLiteral("/part%1.ts").arg(request);
            origin->setResponse(path, FixtureServer::Response(200, QByteArray(4096, 'x'), "video/MP2T"));
            const QString segment =
                session.registerSegment(QStringLiteral("https://localhost:%1%2").arg(gate->port()).arg(path));
            const LoopbackHttpClient::Answer again =
                LoopbackHttpClient::get(server->port(), session.target(QStringLiteral("/chunk.ts"), segment));
            QCOMPARE(again.status(), 200);
            QCOMPARE(origin->requestCount(path), 1);
            QTRY_COMPARE_WITH_TIMEOUT(managersLeft(), 1, 20000);
        }
    }

    void upstreamPlaylistSize_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<int>("status");
        // The limit is inclusive: 2097152 bytes pass and 2097153 are refused.
        QTest::newRow("exactly 2 MiB") << qsizetype(2097152) << 200;
        QTest::newRow("one byte more") << qsizetype(2097153) << 413;
    }

    void upstreamPlaylistSize()
    {
        QFETCH(qsizetype, size);
        QFETCH(int, status);
        const QByteArray body = playlistOfSize(size);
        QCOMPARE(body.size(), size);
        origin->setResponse(QStringLiteral("/large.m3u8"),
                            FixtureServer::Response(200, body, "application/vnd.apple.mpegurl"));
        const ProxyTestSession session(server, originUrl(QStringLiteral("/large.m3u8")), newLecture());
        QVERIFY(session.isRegistered());

        const LoopbackHttpClient::Answer answer = fetchTopPlaylist(session);
        QCOMPARE(answer.status(), status);
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        if (status == 200) {
            // Compared with the body received and not with size, as the rewriting changes the
            // length.
            QCOMPARE(answer.header("Content-Length").toLongLong(), answer.body.size());
            QVERIFY(proxyLog->failures.isEmpty());
            return;
        }
        QCOMPARE(answer.raw, errorAnswer(413, "Playlist too large"));
        QCOMPARE(proxyLog->failures.size(), 1);
        // The origin did nothing wrong here, so the refusal is recorded as the proxy's own, with
        // the 413 the player got. The log event below keeps the 200 that the origin answered.
        QCOMPARE(proxyLog->failures.constFirst().origin, ProxyFailureOrigin::LocalProxy);
        QCOMPARE(proxyLog->failures.constFirst().reason, ProxyFailureReason::LocalRefusal);
        QCOMPARE(proxyLog->failures.constFirst().resourceType, ProxyResourceType::Playlist);
        QCOMPARE(proxyLog->failures.constFirst().httpStatus, 413);
        const QList<LogRecorder::Record> failed = recorder->withEvent(QStringLiteral("upstream_failed"));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.constFirst().fields.value(QStringLiteral("status")).toInt(), 200);
        QCOMPARE(failed.constFirst().field(QStringLiteral("resource_type")), QStringLiteral("playlist"));
    }
};

// Runs the tests under a QCoreApplication, which gives the event loop that queued signals need
// without a display.
QTEST_GUILESS_MAIN(tst_HlsProxyUpstream)
#include "tst_HlsProxyUpstream.moc"
