#include "app/startup/RefreshAtQuit.h"
#include "tests/net/NetworkManagerHarness.h"
#include "testsupport/FixtureServerThread.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using quorin::test::FixtureServer;
using quorin::test::FixtureServerThread;
using quorin::test::NetworkManagerHarness;
using Method = NetworkManager::HttpMethod;
using namespace std::chrono_literals;

namespace {

const QString kRefreshRoute = QStringLiteral("/api/v1/auth/refresh");

QTimer *backgroundTimer(NetworkManager &manager)
{
    return manager.findChild<QTimer *>(QStringLiteral("backgroundRefreshTimer"));
}

} // namespace

// The first step of a quit: the platform rotates the refresh token as it answers a refresh, so a
// refresh sent before the quit is waited for and its tokens stored, and none starts after it.
class tst_RefreshAtQuit : public QObject
{
    Q_OBJECT

private:
    NetworkManagerHarness m_harness;

    // A manager whose access token has run out, so a protected request refreshes first, on the
    // server given (the harness's own when none).
    std::unique_ptr<NetworkManager> makeExpiredManager(const FixtureServerThread *server = nullptr)
    {
        NetworkManagerHarness::ManagerOptions options;
        if (server)
            options.port = quint16(QUrl(server->url(QStringLiteral("/"))).port());
        return m_harness.makeSignedInManager(m_harness.tokenExpiringIn(-10), QStringLiteral("refresh-1"),
                                             options);
    }

    // The platform's side, answering on its own thread: the quit takes nothing but the posted calls
    // that bring the answer in, so an answer that needs this thread's event loop would never come.
    // The refresh rotates the tokens; "users/me" answers only the renewed access token.
    static std::unique_ptr<FixtureServerThread> platform(const QByteArray &renewed, bool refreshAnswers)
    {
        return std::make_unique<FixtureServerThread>([renewed, refreshAnswers](FixtureServer &server) {
            FixtureServer::Response refresh = FixtureServer::Response::json(
                "{\"accessToken\":\"" + renewed + "\",\"refreshToken\":\"refresh-2\"}");
            refresh.hang = !refreshAnswers;
            server.setResponse(kRefreshRoute, refresh);
            server.setHandler(QStringLiteral("/api/v1/users/me"),
                              [renewed](const FixtureServer::Request &request) {
                                  return request.header("Authorization") == "Bearer " + renewed
                                             ? FixtureServer::Response::json(R"({"id":"u-1"})")
                                             : FixtureServer::Response::json(R"({"error":"expired"})", 401);
                              });
        });
    }

    // Scripts the harness's "auth/refresh" to rotate the tokens once released.
    void holdRotatingRefresh()
    {
        FixtureServer::Response held = FixtureServer::Response::json(
            "{\"accessToken\":\"" + m_harness.tokenExpiringIn(3600, QStringLiteral("renewed")) +
            "\",\"refreshToken\":\"refresh-2\"}");
        held.held = true;
        m_harness.server().setResponse(kRefreshRoute, held);
    }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }
    void init() { m_harness.init(); }
    void cleanup() { m_harness.cleanup(); }

    // Ctrl+C while the start's refresh is on its way: its answer is taken before the quit goes on,
    // so the keychain holds the rotated tokens, and the request that waited for it goes out.
    void refreshSentBeforeTheQuitIsStored()
    {
        const QByteArray renewed = m_harness.tokenExpiringIn(3600, QStringLiteral("renewed"));
        const auto server = platform(renewed, true);
        QVERIFY(server->isListening());
        const auto manager = makeExpiredManager(server.get());
        NetworkManagerHarness::CallbackRecord answer;
        manager->sendRequestDetailed(Method::Get, QStringLiteral("users/me"), {},
                                     NetworkManagerHarness::recordInto(answer));
        // Nothing of this thread has run since: the quit comes while the refresh is on its way.
        QVERIFY(manager->refreshInFlight());

        QVERIFY(quorin::awaitRefreshAtQuit(*manager, 60s));

        QCOMPARE(m_harness.keychain().value(QStringLiteral("accessToken")), QString::fromUtf8(renewed));
        QCOMPARE(m_harness.keychain().value(QStringLiteral("refreshToken")), QStringLiteral("refresh-2"));
        QVERIFY(!manager->refreshInFlight());
        QVERIFY(!backgroundTimer(*manager)->isActive());
        // The request waited for the renewal and went out with it: the platform took it.
        QTRY_COMPARE_WITH_TIMEOUT(answer.calls, 1, 60000);
        QCOMPARE(answer.failure.failure.code, QString());
        QCOMPARE(m_harness.logRecords(QStringLiteral("quit_awaits_refresh")).size(), 1);
        const auto settled = m_harness.logRecords(QStringLiteral("quit_refresh_settled"));
        QCOMPARE(settled.size(), 1);
        QCOMPARE(settled.first().value(QStringLiteral("answered")), QStringLiteral("true"));
    }

    // A platform that never answers holds the quit no longer than the bound; the tokens held
    // stay, and so does the session.
    void unansweredRefreshHoldsTheQuitOnlyForItsBound()
    {
        const auto server = platform(m_harness.tokenExpiringIn(3600, QStringLiteral("renewed")), false);
        QVERIFY(server->isListening());
        const auto manager = makeExpiredManager(server.get());
        const QString access = m_harness.keychain().value(QStringLiteral("accessToken")).value_or(QString());
        bool served = false;
        manager->refreshTokens([&served](const AuthRefreshResult &) { served = true; });
        QVERIFY(manager->refreshInFlight());

        QVERIFY(!quorin::awaitRefreshAtQuit(*manager, 1ms));

        QVERIFY(!served);
        QVERIFY(manager->isAuthenticated());
        QCOMPARE(m_harness.keychain().value(QStringLiteral("accessToken")), access);
        QCOMPARE(m_harness.keychain().value(QStringLiteral("refreshToken")), QStringLiteral("refresh-1"));
        const auto settled = m_harness.logRecords(QStringLiteral("quit_refresh_settled"));
        QCOMPARE(settled.size(), 1);
        QCOMPARE(settled.first().value(QStringLiteral("answered")), QStringLiteral("false"));
        QCOMPARE(settled.first().value(QStringLiteral("level")), QStringLiteral("warning"));
    }

    void noRefreshStartsOnceTheQuitBegan_data()
    {
        QTest::addColumn<bool>("throughARequest");
        QTest::newRow("a request that needs fresh tokens") << true;
        QTest::newRow("a direct refresh") << false;
    }

    // After the quit began nothing is sent for a refresh, nor the request that needed one; the
    // caller hears at once, the session stands and the tokens stay as they are.
    void noRefreshStartsOnceTheQuitBegan()
    {
        QFETCH(bool, throughARequest);
        holdRotatingRefresh();
        const auto manager = makeExpiredManager();
        const QString access = m_harness.keychain().value(QStringLiteral("accessToken")).value_or(QString());
        QSignalSpy expired(manager.get(), &NetworkManager::sessionExpired);
        QVERIFY(quorin::awaitRefreshAtQuit(*manager, 60s));
        QCOMPARE(m_harness.logRecords(QStringLiteral("quit_awaits_refresh")).size(), 0);
        QVERIFY(!backgroundTimer(*manager)->isActive());

        NetworkFailure failure;
        int calls = 0;
        if (throughARequest) {
            NetworkManagerHarness::CallbackRecord answer;
            manager->sendRequestDetailed(Method::Get, QStringLiteral("users/me"), {},
                                         NetworkManagerHarness::recordInto(answer));
            calls = answer.calls;
            failure = answer.failure;
        } else {
            AuthRefreshResult result;
            manager->refreshTokens([&](const AuthRefreshResult &served) {
                ++calls;
                result = served;
            });
            QVERIFY(!result.success);
            QVERIFY(!result.sessionExpired);
            failure = result.failure;
        }
        QCOMPARE(calls, 1);
        QCOMPARE(failure.failure.code, QStringLiteral("CLIENT_CLOSING"));
        QCOMPARE(failure.message, QStringLiteral("The app is closing."));
        QVERIFY(failure.retryable);
        QVERIFY(!failure.authentication);
        QVERIFY(!manager->refreshInFlight());

        // A request sent after them is the barrier: nothing of theirs reached the server.
        QVERIFY(m_harness.settle(*manager));
        QCOMPARE(m_harness.sentByCodeUnderTest(), QStringList());
        QVERIFY(manager->isAuthenticated());
        QCOMPARE(m_harness.keychain().value(QStringLiteral("accessToken")), access);
        QCOMPARE(m_harness.keychain().value(QStringLiteral("refreshToken")), QStringLiteral("refresh-1"));
        QCOMPARE(expired.count(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_RefreshAtQuit)
#include "tst_RefreshAtQuit.moc"
