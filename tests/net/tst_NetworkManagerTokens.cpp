/*
 * Checks how NetworkManager renews, keeps and drops its access and refresh tokens, against a
 * scripted HTTP server and an in-memory keychain. The refresh tests script the answer to the
 * refresh route, build a manager, start a refresh and then compare callbacks, signals, keychain
 * contents, log records and the requests the server received. Another group plants tokens in the
 * settings store and checks that building a manager moves them to the keychain or, where the text
 * is damaged, leaves them nowhere. Answers and stored values must be in place before the step that
 * reads them, since a manager takes its tokens at construction.
 */
#include "app/PreferencesStore.h"
#include "app/SettingsTextCheck.h"
#include "tests/net/NetworkManagerHarness.h"
#include "testsupport/LogRecorder.h"

#include <QDateTime>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using quorin::test::FixtureServer;
using quorin::test::InMemoryKeychain;
using quorin::test::LogRecorder;
using quorin::test::NetworkManagerHarness;
using Method = NetworkManager::HttpMethod;

// QTest carries data columns in QVariant, so the type must be declared as a metatype, at global
// scope and before the first addColumn or QFETCH that names it.
Q_DECLARE_METATYPE(quorin::test::FixtureServer::Response)

namespace {

// The whole path, as setResponse and a recorded request hold it; requestsTo() takes the short form
// "auth/refresh". Its "/api/v1/" prefix is 8 characters long, a length
// expiringRequestsShareOneRefresh relies on.
const QString kRefreshRoute = QStringLiteral("/api/v1/auth/refresh");
// These two texts are compared word for word with what the manager reports, so a change of wording
// there has to be made here too.
const QString kSessionExpired = QStringLiteral("Your session has expired. Please sign in again.");
const QString kUnavailable = QStringLiteral("The server is temporarily unavailable. Please try again.");

// Looks the timer up by type and object name among the manager's children. The name must match the
// one the manager gives its timer, as findChild returns null when nothing matches.
QTimer *backgroundTimer(NetworkManager &manager)
{
    return manager.findChild<QTimer *>(QStringLiteral("backgroundRefreshTimer"));
}

// The caller owns the store it gets. In a one-line call the temporary dies at the end of the
// statement, and QSettings writes its pending changes when destroyed, so the value is in the file
// before the next statement runs.
std::unique_ptr<QSettings> legacySettings()
{
    return quorin::PreferencesStore::open();
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for its
// namesake. Waiting is done with QTRY macros, which keep the event loop turning so that replies
// and timers can arrive.
class tst_NetworkManagerTokens : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests, while managers are locals of a test: they are destroyed when the test
    // function returns, before cleanup() takes the harness down.
    NetworkManagerHarness m_harness;

    // A manager whose access token has run out, so every protected request refreshes first.
    std::unique_ptr<NetworkManager> makeExpiredManager(
        const NetworkManagerHarness::ManagerOptions &options = NetworkManagerHarness::ManagerOptions())
    {
        // The negative offset puts the expiry in the past. "refresh-1" is the value the tests then
        // look for in the refresh request's Authorization header and in the keychain.
        return m_harness.makeSignedInManager(m_harness.tokenExpiringIn(-10), QStringLiteral("refresh-1"),
                                             options);
    }

    // Looks at the signed-in flag, the keychain and the media snapshot, because a partial sign-out
    // could show in just one of them. It fits only managers signed in with "refresh-1". A failed
    // check returns from this helper alone: the test is marked failed, but its remaining lines
    // still run.
    void verifyTokensKept(NetworkManager &manager, const QByteArray &access)
    {
        QVERIFY(manager.isAuthenticated());
        QCOMPARE(m_harness.keychain().value(QStringLiteral("accessToken")), QString::fromUtf8(access));
        QCOMPARE(m_harness.keychain().value(QStringLiteral("refreshToken")), QStringLiteral("refresh-1"));
        QCOMPARE(manager.mediaAuthenticationSnapshot().authorization, "Bearer " + access);
    }

    // The shape of a passing failure: worth a retry, and no reason to sign in again. HTTP status
    // and network error differ by cause, so the caller checks those itself.
    static void verifyUnavailable(const AuthRefreshResult &result)
    {
        QVERIFY(!result.success);
        QVERIFY(!result.sessionExpired);
        QCOMPARE(result.failure.message, kUnavailable);
        QVERIFY(result.failure.retryable);
        QVERIFY(!result.failure.authentication);
    }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }
    // Qt Test calls init() and cleanup() around every data row as well as every plain test, so
    // rows start from a freshly set up harness too.
    void init() { m_harness.init(); }
    void cleanup() { m_harness.cleanup(); }

    // The three requests are issued without returning to the event loop, so no refresh answer can
    // arrive between them. They must all wait for the one refresh instead of starting one each.
    void expiringRequestsShareOneRefresh()
    {
        const QByteArray renewed = m_harness.tokenExpiringIn(3600, QStringLiteral("renewed"));
        m_harness.answerRefresh(renewed, QStringLiteral("refresh-2"));
        const auto manager = makeExpiredManager();
        // The snapshot holds the whole header value; mid(7) drops "Bearer " and leaves the bare
        // token for the contains() check below.
        const QByteArray expired = manager->mediaAuthenticationSnapshot().authorization.mid(7);

        int answered = 0;
        const QStringList paths{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")};
        // The callback counts an end of any kind, failure included. What was really sent is judged
        // from the server's record further down.
        for (const QString &path : paths)
            manager->sendRequestDetailed(
                Method::Get, path, {},
                [&answered](const QJsonDocument &, const NetworkFailure &) { ++answered; });
        QTRY_COMPARE_WITH_TIMEOUT(answered, 3, 60000);

        const QList<FixtureServer::Request> refreshes = m_harness.requestsTo(QStringLiteral("auth/refresh"));
        QCOMPARE(refreshes.size(), 1);
        QCOMPARE(refreshes.first().method, QByteArray("POST"));
        QCOMPARE(refreshes.first().header("Authorization"), QByteArray("Bearer refresh-1"));
        // The refresh must present the refresh token and not the run-out access token. The token
        // travels in the header alone, hence the empty body expected next.
        QVERIFY(!refreshes.first().header("Authorization").contains(expired));
        QVERIFY(refreshes.first().body.isEmpty());

        // Every request went out after the refresh, with the new token. (They travel on parallel
        // connections, so the server may see them in any order.)
        QStringList sent;
        // Walks the requests in the order the server recorded them. When the refresh turns up,
        // nothing else may have been seen yet, which proves that the waiting requests were held
        // back.
        for (const FixtureServer::Request &request : m_harness.server().requests()) {
            if (request.path == kRefreshRoute.toUtf8()) {
                QVERIFY(sent.isEmpty());
                continue;
            }
            QCOMPARE(request.header("Authorization"), "Bearer " + renewed);
            // Drops the 8 characters of "/api/v1/": "/api/v1/first" becomes "first".
            sent.append(QString::fromUtf8(request.path.mid(8)));
        }
        // Arrival order is free, so the names are sorted before comparing; paths is already in
        // alphabetical order.
        sent.sort();
        QCOMPARE(sent, paths);
    }

    // The access token here is still valid, so the refresh happens only because it was asked for.
    // Three callers must share one request and be called back first come, first served.
    void queuedRefreshCallersAreServedInOrder()
    {
        m_harness.answerRefresh(m_harness.tokenExpiringIn(3600, QStringLiteral("renewed")),
                                QStringLiteral("refresh-2"));
        const auto manager =
            m_harness.makeSignedInManager(m_harness.tokenExpiringIn(3600), QStringLiteral("refresh-1"));

        QList<int> served;
        QList<AuthRefreshResult> results;
        for (int waiter = 1; waiter <= 3; ++waiter) {
            // The waiter number is captured by value because the loop changes it before the
            // callback runs; the lists are captured by reference and outlive the wait below.
            manager->refreshTokens([&, waiter](const AuthRefreshResult &result) {
                served.append(waiter);
                results.append(result);
            });
        }
        // No callback may run inside refreshTokens() while a request is needed; callers can count
        // on returning first.
        QVERIFY(served.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(served.size(), 3, 60000);
        // The outer parentheses keep the commas of the braced list from being read as further
        // macro arguments.
        QCOMPARE(served, (QList<int>{1, 2, 3}));
        for (const AuthRefreshResult &result : std::as_const(results)) {
            QVERIFY(result.success);
            QVERIFY(!result.sessionExpired);
            QVERIFY(result.failure.failure.code.isEmpty());
        }
        QCOMPARE(m_harness.requestsTo(QStringLiteral("auth/refresh")).size(), 1);
    }

    // Each row is a fragment spliced in behind the access token. The "empty" row gives
    // {"accessToken":"...","refreshToken":""}, and "absent" leaves the access token as the only
    // member.
    void refreshWithoutRotationKeepsTheRefreshToken_data()
    {
        QTest::addColumn<QByteArray>("rotation");
        QTest::newRow("absent") << QByteArray();
        QTest::newRow("empty") << QByteArray(",\"refreshToken\":\"\"");
        QTest::newRow("not text") << QByteArray(",\"refreshToken\":7");
    }

    void refreshWithoutRotationKeepsTheRefreshToken()
    {
        QFETCH(QByteArray, rotation);
        const QByteArray renewed = m_harness.tokenExpiringIn(3600, QStringLiteral("renewed"));
        m_harness.server().setResponse(
            kRefreshRoute,
            FixtureServer::Response::json("{\"accessToken\":\"" + renewed + '"' + rotation + '}'));
        const auto manager =
            m_harness.makeSignedInManager(m_harness.tokenExpiringIn(3600), QStringLiteral("refresh-1"));
        // Read after sign-in, as is the spy's start, so that both count only what the refresh
        // itself changes.
        const quint64 generation = manager->mediaAuthenticationSnapshot().generation;
        QSignalSpy changed(manager.get(), &NetworkManager::mediaAuthenticationChanged);

        bool served = false;
        manager->refreshTokens([&served](const AuthRefreshResult &result) { served = result.success; });
        QTRY_VERIFY_WITH_TIMEOUT(served, 60000);

        // One refresh makes one announcement and raises the generation by exactly one. The
        // snapshot carried by the signal must equal the one the getter returns, so a listener may
        // use either.
        QCOMPARE(changed.count(), 1);
        const MediaAuthSnapshot snapshot = manager->mediaAuthenticationSnapshot();
        QCOMPARE(snapshot.generation, generation + 1);
        QCOMPARE(snapshot.authorization, "Bearer " + renewed);
        QCOMPARE(changed.first().first().value<MediaAuthSnapshot>(), snapshot);
        QCOMPARE(m_harness.keychain().value(QStringLiteral("refreshToken")), QStringLiteral("refresh-1"));

        // The next refresh still presents the held refresh token.
        manager->refreshTokens({});
        // That refresh was given an empty callback, so its progress is followed through the
        // server's record instead.
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.requestsTo(QStringLiteral("auth/refresh")).size(), 2, 60000);
        QCOMPARE(m_harness.requestsTo(QStringLiteral("auth/refresh")).last().header("Authorization"),
                 QByteArray("Bearer refresh-1"));
    }

    // Answers that say nothing final about the session. A 200 whose body has no usable access
    // token still counts as a failure and keeps 200 as its status; -1 marks the row that expects a
    // network error instead of a status.
    void refreshFailuresKeepTheSession_data()
    {
        QTest::addColumn<FixtureServer::Response>("answer");
        QTest::addColumn<int>("status");
        QTest::newRow("200 without accessToken") << FixtureServer::Response::json("{\"token\":\"x\"}") << 200;
        QTest::newRow("empty accessToken") << FixtureServer::Response::json("{\"accessToken\":\"\"}") << 200;
        QTest::newRow("accessToken not text") << FixtureServer::Response::json("{\"accessToken\":5}") << 200;
        QTest::newRow("not JSON") << FixtureServer::Response(200, "accessToken", "text/plain") << 200;
        QTest::newRow("402") << FixtureServer::Response::json("{\"message\":\"Pay\"}", 402) << 402;
        QTest::newRow("404") << FixtureServer::Response::json("{}", 404) << 404;
        QTest::newRow("500") << FixtureServer::Response::json("{\"message\":\"Down\"}", 500) << 500;
        FixtureServer::Response dropped = FixtureServer::Response::json("{\"accessToken\":\"cut-short\"}");
        // The connection is cut after 3 bytes of the body, so the transfer fails and the cut-off
        // JSON must not be taken for an answer.
        dropped.dropAfterBodyBytes = 3;
        QTest::newRow("dropped connection") << dropped << -1;
    }

    // Counterpart of refusedRefreshEndsTheSession: only a refusal ends the session, while these
    // failures leave both tokens, the signals and the timer untouched.
    void refreshFailuresKeepTheSession()
    {
        QFETCH(FixtureServer::Response, answer);
        QFETCH(int, status);
        m_harness.server().setResponse(kRefreshRoute, answer);
        const QByteArray access = m_harness.tokenExpiringIn(3600);
        const auto manager = m_harness.makeSignedInManager(access, QStringLiteral("refresh-1"));
        QSignalSpy expired(manager.get(), &NetworkManager::sessionExpired);
        QSignalSpy invalidated(manager.get(), &NetworkManager::protectedTransfersInvalidated);

        // The optional stays empty until the callback runs, which tells "not called yet" apart
        // from a result that reports failure.
        std::optional<AuthRefreshResult> result;
        manager->refreshTokens([&result](const AuthRefreshResult &outcome) { result = outcome; });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 60000);

        verifyUnavailable(*result);
        if (status >= 0)
            QCOMPARE(result->failure.httpStatus, status);
        else
            QVERIFY(result->failure.networkError != 0);
        verifyTokensKept(*manager, access);
        QCOMPARE(expired.count(), 0);
        QCOMPARE(invalidated.count(), 0);
        // With the timer still running, a later tick can try the refresh again without the user
        // doing anything.
        QVERIFY(backgroundTimer(*manager)->isActive());
    }

    // A refresh that never gets an answer must be ended by the transfer time-out, fail those
    // waiting on it and leave the manager able to start another.
    void hungRefreshServesItsWaitersAndLetsTheNextOneStart()
    {
        // The answers are used in turn: the first refresh hangs and the second gets a proper
        // token.
        m_harness.server().setResponses(
            kRefreshRoute, {FixtureServer::Response::hung(),
                            FixtureServer::Response::json(
                                "{\"accessToken\":\"" +
                                m_harness.tokenExpiringIn(3600, QStringLiteral("renewed")) + "\"}")});
        NetworkManagerHarness::ManagerOptions options;
        options.transferTimeoutMs = 300;
        const QByteArray access = m_harness.tokenExpiringIn(-10);
        const auto manager = m_harness.makeSignedInManager(access, QStringLiteral("refresh-1"), options);

        std::optional<AuthRefreshResult> waiter;
        NetworkManagerHarness::CallbackRecord request;
        manager->refreshTokens([&waiter](const AuthRefreshResult &outcome) { waiter = outcome; });
        // The access token has run out, so this request needs a refresh and joins the one the line
        // above started. That gives the hung refresh two kinds of waiter.
        manager->sendRequestDetailed(Method::Get, QStringLiteral("users/me"), {},
                                     NetworkManagerHarness::recordInto(request));
        QTRY_VERIFY_WITH_TIMEOUT(waiter.has_value(), 60000);

        // Said as a time-out, never as a lost connection: the server may answer a moment later.
        const QString timedOut = QStringLiteral("The server did not answer in time. Please try again.");
        QVERIFY(!waiter->success);
        QVERIFY(!waiter->sessionExpired);
        QVERIFY(waiter->failure.retryable);
        QVERIFY(!waiter->failure.authentication);
        QCOMPARE(waiter->failure.message, timedOut);
        QCOMPARE(waiter->failure.failure.userMessage, timedOut);
        QCOMPARE(waiter->failure.networkError, 4);
        QCOMPARE(waiter->failure.failure.code, QStringLiteral("NETWORK_TIMEOUT"));
        QVERIFY(waiter->failure.failure.timedOut());
        QVERIFY(!waiter->failure.failure.offline());
        // Only the other waiter was polled for. This count is checked without a wait of its own,
        // so the queued request must have been served along with it.
        QCOMPARE(request.calls, 1);
        QCOMPARE(request.failure.message, timedOut);
        QVERIFY(request.failure.failure.timedOut());
        // The access token kept here has already expired. The manager still counts as signed in,
        // because the refresh token can yet renew it.
        verifyTokensKept(*manager, access);

        // Nothing is left in flight: the next caller sends a refresh of its own, whose answer is
        // logged as its own. Whether the server answers it within this manager's short time-out
        // depends on the machine's speed; that it is a refresh of its own does not.
        LogRecorder log;
        bool answered = false;
        manager->refreshTokens([&answered](const AuthRefreshResult &) { answered = true; });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 60000);
        // The recorder was created after the first refresh had ended, so the single record can
        // only belong to the second.
        QCOMPARE(log.withEvent(QStringLiteral("token_refresh")).size(), 1);
    }

    // The statuses taken as the server's refusal of the refresh token. Other errors, such as 402
    // and 404, belong in refreshFailuresKeepTheSession_data.
    void refusedRefreshEndsTheSession_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("400") << 400;
        QTest::newRow("401") << 401;
        QTest::newRow("403") << 403;
    }

    void refusedRefreshEndsTheSession()
    {
        QFETCH(int, status);
        m_harness.server().setResponse(
            kRefreshRoute, FixtureServer::Response::json("{\"message\":\"Token revoked\"}", status));
        // The manager has to exist before the old copies are planted: construction would move them
        // to the keychain, and the test would no longer show that the sign-out removes them from
        // the store.
        const auto manager = makeExpiredManager();
        // Copies left by an earlier version go too.
        legacySettings()->setValue(QStringLiteral("accessToken"), QStringLiteral("legacy-access"));
        legacySettings()->setValue(QStringLiteral("refreshToken"), QStringLiteral("legacy-refresh"));
        QStringList events;
        // Signals and waiters write to the same list, so it shows how they interleave and not
        // merely that each occurred.
        NetworkManagerHarness::recordSignals(*manager, events);

        QList<AuthRefreshResult> results;
        for (int waiter = 1; waiter <= 2; ++waiter) {
            manager->refreshTokens([&, waiter](const AuthRefreshResult &result) {
                events.append(QStringLiteral("waiter %1").arg(waiter));
                results.append(result);
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 2, 60000);

        // The order is part of the contract. The signed-in state changes and transfers are
        // invalidated before any waiter runs, so a waiter already finds the manager signed out;
        // sessionExpired comes last, once, after the waiters have been told.
        QCOMPARE(events,
                 (QStringList{QStringLiteral("media:"), QStringLiteral("isAuthenticatedChanged"),
                              QStringLiteral("protectedTransfersInvalidated"), QStringLiteral("waiter 1"),
                              QStringLiteral("waiter 2"), QStringLiteral("sessionExpired")}));
        for (const AuthRefreshResult &result : std::as_const(results)) {
            QVERIFY(!result.success);
            QVERIFY(result.sessionExpired);
            QCOMPARE(result.failure.httpStatus, status);
            // The server's own "Token revoked" text must not come through; the fixed sentence is
            // reported in its place.
            QCOMPARE(result.failure.message, kSessionExpired);
            QCOMPARE(result.failure.failure.userMessage, kSessionExpired);
            QVERIFY(result.failure.authentication);
            QVERIFY(!result.failure.retryable);
        }
        QVERIFY(!manager->isAuthenticated());
        QVERIFY(!m_harness.keychain().value(QStringLiteral("accessToken")).has_value());
        QVERIFY(!m_harness.keychain().value(QStringLiteral("refreshToken")).has_value());
        // Opens the store afresh, so the check reads what was saved and not the state of an
        // earlier object.
        QVERIFY(!legacySettings()->contains(QStringLiteral("accessToken")));
        QVERIFY(!legacySettings()->contains(QStringLiteral("refreshToken")));
        // No refresh token is left to present, so further ticks would have nothing to do.
        QVERIFY(!backgroundTimer(*manager)->isActive());
    }

    // After the first refusal there is no refresh token any more. A further call still reports an
    // expired session and invalidates transfers again, but must not announce sessionExpired a
    // second time.
    void secondRefusedRefreshDoesNotExpireAgain()
    {
        m_harness.server().setResponse(kRefreshRoute, FixtureServer::Response::json("{}", 401));
        const auto manager = makeExpiredManager();
        QSignalSpy expired(manager.get(), &NetworkManager::sessionExpired);
        QSignalSpy invalidated(manager.get(), &NetworkManager::protectedTransfersInvalidated);

        int served = 0;
        manager->refreshTokens([&served](const AuthRefreshResult &) { ++served; });
        QTRY_COMPARE_WITH_TIMEOUT(served, 1, 60000);
        manager->refreshTokens([&served](const AuthRefreshResult &result) {
            // A failed QVERIFY returns from the lambda only. The count then stays at 1, and the
            // comparison below fails as well.
            QVERIFY(result.sessionExpired);
            ++served;
        });
        // Compared without waiting: the second call has to be answered before refreshTokens()
        // returns.
        QCOMPARE(served, 2);
        QCOMPARE(invalidated.count(), 2);
        QCOMPARE(expired.count(), 1);
    }

    void backgroundTickRefreshesOnceWhileIdle()
    {
        const QByteArray renewed = m_harness.tokenExpiringIn(3600, QStringLiteral("renewed"));
        FixtureServer::Response held = FixtureServer::Response::json("{\"accessToken\":\"" + renewed +
                                                                     "\",\"refreshToken\":\"refresh-2\"}");
        // The server keeps this answer back until release(), so the refresh stays outstanding for
        // as long as the test needs.
        held.held = true;
        m_harness.server().setResponse(kRefreshRoute, held);
        NetworkManagerHarness::ManagerOptions options;
        options.backgroundRefreshIntervalMs = 20;
        const auto manager = m_harness.makeSignedInManager(m_harness.tokenExpiringIn(3600),
                                                           QStringLiteral("refresh-1"), options);
        QTimer *timer = backgroundTimer(*manager);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 20);

        QTRY_COMPARE_WITH_TIMEOUT(m_harness.requestsTo(QStringLiteral("auth/refresh")).size(), 1, 60000);
        // More ticks come while that refresh is outstanding; none of them sends another.
        QSignalSpy ticks(timer, &QTimer::timeout);
        // The spy starts after the refresh was sent, so these are three further ticks, about 60 ms
        // at the 20 ms interval, that each found a refresh under way.
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, 60000);
        QCOMPARE(m_harness.requestsTo(QStringLiteral("auth/refresh")).size(), 1);
        QCOMPARE(m_harness.requestsTo(QStringLiteral("auth/refresh")).first().header("Authorization"),
                 QByteArray("Bearer refresh-1"));

        QSignalSpy changed(manager.get(), &NetworkManager::mediaAuthenticationChanged);
        m_harness.server().release(kRefreshRoute);
        // At least one and not exactly one: with ticks every 20 ms, another refresh may finish
        // before the next poll. For the same reason the checks below look at the first signal and
        // the first log record.
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, 60000);
        QCOMPARE(changed.first().first().value<MediaAuthSnapshot>().authorization, "Bearer " + renewed);

        const auto records = m_harness.logRecords(QStringLiteral("token_refresh"));
        QVERIFY(!records.isEmpty());
        QCOMPARE(records.first().value(QStringLiteral("category")), QStringLiteral("api"));
        QCOMPARE(records.first().value(QStringLiteral("level")), QStringLiteral("info"));
        QCOMPARE(records.first().value(QStringLiteral("status")), QStringLiteral("200"));
        QCOMPARE(records.first().value(QStringLiteral("network_error")), QStringLiteral("0"));
        bool numeric = false;
        // toLongLong() gives 0 for text that is not a number, which would pass the comparison; the
        // flag is what proves that a number was logged.
        QVERIFY(records.first().value(QStringLiteral("duration_ms")).toLongLong(&numeric) >= 0);
        QVERIFY(numeric);
    }

    // A callback may itself ask for a refresh. That call must send a new request, neither joining
    // the one just finished nor getting lost while the waiters are being served.
    void waiterAskingAgainStartsANewRefresh()
    {
        const QByteArray first = m_harness.tokenExpiringIn(3600, QStringLiteral("first"));
        const QByteArray second = m_harness.tokenExpiringIn(3600, QStringLiteral("second"));
        // The tokens form a chain: "refresh-1" earns the first access token and "refresh-2", which
        // in turn earns the second and "refresh-3".
        m_harness.server().setResponses(
            kRefreshRoute, {FixtureServer::Response::json("{\"accessToken\":\"" + first +
                                                          "\",\"refreshToken\":\"refresh-2\"}"),
                            FixtureServer::Response::json("{\"accessToken\":\"" + second +
                                                          "\",\"refreshToken\":\"refresh-3\"}")});
        const auto manager =
            m_harness.makeSignedInManager(m_harness.tokenExpiringIn(3600), QStringLiteral("refresh-1"));

        QList<QByteArray> seen;
        manager->refreshTokens([&](const AuthRefreshResult &) {
            seen.append(manager->mediaAuthenticationSnapshot().authorization);
            // Runs after the outer callback has returned. Its references lead to the test's own
            // locals, which live until the wait below is over.
            manager->refreshTokens([&](const AuthRefreshResult &result) {
                QVERIFY(result.success);
                seen.append(manager->mediaAuthenticationSnapshot().authorization);
            });
        });
        // Both refreshes may finish between two polls on a busy machine: wait for both.
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, 60000);
        QCOMPARE(seen.first(), "Bearer " + first);
        QCOMPARE(seen.last(), "Bearer " + second);
        const QList<FixtureServer::Request> refreshes = m_harness.requestsTo(QStringLiteral("auth/refresh"));
        QCOMPARE(refreshes.size(), 2);
        // Shows that the rotated token was already in place when the waiter ran; "refresh-1" here
        // would mean the callback came too early.
        QCOMPARE(refreshes.last().header("Authorization"), QByteArray("Bearer refresh-2"));
    }

    void constructionMovesLegacyTokensToTheKeychain()
    {
        const QByteArray access = m_harness.tokenExpiringIn(3600);
        legacySettings()->setValue(QStringLiteral("accessToken"), QString::fromUtf8(access));
        legacySettings()->setValue(QStringLiteral("refreshToken"), QStringLiteral("legacy-refresh"));
        NetworkManagerHarness::ManagerOptions options;
        // Long enough that no tick is expected during the test, and a distinct value for the
        // interval check below.
        options.backgroundRefreshIntervalMs = 60000;
        const auto manager = m_harness.makeManager(options);

        QVERIFY(manager->isAuthenticated());
        QCOMPARE(m_harness.keychain().value(QStringLiteral("accessToken")), QString::fromUtf8(access));
        QCOMPARE(m_harness.keychain().value(QStringLiteral("refreshToken")),
                 QStringLiteral("legacy-refresh"));
        QVERIFY(!legacySettings()->contains(QStringLiteral("accessToken")));
        QVERIFY(!legacySettings()->contains(QStringLiteral("refreshToken")));
        QVERIFY(backgroundTimer(*manager)->isActive());
        QCOMPARE(backgroundTimer(*manager)->interval(), 60000);

        // The store was emptied by the move, so clearing the keychain leaves the second manager no
        // source of tokens. It must start signed out, with its timer idle.
        m_harness.keychain().clear();
        const auto signedOut = m_harness.makeManager(options);
        QVERIFY(!signedOut->isAuthenticated());
        QVERIFY(!backgroundTimer(*signedOut)->isActive());
    }

    // An earlier release's store with both tokens and a damaged line (a crash's NUL bytes at its
    // end): start-up keeps a copy of it aside before the tokens move, and that copy holds neither
    // token; the tokens reach the keychain and the student is signed in.
    void legacyTokensOfADamagedStoreMoveAndNoCopyKeepsThem()
    {
        const QByteArray access = m_harness.tokenExpiringIn(3600);
        // A distinctive value, so that finding it in the copy can only mean the token itself and
        // not the key name "refreshToken".
        const QByteArray refresh = "legacy-refresh-9c1e";
        {
            // The block ends the store's life, and so writes its values out, before the file is
            // damaged by hand.
            const auto store = legacySettings();
            store->setValue(QStringLiteral("accessToken"), QString::fromUtf8(access));
            store->setValue(QStringLiteral("refreshToken"), QString::fromUtf8(refresh));
            store->setValue(QStringLiteral("themeMode"), QStringLiteral("dark"));
        }
        const QString path = legacySettings()->fileName();
        {
            // Leaving this block closes the file, so the appended bytes are on disk before the
            // store is examined.
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            QCOMPARE(file.write(QByteArray(64, '\0')), qint64(64));
        }

        const QString kept = quorin::PreferencesStore::setAsideDamaged();
        QVERIFY(!kept.isEmpty());
        QByteArray copy;
        {
            QFile file(kept);
            QVERIFY(file.open(QIODevice::ReadOnly));
            copy = file.readAll();
        }
        QVERIFY(!copy.contains(access));
        QVERIFY(!copy.contains(refresh));
        // Only the tokens are taken out of the copy: other settings and the 64 damaged bytes at
        // the end stay as they were.
        QVERIFY(copy.contains("themeMode=dark"));
        QVERIFY(copy.endsWith(QByteArray(64, '\0')));

        const auto manager = m_harness.makeManager();
        QVERIFY(manager->isAuthenticated());
        QCOMPARE(manager->mediaAuthenticationSnapshot().authorization, "Bearer " + access);
        QCOMPARE(m_harness.keychain().value(QStringLiteral("accessToken")), QString::fromUtf8(access));
        QCOMPARE(m_harness.keychain().value(QStringLiteral("refreshToken")), QString::fromUtf8(refresh));
        QVERIFY(!legacySettings()->contains(QStringLiteral("accessToken")));
        QVERIFY(!legacySettings()->contains(QStringLiteral("refreshToken")));
        QVERIFY(QFile::remove(kept));
    }

    // An earlier release's store with both tokens, and a byte the writers never leave as it is in
    // place of a letter of a token's name, of the line break before it (which runs its line into
    // the one above) or of a letter of the root's header above it. Start-up keeps a copy of the
    // damaged text aside, and neither that copy nor the store holds either token, then or once
    // the manager has started; neither is taken for a sign-in nor reaches the keychain. Damage to
    // another setting's name costs no sign-in: the tokens move.
    void legacyTokensThatDamageMayHaveReachedStayNowhereOnDisk_data()
    {
        // "from" is the text to find in the saved store, "to" what replaces it, and "moved"
        // whether the tokens are still expected to reach the keychain.
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<bool>("moved");

        const std::pair<const char *, char> damageBytes[] = {
            {"TAB", '\t'}, {"VT", '\v'}, {"FF", '\f'}, {"DEL", '\x7f'}, {"NUL", '\0'}, {"0x8A", '\x8a'}};
        for (const QByteArray &line : {QByteArray("\naccessToken="), QByteArray("\nrefreshToken=")}) {
            // Offsets into the line, which begins with its line break and ends with "=". For
            // "\naccessToken=", 13 bytes long, 0 is the break, 1 the "a", 13 / 2 = 6 the second
            // "s" and 13 - 2 = 11 the final "n".
            const std::pair<const char *, qsizetype> places[] = {{"its first letter", 1},
                                                                 {"a middle letter", line.size() / 2},
                                                                 {"its last letter", line.size() - 2},
                                                                 {"the line break before it", 0}};
            for (const auto &[byteName, byte] : damageBytes) {
                for (const auto &[place, at] : places) {
                    QByteArray damaged = line;
                    damaged[at] = byte;
                    // Cuts the line break in front and the "=" behind, leaving the bare key name
                    // for the row's title.
                    QTest::addRow("%s, %s at %s", line.mid(1, line.size() - 2).constData(), byteName, place)
                        << line << damaged << false;
                }
            }
        }
        for (const auto &[byteName, byte] : damageBytes) {
            // The byte takes the place of the second "e". It is added as a char because a NUL
            // inside a C string would end the text there.
            QTest::addRow("the root's header, %s in it", byteName)
                << QByteArray("[General]") << QByteArray("[Gen") + byte + "ral]" << false;
        }
        // The byte replaces the "e" of "theme". The hex escape ends after two digits because the
        // "M" that follows is not a hex digit.
        QTest::newRow("another setting's name, 0x01 in it")
            << QByteArray("themeMode=") << QByteArray("them\x01Mode=") << true;
        QTest::newRow("another setting's name, 0x8A in it")
            << QByteArray("themeMode=") << QByteArray("them\x8aMode=") << true;
    }

    void legacyTokensThatDamageMayHaveReachedStayNowhereOnDisk()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(bool, moved);
        const QByteArray access = m_harness.tokenExpiringIn(3600);
        const QByteArray refresh = "legacy-refresh-9c1e";
        {
            const auto store = legacySettings();
            store->setValue(QStringLiteral("accessToken"), QString::fromUtf8(access));
            // Stands between the two tokens, so a lost line break before refreshToken runs that
            // line into a setting that is not a token.
            store->setValue(QStringLiteral("animationSpeedMultiplier"), 0.75);
            store->setValue(QStringLiteral("refreshToken"), QString::fromUtf8(refresh));
            store->setValue(QStringLiteral("themeMode"), QStringLiteral("dark"));
        }
        const QString path = legacySettings()->fileName();
        const auto contentOf = [](const QString &file) {
            QFile opened(file);
            return opened.open(QIODevice::ReadOnly) ? opened.readAll() : QByteArray();
        };
        // As an earlier release wrote it: the lines alone, without the check this one writes.
        QByteArray text = contentOf(path);
        text.truncate(quorin::SettingsTextCheck::read(text).linesEnd);
        const qsizetype at = text.indexOf(from);
        // Without this guard, a row whose text is not in the file would go on to test an undamaged
        // store.
        QVERIFY2(at >= 0, "the damage found no place in the store");
        // Both texts have the same length, so exactly one byte of the store changes.
        text.replace(at, from.size(), to);
        {
            // Gives each row its own file time: a day ago plus 1 second for the first, plus 2 for
            // the next. QSettings reuses what it parsed when a file's size and time look
            // unchanged, and replacing one byte keeps the size, so the time has to show the
            // change.
            static int replacements = 0;
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(text), text.size());
            QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-86400 + ++replacements),
                                     QFileDevice::FileModificationTime));
        }

        const QString kept = quorin::PreferencesStore::setAsideDamaged();
        QVERIFY(!kept.isEmpty());
        const QByteArray copy = contentOf(kept);
        QCOMPARE(copy.count(access), 0);
        QCOMPARE(copy.count(refresh), 0);
        QVERIFY(copy.contains("=dark"));
        // Where the damage may have reached a token, setting the copy aside must already clear
        // both from the store, before any manager exists. In the other rows they stay there for
        // the manager to move.
        if (!moved) {
            QCOMPARE(contentOf(path).count(access), 0);
            QCOMPARE(contentOf(path).count(refresh), 0);
        }

        const auto manager = m_harness.makeManager();
        // One flag settles all three checks: damage near one token costs both, so a half-moved
        // pair is a failure.
        QCOMPARE(manager->isAuthenticated(), moved);
        QCOMPARE(m_harness.keychain().value(QStringLiteral("accessToken")).has_value(), moved);
        QCOMPARE(m_harness.keychain().value(QStringLiteral("refreshToken")).has_value(), moved);
        if (moved)
            QCOMPARE(m_harness.keychain().value(QStringLiteral("refreshToken")), QString::fromUtf8(refresh));
        // Holds for either outcome, since the tokens were moved to the keychain or removed.
        // Starting the manager must also leave the kept copy exactly as it was.
        QCOMPARE(contentOf(path).count(access), 0);
        QCOMPARE(contentOf(path).count(refresh), 0);
        QCOMPARE(contentOf(kept), copy);
        QVERIFY(QFile::remove(kept));
    }

    // A keychain that refuses writes must not cost the user the session: the renewed token is used
    // from memory, and the failure shows up as a warning.
    void keychainWriteFailureKeepsTheTokenInMemory()
    {
        const QByteArray renewed = m_harness.tokenExpiringIn(3600, QStringLiteral("renewed"));
        m_harness.answerRefresh(renewed, QStringLiteral("refresh-2"));
        const auto manager = makeExpiredManager();
        // Set after the manager is built, so its starting tokens are in place and only the saving
        // of the renewed ones fails. Both operations are made to fail, which leaves no second way
        // to store a value.
        m_harness.keychain().fail(InMemoryKeychain::Operation::Update, QStringLiteral("keyring is locked"));
        m_harness.keychain().fail(InMemoryKeychain::Operation::Add, QStringLiteral("keyring is locked"));

        NetworkManagerHarness::CallbackRecord result;
        manager->sendRequestDetailed(Method::Get, QStringLiteral("users/me"), {},
                                     NetworkManagerHarness::recordInto(result));
        QTRY_COMPARE_WITH_TIMEOUT(result.calls, 1, 60000);

        QVERIFY(manager->isAuthenticated());
        // The waiting request went out with the renewed token, although it could not be saved.
        QCOMPARE(m_harness.requestsTo(QStringLiteral("users/me")).first().header("Authorization"),
                 "Bearer " + renewed);
        QStringList warnings;
        for (const auto &record : m_harness.logRecords(QStringLiteral("message"))) {
            if (record.value(QStringLiteral("level")) == QLatin1String("warning"))
                warnings.append(record.value(QStringLiteral("message")));
        }
        // Both warnings are required, so a failed save of the access token must not stop the
        // attempt for the refresh token. On failure, the joined list shows what was logged
        // instead.
        QVERIFY2(warnings.contains(QStringLiteral("Failed to save access token securely: keyring is locked")),
                 qPrintable(warnings.join(QLatin1Char('|'))));
        QVERIFY(
            warnings.contains(QStringLiteral("Failed to save refresh token securely: keyring is locked")));
    }
};

// Runs the tests under a QCoreApplication, which gives the event loop that sockets and timers need
// without a display. The .moc include after it is needed because the Q_OBJECT class is defined in
// a .cpp file.
QTEST_GUILESS_MAIN(tst_NetworkManagerTokens)
#include "tst_NetworkManagerTokens.moc"
