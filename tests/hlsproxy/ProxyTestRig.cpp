#include "ProxyTestRig.h"

#include "ProxyTestSession.h"
#include "app/DiagnosticLogger.h"
#include "hlsproxy/HlsProxyServer.h"

#include <QDateTime>
#include <vector>

bool ProxyTestRig::startProxy(Records records)
{
    DiagnosticLogger::initialize();
    if (records == Records::Detailed)
        DiagnosticLogger::setDetailedUntil(QDateTime::currentDateTimeUtc().addSecs(3600));
    server = ProxySignalLog::trustingServer();
    return server && server->port() > 0 && ProxyTestSession::prepareVault();
}

bool ProxyTestRig::openOrigin()
{
    // The proxy keeps what it learnt of an upstream URL, such as a prefetch's failures and
    // cooldown, beyond the session that listed it. An origin on a port an earlier test had would
    // give this test's URLs that test's history, so such a port is held while another is picked.
    std::vector<std::unique_ptr<quorin::test::FixtureServer>> held;
    for (;;) {
        auto candidate = std::make_unique<quorin::test::FixtureServer>();
        if (!candidate->listen())
            return false;
        if (!originPorts.contains(candidate->port())) {
            origin = std::move(candidate);
            break;
        }
        held.push_back(std::move(candidate));
    }
    originPorts.insert(origin->port());
    proxyLog = std::make_unique<ProxySignalLog>(server);
    recorder = std::make_unique<quorin::test::LogRecorder>();
    return true;
}

bool ProxyTestRig::closeOrigin(int idleTimeoutMs)
{
    const bool idle = ProxySignalLog::waitUntilIdle(server, idleTimeoutMs);
    recorder.reset();
    proxyLog.reset();
    origin.reset();
    return idle;
}
