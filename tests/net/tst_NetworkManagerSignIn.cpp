/*
 * Exercises signing in, signing out and refreshing tokens through a real NetworkManager that talks
 * to a local fixture server. A test first sets the server's answer for a route, then makes a
 * manager through the shared harness, attaches spies or an event recorder, acts, and waits in the
 * event loop for the outcome. It then compares the order of signals, the requests the server saw,
 * the keychain contents and the log records. Answers and spies have to be in place before the call
 * under test, because they decide and record what follows. Two tests near the end leave this
 * pattern: one signs in against the sample server, the other watches a separate process.
 */
#include "sample-server/SampleServer.h"
#include "tests/net/NetworkManagerHarness.h"
#include "testsupport/FixturePaths.h"
#include "testsupport/JwtMaker.h"

#include <QJsonObject>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using quorin::test::FixturePaths;
using quorin::test::FixtureServer;
using quorin::test::JwtMaker;
using quorin::test::NetworkManagerHarness;
using Method = NetworkManager::HttpMethod;

namespace {

// The fixture server is keyed by the full path, while callers of the manager and its requestFailed
// signal use the part after /api/v1/, as in "auth/login".
const QString kLoginRoute = QStringLiteral("/api/v1/auth/login");
const QString kRefreshRoute = QStringLiteral("/api/v1/auth/refresh");
const QString kNumber = QStringLiteral("+201012345678");
const QString kSessionExpired = QStringLiteral("Your session has expired. Please sign in again.");

// The tokens are pasted into the JSON without escaping, so they must not contain quotes or
// backslashes. JWTs and plain words such as "refresh-1" meet that.
FixtureServer::Response tokensAnswer(const QByteArray &access, const QByteArray &refresh)
{
    return FixtureServer::Response::json("{\"accessToken\":\"" + access + "\",\"refreshToken\":\"" + refresh +
                                         "\",\"user\":{\"id\":\"u-1\"}}");
}

// The lookup goes by QObject name, so the timer must be a descendant of the manager and carry
// exactly this name; findChild() gives null otherwise.
QTimer *backgroundTimer(NetworkManager &manager)
{
    return manager.findChild<QTimer *>(QStringLiteral("backgroundRefreshTimer"));
}

} // namespace

class tst_NetworkManagerSignIn : public QObject
{
    Q_OBJECT

private:
    // One harness serves the whole run. Qt Test calls initTestCase() once, but init() and
    // cleanup() around each test function and each of its data rows.
    NetworkManagerHarness m_harness;

    // Signs in through the fixture and waits for the outcome.
    void signIn(NetworkManager &manager, const QByteArray &access, const QByteArray &refresh)
    {
        m_harness.server().setResponse(kLoginRoute, tokensAnswer(access, refresh));
        // The spy has to exist before login(), since it records only what is emitted after it is
        // connected.
        QSignalSpy succeeded(&manager, &NetworkManager::loginSuccess);
        manager.login(kNumber, QStringLiteral("pw"), QString());
        // When this fails, QVERIFY returns from this helper alone; the calling test carries on
        // with the failure already recorded.
        QVERIFY(succeeded.wait(60000));
    }

    // Signs in and waits for the failure the fixture's answer leads to.
    AppFailure failedSignIn(NetworkManager &manager, const FixtureServer::Response &answer)
    {
        m_harness.server().setResponse(kLoginRoute, answer);
        QSignalSpy failed(&manager, &NetworkManager::loginFailed);
        manager.login(kNumber, QStringLiteral("pw"), QString());
        // Without a signal in time the caller gets a default AppFailure, so its comparison of the
        // failure code is what fails. The ten seconds also leave ample room for the 300 ms
        // transfer timeout used in hungSignInTimesOut().
        if (!failed.wait(10000))
            return {};
        return failed.first().first().value<AppFailure>();
    }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }
    void init() { m_harness.init(); }
    void cleanup() { m_harness.cleanup(); }

    void signInSendsTheAccountAndTheInstallation()
    {
        const QByteArray access = m_harness.tokenExpiringIn(3600);
        m_harness.server().setResponse(kLoginRoute, tokensAnswer(access, "refresh-1"));
        NetworkManagerHarness::ManagerOptions options;
        // The interval is set explicitly so that the check at the end can tell that the timer took
        // its value from the options.
        options.backgroundRefreshIntervalMs = 60000;
        const auto manager = m_harness.makeManager(options);
        QStringList events;
        // Recording starts after the manager is built, so the list compared below holds what the
        // sign-in emits and nothing from construction.
        NetworkManagerHarness::recordSignals(*manager, events);
        QSignalSpy succeeded(manager.get(), &NetworkManager::loginSuccess);

        // The third argument gets a value of its own, "other", yet the body is expected to carry
        // the installation id as deviceId.
        manager->login(kNumber, QStringLiteral("pw"), QStringLiteral("other"));
        QVERIFY(succeeded.wait(60000));

        const QList<FixtureServer::Request> sent = m_harness.server().requests(kLoginRoute);
        QCOMPARE(sent.size(), 1);
        const FixtureServer::Request &request = sent.first();
        QCOMPARE(request.method, QByteArray("POST"));
        // QJsonDocument writes line breaks in its indented form and none in its compact form, so
        // this pins the body to the indented one.
        QVERIFY(request.body.contains('\n'));
        QVERIFY(!request.hasHeader("Authorization"));
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        // QJsonObject returns its keys sorted, hence the alphabetical list. Comparing the whole
        // list also catches a field too many.
        QCOMPARE(body.keys(), (QStringList{QStringLiteral("deviceId"), QStringLiteral("deviceType"),
                                           QStringLiteral("mobileNumber"), QStringLiteral("password")}));
        QCOMPARE(body.value(QStringLiteral("mobileNumber")).toString(), kNumber);
        QCOMPARE(body.value(QStringLiteral("password")).toString(), QStringLiteral("pw"));
        // This comes before the comparisons below, which two empty strings would also satisfy.
        QVERIFY(!manager->installationId().isEmpty());
        QVERIFY(manager->identityReady());
        QCOMPARE(manager->getDeviceId(), manager->installationId());
        QCOMPARE(body.value(QStringLiteral("deviceId")).toString(), manager->installationId());
        QCOMPARE(body.value(QStringLiteral("deviceType")).toString(), QStringLiteral("DESKTOP"));

        // The new authorization for media is announced before isAuthenticatedChanged and
        // loginSuccess, so a listener that starts loading on either of those has already been told
        // the new token.
        QCOMPARE(events,
                 (QStringList{QStringLiteral("loginMobileNumberChanged"),
                              "media:Bearer " + QString::fromUtf8(access),
                              QStringLiteral("isAuthenticatedChanged"), QStringLiteral("loginSuccess")}));
        QVERIFY(manager->isAuthenticated());
        QCOMPARE(manager->loginMobileNumber(), kNumber);
        QCOMPARE(m_harness.keychain().value(QStringLiteral("accessToken")), QString::fromUtf8(access));
        QCOMPARE(m_harness.keychain().value(QStringLiteral("refreshToken")), QStringLiteral("refresh-1"));
        QVERIFY(backgroundTimer(*manager)->isActive());
        QCOMPARE(backgroundTimer(*manager)->interval(), 60000);
        // A sign-in that succeeds leaves neither of these records behind.
        QVERIFY(m_harness.logRecords(QStringLiteral("request_complete")).isEmpty());
        QVERIFY(m_harness.logRecords(QStringLiteral("login_failed")).isEmpty());
    }

    void mobileNumberChangesOnlyWithANewNumber()
    {
        // Each attempt fails with a 500, so the number can only come from the calls to login() and
        // not from a session that was opened.
        m_harness.server().setResponse(kLoginRoute, FixtureServer::Response::json("{}", 500));
        const auto manager = m_harness.makeManager();
        QSignalSpy changed(manager.get(), &NetworkManager::loginMobileNumberChanged);
        QSignalSpy failed(manager.get(), &NetworkManager::loginFailed);

        manager->login(kNumber, QStringLiteral("pw"), QString());
        manager->login(kNumber, QStringLiteral("pw2"), QString());
        // No event loop has run since the first call, so the signal must be emitted inside login()
        // itself. The second call repeats the number with another password and adds nothing; the
        // third brings a new number and makes the count 2.
        QCOMPARE(changed.count(), 1);
        manager->login(QStringLiteral("+201099999999"), QStringLiteral("pw"), QString());
        QCOMPARE(changed.count(), 2);
        // A failed attempt keeps the number.
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 3, 60000);
        QCOMPARE(manager->loginMobileNumber(), QStringLiteral("+201099999999"));
    }

    void wrongCredentialsAreAnnouncedInOrder()
    {
        const auto manager = m_harness.makeManager();
        QStringList events;
        NetworkManagerHarness::recordSignals(*manager, events);
        QSignalSpy requestFailed(manager.get(), &NetworkManager::requestFailed);

        // The server's "invalid-credentials" is expected back as the code INVALID_CREDENTIALS, and
        // its message becomes the text for the user.
        const QByteArray body = "{\"error\":\"invalid-credentials\",\"message\":\"Wrong password\"}";
        const AppFailure failure = failedSignIn(*manager, FixtureServer::Response::json(body, 401));

        QCOMPARE(failure.code, QStringLiteral("INVALID_CREDENTIALS"));
        QCOMPARE(failure.category, QStringLiteral("authentication"));
        QCOMPARE(failure.userMessage, QStringLiteral("Wrong password"));
        // failedSignIn() stops waiting at loginFailed, yet the two signals after it are expected
        // here too. They therefore have to be emitted before control returns from the waiting
        // event loop; putting them off to a later turn would break this comparison.
        QCOMPARE(events, (QStringList{QStringLiteral("loginMobileNumberChanged"),
                                      QStringLiteral("loginFailed:INVALID_CREDENTIALS"),
                                      QStringLiteral("requestFailed:auth/login"),
                                      QStringLiteral("loginError:Wrong password")}));
        // Both signals have to carry the same failure, so a listener to either one sees equal
        // details.
        QCOMPARE(requestFailed.first().at(1).value<AppFailure>(), failure);
        QVERIFY(!manager->isAuthenticated());

        const auto records = m_harness.logRecords(QStringLiteral("login_failed"));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().value(QStringLiteral("category")), QStringLiteral("api"));
        QCOMPARE(records.first().value(QStringLiteral("level")), QStringLiteral("warning"));
        QCOMPARE(records.first().value(QStringLiteral("status")), QStringLiteral("401"));
        // This is Qt's number for QNetworkReply::AuthenticationRequiredError, not an HTTP status;
        // the status 401 has a field of its own. Log values are compared as strings.
        QCOMPARE(records.first().value(QStringLiteral("network_error")), QStringLiteral("204"));
        QCOMPARE(records.first().value(QStringLiteral("response_bytes")), QString::number(body.size()));
    }

    void conflictExplainsTheOtherDevice_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // Spaces, tabs and line breaks alone count as no body and give the text about the other
        // device. A message from the server takes precedence over that text, and a body that is
        // neither blank nor JSON falls back to the general sign-in text.
        QTest::newRow("blank body") << QByteArray("  \r\n \n\t ")
                                    << QStringLiteral("This account is already active on another device.");
        QTest::newRow("body with a message")
            << QByteArray("{\"message\":\"Signed in elsewhere\"}") << QStringLiteral("Signed in elsewhere");
        QTest::newRow("body without a message")
            << QByteArray("busy") << QStringLiteral("Sign in could not be completed.");
    }

    void conflictExplainsTheOtherDevice()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        const auto manager = m_harness.makeManager();

        const AppFailure failure =
            failedSignIn(*manager, FixtureServer::Response(409, body, "application/json"));

        // The expected failure is built with the shared conversion and then given the row's
        // message. Anything but the user's text that departs from that conversion therefore fails
        // the comparison.
        AppFailure expected = AppFailure::fromResponse(409, QNetworkReply::ContentConflictError, body,
                                                       QStringLiteral("Sign in could not be completed."));
        expected.userMessage = message;
        QCOMPARE(failure, expected);
        // Checked by its literal value as well, because a change inside fromResponse() could move
        // both sides of the comparison above together.
        QCOMPARE(failure.code, QStringLiteral("HTTP_409"));
    }

    void invalidSignInAnswerStoresNothing_data()
    {
        // These bodies are all sent with status 200, so the sign-in has to be refused for its
        // content. Both tokens must be non-empty strings in an object; the array row holds two
        // usable strings and is still refused.
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no refresh token") << QByteArray("{\"accessToken\":\"a\"}");
        QTest::newRow("empty access token") << QByteArray("{\"accessToken\":\"\",\"refreshToken\":\"r\"}");
        QTest::newRow("null refresh token") << QByteArray("{\"accessToken\":\"a\",\"refreshToken\":null}");
        QTest::newRow("not an object") << QByteArray("[\"a\",\"r\"]");
        QTest::newRow("not JSON") << QByteArray("welcome");
    }

    void invalidSignInAnswerStoresNothing()
    {
        QFETCH(QByteArray, body);
        const auto manager = m_harness.makeManager();
        QStringList events;
        NetworkManagerHarness::recordSignals(*manager, events);

        const AppFailure failure =
            failedSignIn(*manager, FixtureServer::Response(200, body, "application/json"));

        QCOMPARE(failure.code, QStringLiteral("LOGIN_RESPONSE_INVALID"));
        QCOMPARE(failure.userMessage, QStringLiteral("Invalid response from server."));
        QCOMPARE(failure.category, QStringLiteral("server"));
        QVERIFY(failure.retryable);
        // The first event is skipped, which for a first sign-in is the change of the number. The
        // remaining three keep the order that a refusal by the server has.
        QCOMPARE(events.mid(1), (QStringList{QStringLiteral("loginFailed:LOGIN_RESPONSE_INVALID"),
                                             QStringLiteral("requestFailed:auth/login"),
                                             QStringLiteral("loginError:Invalid response from server.")}));
        QVERIFY(!manager->isAuthenticated());
        // The access token may be absent or empty here, while the refresh token on the next line
        // must be absent altogether.
        QVERIFY(m_harness.keychain().value(QStringLiteral("accessToken")).value_or(QString()).isEmpty());
        QVERIFY(!m_harness.keychain().value(QStringLiteral("refreshToken")).has_value());
        QVERIFY(!backgroundTimer(*manager)->isActive());
        // loginFailed is emitted in this case, but no login_failed record is written, unlike for a
        // 401 or a timeout.
        QVERIFY(m_harness.logRecords(QStringLiteral("login_failed")).isEmpty());
    }

    void hungSignInTimesOut()
    {
        NetworkManagerHarness::ManagerOptions options;
        // The server does not answer in this test, so the manager's own transfer timeout has to
        // end the request. It is kept short to stay well inside the wait of failedSignIn().
        options.transferTimeoutMs = 300;
        const auto manager = m_harness.makeManager(options);
        QSignalSpy errors(manager.get(), &NetworkManager::loginError);

        const AppFailure failure = failedSignIn(*manager, FixtureServer::Response::hung());

        QCOMPARE(failure.code, QStringLiteral("NETWORK_TIMEOUT"));
        // 4 is the value of QNetworkReply::TimeoutError. A transfer that was merely cancelled
        // would show 5, OperationCanceledError.
        QCOMPARE(failure.networkError, 4);
        QCOMPARE(failure.userMessage, QStringLiteral("Sign in could not be completed."));
        QVERIFY(failure.retryable);
        // One hung request must be reported once, both as a signal and in the log.
        QCOMPARE(errors.count(), 1);
        QCOMPARE(m_harness.logRecords(QStringLiteral("login_failed")).size(), 1);
    }

    void signOutClearsEverythingLocally_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed in") << true;
        QTest::newRow("already signed out") << false;
    }

    void signOutClearsEverythingLocally()
    {
        QFETCH(bool, signedIn);
        const auto manager = m_harness.makeManager();
        if (signedIn)
            signIn(*manager, m_harness.tokenExpiringIn(3600), "refresh-1");
        // Both values are taken after the optional sign-in, so the comparisons below measure the
        // sign-out alone.
        const int requestsBefore = m_harness.server().totalRequestCount();
        const quint64 generation = manager->mediaAuthenticationSnapshot().generation;
        QStringList events;
        NetworkManagerHarness::recordSignals(*manager, events);

        manager->logout();

        // The comparison follows logout() with no wait, so the whole sequence has to be emitted
        // before logout() returns. It is the same for a manager that was not signed in: its first
        // sign-out also announces an expiry.
        QCOMPARE(events, (QStringList{QStringLiteral("media:"), QStringLiteral("isAuthenticatedChanged"),
                                      QStringLiteral("loginMobileNumberChanged"),
                                      QStringLiteral("protectedTransfersInvalidated"),
                                      QStringLiteral("sessionExpired")}));
        // The generation goes up by exactly one, in the row without a session too.
        QCOMPARE(manager->mediaAuthenticationSnapshot().generation, generation + 1);
        QVERIFY(!manager->isAuthenticated());
        QVERIFY(manager->loginMobileNumber().isEmpty());
        QVERIFY(!m_harness.keychain().value(QStringLiteral("accessToken")).has_value());
        QVERIFY(!m_harness.keychain().value(QStringLiteral("refreshToken")).has_value());
        QVERIFY(!backgroundTimer(*manager)->isActive());
        QCOMPARE(m_harness.server().totalRequestCount(), requestsBefore);

        // A second sign-out does not expire the session again, but it still announces the number,
        // which was already empty.
        events.clear();
        manager->logout();
        QVERIFY(!events.contains(QStringLiteral("sessionExpired")));
        QVERIFY(events.contains(QStringLiteral("loginMobileNumberChanged")));
    }

    void signOutAfterARefusedRefreshDoesNotExpireAgain()
    {
        // A 401 on the refresh ends the session, so the expiry counted below comes from the
        // refresh and not from logout().
        m_harness.server().setResponse(kRefreshRoute, FixtureServer::Response::json("{}", 401));
        const auto manager =
            m_harness.makeSignedInManager(m_harness.tokenExpiringIn(3600), QStringLiteral("refresh-1"));
        QSignalSpy expired(manager.get(), &NetworkManager::sessionExpired);
        // An empty callback is allowed; the outcome is then seen through the signals alone.
        manager->refreshTokens({});
        QTRY_COMPARE_WITH_TIMEOUT(expired.count(), 1, 60000);

        manager->logout();
        // The refused refresh has already announced the end of this session, so signing out must
        // not announce it a second time.
        QCOMPARE(expired.count(), 1);

        // A sign-in opens a new session, which can expire again.
        signIn(*manager, m_harness.tokenExpiringIn(3600), "refresh-2");
        manager->logout();
        QCOMPARE(expired.count(), 2);
    }

    void signOutEndsTheRefreshInFlight_data()
    {
        QTest::addColumn<bool>("signInMeanwhile");
        QTest::newRow("stays signed out") << false;
        QTest::newRow("signs in before the late reply") << true;
    }

    void signOutEndsTheRefreshInFlight()
    {
        QFETCH(bool, signInMeanwhile);
        // The late and the own token are made with different second arguments. Were they equal,
        // the keychain check at the end could not tell which reply had been stored.
        FixtureServer::Response late =
            tokensAnswer(m_harness.tokenExpiringIn(3600, QStringLiteral("late")), "late-refresh");
        // The server takes the request but keeps the answer back until release(), which holds the
        // refresh open for as long as the test needs.
        late.held = true;
        m_harness.server().setResponse(kRefreshRoute, late);
        m_harness.server().setResponse(QStringLiteral("/api/v1/institutions"),
                                       FixtureServer::Response::json("[]"));
        // The token expired ten seconds ago, so the request below cannot leave with it and has to
        // wait for a refresh.
        const auto manager =
            m_harness.makeSignedInManager(m_harness.tokenExpiringIn(-10), QStringLiteral("refresh-1"));
        QSignalSpy expired(manager.get(), &NetworkManager::sessionExpired);
        QSignalSpy changed(manager.get(), &NetworkManager::mediaAuthenticationChanged);

        NetworkManagerHarness::CallbackRecord request;
        manager->sendRequestDetailed(Method::Get, QStringLiteral("users/me"), {},
                                     NetworkManagerHarness::recordInto(request));
        std::optional<AuthRefreshResult> waiter;
        // This second caller joins the refresh that the request started: the server must see one
        // refresh, not two.
        manager->refreshTokens([&waiter](const AuthRefreshResult &result) { waiter = result; });
        // The sign-out may only follow once the refresh has reached the server, or the test would
        // cover a refresh that had not yet left.
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.server().requests(kRefreshRoute).size(), 1, 60000);

        manager->logout();

        // The waiters were served at once, with one clear and one expiry.
        QCOMPARE(request.calls, 1);
        // The server has sent no 401 here, as its answer is still held. The manager makes up this
        // failure itself, with the status and Qt error of a real refusal, so callers can treat
        // both alike.
        QCOMPARE(request.failure.httpStatus, 401);
        QCOMPARE(request.failure.networkError, 204);
        QCOMPARE(request.failure.message, kSessionExpired);
        QVERIFY(waiter.has_value());
        QVERIFY(!waiter->success);
        QVERIFY(waiter->sessionExpired);
        QCOMPARE(waiter->failure.message, kSessionExpired);
        // Two callers were waiting, but the authorization is cleared once and the session expires
        // once.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(expired.count(), 1);

        const QByteArray ownAccess = m_harness.tokenExpiringIn(3600, QStringLiteral("own"));
        // The new session opens while the old refresh is still held, so the late tokens arrive
        // when there is something they could overwrite.
        if (signInMeanwhile)
            signIn(*manager, ownAccess, "own-refresh");
        m_harness.server().release(kRefreshRoute);
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.server().requestsInFlight(), 0, 60000);
        // One more round trip, so that a late reply would have been handled by now.
        NetworkManagerHarness::CallbackRecord roundTrip;
        manager->sendRequestDetailed(Method::Get, QStringLiteral("institutions"), {},
                                     NetworkManagerHarness::recordInto(roundTrip));
        QTRY_COMPARE_WITH_TIMEOUT(roundTrip.calls, 1, 60000);

        // The late reply must change nothing: a signed-out manager stays signed out, and a new
        // session keeps its own access token in the keychain and in the media header.
        QCOMPARE(manager->isAuthenticated(), signInMeanwhile);
        QCOMPARE(m_harness.keychain().value(QStringLiteral("accessToken")),
                 signInMeanwhile ? std::optional<QString>(QString::fromUtf8(ownAccess)) : std::nullopt);
        QCOMPARE(manager->mediaAuthenticationSnapshot().authorization,
                 signInMeanwhile ? "Bearer " + ownAccess : QByteArray());
        QCOMPARE(expired.count(), 1);
        // Still the one refresh from before the sign-out; neither the new sign-in nor the round
        // trip started another.
        QCOMPARE(m_harness.server().requests(kRefreshRoute).size(), 1);
    }

    // Sign-out ends a refresh whatever it is doing: still waiting to leave (an upload starts on a
    // later turn of the event loop), or refused with its end still on the way. Either way the
    // refresh expires the session once, a refresh that had not left never reaches the server, and
    // Qt has no second failure on one reply to warn about.
    void signOutEndsTheRefreshAtAnyStep_data()
    {
        QTest::addColumn<bool>("beforeItLeaves");
        QTest::addColumn<int>("refreshesReceived");
        QTest::newRow("before it leaves") << true << 0;
        QTest::newRow("between its refusal and its end") << false << 1;
    }

    void signOutEndsTheRefreshAtAnyStep()
    {
        QFETCH(bool, beforeItLeaves);
        QFETCH(int, refreshesReceived);
        m_harness.server().setResponse(kRefreshRoute, FixtureServer::Response::json("{}", 401));
        m_harness.server().setResponse(QStringLiteral("/api/v1/institutions"),
                                       FixtureServer::Response::json("[]"));
        const auto manager =
            m_harness.makeSignedInManager(m_harness.tokenExpiringIn(-10), QStringLiteral("refresh-1"));
        QSignalSpy expired(manager.get(), &NetworkManager::sessionExpired);
        std::optional<AuthRefreshResult> waiter;
        manager->refreshTokens([&waiter](const AuthRefreshResult &result) { waiter = result; });
        // The reply must already exist when refreshTokens() returns. No other request has been
        // made on this manager, so the first reply found among its descendants is the refresh.
        auto *refresh = manager->findChild<QNetworkReply *>();
        QVERIFY(refresh);
        bool signedOutWhileRefreshing = false;
        if (beforeItLeaves) {
            // Signing out before control returns to the event loop catches the refresh while it
            // has not left. The flag records that the waiter had not been served by then.
            signedOutWhileRefreshing = !waiter.has_value();
            manager->logout();
        } else {
            // Qt emits errorOccurred before finished, so logout() runs here in the gap between the
            // two, from inside the reply's own signal.
            connect(refresh, &QNetworkReply::errorOccurred, this,
                    [&manager, &waiter, &signedOutWhileRefreshing] {
                        signedOutWhileRefreshing = !waiter.has_value();
                        manager->logout();
                    });
        }

        QTRY_VERIFY_WITH_TIMEOUT(waiter.has_value(), 60000);
        // One more round trip, so that a refresh still on its way would have arrived by now.
        NetworkManagerHarness::CallbackRecord roundTrip;
        manager->sendRequestDetailed(Method::Get, QStringLiteral("institutions"), {},
                                     NetworkManagerHarness::recordInto(roundTrip));
        QTRY_COMPARE_WITH_TIMEOUT(roundTrip.calls, 1, 60000);

        // Proves that the sign-out really fell into the refresh. If the waiter had been served
        // first, the checks below could pass without covering that case.
        QVERIFY(signedOutWhileRefreshing);
        QVERIFY(waiter->sessionExpired);
        // Both the refusal and the sign-out could expire the session; together they may do so
        // once.
        QCOMPARE(expired.count(), 1);
        QVERIFY(!manager->isAuthenticated());
        QCOMPARE(m_harness.server().requests(kRefreshRoute).size(), refreshesReceived);
        // A warning from Qt about failing the same reply twice would be expected to show up here.
        QCOMPARE(m_harness.logRecords(QStringLiteral("message")).size(), 0);
    }

    void authenticatedUserIdReadsTheToken_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QString>("userId");
        // The id is looked for in sub, userId and id. A blank value counts as missing, so the two
        // spaces in sub lead on to "u-7".
        QTest::newRow("blank sub, then userId")
            << JwtMaker::make({{QStringLiteral("sub"), QStringLiteral("  ")},
                               {QStringLiteral("userId"), QStringLiteral("u-7")}})
            << QStringLiteral("u-7");
        QTest::newRow("sub with blanks")
            << JwtMaker::make({{QStringLiteral("sub"), QStringLiteral(" u-1 ")}}) << QStringLiteral("u-1");
        QTest::newRow("numeric id") << JwtMaker::make({{QStringLiteral("id"), 42}}) << QStringLiteral("42");
        // A number with a fraction is not cut down to "4"; the expected result is "0".
        QTest::newRow("fractional id")
            << JwtMaker::make({{QStringLiteral("id"), 4.5}}) << QStringLiteral("0");
        // A boolean is neither text nor a number, so sub is passed over and id is used.
        QTest::newRow("boolean sub, then id")
            << JwtMaker::make({{QStringLiteral("sub"), true}, {QStringLiteral("id"), QStringLiteral("u-9")}})
            << QStringLiteral("u-9");
        // The claims come from the part after the first dot. The header "x" is no JSON and the
        // third part is absent, and the id is still read.
        QTest::newRow("two parts") << "x." + JwtMaker::base64Url("{\"sub\":\"u-2\"}")
                                   << QStringLiteral("u-2");
        // Without a dot there is no part to read claims from, and the id is empty rather than an
        // error.
        QTest::newRow("a single part") << QByteArray("opaque-token") << QString();
        QTest::newRow("no claim") << JwtMaker::make({{QStringLiteral("exp"), 1}}) << QString();
    }

    void authenticatedUserIdReadsTheToken()
    {
        QFETCH(QByteArray, token);
        QFETCH(QString, userId);
        const auto manager = m_harness.makeSignedInManager(token, QStringLiteral("refresh-1"));
        QCOMPARE(manager->authenticatedUserId(), userId);
    }

    void signsInAgainstTheSamplePlatform()
    {
        SampleServer::Options platformOptions;
        // Port 0 lets the system choose a free port, so baseUrl() is read only after start().
        platformOptions.port = 0;
        platformOptions.dataFolder = QStringLiteral(QUORIN_SAMPLE_DATA_DIR);
        platformOptions.mediaFolder = FixturePaths::mediaFolder();
        // As short as in the demo.
        platformOptions.accessTokenLifetimeSeconds = 120;
        SampleServer platform(platformOptions);
        QVERIFY2(platform.start(), qPrintable(platform.errorString()));

        NetworkManager::Configuration configuration;
        // A path that begins with a slash replaces the path of the base URL and keeps its scheme,
        // host and port.
        configuration.baseUrl = platform.baseUrl().resolved(QUrl(QStringLiteral("/api/v1/"))).toString();
        configuration.credentialStore = m_harness.keychain().createStore();
        // Declared after the platform, the manager is destroyed before it, so the server outlives
        // its client.
        NetworkManager manager(std::move(configuration));

        QSignalSpy failed(&manager, &NetworkManager::loginFailed);
        // The wrong password goes first on the same manager, which also shows that a refused
        // attempt does not stand in the way of the next one.
        manager.login(kNumber, QStringLiteral("not-the-password"), QString());
        QVERIFY(failed.wait(60000));
        QCOMPARE(failed.first().first().value<AppFailure>().code, QStringLiteral("INVALID_CREDENTIALS"));
        QCOMPARE(failed.first().first().value<AppFailure>().userMessage, QStringLiteral("Wrong password"));

        QSignalSpy succeeded(&manager, &NetworkManager::loginSuccess);
        manager.login(kNumber, QStringLiteral("quorin-demo"), QString());
        QVERIFY(succeeded.wait(60000));
        QCOMPARE(manager.authenticatedUserId(), QStringLiteral("u-1001"));

        NetworkManagerHarness::CallbackRecord me;
        manager.sendRequestDetailed(Method::Get, QStringLiteral("users/me?include=enrollments"), {},
                                    NetworkManagerHarness::recordInto(me));
        QTRY_COMPARE_WITH_TIMEOUT(me.calls, 1, 60000);
        // An empty failure code is the mark of success here; the message is printed if the check
        // fails.
        QVERIFY2(me.failure.failure.code.isEmpty(), qPrintable(me.failure.message));
        QCOMPARE(me.document.object().value(QStringLiteral("id")).toString(), QStringLiteral("u-1001"));

        // The platform rotates the refresh token; the new access token still opens the account.
        const QByteArray before = manager.mediaAuthenticationSnapshot().authorization;
        std::optional<AuthRefreshResult> refreshed;
        manager.refreshTokens([&refreshed](const AuthRefreshResult &result) { refreshed = result; });
        QTRY_VERIFY_WITH_TIMEOUT(refreshed.has_value(), 60000);
        QVERIFY(refreshed->success);
        QVERIFY(manager.mediaAuthenticationSnapshot().authorization != before);
        // The record must be reset before it is used again. Its count would otherwise still be 1,
        // and the wait below would end at once on the first answer.
        me = {};
        manager.sendRequestDetailed(Method::Get, QStringLiteral("users/me?include=enrollments"), {},
                                    NetworkManagerHarness::recordInto(me));
        QTRY_COMPARE_WITH_TIMEOUT(me.calls, 1, 60000);
        QVERIFY(me.failure.failure.code.isEmpty());
    }

    void processWideManagerOutlivesTheApplication()
    {
        m_harness.server().setResponse(QStringLiteral("/api/v1/users/me"),
                                       FixtureServer::Response::json("{\"id\":\"u-1\"}"));
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The probe inherits this process's environment, with the address and certificate
        // authority of the fixture server put in their place.
        environment.insert(QStringLiteral("QUORIN_API_BASE_URL"), m_harness.baseUrl());
        environment.insert(QStringLiteral("QUORIN_CA_FILE"), FixtureServer::certificateAuthorityFile());
        // The probe's error output has to be empty below, so a console setting inherited from the
        // developer's shell is taken out.
        environment.remove(QStringLiteral("QUORIN_LOG_CONSOLE"));
        probe.setProcessEnvironment(environment);
        // The fixture server answers from this process's event loop while the probe runs.
        probe.start(QStringLiteral(QUORIN_NETWORK_MANAGER_PROBE));
        QVERIFY(probe.waitForStarted());
        // Polling keeps this process's event loop turning. QProcess::waitForFinished() would block
        // it, and the probe would wait for answers that could not be sent.
        QTRY_COMPARE_WITH_TIMEOUT(probe.state(), QProcess::NotRunning, 60000);

        const QByteArray errors = probe.readAllStandardError();
        // Checked before the exit status so that whatever the probe printed becomes the failure
        // message.
        QVERIFY2(errors.isEmpty(), errors.constData());
        // The exit code on the next line has a meaning only after a normal exit, not after a
        // crash.
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        // "u-1" is the id from the answer set above, so the probe must have read the body and not
        // merely received a reply.
        QCOMPARE(probe.readAllStandardOutput().trimmed(), QByteArray("qml_sees_instance=true\nanswered=u-1"));
        const QList<FixtureServer::Request> sent =
            m_harness.server().requests(QStringLiteral("/api/v1/users/me"));
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent.first().header("Authorization").startsWith("Bearer "));
    }
};

// The guiless main creates a QCoreApplication, which gives the tests an event loop without needing
// a display.
QTEST_GUILESS_MAIN(tst_NetworkManagerSignIn)
#include "tst_NetworkManagerSignIn.moc"
