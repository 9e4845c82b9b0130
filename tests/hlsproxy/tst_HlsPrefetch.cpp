/*
 * Drives the proxy's prefetch of the segments that follow a delivered one, and checks what is
 * fetched, in which order and within which limits, and what ends up encrypted in the cache. A test
 * reports playback, then calls delivered(), which starts the chain on the proxy thread; workers
 * store the bodies, and the recorded log events and signals tell when that has happened. Later
 * tests let a loopback player request the segments instead. The clock and the retry timer are
 * replaced for each test, so cooldowns can be compared to the millisecond. settle() has to run
 * before a test checks that something did not happen.
 */
#include "PrefetchRendition.h"
#include "ProxySignalLog.h"
#include "ProxyTestRig.h"
#include "ProxyTestSession.h"
#include "SegmentTestSupport.h"
#include "app/DiagnosticLogger.h"
#include "hlsproxy/HlsProxyServer.h"
#include "hlsproxy/PrefetchAllowance.h"
#include "media/CryptoManager.h"
#include "media/MediaTransferCoordinator.h"
#include "media/ResourceCache.h"
#include "testsupport/Aes128Cbc.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/LogRecorder.h"
#include "testsupport/LoopbackHttpClient.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QThreadPool>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <memory>

using quorin::PrefetchAllowance;
using quorin::test::Aes128Cbc;
using quorin::test::FixtureServer;
using quorin::test::LogRecorder;
using quorin::test::LoopbackHttpClient;

namespace {

// A fixed start makes retry times exact: a first failure at this time must give a retry at
// StartOfTime + 250, however long the test really took.
constexpr qint64 StartOfTime = 1'800'000'000'000;
// Expected on prefetch requests and on the player's own segment requests alike, so that the origin
// cannot tell one from the other by this header.
const QByteArray SegmentAccept = "video/mp2t, application/octet-stream;q=0.9, */*;q=0.5";

// The lecture is part of the cache key, so a fresh one for each session keeps copies left by
// earlier tests from being found, even where the segment URL is the same.
QString newLecture()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The clock and the retry timer prefetch reads: the time moves only when a test moves it, and a
// cooldown is recorded, not waited out.
struct PrefetchClock
{
    // Atomic because the test moves it while the server reads it through the seam, with no lock
    // held in common.
    std::atomic<qint64> now{StartOfTime};
    QMutex mutex;
    QList<int> cooldowns; // guarded by mutex

    // Returns a copy taken under the lock, so a test can poll it while the server goes on
    // appending.
    [[nodiscard]] QList<int> recorded()
    {
        const QMutexLocker locker(&mutex);
        return cooldowns;
    }
};

// A media playlist of keyed 6-second segments "live/0.ts" …, as the origin lists it.
QByteArray livePlaylist(int segments)
{
    // The key line stands once, before the first segment, and so applies to all that follow. The
    // relative URIs resolve against /index.m3u8, which gives /live/key.bin and /live/0.ts, the
    // paths startPlaying() sets up at the origin.
    QByteArray playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:0\n"
                          "#EXT-X-KEY:METHOD=AES-128,URI=\"live/key.bin\",IV=0x" +
                          PrefetchRendition::sourceIv().toHex() + "\n";
    for (int index = 0; index < segments; ++index)
        playlist += "#EXTINF:6.0,\nlive/" + QByteArray::number(index) + ".ts\n";
    return playlist + "#EXT-X-ENDLIST\n";
}

// Why segment 1 is passed over in candidateSearch(): the first two cannot be prefetched yet or at
// all, the third need not be, the last must wait.
enum class Skipped { ByteRange, KeyNotFetched, Cached, CoolingDown };
enum class BodySize { FortyMiB, SixtyFourMiB, OneByteOver, Empty };
enum class Prefetch { FinishesInTime, Hangs };

} // namespace

// Test data columns are stored as QVariant, which needs these types declared as metatypes. The
// declarations have to stand outside the anonymous namespace and after the enums.
Q_DECLARE_METATYPE(Skipped)
Q_DECLARE_METATYPE(BodySize)
Q_DECLARE_METATYPE(Prefetch)

class tst_HlsPrefetch : public QObject, protected ProxyTestRig
{
    Q_OBJECT

private:
    // Shared with the seam lambdas, which hold their own copy of the pointer: a clock that init()
    // has replaced lives on for as long as a seam still refers to it.
    std::shared_ptr<PrefetchClock> clock;

    // Gives null when registration fails. QVERIFY cannot be used here, since it returns without a
    // value, so each caller verifies the pointer itself.
    [[nodiscard]] std::unique_ptr<ProxyTestSession> newSession() const
    {
        auto session = std::make_unique<ProxyTestSession>(
            server, origin->url(QStringLiteral("/index.m3u8")).toString(), newLecture());
        return session->isRegistered() ? std::move(session) : nullptr;
    }

    // Blocks until the work has run, which is why the callers' lambdas may capture locals by
    // reference. Called from the server's own thread it would deadlock, as that thread would wait
    // for itself.
    void onProxyThread(const std::function<void()> &work) const
    {
        QMetaObject::invokeMethod(server, work, Qt::BlockingQueuedConnection);
    }

    // As the stream controller posts it; the proxy thread has applied it when this returns.
    void reportPlaying(const ProxyTestSession &session, bool playing, double rate = 1.0,
                       bool stall = false) const
    {
        onProxyThread([&] { server->updatePlaybackState(session.sessionId(), playing, rate, stall); });
    }

    // Stands in for the player receiving a segment, without any HTTP request. When it returns, the
    // proxy thread has already decided whether to start a prefetch, so a status read straight
    // afterwards shows that decision and needs no polling.
    void delivered(const TokenInfo &segment) const
    {
        onProxyThread([&] { server->prefetchFollowing(segment, false); });
    }

    // Failures, retry time and the prefetching flag belong to the segment's URL. The allowance
    // counts do not: allowance() delivers segment 4 and reads the counts through segment 0.
    [[nodiscard]] HlsProxyServer::PrefetchStatus status(const TokenInfo &segment) const
    {
        return server->prefetchStatus(segment.sessionId, segment.renditionId, segment.url);
    }

    // Every worker has handed its completion back and the proxy thread has run it. The proxy
    // thread goes first: a prefetch reply it finishes while the pool is waited for starts a worker
    // the wait no longer covers, and that worker's permit would refuse the next test's prefetch.
    // Once it has run what was posted to it (a session's teardown among them), an ended session
    // has no reply left to start one.
    void settle() const
    {
        onProxyThread([] {});
        QThreadPool::globalInstance()->waitForDone();
        onProxyThread([] {});
        // Dispatches what is already queued for objects of the calling thread, so that a test can
        // compare its records right after settle() without running an event loop of its own.
        QCoreApplication::sendPostedEvents();
    }

    // Reads the stored file raw and decrypts it from offset 0 with the segment's at-rest IV. A
    // missing entry, a file that does not open, a body stored in the clear and a body encrypted
    // under another IV thus all give false. An empty body gives false too, as the stored and
    // expected bytes would be equal.
    [[nodiscard]] bool cachedPlaintextIs(const TokenInfo &segment, const QByteArray &expected) const
    {
        ResourceCache *cache = ResourceCache::instance();
        const QString key = ResourceCache::vaultKey(segment.lectureId, segment.url);
        QFile file(cache->getActivePath(key));
        if (!cache->exists(key) || !file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray stored = file.readAll();
        // Encrypted at rest: the stored bytes are never the upstream ones.
        return stored != expected &&
               CryptoManager::instance()->processChunk(stored, 0, segment.cacheIv) == expected;
    }

    [[nodiscard]] static bool isCached(const TokenInfo &segment)
    {
        return ResourceCache::instance()->exists(ResourceCache::vaultKey(segment.lectureId, segment.url));
    }

    // A staging file carries ".prefetch-" in its name. Only the root directory itself is listed,
    // without its subdirectories.
    [[nodiscard]] static QStringList stagingFiles()
    {
        return QDir(ResourceCache::instance()->root())
            .entryList({QStringLiteral("*.prefetch-*")}, QDir::Files);
    }

    // Counts the completions of a URL that ended in a publication. The log holds a fingerprint
    // instead of the URL, so the URL is fingerprinted before comparing. The flag has to be checked
    // as well, because a rejected body also writes a completion. Sessions are not told apart: two
    // lectures that each store the same URL give 2.
    [[nodiscard]] int published(const QString &url) const
    {
        int count = 0;
        for (const LogRecorder::Record &record : recorder->withEvent(QStringLiteral("prefetch_complete"))) {
            if (record.field(QStringLiteral("resource_fp")) == DiagnosticLogger::fingerprint(url) &&
                record.fields.value(QStringLiteral("published")).toBool())
                ++count;
        }
        return count;
    }

    // Element 0 of a delivery is the session and element 2 the segment's start in milliseconds;
    // element 3, which the chain test reads, is its end. The order of arrival is kept, so
    // comparing the list also checks the order of publication.
    [[nodiscard]] QList<qlonglong> deliveredStarts(const QString &sessionId) const
    {
        QList<qlonglong> starts;
        for (const ProxySignalLog::Delivery &delivery : proxyLog->deliveries) {
            if (std::get<0>(delivery) == sessionId)
                starts.append(std::get<2>(delivery));
        }
        return starts;
    }

    // The player's side of a session that plays "/live/": the rewritten playlist's chunk targets,
    // the playback key and IV.
    struct Player
    {
        // Request targets, that is path and query without scheme and host, as
        // LoopbackHttpClient::get() takes the port separately.
        QStringList chunks;
        QByteArray key;
        QByteArray iv;

        // Removes the playback encryption with the one key and IV of the rewritten playlist. The
        // result should equal livePlaintext() of the same segment, whether the proxy answered from
        // the origin or from the cache.
        [[nodiscard]] QByteArray plaintext(const LoopbackHttpClient::Answer &answer) const
        {
            return LoopbackHttpClient::decryptBody(answer.body, key, iv);
        }
    };

    // Sets up the origin first and then asks the proxy for the playlist, because the chunk targets
    // exist only in its rewritten form. No chunk is requested here, so no delivery has happened
    // when this returns. Tests that want a held or hung segment set that response after this call,
    // since the whole folder has been given its responses by then.
    [[nodiscard]] Player startPlaying(const ProxyTestSession &session, int segments) const
    {
        origin->setResponse(
            QStringLiteral("/index.m3u8"),
            FixtureServer::Response(200, livePlaylist(segments), "application/vnd.apple.mpegurl"));
        origin->setResponse(
            QStringLiteral("/live/key.bin"),
            FixtureServer::Response(200, PrefetchRendition::sourceKey(), "application/octet-stream"));
        PrefetchRendition::serveSegments(*origin, QStringLiteral("live"), true);
        Player player;
        const LoopbackHttpClient::Answer playlist = LoopbackHttpClient::get(
            server->port(), session.target(QStringLiteral("/playlist.m3u8"), session.playlistToken()));
        for (const QByteArray &line : playlist.body.split('\n')) {
            // The rewritten segment lines begin with the loopback URL, while tags begin with '#'.
            // The key line contains a URL too, but not at its start, so it is not taken for a
            // chunk.
            if (line.startsWith("http://127.0.0.1"))
                player.chunks.append(
                    QUrl(QString::fromLatin1(line)).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority));
        }
        player.iv = LoopbackHttpClient::keyLineIv(playlist.body);
        player.key = LoopbackHttpClient::fetchPlaybackKey(
            server->port(), session.target(QStringLiteral("/key.bin"), QString()));
        return player;
    }

    // The upstream URL of a segment, which is what the log's fingerprints and the server's
    // prefetch state go by, not the chunk URL the player is given.
    [[nodiscard]] QString liveUrl(int index) const
    {
        return origin->url(QStringLiteral("/live/%1.ts").arg(index)).toString();
    }

    // The origin serves the segment encrypted under the source key. Decrypting the fixture here
    // gives the media bytes a player must end up with after the proxy has replaced that encryption
    // by its own.
    [[nodiscard]] static QByteArray livePlaintext(int index)
    {
        return Aes128Cbc::decrypt(PrefetchRendition::fixtureBody(true, index), PrefetchRendition::sourceKey(),
                                  PrefetchRendition::sourceIv());
    }

private Q_SLOTS:
    // The completion events that published() counts are marked as detailed-only, so the recorder
    // has to run with detailed records for the tests to see them.
    void initTestCase() { QVERIFY(startProxy(Records::Detailed)); }

    void init()
    {
        QVERIFY(openOrigin());
        clock = std::make_shared<PrefetchClock>();
        HlsProxyServer::PrefetchSeams seams;
        seams.nowMs = [clock = clock] { return clock->now.load(); };
        // The callback is dropped and only the delay is kept, so a failed prefetch is never
        // retried by itself here. After a failure the chain moves on only when the test calls
        // delivered() again.
        seams.startRetryTimer = [clock = clock](int delayMs, const std::function<void()> &) {
            const QMutexLocker locker(&clock->mutex);
            clock->cooldowns.append(delayMs);
        };
        server->setPrefetchSeams(seams);
    }

    // Order matters: running work settles while the origin still exists, and the seams are taken
    // back only when no worker can call them any more. The empty set returns the server to its own
    // clock and timer.
    void cleanup()
    {
        settle();
        QVERIFY(closeOrigin());
        server->setPrefetchSeams({});
        // Whatever ended how, no prefetch kept its permit.
        MediaTransferCoordinator *coordinator = MediaTransferCoordinator::instance();
        // The coordinator is shared by the whole process. A test that failed halfway may have left
        // buffering switched on, which would refuse the permit below for a reason other than a
        // leak.
        coordinator->setPlaybackBuffering(false);
        // Prefetches run one at a time, so this succeeds only if the last one has given its permit
        // back. It is released at once, or the next test could not prefetch.
        QVERIFY(coordinator->tryAcquire(MediaTransferCoordinator::Priority::Prefetch));
        coordinator->release(MediaTransferCoordinator::Priority::Prefetch);
        QVERIFY(stagingFiles().isEmpty());
    }

    // After segment n of 6-second segments, what the windows hold at each rate.
    void allowance_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<bool>("byteRangesBetween");
        QTest::addColumn<int>("allowance");
        QTest::addColumn<int>("extraAllowance");

        // At rate 1.0 the window is 90 s of media, which 15 segments of 6 s fill exactly; the
        // extra allowance covers the stretch from there to 180 s, another 15.
        QTest::newRow("rate 1.0") << 1.0 << false << 15 << 15;
        // At half rate the window is 45 s. Seven segments cover 42 s, and the eighth reaches the
        // horizon and still counts. The far horizon is 90 s, or 15 segments, of which 8 are
        // already counted, leaving 7.
        QTest::newRow("rate 0.5") << 0.5 << false << 8 << 7;
        // Double rate doubles both horizons: 180 s hold 30 segments, and 360 s hold 60, of which
        // 30 are extra.
        QTest::newRow("rate 2.0") << 2.0 << false << 30 << 30;
        QTest::newRow("byte-range segments count toward neither") << 1.0 << true << 15 << 15;
    }

    void allowance()
    {
        QFETCH(double, rate);
        QFETCH(bool, byteRangesBetween);
        QFETCH(int, allowance);
        QFETCH(int, extraAllowance);

        const qint64 afterSequence = 4;
        QMap<quint64, TokenInfo> segments;
        quint64 sequence = 0;
        // A hundred timed segments are 600 s of media. The farthest horizon tested is 360 s, so no
        // count is cut short by the end of the list.
        for (int timed = 0; timed < 100; ++timed) {
            TokenInfo segment;
            segment.durationMs = 6000;
            segments.insert(sequence++, segment);
            // The same 6 s segment is inserted again as a byte range, so timed ones sit at even
            // sequences and byte ranges at odd ones. The expected counts stay 15 and 15, which
            // shows that byte ranges add neither to the number nor to the time covered.
            if (byteRangesBetween) {
                segment.byteRange = QStringLiteral("1000@0");
                segments.insert(sequence++, segment);
            }
        }
        // Counting starts after the given sequence. The first horizon bounds the allowance and the
        // second the extra allowance, both scaled by the rate, because faster playback uses up
        // more media in the same time.
        const PrefetchAllowance counted = PrefetchAllowance::count(
            segments, afterSequence, qRound64(90000 * rate), qRound64(180000 * rate));
        QCOMPARE(counted.allowance, allowance);
        QCOMPARE(counted.extraAllowance, extraAllowance);

        // The server counts the same on a delivered segment, at the rate playback reported. No
        // key was fetched, so nothing is prefetched and the counts stay as counted.
        std::unique_ptr<ProxyTestSession> session = newSession();
        QVERIFY(session);
        PrefetchRendition::Options options;
        options.count = int(segments.size());
        options.keyed = true;
        // Gives the server's rendition the same pattern of byte ranges as the map above, so that
        // both counts are made over the same list.
        options.adjust = [&segments](TokenInfo &segment) {
            segment.byteRange = segments.value(segment.sequence).byteRange;
        };
        const PrefetchRendition rendition(server, *session, *origin, options);
        reportPlaying(*session, true, rate);
        delivered(rendition.segment(afterSequence));
        QCOMPARE(status(rendition.segment(0)).allowance, allowance);
        QCOMPARE(status(rendition.segment(0)).extraAllowance, extraAllowance);
        QCOMPARE(origin->totalRequestCount(), 0);
    }

    void allowanceEdges()
    {
        QMap<quint64, TokenInfo> segments;
        for (quint64 sequence = 0; sequence < 5; ++sequence) {
            TokenInfo segment;
            segment.durationMs = sequence == 2 ? 0 : 6000; // a zero duration still counts 1 ms
            segments.insert(sequence, segment);
        }
        QCOMPARE(PrefetchAllowance::count(segments, 0, 90000, 0), PrefetchAllowance());
        // Nothing follows the last segment, so both counts are zero however wide the horizons are.
        QCOMPARE(PrefetchAllowance::count(segments, 4, 90000, 180000), PrefetchAllowance());
        // Segment 1 brings the sum to 6000 ms, one short of the horizon, and segment 2 with its 1
        // ms reaches 6001: two in the allowance. Segments 3 and 4 are the two extras, and the list
        // ends long before 180 s.
        QCOMPARE(PrefetchAllowance::count(segments, 0, 6001, 180000), (PrefetchAllowance{2, 2}));
        // The segment that reaches the horizon is counted, and nothing after it.
        QCOMPARE(PrefetchAllowance::count(segments, 0, 6000, 12001), (PrefetchAllowance{1, 2}));
    }

    // Segment 0 delivered: the proxy fetches 1, 2, 3 … itself, as the player would, and stores
    // each under the vault.
    void chainPublishesFollowingSegments()
    {
        std::unique_ptr<ProxyTestSession> session = newSession();
        QVERIFY(session);
        PrefetchRendition::Options options;
        options.keyed = true;
        const PrefetchRendition rendition(server, *session, *origin, options);
        rendition.serveFrom(*origin);
        // Without the source key in the session, a keyed segment is not a candidate and the chain
        // would not start at all.
        rendition.storeSourceKey();
        reportPlaying(*session, true);

        delivered(rendition.segment(0));
        // Ten segments, of which segment 0 is only claimed as delivered: nine publications follow,
        // each announced as a delivery of its own.
        QTRY_COMPARE_WITH_TIMEOUT(deliveredStarts(session->sessionId()).size(), 9, 60000);
        settle();

        QList<qlonglong> expectedStarts;
        for (int index = 1; index < 10; ++index) {
            const TokenInfo &segment = rendition.segment(index);
            expectedStarts.append(segment.startMs);
            const QList<FixtureServer::Request> requests = origin->requests(rendition.path(index));
            QCOMPARE(requests.size(), 1);
            QCOMPARE(requests.constFirst().header("Accept"), SegmentAccept);
            QCOMPARE(requests.constFirst().header("Authorization"), session->info().authorization);
            QCOMPARE(published(segment.url), 1);
            // The fixture body is encrypted under the source key, and the same bytes are expected
            // once the at-rest layer is removed: the cache holds the upstream body as received,
            // with the vault's encryption on top.
            QVERIFY(cachedPlaintextIs(segment, rendition.body(index)));
            QCOMPARE(std::get<3>(proxyLog->deliveries.at(index - 1)), segment.startMs + segment.durationMs);
        }
        QCOMPARE(deliveredStarts(session->sessionId()), expectedStarts);
        // In order, one at a time.
        QStringList order;
        for (const FixtureServer::Request &request : origin->requests())
            order.append(QString::fromLatin1(request.path));
        QCOMPARE(order.size(), 9);
        for (int index = 1; index < 10; ++index)
            QCOMPARE(order.at(index - 1), rendition.path(index));
        QCOMPARE(origin->maxRequestsInFlight(), 1);
        // Calling delivered() fetches nothing for the segment it names; prefetch starts with the
        // one after it.
        QCOMPARE(origin->requestCount(rendition.path(0)), 0);
        QCOMPARE(status(rendition.segment(0)).publishedCount, 9);
        QCOMPARE(status(rendition.segment(0)).allowance, 0);
    }

    // The chain reaches no further than the window ahead of where the player plays, once playback
    // control has said where that is: cached segments cost nothing, so without the bound every
    // delivery of a cached segment would count a window again past the last one fetched. Segments
    // of 6 s, 1 to 20 cached; a stall keeps the window at its normal 90 s.
    void chainStopsAtTheWindowAheadOfThePlayer_data()
    {
        QTest::addColumn<qint64>("positionMs");  // -1: never reported
        QTest::addColumn<int>("lastPrefetched"); // 0: none
        // Only fetched segments use allowance. Segments 1 to 20 are cached and cost nothing, so
        // the 15 allowed are spent on 21 to 35.
        QTest::newRow("position unknown: the allowance alone") << qint64(-1) << 35;
        // Segment 21 begins at 126 s, beyond the 90 s window that starts at position 0, so the
        // chain finds nothing to fetch.
        QTest::newRow("at the start: 21 begins past 90 s") << qint64(0) << 0;
        // The window runs from 60 s to 150 s. Segment 24 begins at 144 s and is inside; segment 25
        // begins at exactly 150 s and is already outside.
        QTest::newRow("at 60 s: up to 24, which begins at 144 s") << qint64(60000) << 24;
    }

    void chainStopsAtTheWindowAheadOfThePlayer()
    {
        QFETCH(qint64, positionMs);
        QFETCH(int, lastPrefetched);
        std::unique_ptr<ProxyTestSession> session = newSession();
        QVERIFY(session);
        PrefetchRendition::Options options;
        options.count = 40;
        const PrefetchRendition rendition(server, *session, *origin, options);
        rendition.serveFrom(*origin);
        for (int index = 1; index <= 20; ++index)
            QVERIFY(session->cacheAsTheProxyWould(rendition.segment(index).url, rendition.body(index)));
        // The stall keeps the extra allowance from being released, which would otherwise carry the
        // first row past segment 35.
        reportPlaying(*session, true, 1.0, true);
        if (positionMs >= 0)
            onProxyThread([&] { server->updatePlaybackPosition(session->sessionId(), positionMs); });
        QCOMPARE(server->playbackState(session->sessionId()).positionMs,
                 positionMs >= 0 ? std::optional<qint64>(positionMs) : std::nullopt);

        delivered(rendition.segment(0));
        // Where no prefetch is expected there is no event to wait for; settle() then gives a wrong
        // one the time to show at the origin.
        if (lastPrefetched > 0)
            QTRY_COMPARE_WITH_TIMEOUT(published(rendition.segment(lastPrefetched).url), 1, 60000);
        settle();

        for (int index = 21; index < 40; ++index) {
            const bool expected = index <= lastPrefetched;
            QVERIFY2(origin->requestCount(rendition.path(index)) == (expected ? 1 : 0),
                     qPrintable(rendition.path(index)));
            QVERIFY2(!status(rendition.segment(index)).prefetching, qPrintable(rendition.path(index)));
        }
    }

    // Covers both ways of not playing: playback that was never reported, and playback reported as
    // paused. In either case a delivery must not start anything.
    void nothingWithoutPlaying()
    {
        std::unique_ptr<ProxyTestSession> session = newSession();
        QVERIFY(session);
        const PrefetchRendition rendition(server, *session, *origin);
        rendition.serveFrom(*origin);

        delivered(rendition.segment(0));
        QVERIFY(!status(rendition.segment(1)).prefetching);
        reportPlaying(*session, false);
        delivered(rendition.segment(0));
        QVERIFY(!status(rendition.segment(1)).prefetching);
        settle();
        QCOMPARE(origin->totalRequestCount(), 0);
    }

    // A pause aborts a throttled prefetch: the fixture loses the connection and the URL cools down.
    void pauseAbortsRunningPrefetch()
    {
        std::unique_ptr<ProxyTestSession> session = newSession();
        QVERIFY(session);
        const PrefetchRendition rendition(server, *session, *origin);
        // 2,000,000 bytes at 20,000 bytes per second take 100 s, longer than the 60 s the waits
        // below allow, so the transfer cannot end by itself and be mistaken for an abort.
        FixtureServer::Response throttled(200, QByteArray(2'000'000, 'x'), "video/mp2t");
        throttled.bytesPerSecond = 20000;
        origin->setResponse(rendition.path(1), throttled);
        reportPlaying(*session, true);

        delivered(rendition.segment(0));
        // The pause must hit a transfer that is really running; sent before the origin has seen
        // the request, it would test something else.
        QTRY_COMPARE_WITH_TIMEOUT(origin->requestsInFlight(), 1, 60000);
        reportPlaying(*session, false);
        QTRY_COMPARE_WITH_TIMEOUT(origin->requestsInFlight(), 0, 60000);
        settle();

        const HlsProxyServer::PrefetchStatus failed = status(rendition.segment(1));
        QCOMPARE(failed.failures, 1);
        QCOMPARE(failed.retryAtMs, std::optional<qint64>(StartOfTime + 250));
        QVERIFY(!failed.prefetching);
        QCOMPARE(clock->recorded(), QList<int>{250});
        QVERIFY(!isCached(rendition.segment(1)));
        // The abort does not pass the chain on to segment 2, since nothing may be prefetched while
        // playback is paused.
        QCOMPARE(origin->requestCount(rendition.path(2)), 0);
    }

    void candidateSearch_data()
    {
        QTest::addColumn<Skipped>("skipped");
        QTest::newRow("byte range") << Skipped::ByteRange;
        QTest::newRow("key not fetched yet") << Skipped::KeyNotFetched;
        QTest::newRow("already cached") << Skipped::Cached;
        QTest::newRow("cooling down") << Skipped::CoolingDown;
    }

    // Segment 1 cannot or need not be prefetched now: segment 2 is.
    void candidateSearch()
    {
        QFETCH(Skipped, skipped);
        std::unique_ptr<ProxyTestSession> session = newSession();
        QVERIFY(session);
        PrefetchRendition::Options options;
        options.count = 3;
        // Changes segment 1 alone. Segment 2 stays an ordinary candidate, so its publication
        // proves that the search went on past segment 1.
        options.adjust = [&](TokenInfo &segment) {
            if (segment.sequence != 1)
                return;
            if (skipped == Skipped::ByteRange)
                segment.byteRange = QStringLiteral("1000@0");
            // Names a key that is never stored in the session. The segment cannot be checked
            // without it and has to be passed over.
            if (skipped == Skipped::KeyNotFetched)
                segment.keyUrl = origin->url(QStringLiteral("/other/key.bin")).toString();
        };
        const PrefetchRendition rendition(server, *session, *origin, options);
        rendition.serveFrom(*origin);
        if (skipped == Skipped::Cached)
            QVERIFY(session->cacheAsTheProxyWould(rendition.segment(1).url, rendition.body(1)));
        // The cooldown is earned by a real failure first. The log is then cleared, so that the
        // request count checked at the end covers the second delivery only, and the clock is moved
        // to 1 ms before the 250 ms run out.
        if (skipped == Skipped::CoolingDown) {
            origin->setResponse(rendition.path(1), FixtureServer::Response(500));
            reportPlaying(*session, true);
            delivered(rendition.segment(0));
            QTRY_COMPARE_WITH_TIMEOUT(status(rendition.segment(1)).failures, 1, 60000);
            settle();
            origin->clearLog();
            clock->now += 249;
        }
        reportPlaying(*session, true);

        delivered(rendition.segment(0));
        QTRY_COMPARE_WITH_TIMEOUT(published(rendition.segment(2).url), 1, 60000);
        settle();
        QCOMPARE(origin->requestCount(rendition.path(1)), 0);
        QCOMPARE(origin->requestCount(rendition.path(2)), 1);
        // Two segments follow segment 0 in the window; only the one fetched used allowance.
        const int counted = skipped == Skipped::ByteRange ? 1 : 2;
        QCOMPARE(status(rendition.segment(0)).allowance, counted - 1);
    }

    // A URL failing again and again waits longer each time, up to the longest cooldown; one
    // publication forgets its failures.
    void cooldownsOfFailingUrl()
    {
        std::unique_ptr<ProxyTestSession> session = newSession();
        QVERIFY(session);
        PrefetchRendition::Options options;
        // With two segments, segment 1 is the only one that can follow segment 0, so each delivery
        // either retries it or does nothing.
        options.count = 2;
        const PrefetchRendition rendition(server, *session, *origin, options);
        origin->setResponse(rendition.path(1), FixtureServer::Response(500));
        reportPlaying(*session, true);

        // The wait doubles from 250 ms up to 4000 ms at the fifth failure and stays there. The
        // last two entries show that it does not grow any further.
        const QList<int> expected{250, 500, 1000, 2000, 4000, 4000, 4000};
        for (qsizetype failure = 0; failure < expected.size(); ++failure) {
            // The clock stands still during the attempt, so the retry time must be exactly this
            // value plus the cooldown.
            const qint64 now = clock->now.load();
            delivered(rendition.segment(0));
            QTRY_COMPARE_WITH_TIMEOUT(clock->recorded().size(), failure + 1, 60000);
            QCOMPARE(clock->recorded().constLast(), expected.at(failure));
            const HlsProxyServer::PrefetchStatus failed = status(rendition.segment(1));
            // The failure count has an upper limit as well, so it may stand still while the URL
            // goes on failing.
            QCOMPARE(failed.failures, std::min(int(failure) + 1, HlsProxyServer::MaximumPrefetchFailures));
            QCOMPARE(failed.retryAtMs, std::optional<qint64>(now + expected.at(failure)));
            // Still cooling down one millisecond before the end.
            clock->now = now + expected.at(failure) - 1;
            delivered(rendition.segment(0));
            QVERIFY(!status(rendition.segment(1)).prefetching);
            // Moves to the retry time itself. The next round's delivery must start a request at
            // this very millisecond, so the cooldown excludes its end.
            clock->now = now + expected.at(failure);
        }
        // One request for each of the seven failures: the deliveries made 1 ms too early reached
        // the origin in no round.
        QCOMPARE(origin->requestCount(rendition.path(1)), expected.size());

        // The failing response has to go before the good ones are served. The clock already stands
        // at the end of the last cooldown, so this delivery may try the URL again.
        origin->clearScripts();
        rendition.serveFrom(*origin);
        delivered(rendition.segment(0));
        QTRY_COMPARE_WITH_TIMEOUT(published(rendition.segment(1).url), 1, 60000);
        settle();
        QCOMPARE(status(rendition.segment(1)).failures, 0);
        QCOMPARE(status(rendition.segment(1)).retryAtMs, std::nullopt);
    }

    // The player asks for another segment: the prefetch gives way and its URL cools down. The
    // player asks for the segment being prefetched: it goes on.
    void demandForAnotherSegmentAbortsPrefetch()
    {
        std::unique_ptr<ProxyTestSession> session = newSession();
        QVERIFY(session);
        const PrefetchRendition rendition(server, *session, *origin);
        // A response that never finishes keeps the prefetch running for as long as the test needs,
        // so that only the demand can end it.
        origin->setResponse(rendition.path(1), FixtureServer::Response::hung());
        reportPlaying(*session, true);

        delivered(rendition.segment(0));
        QTRY_COMPARE_WITH_TIMEOUT(origin->requestsInFlight(), 1, 60000);
        onProxyThread([&] { server->prioritizeDemand(rendition.segment(1)); });
        QVERIFY(status(rendition.segment(1)).prefetching);
        QCOMPARE(status(rendition.segment(1)).failures, 0);

        onProxyThread([&] { server->prioritizeDemand(rendition.segment(5)); });
        QTRY_COMPARE_WITH_TIMEOUT(origin->requestsInFlight(), 0, 60000);
        const HlsProxyServer::PrefetchStatus aborted = status(rendition.segment(1));
        QVERIFY(!aborted.prefetching);
        // Giving way counts as a failure of the URL like any other, with the usual first cooldown
        // of 250 ms.
        QCOMPARE(aborted.failures, 1);
        QCOMPARE(aborted.retryAtMs, std::optional<qint64>(StartOfTime + 250));
    }

    // Demand from another session leaves this session's prefetch alone.
    void demandOfAnotherSessionLeavesPrefetch()
    {
        std::unique_ptr<ProxyTestSession> session = newSession();
        std::unique_ptr<ProxyTestSession> other = newSession();
        QVERIFY(session && other);
        const PrefetchRendition rendition(server, *session, *origin);
        const PrefetchRendition otherRendition(server, *other, *origin,
                                               PrefetchRendition::named(QStringLiteral("other"), 2));
        origin->setResponse(rendition.path(1), FixtureServer::Response::hung());
        reportPlaying(*session, true);

        delivered(rendition.segment(0));
        QTRY_COMPARE_WITH_TIMEOUT(origin->requestsInFlight(), 1, 60000);
        onProxyThread([&] { server->prioritizeDemand(otherRendition.segment(1)); });
        QVERIFY(status(rendition.segment(1)).prefetching);
        QCOMPARE(origin->requestsInFlight(), 1);
        // The response will never finish, so ending the session is what stops the prefetch and
        // gives back the permit that cleanup() takes.
        session->unregister();
    }

    // Playback first: no prefetch while a segment for the player is fetched or playback buffers.
    void playbackComesFirst_data()
    {
        QTest::addColumn<bool>("buffering");
        QTest::newRow("playback permit held") << false;
        QTest::newRow("playback buffering") << true;
    }

    void playbackComesFirst()
    {
        QFETCH(bool, buffering);
        std::unique_ptr<ProxyTestSession> session = newSession();
        QVERIFY(session);
        const PrefetchRendition rendition(server, *session, *origin);
        rendition.serveFrom(*origin);
        reportPlaying(*session, true);
        MediaTransferCoordinator *coordinator = MediaTransferCoordinator::instance();
        // Two separate states of the coordinator hold prefetch back: a playback permit in use, and
        // playback that reports it is buffering. Each is set alone here, so that neither can hide
        // a fault in the other.
        if (buffering)
            coordinator->setPlaybackBuffering(true);
        else
            QVERIFY(coordinator->tryAcquire(MediaTransferCoordinator::Priority::Playback));

        delivered(rendition.segment(0));
        // Checked right after the delivery: a prefetch that is refused its permit is dropped and
        // not queued, which is why another delivery is needed below.
        QVERIFY(!status(rendition.segment(1)).prefetching);

        if (buffering)
            coordinator->setPlaybackBuffering(false);
        else
            coordinator->release(MediaTransferCoordinator::Priority::Playback);
        // The next delivery tries again.
        delivered(rendition.segment(0));
        QTRY_COMPARE_WITH_TIMEOUT(published(rendition.segment(1).url), 1, 60000);
        QCOMPARE(origin->requestCount(rendition.path(1)), 1);
    }

    void twoSessionsPrefetchOneAtATime()
    {
        std::unique_ptr<ProxyTestSession> first = newSession();
        std::unique_ptr<ProxyTestSession> second = newSession();
        QVERIFY(first && second);
        // Different names give the two renditions different paths, so the origin's counts can be
        // told apart.
        const PrefetchRendition one(server, *first, *origin,
                                    PrefetchRendition::named(QStringLiteral("one"), 8));
        const PrefetchRendition two(server, *second, *origin,
                                    PrefetchRendition::named(QStringLiteral("two"), 8));
        one.serveFrom(*origin);
        two.serveFrom(*origin);
        reportPlaying(*first, true);
        reportPlaying(*second, true);

        // The player's deliveries go on in both; a chain refused its permit is picked up by the next.
        const auto bothDone = [&] {
            delivered(one.segment(0));
            delivered(two.segment(0));
            return published(one.segment(7).url) == 1 && published(two.segment(7).url) == 1;
        };
        QTRY_VERIFY_WITH_TIMEOUT(bothDone(), 60000);
        settle();
        // Segments 1 to 7 of both sessions were fetched once each, in spite of the repeated
        // deliveries.
        for (int index = 1; index < 8; ++index) {
            QCOMPARE(origin->requestCount(one.path(index)), 1);
            QCOMPARE(origin->requestCount(two.path(index)), 1);
        }
        // The limit of one holds across sessions and not merely within each, as both chains share
        // the coordinator's permit.
        QCOMPARE(origin->maxRequestsInFlight(), 1);
    }

    // Once three prefetches showed the network outruns playback by the margin, the extra
    // allowance is released, once; with a stall reported (or never reported otherwise) never.
    void boostReleasesExtraAllowance_data()
    {
        QTest::addColumn<bool>("stall");
        QTest::addColumn<int>("lastPrefetched");
        // 15 segments from the normal allowance and 15 more from the extra one make 30. With a
        // stall the chain ends after the first 15.
        QTest::newRow("no stall") << false << 30;
        QTest::newRow("stall") << true << 15;
    }

    void boostReleasesExtraAllowance()
    {
        QFETCH(bool, stall);
        QFETCH(int, lastPrefetched);
        std::unique_ptr<ProxyTestSession> session = newSession();
        QVERIFY(session);
        // Forty segments leave 31 to 39 unfetched in the longer case, so the chain ends at its
        // allowance and not at the end of the list.
        const PrefetchRendition rendition(server, *session, *origin,
                                          PrefetchRendition::named(QStringLiteral("seg"), 40));
        rendition.serveFrom(*origin);
        reportPlaying(*session, true, 1.0, stall);

        delivered(rendition.segment(0));
        QTRY_COMPARE_WITH_TIMEOUT(published(rendition.segment(lastPrefetched).url), 1, 60000);
        settle();
        // The total equals the number of the last segment, so segments 1 up to it were fetched
        // once and nothing lies beyond.
        QCOMPARE(origin->totalRequestCount(), lastPrefetched);
        QVERIFY(!status(rendition.segment(lastPrefetched + 1)).prefetching);
        const HlsProxyServer::PrefetchStatus after = status(rendition.segment(0));
        QCOMPARE(after.allowance, 0);
        QCOMPARE(after.boosted, lastPrefetched == 30);
        // The released extra allowance becomes empty rather than zero, which tells it from one
        // that was used up. With a stall the 15 stay as counted.
        QCOMPARE(after.extraAllowance, lastPrefetched == 30 ? std::nullopt : std::optional<int>(15));
    }

    // Two lectures list the same segment URL: each prefetches its own copy under its own at-rest
    // IV, and deleting one lecture's copy leaves the other's whole.
    void lecturesSharingUrlKeepTheirOwnCopies()
    {
        std::unique_ptr<ProxyTestSession> first = newSession();
        std::unique_ptr<ProxyTestSession> second = newSession();
        QVERIFY(first && second);
        PrefetchRendition::Options options;
        options.count = 2;
        options.keyed = true;
        // Both renditions take the same options and so have the same paths. The lectures differ,
        // as newSession() makes a new one each time, and with them the cache keys and IVs.
        const PrefetchRendition one(server, *first, *origin, options);
        const PrefetchRendition two(server, *second, *origin, options);
        QCOMPARE(one.segment(1).url, two.segment(1).url);
        QVERIFY(one.segment(1).cacheIv != two.segment(1).cacheIv);
        one.serveFrom(*origin);
        // Serving once is enough for both, as the paths are shared. The source key is kept per
        // session and has to be stored twice.
        one.storeSourceKey();
        two.storeSourceKey();
        reportPlaying(*first, true);
        reportPlaying(*second, true);

        delivered(one.segment(0));
        QTRY_COMPARE_WITH_TIMEOUT(published(one.segment(1).url), 1, 60000);
        // The first prefetch must have given back its permit before the second lecture's delivery,
        // which would otherwise be refused and not be tried again.
        settle();
        delivered(two.segment(0));
        // The log identifies a publication by its URL alone, and the first lecture already has one
        // for this URL, so the second is seen as a count of 2.
        QTRY_COMPARE_WITH_TIMEOUT(published(two.segment(1).url), 2, 60000);
        settle();
        // The second lecture fetched the segment again, although the first had it in the cache.
        QCOMPARE(origin->requestCount(one.path(1)), 2);
        QVERIFY(cachedPlaintextIs(one.segment(1), one.body(1)));
        QVERIFY(cachedPlaintextIs(two.segment(1), two.body(1)));

        ResourceCache::instance()->deleteResources(
            {ResourceCache::vaultKey(one.segment(1).lectureId, one.segment(1).url)});
        QVERIFY(!isCached(one.segment(1)));
        QVERIFY(cachedPlaintextIs(two.segment(1), two.body(1)));
    }

    // A keyed body that the source key does not open is never stored; the chain just stops.
    void bodyFailingTheKeyCheckIsNotPublished()
    {
        std::unique_ptr<ProxyTestSession> session = newSession();
        QVERIFY(session);
        PrefetchRendition::Options options;
        options.keyed = true;
        const PrefetchRendition rendition(server, *session, *origin, options);
        rendition.serveFrom(*origin);
        // A key under which the fixture's body does not decrypt with valid padding.
        QByteArray wrongKey = PrefetchRendition::sourceKey();
        // A wrong key can still produce valid padding by chance, so the first byte is raised until
        // decryption fails. The change comes before the test, so the key tried first is already a
        // different one.
        do {
            wrongKey[0] = char(wrongKey.at(0) + 1);
        } while (!Aes128Cbc::decrypt(rendition.body(1), wrongKey, PrefetchRendition::sourceIv()).isEmpty());
        // Stored under the rendition's key URL, so to the chain the key looks fetched. The
        // prefetch does start, and only the check of its body fails.
        server->storeSourceKey(session->sessionId(), rendition.keyUrl(), wrongKey);
        reportPlaying(*session, true);

        delivered(rendition.segment(0));
        // A rejected body still writes a completion, with published set to false. That gives the
        // test an event to wait for.
        QTRY_COMPARE_WITH_TIMEOUT(recorder->withEvent(QStringLiteral("prefetch_complete")).size(), 1, 60000);
        settle();
        const LogRecorder::Record record =
            recorder->withEvent(QStringLiteral("prefetch_complete")).constFirst();
        QCOMPARE(record.level, QStringLiteral("warning"));
        QVERIFY(record.detailedOnly);
        QCOMPARE(record.fields.value(QStringLiteral("published")).toBool(), false);
        QVERIFY(!isCached(rendition.segment(1)));
        QVERIFY(proxyLog->deliveries.isEmpty());
        const HlsProxyServer::PrefetchStatus rejected = status(rendition.segment(1));
        // Unlike a transfer that fails, a body that does not open starts no cooldown and counts no
        // failure.
        QCOMPARE(rejected.failures, 0);
        QCOMPARE(rejected.retryAtMs, std::nullopt);
        QVERIFY(!rejected.prefetching);
        QVERIFY(clock->recorded().isEmpty());
        QCOMPARE(origin->requestCount(rendition.path(2)), 0);
    }

    // The session ends while the worker holds the body: nothing is published, nothing is left.
    void sessionEndingDuringStorePublishesNothing()
    {
        std::unique_ptr<ProxyTestSession> session = newSession();
        QVERIFY(session);
        const PrefetchRendition rendition(server, *session, *origin);
        rendition.serveFrom(*origin);
        // The two semaphores hold the worker at the point where it has the body but has not stored
        // it: one says that it has arrived, the other lets it go on.
        QSemaphore reached;
        QSemaphore proceed;
        // Setting seams replaces the whole set from init(), so the clock has to be supplied again.
        HlsProxyServer::PrefetchSeams seams;
        seams.nowMs = [clock = clock] { return clock->now.load(); };
        seams.beforeStore = [&](const TokenInfo &) {
            reached.release();
            proceed.acquire();
        };
        server->setPrefetchSeams(seams);
        reportPlaying(*session, true);

        delivered(rendition.segment(0));
        // The worker must never stay blocked, or the pool would never finish.
        const auto unblock = qScopeGuard([&proceed] { proceed.release(); });
        // The wait macro may evaluate its condition again after it came true, while tryAcquire()
        // uses up the one permit. Without the remembered result, the second evaluation would fail.
        bool storing = false;
        QTRY_VERIFY_WITH_TIMEOUT(storing || (storing = reached.tryAcquire()), 60000);
        // The session has to end before the worker is let go; the other way round, the segment
        // could be published first.
        session->unregister();
        proceed.release();
        settle();

        QVERIFY(!isCached(rendition.segment(1)));
        QVERIFY(stagingFiles().isEmpty());
        QVERIFY(proxyLog->deliveries.isEmpty());
        QVERIFY(!status(rendition.segment(1)).prefetching);
        // The worker ran on after the session had gone, and still neither a published event nor a
        // cache entry may come of it.
        QCOMPARE(published(rendition.segment(1).url), 0);
    }

    void bodySizes_data()
    {
        QTest::addColumn<BodySize>("size");
        QTest::addColumn<bool>("stored");
        QTest::newRow("40 MiB, beyond the read buffer") << BodySize::FortyMiB << true;
        QTest::newRow("64 MiB exactly") << BodySize::SixtyFourMiB << true;
        QTest::newRow("one byte over 64 MiB") << BodySize::OneByteOver << false;
        QTest::newRow("empty") << BodySize::Empty << false;
    }

    void bodySizes()
    {
        QFETCH(BodySize, size);
        QFETCH(bool, stored);
        qint64 bytes = 0;
        switch (size) {
        case BodySize::FortyMiB:
            bytes = 40 * 1048576;
            break;
        case BodySize::SixtyFourMiB:
            // The limit itself still counts as allowed, and one byte more does not. Both cases use
            // the server's constant, so they follow it if it changes.
            bytes = HlsProxyServer::MaximumPrefetchBytes;
            break;
        case BodySize::OneByteOver:
            bytes = HlsProxyServer::MaximumPrefetchBytes + 1;
            break;
        case BodySize::Empty:
            break;
        }
        std::unique_ptr<ProxyTestSession> session = newSession();
        QVERIFY(session);
        PrefetchRendition::Options options;
        options.count = 2;
        const PrefetchRendition rendition(server, *session, *origin, options);
        QByteArray body(bytes, 'v');
        // Marks the first byte of each 4096-byte block with the block's number, so that a lost or
        // misplaced block shows in the comparison. The byte at 8192, for instance, becomes 2. The
        // numbers repeat after 256 blocks, that is each 1 MiB.
        for (qint64 index = 0; index < bytes; index += 4096)
            body[index] = char(index / 4096);
        origin->setResponse(rendition.path(1), FixtureServer::Response(200, body, "video/mp2t"));
        reportPlaying(*session, true);

        delivered(rendition.segment(0));
        if (stored) {
            QTRY_COMPARE_WITH_TIMEOUT(published(rendition.segment(1).url), 1, 60000);
            settle();
            QVERIFY(cachedPlaintextIs(rendition.segment(1), body));
            QVERIFY(clock->recorded().isEmpty());
        } else {
            // An oversized or empty body is treated as a failed transfer and cools down, whereas
            // one rejected by the key check does not.
            QTRY_COMPARE_WITH_TIMEOUT(clock->recorded(), QList<int>{250}, 60000);
            settle();
            QVERIFY(!isCached(rendition.segment(1)));
            QCOMPARE(status(rendition.segment(1)).retryAtMs, std::optional<qint64>(StartOfTime + 250));
        }
    }

    // The retry timer continues the chain after the failed segment.
    void retryContinuesAfterFailedSegment()
    {
        std::unique_ptr<ProxyTestSession> session = newSession();
        QVERIFY(session);
        PrefetchRendition::Options options;
        options.count = 3;
        const PrefetchRendition rendition(server, *session, *origin, options);
        rendition.serveFrom(*origin);
        origin->setResponse(rendition.path(1), FixtureServer::Response(503));
        // The real single-shot timer this time.
        HlsProxyServer::PrefetchSeams seams;
        // The retry timer runs in real time, but this clock stands still. When the timer fires,
        // segment 1 is therefore still cooling down, and the search goes on to segment 2. That is
        // why segment 1 is requested only once.
        seams.nowMs = [clock = clock] { return clock->now.load(); };
        server->setPrefetchSeams(seams);
        reportPlaying(*session, true);

        delivered(rendition.segment(0));
        QTRY_COMPARE_WITH_TIMEOUT(published(rendition.segment(2).url), 1, 60000);
        QCOMPARE(origin->requestCount(rendition.path(1)), 1);
        QVERIFY(!isCached(rendition.segment(1)));
    }
    // The vault fails after the body arrived and before the worker encrypts it: the worker's
    // transform comes back short, and nothing is written, neither the body nor a staging file.
    void vaultFailingBeforeTheWorkerStoresNothing()
    {
        std::unique_ptr<ProxyTestSession> session = newSession();
        QVERIFY(session);
        PrefetchRendition::Options options;
        options.count = 2;
        const PrefetchRendition rendition(server, *session, *origin, options);
        rendition.serveFrom(*origin);
        const QString root = ResourceCache::instance()->root();
        // Other tests leave files in the same cache, so the listing is compared with the one from
        // before instead of with an empty one. Both are sorted, so that the order of listing does
        // not matter.
        QStringList before = SegmentTestSupport::filesBelow(root);
        before.sort();
        // Set on the worker and read by the test, hence atomic. It also proves that the seam ran
        // and the vault really failed.
        std::atomic<bool> failed{false};
        HlsProxyServer::PrefetchSeams seams;
        seams.nowMs = [clock = clock] { return clock->now.load(); };
        seams.beforeStore = [&failed](const TokenInfo &) { failed = ProxyTestSession::failVault(); };
        server->setPrefetchSeams(seams);
        // The vault belongs to the whole process. Should a check above fail and leave the function
        // early, the tests that follow would otherwise run without it.
        const auto restore = qScopeGuard([] { QVERIFY(ProxyTestSession::restoreVault()); });
        reportPlaying(*session, true);

        delivered(rendition.segment(0));
        QTRY_COMPARE_WITH_TIMEOUT(recorder->withEvent(QStringLiteral("prefetch_complete")).size(), 1, 60000);
        settle();
        QVERIFY(failed.load());
        // Restored before the cache is asked, so that the negative answer below is given with the
        // vault back in place. The guard restores it once more on leaving.
        QVERIFY(ProxyTestSession::restoreVault());
        QCOMPARE(published(rendition.segment(1).url), 0);
        QVERIFY(!isCached(rendition.segment(1)));
        QStringList after = SegmentTestSupport::filesBelow(root);
        after.sort();
        QCOMPARE(after, before);
    }

    // A player that stops reading once its segment's upstream transfer is over holds no transfer
    // permit: what it has not read waits in memory, and another session's prefetch goes on.
    void stalledPlayerLeavesPrefetchToOthers()
    {
        // More than the socket's high-water mark, and less than that mark and the reply's buffer
        // together: the upstream transfer ends while its last bytes wait in the reply.
        constexpr qint64 SegmentBytes = 7 * 1048576;
        const QByteArray source = SegmentTestSupport::sourceBytes(SegmentBytes);
        origin->setResponse(QStringLiteral("/stalled.ts"),
                            FixtureServer::Response(200, source, "video/MP2T"));
        // Created before the player asks for anything, as a spy records only the signals sent
        // after it exists.
        QSignalSpy upstreamDone(origin.get(), &FixtureServer::responseFinished);
        std::unique_ptr<ProxyTestSession> stalled = newSession();
        std::unique_ptr<ProxyTestSession> other = newSession();
        QVERIFY(stalled && other);
        const PrefetchRendition rendition(server, *other, *origin,
                                          PrefetchRendition::named(QStringLiteral("other"), 3));
        rendition.serveFrom(*origin);
        reportPlaying(*other, true);

        QTcpSocket player;
        // With a bounded read buffer the socket stops taking data once it is full. The test does
        // not read from it, so the rest of the segment has to wait in the proxy.
        player.setReadBufferSize(65536);
        player.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 65536);
        player.connectToHost(QHostAddress::LocalHost, server->port());
        QVERIFY(player.waitForConnected(10000));
        const QString url = origin->url(QStringLiteral("/stalled.ts")).toString();
        player.write(LoopbackHttpClient::getHead(
            stalled->target(QStringLiteral("/chunk.ts"), stalled->registerSegment(url))));
        // The signal's first argument is the request path. It has to be compared, because the
        // other session's segments finish at the same origin.
        const auto upstreamEnded = [&upstreamDone] {
            return std::any_of(upstreamDone.cbegin(), upstreamDone.cend(),
                               [](const QList<QVariant> &arguments) {
                                   return arguments.constFirst().toByteArray() == "/stalled.ts";
                               });
        };
        QTRY_VERIFY_WITH_TIMEOUT(upstreamEnded(), 60000);

        // Every delivery of the other session tries again; the chain needs a permit to start.
        QTRY_VERIFY_WITH_TIMEOUT((delivered(rendition.segment(0)), published(rendition.segment(1).url) == 1),
                                 60000);

        // Zero removes the bound, and the player starts to read again. The bytes the proxy held
        // back must now arrive in full.
        player.setReadBufferSize(0);
        QByteArray received = player.readAll();
        // Reads until the server closes the connection; ten seconds without data end the loop as
        // well, and the comparison below then fails on a short body.
        while (player.state() == QAbstractSocket::ConnectedState && player.waitForReadyRead(10000))
            received += player.readAll();
        received += player.readAll();
        // The raw bytes begin with the response head. Its blank line is four bytes long, so the
        // body starts at headEnd + 4.
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        QVERIFY(headEnd > 0);
        QCOMPARE(SegmentTestSupport::playerPlaintext(server, *stalled, received.mid(headEnd + 4)), source);
    }

    // The player fetches segment 0 from upstream; the proxy fetches the rest as the player's own
    // requests would, and the player's next request is answered from the cache.
    void playerDeliveryStartsTheChain()
    {
        std::unique_ptr<ProxyTestSession> session = newSession();
        QVERIFY(session);
        // Reported before the first chunk is requested, because a delivery that finds playback not
        // running starts no chain.
        reportPlaying(*session, true);
        const Player player = startPlaying(*session, 10);
        QCOMPARE(player.chunks.size(), 10);

        const LoopbackHttpClient::Answer first = LoopbackHttpClient::get(server->port(), player.chunks.at(0));
        QCOMPARE(player.plaintext(first), livePlaintext(0));
        QTRY_COMPARE_WITH_TIMEOUT(published(liveUrl(9)), 1, 60000);
        // Two waits for two kinds of work: the server's idle state covers the player's requests,
        // and settle() the prefetch workers.
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        settle();

        QStringList fetched;
        for (const FixtureServer::Request &request : origin->requests()) {
            // The log also holds the playlist and key requests, which belong to starting playback
            // and not to the chain.
            if (!request.path.endsWith(".ts"))
                continue;
            fetched.append(QString::fromLatin1(request.path));
            QCOMPARE(request.header("Accept"), SegmentAccept);
            QCOMPARE(request.header("Authorization"), session->info().authorization);
        }
        QStringList expected;
        for (int index = 0; index < 10; ++index)
            expected.append(QStringLiteral("/live/%1.ts").arg(index));
        QCOMPARE(fetched, expected);
        // One delivery for the player's segment, then one per publication.
        QList<qlonglong> starts;
        for (int index = 0; index < 10; ++index)
            starts.append(index * 6000);
        QCOMPARE(deliveredStarts(session->sessionId()), starts);

        // Cleared so that the single transfer counted below can only be the player's second
        // request.
        proxyLog->clear();
        const LoopbackHttpClient::Answer second =
            LoopbackHttpClient::get(server->port(), player.chunks.at(1));
        QCOMPARE(player.plaintext(second), livePlaintext(1));
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        QCOMPARE(origin->requestCount(QStringLiteral("/live/1.ts")), 1);
        QCOMPARE(proxyLog->transfers.size(), 1);
        // Element 3 of a transfer tells whether it was answered from the cache.
        QCOMPARE(std::get<3>(proxyLog->transfers.constFirst()), true);
    }

    // A published prefetch reports what it fetched upstream and how long that took, apart from the
    // player's own transfers; the player's later cache hit of that segment reports no prefetch.
    void publishedPrefetchReportsItsTransfer()
    {
        std::unique_ptr<ProxyTestSession> session = newSession();
        QVERIFY(session);
        reportPlaying(*session, true);
        const Player player = startPlaying(*session, 2);
        QCOMPARE(player.chunks.size(), 2);
        const QString path = QStringLiteral("/live/1.ts");
        const QByteArray body = PrefetchRendition::fixtureBody(true, 1);
        FixtureServer::Response held(200, body, "video/mp2t");
        // The origin accepts the request but keeps the response back until release(). The clock
        // can thus be moved while the prefetch is surely under way.
        held.held = true;
        origin->setResponse(path, held);

        QCOMPARE(player.plaintext(LoopbackHttpClient::get(server->port(), player.chunks.at(0))),
                 livePlaintext(0));
        QTRY_COMPARE_WITH_TIMEOUT(origin->requestCount(path), 1, 60000);
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        QVERIFY(proxyLog->prefetchTransfers.isEmpty());
        QCOMPARE(proxyLog->transfers.size(), 1);
        // The clock moves only here between request and completion, so the reported duration must
        // be exactly 750 ms.
        clock->now += 750;
        origin->release(path);
        QTRY_COMPARE_WITH_TIMEOUT(published(liveUrl(1)), 1, 60000);
        settle();
        // The size is that of the body as the origin sent it, still encrypted under the source
        // key, not that of the decrypted media.
        QCOMPARE(proxyLog->prefetchTransfers,
                 QList<ProxySignalLog::PrefetchTransfer>({{session->sessionId(), body.size(), 750}}));
        QCOMPARE(proxyLog->transfers.size(), 1);

        proxyLog->clear();
        QCOMPARE(player.plaintext(LoopbackHttpClient::get(server->port(), player.chunks.at(1))),
                 livePlaintext(1));
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        settle();
        QCOMPARE(origin->requestCount(path), 1);
        QCOMPARE(proxyLog->transfers.size(), 1);
        QCOMPARE(std::get<3>(proxyLog->transfers.constFirst()), true);
        QVERIFY(proxyLog->prefetchTransfers.isEmpty());
    }

    // The player asks for the segment a prefetch is fetching: it waits for it rather than fetch it
    // twice, but not for ever.
    void demandWaitsForPrefetchOfSameSegment_data()
    {
        QTest::addColumn<Prefetch>("prefetch");
        QTest::addColumn<int>("upstreamRequests");
        QTest::addColumn<bool>("cacheHit");
        QTest::newRow("prefetch finishes in time") << Prefetch::FinishesInTime << 1 << true;
        // The first request never ends, so the player's request stops waiting at some point and
        // fetches the segment itself: two upstream requests and no cache hit.
        QTest::newRow("prefetch hangs") << Prefetch::Hangs << 2 << false;
    }

    void demandWaitsForPrefetchOfSameSegment()
    {
        QFETCH(Prefetch, prefetch);
        QFETCH(int, upstreamRequests);
        QFETCH(bool, cacheHit);
        std::unique_ptr<ProxyTestSession> session = newSession();
        QVERIFY(session);
        reportPlaying(*session, true);
        const Player player = startPlaying(*session, 3);
        QCOMPARE(player.chunks.size(), 3);
        FixtureServer::Response held(200, PrefetchRendition::fixtureBody(true, 1), "video/mp2t");
        held.held = true;
        FixtureServer::Response served(200, PrefetchRendition::fixtureBody(true, 1), "video/mp2t");
        const QString path = QStringLiteral("/live/1.ts");
        // Responses are handed out in the order of the requests. The prefetch gets the held or
        // hung one, and a second request, which only the hanging case makes, gets a normal answer.
        origin->setResponses(path,
                             {prefetch == Prefetch::Hangs ? FixtureServer::Response::hung() : held, served});

        QCOMPARE(player.plaintext(LoopbackHttpClient::get(server->port(), player.chunks.at(0))),
                 livePlaintext(0));
        QTRY_COMPARE_WITH_TIMEOUT(origin->requestCount(path), 1, 60000);
        QVERIFY(server->isPrefetching(liveUrl(1)));
        proxyLog->clear();

        // The request is sent without waiting for its answer, as the test still has to release the
        // prefetch that the answer may depend on.
        LoopbackHttpClient client(server->port());
        QVERIFY(client.connectToServer());
        client.send(LoopbackHttpClient::getHead(player.chunks.at(1)));
        // The demand shows that the player's request has reached the proxy. Released any earlier,
        // the prefetch might finish first, and the request would be a plain cache hit with no
        // waiting in it.
        QTRY_COMPARE_WITH_TIMEOUT(proxyLog->demands.size(), 1, 60000);
        // The demand did not abort the prefetch of its own segment.
        QVERIFY(server->isPrefetching(liveUrl(1)));
        if (prefetch == Prefetch::FinishesInTime)
            origin->release(path);
        const LoopbackHttpClient::Answer answer = client.waitForClose();
        QCOMPARE(player.plaintext(answer), livePlaintext(1));
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        QCOMPARE(origin->requestCount(path), upstreamRequests);
        QCOMPARE(proxyLog->transfers.size(), 1);
        QCOMPARE(std::get<3>(proxyLog->transfers.constFirst()), cacheHit);
        session->unregister();
    }

    // The player's request for another segment makes a running prefetch give way.
    void playerDemandAbortsOtherPrefetch()
    {
        std::unique_ptr<ProxyTestSession> session = newSession();
        QVERIFY(session);
        reportPlaying(*session, true);
        const Player player = startPlaying(*session, 4);
        QCOMPARE(player.chunks.size(), 4);
        origin->setResponse(QStringLiteral("/live/1.ts"), FixtureServer::Response::hung());

        QCOMPARE(player.plaintext(LoopbackHttpClient::get(server->port(), player.chunks.at(0))),
                 livePlaintext(0));
        // The prefetch of segment 1 must be running before the player jumps to segment 3, or there
        // would be nothing to give way.
        QTRY_COMPARE_WITH_TIMEOUT(origin->requestsInFlight(), 1, 60000);
        QCOMPARE(player.plaintext(LoopbackHttpClient::get(server->port(), player.chunks.at(3))),
                 livePlaintext(3));
        QVERIFY(!server->isPrefetching(liveUrl(1)));
        const HlsProxyServer::PrefetchStatus aborted =
            server->prefetchStatus(session->sessionId(), QString(), liveUrl(1));
        QCOMPARE(aborted.failures, 1);
        QCOMPARE(aborted.retryAtMs, std::optional<qint64>(StartOfTime + 250));
        // Segment 3 is the last of the four, so its delivery starts no new prefetch and the origin
        // falls idle once the aborted connection is gone.
        QTRY_COMPARE_WITH_TIMEOUT(origin->requestsInFlight(), 0, 60000);
    }
};

QTEST_GUILESS_MAIN(tst_HlsPrefetch)
#include "tst_HlsPrefetch.moc"
