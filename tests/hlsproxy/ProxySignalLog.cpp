/*
 * Records what the proxy server signals, so a test can check both the values and their order. Each
 * signal goes into a list of its own kind, and its name into one shared list that keeps the order
 * across kinds. The server emits from its own thread and the slots run on the log's, so records
 * arrive only as that thread handles its events. A test therefore waits for the server to go idle
 * before it reads the lists.
 */
#include "ProxySignalLog.h"

#include "HlsProxySessionProbe.h"
#include "app/Endpoints.h"
#include "hlsproxy/HlsProxyServer.h"
#include "testsupport/FixtureServer.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QTest>

// The static initialiser runs once per process, and later calls return the same server. The
// fixture's certificate authority is installed before instance() is called, so the server handed
// out here starts its work with the fixture origin already trusted.
HlsProxyServer *ProxySignalLog::trustingServer()
{
    static HlsProxyServer *const server = [] {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QUORIN_CA_FILE"),
                           quorin::test::FixtureServer::certificateAuthorityFile());
        quorin::Endpoints::resolve(environment, quorin::Endpoints::buildDefaults())
            .installCertificateAuthority();
        return HlsProxyServer::instance();
    }();
    return server;
}

bool ProxySignalLog::waitUntilIdle(HlsProxyServer *server, int timeoutMs)
{
    // Each poll blocks until the server's thread has answered, so calling this from that thread
    // would deadlock. A timeout returns false without the flush below.
    if (!QTest::qWaitFor([server] { return HlsProxySessionProbe::connections(server).isEmpty(); }, timeoutMs))
        return false;
    // Everything they emitted was posted before they were deleted.
    QCoreApplication::sendPostedEvents();
    // True promises that the signals of the finished connections have been delivered, provided the
    // log lives on the calling thread.
    return true;
}

ProxySignalLog::ProxySignalLog(HlsProxyServer *server)
{
    // Passing this as the context makes Qt queue the call to the log's thread, so the lists need
    // no lock, and ends the connection when the log is destroyed. Every handler adds one record
    // and one name, so the second "proxyFailure" in events belongs to failures.at(1).
    connect(server, &HlsProxyServer::proxyFailure, this, [this](const ProxyFailureRecord &failure) {
        failures.append(failure);
        events.append(QStringLiteral("proxyFailure"));
    });
    connect(server, &HlsProxyServer::sourceReached, this,
            [this](const QString &sessionId, qulonglong generation, ProxyResourceType type) {
                sources.append({sessionId, generation, type});
                events.append(QStringLiteral("sourceReached"));
            });
    connect(server, &HlsProxyServer::segmentDelivered, this,
            [this](const QString &sessionId, const QString &renditionId, qlonglong startMs, qlonglong endMs) {
                deliveries.append({sessionId, renditionId, startMs, endMs});
                events.append(QStringLiteral("segmentDelivered"));
            });
    connect(server, &HlsProxyServer::segmentDemanded, this,
            [this](const QString &sessionId, const QString &renditionId) {
                demands.append({sessionId, renditionId});
                events.append(QStringLiteral("segmentDemanded"));
            });
    connect(server, &HlsProxyServer::segmentReached, this,
            [this](const QString &sessionId, qulonglong generation, const QString &renditionId,
                   qlonglong startMs, qlonglong endMs) {
                reached.append({sessionId, generation, renditionId, startMs, endMs});
                events.append(QStringLiteral("segmentReached"));
            });
    connect(server, &HlsProxyServer::segmentTransfer, this,
            [this](const QString &sessionId, qlonglong bytes, qlonglong elapsedMs, bool cacheHit) {
                transfers.append({sessionId, bytes, elapsedMs, cacheHit});
                events.append(QStringLiteral("segmentTransfer"));
            });
    connect(server, &HlsProxyServer::prefetchTransfer, this,
            [this](const QString &sessionId, qlonglong bytes, qlonglong elapsedMs) {
                prefetchTransfers.append({sessionId, bytes, elapsedMs});
                events.append(QStringLiteral("prefetchTransfer"));
            });
    connect(server, &HlsProxyServer::sessionStopped, this, [this](const QString &sessionId) {
        stoppedSessions.append(sessionId);
        events.append(QStringLiteral("sessionStopped"));
    });
}

void ProxySignalLog::clear()
{
    // All lists are emptied together; clearing only some would break the match between names and
    // records. Signals still queued are not dropped and will show up afterwards, so wait for idle
    // first.
    failures.clear();
    sources.clear();
    deliveries.clear();
    demands.clear();
    reached.clear();
    transfers.clear();
    prefetchTransfers.clear();
    stoppedSessions.clear();
    events.clear();
}
