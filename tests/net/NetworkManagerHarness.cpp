/*
 * Gives each NetworkManager test its own HTTPS server, emptied keychain and clock, and builds
 * managers over them. initTestCase prepares the process once; init then has to run before the
 * other helpers, because they use the server, the clock value or the log position it sets. Tests
 * script answers on the server, drive a manager, and read the outcome from the server's request
 * list, from callback records, from a list of signal names or from the log. The harness has to
 * outlive its managers, as their frozen clock reads a member of it.
 */
#include "tests/net/NetworkManagerHarness.h"

#include "app/DiagnosticLogger.h"
#include "app/PreferencesStore.h"
#include "testsupport/JwtMaker.h"

#include <QDateTime>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>
#include <chrono>

namespace quorin::test {

void NetworkManagerHarness::initTestCase()
{
    // Extends a copy of the default configuration and sets it back, so the authorities already in
    // it stay. This has to come before the first connection to the fixture, whose certificate
    // would otherwise not be accepted.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(FixtureServer::certificateAuthority());
    QSslConfiguration::setDefaultConfiguration(configuration);
    DiagnosticLogger::initialize();
    // The installation identity makes its own stores; they must not reach for a real keychain.
    m_keychain.installAsNative();
}

void NetworkManagerHarness::init()
{
    m_server = std::make_unique<FixtureServer>();
    QVERIFY(m_server->listen());
    m_keychain.clear();
    quorin::PreferencesStore::open()->clear();
    // Whole seconds, and the value then stands still, so a token's distance from its expiry does
    // not shrink while a test runs.
    m_now = QDateTime::currentSecsSinceEpoch();
    // Records of the previous test that are still waiting to be written would land behind the
    // position taken next and count as this test's own.
    QVERIFY(DiagnosticLogger::waitUntilWritten(std::chrono::seconds(10)));
    m_logStart = LogLineParser::parseFile(DiagnosticLogger::logFilePath()).size();
}

void NetworkManagerHarness::cleanup()
{
    // From here until the next init there is no server, so baseUrl and the other helpers that use
    // it must not be called.
    m_server.reset();
}

QString NetworkManagerHarness::baseUrl() const
{
    return m_server->url(QStringLiteral("/api/v1/")).toString();
}

std::unique_ptr<NetworkManager> NetworkManagerHarness::makeManager(const ManagerOptions &options)
{
    NetworkManager::Configuration configuration;
    // Only the port is replaced; scheme, host and path stay those of the fixture, so a relay is
    // reached under the same URL otherwise.
    QUrl base(baseUrl());
    if (options.port != 0)
        base.setPort(options.port);
    configuration.baseUrl = base.toString();
    configuration.credentialStore = m_keychain.createStore();
    // The frozen clock reads m_now at each call rather than copying it, through the captured
    // harness.
    if (options.frozenClock)
        configuration.currentSecsSinceEpoch = [this] { return m_now; };
    else
        configuration.currentSecsSinceEpoch = [] { return QDateTime::currentSecsSinceEpoch(); };
    configuration.backgroundRefreshIntervalMs = options.backgroundRefreshIntervalMs;
    configuration.transferTimeoutMs = options.transferTimeoutMs;
    configuration.documentTransferTimeoutMs = options.documentTransferTimeoutMs;
    configuration.requestDeadlineMs = options.requestDeadlineMs;
    configuration.maximumAnswerBytes = options.maximumAnswerBytes;
    configuration.serverTime = options.serverTime;
    return std::make_unique<NetworkManager>(std::move(configuration));
}

std::unique_ptr<NetworkManager> NetworkManagerHarness::makeSignedInManager(const QByteArray &accessToken,
                                                                           const QString &refreshToken,
                                                                           const ManagerOptions &options)
{
    // The tokens have to be in the keychain before the manager is made, since it is to find them
    // there at its start.
    m_keychain.setValue(QStringLiteral("accessToken"), QString::fromUtf8(accessToken));
    m_keychain.setValue(QStringLiteral("refreshToken"), refreshToken);
    return makeManager(options);
}

QByteArray NetworkManagerHarness::tokenExpiringIn(qint64 seconds, const QString &subject) const
{
    // Negative seconds give a token that has already expired: -1 puts "exp" one second before the
    // frozen clock.
    return JwtMaker::make({{QStringLiteral("sub"), subject}, {QStringLiteral("exp"), m_now + seconds}});
}

QByteArray NetworkManagerHarness::signIn(NetworkManager &manager, const QString &subject)
{
    const QByteArray accessToken = tokenExpiringIn(3600, subject);
    // The refresh token follows from the subject, "refresh-u-1" for the default one, so a test can
    // tell whose token was sent.
    const QJsonObject tokens{{QStringLiteral("accessToken"), QString::fromUtf8(accessToken)},
                             {QStringLiteral("refreshToken"), QStringLiteral("refresh-") + subject}};
    m_server->setResponse(
        route(QStringLiteral("auth/login")),
        FixtureServer::Response::json(QJsonDocument(tokens).toJson(QJsonDocument::Compact)));
    // The wait below only sees a signal emitted while it runs, so this relies on the login being
    // answered from the event loop and not inside login().
    QSignalSpy signedIn(&manager, &NetworkManager::loginSuccess);
    manager.login(QStringLiteral("+201012345678"), QStringLiteral("password"), QString());
    if (!signedIn.wait(10000) || !manager.isAuthenticated())
        return {};
    return accessToken;
}

bool NetworkManagerHarness::settle(NetworkManager &manager)
{
    CallbackRecord answer;
    manager.sendRequestDetailed(NetworkManager::HttpMethod::Get, QStringLiteral("institutions"), {},
                                recordInto(answer));
    // A failure counts as an answer too, as the callback raises the count either way; false means
    // that none came within 10 seconds.
    return QTest::qWaitFor([&answer] { return answer.calls == 1; }, 10000);
}

QStringList NetworkManagerHarness::sentByCodeUnderTest() const
{
    // Compared with the path alone, so a query does not bring such a request back into the list. A
    // test's own requests to these two routes are left out as well.
    const QStringList ignored{route(QStringLiteral("auth/login")), route(QStringLiteral("institutions"))};
    QStringList sent;
    const QList<FixtureServer::Request> requests = m_server->requests();
    for (const FixtureServer::Request &request : requests) {
        if (!ignored.contains(QString::fromUtf8(request.path)))
            sent.append(QString::fromUtf8(request.method + ' ' + request.target));
    }
    return sent;
}

void NetworkManagerHarness::answerRefresh(const QByteArray &accessToken, const QString &refreshToken)
{
    // Only scripts the answer and sends nothing, so call it before whatever makes the manager
    // refresh.
    const QJsonObject tokens{{QStringLiteral("accessToken"), QString::fromUtf8(accessToken)},
                             {QStringLiteral("refreshToken"), refreshToken}};
    m_server->setResponse(
        route(QStringLiteral("auth/refresh")),
        FixtureServer::Response::json(QJsonDocument(tokens).toJson(QJsonDocument::Compact)));
}

QString NetworkManagerHarness::route(const QString &relativePath)
{
    // The prefix ends in a slash, so the relative path must not begin with one. It has to match
    // the path in baseUrl, or scripted answers and request lookups miss what managers send.
    return QStringLiteral("/api/v1/") + relativePath;
}

QList<FixtureServer::Request> NetworkManagerHarness::requestsTo(const QString &relativePath) const
{
    return m_server->requests(route(relativePath));
}

NetworkManager::RequestCallback NetworkManagerHarness::recordInto(CallbackRecord &record)
{
    // Holds the record by reference, so it has to outlive the request. The count grows with every
    // call while document and failure keep the last one, which lets a test notice a callback that
    // ran twice.
    return [&record](const QJsonDocument &document, const NetworkFailure &failure) {
        ++record.calls;
        record.document = document;
        record.failure = failure;
    };
}

NetworkManager::RequestCallback NetworkManagerHarness::recordInto(CallbackRecord &record, QStringList &events)
{
    return [&record, &events](const QJsonDocument &document, const NetworkFailure &failure) {
        // Noted before the record is filled, so its place in events is where the callback began.
        events.append(QStringLiteral("callback"));
        recordInto(record)(document, failure);
    };
}

void NetworkManagerHarness::recordSignals(NetworkManager &manager, QStringList &events)
{
    // The name is kept as a pointer, so pass string literals. The returned slot takes no
    // arguments, and Qt drops those of the signal.
    const auto note = [&events](const char *name) {
        return [&events, name] { events.append(QLatin1String(name)); };
    };
    // With the manager as context, slots on its thread run during the emit, so events keeps the
    // order of emission. The list has to outlive the manager or its last signal.
    QObject::connect(&manager, &NetworkManager::mediaAuthenticationChanged, &manager,
                     [&events](const MediaAuthSnapshot &snapshot) {
                         events.append(QStringLiteral("media:") + QString::fromUtf8(snapshot.authorization));
                     });
    QObject::connect(&manager, &NetworkManager::isAuthenticatedChanged, &manager,
                     note("isAuthenticatedChanged"));
    QObject::connect(&manager, &NetworkManager::loginMobileNumberChanged, &manager,
                     note("loginMobileNumberChanged"));
    QObject::connect(&manager, &NetworkManager::protectedTransfersInvalidated, &manager,
                     note("protectedTransfersInvalidated"));
    QObject::connect(&manager, &NetworkManager::sessionExpired, &manager, note("sessionExpired"));
    QObject::connect(&manager, &NetworkManager::loginSuccess, &manager, note("loginSuccess"));
    QObject::connect(&manager, &NetworkManager::loginFailed, &manager, [&events](const AppFailure &failure) {
        events.append(QStringLiteral("loginFailed:") + failure.code);
    });
    QObject::connect(&manager, &NetworkManager::loginError, &manager, [&events](const QString &message) {
        events.append(QStringLiteral("loginError:") + message);
    });
    // Only the context is written; the failure itself is left out.
    QObject::connect(&manager, &NetworkManager::requestFailed, &manager,
                     [&events](const QString &context, const AppFailure &) {
                         events.append(QStringLiteral("requestFailed:") + context);
                     });
}

QList<LogLineParser::Record> NetworkManagerHarness::logRecords(const QString &event) const
{
    // An empty list can therefore also mean that the log was not written out within 10 seconds.
    if (!DiagnosticLogger::waitUntilWritten(std::chrono::seconds(10)))
        return {};
    const QList<LogLineParser::Record> records = LogLineParser::parseFile(DiagnosticLogger::logFilePath());
    // With 40 records counted in init and 43 now, only the last 3 are searched for the event.
    return LogLineParser::withEvent(records.mid(m_logStart), event);
}

} // namespace quorin::test
