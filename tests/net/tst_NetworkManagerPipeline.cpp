/*
 * Sends requests through a NetworkManager to the harness's fixture server and pins down what
 * happens on the way: the token check before sending, the headers and verb on the wire, the single
 * refresh and retry after a 401, and the route a failure takes to the signals, the callback and
 * the log. A test usually sets canned answers on the server, makes a manager, calls
 * sendRequestDetailed, and waits until the callback record has counted up. It then compares that
 * record with the requests the server saw. The harness is shared by the tests, so its init and
 * cleanup have to run around each one.
 */
#include "net/MediaFetch.h"
#include "tests/net/NetworkManagerHarness.h"
#include "testsupport/JwtMaker.h"

#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using quorin::test::FixtureServer;
using quorin::test::JwtMaker;
using quorin::test::NetworkManagerHarness;
using Method = NetworkManager::HttpMethod;

// Qt Test stores row values by metatype, so the enum must be declared as one before
// addColumn<Method> and QFETCH use it. The macro has to stand at global scope, outside the
// namespace below.
Q_DECLARE_METATYPE(NetworkManager::HttpMethod)

namespace {

// The query is part of what the tests check: signals and log records are expected to carry this
// whole string, while the server's routes and requestsTo() are given the bare path "users/me".
const QString kMe = QStringLiteral("users/me?include=enrollments");
// Compared letter for letter, so a change of wording in NetworkManager has to be made here too.
const QString kSessionExpired = QStringLiteral("Your session has expired. Please sign in again.");

} // namespace

// Qt Test runs the private slots in order of declaration. A slot ending in _data fills the table
// for the slot of the same name, which then runs once per row. A failed QVERIFY or QCOMPARE
// returns from the function it stands in.
class tst_NetworkManagerPipeline : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object. Each test holds its manager in a local pointer, which goes
    // out of scope before cleanup() reaches the harness.
    NetworkManagerHarness m_harness;

    // The session-expired failure a signed-out caller gets instead of an answer.
    static void verifySessionExpiredFailure(const NetworkFailure &failure)
    {
        // A failed check here returns from this helper only. The calling test is marked as failed
        // but still runs its remaining lines, so nothing after the call should depend on these
        // values having matched.
        QCOMPARE(failure.httpStatus, 401);
        // This is Qt's number for QNetworkReply::AuthenticationRequiredError, not the HTTP status
        // 204. A request that was never sent reports the same pair, 401 and 204, as one the server
        // turned away.
        QCOMPARE(failure.networkError, 204);
        QCOMPARE(failure.message, kSessionExpired);
        QVERIFY(failure.authentication);
        QVERIFY(!failure.retryable);
        QCOMPARE(failure.failure.code, QStringLiteral("HTTP_401"));
    }

private Q_SLOTS:
    // Qt Test looks for these three names on the test class itself, so the harness gets its turn
    // only through these forwards. init() and cleanup() run around every data row, not just around
    // every test function.
    void initTestCase() { m_harness.initTestCase(); }
    void init() { m_harness.init(); }
    void cleanup() { m_harness.cleanup(); }

    // The rows fix how a public path is recognised: by the whole string and its exact letter case.
    // "institutions" goes out without a token, but "institutions?x=1" and "Auth/login" count as
    // private and are held back.
    void publicPathsSkipTheTokenCheck_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("sent");
        QTest::newRow("institutions") << QStringLiteral("institutions") << true;
        QTest::newRow("with a query") << QStringLiteral("institutions?x=1") << false;
        QTest::newRow("other letter case") << QStringLiteral("Auth/login") << false;
    }

    void publicPathsSkipTheTokenCheck()
    {
        QFETCH(QString, path);
        QFETCH(bool, sent);
        // Both paths get a good answer, so a request that is wrongly let through comes back as a
        // success and breaks the checks below, instead of failing for some other reason that could
        // look like the expected one.
        m_harness.server().setResponse(QStringLiteral("/api/v1/institutions"),
                                       FixtureServer::Response::json("[]"));
        m_harness.server().setResponse(QStringLiteral("/api/v1/Auth/login"),
                                       FixtureServer::Response::json("{}"));
        const auto manager = m_harness.makeManager();

        NetworkManagerHarness::CallbackRecord result;
        manager->sendRequestDetailed(Method::Get, path, {}, NetworkManagerHarness::recordInto(result));
        // The condition is tested before any waiting, so a row whose callback already ran inside
        // the call passes at once. The 60 seconds are an upper limit, not a delay.
        QTRY_COMPARE_WITH_TIMEOUT(result.calls, 1, 60000);

        // Counts requests to every path, so 0 also proves that no refresh was tried for a caller
        // who has no session.
        QCOMPARE(m_harness.server().totalRequestCount(), sent ? 1 : 0);
        if (sent) {
            QVERIFY(result.failure.failure.code.isEmpty());
            QVERIFY(!m_harness.server().requests().first().hasHeader("Authorization"));
        } else {
            verifySessionExpiredFailure(result.failure);
        }
    }

    // The failure is delivered inside sendRequestDetailed itself, which is why nothing here waits
    // or runs an event loop. A caller must be ready for its callback before the call has returned.
    void signedOutRequestFailsBeforeReturning()
    {
        const auto manager = m_harness.makeManager();
        QStringList events;
        // Signals and the callback write to the same list, so positions in it give their order.
        // The recorder has to be connected before the request, because the signal fires during the
        // call.
        NetworkManagerHarness::recordSignals(*manager, events);
        QSignalSpy expired(manager.get(), &NetworkManager::sessionExpired);

        NetworkManagerHarness::CallbackRecord result;
        manager->sendRequestDetailed(Method::Get, kMe, {}, NetworkManagerHarness::recordInto(result, events));

        // Both came inside the call.
        QCOMPARE(result.calls, 1);
        // indexOf gives -1 for a missing entry, and -1 would pass the "comes before" check on the
        // next lines. The signal's presence is therefore checked first.
        QVERIFY(events.indexOf(QStringLiteral("requestFailed:") + kMe) >= 0);
        QVERIFY(events.indexOf(QStringLiteral("requestFailed:") + kMe) <
                events.indexOf(QStringLiteral("callback")));
        verifySessionExpiredFailure(result.failure);
        QVERIFY(result.document.isNull());
        QCOMPARE(expired.count(), 1);

        // A second request fails the same way and gets its own callback, taking calls from 1 to 2,
        // but sessionExpired stays at 1: the loss of the session is announced once, not once per
        // request.
        manager->sendRequestDetailed(Method::Get, kMe, {}, NetworkManagerHarness::recordInto(result));
        QCOMPARE(result.calls, 2);
        QCOMPARE(expired.count(), 1);
        QCOMPARE(m_harness.server().totalRequestCount(), 0);
    }

    // The limit is inclusive: a token with 60 seconds left is sent as it is, one with 59 is
    // replaced first. A token whose expiry can't be read, for want of the claim, the right number
    // of parts or a JSON object, is treated like one about to expire.
    void expiringTokensAreRefreshedFirst_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<bool>("refreshed");
        const QJsonObject noExpiry{{QStringLiteral("sub"), QStringLiteral("u-1")}};
        const QByteArray valid = JwtMaker::make({{QStringLiteral("exp"), 1}});
        // Splits the token into header, claims and signature, so that the rows below can drop, add
        // or swap a single part and leave the rest well formed.
        const QList<QByteArray> parts = valid.split('.');
        // The empty value and the "59" in the next row are markers, not tokens. Qt Test calls this
        // slot before init() runs for the rows, too early to work out an expiry against the
        // harness's clock, so the test swaps in the real tokens.
        QTest::newRow("60 s ahead") << QByteArray() << false;
        QTest::newRow("59 s ahead") << QByteArray("59") << true;
        QTest::newRow("no exp") << JwtMaker::make(noExpiry) << true;
        QTest::newRow("two parts") << parts.at(0) + '.' + parts.at(1) << true;
        QTest::newRow("four parts") << valid + ".extra" << true;
        QTest::newRow("claims not an object")
            << parts.at(0) + '.' + JwtMaker::base64Url("[1,2]") + '.' + parts.at(2) << true;
        QTest::newRow("claims not JSON")
            << parts.at(0) + '.' + JwtMaker::base64Url("exp") + '.' + parts.at(2) << true;
    }

    void expiringTokensAreRefreshedFirst()
    {
        QFETCH(QByteArray, token);
        QFETCH(bool, refreshed);
        // The rows that depend on the clock are made here, against the frozen time.
        if (token.isEmpty())
            token = m_harness.tokenExpiringIn(60);
        else if (token == "59")
            token = m_harness.tokenExpiringIn(59);
        // The extra argument makes this token differ from the one signed in with, so the
        // Authorization header checked at the end tells which of the two was sent.
        const QByteArray renewed = m_harness.tokenExpiringIn(3600, QStringLiteral("renewed"));
        // The refresh answer is set for the 60-second row as well. A refresh that should not
        // happen would then succeed and show up in the count, rather than upset the test in
        // another way.
        m_harness.answerRefresh(renewed, QStringLiteral("refresh-2"));
        m_harness.server().setResponse(NetworkManagerHarness::route(QStringLiteral("users/me")),
                                       FixtureServer::Response::json("{\"id\":\"u-1\"}"));
        const auto manager = m_harness.makeSignedInManager(token, QStringLiteral("refresh-1"));

        NetworkManagerHarness::CallbackRecord result;
        manager->sendRequestDetailed(Method::Get, kMe, {}, NetworkManagerHarness::recordInto(result));
        QTRY_COMPARE_WITH_TIMEOUT(result.calls, 1, 60000);

        QCOMPARE(m_harness.requestsTo(QStringLiteral("auth/refresh")).size(), refreshed ? 1 : 0);
        const QList<FixtureServer::Request> sent = m_harness.requestsTo(QStringLiteral("users/me"));
        // One request in either case: when a refresh is needed it comes before the send, so the
        // old token is never tried on users/me.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().header("Authorization"), "Bearer " + (refreshed ? renewed : token));
        QCOMPARE(result.document.object().value(QStringLiteral("id")).toString(), QStringLiteral("u-1"));
    }

    // The same JSON object is passed for every verb, and withBody says whether it should reach the
    // wire. GET and DELETE are expected to drop it.
    void requestsCarryTheSharedHeadersAndTheirVerb_data()
    {
        QTest::addColumn<Method>("method");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<bool>("withBody");
        QTest::newRow("GET") << Method::Get << QByteArray("GET") << false;
        QTest::newRow("POST") << Method::Post << QByteArray("POST") << true;
        QTest::newRow("PUT") << Method::Put << QByteArray("PUT") << true;
        QTest::newRow("PATCH") << Method::Patch << QByteArray("PATCH") << true;
        QTest::newRow("DELETE") << Method::Delete << QByteArray("DELETE") << false;
    }

    void requestsCarryTheSharedHeadersAndTheirVerb()
    {
        QFETCH(Method, method);
        QFETCH(QByteArray, verb);
        QFETCH(bool, withBody);
        // With an hour left the token passes the check before sending, so the request goes out
        // with this very token and no refresh gets in between.
        const QByteArray token = m_harness.tokenExpiringIn(3600);
        m_harness.server().setResponse(NetworkManagerHarness::route(QStringLiteral("users/me")),
                                       FixtureServer::Response(204));
        const auto manager = m_harness.makeSignedInManager(token, QStringLiteral("refresh-1"));

        const QJsonObject body{{QStringLiteral("fullName"), QStringLiteral("Salma Adel")},
                               {QStringLiteral("level"), 3}};
        NetworkManagerHarness::CallbackRecord result;
        manager->sendRequestDetailed(method, QStringLiteral("users/me"), body,
                                     NetworkManagerHarness::recordInto(result));
        QTRY_COMPARE_WITH_TIMEOUT(result.calls, 1, 60000);
        QVERIFY(result.failure.failure.code.isEmpty());

        const QList<FixtureServer::Request> sent = m_harness.requestsTo(QStringLiteral("users/me"));
        QCOMPARE(sent.size(), 1);
        const FixtureServer::Request &request = sent.first();
        QCOMPARE(request.method, verb);
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        // Expected for every verb, including GET and DELETE, which carry no body.
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // Worked out from the current default locale rather than written down, so the test holds
        // on machines set to different languages.
        QCOMPARE(request.header("Accept-Language"), QLocale().bcp47Name().toUtf8());
        QCOMPARE(request.header("Authorization"), "Bearer " + token);
        // Comparing bytes is stable because QJsonObject keeps its keys sorted, "fullName" before
        // "level", and the expected text is the compact form without spaces. For the verbs without
        // a body, an empty and a null QByteArray compare as equal.
        QCOMPARE(request.body,
                 withBody ? QByteArray("{\"fullName\":\"Salma Adel\",\"level\":3}") : QByteArray());
    }

    // A success status decides the outcome, not the body. An empty 204 and a 200 whose text is not
    // JSON both count as successes, and the only trace of the missing JSON is a null document.
    void successWithoutJsonGivesANullDocument_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("204, empty") << 204 << QByteArray();
        QTest::newRow("200, OK") << 200 << QByteArray("OK");
    }

    void successWithoutJsonGivesANullDocument()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        m_harness.server().setResponse(QStringLiteral("/api/v1/institutions"),
                                       FixtureServer::Response(status, body, "text/plain"));
        const auto manager = m_harness.makeManager();
        QSignalSpy failed(manager.get(), &NetworkManager::requestFailed);

        NetworkManagerHarness::CallbackRecord result;
        manager->sendRequestDetailed(Method::Get, QStringLiteral("institutions"), {},
                                     NetworkManagerHarness::recordInto(result));
        QTRY_COMPARE_WITH_TIMEOUT(result.calls, 1, 60000);
        QVERIFY(result.document.isNull());
        // Stays 0 although the server answered 204 or 200: the failure record is left unfilled on
        // success, so a caller can't read the status of a good answer from it.
        QCOMPARE(result.failure.httpStatus, 0);
        QVERIFY(result.failure.failure.code.isEmpty());
        QCOMPARE(failed.count(), 0);
    }

    // Follows one call through four steps: the stale token is sent, a 401 comes back, the token is
    // refreshed, and the request is repeated with the new one. The caller sees only the final
    // success.
    void unauthorizedIsRefreshedAndRetriedOnce()
    {
        // Has a full hour left, so the check before sending lets it pass. Only the server's 401
        // can set off the refresh here.
        const QByteArray stale = m_harness.tokenExpiringIn(3600, QStringLiteral("stale"));
        const QByteArray renewed = m_harness.tokenExpiringIn(3600, QStringLiteral("renewed"));
        m_harness.answerRefresh(renewed, QStringLiteral("refresh-2"));
        // The answers are used in turn: the first request to this path gets the 401, the second
        // gets the user.
        m_harness.server().setResponses(NetworkManagerHarness::route(QStringLiteral("users/me")),
                                        {FixtureServer::Response::json("{\"error\":\"expired\"}", 401),
                                         FixtureServer::Response::json("{\"id\":\"u-1\"}")});
        const auto manager = m_harness.makeSignedInManager(stale, QStringLiteral("refresh-1"));
        QSignalSpy failed(manager.get(), &NetworkManager::requestFailed);

        NetworkManagerHarness::CallbackRecord result;
        manager->sendRequestDetailed(Method::Get, kMe, {}, NetworkManagerHarness::recordInto(result));
        QTRY_COMPARE_WITH_TIMEOUT(result.calls, 1, 60000);
        QVERIFY(result.failure.failure.code.isEmpty());
        QCOMPARE(result.document.object().value(QStringLiteral("id")).toString(), QStringLiteral("u-1"));
        // The first 401 was put right by the retry, so it must not be announced as a failure.
        QCOMPARE(failed.count(), 0);

        QCOMPARE(m_harness.requestsTo(QStringLiteral("auth/refresh")).size(), 1);
        const QList<FixtureServer::Request> sent = m_harness.requestsTo(QStringLiteral("users/me"));
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(0).header("Authorization"), "Bearer " + stale);
        QCOMPARE(sent.at(1).header("Authorization"), "Bearer " + renewed);

        const auto records = m_harness.logRecords(QStringLiteral("request_complete"));
        // One record for each of the two attempts on users/me. The refresh between them adds no
        // third.
        QCOMPARE(records.size(), 2);
        for (const auto &record : records) {
            QCOMPARE(record.value(QStringLiteral("endpoint")), kMe);
            QCOMPARE(record.value(QStringLiteral("category")), QStringLiteral("api"));
            QVERIFY(record.contains(QStringLiteral("response_bytes")));
            QVERIFY(record.contains(QStringLiteral("latency_ms")));
        }
        QCOMPARE(records.at(0).value(QStringLiteral("status")), QStringLiteral("401"));
        QCOMPARE(records.at(0).value(QStringLiteral("level")), QStringLiteral("warning"));
        // Says whether this attempt was itself a repeat, not whether one will follow: "false" on
        // the 401 that leads to the retry, "true" on the 200 that ends it.
        QCOMPARE(records.at(0).value(QStringLiteral("retry")), QStringLiteral("false"));
        QCOMPARE(records.at(0).value(QStringLiteral("network_error")), QStringLiteral("204"));
        QCOMPARE(records.at(1).value(QStringLiteral("status")), QStringLiteral("200"));
        QCOMPARE(records.at(1).value(QStringLiteral("level")), QStringLiteral("info"));
        QCOMPARE(records.at(1).value(QStringLiteral("retry")), QStringLiteral("true"));
        QCOMPARE(records.at(1).value(QStringLiteral("network_error")), QStringLiteral("0"));
    }

    // Guards against an endless loop of refreshing and retrying. The path answers 401 each time,
    // so the call ends after two requests and one refresh, and the second 401 goes to the caller
    // as the failure.
    void retryAnsweredUnauthorizedAgainFails()
    {
        m_harness.answerRefresh(m_harness.tokenExpiringIn(3600, QStringLiteral("renewed")),
                                QStringLiteral("refresh-2"));
        m_harness.server().setResponse(NetworkManagerHarness::route(QStringLiteral("users/me")),
                                       FixtureServer::Response::json("{\"message\":\"Token expired\"}", 401));
        const auto manager =
            m_harness.makeSignedInManager(m_harness.tokenExpiringIn(3600), QStringLiteral("refresh-1"));
        QStringList events;
        NetworkManagerHarness::recordSignals(*manager, events);

        NetworkManagerHarness::CallbackRecord result;
        manager->sendRequestDetailed(Method::Get, kMe, {}, NetworkManagerHarness::recordInto(result, events));
        QTRY_COMPARE_WITH_TIMEOUT(result.calls, 1, 60000);

        QCOMPARE(result.failure.httpStatus, 401);
        QCOMPARE(result.failure.failure.category, QStringLiteral("authentication"));
        QCOMPARE(result.failure.failure.code, QStringLiteral("HTTP_401"));
        // Once the refresh has worked, the caller hears the server's own message, not the
        // session-expired text used when there is nothing to refresh with.
        QCOMPARE(result.failure.message, QStringLiteral("Token expired"));
        QVERIFY(result.failure.authentication);
        const qsizetype failedAt = events.indexOf(QStringLiteral("requestFailed:") + kMe);
        QVERIFY(failedAt >= 0);
        QVERIFY(failedAt < events.indexOf(QStringLiteral("callback")));
        QCOMPARE(m_harness.requestsTo(QStringLiteral("auth/refresh")).size(), 1);
        QCOMPARE(m_harness.requestsTo(QStringLiteral("users/me")).size(), 2);
        // The refresh itself succeeded, so a second 401 on one path does not sign the user out.
        QVERIFY(manager->isAuthenticated());
    }

    // The signal is for listeners other than the caller, so it must fire even when the request was
    // sent with an empty callback.
    void serverErrorIsAnnouncedBeforeTheCallback_data()
    {
        QTest::addColumn<bool>("withCallback");
        QTest::newRow("with a callback") << true;
        QTest::newRow("without a callback") << false;
    }

    void serverErrorIsAnnouncedBeforeTheCallback()
    {
        QFETCH(bool, withCallback);
        m_harness.server().setResponse(NetworkManagerHarness::route(QStringLiteral("users/me")),
                                       FixtureServer::Response::json("{\"message\":\"Down\"}", 500));
        const auto manager =
            m_harness.makeSignedInManager(m_harness.tokenExpiringIn(3600), QStringLiteral("refresh-1"));
        QStringList events;
        QList<AppFailure> announced;
        // Connected by hand instead of through recordSignals(), because the test also needs the
        // AppFailure that comes with the signal, to compare it with the one in the callback.
        connect(manager.get(), &NetworkManager::requestFailed, manager.get(),
                [&](const QString &context, const AppFailure &failure) {
                    events.append(QStringLiteral("requestFailed:") + context);
                    announced.append(failure);
                });

        NetworkManagerHarness::CallbackRecord result;
        manager->sendRequestDetailed(Method::Get, kMe, {},
                                     withCallback ? NetworkManagerHarness::recordInto(result, events)
                                                  : NetworkManager::RequestCallback());
        // Waits for the signal, since the row without a callback has nothing else to wait for. The
        // exact list compared below also needs the callback to follow the signal promptly.
        QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 1, 60000);
        QCOMPARE(announced.first().userMessage, QStringLiteral("Down"));
        QCOMPARE(announced.first().code, QStringLiteral("HTTP_500"));
        // Only a 401 leads to a refresh; a 500 with a good token goes straight to the failure.
        QCOMPARE(m_harness.requestsTo(QStringLiteral("auth/refresh")).size(), 0);
        if (!withCallback) {
            QCOMPARE(events, QStringList{QStringLiteral("requestFailed:") + kMe});
            return;
        }
        QCOMPARE(events, (QStringList{QStringLiteral("requestFailed:") + kMe, QStringLiteral("callback")}));
        QCOMPARE(result.failure.httpStatus, 500);
        QCOMPARE(result.failure.message, QStringLiteral("Down"));
        QVERIFY(result.failure.retryable);
        QVERIFY(!result.failure.authentication);
        QCOMPARE(result.failure.failure, announced.first());
    }

    // The server takes the request and never answers, so only the manager's own limit, lowered
    // here to 300 ms, can end it. The 60-second wait below is far longer, so the limit has ample
    // time to act first.
    void hungRequestTimesOut()
    {
        m_harness.server().setResponse(NetworkManagerHarness::route(QStringLiteral("users/me")),
                                       FixtureServer::Response::hung());
        NetworkManagerHarness::ManagerOptions options;
        options.transferTimeoutMs = 300;
        const auto manager = m_harness.makeSignedInManager(m_harness.tokenExpiringIn(3600),
                                                           QStringLiteral("refresh-1"), options);
        QSignalSpy failed(manager.get(), &NetworkManager::requestFailed);

        NetworkManagerHarness::CallbackRecord result;
        manager->sendRequestDetailed(Method::Get, kMe, {}, NetworkManagerHarness::recordInto(result));
        QTRY_COMPARE_WITH_TIMEOUT(result.calls, 1, 60000);

        // The value of QNetworkReply::TimeoutError. The log record must carry the same number, and
        // the status stays 0 because no answer ever came.
        QCOMPARE(result.failure.networkError, 4);
        QCOMPARE(result.failure.httpStatus, 0);
        QCOMPARE(result.failure.failure.code, QStringLiteral("NETWORK_TIMEOUT"));
        QVERIFY(result.failure.retryable);
        QCOMPARE(failed.count(), 1);
        const auto records = m_harness.logRecords(QStringLiteral("request_complete"));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().value(QStringLiteral("network_error")), QStringLiteral("4"));
    }

    // Only the transfer time-out reads as one: a reply the client ends itself (a size cap, a
    // cancelled transfer) is a cancellation, which nobody should wait out and retry as a time-out.
    void replyEndedByTheClientIsNoTimeOut()
    {
        const QString usersMe = NetworkManagerHarness::route(QStringLiteral("users/me"));
        m_harness.server().setResponse(usersMe, FixtureServer::Response::hung());
        const auto manager =
            m_harness.makeSignedInManager(m_harness.tokenExpiringIn(3600), QStringLiteral("refresh-1"));
        QSignalSpy failed(manager.get(), &NetworkManager::requestFailed);
        NetworkManagerHarness::CallbackRecord result;
        manager->sendRequestDetailed(Method::Get, kMe, {}, NetworkManagerHarness::recordInto(result));
        // The request must have reached the server before it is aborted, otherwise the test would
        // cancel something that had not yet left.
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.server().requestCount(usersMe), 1, 60000);
        // The transfer is a child object of the manager, and with one request under way there is
        // only one to find. No public handle to it is used.
        auto *request = manager->findChild<quorin::MediaFetch *>();
        QVERIFY(request);

        request->abort();

        QTRY_COMPARE_WITH_TIMEOUT(result.calls, 1, 60000);
        QCOMPARE(result.failure.networkError, int(QNetworkReply::OperationCanceledError));
        QCOMPARE(result.failure.httpStatus, 0);
        // The code is built from Qt's error number, here 5, while the time-out in the test above
        // has a name of its own, NETWORK_TIMEOUT. The two must stay apart in the failure and in
        // the log.
        QCOMPARE(result.failure.failure.code, QStringLiteral("NETWORK_5"));
        QCOMPARE(failed.count(), 1);
        const auto records = m_harness.logRecords(QStringLiteral("request_complete"));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().value(QStringLiteral("network_error")), QStringLiteral("5"));
    }

    // A request that is not idempotent, written whole, whose connection ends before any answer
    // came, may have been acted on: Qt does not send it a second time by itself, and the failure
    // says it was written. One whose head came and then its body was cut is written, and sent once,
    // too. One whose connection was refused never left.
    void aWrittenRequestWhoseConnectionEndsUnansweredGoesOnce_data()
    {
        QTest::addColumn<Method>("method");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("written");
        // Two verbs with three endings each give six rows. "requests" is the total the server
        // should have seen by the end, and "written" the flag the failure should carry.
        for (const auto &[name, method] :
             {std::pair{"POST", Method::Post}, std::pair{"PATCH", Method::Patch}}) {
            QTest::addRow("%s, closed unanswered", name) << method << QStringLiteral("closed") << 1 << true;
            QTest::addRow("%s, its head came, the body cut short", name)
                << method << QStringLiteral("cut") << 1 << true;
            QTest::addRow("%s, the connection refused", name)
                << method << QStringLiteral("refused") << 0 << false;
        }
    }

    void aWrittenRequestWhoseConnectionEndsUnansweredGoesOnce()
    {
        QFETCH(Method, method);
        QFETCH(QString, ending);
        QFETCH(int, requests);
        QFETCH(bool, written);
        const QString route = NetworkManagerHarness::route(QStringLiteral("attempts/a1/submit"));
        // "closed" ends the connection with no answer at all, while "cut" sends the head and then
        // stops after 0 bytes of the body. The refused row takes the second branch too, but its
        // answer is never used, as no request arrives.
        FixtureServer::Response answer = FixtureServer::Response::json(R"({"id":"a1"})");
        if (ending == QLatin1String("closed"))
            answer.dropWithoutAnswer = true;
        else
            answer.dropAfterBodyBytes = 0;
        // Whatever a second request would get, it gets the same.
        m_harness.server().setResponse(route, answer);
        const auto manager =
            m_harness.makeSignedInManager(m_harness.tokenExpiringIn(3600), QStringLiteral("refresh-1"));
        // Closing the listener stops new connections only. Clearing the cache drops any connection
        // still held open, so the request has to open a new one and is refused. Both steps must
        // come before the request is sent.
        if (ending == QLatin1String("refused")) {
            m_harness.server().stopListening();
            manager->findChild<QNetworkAccessManager *>()->clearConnectionCache();
        }

        NetworkManagerHarness::CallbackRecord result;
        manager->sendRequestDetailed(method, QStringLiteral("attempts/a1/submit"),
                                     QJsonObject{{QStringLiteral("answers"), QStringLiteral("all")}},
                                     NetworkManagerHarness::recordInto(result));
        QTRY_COMPARE_WITH_TIMEOUT(result.calls, 1, 60000);
        if (ending == QLatin1String("refused"))
            QVERIFY(m_harness.server().listenAgain());
        // The server is listening again by now, so in the refused row a late second attempt could
        // reach it and would break the expected count of 0. The count is read only after this.
        QVERIFY(m_harness.settle(*manager));

        QCOMPARE(m_harness.server().requestCount(route), requests);
        QVERIFY(!result.failure.failure.code.isEmpty());
        // Holds for the "cut" rows as well: a status line did arrive there, yet the broken
        // transfer is what counts, not the status.
        QCOMPARE(result.failure.failure.category, QStringLiteral("network"));
        QCOMPARE(result.failure.requestWritten, written);
        QVERIFY(!result.failure.requestTimedOut);
        // Qt reports this error when a request would have to be sent again and its content can't
        // be. The exact number is checked for this ending only; the other two rely on the category
        // and the flags.
        if (ending == QLatin1String("closed"))
            QCOMPARE(result.failure.networkError, int(QNetworkReply::ContentReSendError));
    }

    // Kept on purpose: a 401 from a public path also asks for a refresh, so a signed-out caller
    // hears that the session expired rather than the server's own answer.
    void unauthorizedPublicPathWhileSignedOutExpiresTheSession()
    {
        m_harness.server().setResponse(NetworkManagerHarness::route(QStringLiteral("auth/signup")),
                                       FixtureServer::Response::json("{\"message\":\"Number taken\"}", 401));
        const auto manager = m_harness.makeManager();
        QSignalSpy failed(manager.get(), &NetworkManager::requestFailed);
        QSignalSpy expired(manager.get(), &NetworkManager::sessionExpired);

        NetworkManagerHarness::CallbackRecord result;
        manager->sendRequestDetailed(Method::Post, QStringLiteral("auth/signup"),
                                     {{QStringLiteral("mobileNumber"), QStringLiteral("+201000000000")}},
                                     NetworkManagerHarness::recordInto(result));
        QTRY_COMPARE_WITH_TIMEOUT(result.calls, 1, 60000);

        verifySessionExpiredFailure(result.failure);
        // Unlike a private path held back while signed out, which emits requestFailed with the
        // same failure, this way to the expired session emits only sessionExpired and runs the
        // callback.
        QCOMPARE(failed.count(), 0);
        QCOMPARE(expired.count(), 1);
        QCOMPARE(m_harness.requestsTo(QStringLiteral("auth/signup")).size(), 1);
        // The refresh is asked for but never reaches the server, since a signed-out manager has
        // nothing to refresh with. The one request seen is the sign-up itself.
        QCOMPARE(m_harness.requestsTo(QStringLiteral("auth/refresh")).size(), 0);
    }
};

// Runs the tests under a QCoreApplication, which gives the event loop that networking needs
// without a display. The .moc include after it is required because a class with Q_OBJECT is
// defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(tst_NetworkManagerPipeline)
#include "tst_NetworkManagerPipeline.moc"
