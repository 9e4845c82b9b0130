/*
 * Drives the HLS proxy through the ways it can come by a segment's source key: from the origin,
 * from a cached file, from a permanently stored copy, or not at all. A test sets up the key and an
 * encrypted segment on a fixture origin, registers a session and a segment that names the key URL,
 * and fetches the segment through the proxy. It then decrypts the answer as a player would and
 * compares it with the original plaintext. The origin's request counts show which copy of the key
 * was used, and the proxy log and recorder show how a failure was reported. The proxy and the
 * cache outlive the single test, so tests keep apart by using new lecture ids and a newly opened
 * origin.
 */
#include "ProxySignalLog.h"
#include "ProxyTestRig.h"
#include "ProxyTestSession.h"
#include "SegmentTestSupport.h"
#include "app/DiagnosticLogger.h"
#include "hlsproxy/HlsProxyServer.h"
#include "media/CryptoManager.h"
#include "media/ProxyRecoveryPolicy.h"
#include "media/ResourceCache.h"
#include "testsupport/Aes128Cbc.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/LogRecorder.h"
#include "testsupport/LoopbackHttpClient.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>
#include <memory>

using quorin::test::Aes128Cbc;
using quorin::test::FixtureServer;
using quorin::test::LogRecorder;
using quorin::test::LoopbackHttpClient;
using Support = SegmentTestSupport;

namespace {

const QByteArray SourceKey = QByteArray::fromHex("8899aabbccddeeff0011223344556677");
// Used both to encrypt the segment in serveKeyedSegment() and to register it in keyed(). The two
// must agree, or the first block of the decrypted segment comes out wrong even with the right key.
const QByteArray SourceIv = QByteArray::fromHex("0123456789abcdef0123456789abcdef");

// The cache is one shared instance whose keys are built from the lecture id and the URL. A fresh
// id keeps files cached by one test from answering another that uses the same paths.
QString newLecture()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// How the key request goes wrong in keyFailures(). The switch there turns a value into an origin
// response, except ClosedPort, which changes the key URL instead and leaves the origin without a
// key.
enum class KeyUpstream { FifteenBytes, Forbidden, ClosedPort, DroppedAfterEightBytes, SeventyThousandBytes };

} // namespace

// Lets the enum travel through addColumn and QFETCH as a QVariant. The macro has to stand at
// global scope, which is why it follows the unnamed namespace rather than sitting inside it.
Q_DECLARE_METATYPE(KeyUpstream)

class tst_HlsSourceKey : public QObject, protected ProxyTestRig
{
    Q_OBJECT

private:
    [[nodiscard]] QString originUrl(const QString &path) const { return origin->url(path).toString(); }

    [[nodiscard]] ProxyTestSession::Segment keyed(const QString &keyUrl, qint64 startMs = 0) const
    {
        ProxyTestSession::Segment segment;
        segment.keyUrl = keyUrl;
        segment.sourceIv = SourceIv;
        segment.startMs = startMs;
        return segment;
    }

    // Serves a keyed segment of fresh plaintext at the path and returns the plaintext.
    QByteArray serveKeyedSegment(const QString &path)
    {
        const QByteArray plaintext = Support::sourceBytes(3000);
        origin->setResponse(path, FixtureServer::Response(
                                      200, Aes128Cbc::encrypt(plaintext, SourceKey, SourceIv), "video/MP2T"));
        return plaintext;
    }

    // Puts a file into the cache where the lecture's key would be, encrypted at rest as the
    // proxy's cache files are.
    [[nodiscard]] static bool cacheKeyFile(const ProxyTestSession &session, const QString &keyUrl,
                                           const QByteArray &plaintext)
    {
        // The content need not be a valid key: cachedKeyFiles() passes files of the wrong length
        // through here to see them turned down.
        return session.cacheAsTheProxyWould(keyUrl, plaintext);
    }

private Q_SLOTS:
    // One proxy serves the whole class, so whatever a test needs to be its own has to come from
    // its session and lecture.
    void initTestCase() { QVERIFY(startProxy(Records::Detailed)); }

    // Runs before each data row as well. The tests compare absolute request counts on the same few
    // paths, so they depend on an origin that has counted nothing yet.
    void init() { QVERIFY(openOrigin()); }

    void cleanup()
    {
        // The staging check comes after the origin is closed and covers the tests' own files too:
        // storePermanently() writes a staging file that publishing has to use up.
        QVERIFY(closeOrigin());
        QCOMPARE(Support::stagingFiles(), QStringList());
    }

    // Two segments name the same key URL. The first fetch makes the proxy get the key, and the
    // second has to be decrypted with the key it already holds.
    void keyIsFetchedOncePerSession()
    {
        origin->setResponse(QStringLiteral("/source.key"), FixtureServer::Response(200, SourceKey));
        const QByteArray first = serveKeyedSegment(QStringLiteral("/segment0.ts"));
        const QByteArray second = serveKeyedSegment(QStringLiteral("/segment1.ts"));
        ProxyTestSession session(server, originUrl(QStringLiteral("/index.m3u8")), newLecture());
        QVERIFY(session.isRegistered());
        const QString keyUrl = originUrl(QStringLiteral("/source.key"));

        // The fetches run one after the other, so a single key request shows that a key already
        // obtained is reused, not just that two simultaneous requests were joined.
        const LoopbackHttpClient::Answer one = Support::fetchSegment(
            server, session,
            session.registerSegment(originUrl(QStringLiteral("/segment0.ts")), keyed(keyUrl)));
        const LoopbackHttpClient::Answer two = Support::fetchSegment(
            server, session,
            session.registerSegment(originUrl(QStringLiteral("/segment1.ts")), keyed(keyUrl, 2000)));
        QCOMPARE(Support::playerPlaintext(server, session, one.body), first);
        QCOMPARE(Support::playerPlaintext(server, session, two.body), second);
        QCOMPARE(origin->requestCount(QStringLiteral("/source.key")), 1);
        // The key goes upstream with the session's credentials and never into the cache.
        QCOMPARE(origin->requests(QStringLiteral("/source.key")).constFirst().header("Authorization"),
                 session.info().authorization);
        QVERIFY(!Support::isCached(session, keyUrl));
    }

    // keyRequests tells which key was used: 0 means the cached file served, 1 means it was turned
    // down and the origin was asked. Both rejected files begin with the real key, so a proxy that
    // simply took the first 16 bytes would still play the segment and be caught by the count
    // alone. The largest file holds 16 + 65536 = 65552 bytes.
    void cachedKeyFiles_data()
    {
        QTest::addColumn<QByteArray>("cachedPlaintext");
        QTest::addColumn<int>("keyRequests");

        QTest::newRow("16 bytes: used") << SourceKey << 0;
        QTest::newRow("32 bytes: fetched") << (SourceKey + SourceKey) << 1;
        // Decrypts to a valid key at its start, but is too large to be read at all.
        QTest::newRow("over 65536 bytes: fetched") << (SourceKey + QByteArray(65536, 'k')) << 1;
    }

    void cachedKeyFiles()
    {
        QFETCH(QByteArray, cachedPlaintext);
        origin->setResponse(QStringLiteral("/source.key"), FixtureServer::Response(200, SourceKey));
        const QByteArray plaintext = serveKeyedSegment(QStringLiteral("/segment.ts"));
        ProxyTestSession session(server, originUrl(QStringLiteral("/index.m3u8")), newLecture());
        QVERIFY(session.isRegistered());
        const QString keyUrl = originUrl(QStringLiteral("/source.key"));
        // The file must be in place before the segment is fetched, since that fetch is what makes
        // the proxy look for the key.
        QVERIFY(cacheKeyFile(session, keyUrl, cachedPlaintext));

        const LoopbackHttpClient::Answer answer = Support::fetchSegment(
            server, session,
            session.registerSegment(originUrl(QStringLiteral("/segment.ts")), keyed(keyUrl)));
        // An unusable cached key is no error to the player: the segment is still answered with 200
        // and the right content, whichever copy of the key served.
        QCOMPARE(answer.status(), 200);
        QCOMPARE(Support::playerPlaintext(server, session, answer.body), plaintext);
        QTEST(origin->requestCount(QStringLiteral("/source.key")), "keyRequests");
    }

    // Puts the file where a download keeps the lecture's copy of the URL: the permanent one.
    [[nodiscard]] static bool storePermanently(const ProxyTestSession &session, const QString &url,
                                               const QByteArray &plaintext)
    {
        ResourceCache *cache = ResourceCache::instance();
        const QString key = ResourceCache::vaultKey(session.info().lectureId, url);
        // The random suffix gives each store a staging file of its own, even when the same URL is
        // stored twice.
        const QString staging = cache->getTempPath(key) + QStringLiteral(".download-") +
                                QUuid::createUuid().toString(QUuid::WithoutBraces);
        QFile file(staging);
        // The IV is derived from the session's master IV and the URL, so the copy can be read back
        // only under the URL it was stored for.
        const QByteArray encrypted = CryptoManager::instance()->processChunk(
            plaintext, 0, CryptoManager::itemIv(session.info().masterIv, url));
        if (!file.open(QIODevice::WriteOnly) || file.write(encrypted) != encrypted.size())
            return false;
        // QFile buffers its writes, so the file is closed first to have the complete content on
        // disk when it is published.
        file.close();
        return cache->publishPermanentFile(key, staging);
    }

    // A download's stored key that decrypts nothing (one byte of it flipped) is a damaged copy,
    // not a source that cannot be played: the answer fails as a cache fault naming the key, the
    // copy no longer counts and the cache says so (the download learns it is damaged), and the
    // rebuild that playback answers with fetches the key from the origin and plays. The damaged
    // file stays for the download's repair.
    void damagedStoredKeyFallsBackToTheOrigin_data()
    {
        QTest::addColumn<bool>("segmentStored");
        QTest::newRow("the segment from the origin") << false;
        QTest::newRow("the segment stored too") << true;
    }

    void damagedStoredKeyFallsBackToTheOrigin()
    {
        QFETCH(bool, segmentStored);
        origin->setResponse(QStringLiteral("/source.key"), FixtureServer::Response(200, SourceKey));
        const QByteArray plaintext = serveKeyedSegment(QStringLiteral("/segment.ts"));
        const QString lecture = newLecture();
        const QString keyUrl = originUrl(QStringLiteral("/source.key"));
        const QString segmentUrl = originUrl(QStringLiteral("/segment.ts"));
        // Held by pointer so that the first session can be ended midway, before the rebuilt one
        // registers for the same lecture.
        auto first =
            std::make_unique<ProxyTestSession>(server, originUrl(QStringLiteral("/index.m3u8")), lecture);
        QVERIFY(first->isRegistered());
        QByteArray damagedKey = SourceKey;
        // Flips one bit: the fourth byte goes from 0xbb to 0xab. The key keeps its 16 bytes, so a
        // length check cannot tell it from a good one and the damage shows only when the segment
        // is decrypted.
        damagedKey[3] = char(damagedKey.at(3) ^ 0x10);
        QVERIFY(storePermanently(*first, keyUrl, damagedKey));
        if (segmentStored)
            QVERIFY(storePermanently(*first, segmentUrl, Aes128Cbc::encrypt(plaintext, SourceKey, SourceIv)));
        const QString keyCopy = ResourceCache::vaultKey(lecture, keyUrl);
        const QByteArray storedKey = Support::storedCopy(*first, keyUrl);
        // The spy has to exist before the fetch, or a signal sent while the segment is being
        // answered would be missed.
        QSignalSpy damaged(ResourceCache::instance(), &ResourceCache::copyDamaged);

        const LoopbackHttpClient::Answer failed =
            Support::fetchSegment(server, *first, first->registerSegment(segmentUrl, keyed(keyUrl)));
        // The fault may be found before or after the head has gone out. The player therefore sees
        // either no status line or a body shorter than the announced length, but not a complete
        // answer.
        QVERIFY(failed.statusLine.isEmpty() || failed.body.size() < failed.header("Content-Length").toInt());
        // The connection can end before the proxy has reported the failure, so the log is read
        // once the proxy is idle.
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        QCOMPARE(proxyLog->failures.size(), 1);
        const ProxyFailureRecord fault = proxyLog->failures.constFirst();
        QCOMPARE(fault.origin, ProxyFailureOrigin::LocalProxy);
        QCOMPARE(fault.reason, ProxyFailureReason::CacheFault);
        // The fault names the key's URL, not the segment's, although it was the segment that was
        // asked for.
        QCOMPARE(fault.resourceFp, DiagnosticLogger::fingerprint(keyUrl));
        QTRY_COMPARE_WITH_TIMEOUT(damaged.size(), 1, 60000);
        QCOMPARE(damaged.first().first().toString(), keyCopy);
        // The copy loses its permanent standing while its file stays on disk, which the size check
        // near the end confirms.
        QVERIFY(!ResourceCache::instance()->isPermanent(keyCopy));
        const QList<LogRecorder::Record> records = recorder->withEvent(QStringLiteral("cached_copy_damaged"));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().field(QStringLiteral("resource_type")), QStringLiteral("key"));
        // The failing request does not turn to the origin for the key itself. That is left to the
        // rebuilt session, where the count goes to 1.
        QCOMPARE(origin->requestCount(QStringLiteral("/source.key")), 0);

        // Playback's answer to a cache fault: the same lecture in a new session.
        QSet<QString> faulted;
        QCOMPARE(ProxyRecoveryPolicy::decide(fault, first->sessionId(), 1, false, faulted),
                 ProxyRecoveryPolicy::Action::Rebuild);
        // The old session ends and the log is emptied before the rebuild, so the later check for
        // no failures speaks of the new session alone.
        first.reset();
        proxyLog->clear();
        // The lecture id stays the same on purpose: the new session looks under the same vault
        // keys and so meets the same damaged copy.
        const ProxyTestSession rebuilt(server, originUrl(QStringLiteral("/index.m3u8")), lecture);
        QVERIFY(rebuilt.isRegistered());
        const LoopbackHttpClient::Answer played =
            Support::fetchSegment(server, rebuilt, rebuilt.registerSegment(segmentUrl, keyed(keyUrl)));
        QCOMPARE(Support::playerPlaintext(server, rebuilt, played.body), plaintext);
        QCOMPARE(origin->requestCount(QStringLiteral("/source.key")), 1);
        // Once with the damaged key, once more with the good one.
        QCOMPARE(origin->requestCount(QStringLiteral("/segment.ts")), segmentStored ? 0 : 2);
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        QVERIFY(proxyLog->failures.isEmpty());
        // Still the one signal from the first session: the rebuilt one passes over the copy
        // without reporting it a second time.
        QCOMPARE(damaged.size(), 1);
        QCOMPARE(QFileInfo(ResourceCache::instance()->getPermanentPath(keyCopy)).size(), storedKey.size());
        // The damaged file had to survive until its size was checked, so the test removes it,
        // together with the segment's copy, only now.
        ResourceCache::instance()->deleteResources({keyCopy, ResourceCache::vaultKey(lecture, segmentUrl)});
    }

    void keyOfAnotherLectureIsNotUsed()
    {
        // Two lectures share one key URI; each one's cached copy is its own.
        origin->setResponse(QStringLiteral("/source.key"), FixtureServer::Response(200, SourceKey));
        // Both sessions stay registered together and use the same playlist, key and segment URLs.
        // Nothing but the lecture separates their cached files.
        const QByteArray plaintext = serveKeyedSegment(QStringLiteral("/segment.ts"));
        ProxyTestSession first(server, originUrl(QStringLiteral("/index.m3u8")), newLecture());
        ProxyTestSession second(server, originUrl(QStringLiteral("/index.m3u8")), newLecture());
        QVERIFY(first.isRegistered() && second.isRegistered());
        const QString keyUrl = originUrl(QStringLiteral("/source.key"));
        QVERIFY(cacheKeyFile(first, keyUrl, SourceKey));
        QVERIFY(cacheKeyFile(second, keyUrl, SourceKey));

        for (const ProxyTestSession *session : {&first, &second}) {
            const LoopbackHttpClient::Answer answer = Support::fetchSegment(
                server, *session,
                session->registerSegment(originUrl(QStringLiteral("/segment.ts")), keyed(keyUrl)));
            QCOMPARE(Support::playerPlaintext(server, *session, answer.body), plaintext);
        }
        // No key request from either session means that both found and could decrypt their own
        // copy.
        QCOMPARE(origin->requestCount(QStringLiteral("/source.key")), 0);

        // Deleting the first lecture's files leaves the second one's whole.
        ResourceCache::instance()->deleteResources(
            {ResourceCache::vaultKey(first.info().lectureId, keyUrl),
             ResourceCache::vaultKey(first.info().lectureId, originUrl(QStringLiteral("/segment.ts")))});
        QVERIFY(!Support::isCached(first, keyUrl));
        QVERIFY(Support::isCached(second, keyUrl));
        // processChunk() serves both ways: the call that encrypts in storePermanently() decrypts
        // here. Getting the key back proves the content intact, where isCached() alone speaks only
        // for its presence.
        QCOMPARE(
            CryptoManager::instance()->processChunk(Support::storedCopy(second, keyUrl), 0,
                                                    CryptoManager::itemIv(second.info().masterIv, keyUrl)),
            SourceKey);
    }

    // The answer column is the status line the player gets. A refused 403 is passed on as 403, and
    // the other failures become 502. "Invalid" stands for a key of the wrong size, "unavailable"
    // for a request that failed. The status column is what the origin said, so it can be 200
    // beside a 502 answer, and it is 0 where no HTTP answer came at all. An empty code means the
    // failure carries none.
    void keyFailures_data()
    {
        QTest::addColumn<KeyUpstream>("upstream");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<ProxyFailureOrigin>("failureOrigin");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");

        QTest::newRow("200 with 15 bytes")
            << KeyUpstream::FifteenBytes << QByteArray("HTTP/1.1 502 Invalid source key")
            << ProxyFailureOrigin::UpstreamHttp << 200 << QStringLiteral("INVALID_CONTENT_KEY");
        QTest::newRow("403") << KeyUpstream::Forbidden << QByteArray("HTTP/1.1 403 Source key unavailable")
                             << ProxyFailureOrigin::UpstreamHttp << 403 << QStringLiteral("KEY_DENIED");
        QTest::newRow("closed port") << KeyUpstream::ClosedPort
                                     << QByteArray("HTTP/1.1 502 Source key unavailable")
                                     << ProxyFailureOrigin::NetworkTransport << 0 << QString();
        // A failure after a 200 head must not read as a 200.
        QTest::newRow("dropped after 8 of 16 bytes")
            << KeyUpstream::DroppedAfterEightBytes << QByteArray("HTTP/1.1 502 Source key unavailable")
            << ProxyFailureOrigin::UpstreamHttp << 200 << QString();
        QTest::newRow("70,000 bytes")
            << KeyUpstream::SeventyThousandBytes << QByteArray("HTTP/1.1 502 Invalid source key")
            << ProxyFailureOrigin::UpstreamHttp << 200 << QStringLiteral("INVALID_CONTENT_KEY");
    }

    void keyFailures()
    {
        QFETCH(KeyUpstream, upstream);
        QFETCH(QByteArray, answer);
        (void)serveKeyedSegment(QStringLiteral("/segment.ts"));
        // Not const, because the closed-port case points it away from the origin.
        QString keyUrl = originUrl(QStringLiteral("/source.key"));
        switch (upstream) {
        case KeyUpstream::FifteenBytes:
            // A complete, successful answer that is one byte short of an AES-128 key, so nothing
            // but the length gives it away.
            origin->setResponse(QStringLiteral("/source.key"),
                                FixtureServer::Response(200, SourceKey.left(15)));
            break;
        case KeyUpstream::Forbidden:
            // The code in this header has to come out again as upstreamCode in the failure record.
            origin->setResponse(
                QStringLiteral("/source.key"),
                FixtureServer::Response(403, "denied").withHeader("X-Quorin-Error-Code", "KEY_DENIED"));
            break;
        case KeyUpstream::ClosedPort:
            // Nothing accepts the connection, so there is no HTTP status to record and the failure
            // counts as one of transport.
            keyUrl = QStringLiteral("https://localhost:%1/source.key").arg(Support::closedPort());
            break;
        case KeyUpstream::DroppedAfterEightBytes: {
            FixtureServer::Response response(200, SourceKey);
            // Half the key arrives after a good head, so the 200 is already known when the
            // transfer breaks.
            response.dropAfterBodyBytes = 8;
            origin->setResponse(QStringLiteral("/source.key"), response);
            break;
        }
        case KeyUpstream::SeventyThousandBytes: {
            // The rest of the body never comes: only reading as it arrives ends the request in time.
            FixtureServer::Response response(200, QByteArray(70000, 'k'));
            // 69000 of the 70000 bytes arrive and the last 1000 do not. The proxy has to give up
            // on the size of what it has read, since waiting for the end of the body would run
            // into the stall.
            response.stallAfterBodyBytes = 69000;
            origin->setResponse(QStringLiteral("/source.key"), response);
            break;
        }
        }
        ProxyTestSession session(server, originUrl(QStringLiteral("/index.m3u8")), newLecture());
        QVERIFY(session.isRegistered());

        QElapsedTimer elapsed;
        elapsed.start();
        const LoopbackHttpClient::Answer reply = Support::fetchSegment(
            server, session,
            session.registerSegment(originUrl(QStringLiteral("/segment.ts")), keyed(keyUrl)));
        // The bound is what catches a proxy that waits out the stalled body. On failure the
        // message gives the milliseconds actually taken.
        QVERIFY2(elapsed.elapsed() < 20000, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY(reply.closed);
        // Compares the reply byte for byte: status line, one header and the blank line. Any
        // further header or a body would fail the test.
        QCOMPARE(reply.raw, answer + "\r\nConnection: close\r\n\r\n");
        QVERIFY(ProxySignalLog::waitUntilIdle(server));

        QCOMPARE(proxyLog->failures.size(), 1);
        const ProxyFailureRecord &record = proxyLog->failures.constFirst();
        QTEST(record.origin, "failureOrigin");
        QCOMPARE(record.reason, ProxyFailureReason::UpstreamSegment);
        // Pins the number as well as the name, so that reordering the enum does not go unnoticed.
        QCOMPARE(int(record.reason), 8);
        QTEST(record.httpStatus, "status");
        QTEST(record.upstreamCode, "code");
        // Nothing of the segment was asked for, and key failures are no upstream-failure records.
        QCOMPARE(origin->requestCount(QStringLiteral("/segment.ts")), 0);
        QVERIFY(recorder->withEvent(QStringLiteral("upstream_failed")).isEmpty());
        // A key of the wrong size came from a request that succeeded, so those two cases must not
        // log the request warning. The 403, the closed port and the dropped connection must.
        const bool fetchFailed =
            upstream != KeyUpstream::FifteenBytes && upstream != KeyUpstream::SeventyThousandBytes;
        QCOMPARE(Support::warned(*recorder, QStringLiteral("HlsProxyServer: source key request failed:")),
                 fetchFailed);
    }
};

// Runs without a GUI but with an event loop, which the sockets and the timed wait for the signal
// need.
QTEST_GUILESS_MAIN(tst_HlsSourceKey)
#include "tst_HlsSourceKey.moc"
