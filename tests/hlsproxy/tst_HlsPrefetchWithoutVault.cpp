#include "PrefetchRendition.h"
#include "ProxySignalLog.h"
#include "ProxyTestSession.h"
#include "hlsproxy/HlsProxyServer.h"
#include "media/CryptoManager.h"
#include "media/ResourceCache.h"
#include "testsupport/FixtureServer.h"

#include <QDir>
#include <QDirIterator>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>
#include <QThreadPool>
#include <atomic>
#include <memory>

using quorin::test::FixtureServer;

// The vault of this process never becomes ready, as while the keychain has not answered: the
// cipher would hand the body back unencrypted, so nothing may be fetched to be stored.
class tst_HlsPrefetchWithoutVault : public QObject
{
    Q_OBJECT

private:
    static inline const QString kBarrierPath = QStringLiteral("/barrier");

    // True once a request sent from the proxy thread through the proxy's network access has been
    // answered by the origin.
    static bool roundTripThroughTheProxy(HlsProxyServer *server, FixtureServer &origin)
    {
        auto answered = std::make_shared<std::atomic_bool>(false);
        const QUrl url = origin.url(kBarrierPath);
        QMetaObject::invokeMethod(server, [server, url, answered] {
            QNetworkReply *reply = server->network()->get(QNetworkRequest(url));
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, answered] {
                answered->store(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
                reply->deleteLater();
            });
        });
        return QTest::qWaitFor([answered] { return answered->load(); }, 10000);
    }

private Q_SLOTS:
    void deliveredSegmentStartsNoPrefetch()
    {
        HlsProxyServer *server = ProxySignalLog::trustingServer();
        QVERIFY(server && server->port() > 0);
        FixtureServer origin;
        QVERIFY(origin.listen());
        ProxyTestSession session(server, origin.url(QStringLiteral("/index.m3u8")).toString(),
                                 QStringLiteral("lecture-1"), 1, ProxyTestSession::defaultAuthentication(),
                                 ProxyTestSession::Vault::LeftAlone);
        QVERIFY(!CryptoManager::instance()->hasSecureVault());
        const PrefetchRendition rendition(server, session, origin);
        rendition.serveFrom(origin);
        // The same rendition in a second session whose key is known: keyed or clear, nothing starts.
        QMetaObject::invokeMethod(
            server,
            [&] {
                server->updatePlaybackState(session.sessionId(), true, 1.0, false);
                server->prefetchFollowing(rendition.segment(0), false);
            },
            Qt::BlockingQueuedConnection);

        QVERIFY(!server->isPrefetching(rendition.segment(1).url));
        QVERIFY(!server->prefetchStatus(session.sessionId(), rendition.segment(0).renditionId, QString())
                     .allowance.has_value());
        QThreadPool::globalInstance()->waitForDone();
        // A round trip to the origin through the proxy's own network access, queued on the proxy
        // thread behind anything prefetch could have started there: a prefetch request would
        // have reached the origin before the round trip's answer comes back.
        QVERIFY(roundTripThroughTheProxy(server, origin));
        QCOMPARE(origin.requests().size(), 1);
        QCOMPARE(QString::fromUtf8(origin.requests().constFirst().path), kBarrierPath);
        QCOMPARE(origin.connectionCount(), 1);
        const QString cacheRoot = ResourceCache::instance()->root();
        QVERIFY(cacheRoot.endsWith(QStringLiteral("downloads/cache")));
        QVERIFY(QDir(cacheRoot).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_HlsPrefetchWithoutVault)
#include "tst_HlsPrefetchWithoutVault.moc"
