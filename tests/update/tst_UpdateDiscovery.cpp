/*
 * Drives UpdateController through release checks against a local FixtureServer and compares its
 * state, its signals and what it leaves in the "updates" settings group. A test seeds that group
 * if it needs a record, sets the answer for the release route, makes a controller and runs
 * check(), which waits for the outcome. Time comes from m_now, which the controllers read through
 * a callback, so days of grace pass without waiting. The order matters: a controller acts on a
 * recorded release when it is constructed, so a record is normally seeded first. Building a second
 * controller over the same settings plays a restart.
 */
#include "app/PreferencesStore.h"
#include "net/NetworkManager.h"
#include "tests/update/ReleaseAnswers.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/InMemoryKeychain.h"
#include "testsupport/JwtMaker.h"
#include "update/UpdateController.h"

#include <QCoreApplication>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSysInfo>
#include <QTest>
#include <QTimer>
#include <memory>

using quorin::test::FixtureServer;
using Response = FixtureServer::Response;

// Lets a State travel inside a QVariant, which addColumn and QFETCH need for the data tables.
Q_DECLARE_METATYPE(UpdateController::State)

namespace {

const QString kInstallationId = QStringLiteral("3f2b8c1e-5d4a-4e6f-9b7c-0a1d2e3f4a5b");
const QString kRoute = QStringLiteral("/v2/releases/latest");
const QByteArray kNothingOffered = quorin::test::ReleaseAnswers::nothingOffered();

// The running build is 22, as the request test shows, so the default of 23 counts as newer; the
// tests pass 24 when they need yet another release.
QByteArray offer(bool required, qint64 build = 23)
{
    return quorin::test::ReleaseAnswers::encodedOffer(required, build);
}

// The connection closes before a byte of an answer, as when the network is gone.
Response droppedAnswer()
{
    Response response;
    response.dropWithoutAnswer = true;
    return response;
}

QByteArray httpDate(const QDateTime &time)
{
    // The C locale keeps day and month names English on every machine, and the quotes keep the
    // letters of GMT from being read as format characters. 11:30 UTC on 1 June 2025 becomes "Sun,
    // 01 Jun 2025 11:30:00 GMT".
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

// Keys used on the returned object are relative to the group, and remove() with an empty key
// clears this group alone. The caller owns the object, and each call opens another one.
std::unique_ptr<QSettings> updateSettings()
{
    std::unique_ptr<QSettings> settings = quorin::PreferencesStore::open();
    settings->beginGroup(QStringLiteral("updates"));
    return settings;
}

// A key that is absent gives an invalid QVariant, so the tests use isValid() to tell "never
// written or removed" from any stored value.
QVariant stored(const QString &key)
{
    return updateSettings()->value(key);
}

// Writes what an earlier run would have left after a required answer. An invalid deadline leaves
// that key out altogether, which is how a record without a deadline is made.
void seedRecord(const QString &version, qint64 build, const QDateTime &deadline)
{
    std::unique_ptr<QSettings> settings = updateSettings();
    settings->setValue(QStringLiteral("requiredVersion"), version);
    settings->setValue(QStringLiteral("requiredBuild"), build);
    if (deadline.isValid())
        settings->setValue(QStringLiteral("requiredDeadline"), deadline);
    settings->setValue(QStringLiteral("requiredResponse"), QByteArray("{}"));
}

// Looks for version 1.0.9 and for the presence of a deadline, not its value. With nothing seeded
// it must be false, so comparing it with "recorded" also shows that a failure did not write such a
// record.
bool recordKept()
{
    return stored(QStringLiteral("requiredVersion")).toString() == QLatin1String("1.0.9") &&
           stored(QStringLiteral("requiredDeadline")).isValid();
}

// Names the controller's signals as they come, to check their order.
void recordSignals(UpdateController &controller, QStringList &events)
{
    // Builds one slot for each name. The slot refers to the caller's list, so a test can clear the
    // list between steps and go on collecting in it.
    const auto note = [&events](const char *name) {
        return [&events, name] { events.append(QLatin1String(name)); };
    };
    QObject::connect(&controller, &UpdateController::stateChanged, &controller, note("state"));
    QObject::connect(&controller, &UpdateController::candidateChanged, &controller, note("candidate"));
    QObject::connect(&controller, &UpdateController::progressChanged, &controller, note("progress"));
    QObject::connect(&controller, &UpdateController::dismissedChanged, &controller, note("dismissed"));
    QObject::connect(&controller, &UpdateController::graceChanged, &controller, note("grace"));
}

// Emits the timeout of the controller's named child timer at once, so no test waits for a real
// interval. If the timer is missing, QVERIFY2 fails the test but returns from this helper alone;
// the caller carries on.
void fireTimer(UpdateController &controller, const char *name)
{
    auto *timer = controller.findChild<QTimer *>(QLatin1String(name));
    QVERIFY2(timer, name);
    QMetaObject::invokeMethod(timer, "timeout");
}

} // namespace

// The release check against a fixture release service: what it sends, how each answer and each
// failure ends, and how a recorded required release is enforced with and without a connection.
class tst_UpdateDiscovery : public QObject
{
    Q_OBJECT

private:
    // What a test may change about a controller. The default time-outs are far longer than a local
    // answer should need, so a test that shortens one of them knows which of the two fired.
    struct Options
    {
        QUrl baseUrl; // empty: the fixture server
        int discoveryTimeoutMs = 30000;
        int transferTimeoutMs = 20000;
    };

    // Made anew for each test by init(), so request counts start from zero and no answer is
    // carried over from the test before.
    std::unique_ptr<FixtureServer> m_server;
    quorin::test::InMemoryKeychain m_keychain;
    // The present time as the controllers see it. Assigning it moves the clock of controllers that
    // already exist, too.
    QDateTime m_now;

    // Joins the options with the fixture clock. The caller owns the result, and destroying it in
    // mid-test stands for quitting the client.
    std::unique_ptr<UpdateController> makeController(const Options &options)
    {
        UpdateController::Configuration configuration;
        configuration.releaseBaseUrl = options.baseUrl.isEmpty() ? m_server->url() : options.baseUrl;
        // Reads the member at each call and not a copy taken here, which is what lets a test move
        // time under a living controller. The fixture must outlive the controller for this.
        configuration.currentTime = [this] { return m_now; };
        configuration.discoveryTimeoutMs = options.discoveryTimeoutMs;
        configuration.transferTimeoutMs = options.transferTimeoutMs;
        return std::make_unique<UpdateController>(std::move(configuration));
    }
    std::unique_ptr<UpdateController> makeController() { return makeController(Options()); }

    // Begins a check and waits until the discovery has ended.
    static void check(UpdateController &controller)
    {
        // In grace a controller stays in OfflineGrace while it asks, so its state alone would look
        // finished at once; the wait therefore also demands a stateChanged. The spy has to exist
        // before the check starts, or a change made during the call would be missed.
        QSignalSpy stateChanges(&controller, &UpdateController::stateChanged);
        controller.checkForUpdates();
        QTRY_VERIFY_WITH_TIMEOUT(!stateChanges.isEmpty() && controller.state() != UpdateController::Checking,
                                 60000);
    }

    // Replaces the answer for the release route, so a test can call it again between two checks.
    void answerWith(const Response &response) { m_server->setResponse(kRoute, response); }

private Q_SLOTS:
    void initTestCase()
    {
        // Names and version are set before any store is opened or controller made. The version is
        // part of the query and the User-Agent compared below, and it is what makes 1.0.9 a newer
        // release.
        QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
        QCoreApplication::setApplicationName(QStringLiteral("desktop"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.8"));
        QSslConfiguration::setDefaultConfiguration(FixtureServer::clientConfiguration());
        // The installation identity makes its own stores; they must not reach for a real keychain.
        m_keychain.installAsNative();
        // Written outside the "updates" group, so the clearing in init() leaves it in place. The
        // query test expects exactly this id.
        quorin::PreferencesStore::open()->setValue(QStringLiteral("installationUuid"), kInstallationId);
    }

    void init()
    {
        m_server = std::make_unique<FixtureServer>();
        QVERIFY(m_server->listen());
        // An empty key removes everything in the group: no record, dismissal or observed time from
        // the previous test is left.
        updateSettings()->remove(QString());
        // A fixed UTC start makes deadlines exact: 72 hours later is 09:30 on 4 June 2025.
        m_now = QDateTime(QDate(2025, 6, 1), QTime(9, 30), Qt::UTC);
    }

    // A test's own controllers are locals and are gone by the time this runs, so the server
    // outlives those that talk to it.
    void cleanup() { m_server.reset(); }

    // Tokens and a cookie are put within reach first, because a missing header proves little when
    // there was nothing to send.
    void requestCarriesTheTargetAndNoCredentials()
    {
        m_keychain.setValue(QStringLiteral("accessToken"),
                            QString::fromLatin1(quorin::test::JwtMaker::expiringIn(3600)));
        m_keychain.setValue(QStringLiteral("refreshToken"), QStringLiteral("refresh-1"));
        NetworkManager::Configuration restConfiguration;
        restConfiguration.baseUrl = m_server->url(QStringLiteral("/api/v1/")).toString();
        restConfiguration.credentialStore = m_keychain.createStore();
        NetworkManager rest(std::move(restConfiguration));
        // Confirms that the stored tokens really make a signed-in REST client. That client stays
        // alive during both checks.
        QVERIFY(rest.isAuthenticated());

        // The first answer sets a cookie; the next check must not send it back.
        answerWith(Response::json(kNothingOffered).withHeader("Set-Cookie", "session=abc; Path=/"));
        const std::unique_ptr<UpdateController> controller = makeController();
        check(*controller);
        check(*controller);

        const QList<FixtureServer::Request> requests = m_server->requests(kRoute);
        QCOMPARE(requests.size(), 2);
        for (const FixtureServer::Request &request : requests) {
            QCOMPARE(request.method, QByteArray("GET"));
            // The whole target is compared as text, so the order of the parameters counts as well
            // as their values. The architecture is taken from the machine running the test; the
            // rest is fixed for a Linux deb build with number 22.
            QCOMPARE(
                QString::fromLatin1(request.target),
                QStringLiteral("/v2/releases/latest?product=quorin-desktop&channel=stable&platform=linux"
                               "&architecture=%1&distribution=direct&packageType=deb&currentVersion=1.0.8"
                               "&currentBuildNumber=22&installationId=%2")
                    .arg(QSysInfo::currentCpuArchitecture(), kInstallationId));
            QCOMPARE(request.header("User-Agent"), QByteArray("quorin-desktop/1.0.8"));
            QVERIFY(!request.hasHeader("Authorization"));
            QVERIFY(!request.hasHeader("Cookie"));
        }
        QCOMPARE(controller->currentTarget(),
                 QStringLiteral("linux/%1/direct/deb").arg(QSysInfo::currentCpuArchitecture()));
        QVERIFY(!controller->storeBuild());
    }

    // The same refusal ends differently by record: with a required release on file the client
    // enters grace instead of a plain error.
    void plainHttpServiceIsNeverAsked_data()
    {
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<UpdateController::State>("state");
        QTest::newRow("no record") << false << UpdateController::Error;
        QTest::newRow("required release recorded") << true << UpdateController::OfflineGrace;
    }

    void plainHttpServiceIsNeverAsked()
    {
        QFETCH(bool, recorded);
        QFETCH(UpdateController::State, state);
        if (recorded)
            seedRecord(QStringLiteral("1.0.9"), 23, m_now.addSecs(3600));
        FixtureServer plain(FixtureServer::Transport::PlainHttp);
        QVERIFY(plain.listen());
        // A valid offer waits here, so a controller that did ask would end in Available and not in
        // the expected state.
        plain.setResponse(kRoute, Response::json(offer(false)));
        Options options;
        options.baseUrl = plain.url();
        const std::unique_ptr<UpdateController> controller = makeController(options);
        // Called without check(): the URL is refused within the call itself, so the state can be
        // compared on the next line without waiting.
        controller->checkForUpdates();

        QCOMPARE(controller->state(), state);
        QCOMPARE(controller->errorMessage(), QStringLiteral("The release service URL is not secure."));
        QCOMPARE(recordKept(), recorded);
        // A request of our own, sent after the check, arrives after anything the check sent.
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> probe(
            network.get(QNetworkRequest(plain.url(QStringLiteral("/probe")))));
        QTRY_COMPARE_WITH_TIMEOUT(plain.requestCount(QStringLiteral("/probe")), 1, 60000);
        // The probe accounts for this one request, which leaves none for the check.
        QCOMPARE(plain.totalRequestCount(), 1);
    }

    // Five failures, each with and without a record, plus the plain "nothing offered" case make
    // eleven rows.
    void answers_data()
    {
        QTest::addColumn<Response>("answer");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<UpdateController::State>("state");
        QTest::addColumn<QString>("text");

        const QString invalid = QStringLiteral("The update offer was invalid.");
        QTest::newRow("nothing offered")
            << Response::json(kNothingOffered) << false << UpdateController::UpToDate << QString();
        for (const bool recorded : {false, true}) {
            // With a record on file a failed check falls back to enforcing it; without one there
            // is nothing to enforce and the error stands.
            const UpdateController::State failed =
                recorded ? UpdateController::OfflineGrace : UpdateController::Error;
            const char *suffix = recorded ? ", record" : "";
            QTest::addRow("500%s", suffix)
                << Response::json("{}", 500) << recorded << failed
                << QStringLiteral("The update service answered with an error (status 500).");
            // HTTP counts 204 as a success, but it brings no body to read, and the controller
            // reports it like any other wrong status.
            QTest::addRow("204%s", suffix)
                << Response(204) << recorded << failed
                << QStringLiteral("The update service answered with an error (status 204).");
            QTest::addRow("dropped without an answer%s", suffix)
                << droppedAnswer() << recorded << failed
                << QStringLiteral("The update service could not be reached.");
            // Well-formed JSON of the wrong shape: first an array where an object is expected,
            // then an object whose flag is a string and not a boolean.
            QTest::addRow("array%s", suffix) << Response::json("[]") << recorded << failed << invalid;
            QTest::addRow("bad fields%s", suffix)
                << Response::json(R"({"updateAvailable":"false"})") << recorded << failed << invalid;
        }
    }

    void answers()
    {
        QFETCH(Response, answer);
        QFETCH(bool, recorded);
        QFETCH(UpdateController::State, state);
        QFETCH(QString, text);
        // Has to happen before the controller is made, since its constructor reads the record and
        // starts in grace because of it.
        if (recorded)
            seedRecord(QStringLiteral("1.0.9"), 23, m_now.addSecs(3600));
        answerWith(answer);
        const std::unique_ptr<UpdateController> controller = makeController();
        check(*controller);

        QCOMPARE(controller->state(), state);
        QCOMPARE(controller->errorMessage(), text);
        QCOMPARE(recordKept(), recorded);
        // A failed check turns required() on for a recorded release even though the state is
        // OfflineGrace, so the flag follows the record and not the state.
        QCOMPARE(controller->required(), recorded);
    }

    // An offer that may be put off: its details are published, nothing is downloaded yet and
    // neither flag is set.
    void optionalOffer()
    {
        answerWith(Response::json(offer(false)));
        const std::unique_ptr<UpdateController> controller = makeController();
        QStringList events;
        recordSignals(*controller, events);
        check(*controller);

        QCOMPARE(controller->state(), UpdateController::Available);
        QCOMPARE(controller->availableVersion(), QStringLiteral("1.0.9"));
        QCOMPARE(controller->availableBuildNumber(), 23);
        QCOMPARE(controller->releaseNotes(), QStringLiteral("Courses open faster."));
        QVERIFY(!controller->required());
        QVERIFY(!controller->dismissed());
        QVERIFY(controller->verifiedPath().isEmpty());
        // The first "state" is the move to Checking, the last the move to Available. Version and
        // dismissal are announced before that last one, so a listener reacting to Available has
        // already been told of them.
        QCOMPARE(events, QStringList({"state", "candidate", "dismissed", "state"}));
    }

    // Follows a required answer into the signals, the getters and the stored record, then shows
    // that it cannot be dismissed.
    void requiredOffer()
    {
        answerWith(Response::json(offer(true)));
        const std::unique_ptr<UpdateController> controller = makeController();
        QStringList events;
        recordSignals(*controller, events);
        check(*controller);

        QCOMPARE(controller->state(), UpdateController::Required);
        QVERIFY(controller->errorMessage().isEmpty());
        QVERIFY(controller->required());
        QCOMPARE(events, QStringList({"state", "candidate", "dismissed", "state"}));
        QCOMPARE(stored(QStringLiteral("requiredVersion")).toString(), QStringLiteral("1.0.9"));
        QCOMPARE(stored(QStringLiteral("requiredBuild")).toLongLong(), 23);
        // 259200 seconds are 72 hours, counted from the moment of the answer.
        const QDateTime deadline = m_now.addSecs(259200);
        QCOMPARE(stored(QStringLiteral("requiredDeadline")).toDateTime(), deadline);
        QCOMPARE(controller->requiredDeadline(), deadline);
        // The record keeps a compact object with these three fields. The comparison is byte for
        // byte, so key order and spacing count.
        QCOMPARE(stored(QStringLiteral("requiredResponse")).toByteArray(),
                 QByteArray(R"({"buildNumber":23,"required":true,"version":"1.0.9"})"));
        QCOMPARE(controller->graceRemainingSeconds(), 259200);

        events.clear();
        // For a required release dismiss() does nothing at all: no signal, no flag, no stored key.
        controller->dismiss();
        QVERIFY(events.isEmpty());
        QVERIFY(!controller->dismissed());
        QVERIFY(!stored(QStringLiteral("dismissedRelease")).isValid());
    }

    void nothingOfferedRemovesTheRecord()
    {
        seedRecord(QStringLiteral("1.0.9"), 23, m_now.addSecs(3600));
        answerWith(Response::json(kNothingOffered));
        const std::unique_ptr<UpdateController> controller = makeController();
        // Grace is entered by the constructor from the record alone, before any request has gone
        // out.
        QCOMPARE(controller->state(), UpdateController::OfflineGrace);
        check(*controller);
        QCOMPARE(controller->state(), UpdateController::UpToDate);
        // The service has withdrawn the requirement, so version, deadline and response all go. If
        // they stayed, the next start would enter grace again.
        QVERIFY(!stored(QStringLiteral("requiredVersion")).isValid());
        QVERIFY(!stored(QStringLiteral("requiredDeadline")).isValid());
        QVERIFY(!stored(QStringLiteral("requiredResponse")).isValid());
        QCOMPARE(controller->graceRemainingSeconds(), 0);
    }

    // The two starting points differ while the answer is pending: a controller with nothing
    // recorded shows Checking, one in grace keeps showing OfflineGrace.
    void heldAnswerTakesNoSecondCheck_data()
    {
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<UpdateController::State>("whileHeld");
        QTest::newRow("online") << false << UpdateController::Checking;
        QTest::newRow("in grace") << true << UpdateController::OfflineGrace;
    }

    void heldAnswerTakesNoSecondCheck()
    {
        QFETCH(bool, recorded);
        QFETCH(UpdateController::State, whileHeld);
        if (recorded)
            seedRecord(QStringLiteral("1.0.9"), 23, m_now.addSecs(3600));
        Response held = Response::json(offer(false));
        // The server takes the request but keeps the answer back until release(), which gives the
        // test time to act while a check is running.
        held.held = true;
        answerWith(held);
        const std::unique_ptr<UpdateController> controller = makeController();
        controller->checkForUpdates();
        // Waits until the request has arrived, so that the calls below surely meet a check in
        // flight.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(kRoute), 1, 60000);
        QCOMPARE(controller->state(), whileHeld);

        QStringList events;
        recordSignals(*controller, events);
        // All three ways to start a check are tried. Each must be ignored while one is pending,
        // without a signal now and without a second request later.
        controller->checkForUpdates();
        controller->retry();
        controller->startupCheck();
        QVERIFY(events.isEmpty());

        m_server->release(kRoute);
        // Both rows end here: an optional offer also takes a controller out of grace.
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), UpdateController::Available, 60000);
        QCOMPARE(m_server->requestCount(kRoute), 1);
    }

    // Contrast to grace: after an online required answer, a new check does show Checking, while
    // required() stays true throughout.
    void onlineRequiredPassesChecking()
    {
        answerWith(Response::json(offer(true)));
        const std::unique_ptr<UpdateController> controller = makeController();
        check(*controller);
        QCOMPARE(controller->state(), UpdateController::Required);

        // Set after the first check has ended, so the first answer comes at once and the second is
        // the one held back.
        Response held = Response::json(offer(true));
        held.held = true;
        answerWith(held);
        controller->checkForUpdates();
        QCOMPARE(controller->state(), UpdateController::Checking);
        QVERIFY(controller->required()); // the applied offer still requires it
        m_server->release(kRoute);
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), UpdateController::Required, 60000);
    }

    // What the constructor makes of a record before any check. Version and build must be newer
    // than the running 1.0.8 with build 22, and a deadline must be present; otherwise the
    // controller starts Idle.
    void construction_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<qint64>("build");
        QTest::addColumn<qint64>("deadlineSeconds"); // from now; 0: no deadline
        QTest::addColumn<UpdateController::State>("state");
        QTest::addColumn<bool>("required");
        QTest::newRow("newer, deadline ahead")
            << "1.0.9" << qint64(23) << qint64(3600) << UpdateController::OfflineGrace << false;
        // One second past the deadline is enough: the release is required from the start, with no
        // grace and no request.
        QTest::newRow("newer, deadline passed")
            << "1.0.9" << qint64(23) << qint64(-1) << UpdateController::Required << true;
        // The recorded release is already the one running, so there is nothing left to enforce.
        // With equal versions the build number decides, as the next row shows with 23 against 22.
        QTest::newRow("the running build")
            << "1.0.8" << qint64(22) << qint64(3600) << UpdateController::Idle << false;
        QTest::newRow("same version, later build")
            << "1.0.8" << qint64(23) << qint64(3600) << UpdateController::OfflineGrace << false;
        QTest::newRow("no deadline") << "1.0.9" << qint64(23) << qint64(0) << UpdateController::Idle << false;
        QTest::newRow("no build") << "1.0.9" << qint64(-1) << qint64(3600) << UpdateController::Idle << false;
    }

    void construction()
    {
        QFETCH(QString, version);
        QFETCH(qint64, build);
        QFETCH(qint64, deadlineSeconds);
        QFETCH(UpdateController::State, state);
        QFETCH(bool, required);
        // Zero becomes an invalid date, for which seedRecord() writes no deadline key.
        seedRecord(version, build, deadlineSeconds == 0 ? QDateTime() : m_now.addSecs(deadlineSeconds));
        // A leftover key that the constructor is expected to remove, whatever the record says.
        updateSettings()->setValue(QStringLiteral("betaEnabled"), true);

        const std::unique_ptr<UpdateController> controller = makeController();
        QCOMPARE(controller->state(), state);
        QCOMPARE(controller->required(), required);
        QVERIFY(controller->errorMessage().isEmpty());
        QVERIFY(!stored(QStringLiteral("betaEnabled")).isValid());
        // The timer that ends grace runs in that state and in no other, so neither an idle nor an
        // already required client keeps ticking.
        QCOMPARE(controller->findChild<QTimer *>(QStringLiteral("graceTimer"))->isActive(),
                 state == UpdateController::OfflineGrace);
    }

    // The grace period counts from the first answer that required a release: confirming answers,
    // offline retries and restarts keep that deadline, and only another required release starts a
    // new one. A client that reaches the service now and then can therefore not put it off.
    void requiredDeadlineHoldsFromTheFirstAnswer()
    {
        // Restart builds a new controller over the same settings; GraceTick fires the timer in
        // place of waiting for it.
        enum class Step { Require23, Require24, Offline, Restart, GraceTick };
        struct Row
        {
            const char *what;
            // Both times are offsets from the first answer and not from the row before, so a row
            // can be read by itself.
            qint64 minutes; // after the first answer
            Step step;
            UpdateController::State state;
            qint64 deadlineHours; // after the first answer
        };
        using State = UpdateController::State;
        constexpr qint64 hour = 60;
        // The rows build on each other and must stay in this order. Confirming build 23 at hour 71
        // leaves the deadline at 72 and does not move it to 143. Build 24, first required at hour
        // 73, gets 73 + 72 = 145, and confirming it at hour 100 leaves that alone.
        const Row rows[] = {
            {"required answer", 0, Step::Require23, State::Required, 72},
            {"offline retry before the deadline", 71 * hour, Step::Offline, State::OfflineGrace, 72},
            {"restart in the grace period", 71 * hour, Step::Restart, State::OfflineGrace, 72},
            {"confirming answer", 71 * hour, Step::Require23, State::Required, 72},
            {"connection lost after confirming", 71 * hour + 30, Step::Offline, State::OfflineGrace, 72},
            {"grace tick past the first deadline", 72 * hour + 1, Step::GraceTick, State::Required, 72},
            {"offline retry after the deadline", 73 * hour, Step::Offline, State::Required, 72},
            {"another required release", 73 * hour, Step::Require24, State::Required, 145},
            {"restart after it", 74 * hour, Step::Restart, State::OfflineGrace, 145},
            {"offline retry", 74 * hour, Step::Offline, State::OfflineGrace, 145},
            {"confirming it again", 100 * hour, Step::Require24, State::Required, 145},
        };

        const QDateTime first = m_now;
        std::unique_ptr<UpdateController> controller = makeController();
        for (const Row &row : rows) {
            // Counted from the fixed start, so the clock does not drift from row to row.
            m_now = first.addSecs(row.minutes * 60);
            switch (row.step) {
            case Step::Require23:
            case Step::Require24:
                // The build number is what tells the two required releases apart; a repeat of the
                // same one counts as confirmation.
                answerWith(Response::json(offer(true, row.step == Step::Require23 ? 23 : 24)));
                check(*controller);
                QVERIFY2(controller->errorMessage().isEmpty(), row.what);
                break;
            case Step::Offline:
                answerWith(droppedAnswer());
                check(*controller);
                // Shows that the state came from a failed request and was not simply left over
                // from the previous row.
                QVERIFY2(controller->errorMessage() ==
                             QStringLiteral("The update service could not be reached."),
                         row.what);
                break;
            case Step::Restart:
                // The new controller is built before the assignment destroys the old one, so what
                // it knows can come only from the settings.
                controller = makeController();
                break;
            case Step::GraceTick:
                // Follows a row that ended in OfflineGrace. No request is made: the clock alone
                // turns grace into Required.
                fireTimer(*controller, "graceTimer");
                break;
            }
            const QDateTime deadline = first.addSecs(row.deadlineHours * 3600);
            QVERIFY2(
                controller->state() == row.state,
                qPrintable(
                    QStringLiteral("%1: state %2").arg(QLatin1String(row.what)).arg(controller->state())));
            // Memory and settings are checked after each step, since a deadline changed in just
            // one of them would show up only after a restart.
            QVERIFY2(controller->requiredDeadline() == deadline, row.what);
            QVERIFY2(stored(QStringLiteral("requiredDeadline")).toDateTime() == deadline, row.what);
            // At hour 71.5 with the deadline at 72, for example, 1800 seconds must remain.
            if (row.state == State::OfflineGrace)
                QVERIFY2(controller->graceRemainingSeconds() == m_now.secsTo(deadline), row.what);
        }
    }

    void restartWithoutConnection()
    {
        // The last required answer came 71 hours ago; the service is down since.
        seedRecord(QStringLiteral("1.0.9"), 23, m_now.addSecs(3600));
        Options options;
        {
            // The server lives just long enough to give its URL. After this block nobody listens
            // there, so the connection fails.
            FixtureServer gone;
            QVERIFY(gone.listen());
            options.baseUrl = gone.url();
        }
        const std::unique_ptr<UpdateController> controller = makeController(options);
        QCOMPARE(controller->state(), UpdateController::OfflineGrace);
        // In grace from construction, but not yet required: that flag waits for the first failed
        // check, as the lines below show.
        QVERIFY(!controller->required());
        QCOMPARE(controller->graceRemainingSeconds(), 3600);

        QStringList events;
        recordSignals(*controller, events);
        check(*controller);
        QCOMPARE(controller->state(), UpdateController::OfflineGrace);
        QVERIFY(!controller->errorMessage().isEmpty());
        QVERIFY(controller->required());
        // There is a single "state" because grace does not pass through Checking. The "candidate"
        // comes with required() turning true.
        QCOMPARE(events, QStringList({"state", "candidate"}));

        events.clear();
        // Half of the 3600 seconds pass. A tick inside the grace period reports the remaining time
        // and changes nothing else.
        m_now = m_now.addSecs(1800);
        fireTimer(*controller, "graceTimer");
        QCOMPARE(controller->state(), UpdateController::OfflineGrace);
        QCOMPARE(events, QStringList({"grace"}));
        QCOMPARE(controller->graceRemainingSeconds(), 1800);

        events.clear();
        // 1800 + 1801 = 3601 seconds since the start, one past the deadline, so this tick ends the
        // grace period.
        m_now = m_now.addSecs(1801);
        fireTimer(*controller, "graceTimer");
        QCOMPARE(controller->state(), UpdateController::Required);
        QCOMPARE(controller->errorMessage(), QStringLiteral("The required-update grace period has expired."));
        QVERIFY(controller->required());
        QCOMPARE(events, QStringList({"state", "candidate", "grace"}));
        QVERIFY(recordKept());

        events.clear();
        // Once expired, another tick does not announce the state or the candidate a second time.
        fireTimer(*controller, "graceTimer");
        QCOMPARE(events, QStringList({"grace"}));
    }

    // The remaining time is measured against the latest time seen, so turning the clock back gains
    // nothing.
    void clockSetBackNeverLengthensGrace()
    {
        const std::unique_ptr<UpdateController> controller = makeController();
        QCOMPARE(controller->graceRemainingSeconds(), 0);

        answerWith(Response::json(offer(true)));
        check(*controller);
        QCOMPARE(controller->graceRemainingSeconds(), 259200);
        m_now = m_now.addSecs(3600);
        QCOMPARE(controller->graceRemainingSeconds(), 259200 - 3600);
        // A day back from one hour in. The answer stays at 255600 seconds, the value already
        // reached, instead of rising above it.
        m_now = m_now.addDays(-1);
        QCOMPARE(controller->graceRemainingSeconds(), 259200 - 3600);
        // Start + 1 hour - 1 day + 5 days is 4 days and 1 hour after the start, beyond the 3 days
        // of grace.
        m_now = m_now.addDays(5);
        QCOMPARE(controller->graceRemainingSeconds(), 0);
        // Back before the start again, but a grace period that has been seen to run out stays at
        // zero.
        m_now = m_now.addDays(-5);
        QCOMPARE(controller->graceRemainingSeconds(), 0);
    }

    // Two spellings of the same instant; the second has a zone offset that must be taken into
    // account.
    void serverDateMovesTheClock_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("HTTP date") << QByteArray("http");
        QTest::newRow("RFC 2822 with offset") << QByteArray("rfc2822");
    }

    void serverDateMovesTheClock()
    {
        QFETCH(QByteArray, format);
        // Two hours ahead of the local clock: 11:30 against 09:30.
        const QDateTime ahead = m_now.addSecs(7200);
        // With the offset of 3600 seconds the text reads 12:30:00 +0100, which is still 11:30 UTC.
        // Dropping the offset would store a time one hour too late.
        const QByteArray date = format == "http"
                                    ? httpDate(ahead)
                                    : ahead.toOffsetFromUtc(3600).toString(Qt::RFC2822Date).toLatin1();
        answerWith(Response::json(offer(true)).withHeader("Date", date));
        const std::unique_ptr<UpdateController> controller = makeController();
        check(*controller);

        QCOMPARE(stored(QStringLiteral("highestObservedUtc")).toDateTime(), ahead);
        // Grace starts at the server's time, which is ahead of the local one, so the deadline is
        // 11:30 on 4 June.
        QCOMPARE(controller->requiredDeadline(), ahead.addSecs(259200));
        // Measured from the local 09:30 this would be 266400 seconds; the full 259200 shows that
        // the server's time is used here as well.
        QCOMPARE(controller->graceRemainingSeconds(), 259200);
    }

    // A record of the release that is already running must not put the client into grace when the
    // service fails: the check ends in a plain error and the record is removed.
    void installedRecordGoesAtOfflineEnforcement()
    {
        seedRecord(QStringLiteral("1.0.8"), 22, m_now.addSecs(3600));
        answerWith(Response(503));
        const std::unique_ptr<UpdateController> controller = makeController();
        QCOMPARE(controller->state(), UpdateController::Idle);
        check(*controller);
        QCOMPARE(controller->state(), UpdateController::Error);
        QVERIFY(!controller->required());
        QVERIFY(!stored(QStringLiteral("requiredVersion")).isValid());
        QVERIFY(!stored(QStringLiteral("requiredDeadline")).isValid());
    }

    // Each block holds one controller, and leaving the block ends that run, so the next controller
    // knows of the dismissal through the settings alone.
    void dismissalOutlivesRestarts()
    {
        answerWith(Response::json(offer(false)));
        {
            const std::unique_ptr<UpdateController> controller = makeController();
            check(*controller);
            QStringList events;
            recordSignals(*controller, events);
            controller->dismiss();
            QVERIFY(controller->dismissed());
            QCOMPARE(events, QStringList({"dismissed"}));
            // Version and build are stored together. That is why the same version with build 24 is
            // offered again below: "1.0.9/23" no longer matches it.
            QCOMPARE(stored(QStringLiteral("dismissedRelease")).toString(), QStringLiteral("1.0.9/23"));
        }
        {
            const std::unique_ptr<UpdateController> controller = makeController();
            // The same offer arrives again, and the stored dismissal is applied to it without
            // another dismiss().
            check(*controller);
            QVERIFY(controller->dismissed());
        }
        answerWith(Response::json(offer(false, 24)));
        const std::unique_ptr<UpdateController> controller = makeController();
        check(*controller);
        QCOMPARE(controller->availableBuildNumber(), 24);
        QVERIFY(!controller->dismissed());
    }

    void failuresKeepTheRecord_data()
    {
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<UpdateController::State>("state");
        QTest::newRow("no record") << false << UpdateController::Error;
        QTest::newRow("record") << true << UpdateController::OfflineGrace;
    }

    // Three ways for the request to fail, each from a fresh start. None may remove a record or
    // invent one.
    void failuresKeepTheRecord()
    {
        QFETCH(bool, recorded);
        QFETCH(UpdateController::State, state);
        // Clears the whole group first, so the observed time or record of one part cannot colour
        // the next. It has to run before the next controller is made, which reads the result.
        const auto seed = [&] {
            updateSettings()->remove(QString());
            if (recorded)
                seedRecord(QStringLiteral("1.0.9"), 23, m_now.addSecs(3600));
        };

        // The network layer's own transfer time-out ends the request before the discovery's.
        seed();
        answerWith(Response::hung());
        Options shortTransfer;
        // 200 ms against a discovery time-out of 30000, so the transfer limit is the one that
        // fires.
        shortTransfer.transferTimeoutMs = 200;
        std::unique_ptr<UpdateController> controller = makeController(shortTransfer);
        check(*controller);
        QCOMPARE(controller->state(), state);
        QCOMPARE(controller->errorMessage(), QStringLiteral("The update service timed out."));
        QCOMPARE(recordKept(), recorded);

        // The discovery's own time-out.
        seed();
        Options shortDiscovery;
        // The other way round: 200 ms against a transfer limit of 20000. Both time-outs must read
        // the same to the user.
        shortDiscovery.discoveryTimeoutMs = 200;
        controller = makeController(shortDiscovery);
        check(*controller);
        QCOMPARE(controller->state(), state);
        QCOMPARE(controller->errorMessage(), QStringLiteral("The update service timed out."));
        QCOMPARE(recordKept(), recorded);

        // A redirect to plain HTTP is refused before anything reaches the target.
        seed();
        FixtureServer plain(FixtureServer::Transport::PlainHttp);
        QVERIFY(plain.listen());
        // If the redirect were followed, this answer would end in UpToDate and remove the record,
        // so the state and record checks would fail too.
        plain.setResponse(kRoute, Response::json(kNothingOffered));
        answerWith(Response::redirect(plain.url(kRoute).toEncoded()));
        controller = makeController();
        check(*controller);
        QCOMPARE(controller->state(), state);
        QCOMPARE(controller->errorMessage(), QStringLiteral("The release service URL is not secure."));
        QCOMPARE(recordKept(), recorded);
        QCOMPARE(plain.totalRequestCount(), 0);
    }

    // Where a redirect may lead: a different origin is accepted as long as it is HTTPS, carries no
    // user name and is not a loopback address literal.
    void redirectTargets_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("followed");
        QTest::newRow("another https origin") << QStringLiteral("other") << true;
        QTest::newRow("plain http") << QStringLiteral("plain") << false;
        QTest::newRow("user information") << QStringLiteral("user") << false;
        QTest::newRow("loopback address literal") << QStringLiteral("loopback") << false;
    }

    void redirectTargets()
    {
        QFETCH(QString, target);
        QFETCH(bool, followed);
        FixtureServer other;
        FixtureServer plain(FixtureServer::Transport::PlainHttp);
        QVERIFY(other.listen());
        QVERIFY(plain.listen());
        const QString landing = QStringLiteral("/landing");
        other.setResponse(landing, Response::json(offer(false)));
        plain.setResponse(landing, Response::json(offer(false)));
        // The "user" and "loopback" rows start from the very URL that is followed in the first row
        // and change one part of it, so that part alone explains the refusal.
        QUrl location = other.url(landing);
        if (target == QLatin1String("plain"))
            location = plain.url(landing);
        else if (target == QLatin1String("user"))
            location.setUserName(QStringLiteral("u"));
        else if (target == QLatin1String("loopback"))
            location.setHost(QStringLiteral("127.0.0.1"));
        answerWith(Response::redirect(location.toEncoded()));

        const std::unique_ptr<UpdateController> controller = makeController();
        check(*controller);
        // The accepted redirect must be fetched exactly once and without credentials.
        if (followed) {
            QCOMPARE(controller->state(), UpdateController::Available);
            QCOMPARE(other.requestCount(landing), 1);
            QVERIFY(!other.requests(landing).first().hasHeader("Authorization"));
            return;
        }
        QCOMPARE(controller->state(), UpdateController::Error);
        QCOMPARE(controller->errorMessage(), QStringLiteral("The release service URL is not secure."));
        // Counts both servers together: a refused target must not see even one request, whichever
        // server it points to.
        QCOMPARE(other.totalRequestCount() + plain.totalRequestCount(), 0);
    }

    // Five redirects are the most a check follows; the sixth is refused.
    void redirectChainLength_data()
    {
        QTest::addColumn<int>("redirects");
        QTest::addColumn<bool>("followed");
        QTest::newRow("five") << 5 << true;
        QTest::newRow("six") << 6 << false;
    }

    void redirectChainLength()
    {
        QFETCH(int, redirects);
        QFETCH(bool, followed);
        // The release route gives the first redirect, to /hop1, and each hop gives the next. For
        // five redirects the chain is route, /hop1 and so on to /hop5, which holds the offer.
        const auto hop = [](int index) { return QStringLiteral("/hop%1").arg(index); };
        answerWith(Response::redirect(hop(1).toLatin1()));
        for (int index = 1; index < redirects; ++index)
            m_server->setResponse(hop(index), Response::redirect(hop(index + 1).toLatin1()));
        m_server->setResponse(hop(redirects), Response::json(offer(false)));

        const std::unique_ptr<UpdateController> controller = makeController();
        check(*controller);
        // The hops before the last are reached in both rows. With six redirects, /hop5 still
        // answers but its pointer to /hop6 is not followed, so the last hop counts zero.
        for (int index = 1; index < redirects; ++index)
            QCOMPARE(m_server->requestCount(hop(index)), 1);
        QCOMPARE(m_server->requestCount(hop(redirects)), followed ? 1 : 0);
        QCOMPARE(controller->state(), followed ? UpdateController::Available : UpdateController::Error);
    }

    // The requirement can come from an online answer or from an expired record enforced after a
    // failure; an answer offering nothing must lift either.
    void nothingOfferedLiftsTheRequirement_data()
    {
        QTest::addColumn<bool>("enforcedOffline");
        QTest::newRow("required answer") << false;
        QTest::newRow("enforced offline") << true;
    }

    void nothingOfferedLiftsTheRequirement()
    {
        QFETCH(bool, enforcedOffline);
        // Made while the group is still empty, so it starts without a record. The one seeded below
        // is picked up when the failed check enforces it.
        const std::unique_ptr<UpdateController> controller = makeController();
        if (enforcedOffline) {
            // The deadline passed a second ago, so the failure leads straight to Required and not
            // into grace.
            seedRecord(QStringLiteral("1.0.9"), 23, m_now.addSecs(-1));
            answerWith(Response(503));
        } else {
            answerWith(Response::json(offer(true)));
        }
        check(*controller);
        QCOMPARE(controller->state(), UpdateController::Required);
        QVERIFY(controller->required());

        answerWith(Response::json(kNothingOffered));
        QStringList events;
        recordSignals(*controller, events);
        check(*controller);
        QCOMPARE(controller->state(), UpdateController::UpToDate);
        QVERIFY(!controller->required());
        // The loss of the requirement is announced once, not once for each field or record key
        // that is cleared.
        QCOMPARE(events.count(QStringLiteral("candidate")), 1);
        QVERIFY(!stored(QStringLiteral("requiredVersion")).isValid());
    }

    // Quitting during a check must leave no trace, although the server may still send its answer.
    void destroyedControllerIgnoresItsAnswer()
    {
        // A required offer would write both a record and an observed time if it were handled, so
        // any handling would show in the settings.
        Response held = Response::json(offer(true));
        held.held = true;
        answerWith(held);
        std::unique_ptr<UpdateController> controller = makeController();
        controller->checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(kRoute), 1, 60000);
        // Has to be connected before the controller goes, because closing its connection may
        // already end the response.
        QSignalSpy finished(m_server.get(), &FixtureServer::responseFinished);
        controller.reset();

        // The answer goes out, or the connection closes first; either way nothing is recorded.
        m_server->release(kRoute);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 60000);
        // Gives the event loop one more turn, so that anything still queued for the dead
        // controller would have run before the settings are read.
        QTest::qWait(0);
        QVERIFY(!stored(QStringLiteral("requiredVersion")).isValid());
        QVERIFY(!stored(QStringLiteral("highestObservedUtc")).isValid());
    }
};

QTEST_MAIN(tst_UpdateDiscovery)
#include "tst_UpdateDiscovery.moc"
