/*
 * Drives the HTTPS fixture server, in-memory keychain and NetworkManager that the account tests
 * share for a whole test program. The set-up publishes the server's address through the
 * environment and saves its port, which the per-test init() needs to bring a stopped server back
 * at the same address. The path-based helpers turn a relative path into the fixture's key through
 * route() before they script, count or release answers. Sign-in and renewal script token answers,
 * so the manager obtains its tokens over HTTP as it would from a real backend.
 */
#include "tests/net/ProcessWideSession.h"

#include "app/DiagnosticLogger.h"
#include "app/PreferencesStore.h"
#include "net/UserIdentityController.h"
#include "testsupport/JwtMaker.h"
#include "testsupport/LogRecorder.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>
#include <algorithm>

namespace quorin::test {

void ProcessWideSession::initTestCase()
{
    m_server = std::make_unique<FixtureServer>();
    QVERIFY(m_server->listen());
    // Saved for restartServer(): the manager keeps the base URL that names this port, so a server
    // on another port would not be reached.
    m_port = m_server->port();
    qputenv("QUORIN_API_BASE_URL", m_server->url(QStringLiteral("/api/v1/")).toString().toUtf8());
    // The authority is added to the default list rather than replacing it, and applies to
    // connections that start from the process default.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(FixtureServer::certificateAuthority());
    QSslConfiguration::setDefaultConfiguration(configuration);
    // The log takes Qt's messages over; the tests' own handler must keep them, so that warnings
    // can be expected with QTest::ignoreMessage.
    const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
    // Qt gives out the current handler only when another is installed, so it is taken out and put
    // straight back to learn its pointer.
    qInstallMessageHandler(testHandler);
    DiagnosticLogger::initialize();
    qInstallMessageHandler(testHandler);
    m_keychain.installAsNative();
}

void ProcessWideSession::init()
{
    // Null only after a test called stopServer().
    if (!m_server)
        QVERIFY(restartServer());
    // An answer a test left held would keep the identity's fetch in flight for ever: signed out,
    // its answer is dropped whatever it is, and closing the connections makes it come.
    m_server->clearScripts();
    signOut();
    m_server->closeAllConnections();
    QTRY_VERIFY_WITH_TIMEOUT(!UserIdentityController::instance()->loading(), 60000);
    // Wiped only once nothing is in flight, so a late request of the last test or of the sign-out
    // is not counted in the next one.
    m_server->clearLog();
    m_keychain.clear();
    quorin::PreferencesStore::open()->clear();
}

// Scripts and request log go with the server. Until restartServer() runs, m_server is null and the
// helpers that reach through it must not be called.
void ProcessWideSession::stopServer()
{
    m_server.reset();
}

// The assignment destroys an earlier server before listen() runs, which frees the port. The new
// one starts without scripts; false means that it could not listen.
bool ProcessWideSession::restartServer()
{
    m_server = std::make_unique<FixtureServer>();
    return m_server->listen(m_port);
}

QString ProcessWideSession::route(const QString &relativePath)
{
    return QStringLiteral("/api/v1/") + relativePath;
}

// Counts exact matches whatever the method: a request for "users/me?include=enrollments" does not
// count for "users/me".
int ProcessWideSession::requestCount(const QString &relativePath) const
{
    const QByteArray target = route(relativePath).toUtf8();
    int count = 0;
    for (const FixtureServer::Request &request : m_server->requests())
        count += request.target == target ? 1 : 0;
    return count;
}

void ProcessWideSession::script(const QString &relativePath, const FixtureServer::Response &response)
{
    m_server->setResponse(route(relativePath), response);
}

void ProcessWideSession::scriptSequence(const QString &relativePath,
                                        const QList<FixtureServer::Response> &responses)
{
    m_server->setResponses(route(relativePath), responses);
}

void ProcessWideSession::release(const QString &relativePath)
{
    m_server->release(route(relativePath));
}

QList<FixtureServer::Request> ProcessWideSession::requests(const QByteArray &method,
                                                           const QString &relativePath) const
{
    const QByteArray target = route(relativePath).toUtf8();
    QList<FixtureServer::Request> matching;
    for (const FixtureServer::Request &request : m_server->requests()) {
        if (request.method == method && request.target == target)
            matching.append(request);
    }
    return matching;
}

FixtureServer::Response ProcessWideSession::held(FixtureServer::Response response)
{
    response.held = true;
    return response;
}

bool ProcessWideSession::releaseAndAwaitHandOver(const QString &relativePath)
{
    // Has to exist before the release, or the answer's record could be written unseen.
    const LogRecorder log;
    release(relativePath);
    // The pipeline logs each answer just before it hands it over, on the same turn.
    return QTest::qWaitFor(
        [&] {
            const QList<LogRecorder::Record> records = log.withEvent(QStringLiteral("request_complete"));
            // The log names the endpoint relative to the API root, so it is compared with the path
            // as given, not with route(). Answers to other paths do not end the wait.
            return std::any_of(records.cbegin(), records.cend(), [&](const LogRecorder::Record &record) {
                return record.field(QStringLiteral("endpoint")) == relativePath;
            });
        },
        10000);
}

QByteArray ProcessWideSession::accessTokenFor(const QString &userId)
{
    QJsonObject claims{{QStringLiteral("exp"), QDateTime::currentSecsSinceEpoch() + 3600}};
    if (!userId.isEmpty())
        claims.insert(QStringLiteral("sub"), userId);
    return JwtMaker::make(claims);
}

// The handler and the caller share the counter, so it lives as long as the server keeps the
// handler, even when the caller has let go of it.
std::shared_ptr<int> ProcessWideSession::renewEveryRefresh(const QString &userId)
{
    auto renewals = std::make_shared<int>(0);
    m_server->setHandler(route(QStringLiteral("auth/refresh")), [renewals,
                                                                 userId](const FixtureServer::Request &) {
        // A later expiry makes each access token differ from the last.
        QJsonObject claims{{QStringLiteral("exp"), QDateTime::currentSecsSinceEpoch() + 3600 + ++*renewals},
                           {QStringLiteral("sub"), userId}};
        const QJsonObject tokens{{QStringLiteral("accessToken"), QString::fromLatin1(JwtMaker::make(claims))},
                                 {QStringLiteral("refreshToken"), QStringLiteral("refresh-renewed")}};
        return FixtureServer::Response::json(QJsonDocument(tokens).toJson(QJsonDocument::Compact));
    });
    return renewals;
}

bool ProcessWideSession::signIn(const QString &userId, const QString &signInText)
{
    const QJsonObject tokens{{QStringLiteral("accessToken"), QString::fromLatin1(accessTokenFor(userId))},
                             {QStringLiteral("refreshToken"), QStringLiteral("refresh-") + userId}};
    m_server->setResponse(
        route(QStringLiteral("auth/login")),
        FixtureServer::Response::json(QJsonDocument(tokens).toJson(QJsonDocument::Compact)));
    // Set up before login() so that no emission is missed. The wait runs the event loop and gives
    // false when ten seconds pass without the signal.
    QSignalSpy succeeded(&network(), &NetworkManager::loginSuccess);
    network().login(signInText, QStringLiteral("password"), QString());
    return succeeded.wait(10000);
}

void ProcessWideSession::signOut()
{
    network().logout();
}

} // namespace quorin::test
