/*
 * Runs a sample server for tests and connects the process's shared network client to it. The order
 * matters: start() creates the server, useForProcessWideClient() then publishes its address, and
 * signIn() comes last because it calls NetworkManager::instance(). Both apiBase() and the
 * publishing step dereference the server, so they need an earlier start().
 */
#include "tests/sample-server/SamplePlatformSession.h"

#include "net/NetworkManager.h"
#include "testsupport/FixturePaths.h"
#include "testsupport/FixtureServer.h"

#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>

namespace quorin::test {

bool SamplePlatformSession::start(const SampleServer::Options &options)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(FixtureServer::certificateAuthority());
    QSslConfiguration::setDefaultConfiguration(configuration);

    // Stored before starting, so errorString() can still read the reason after a failure; a second
    // call destroys the previous server.
    m_platform = std::make_unique<SampleServer>(options);
    return m_platform->start();
}

void SamplePlatformSession::startForSetUp(const char *setUpName)
{
    if (!start())
        qFatal("%s: the sample platform cannot start: %s", setUpName, qPrintable(errorString()));
}

SampleServer::Options SamplePlatformSession::defaultOptions()
{
    SampleServer::Options options;
    options.port = 0;
    options.dataFolder = QStringLiteral(QUORIN_SAMPLE_DATA_DIR);
    options.mediaFolder = FixturePaths::mediaFolder();
    return options;
}

QUrl SamplePlatformSession::apiBase() const
{
    // The leading slash replaces any path in the base URL; the trailing one keeps "v1" when
    // relative paths are resolved.
    return m_platform->baseUrl().resolved(QUrl(QStringLiteral("/api/v1/")));
}

void SamplePlatformSession::useForProcessWideClient() const
{
    qputenv("QUORIN_API_BASE_URL", apiBase().toString().toUtf8());
}

bool SamplePlatformSession::signIn(const QString &password, const QString &number)
{
    NetworkManager *network = NetworkManager::instance();
    // Both spies exist before login(), so even an immediate answer is counted.
    QSignalSpy succeeded(network, &NetworkManager::loginSuccess);
    QSignalSpy failed(network, &NetworkManager::loginFailed);
    network->login(number, password, QString());
    // Either signal ends the wait early; the second check turns a failure into false.
    return QTest::qWaitFor([&] { return !succeeded.isEmpty() || !failed.isEmpty(); }, 10000) &&
           !succeeded.isEmpty();
}

QStringList SamplePlatformSession::idsOf(const QVariantList &records)
{
    QStringList ids;
    // A record without an "id" adds an empty string, keeping positions aligned.
    for (const QVariant &record : records)
        ids.append(record.toMap().value(QStringLiteral("id")).toString());
    return ids;
}

} // namespace quorin::test
