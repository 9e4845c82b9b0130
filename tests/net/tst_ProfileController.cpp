/*
 * Drives ProfileController against a scripted local server and checks its requests, its state and
 * the exact order of its signals. Each test signs in first, which also makes the process-wide
 * identity fetch a profile and then clears the server's log, so later counts cover the test alone.
 * Answers are scripted by path before the call that asks for them; a held answer waits for
 * release(), which lets a test look at the moment in between. EventLog puts signals, requests and
 * one kind of log record into a single sequence.
 */
#include "net/ProfileController.h"
#include "net/UserIdentityController.h"
#include "tests/net/ProcessWideSession.h"
#include "testsupport/LogRecorder.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMetaMethod>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using quorin::test::FixtureServer;
using quorin::test::LogRecorder;
using quorin::test::ProcessWideSession;

namespace {

// Scripts and counts go by the path with its query, so profile loads are kept apart from saves and
// deletions, which go to the plain user path.
const QString kProfilePath = QStringLiteral("users/me?include=enrollments");
// Saving and deleting share this path and differ by method, PATCH or DELETE, so the counts have to
// name the method.
const QString kUserPath = QStringLiteral("users/me");
const QString kPasswordPath = QStringLiteral("users/me/change-password");
const QString kInstitutionsPath = QStringLiteral("institutions");
// The id matches the user signIn() uses. The text has to end with its closing brace, which
// loadReportsTheEducationShape_data() cuts off to append a member.
const QByteArray kFullProfile = R"({"id":"u-profile","fullName":"Salma Adel","nickname":"salma",
    "mobileNumber":"+201012345678","yearId":"y-2",
    "year":{"id":"y-2","value":2,"institution":{"id":"i-1","name":"Cairo University","educationLevel":"UNIVERSITY"}},
    "enrollments":[{"courseId":"c-101"}]})";

// One object for the whole process, so it outlives the controllers and what a test does to it has
// to be waited for before the test ends.
UserIdentityController *identity()
{
    return UserIdentityController::instance();
}

// Every signal of the objects it watches, by name and in order ("stateChanged" with the state it
// announces), the requests as the server receives them, and the "education_shape" records where
// they fall among the signals.
class EventLog : public QObject
{
    Q_OBJECT

public:
    // Records already present are counted as seen; otherwise the first event would bring in shapes
    // from before this log began.
    explicit EventLog(const LogRecorder &log)
        : m_log(log)
        , m_shapesSeen(log.withEvent(QStringLiteral("education_shape")).size())
    {
    }

    QStringList events;

    // The prefix tells apart signals of the same kind from two objects, such as the controller and
    // the identity. It is stored by object and looked up again when a signal arrives.
    void watch(QObject *object, const QString &prefix = QString())
    {
        const QMetaObject *meta = object->metaObject();
        // The slot is found by its text signature, so renaming record() without changing this
        // string would leave nothing to connect to.
        const QMetaMethod record = staticMetaObject.method(staticMetaObject.indexOfSlot("record()"));
        // Starting at the offset covers the signals the object's own class declares and leaves out
        // inherited ones such as destroyed().
        for (int index = meta->methodOffset(); index < meta->methodCount(); ++index) {
            if (meta->method(index).methodType() == QMetaMethod::Signal)
                connect(object, meta->method(index), this, record);
        }
        m_prefixes.insert(object, prefix);
    }

    void watchServer(FixtureServer &server)
    {
        // The request is noted when the server gets it, which is later than the call that sent it:
        // signals emitted in between stand before it in the sequence.
        connect(&server, &FixtureServer::requestReceived, this,
                [this](const FixtureServer::Request &request) {
                    noteRecords();
                    events.append(QStringLiteral("request:%1 %2")
                                      .arg(QString::fromUtf8(request.method),
                                           QString::fromUtf8(request.target.mid(8)))); // after "/api/v1/"
                });
    }

private Q_SLOTS:
    void record()
    {
        // Records written since the last event belong before this signal, so they are added first.
        noteRecords();
        QString name = m_prefixes.value(sender()) + QString::fromLatin1(senderSignal().name());
        // The state is read while the signal is being emitted. Read later it would show the final
        // value, and short steps such as "ready" between two calls would be lost.
        if (name == QLatin1String("stateChanged"))
            name += QLatin1Char(':') + sender()->property("state").toString();
        events.append(name);
    }

private:
    // The sender and its signal index are known only inside a slot that a signal has called, so
    // this works from record() and nowhere else.
    [[nodiscard]] QMetaMethod senderSignal() const
    {
        return sender()->metaObject()->method(senderSignalIndex());
    }

    void noteRecords()
    {
        // The recorder is polled rather than connected to, so a record shows up with the next
        // signal or request. One written after the last event does not appear.
        const qsizetype shapes = m_log.withEvent(QStringLiteral("education_shape")).size();
        for (; m_shapesSeen < shapes; ++m_shapesSeen)
            events.append(QStringLiteral("education_shape"));
    }

    QHash<QObject *, QString> m_prefixes;
    const LogRecorder &m_log;
    qsizetype m_shapesSeen;
};

QVariantMap profileValues(const ProfileController &controller)
{
    QVariantMap values;
    // The values are read by property name, as a page would read them. A misspelt name gives an
    // invalid value and no error, so new names need care.
    for (const char *name :
         {"fullName", "phoneNumber", "nickname", "institutionId", "yearId", "educationLevel", "enrollments"})
        values.insert(QLatin1String(name), controller.property(name));
    return values;
}

} // namespace

class tst_ProfileController : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests of this class; its own init() runs before each of them.
    ProcessWideSession m_session;
    // Held by pointer so that each test, and each data row, gets a new recorder with no records
    // from the one before.
    std::unique_ptr<LogRecorder> m_log;

    FixtureServer &server() { return m_session.server(); }

    void script(const QString &path, const FixtureServer::Response &response)
    {
        m_session.script(path, response);
    }
    void scriptSequence(const QString &path, const QList<FixtureServer::Response> &responses)
    {
        m_session.scriptSequence(path, responses);
    }
    void release(const QString &path) { m_session.release(path); }
    [[nodiscard]] QList<FixtureServer::Request> requests(const QByteArray &method, const QString &path)
    {
        return m_session.requests(method, path);
    }
    // Marks an answer to be kept back until release() is called for its path, while the request
    // itself is received and counted.
    static FixtureServer::Response held(FixtureServer::Response response)
    {
        return ProcessWideSession::held(std::move(response));
    }

    void waitForRequests(const QByteArray &method, const QString &path, int count)
    {
        // On a timeout the macro returns from this helper only. The test is marked as failed, but
        // its body goes on after the call.
        QTRY_COMPARE_WITH_TIMEOUT(requests(method, path).size(), count, 60000);
    }

    // Signed in, with the identity's own fetch of the sign-in done.
    void signIn()
    {
        // Scripted first because signing in makes the identity fetch this path at once.
        script(kProfilePath, FixtureServer::Response::json(kFullProfile));
        QVERIFY(m_session.signIn(QStringLiteral("u-profile")));
        // Without this wait the identity's fetch could still be under way, and take an answer that
        // the test scripts for the controller.
        QTRY_COMPARE_WITH_TIMEOUT(identity()->profileState(), UserIdentityController::Ready, 60000);
        // The requests of the sign-in are forgotten, so a test can expect exact totals.
        server().clearLog();
    }

    void loadProfile(ProfileController &controller, const FixtureServer::Response &response)
    {
        script(kProfilePath, response);
        // The spy has to be in place before the call, or an early signal would be missed.
        QSignalSpy loaded(&controller, &ProfileController::profileLoaded);
        controller.fetchProfile();
        // Only for answers that load: a failing one emits no profileLoaded and would wait out the
        // full minute.
        QVERIFY(loaded.wait(60000));
    }

private Q_SLOTS:
    void initTestCase() { m_session.initTestCase(); }
    void init()
    {
        m_session.init();
        m_log = std::make_unique<LogRecorder>();
    }
    // Runs after each test and each row, also after a failed one, so no recorder is carried over.
    void cleanup() { m_log.reset(); }

    void startsIdle()
    {
        // Creating the controller starts nothing: idle is the state before the first call,
        // distinct from ready.
        const ProfileController controller;
        QCOMPARE(controller.state(), QStringLiteral("idle"));
        QVERIFY(!controller.isLoading());
        QCOMPARE(controller.failure(), AppFailure());
        QCOMPARE(controller.institutions(), QVariantList());
    }

    void callsWhileLoadingDoNothing()
    {
        signIn();
        ProfileController controller;
        script(kProfilePath, held(FixtureServer::Response::json(kFullProfile)));
        script(kInstitutionsPath, FixtureServer::Response::json(R"([{"id":"i-1","name":"North School"}])"));
        controller.fetchProfile();
        // The loading flag is set within the call, before any answer, so a second call made at
        // once is already blocked.
        QVERIFY(controller.isLoading());
        waitForRequests("GET", kProfilePath, 1);
        // Attached after the load has started, so the signals of that start are not in the list.
        EventLog log(*m_log);
        log.watch(&controller);

        controller.fetchProfile();
        controller.updateProfile(QStringLiteral("Salma"), QStringLiteral("salma"), QString());
        controller.changePassword(QStringLiteral("old"), QStringLiteral("new"));
        controller.deleteAccount();
        // A blocked call is silent: no failure, no error signal, no change of state. The page does
        // not learn that it was ignored.
        QCOMPARE(log.events, QStringList());

        // The institutions are not guarded: they go out while the profile loads.
        controller.fetchInstitutions();
        waitForRequests("GET", kInstitutionsPath, 1);
        // The list arrives with a single signal. The state stays as it is, because the profile is
        // still loading.
        QTRY_COMPARE_WITH_TIMEOUT(log.events, QStringList{QStringLiteral("institutionsChanged")}, 60000);
        release(kProfilePath);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isLoading(), 60000);

        // Counted after the load has ended, which also shows that the blocked calls were not
        // queued to run later.
        QCOMPARE(requests("GET", kProfilePath).size(), 1);
        QCOMPARE(requests("PATCH", kUserPath).size(), 0);
        QCOMPARE(requests("POST", kPasswordPath).size(), 0);
        QCOMPARE(requests("DELETE", kUserPath).size(), 0);
        // One profile load and one institutions load; none of the four blocked calls got through.
        QCOMPARE(server().totalRequestCount(), 2);
    }

    void invalidEditsAreRefusedBeforeSending_data()
    {
        QTest::addColumn<QString>("fullName");
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");

        const QString nicknameMessage = QStringLiteral("Nickname must contain 1–64 characters.");
        const QString requiredMessage = QStringLiteral("Enter a full name and quiz nickname.");
        // With both names missing, the nickname check comes first and decides the code and the
        // message.
        QTest::newRow("all empty: the nickname first")
            << QString() << QString() << QStringLiteral("NICKNAME_INVALID") << nicknameMessage;
        QTest::newRow("nickname of spaces") << QStringLiteral("Salma") << QStringLiteral("   ")
                                            << QStringLiteral("NICKNAME_INVALID") << nicknameMessage;
        QTest::newRow("nickname of 65") << QStringLiteral("Salma") << QStringLiteral("n").repeated(65)
                                        << QStringLiteral("NICKNAME_INVALID") << nicknameMessage;
        // The nickname is valid here, so the check of the full name is reached; spaces do not
        // count as a name.
        QTest::newRow("full name of spaces") << QStringLiteral("   ") << QStringLiteral("salma")
                                             << QStringLiteral("PROFILE_REQUIRED_FIELDS") << requiredMessage;
    }

    void invalidEditsAreRefusedBeforeSending()
    {
        QFETCH(QString, fullName);
        QFETCH(QString, nickname);
        QFETCH(QString, code);
        QFETCH(QString, message);
        signIn();
        ProfileController controller;
        EventLog log(*m_log);
        log.watch(&controller);
        QSignalSpy refused(&controller, &ProfileController::profileUpdateError);

        controller.updateProfile(fullName, nickname, QString());

        const AppFailure expected = AppFailure::local(code, message, QStringLiteral("validation"), false);
        // The failure and the state are set before profileUpdateError goes out, so its handler can
        // read them from the controller. There is no loadingStatusChanged: a refused edit does not
        // enter loading.
        QCOMPARE(log.events,
                 (QStringList{QStringLiteral("failedOperationChanged"), QStringLiteral("failureChanged"),
                              QStringLiteral("stateChanged:failed"), QStringLiteral("profileUpdateError")}));
        QCOMPARE(refused.first().first().value<AppFailure>(), expected);
        QCOMPARE(controller.failure(), expected);
        QVERIFY(!controller.isLoading());

        // A valid save afterwards is the first request the server sees.
        script(kUserPath, held(FixtureServer::Response::json("{}")));
        // The answer to this save is held, so no reload follows it and the total of 1 shows that
        // the refused edit sent nothing.
        controller.updateProfile(QStringLiteral("Salma"), QStringLiteral("salma"), QString());
        waitForRequests("PATCH", kUserPath, 1);
        QCOMPARE(server().totalRequestCount(), 1);
    }

    void saveSendsTheTrimmedEditWithANullYear()
    {
        signIn();
        script(kUserPath, FixtureServer::Response::json("{}"));
        ProfileController controller;
        QSignalSpy updated(&controller, &ProfileController::profileUpdated);

        controller.updateProfile(QStringLiteral(" Salma Adel "), QStringLiteral(" salma "),
                                 QStringLiteral("  "));
        // The signal comes only after the save and the reload behind it, so the PATCH is surely in
        // the server's log by now.
        QVERIFY(updated.wait(60000));

        const QList<FixtureServer::Request> sent = requests("PATCH", kUserPath);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().header("Content-Type"), QByteArray("application/json"));
        // The whole object is compared: the names are trimmed, and a year of spaces goes out as an
        // explicit null, not as a missing member.
        QCOMPARE(QJsonDocument::fromJson(sent.first().body).object(),
                 (QJsonObject{{QStringLiteral("fullName"), QStringLiteral("Salma Adel")},
                              {QStringLiteral("nickname"), QStringLiteral("salma")},
                              {QStringLiteral("yearId"), QJsonValue::Null}}));
    }

    void successfulSaveAnnouncesItselfWhenTheIdentityCaughtUp()
    {
        signIn();
        ProfileController controller;
        script(kUserPath, FixtureServer::Response::json("{}"));
        // The page's reload answers at once; the identity's refresh after it waits.
        scriptSequence(kProfilePath, {FixtureServer::Response::json(kFullProfile),
                                      held(FixtureServer::Response::json(kFullProfile))});
        // The controller, the identity and the server all write to one log, which makes their
        // order relative to each other testable.
        EventLog log(*m_log);
        log.watch(&controller);
        log.watch(identity(), QStringLiteral("identity:"));
        log.watchServer(server());

        controller.updateProfile(QStringLiteral("Salma Adel"), QStringLiteral("salma"),
                                 QStringLiteral("y-2"));
        // The second load of this path is the identity's refresh, still held, so the list below
        // ends there.
        waitForRequests("GET", kProfilePath, 2);

        // Each of the two calls opens with failureChanged and "ready", goes to "loading", and
        // returns to "ready". So "ready" shows up between the save and the reload and does not
        // mean that the save is complete; that is what profileUpdated is for.
        const QStringList untilIdentityRefresh{
            QStringLiteral("failureChanged"),
            QStringLiteral("stateChanged:ready"),
            QStringLiteral("loadingStatusChanged"),
            QStringLiteral("stateChanged:loading"),
            QStringLiteral("request:PATCH users/me"),
            QStringLiteral("loadingStatusChanged"),
            QStringLiteral("stateChanged:ready"),
            QStringLiteral("failureChanged"),
            QStringLiteral("stateChanged:ready"),
            QStringLiteral("loadingStatusChanged"),
            QStringLiteral("stateChanged:loading"),
            QStringLiteral("request:GET users/me?include=enrollments"),
            QStringLiteral("loadingStatusChanged"),
            QStringLiteral("stateChanged:ready"),
            QStringLiteral("education_shape"),
            QStringLiteral("profileLoaded"),
            QStringLiteral("identity:loadingChanged"),
            QStringLiteral("identity:profileStateChanged"),
            QStringLiteral("request:GET users/me?include=enrollments"),
        };
        // The identity has started its refresh but not finished it, and profileUpdated is not in
        // the list yet.
        QCOMPARE(log.events, untilIdentityRefresh);

        release(kProfilePath);
        QTRY_VERIFY_WITH_TIMEOUT(!identity()->loading(), 60000);
        // The save is announced after identityChanged and before the identity's own
        // profileStateChanged, so a page that reacts to it already finds the new identity.
        QCOMPARE(log.events.mid(untilIdentityRefresh.size()),
                 (QStringList{QStringLiteral("identity:loadingChanged"),
                              QStringLiteral("identity:identityChanged"), QStringLiteral("profileUpdated"),
                              QStringLiteral("identity:profileStateChanged")}));
        QCOMPARE(controller.fullName(), QStringLiteral("Salma Adel"));
        QCOMPARE(controller.state(), QStringLiteral("ready"));
    }

    void saveIsDoneAtOnceWhenTheIdentityStartsNoRefresh()
    {
        signIn();
        ProfileController controller;
        script(kUserPath, FixtureServer::Response::json("{}"));
        // Holding the reload gives the test time to sign out between the save and its end.
        script(kProfilePath, held(FixtureServer::Response::json(kFullProfile)));
        controller.updateProfile(QStringLiteral("Salma Adel"), QStringLiteral("salma"), QString());
        waitForRequests("GET", kProfilePath, 1);
        // Signed out, the identity has nothing to fetch.
        m_session.signOut();
        // Attached after signing out, so the list starts with the end of the reload.
        EventLog log(*m_log);
        log.watch(&controller);

        release(kProfilePath);
        QTRY_VERIFY_WITH_TIMEOUT(log.events.contains(QStringLiteral("profileUpdated")), 60000);

        // With no refresh to wait for, profileUpdated follows profileLoaded directly. Waiting
        // regardless would leave the page without an answer to its save.
        QCOMPARE(log.events,
                 (QStringList{QStringLiteral("loadingStatusChanged"), QStringLiteral("stateChanged:ready"),
                              QStringLiteral("education_shape"), QStringLiteral("profileLoaded"),
                              QStringLiteral("profileUpdated")}));
        QVERIFY(!identity()->loading());
        // The one load is the controller's reload; the identity added none.
        QCOMPARE(requests("GET", kProfilePath).size(), 1);
    }

    void saveWaitsForTheIdentityRefreshAlreadyRunning()
    {
        signIn();
        ProfileController controller;
        script(kUserPath, FixtureServer::Response::json("{}"));
        // Answers are handed out in the order of the requests: the held one is for the identity,
        // the immediate one for the save's reload.
        scriptSequence(kProfilePath, {held(FixtureServer::Response::json(kFullProfile)),
                                      FixtureServer::Response::json(kFullProfile)});
        identity()->fetchProfile();
        // The identity's request has to arrive before the save starts, or the two would swap
        // answers.
        waitForRequests("GET", kProfilePath, 1);
        QSignalSpy updated(&controller, &ProfileController::profileUpdated);
        QSignalSpy loaded(&controller, &ProfileController::profileLoaded);

        controller.updateProfile(QStringLiteral("Salma Adel"), QStringLiteral("salma"), QString());
        QVERIFY(loaded.wait(60000));
        // The reload is done, but the identity is still busy, so the save stays unannounced.
        QCOMPARE(updated.count(), 0);

        release(kProfilePath);
        QVERIFY(updated.wait(60000));
        // The running refresh is used and no second one is started: one load by the identity, one
        // by the controller.
        QCOMPARE(requests("GET", kProfilePath).size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!identity()->loading(), 60000);
        // Checked again once the identity is idle, so that a late second announcement would be
        // seen.
        QCOMPARE(updated.count(), 1);
    }

    void saveWhoseReloadFailsIsNeverAnnounced()
    {
        signIn();
        ProfileController controller;
        script(kUserPath, FixtureServer::Response::json("{}"));
        // The save itself succeeds; only the reload after it gets the 500.
        script(kProfilePath, FixtureServer::Response::json(R"({"message":"down"})", 500));
        QSignalSpy updated(&controller, &ProfileController::profileUpdated);
        QSignalSpy failed(&controller, &ProfileController::profileError);

        controller.updateProfile(QStringLiteral("Salma Adel"), QStringLiteral("salma"), QString());
        QVERIFY(failed.wait(60000));

        // The reload's failure is reported by profileError, the signal for loads, and not by
        // profileUpdateError.
        QCOMPARE(failed.first().first().value<AppFailure>().code, QStringLiteral("HTTP_500"));
        QCOMPARE(controller.state(), QStringLiteral("failed"));
        // A later load does not take the failed save's identity refresh with it.
        loadProfile(controller, FixtureServer::Response::json(kFullProfile));
        // The failed reload and this load make 2. A third would mean that the pending identity
        // refresh had survived the failure.
        QCOMPARE(requests("GET", kProfilePath).size(), 2);
        QVERIFY(!identity()->loading());
        QCOMPARE(updated.count(), 0);
        QCOMPARE(controller.state(), QStringLiteral("ready"));
    }

    void answerThatIsNotAProfileFailsAndKeepsTheForm_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("array") << QByteArray(R"([{"fullName":"Salma"}])");
        QTest::newRow("no body") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("<html>");
        // The id and the list are well formed, so the number in place of the name is enough to
        // refuse the answer.
        QTest::newRow("name a number") << QByteArray(R"({"id":"u-profile","fullName":7,"enrollments":[]})");
        // Well-formed objects that are no profile: the form would show them blank.
        QTest::newRow("empty object") << QByteArray("{}");
        QTest::newRow("error object") << QByteArray(R"({"error":"Something went wrong"})");
        // Members that are present but null count for nothing, so this is refused like the empty
        // object.
        QTest::newRow("members null")
            << QByteArray(R"({"id":null,"fullName":null,"nickname":null,"enrollments":null})");
    }

    // An empty form shown as a loaded profile was a failure reported as success.
    void answerThatIsNotAProfileFailsAndKeepsTheForm()
    {
        QFETCH(QByteArray, body);
        signIn();
        ProfileController controller;
        // A good profile comes first, so there are values that the bad answer could overwrite.
        loadProfile(controller, FixtureServer::Response::json(kFullProfile));
        const QVariantMap full = profileValues(controller);
        EventLog log(*m_log);
        log.watch(&controller);

        // Status and content type are those of a success, so only the body can cause the failure.
        script(kProfilePath, FixtureServer::Response(200, body, "application/json"));
        QSignalSpy failed(&controller, &ProfileController::profileError);
        controller.fetchProfile();
        QVERIFY(failed.wait(60000));

        // All seven values are compared, since a partly overwritten form would be as wrong as an
        // empty one.
        QCOMPARE(profileValues(controller), full);
        QCOMPARE(log.events.count(QStringLiteral("profileLoaded")), 0);
        QCOMPARE(controller.state(), QStringLiteral("failed"));
        QCOMPARE(controller.failure().code, QStringLiteral("INVALID_RESPONSE"));
        QCOMPARE(controller.failure().userMessage,
                 QStringLiteral("The server sent an answer this version cannot read."));
        QCOMPARE(controller.failedOperation(), QStringLiteral("load"));
        // A refused body is logged once as a failed request, although the status was 200.
        QCOMPARE(m_log->withEvent(QStringLiteral("request_failed")).size(), 1);
    }

    void loadReportsTheEducationShape_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QVariantMap>("shape");

        // The arguments follow the order of the keys: year id, year object, nested institution,
        // top-level institution.
        const auto shape = [](bool yearId, bool yearObject, bool nested, bool topLevel) {
            return QVariantMap{{"has_year_id", yearId},
                               {"has_year_object", yearObject},
                               {"has_nested_institution", nested},
                               {"has_top_level_institution", topLevel}};
        };
        // The closing brace is cut off and the institution appended with a new one, which gives a
        // profile with all four parts.
        QTest::newRow("everything") << kFullProfile.left(kFullProfile.size() - 1) +
                                           R"(,"institution":{"id":"i-1"}})"
                                    << shape(true, true, true, true);
        // The flag tells whether the member is there, not whether it has a value, so null counts
        // as present.
        QTest::newRow("null year id only")
            << QByteArray(R"({"id":"u-profile","yearId":null})") << shape(true, false, false, false);
        QTest::newRow("empty year object")
            << QByteArray(R"({"id":"u-profile","year":{}})") << shape(false, false, false, false);
        // Text in place of the nested institution does not count, but an empty object at the top
        // level does. An empty year object, in the row before, does not.
        QTest::newRow("year without an institution object")
            << QByteArray(R"({"id":"u-profile","year":{"id":"y-1","institution":"i-1"},"institution":{}})")
            << shape(false, true, false, true);
        QTest::newRow("top-level institution that is text")
            << QByteArray(R"({"id":"u-profile","institution":"i-1"})") << shape(false, false, false, false);
    }

    void loadReportsTheEducationShape()
    {
        QFETCH(QByteArray, body);
        QFETCH(QVariantMap, shape);
        signIn();
        ProfileController controller;

        loadProfile(controller, FixtureServer::Response::json(body));

        const QList<LogRecorder::Record> records = m_log->withEvent(QStringLiteral("education_shape"));
        // The controller's load writes one record; a second would mean that the answer had been
        // parsed twice.
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().category, QStringLiteral("profile"));
        QCOMPARE(records.first().level, QStringLiteral("info"));
        // The comparison is exact, so the record holds these four flags and none of the profile's
        // values.
        QCOMPARE(records.first().fields, shape);
    }

    void institutionsFailureOutlastsTheProfileLoad()
    {
        signIn();
        ProfileController controller;
        // The profile is held so that the list can fail while the load is still running.
        script(kProfilePath, held(FixtureServer::Response::json(kFullProfile)));
        script(kInstitutionsPath, FixtureServer::Response::json(R"({"message":"down"})", 500));
        QSignalSpy failed(&controller, &ProfileController::profileError);
        QSignalSpy loaded(&controller, &ProfileController::profileLoaded);
        controller.fetchProfile();
        waitForRequests("GET", kProfilePath, 1);

        controller.fetchInstitutions();
        QVERIFY(failed.wait(60000));
        // A failure outranks loading in the state, while isLoading() still tells that a request is
        // out. The two can therefore differ.
        QCOMPARE(controller.state(), QStringLiteral("failed"));
        QCOMPARE(controller.failure().code, QStringLiteral("HTTP_500"));
        QVERIFY(controller.isLoading());

        release(kProfilePath);
        QVERIFY(loaded.wait(60000));
        // The page shows a failure while the state says so: the profile's end keeps it standing.
        QCOMPARE(controller.state(), QStringLiteral("failed"));
        QVERIFY(!controller.isLoading());
        // The end of the profile load neither clears this failure nor reports it again:
        // profileError stays at one.
        QCOMPARE(controller.failure().code, QStringLiteral("HTTP_500"));
        QCOMPARE(failed.count(), 1);
    }

    // A list that loads mends the failure of the list, whatever else runs: never another call's.
    void aLoadedListClearsOnlyItsOwnFailure_data()
    {
        QTest::addColumn<QString>("failedPath");
        QTest::addColumn<bool>("profileLoading");
        QTest::addColumn<QString>("failureLeft");
        QTest::addColumn<QString>("stateAfter");
        // The state goes to "ready" once the failure is cleared, not back to "idle", although no
        // profile has been loaded here.
        QTest::newRow("the list's own") << kInstitutionsPath << false << QString() << "ready";
        QTest::newRow("the list's own, a profile load running")
            << kInstitutionsPath << true << QString() << "loading";
        // The list loads well, yet the profile's HTTP_500 stays, because another call caused it.
        QTest::newRow("the profile's") << kProfilePath << false << "HTTP_500"
                                       << "failed";
    }

    void aLoadedListClearsOnlyItsOwnFailure()
    {
        QFETCH(QString, failedPath);
        QFETCH(bool, profileLoading);
        QFETCH(QString, failureLeft);
        QFETCH(QString, stateAfter);
        signIn();
        ProfileController controller;
        QSignalSpy failed(&controller, &ProfileController::profileError);
        script(failedPath, FixtureServer::Response::json(R"({"message":"down"})", 500));
        if (failedPath == kProfilePath)
            controller.fetchProfile();
        else
            controller.fetchInstitutions();
        QVERIFY(failed.wait(60000));
        // The error may be announced before the call has wound down, and a new load would be
        // ignored while loading.
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isLoading(), 60000);
        QCOMPARE(controller.state(), QStringLiteral("failed"));
        if (profileLoading) {
            // Held, so that the list below fails and then loads with the profile still under way.
            script(kProfilePath, held(FixtureServer::Response::json(kFullProfile)));
            controller.fetchProfile();
            waitForRequests("GET", kProfilePath, 1);
            // The profile's start leaves the list's failure to the list.
            script(kInstitutionsPath, FixtureServer::Response::json(R"({"message":"down"})", 500));
            controller.fetchInstitutions();
            // The spy already holds the first failure; wait() returns true only for a new one.
            QVERIFY(failed.wait(60000));
            QCOMPARE(controller.failedOperation(), QStringLiteral("institutions"));
        }

        QSignalSpy changed(&controller, &ProfileController::institutionsChanged);
        script(kInstitutionsPath, FixtureServer::Response::json(R"([{"id":"i-1","name":"North School"}])"));
        controller.fetchInstitutions();
        QVERIFY(changed.wait(60000));
        // An empty code means that the failure has been cleared.
        QCOMPARE(controller.failure().code, failureLeft);
        QCOMPARE(controller.state(), stateAfter);
        if (profileLoading) {
            // Once the held load ends, nothing remains of the mended failure and the state is
            // "ready" again.
            release(kProfilePath);
            QTRY_VERIFY_WITH_TIMEOUT(!controller.isLoading(), 60000);
            QCOMPARE(controller.state(), QStringLiteral("ready"));
        }
    }

    // A page names the failure by the call it belongs to; the next call that starts forgets it.
    void failedOperationNamesTheCall_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("operation");
        QTest::newRow("profile") << kProfilePath << 500 << "fetchProfile"
                                 << "load";
        QTest::newRow("institutions") << kInstitutionsPath << 503 << "fetchInstitutions"
                                      << "institutions";
        // This save is refused before sending, so it has no path to script and its status is not
        // used.
        QTest::newRow("refused save") << QString() << 0 << "refusedSave"
                                      << "save";
        QTest::newRow("save") << kUserPath << 500 << "save"
                              << "save";
        QTest::newRow("password") << kPasswordPath << 400 << "changePassword"
                                  << "password";
        QTest::newRow("deletion") << kUserPath << 500 << "deleteAccount"
                                  << "delete";
    }

    void failedOperationNamesTheCall()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, call);
        QFETCH(QString, operation);
        signIn();
        ProfileController controller;
        if (!path.isEmpty())
            script(path, FixtureServer::Response::json(R"({"message":"no"})", status));
        QSignalSpy named(&controller, &ProfileController::failedOperationChanged);
        // The rows name the call as text, and a name not listed here ends up in deleteAccount().
        if (call == QLatin1String("fetchProfile"))
            controller.fetchProfile();
        else if (call == QLatin1String("fetchInstitutions"))
            controller.fetchInstitutions();
        else if (call == QLatin1String("refusedSave"))
            controller.updateProfile(QStringLiteral("Salma"), QStringLiteral("   "), QString());
        else if (call == QLatin1String("save"))
            controller.updateProfile(QStringLiteral("Salma"), QStringLiteral("salma"), QString());
        else if (call == QLatin1String("changePassword"))
            controller.changePassword(QStringLiteral("old"), QStringLiteral("new"));
        else
            controller.deleteAccount();
        // The calls report failure by different signals, but they share the state, so the state is
        // what can be awaited for each.
        QTRY_COMPARE_WITH_TIMEOUT(controller.state(), QStringLiteral("failed"), 60000);
        QCOMPARE(controller.failedOperation(), operation);
        // One change, from empty to the name of the call; the start of the call adds none, since
        // there was nothing to clear.
        QCOMPARE(named.count(), 1);

        script(kProfilePath, held(FixtureServer::Response::json(kFullProfile)));
        controller.fetchProfile();
        // Read directly after the call: the name is cleared as the next call starts, not when its
        // answer comes.
        QCOMPARE(controller.failedOperation(), QString());
        QCOMPARE(named.count(), 2);
        // The held load is let go and awaited, so no request is left over when the controller is
        // destroyed.
        release(kProfilePath);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isLoading(), 60000);
    }

    void institutionsAreKeptWhole()
    {
        signIn();
        ProfileController controller;
        const QByteArray body = R"({"data":[{"id":"i-1","name":"North School","educationLevel":"SCHOOL",
                                    "years":[{"id":"y-1","value":1}]},{"id":"i-2","name":"Delta","academicYears":[]}]})";
        script(kInstitutionsPath, FixtureServer::Response::json(body));
        QSignalSpy changed(&controller, &ProfileController::institutionsChanged);

        controller.fetchInstitutions();
        QVERIFY(changed.wait(60000));

        // Members the controller does not need itself, the years among them, stay in the records
        // for the form.
        QCOMPARE(
            controller.institutions(),
            QJsonDocument::fromJson(body).object().value(QStringLiteral("data")).toArray().toVariantList());
        // Loading the list alone does not touch the state: no profile call was made, so it is
        // still idle.
        QCOMPARE(controller.state(), QStringLiteral("idle"));
    }

    // Entries the form cannot offer are left out; a list of nothing else is a failure the form
    // shows, never a choice of nothing, and until a list loads no save goes out: the education
    // beside the fields could not be shown or checked.
    void unusableInstitutionsRefuseTheSave_data()
    {
        // The ids the form may offer; an empty list marks the rows where the whole answer is
        // refused.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("offered");
        QTest::newRow("numbers") << QByteArray("[1,2,3]") << QStringList();
        QTest::newRow("objects without the members")
            << QByteArray(R"({"data":[{"foo":1}]})") << QStringList();
        QTest::newRow("nulls") << QByteArray(R"({"institutions":[null,null]})") << QStringList();
        // One entry has no name and the other no id; neither can make up for the other, so nothing
        // is usable.
        QTest::newRow("nameless and idless")
            << QByteArray(R"([{"id":"i-1"},{"name":"Nile School"}])") << QStringList();
        QTest::newRow("one usable among them")
            << QByteArray(R"([{"foo":1},{"id":"i-2","name":"Cairo University"},7])")
            << QStringList{QStringLiteral("i-2")};
    }

    void unusableInstitutionsRefuseTheSave()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, offered);
        signIn();
        ProfileController controller;
        // The save needs only the list to be missing, so everything else is put in order first.
        loadProfile(controller, FixtureServer::Response::json(kFullProfile));
        script(kInstitutionsPath, FixtureServer::Response::json(answer));
        script(kUserPath, FixtureServer::Response::json("{}"));
        QSignalSpy changed(&controller, &ProfileController::institutionsChanged);
        QSignalSpy failed(&controller, &ProfileController::profileError);
        controller.fetchInstitutions();
        // Exactly one of the two signals ends the call, so the sum can be awaited whichever way
        // the row goes.
        QTRY_COMPARE_WITH_TIMEOUT(changed.count() + failed.count(), 1, 60000);

        QSignalSpy refused(&controller, &ProfileController::profileUpdateError);
        // The same edit in every row; what happens to it depends only on the list.
        controller.updateProfile(QStringLiteral("Salma Adel"), QStringLiteral("salma"),
                                 QStringLiteral("y-2"));
        if (!offered.isEmpty()) {
            QCOMPARE(failed.count(), 0);
            QStringList ids;
            for (const QVariant &institution : controller.institutions())
                ids.append(institution.toMap().value(QStringLiteral("id")).toString());
            QCOMPARE(ids, offered);
            // Two entries were unusable, but they are reported in one record.
            QCOMPARE(m_log->withEvent(QStringLiteral("institutions_dropped")).size(), 1);
            QTRY_COMPARE_WITH_TIMEOUT(requests("PATCH", kUserPath).size(), 1, 60000);
            QCOMPARE(refused.count(), 0);
            // The save reloads the profile after the PATCH, so the test waits for that before the
            // controller goes.
            QTRY_VERIFY_WITH_TIMEOUT(!controller.isLoading(), 60000);
            return;
        }
        QCOMPARE(changed.count(), 0);
        QCOMPARE(controller.institutions(), QVariantList());
        QCOMPARE(controller.failedOperation(), QStringLiteral("institutions"));
        QCOMPARE(failed.first().first().value<AppFailure>().code, QStringLiteral("INVALID_RESPONSE"));

        // The refusal comes within the call itself, with no waiting, as for an invalid edit.
        QCOMPARE(refused.count(), 1);
        const AppFailure refusal = controller.failure();
        QCOMPARE(refusal.code, QStringLiteral("INSTITUTIONS_UNAVAILABLE"));
        QVERIFY(refusal.userMessage.startsWith(QStringLiteral("Your profile was not saved")));
        // Marked as retryable because the edit itself is sound: it can go out once a list has
        // loaded.
        QVERIFY(refusal.retryable);
        QCOMPARE(controller.state(), QStringLiteral("failed"));
        // The refusal is filed under the list and not under the save, so that a list that loads
        // clears it too.
        QCOMPARE(controller.failedOperation(), QStringLiteral("institutions"));
        QVERIFY(!controller.isLoading());

        // A list that loads lets the save go out; until then nothing reached the server. The
        // failure it mended, and the refusal it caused, are gone with it.
        QCOMPARE(requests("PATCH", kUserPath).size(), 0);
        script(kInstitutionsPath, FixtureServer::Response::json(R"([{"id":"i-1","name":"North School"}])"));
        // Created before the load, so that the way back from "failed" to "ready" is seen to be
        // announced, not just set.
        QSignalSpy stateChanged(&controller, &ProfileController::stateChanged);
        controller.fetchInstitutions();
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 60000);
        QCOMPARE(controller.state(), QStringLiteral("ready"));
        QCOMPARE(controller.failure(), AppFailure());
        QCOMPARE(controller.failedOperation(), QString());
        QVERIFY(!stateChanged.isEmpty());
        // The edit refused above passes unchanged, which shows that only the list was in its way.
        controller.updateProfile(QStringLiteral("Salma Adel"), QStringLiteral("salma"),
                                 QStringLiteral("y-2"));
        QTRY_COMPARE_WITH_TIMEOUT(requests("PATCH", kUserPath).size(), 1, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isLoading(), 60000);
    }

    void passwordChange_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("errorCode");
        QTest::addColumn<QString>("errorMessage");

        QTest::newRow("accepted") << 200 << QByteArray("{}") << QString() << QString();
        // The server's "invalid-password" becomes the code INVALID_PASSWORD, and its message is
        // shown to the user as it is.
        QTest::newRow("wrong current password")
            << 400 << QByteArray(R"({"error":"invalid-password","message":"Current password is incorrect"})")
            << QStringLiteral("INVALID_PASSWORD") << QStringLiteral("Current password is incorrect");
    }

    void passwordChange()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, errorCode);
        QFETCH(QString, errorMessage);
        signIn();
        ProfileController controller;
        script(kPasswordPath, FixtureServer::Response::json(answer, status));
        EventLog log(*m_log);
        log.watch(&controller);
        QSignalSpy refused(&controller, &ProfileController::passwordChangeError);

        // The outer spaces are deliberate test data: names are trimmed, but a password has to go
        // out exactly as typed.
        controller.changePassword(QStringLiteral(" old pass "), QStringLiteral(" new pass "));
        // The loading flag falls before the result signals go out. The check runs between passes
        // of the event loop, so the comparison below relies on them following in the same pass.
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isLoading(), 60000);

        const QList<FixtureServer::Request> sent = requests("POST", kPasswordPath);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(sent.first().body).object(),
                 (QJsonObject{{QStringLiteral("currentPassword"), QStringLiteral(" old pass ")},
                              {QStringLiteral("newPassword"), QStringLiteral(" new pass ")}}));
        // These steps are the same for both outcomes: even a refused change passes through "ready"
        // when loading ends, and turns to "failed" after that.
        QStringList expected{QStringLiteral("failureChanged"),       QStringLiteral("stateChanged:ready"),
                             QStringLiteral("loadingStatusChanged"), QStringLiteral("stateChanged:loading"),
                             QStringLiteral("loadingStatusChanged"), QStringLiteral("stateChanged:ready")};
        if (errorCode.isEmpty()) {
            expected.append(QStringLiteral("passwordChanged"));
        } else {
            // As elsewhere, the failure is in place before the error signal goes out.
            expected +=
                QStringList{QStringLiteral("failedOperationChanged"), QStringLiteral("failureChanged"),
                            QStringLiteral("stateChanged:failed"), QStringLiteral("passwordChangeError")};
            QCOMPARE(refused.first().first().value<AppFailure>().code, errorCode);
            QCOMPARE(controller.failure().userMessage, errorMessage);
        }
        QCOMPARE(log.events, expected);
    }

    void accountDeletion_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("deleted") << 204;
        QTest::newRow("server error") << 500;
    }

    void accountDeletion()
    {
        QFETCH(int, status);
        signIn();
        ProfileController controller;
        // The same path as a save, with a bare status: a 204 has no body, so success must not
        // depend on one.
        script(kUserPath, FixtureServer::Response(status));
        EventLog log(*m_log);
        log.watch(&controller);
        // Watches the session itself, to show that deleting an account does not end it as a side
        // effect.
        QSignalSpy sessionEnded(&m_session.network(), &NetworkManager::sessionExpired);

        controller.deleteAccount();
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isLoading(), 60000);

        QCOMPARE(requests("DELETE", kUserPath).size(), 1);
        QStringList expected{QStringLiteral("failureChanged"),       QStringLiteral("stateChanged:ready"),
                             QStringLiteral("loadingStatusChanged"), QStringLiteral("stateChanged:loading"),
                             QStringLiteral("loadingStatusChanged"), QStringLiteral("stateChanged:ready")};
        // The result follows the same opening steps; success is one signal, failure the usual
        // four.
        if (status == 204)
            expected.append(QStringLiteral("accountDeleted"));
        else
            expected +=
                QStringList{QStringLiteral("failedOperationChanged"), QStringLiteral("failureChanged"),
                            QStringLiteral("stateChanged:failed"), QStringLiteral("accountDeleteError")};
        QCOMPARE(log.events, expected);
        // Signing out is the page's task.
        QVERIFY(m_session.network().isAuthenticated());
        QCOMPARE(sessionEnded.count(), 0);
        // The identity keeps its data as well, until the page signs out.
        QVERIFY(identity()->ready());
    }

    void pageClosedDuringASaveLeavesNoTrace()
    {
        signIn();
        // Held by pointer so that the test can destroy it while the request is out.
        auto controller = std::make_unique<ProfileController>();
        const QPointer<ProfileController> watched(controller.get());
        script(kUserPath, held(FixtureServer::Response::json("{}")));
        // Scripted although no load is expected, so a stray reload would get a good answer and
        // show up in the count below.
        script(kProfilePath, FixtureServer::Response::json(kFullProfile));
        controller->updateProfile(QStringLiteral("Salma Adel"), QStringLiteral("salma"), QString());
        // The PATCH has to be at the server before the controller goes, or there would be no
        // answer to arrive late.
        waitForRequests("PATCH", kUserPath, 1);
        EventLog log(*m_log);
        log.watch(identity(), QStringLiteral("identity:"));
        // Removes the records of the sign-in, so the first "request_complete" from here on is the
        // one for the save.
        m_log->clear();

        // Destroyed before the answer is released, so the answer finds no controller to go to.
        controller.reset();
        release(kUserPath);
        // The pipeline logs the answer just before it hands it over.
        QTRY_VERIFY_WITH_TIMEOUT(!m_log->withEvent(QStringLiteral("request_complete")).isEmpty(), 60000);
        // Confirms that the record is that of the save and not of some other request.
        QCOMPARE(
            m_log->withEvent(QStringLiteral("request_complete")).first().field(QStringLiteral("endpoint")),
            kUserPath);

        QVERIFY(!watched);
        // No reload and no identity refresh: what would follow a save goes with the controller
        // that asked for it.
        QCOMPARE(requests("GET", kProfilePath).size(), 0);
        QCOMPARE(log.events, QStringList());
        QVERIFY(!identity()->loading());
    }
};

// The waits and the local server need an event loop, which a core application object provides. The
// moc output below covers EventLog as well as the test class.
QTEST_GUILESS_MAIN(tst_ProfileController)
#include "tst_ProfileController.moc"
