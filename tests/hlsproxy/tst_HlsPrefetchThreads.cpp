// Prefetch crosses three threads: requests and completions on the proxy thread, the key check,
// encryption and write on the global pool, registration and unregistration from the GUI thread
// (here the test's). Small and self-contained, so that the thread-checked build runs it as well.
#include "hlsproxy/HlsProxyServer.h"
#include "media/CryptoManager.h"
#include "media/MediaTransferCoordinator.h"
#include "media/ResourceCache.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/InMemoryKeychain.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QUuid>
#include <atomic>
#include <thread>

using quorin::test::FixtureServer;

namespace {

// Segment 0 only marks where playback stands and isn't expected to be prefetched itself, so a
// complete chain delivers Segments - 1, that is 11.
constexpr int Segments = 12;

// Bodies differ in length and letter, so a segment stored under another one's key or cut short
// can't pass the comparison: index 2 gives 3002 bytes of 'c'.
QByteArray segmentBody(int index)
{
    return QByteArray(3000 + index, char('a' + index));
}

} // namespace

class tst_HlsPrefetchThreads : public QObject
{
    Q_OBJECT

private:
    HlsProxyServer *server = nullptr;
    std::unique_ptr<FixtureServer> origin;
    QString sessionId;
    SessionInfo session;
    QList<TokenInfo> segments;
    // Raised through a queued connection on the test's thread, so it moves only while that thread
    // handles events, as in the QTRY_ macros or in settle().
    std::atomic<int> delivered{0};

    // Returns only after the work has run on the server's thread, so the work may capture locals
    // by reference. Called from that thread itself it would deadlock.
    void onProxyThread(const std::function<void()> &work) const
    {
        QMetaObject::invokeMethod(server, work, Qt::BlockingQueuedConnection);
    }

    [[nodiscard]] bool cached(int index) const
    {
        return ResourceCache::instance()->exists(
            ResourceCache::vaultKey(session.lectureId, segments.at(index).url));
    }

    // The playback state and the segment go over in a single call, so that no other event of the
    // proxy thread comes between them.
    void startPlaying() const
    {
        onProxyThread([this] {
            server->updatePlaybackState(sessionId, true, 1.0, false);
            server->prefetchFollowing(segments.constFirst(), false);
        });
    }

    // The order matters: first the pool runs dry, then the empty call waits behind whatever the
    // pool tasks queued for the proxy thread, and last the signals queued for this thread are
    // delivered. In another order a late result could slip past the checks.
    void settle() const
    {
        QThreadPool::globalInstance()->waitForDone();
        onProxyThread([] {});
        QCoreApplication::sendPostedEvents();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Installed for the process and never destroyed, as the vault reads through it.
        auto *keychain = new quorin::test::InMemoryKeychain;
        // The keychain has to be in place before init(), and the check below makes sure that the
        // vault came up with it, as these tests store encrypted files.
        keychain->installAsNative();
        CryptoManager::instance()->init();
        QVERIFY(CryptoManager::instance()->hasSecureVault());
        server = HlsProxyServer::instance();
        QVERIFY(server->port() > 0);
        connect(
            server, &HlsProxyServer::segmentDelivered, this, [this] { ++delivered; }, Qt::QueuedConnection);
    }

    void init()
    {
        origin = std::make_unique<FixtureServer>(FixtureServer::Transport::PlainHttp);
        QVERIFY(origin->listen());
        // The index is read back from the path: "/seg/7.ts" gives "7.ts", then "7", and so
        // segmentBody(7).
        origin->setPrefixHandler(QStringLiteral("/seg/"), [](const FixtureServer::Request &request) {
            const int index = QString::fromLatin1(request.path)
                                  .section(QLatin1Char('/'), -1)
                                  .section(QLatin1Char('.'), 0, 0)
                                  .toInt();
            return FixtureServer::Response(200, segmentBody(index), "video/mp2t");
        });
        // New session and lecture ids for each test. The cache key is built from the lecture id,
        // so a segment stored by one test isn't found by the next.
        sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        session = SessionInfo();
        session.lectureId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        session.masterIv = CryptoManager::instance()->getOrCreateMasterIv(session.lectureId);
        server->registerSession(sessionId, session);
        segments.clear();
        for (int index = 0; index < Segments; ++index) {
            TokenInfo segment;
            segment.url = origin->url(QStringLiteral("/seg/%1.ts").arg(index)).toString();
            segment.lectureId = session.lectureId;
            segment.sessionId = sessionId;
            // Derived from the lecture's master IV and the segment's URL. The chain test decrypts
            // the stored file with this same value.
            segment.cacheIv = CryptoManager::itemIv(session.masterIv, segment.url);
            segment.sequence = quint64(index);
            segment.startMs = index * 6000;
            segment.durationMs = 6000;
            segment.renditionId = QStringLiteral("rendition");
            // All twelve are made known before playback starts, as startPlaying() passes only the
            // first and the proxy has to find the following ones itself.
            server->rememberResource(segment);
            segments.append(segment);
        }
        delivered = 0;
    }

    void cleanup()
    {
        // Two of the tests have already unregistered the session, so for them this is a second
        // call with the same id.
        server->unregisterSession(sessionId, QStringLiteral("test_end"));
        settle();
        // The seams are replaced only after settle(), when the pool has finished the tasks that
        // might still call them.
        server->setPrefetchSeams({});
        MediaTransferCoordinator *coordinator = MediaTransferCoordinator::instance();
        // The slot can be taken only if the prefetches of the test have given theirs back. It is
        // released at once so that the next test finds it free.
        QVERIFY(coordinator->tryAcquire(MediaTransferCoordinator::Priority::Prefetch));
        coordinator->release(MediaTransferCoordinator::Priority::Prefetch);
        origin.reset();
    }

    // The whole chain while another thread keeps reading the prefetch tables.
    void chainWhileTablesAreRead()
    {
        std::atomic<bool> reading{true};
        std::thread reader([&] {
            while (reading) {
                for (const TokenInfo &segment : std::as_const(segments)) {
                    (void)server->isPrefetching(segment.url);
                    (void)server->prefetchStatus(sessionId, segment.renditionId, segment.url);
                }
            }
        });
        // Also runs when a failed check returns early: destroying a std::thread that is still
        // joinable would end the process. Being declared after the thread, the guard is destroyed
        // before it.
        const auto stopReading = qScopeGuard([&] {
            reading = false;
            reader.join();
        });

        startPlaying();
        QTRY_COMPARE_WITH_TIMEOUT(delivered.load(), Segments - 1, 60000);
        settle();
        for (int index = 1; index < Segments; ++index) {
            QVERIFY(cached(index));
            QFile file(ResourceCache::instance()->getActivePath(
                ResourceCache::vaultKey(session.lectureId, segments.at(index).url)));
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The file on disk is encrypted, and running it through processChunk from offset 0
            // with the segment's IV must give the origin's body again.
            QCOMPARE(CryptoManager::instance()->processChunk(file.readAll(), 0, segments.at(index).cacheIv),
                     segmentBody(index));
        }
    }

    // The GUI thread ends the session while a pool thread holds the body.
    void unregisterWhileStoring()
    {
        // One semaphore reports that a pool thread has arrived in the seam, the other holds it
        // there until the session is gone.
        QSemaphore reached;
        QSemaphore proceed;
        HlsProxyServer::PrefetchSeams seams;
        seams.beforeStore = [&](const TokenInfo &) {
            reached.release();
            proceed.acquire();
        };
        server->setPrefetchSeams(seams);
        // If a check fails and returns early, the pool thread would otherwise wait for good. On
        // the normal path this only adds a spare permit.
        const auto unblock = qScopeGuard([&proceed] { proceed.release(); });

        startPlaying();
        bool storing = false;
        // QTRY evaluates the condition repeatedly, and tryAcquire() uses up the single permit when
        // it succeeds. The flag keeps that success for the evaluations that follow.
        QTRY_VERIFY_WITH_TIMEOUT(storing || (storing = reached.tryAcquire()), 60000);
        server->unregisterSession(sessionId, QStringLiteral("test_end"));
        proceed.release();
        settle();

        QCOMPARE(delivered.load(), 0);
        QVERIFY(!cached(1));
        QVERIFY(!server->isPrefetching(segments.at(1).url));
        // A name with ".prefetch-" belongs to a file still being written, and none may stay behind
        // in the cache folder.
        QVERIFY(
            QDir(ResourceCache::instance()->root()).entryList({QStringLiteral("*.prefetch-*")}).isEmpty());
    }

    // The teardown on the proxy thread aborts the request the session still has in flight.
    void unregisterWhileRequestInFlight()
    {
        // Segment 1 is the first one prefetched. The origin never answers it, so the request stays
        // open until the teardown ends it.
        origin->setResponse(QStringLiteral("/seg/1.ts"), FixtureServer::Response::hung());
        startPlaying();
        QTRY_COMPARE_WITH_TIMEOUT(origin->requestsInFlight(), 1, 60000);
        server->unregisterSession(sessionId, QStringLiteral("test_end"));
        QTRY_COMPARE_WITH_TIMEOUT(origin->requestsInFlight(), 0, 60000);
        settle();
        QVERIFY(!server->isPrefetching(segments.at(1).url));
        QCOMPARE(delivered.load(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_HlsPrefetchThreads)
#include "tst_HlsPrefetchThreads.moc"
