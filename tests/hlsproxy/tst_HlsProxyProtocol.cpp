/*
 * Sends hand-made HTTP requests to the loopback proxy and checks complete answers, down to single
 * bytes where the answer is a refusal. A test sets up responses at the origin, registers a session
 * and usually a segment, and sends a request with the token it got. It then compares three views:
 * the answer, the requests that reached the origin, and the signals collected in proxyLog. The log
 * is read after waitUntilIdle(), so that the signals of the finished request are in it. The proxy
 * is shared by all tests, so whatever one of them changes on it must be put back.
 */
#include "ProxySignalLog.h"
#include "ProxyTestRig.h"
#include "ProxyTestSession.h"
#include "SegmentTestSupport.h"
#include "hlsproxy/HlsProxyServer.h"
#include "testsupport/Aes128Cbc.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/LoopbackHttpClient.h"

#include <QScopeGuard>
#include <QTest>
#include <QUuid>

using quorin::test::Aes128Cbc;
using quorin::test::FixtureServer;
using quorin::test::LoopbackHttpClient;
using Support = SegmentTestSupport;

namespace {

// Key and IV with which the origin's copy of a keyed segment is encrypted. They are separate from
// the playback key of the session, which the player uses.
const QByteArray SourceKey = QByteArray::fromHex("00112233445566778899aabbccddeeff");
const QByteArray SourceIv = QByteArray::fromHex("0f0e0d0c0b0a09080706050403020100");
// Deliberately not a multiple of 16: 3000 is 187 blocks and 8 bytes, so a keyed source carries 8
// bytes of padding and is 3008 bytes long upstream. Padding left in the answer would show.
constexpr int SourceBytes = 3000;
// The entire answer, headers in this order and no body. It is compared with the raw bytes
// received, so any added header fails the test.
const QByteArray MethodRefusal = "HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\nAllow: GET\r\n\r\n";

// How the segment of a row reaches the proxy.
enum class Source {
    // The first two are fetched from the origin. Their cached counterparts are put in the cache
    // beforehand in the form the origin would send, which for a keyed segment is still encrypted.
    Clear,
    Keyed,
    ClearCached,
    KeyedCached,
    ByteRange,            // 1000 bytes at 500 of a 3000-byte resource, the origin answering 206
    ByteRangeWholeAnswer, // the same, the origin ignoring Range and answering 200 in full
    ByteRangeCachedWhole, // the same, the whole resource already in the cache
};

// The routes a request can take, for the table of methods.
enum class Route { Playlist, Key, Segment, CachedSegment };

// The cache outlives a single test, so a fresh lecture keeps one row from finding what another
// stored. A reused id could turn an expected upstream request into none.
QString newLecture()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

// Needed to use the two enums as columns of test data. The macro has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Source)
Q_DECLARE_METATYPE(Route)

// The loopback protocol as any HLS client sees it: raw requests, whole answers.
class tst_HlsProxyProtocol : public QObject, protected ProxyTestRig
{
    Q_OBJECT

private:
    [[nodiscard]] QString originUrl(const QString &path) const { return origin->url(path).toString(); }

    [[nodiscard]] static bool isKeyed(Source source)
    {
        return source == Source::Keyed || source == Source::KeyedCached;
    }

    [[nodiscard]] static bool isByteRange(Source source)
    {
        return source == Source::ByteRange || source == Source::ByteRangeWholeAnswer ||
               source == Source::ByteRangeCachedWhole;
    }

    // Also decides how many upstream requests a row expects: none for these, one for the others.
    [[nodiscard]] static bool isCachedBeforehand(Source source)
    {
        return source == Source::ClearCached || source == Source::KeyedCached ||
               source == Source::ByteRangeCachedWhole;
    }

    // Registers the row's segment (placing it in the cache first when the row says so) and
    // returns its token.
    [[nodiscard]] QString prepareSegment(Source source, const ProxyTestSession &session,
                                         const QByteArray &plain)
    {
        const QString url = originUrl(QStringLiteral("/segment.ts"));
        // The origin serves ciphertext only for the keyed rows, and the plain bytes stay the
        // yardstick for what the player must end up with.
        const QByteArray upstream = isKeyed(source) ? Aes128Cbc::encrypt(plain, SourceKey, SourceIv) : plain;
        origin->setResponse(QStringLiteral("/segment.ts"),
                            FixtureServer::Response(200, upstream, "video/MP2T"));
        origin->setResponse(QStringLiteral("/source.key"), FixtureServer::Response(200, SourceKey));
        // With range support off the origin answers 200 with all 3000 bytes, and the proxy has to
        // cut out the listed part itself.
        origin->setRangeSupport(source != Source::ByteRangeWholeAnswer);
        // An empty token tells the caller that preparing failed. A real token is checked there
        // with QVERIFY, which can't be used here because it returns without a value.
        if (isCachedBeforehand(source) && !session.cacheAsTheProxyWould(url, upstream))
            return QString();

        // Left at its defaults this describes a clear segment listed whole. Key, IV and byte range
        // are added only for the rows that need them.
        ProxyTestSession::Segment listed;
        if (isKeyed(source)) {
            listed.keyUrl = originUrl(QStringLiteral("/source.key"));
            listed.sourceIv = SourceIv;
        }
        // Playlist notation, length before offset: 1000 bytes from 500, so bytes 500 to 1499.
        if (isByteRange(source))
            listed.byteRange = QStringLiteral("1000@500");
        return session.registerSegment(url, listed);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startProxy()); }

    void init() { QVERIFY(openOrigin()); }

    void cleanup() { QVERIFY(closeOrigin()); }

    void everySegmentAnswerIsWhole_data()
    {
        QTest::addColumn<Source>("source");
        QTest::addColumn<QByteArray>("playerRange");

        const QList<std::pair<const char *, Source>> sources{
            {"clear", Source::Clear},
            {"keyed", Source::Keyed},
            {"clear, cached", Source::ClearCached},
            {"keyed, cached", Source::KeyedCached},
            {"playlist byte range", Source::ByteRange},
            {"playlist byte range, origin ignores Range", Source::ByteRangeWholeAnswer},
            {"playlist byte range of a resource cached whole", Source::ByteRangeCachedWhole},
        };
        // The last range starts far beyond the 3000 bytes there are. A server that honoured Range
        // would refuse it, while here it must get the same full answer as the others.
        const QList<std::pair<const char *, QByteArray>> ranges{
            {"no Range", QByteArray()},
            {"bytes=0-", QByteArrayLiteral("bytes=0-")},
            {"bytes=1000-1999", QByteArrayLiteral("bytes=1000-1999")},
            {"unsatisfiable", QByteArrayLiteral("bytes=90000-90001")},
        };
        // Seven sources with four ranges each make 28 rows.
        for (const auto &[sourceName, source] : sources)
            for (const auto &[rangeName, range] : ranges)
                QTest::addRow("%s, %s", sourceName, rangeName) << source << range;
    }

    // Whatever range the player asks for, the answer is a 200 with the entire segment as the
    // playlist lists it. For a row with a playlist byte range that means its 1000 bytes, not the
    // 3000 of the resource.
    void everySegmentAnswerIsWhole()
    {
        QFETCH(Source, source);
        QFETCH(QByteArray, playerRange);

        ProxyTestSession session(server, originUrl(QStringLiteral("/index.m3u8")), newLecture());
        QVERIFY(session.isRegistered());
        const QByteArray plain = Support::sourceBytes(SourceBytes);
        const QString token = prepareSegment(source, session, plain);
        QVERIFY(!token.isEmpty());

        QList<QByteArray> lines;
        if (!playerRange.isEmpty())
            lines.append("Range: " + playerRange);
        const LoopbackHttpClient::Answer answer = Support::fetchSegment(server, session, token, lines);

        QVERIFY(answer.closed);
        QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 200 OK"));
        // Compared with the size of the body received and not with the plain size, because the
        // body is encrypted for the player and is decrypted only below.
        QCOMPARE(answer.header("Content-Length"), QByteArray::number(answer.body.size()));
        // A missing header reads as an empty value, so this and the next check say that the answer
        // doesn't mention ranges at all.
        QCOMPARE(answer.header("Content-Range"), QByteArray());
        QCOMPARE(answer.header("Accept-Ranges"), QByteArray());
        // For a byte range the player must see plain bytes 500 to 1499, whether the origin, the
        // proxy or the cache did the cutting.
        const QByteArray expected = isByteRange(source) ? plain.mid(500, 1000) : plain;
        QCOMPARE(Support::playerPlaintext(server, session, answer.body), expected);

        // The player's Range never travels upstream; a playlist byte range does.
        const QList<FixtureServer::Request> requests = origin->requests(QStringLiteral("/segment.ts"));
        // A row cached beforehand must not touch the origin. The loop below then has nothing to
        // look at, which is intended.
        QCOMPARE(requests.size(), isCachedBeforehand(source) ? 0 : 1);
        for (const FixtureServer::Request &request : requests)
            QCOMPARE(request.header("Range"),
                     isByteRange(source) ? QByteArray("bytes=500-1499") : QByteArray());

        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        QVERIFY(proxyLog->failures.isEmpty());
        // One delivery is reported for the segment, also when it came from the cache.
        QCOMPARE(proxyLog->deliveries.size(), 1);
    }

    void onlyGetIsAnswered_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<Route>("route");
        QTest::addColumn<ProxyResourceType>("resourceType");

        const QList<std::pair<const char *, Route>> routes{
            {"playlist", Route::Playlist},
            {"key", Route::Key},
            {"segment", Route::Segment},
            {"cached segment", Route::CachedSegment},
        };
        for (const QByteArray &method : {QByteArray("HEAD"), QByteArray("POST"), QByteArray("OPTIONS")}) {
            for (const auto &[routeName, route] : routes) {
                // Both segment routes fall through to Segment, because a failure record doesn't
                // tell whether the segment was cached.
                const ProxyResourceType type = route == Route::Playlist ? ProxyResourceType::Playlist
                                               : route == Route::Key    ? ProxyResourceType::Key
                                                                        : ProxyResourceType::Segment;
                QTest::addRow("%s %s", method.constData(), routeName) << method << route << type;
            }
        }
    }

    // Any method but GET gets the same refusal on each route, before anything is looked up or
    // fetched: no demand, no source and no delivery is logged, and the origin hears nothing.
    void onlyGetIsAnswered()
    {
        QFETCH(QByteArray, method);
        QFETCH(Route, route);

        origin->setResponse(QStringLiteral("/index.m3u8"),
                            FixtureServer::Response(200,
                                                    "#EXTM3U\n#EXTINF:2.0,\nsegment.ts\n#EXT-X-ENDLIST\n",
                                                    "application/vnd.apple.mpegurl"));
        origin->setResponse(QStringLiteral("/segment.ts"),
                            FixtureServer::Response(200, Support::sourceBytes(1000), "video/MP2T"));
        ProxyTestSession session(server, originUrl(QStringLiteral("/index.m3u8")), newLecture());
        QVERIFY(session.isRegistered());
        const QString url = originUrl(QStringLiteral("/segment.ts"));
        // With the segment already in the cache an answer would cost no upstream request, so this
        // row shows that the method is checked before the cache is used.
        if (route == Route::CachedSegment)
            QVERIFY(session.cacheAsTheProxyWould(url, Support::sourceBytes(1000)));

        QString target;
        // The key route has no token, as the key belongs to the session named in the target. The
        // two segment routes differ only in what was cached above.
        switch (route) {
        case Route::Playlist:
            target = session.target(QStringLiteral("/playlist.m3u8"), session.playlistToken());
            break;
        case Route::Key:
            target = session.target(QStringLiteral("/key.bin"), QString());
            break;
        case Route::Segment:
        case Route::CachedSegment:
            target = session.target(QStringLiteral("/chunk.ts"), session.registerSegment(url));
            break;
        }
        QByteArray head = LoopbackHttpClient::getHead(target);
        // The head starts with "GET", so replacing its first three bytes swaps the method: "GET
        // /key.bin" becomes "HEAD /key.bin". The rest of the head stays valid.
        head.replace(0, 3, method);
        const LoopbackHttpClient::Answer answer = LoopbackHttpClient::exchange(server->port(), head);

        QVERIFY(answer.closed);
        QCOMPARE(answer.raw, MethodRefusal);
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        QCOMPARE(origin->totalRequestCount(), 0);
        QVERIFY(proxyLog->deliveries.isEmpty());
        QVERIFY(proxyLog->demands.isEmpty());
        QVERIFY(proxyLog->sources.isEmpty());
        // The refusal leaves exactly one record, marked as the proxy's own doing, so it can't be
        // taken for an error of the origin.
        QCOMPARE(proxyLog->failures.size(), 1);
        const ProxyFailureRecord record = proxyLog->failures.constFirst();
        QCOMPARE(record.origin, ProxyFailureOrigin::LocalProxy);
        QCOMPARE(record.reason, ProxyFailureReason::LocalRefusal);
        QCOMPARE(record.httpStatus, 405);
        QTEST(record.resourceType, "resourceType");
        QCOMPARE(record.sessionId, session.sessionId());
        // A refused request must not stay counted as active, or the session would seem busy from
        // then on.
        QCOMPARE(server->activeRequestCount(session.sessionId()), 0);
    }

    // The usual form, a path with CRLF line ends, is what the other tests send, so the row with
    // both flags false is left out.
    void requestHeadForms_data()
    {
        QTest::addColumn<bool>("absoluteForm");
        QTest::addColumn<bool>("bareLineFeeds");

        QTest::newRow("absolute-form target") << true << false;
        QTest::newRow("bare line feeds") << false << true;
        QTest::newRow("both") << true << true;
    }

    void requestHeadForms()
    {
        QFETCH(bool, absoluteForm);
        QFETCH(bool, bareLineFeeds);

        const QByteArray plain = Support::sourceBytes(1000);
        origin->setResponse(QStringLiteral("/segment.ts"), FixtureServer::Response(200, plain, "video/MP2T"));
        ProxyTestSession session(server, originUrl(QStringLiteral("/index.m3u8")), newLecture());
        QVERIFY(session.isRegistered());
        const auto request = [&](const QString &target) {
            // The target is inserted last, so a percent sign in it can't be taken for a place
            // marker by a later arg().
            const QString sent = absoluteForm
                                     ? QStringLiteral("http://127.0.0.1:%1%2").arg(server->port()).arg(target)
                                     : target;
            QByteArray head = LoopbackHttpClient::getHead(sent);
            // Changes all line ends, including the empty line that closes the head, so the proxy
            // has to recognise the end of the head from two bare line feeds.
            if (bareLineFeeds)
                head.replace("\r\n", "\n");
            return LoopbackHttpClient::exchange(server->port(), head);
        };

        const LoopbackHttpClient::Answer key = request(session.target(QStringLiteral("/key.bin"), QString()));
        QCOMPARE(key.statusLine, QByteArray("HTTP/1.1 200 OK"));
        // The key comes back as it is, while the segment below has to be decrypted. Together the
        // two requests cover a route without a token and one with it.
        QCOMPARE(key.body, session.info().playbackKey);

        const QString token = session.registerSegment(originUrl(QStringLiteral("/segment.ts")));
        const LoopbackHttpClient::Answer segment =
            request(session.target(QStringLiteral("/chunk.ts"), token));
        QCOMPARE(segment.statusLine, QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(Support::playerPlaintext(server, session, segment.body), plain);
    }

    void unfinishedHeadIsClosedAfterTheTimeOut()
    {
        // Short enough to keep the test quick. The guard restores the default on any way out,
        // because the later tests use the same server.
        server->setRequestHeadTimeoutMs(300);
        const auto restore = qScopeGuard(
            [this] { server->setRequestHeadTimeoutMs(HlsProxyServer::DefaultRequestHeadTimeoutMs); });
        const ProxyTestSession session(server, originUrl(QStringLiteral("/index.m3u8")), newLecture());
        QVERIFY(session.isRegistered());

        LoopbackHttpClient idle(server->port());
        QVERIFY(idle.connectToServer());
        // Request line only, without the empty line that would end the head, so the proxy keeps
        // waiting for more until its timer runs out.
        idle.send("GET /key.bin?session=" + session.sessionId().toLatin1() + "&generation=1 HTTP/1.1\r\n");
        const LoopbackHttpClient::Answer answer = idle.waitForClose(10000);
        QVERIFY(answer.closed);
        // The connection is closed without a single byte of answer, not even an error status.
        QCOMPARE(answer.raw, QByteArray());

        // A head completed in time is answered however long the answer then takes.
        const QByteArray plain = Support::sourceBytes(1000);
        // The answer takes 800 ms against a limit of 300 ms for the head, so it arrives only if
        // the timer stops once the head is complete.
        FixtureServer::Response slowAnswer(200, plain, "video/MP2T");
        slowAnswer.delayMs = 800;
        origin->setResponse(QStringLiteral("/slow.ts"), slowAnswer);
        const QString token = session.registerSegment(originUrl(QStringLiteral("/slow.ts")));
        const LoopbackHttpClient::Answer slow =
            LoopbackHttpClient::get(server->port(), session.target(QStringLiteral("/chunk.ts"), token));
        QCOMPARE(slow.statusLine, QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(Support::playerPlaintext(server, session, slow.body), plain);

        // The closed connection reported nothing: the only record is the sentinel's, after it.
        const LoopbackHttpClient::Answer sentinel =
            LoopbackHttpClient::get(server->port(), QStringLiteral("/none"));
        QCOMPARE(sentinel.status(), 404);
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        // Had the timed-out connection been reported as well, there would be two records here. The
        // 404 shows that the one found belongs to the sentinel.
        QCOMPARE(proxyLog->failures.size(), 1);
        QCOMPARE(proxyLog->failures.constFirst().httpStatus, 404);
    }

    // The parts of a fragmented MP4 go to the player in clear, labelled as MP4, and only to a
    // request that carries the session's id beside the token.
    void fragmentedMp4PartsGoInClearToTheirSession_data()
    {
        QTest::addColumn<bool>("keyed");
        QTest::addColumn<bool>("cached");
        QTest::addColumn<QString>("namedSession"); // "own", "none" or another id

        // Two by two by three gives 12 rows, of which the four with their own session are answered
        // and the other eight are refused.
        for (const bool keyed : {false, true}) {
            for (const bool cached : {false, true}) {
                for (const char *named : {"own", "none", "another"})
                    QTest::addRow("%s, %s, %s session", keyed ? "keyed" : "clear",
                                  cached ? "cached" : "upstream", named)
                        << keyed << cached << QString::fromLatin1(named);
            }
        }
    }

    void fragmentedMp4PartsGoInClearToTheirSession()
    {
        QFETCH(bool, keyed);
        QFETCH(bool, cached);
        QFETCH(QString, namedSession);

        ProxyTestSession session(server, originUrl(QStringLiteral("/index.m3u8")), newLecture());
        // A second registered session, so the "another" rows name an id the proxy knows and are
        // refused only because the token belongs elsewhere.
        ProxyTestSession other(server, originUrl(QStringLiteral("/other.m3u8")), newLecture());
        QVERIFY(session.isRegistered() && other.isRegistered());
        const QByteArray plain = Support::sourceBytes(SourceBytes);
        const QByteArray upstream = keyed ? Aes128Cbc::encrypt(plain, SourceKey, SourceIv) : plain;
        const QString url = originUrl(QStringLiteral("/part.m4s"));
        origin->setResponse(QStringLiteral("/part.m4s"), FixtureServer::Response(200, upstream, "video/mp4"));
        origin->setResponse(QStringLiteral("/source.key"), FixtureServer::Response(200, SourceKey));
        // Stored as the origin sends it, so a keyed part is still encrypted with the source's key
        // in the cache and has to be decrypted on the way out.
        if (cached)
            QVERIFY(session.cacheAsTheProxyWould(url, upstream));
        ProxyTestSession::Segment listed;
        listed.fragmentedMp4 = true;
        if (keyed) {
            listed.keyUrl = originUrl(QStringLiteral("/source.key"));
            listed.sourceIv = SourceIv;
        }
        const QString token = session.registerSegment(url, listed);
        // Put together by hand so that the session can be left out or exchanged. With "none" the
        // request carries the token alone.
        QString query = QStringLiteral("/chunk.ts?token=") + token;
        if (namedSession == u"own")
            query += QStringLiteral("&session=") + session.sessionId();
        else if (namedSession == u"another")
            query += QStringLiteral("&session=") + other.sessionId();

        const LoopbackHttpClient::Answer answer = LoopbackHttpClient::get(server->port(), query);
        QVERIFY(answer.closed);
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        // Missing and wrong sessions get the same bare 404, which doesn't tell the caller whether
        // the token exists. It comes before any upstream work, and so even the source's key isn't
        // fetched.
        if (namedSession != u"own") {
            QCOMPARE(answer.raw, QByteArray("HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n"));
            QCOMPARE(origin->totalRequestCount(), 0);
            QVERIFY(proxyLog->demands.isEmpty());
            return;
        }
        QCOMPARE(answer.statusLine, QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(answer.header("Content-Type"), QByteArray("video/mp4"));
        // A keyed source loses its padding, which is known only at its end.
        QCOMPARE(answer.header("Content-Length"), keyed ? QByteArray() : QByteArray::number(SourceBytes));
        // Compared directly, without the decryption that the transport stream segments need: the
        // player receives fragmented MP4 in clear. For a keyed source this also shows that the
        // padding is gone.
        QCOMPARE(answer.body, plain);
        QCOMPARE(origin->requestCount(QStringLiteral("/part.m4s")), cached ? 0 : 1);
        QVERIFY(proxyLog->failures.isEmpty());
    }

    // A request that named a session is told apart by it, also when the proxy refused it.
    void failureRecordsNameTheSession_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");

        QTest::newRow("unknown path") << QStringLiteral("/other") << 404;
        QTest::newRow("unknown segment token") << QStringLiteral("/chunk.ts") << 404;
        // The "#range" ending is a mark for the test function and isn't sent. It tells this row
        // from the one above, which uses the same path.
        QTest::newRow("byte range of nothing") << QStringLiteral("/chunk.ts#range") << 400;
    }

    void failureRecordsNameTheSession()
    {
        QFETCH(QString, path);
        const ProxyTestSession session(server, originUrl(QStringLiteral("/index.m3u8")), newLecture());
        QVERIFY(session.isRegistered());
        // A random id that was never registered. The first row sends it to an unknown path, the
        // second to the segment route, and both end in 404.
        QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (path.endsWith(QLatin1String("#range"))) {
            // Removes the six characters of "#range", which leaves "/chunk.ts".
            path.chop(6);
            // This token is known to the proxy, but its byte range has length 0 at offset 100, so
            // the request fails on the range with 400 and not on the token.
            token =
                session.registerSegment(originUrl(QStringLiteral("/segment.ts")), QStringLiteral("0@100"));
        }
        const LoopbackHttpClient::Answer answer =
            LoopbackHttpClient::get(server->port(), session.target(path, token));
        QTEST(answer.status(), "status");
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        QCOMPARE(proxyLog->failures.size(), 1);
        // The record carries both the id and the generation of the session named in the target,
        // even where the path or the token meant nothing to the proxy.
        QCOMPARE(proxyLog->failures.constFirst().sessionId, session.sessionId());
        QCOMPARE(proxyLog->failures.constFirst().generation, session.info().generation);
    }
};

QTEST_GUILESS_MAIN(tst_HlsProxyProtocol)
#include "tst_HlsProxyProtocol.moc"
