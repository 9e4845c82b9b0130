/*
 * Drives the settings controller through its public calls and checks what leaves it: requests to
 * the fixture server, signals, log records, opened links, clipboard text and stored preferences.
 * Before each test a signed-in network manager and a fresh controller are built, and the
 * controller's requester is wrapped so that handled replies are counted. A backend test sets the
 * server's answers first, then makes the call, waits for the reply count, and only then looks at
 * the state. Link handlers are registered for the whole run, so no link of a captured scheme
 * reaches the desktop.
 */
#include "app/PreferencesStore.h"
#include "app/SettingsController.h"
#include "app/TelegramLinks.h"
#include "app/startup/ClientConfigRequests.h"
#include "tests/net/NetworkManagerHarness.h"
#include "testsupport/LogRecorder.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <memory>

using quorin::TelegramLinks;
using quorin::test::FixtureServer;
using quorin::test::LogRecorder;
using quorin::test::NetworkManagerHarness;

namespace {

const QString kClientConfig = QStringLiteral("desktop/client-config");
const QString kTelegram = QStringLiteral("notifications/telegram");
const QString kServedLink = QStringLiteral("https://t.me/quorin_news");
// Has to name the same link as kServedLink: tests serve this body and then expect that link.
const QByteArray kServedConfig = R"({"telegramSupportUrl":"https://t.me/quorin_news"})";
// Schemes the controller is expected to refuse are listed as well. Should one get through, it
// lands in the recorded list and fails the test rather than starting a program on the machine.
const QStringList kCapturedSchemes = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
                                      QStringLiteral("javascript"), QStringLiteral("smb")};

// Builds the expected links from the handle the application itself uses, so a changed handle needs
// no change in the rows.
QString supportLink(const char *prefix, const char *suffix = "")
{
    return QLatin1String(prefix) + QLatin1String(TelegramLinks::kSupportHandle) + QLatin1String(suffix);
}

} // namespace

// Whatever the controller hands the system opener, for every scheme a test uses.
class OpenedUrls : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public Q_SLOTS:
    // QDesktopServices finds this slot by the name given as text at registration, so a rename here
    // still compiles but the links no longer arrive.
    void open(const QUrl &url) { urls.append(url); }
};

// The settings controller's backend, browser and clipboard operations, against the HTTPS fixture
// server through a real REST client that is signed in.
class tst_ClientConfig : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the controller goes before the manager whose
    // requester it holds, and the harness with its server goes last. cleanup() keeps the same
    // order.
    NetworkManagerHarness m_harness;
    OpenedUrls m_opened;
    std::unique_ptr<NetworkManager> m_manager;
    std::unique_ptr<SettingsController> m_settings;
    // Counted from the start of the test, including the replies fetched through fetchStatus, so
    // callers of waitForReplies pass a running total and not the number of new replies.
    int m_repliesHandled = 0;

    void answer(const QString &path, const QList<FixtureServer::Response> &responses)
    {
        m_harness.server().setResponses(NetworkManagerHarness::route(path), responses);
    }

    // Waits until the controller's reply handler for the n-th backend call of the test has run.
    bool waitForReplies(int count)
    {
        // The second comparison makes a surplus reply fail the wait as well: if two have been
        // handled when one was expected, the result is false.
        return QTest::qWaitFor([this, count] { return m_repliesHandled >= count; }, 10000) &&
               m_repliesHandled == count;
    }

    // Notes telegramFailureChanged and telegramError (with its code) in the order they come.
    void recordFailureSignals(QStringList &events)
    {
        // The caller's list is captured by reference while the connections last as long as the
        // controller, so none of these signals may come after the test function has returned.
        connect(m_settings.get(), &SettingsController::telegramFailureChanged, this,
                [&events] { events.append(QStringLiteral("telegramFailureChanged")); });
        connect(m_settings.get(), &SettingsController::telegramError, this,
                [&events](const AppFailure &failure) {
                    events.append(QStringLiteral("telegramError:") + failure.code);
                });
    }

    // Serves one body and waits until the controller has taken it in, to bring it into a known
    // state. The count is read before the call, so the helper works at any point of a test.
    void fetchStatus(const QByteArray &body)
    {
        answer(kTelegram, {FixtureServer::Response::json(body)});
        const int before = m_repliesHandled;
        m_settings->fetchTelegramStatus();
        QVERIFY(waitForReplies(before + 1));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
        QCoreApplication::setApplicationName(QStringLiteral("desktop"));
        m_harness.initTestCase();
        // These registrations hold for the whole process and point at a member of this object,
        // which is why cleanupTestCase takes them back before the object goes.
        for (const QString &scheme : kCapturedSchemes)
            QDesktopServices::setUrlHandler(scheme, &m_opened, "open");
    }

    void cleanupTestCase()
    {
        for (const QString &scheme : kCapturedSchemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }

    void init()
    {
        m_harness.init();
        m_manager =
            m_harness.makeSignedInManager(m_harness.tokenExpiringIn(3600), QStringLiteral("refresh-1"));
        QVERIFY(m_manager->isAuthenticated());
        // The controller receives the function that opens the store and not an open store. Tests
        // that inspect the stored values open the store through the same function.
        m_settings = SettingsController::createWithStore(&quorin::PreferencesStore::open);
        m_repliesHandled = 0;
        // The manager's own requester, observed so a test knows when a reply was handled.
        m_settings->setRestRequester([this, requester = m_manager->restRequester()](
                                         quorin::RestMethod method, const QString &path,
                                         const QJsonObject &body, const quorin::RestAnswerRules &rules,
                                         const quorin::RestReply &reply) {
            // The reply callback is captured by value because the answer comes after this wrapper
            // has returned. The counter lives in the test object, so counting goes on even when
            // the controller has been destroyed in the meantime.
            requester(method, path, body, rules,
                      [this, reply](const QJsonDocument &document, const AppFailure &failure) {
                          // The controller's handler runs before the count goes up; the other way
                          // round, a waiting test could be released before the controller's state
                          // had changed.
                          reply(document, failure);
                          ++m_repliesHandled;
                      });
        });
        m_opened.urls.clear();
    }

    void cleanup()
    {
        // The controller is dropped first because its requester comes from the manager, and the
        // manager before the harness that made it.
        m_settings.reset();
        m_manager.reset();
        m_harness.cleanup();
    }

    // An empty result means refused. Accepted links use https, one of the two Telegram hosts and a
    // path, and carry no user information. The support channel alone gains "direct" in its query.
    void supportLinkValidation_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("plain http") << QStringLiteral("http://t.me/h") << QString();
        QTest::newRow("another host") << QStringLiteral("https://example.com/h") << QString();
        QTest::newRow("user information") << QStringLiteral("https://u@t.me/h") << QString();
        QTest::newRow("no path") << QStringLiteral("https://t.me") << QString();
        QTest::newRow("not a link") << QStringLiteral("t.me/h") << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("support channel gains a bare direct")
            << supportLink("https://t.me/") << supportLink("https://t.me/", "?direct");
        // An existing query is extended and not replaced: "?x=1" becomes "?x=1&direct".
        QTest::newRow("support channel on the long host keeps its query")
            << supportLink("https://telegram.me/", "?x=1")
            << supportLink("https://telegram.me/", "?x=1&direct");
        QTest::newRow("support channel already direct")
            << supportLink("https://t.me/", "?direct") << supportLink("https://t.me/", "?direct");
        // The handle is recognised whatever its case, but the link keeps the spelling it came
        // with.
        QTest::newRow("support channel, handle in capitals")
            << QStringLiteral("https://t.me/") + QString::fromLatin1(TelegramLinks::kSupportHandle).toUpper()
            << QStringLiteral("https://t.me/") +
                   QString::fromLatin1(TelegramLinks::kSupportHandle).toUpper() + QStringLiteral("?direct");
        QTest::newRow("another Telegram path comes back as sent")
            << QStringLiteral("https://t.me/someone") << QStringLiteral("https://t.me/someone");
        // The %20 has to survive: decoding and rebuilding the link could change what its start
        // parameter says.
        QTest::newRow("another Telegram path with a query")
            << QStringLiteral("https://telegram.me/someone?start=a%20b")
            << QStringLiteral("https://telegram.me/someone?start=a%20b");
    }

    void supportLinkValidation()
    {
        QFETCH(QString, url);
        QFETCH(QString, normalized);
        QCOMPARE(m_settings->normalizedSupportUrl(url), normalized);
    }

    void defaultSupportLinkIsTheSupportChannel()
    {
        // The default already has the normalized form. The opened link is compared fully encoded,
        // which also shows that the bare "direct" does not turn into "direct=".
        QCOMPARE(m_settings->supportUrl(), supportLink("https://t.me/", "?direct"));
        m_settings->openSupportChat();
        QCOMPARE(m_opened.urls.size(), 1);
        QCOMPARE(m_opened.urls.first().toString(QUrl::FullyEncoded), m_settings->supportUrl());
    }

    void clientConfiguration_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("supportUrl");  // empty: unchanged
        QTest::addColumn<QString>("failureCode"); // empty: no failure

        const auto telegram = [](const QString &link) {
            return QJsonObject{{QStringLiteral("telegramUrl"), link}};
        };
        // Works out the expected failure code from the answer, so a row states just the link it
        // expects. Status 500 gives HTTP_500; status 200 with text under "support" gives
        // INVALID_RESPONSE; anything else expects no failure.
        const auto row = [](const char *name, int status, const QJsonObject &body,
                            const QString &supportUrl) {
            QString code;
            if (status != 200)
                code = QStringLiteral("HTTP_%1").arg(status);
            else if (body.value(QStringLiteral("support")).isString())
                code = QStringLiteral("INVALID_RESPONSE"); // a member of the wrong type: unreadable
            QTest::newRow(name) << status << QJsonDocument(body).toJson(QJsonDocument::Compact) << supportUrl
                                << code;
        };
        const QString top = QStringLiteral("telegramSupportUrl");
        const QString support = QStringLiteral("support");
        const QString news = QStringLiteral("https://t.me/quorin_news");
        const QString helpdesk = QStringLiteral("https://t.me/helpdesk");

        row("valid link", 200, {{top, news}}, news);
        // An empty top link counts as absent, so the nested one is used.
        row("nested link when the top one is empty", 200, {{top, QString()}, {support, telegram(helpdesk)}},
            helpdesk);
        row("nested link when the top one is absent", 200,
            {{support, telegram(QStringLiteral("https://telegram.me/helpdesk"))}},
            QStringLiteral("https://telegram.me/helpdesk"));
        row("top link wins over the nested one", 200, {{top, news}, {support, telegram(helpdesk)}}, news);
        row("support is not an object", 200, {{top, QString()}, {support, helpdesk}}, QString());
        // A readable reply with an unacceptable link is no failure: the old link stays, no change
        // is signalled and nothing is logged.
        row("invalid link", 200, {{top, QStringLiteral("http://t.me/helpdesk")}}, QString());
        // Served without "?direct", the link normalizes to the default already in use, so the
        // comparison has to be made after normalizing for the signal to stay away.
        row("unchanged link", 200, {{top, supportLink("https://t.me/")}}, QString());
        // The body holds a usable link on purpose: with an error status it must not be taken over.
        row("server error", 500, {{top, news}}, QString());
        // Written out by hand because the helper above accepts JSON objects and this body is an
        // array.
        QTest::newRow("not an object") << 200 << QByteArray("[\"https://t.me/quorin_news\"]") << QString()
                                       << QStringLiteral("INVALID_RESPONSE");
    }

    void clientConfiguration()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, supportUrl);
        QFETCH(QString, failureCode);

        // Read before the request, since an empty expectation in the row stands for "still this
        // value".
        const QString before = m_settings->supportUrl();
        QSignalSpy changed(m_settings.get(), &SettingsController::clientConfigChanged);
        answer(kClientConfig, {FixtureServer::Response::json(body, status)});
        LogRecorder log;
        m_settings->refreshClientConfig();
        QVERIFY(waitForReplies(1));

        const QList<FixtureServer::Request> requests = m_harness.requestsTo(kClientConfig);
        // One request also in the status 500 row: a failed fetch is not repeated by itself.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("GET"));
        QCOMPARE(m_settings->supportUrl(), supportUrl.isEmpty() ? before : supportUrl);
        QCOMPARE(changed.size(), supportUrl.isEmpty() ? 0 : 1);
        // A failure is written down, and shown nowhere.
        const QList<LogRecorder::Record> failures = log.withEvent(QStringLiteral("client_config_failed"));
        QCOMPARE(failures.size(), failureCode.isEmpty() ? 0 : 1);
        if (!failureCode.isEmpty())
            QCOMPARE(failures.first().field(QStringLiteral("code")), failureCode);
    }

    // Start-up's wiring over a client that holds a stored sign-in: one request, at once.
    void storedSessionAsksForTheConfigurationOnce()
    {
        answer(kClientConfig, {FixtureServer::Response::json(kServedConfig)});
        QSignalSpy changed(m_settings.get(), &SettingsController::clientConfigChanged);

        quorin::requestClientConfigPerSession(*m_manager, *m_settings);

        // The wait begins after the request has been started, which works because the reply
        // arrives through the event loop. Settling the manager afterwards gives a second, unwanted
        // request the time to show up in the count.
        QVERIFY(changed.wait(60000));
        QVERIFY(m_harness.settle(*m_manager));
        QCOMPARE(m_harness.requestsTo(kClientConfig).size(), 1);
        QCOMPARE(m_settings->supportUrl(), kServedLink);
    }

    // Signed out nothing is asked (the path is not public: the call would end in a refresh and a
    // "session expired"); each successful sign-in asks once; a token refresh does not ask again.
    void configurationFollowsEachSignIn()
    {
        // With the keychain empty, the new manager finds no stored session and starts signed out.
        // This test uses its own manager and controller without the counting wrapper, so it waits
        // on the server's request list instead of waitForReplies.
        m_harness.keychain().clear();
        const auto manager = m_harness.makeManager();
        QVERIFY(!manager->isAuthenticated());
        const auto settings = SettingsController::createWithStore(&quorin::PreferencesStore::open);
        settings->setRestRequester(manager->restRequester());
        answer(kClientConfig, {FixtureServer::Response::json(kServedConfig)});
        QSignalSpy expired(manager.get(), &NetworkManager::sessionExpired);

        quorin::requestClientConfigPerSession(*manager, *settings);
        QVERIFY(m_harness.settle(*manager));
        QCOMPARE(m_harness.requestsTo(kClientConfig).size(), 0);
        QCOMPARE(m_harness.requestsTo(QStringLiteral("auth/refresh")).size(), 0);
        QCOMPARE(expired.count(), 0);

        QVERIFY(!m_harness.signIn(*manager).isEmpty());
        // Waiting for the count to reach 1 does not rule out a second request soon after, so the
        // count is checked again once the manager has settled. The counts are cumulative: 1 after
        // the first sign-in, still 1 after the refresh and the logout, 2 after the second sign-in.
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.requestsTo(kClientConfig).size(), 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(settings->supportUrl(), kServedLink, 60000);
        QVERIFY(m_harness.settle(*manager));
        QCOMPARE(m_harness.requestsTo(kClientConfig).size(), 1);

        m_harness.answerRefresh(m_harness.tokenExpiringIn(3600), QStringLiteral("refresh-2"));
        bool refreshed = false;
        manager->refreshTokens([&refreshed](const AuthRefreshResult &result) { refreshed = result.success; });
        // The callback writes to a local variable by reference, so the test must not go on to its
        // end before the refresh has answered.
        QTRY_VERIFY_WITH_TIMEOUT(refreshed, 60000);
        QVERIFY(m_harness.settle(*manager));
        QCOMPARE(m_harness.requestsTo(kClientConfig).size(), 1);

        manager->logout();
        QVERIFY(m_harness.settle(*manager));
        QCOMPARE(m_harness.requestsTo(kClientConfig).size(), 1);
        QVERIFY(!m_harness.signIn(*manager).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.requestsTo(kClientConfig).size(), 2, 60000);
        QVERIFY(m_harness.settle(*manager));
        QCOMPARE(m_harness.requestsTo(kClientConfig).size(), 2);
    }

    // Connected means that the reply is an object whose telegramChatId is present and not null.
    // The value itself does not matter: 0, false and empty text count as connected, so a test for
    // truth in its place would break three rows.
    void telegramStatus_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("connected");
        QTest::newRow("chat id null") << QByteArray(R"({"telegramChatId":null,"userId":"tg1"})") << false;
        QTest::newRow("no chat id") << QByteArray(R"({"userId":"tg1"})") << false;
        QTest::newRow("chat id 0") << QByteArray(R"({"telegramChatId":0})") << true;
        QTest::newRow("chat id false") << QByteArray(R"({"telegramChatId":false})") << true;
        QTest::newRow("chat id empty text") << QByteArray(R"({"telegramChatId":""})") << true;
        QTest::newRow("chat id number") << QByteArray(R"({"telegramChatId":730001})") << true;
        QTest::newRow("reply not an object") << QByteArray(R"([{"telegramChatId":1}])") << false;
    }

    void telegramStatus()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, connected);

        // Starts connected, so a reply that says otherwise must change it.
        fetchStatus(R"({"telegramChatId":1})");
        QVERIFY(m_settings->telegramIsConnected());

        QSignalSpy status(m_settings.get(), &SettingsController::telegramStatusChanged);
        answer(kTelegram, {FixtureServer::Response::json(body)});
        m_settings->fetchTelegramStatus();
        // Loading begins inside the call, before any answer, and is signalled at once. The reply
        // brings the second signal, whether or not the connection state changed. Two replies are
        // awaited because fetchStatus above already used one.
        QVERIFY(m_settings->telegramIsLoading());
        QCOMPARE(status.size(), 1);
        QVERIFY(waitForReplies(2));
        QVERIFY(!m_settings->telegramIsLoading());
        QCOMPARE(status.size(), 2);
        QCOMPARE(m_settings->telegramIsConnected(), connected);
        QCOMPARE(m_settings->telegramFailure().code, QString());
    }

    void linkingOpensTheBotWithTheTelegramUserId()
    {
        fetchStatus(R"({"telegramChatId":null,"userId":"tg1"})");
        // A reply without userId keeps the one known.
        fetchStatus(R"({"telegramChatId":null})");
        m_settings->linkTelegram();
        QCOMPARE(m_opened.urls.size(), 1);
        const QUrl link = m_opened.urls.first();
        QCOMPARE(link.scheme(), QStringLiteral("https"));
        QCOMPARE(link.host(), QLatin1String(TelegramLinks::kShortHost));
        QCOMPARE(link.path(), QLatin1Char('/') + QLatin1String(TelegramLinks::kBotHandle));
        // The id from the status reply travels as the bot's start parameter: "tg1" gives
        // "start=tg1".
        QCOMPARE(link.query(), QStringLiteral("start=tg1"));
        QCOMPARE(m_settings->telegramFailure().code, QString());
    }

    // A userId that is present but not text clears the id known so far, unlike a reply that leaves
    // the member out. The "tg1" status fetched first gives these rows something to clear.
    void linkingWithoutATelegramUserIdFails_data()
    {
        QTest::addColumn<QByteArray>("body"); // empty: no status asked
        QTest::newRow("status never asked") << QByteArray();
        QTest::newRow("numeric user id") << QByteArray(R"({"telegramChatId":null,"userId":42})");
        QTest::newRow("null user id") << QByteArray(R"({"telegramChatId":null,"userId":null})");
    }

    void linkingWithoutATelegramUserIdFails()
    {
        QFETCH(QByteArray, body);
        if (!body.isEmpty()) {
            fetchStatus(R"({"telegramChatId":null,"userId":"tg1"})");
            fetchStatus(body);
        }

        QStringList events;
        recordFailureSignals(events);
        m_settings->linkTelegram();

        // The order is part of the contract: the stored failure changes before the error signal
        // goes out, so a handler of telegramError can already read it from the controller.
        QCOMPARE(events, (QStringList{QStringLiteral("telegramFailureChanged"),
                                      QStringLiteral("telegramError:TELEGRAM_USER_ID_MISSING")}));
        const AppFailure failure = m_settings->telegramFailure();
        QCOMPARE(failure.code, QStringLiteral("TELEGRAM_USER_ID_MISSING"));
        QCOMPARE(failure.userMessage,
                 QStringLiteral("Cannot link Telegram: user ID missing. Please refresh the status first."));
        QCOMPARE(failure.category, QStringLiteral("validation"));
        QVERIFY(!failure.retryable);
        QCOMPARE(m_opened.urls.size(), 0);
    }

    void oneTelegramRequestAtATime()
    {
        FixtureServer::Response held =
            FixtureServer::Response::json(R"({"telegramChatId":5,"userId":"tg1"})");
        // The server keeps this answer back until release(), so the controller stays loading while
        // the further calls are made.
        held.held = true;
        answer(kTelegram, {held});
        QSignalSpy status(m_settings.get(), &SettingsController::telegramStatusChanged);

        m_settings->fetchTelegramStatus();
        m_settings->fetchTelegramStatus();
        m_settings->disconnectTelegram();
        // The second fetch and the unlink are dropped, not queued: they give no signal now, and
        // after the release the server has still seen a single GET and no PATCH.
        QCOMPARE(status.size(), 1);
        // The release comes after the request has reached the server, so that there is a held
        // answer to let go.
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.server().requestsInFlight(), 1, 60000);
        m_harness.server().release(NetworkManagerHarness::route(kTelegram));
        QVERIFY(waitForReplies(1));

        const QList<FixtureServer::Request> requests = m_harness.requestsTo(kTelegram);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("GET"));
        QCOMPARE(status.size(), 2);
        QVERIFY(m_settings->telegramIsConnected());
    }

    void unlinkingSendsANullChatId()
    {
        fetchStatus(R"({"telegramChatId":5,"userId":"tg1"})");
        QVERIFY(m_settings->telegramIsConnected());
        answer(kTelegram, {FixtureServer::Response::json("{}")});
        QSignalSpy status(m_settings.get(), &SettingsController::telegramStatusChanged);
        m_settings->disconnectTelegram();
        QVERIFY(m_settings->telegramIsLoading());
        QVERIFY(waitForReplies(2));

        const QList<FixtureServer::Request> requests = m_harness.requestsTo(kTelegram);
        // The GET made by fetchStatus is counted as well, so the PATCH is the second request and
        // is read as the last one.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.last().method, QByteArray("PATCH"));
        QCOMPARE(requests.last().body, QByteArray(R"({"chatId":null})"));
        QVERIFY(!m_settings->telegramIsConnected());
        QVERIFY(!m_settings->telegramIsLoading());
        QCOMPARE(status.size(), 2);
        // The user id stays: linking again needs no new status.
        m_settings->linkTelegram();
        QCOMPARE(m_opened.urls.size(), 1);
    }

    // The connection state must follow the server's answer and not the click: after a 503 the
    // account is still linked, and the failure carries the code HTTP_503.
    void failedUnlinkKeepsTheLink()
    {
        fetchStatus(R"({"telegramChatId":5,"userId":"tg1"})");
        answer(kTelegram, {FixtureServer::Response::json(R"({"message":"Try later"})", 503)});
        QSignalSpy errors(m_settings.get(), &SettingsController::telegramError);
        m_settings->disconnectTelegram();
        QVERIFY(waitForReplies(2));
        QVERIFY(m_settings->telegramIsConnected());
        QCOMPARE(errors.size(), 1);
        QCOMPARE(m_settings->telegramFailure().code, QStringLiteral("HTTP_503"));
    }

    void failureStaysAfterALaterSuccess()
    {
        // The answers are used in order, 500 for the first fetch and 200 for the second. This also
        // needs a failed fetch not to be repeated by itself, or the first call would use up both.
        answer(kTelegram, {FixtureServer::Response::json(R"({"message":"Broken"})", 500),
                           FixtureServer::Response::json(R"({"telegramChatId":9,"userId":"tg1"})")});
        QStringList events;
        recordFailureSignals(events);
        connect(m_settings.get(), &SettingsController::telegramStatusChanged, this,
                [&events] { events.append(QStringLiteral("telegramStatusChanged")); });

        m_settings->fetchTelegramStatus();
        QVERIFY(waitForReplies(1));
        // The first status signal marks the start of loading and the last its end, so the failure
        // is already in place when loading finishes.
        QCOMPARE(
            events,
            (QStringList{QStringLiteral("telegramStatusChanged"), QStringLiteral("telegramFailureChanged"),
                         QStringLiteral("telegramError:HTTP_500"), QStringLiteral("telegramStatusChanged")}));
        QVERIFY(!m_settings->telegramIsConnected());

        m_settings->fetchTelegramStatus();
        QVERIFY(waitForReplies(2));
        QVERIFY(m_settings->telegramIsConnected());
        // A later success does not clear the failure; connected and failed can both be true, and
        // whoever shows the failure cannot take its presence as the current state.
        QCOMPARE(m_settings->telegramFailure().code, QStringLiteral("HTTP_500"));
    }

    void replyAfterTheControllerIsGoneIsIgnored()
    {
        FixtureServer::Response held = FixtureServer::Response::json(R"({"telegramChatId":5})");
        held.held = true;
        answer(kTelegram, {held});
        m_settings->fetchTelegramStatus();
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.server().requestsInFlight(), 1, 60000);
        // The request belongs to the manager and outlives the controller. Its answer still reaches
        // the wrapper and is passed on, so the controller's handler has to notice that its object
        // is gone.
        m_settings.reset();
        m_harness.server().release(NetworkManagerHarness::route(kTelegram));
        QVERIFY(waitForReplies(1));
    }

    void openingLinks_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("refusedScheme"); // empty: the link opens
        QTest::newRow("https") << QStringLiteral("https://quorin.example/privacy-policy") << QString();
        QTest::newRow("http") << QStringLiteral("http://quorin.example/terms-of-service") << QString();
        // A file link opens if it names a folder that exists on this machine. A file, a missing
        // folder and a folder on another host are refused.
        QTest::newRow("existing folder") << QUrl::fromLocalFile(QDir::homePath()).toString() << QString();
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << QStringLiteral("file");
        QTest::newRow("missing folder")
            << QUrl::fromLocalFile(QDir::homePath() + QStringLiteral("/missing")).toString()
            << QStringLiteral("file");
        QTest::newRow("folder on another host")
            << QStringLiteral("file://fileserver/srv") << QStringLiteral("file");
        QTest::newRow("script") << QStringLiteral("javascript:alert(1)") << QStringLiteral("javascript");
        QTest::newRow("network share") << QStringLiteral("smb://host/share") << QStringLiteral("smb");
        QTest::newRow("https without host") << QStringLiteral("https:relative") << QStringLiteral("https");
        // Deliberately empty but not null: the link is refused and the logged scheme is empty. A
        // plain QString() would be null and mark the row as one that opens.
        QTest::newRow("relative text") << QStringLiteral("support/chat") << QString(QLatin1String(""));
    }

    void openingLinks()
    {
        QFETCH(QString, url);
        QFETCH(QString, refusedScheme);
        // Tests for null and not for empty, because a refused link without a scheme has an empty
        // one.
        const bool opens = refusedScheme.isNull();

        LogRecorder log;
        m_settings->openUrl(url);
        const QList<LogRecorder::Record> refusals = log.withEvent(QStringLiteral("url_open_refused"));
        if (opens) {
            QCOMPARE(m_opened.urls.size(), 1);
            QCOMPARE(m_opened.urls.first(), QUrl(url));
            QCOMPARE(refusals.size(), 0);
            return;
        }
        QCOMPARE(m_opened.urls.size(), 0);
        QCOMPARE(refusals.size(), 1);
        QCOMPARE(refusals.first().level, QStringLiteral("warning"));
        // Only the scheme: the rest of a link may carry tokens or private paths.
        QCOMPARE(refusals.first().fields, (QVariantMap{{QStringLiteral("scheme"), refusedScheme}}));
    }

    void copyingText()
    {
        m_settings->copyText(QStringLiteral("abc"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("abc"));
    }

    void courseViewStateRoundTrips()
    {
        // The values cover text, a fraction and a list, the kinds that have to survive being
        // stored as JSON.
        const QVariantMap state{
            {QStringLiteral("topId"), QStringLiteral("s-1")},
            {QStringLiteral("sectionId"), QStringLiteral("s-2")},
            {QStringLiteral("anchorOffset"), 12.5},
            {QStringLiteral("collapsed"), QStringList{QStringLiteral("s-3"), QStringLiteral("s-4")}}};
        m_settings->saveCourseViewState(QStringLiteral("u-7"), QStringLiteral("c-42"), state);
        // Compared as JSON because the types change on the way: the QStringList comes back as a
        // list of variants, and the two maps would differ although they say the same.
        QCOMPARE(QJsonObject::fromVariantMap(
                     m_settings->courseViewState(QStringLiteral("u-7"), QStringLiteral("c-42"))),
                 QJsonObject::fromVariantMap(state));

        // SHA-256 of "u-7", a zero byte and "c-42", worked out apart from the code under test.
        const auto store = quorin::PreferencesStore::open();
        const QString key =
            QStringLiteral("courseView/727d09b4b83191d4dde83624fed2f86a8ef311c42ff4141502fd50efeff54b6f");
        // QJsonObject keeps its keys sorted, so the compact text is the same however the map was
        // filled and can be compared byte for byte.
        QCOMPARE(store->value(key).toByteArray(),
                 QJsonDocument(QJsonObject::fromVariantMap(state)).toJson(QJsonDocument::Compact));
        // Another course of the same user has an entry of its own, so nothing is found for it.
        QCOMPARE(m_settings->courseViewState(QStringLiteral("u-7"), QStringLiteral("c-43")), QVariantMap());
    }

    void idsAreHashedExactlyAsGiven()
    {
        const QVariantMap first{{QStringLiteral("topId"), QStringLiteral("a")}};
        const QVariantMap second{{QStringLiteral("topId"), QStringLiteral("b")}};
        m_settings->saveCourseViewState(QStringLiteral("u-7"), QStringLiteral("c1"), first);
        // The leading space makes this a different course: were ids trimmed before hashing, this
        // save would overwrite the first and both reads would give "b".
        m_settings->saveCourseViewState(QStringLiteral("u-7"), QStringLiteral(" c1"), second);
        QCOMPARE(m_settings->courseViewState(QStringLiteral("u-7"), QStringLiteral("c1")), first);
        QCOMPARE(m_settings->courseViewState(QStringLiteral("u-7"), QStringLiteral(" c1")), second);
    }

    // An id made up of spaces counts as blank, although spaces around other text are kept as part
    // of the id.
    void blankIdsAddressNothing_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("courseId");
        QTest::newRow("user id of spaces") << QStringLiteral("   ") << QStringLiteral("c1");
        QTest::newRow("empty course id") << QStringLiteral("u-7") << QString();
    }

    void blankIdsAddressNothing()
    {
        QFETCH(QString, userId);
        QFETCH(QString, courseId);
        m_settings->saveCourseViewState(userId, courseId, {{QStringLiteral("topId"), QStringLiteral("a")}});
        QCOMPARE(m_settings->courseViewState(userId, courseId), QVariantMap());
        const auto store = quorin::PreferencesStore::open();
        // Reading back empty could also mean that something was stored and then ignored, so the
        // group itself is listed. The check needs the courseView entries saved by earlier tests to
        // be gone by now.
        store->beginGroup(QStringLiteral("courseView"));
        QCOMPARE(store->allKeys(), QStringList());
    }

    void storedStateThatIsNoObjectReadsEmpty_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("array") << QByteArray("[1]");
        QTest::newRow("not JSON") << QByteArray("{topId:");
        QTest::newRow("empty") << QByteArray();
    }

    void storedStateThatIsNoObjectReadsEmpty()
    {
        QFETCH(QByteArray, stored);
        // Writes under the key that belongs to "u-7" and "c-42". If the way keys are made changes,
        // this one has to follow: an entry under a key the controller does not look up would read
        // empty as well, and the rows would pass without testing anything.
        quorin::PreferencesStore::open()->setValue(
            QStringLiteral("courseView/727d09b4b83191d4dde83624fed2f86a8ef311c42ff4141502fd50efeff54b6f"),
            stored);
        QCOMPARE(m_settings->courseViewState(QStringLiteral("u-7"), QStringLiteral("c-42")), QVariantMap());
    }
};

// The clipboard needs a QGuiApplication, so the guiless main would not do here.
QTEST_MAIN(tst_ClientConfig)
#include "tst_ClientConfig.moc"
