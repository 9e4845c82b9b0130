/*
 * Runs a SignupController against a scripted fixture server and checks what it publishes: the
 * institution and year lists, the loading flag, the failure and the order of its signals. A
 * typical test scripts an answer for a route, makes a call, waits for loading to end, then
 * compares lists, requests and logged events. Expected lists are filtered from the same JSON the
 * server sends, so expectation and fixture change together. The answer has to be scripted before
 * the call that asks for it, and the session is shared by the tests while the controllers are not.
 */
#include "net/SignupController.h"
#include "tests/net/ProcessWideSession.h"
#include "testsupport/SignalLog.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using quorin::test::FixtureServer;
using quorin::test::ProcessWideSession;
using quorin::test::SignalLog;

// Test data columns pass through the Qt meta-type system, so Response has to be known there before
// registrationAnswers_data() can store one and QFETCH can read it back.
Q_DECLARE_METATYPE(quorin::test::FixtureServer::Response)

namespace {

const QString kInstitutionsPath = QStringLiteral("institutions");
const QString kSignupPath = QStringLiteral("auth/signup");

// Two schools (one of them with its level in lower case), a university whose years are under
// "academicYears" with an empty "years", and a university with no years at all.
const QByteArray kInstitutions = R"([
    {"id":"i-school","name":"North School","educationLevel":"SCHOOL",
     "years":[{"id":"y-s1","value":1},{"id":"y-s2","value":2}]},
    {"id":"i-lower","name":"Lower School","educationLevel":"school","years":[{"id":"y-l1","value":1}]},
    {"id":"i-uni","name":"Cairo University","educationLevel":"UNIVERSITY","years":[],
     "academicYears":[{"id":"y-u1","name":"1"}]},
    {"id":"i-empty","name":"New College","educationLevel":"UNIVERSITY"},
    {"id":"i-school-2","name":"South School","educationLevel":"SCHOOL","academicYears":[{"id":"y-s9"}]}
])";

// Parses the fixture anew on each call. toVariantList() turns each object into a QVariantMap, the
// form in which the controller's lists are compared.
QVariantList allRecords()
{
    return QJsonDocument::fromJson(kInstitutions).array().toVariantList();
}

// The result follows the order of the fixture, not the order of the ids, so a comparison with it
// also checks that the controller keeps the order of the answer. An id that is not in the fixture
// adds nothing.
QVariantList recordsWithIds(const QStringList &ids)
{
    QVariantList records;
    for (const QVariant &record : allRecords()) {
        if (ids.contains(record.toMap().value(QStringLiteral("id")).toString()))
            records.append(record);
    }
    return records;
}

QVariantList yearsOf(const QString &institutionId)
{
    // For an unknown id the list is empty and value(0) gives an invalid QVariant, whose map is
    // empty too, so the function returns no years instead of reading past the end.
    const QVariantMap record = recordsWithIds({institutionId}).value(0).toMap();
    const QVariantList years = record.value(QStringLiteral("years")).toList();
    // An empty "years" counts as missing: "i-uni" has "years":[] and therefore yields its one
    // academic year, "y-u1", while "i-empty" has neither list and yields nothing.
    return years.isEmpty() ? record.value(QStringLiteral("academicYears")).toList() : years;
}

// The refusal tests compare both the signalled and the stored failure with this one value, so a
// change to the controller's wording needs a single change here.
AppFailure nicknameFailure()
{
    return AppFailure::local(QStringLiteral("NICKNAME_INVALID"),
                             QStringLiteral("Nickname must contain 1–64 characters."),
                             QStringLiteral("validation"), false);
}

} // namespace

class tst_SignupController : public QObject
{
    Q_OBJECT

private:
    // The exact request totals checked below depend on init() giving each test row a fresh count,
    // since this object lives as long as the whole test class.
    ProcessWideSession m_session;

    FixtureServer &server() { return m_session.server(); }

    // Besides filling the controller, this checks that a successful load leaves no failure behind,
    // and two tests end with it for that reason. The check macros normally return from this helper
    // alone, so a failure here is recorded but the calling test runs on.
    void loadInstitutions(SignupController &controller, const QByteArray &answer = kInstitutions)
    {
        m_session.script(kInstitutionsPath, FixtureServer::Response::json(answer));
        controller.fetchInstitutions();
        // The wait relies on isLoading() being true once fetchInstitutions() has returned. If the
        // flag rose later, the condition would hold at once and the checks would run before the
        // answer.
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isLoading(), 60000);
        QCOMPARE(controller.failure(), AppFailure());
    }

    // Varies the nickname only. The controller needs no loaded institutions for this: several
    // tests call it on a new controller, and the ids are passed along as given.
    static void registerSample(SignupController &controller,
                               const QString &nickname = QStringLiteral("salma"))
    {
        controller.registerUser(QStringLiteral("Salma Adel"), nickname, ProcessWideSession::kNumber,
                                QStringLiteral("secret-1"), QStringLiteral("secret-1"),
                                QStringLiteral("i-school"), QStringLiteral("y-s1"));
    }

    // Needs at least one recorded emission, because last() may not be called on an empty spy. The
    // failure is the first argument of the signal.
    static AppFailure lastFailure(const QSignalSpy &spy) { return spy.last().first().value<AppFailure>(); }

private Q_SLOTS:
    // Qt Test finds these two slots by name: initTestCase() runs once before the first test,
    // init() before each test function and again for each of its data rows.
    void initTestCase() { m_session.initTestCase(); }
    void init() { m_session.init(); }

    void startsEmpty()
    {
        const SignupController controller;
        QCOMPARE(controller.institutions(), QVariantList());
        QCOMPARE(controller.academicYears(), QVariantList());
        QVERIFY(!controller.isLoading());
        // A default-built AppFailure stands for "no failure" in all the comparisons of this class.
        QCOMPARE(controller.failure(), AppFailure());
    }

    // The list may be the whole answer or sit under "data" or "institutions". The rows wrap the
    // same records, so one set of expectations serves all three.
    void everyAnswerShapeIsRead_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("array") << kInstitutions;
        QTest::newRow("data") << QByteArray("{\"data\":" + kInstitutions + "}");
        QTest::newRow("institutions") << QByteArray("{\"institutions\":" + kInstitutions + "}");
    }

    // Before a level is chosen, a load keeps its records without showing them. The failureChanged
    // at the end comes even though there was no failure before, so listeners can't take that
    // signal to mean that something went wrong.
    void everyAnswerShapeIsRead()
    {
        QFETCH(QByteArray, answer);
        SignupController controller;
        m_session.script(kInstitutionsPath, FixtureServer::Response::json(answer));
        SignalLog log;
        log.watch(&controller);
        // Requests enter the same log as the signals, which is what lets the test see that loading
        // is announced before the request reaches the server.
        log.watchServer(server(), QStringLiteral("/api/v1/"));

        controller.fetchInstitutions();
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isLoading(), 60000);

        // No level chosen yet: the list the form shows is left alone.
        QCOMPARE(
            log.events(),
            (QStringList{QStringLiteral("isLoadingChanged:true"), QStringLiteral("request:GET institutions"),
                         QStringLiteral("isLoadingChanged:false"), QStringLiteral("failureChanged")}));
        QCOMPARE(controller.institutions(), QVariantList());
        // Signing up happens without a signed-in user, so there is no token to send.
        QCOMPARE(m_session.requests("GET", kInstitutionsPath).first().hasHeader("Authorization"), false);

        // The narrowed list is there as soon as the call returns, which shows that it comes from
        // the records kept by the load above.
        controller.selectStage(QStringLiteral("UNIVERSITY"));
        QCOMPARE(controller.institutions(),
                 recordsWithIds({QStringLiteral("i-uni"), QStringLiteral("i-empty")}));
    }

    // The level may be picked while nothing is loaded. The controller remembers it and narrows the
    // records when they come, so the order of the two calls does not matter to the form.
    void stageChosenBeforeTheAnswerIsAppliedOnArrival()
    {
        SignupController controller;
        m_session.script(kInstitutionsPath,
                         ProcessWideSession::held(FixtureServer::Response::json(kInstitutions)));
        SignalLog log;
        log.watch(&controller);

        controller.selectStage(QStringLiteral("SCHOOL"));
        QCOMPARE(controller.institutions(), QVariantList());
        controller.fetchInstitutions();
        // Waits until the server has the request, so that the release below acts on an answer that
        // is really being held.
        QTRY_COMPARE_WITH_TIMEOUT(m_session.requests("GET", kInstitutionsPath).size(), 1, 60000);
        m_session.release(kInstitutionsPath);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isLoading(), 60000);

        // The first institutionsChanged comes from selectStage(), although the list stays empty;
        // the last one brings the records. It follows the end of loading, so a handler of
        // isLoadingChanged must not expect the new list yet.
        QCOMPARE(log.events(),
                 (QStringList{QStringLiteral("institutionsChanged"), QStringLiteral("isLoadingChanged:true"),
                              QStringLiteral("isLoadingChanged:false"), QStringLiteral("failureChanged"),
                              QStringLiteral("institutionsChanged")}));
        // "school" in lower case is another level.
        QCOMPARE(controller.institutions(),
                 recordsWithIds({QStringLiteral("i-school"), QStringLiteral("i-school-2")}));
    }

    // One request of either kind blocks both kinds of call, so the test runs once with each of
    // them outstanding.
    void callsWhileARequestIsOutstandingDoNothing_data()
    {
        QTest::addColumn<bool>("registrationFirst");
        QTest::newRow("institutions outstanding") << false;
        QTest::newRow("registration outstanding") << true;
    }

    void callsWhileARequestIsOutstandingDoNothing()
    {
        QFETCH(bool, registrationFirst);
        SignupController controller;
        // Both routes get an answer, whichever request goes first, so a call that wrongly got
        // through would find a normal route and show up in the request total.
        m_session.script(kInstitutionsPath,
                         ProcessWideSession::held(FixtureServer::Response::json(kInstitutions)));
        m_session.script(kSignupPath,
                         ProcessWideSession::held(FixtureServer::Response::json(R"({"success":true})")));
        const QString outstanding = registrationFirst ? kSignupPath : kInstitutionsPath;
        if (registrationFirst)
            registerSample(controller);
        else
            controller.fetchInstitutions();
        QTRY_COMPARE_WITH_TIMEOUT(server().totalRequestCount(), 1, 60000);
        // Attached after the first call, so that call's own isLoadingChanged:true is not in the
        // log and an empty log means that the later calls did nothing.
        SignalLog log;
        log.watch(&controller);

        controller.fetchInstitutions();
        registerSample(controller);
        // Ignored before the nickname is looked at: not even a validation failure.
        registerSample(controller, QStringLiteral("   "));
        QCOMPARE(log.events(), QStringList());

        m_session.release(outstanding);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isLoading(), 60000);
        // Still one request after the first has ended: the calls made meanwhile were dropped. The
        // comparison of the target then shows that the one request is the one sent first.
        QCOMPARE(server().totalRequestCount(), 1);
        QCOMPARE(server().requests().first().target, ProcessWideSession::route(outstanding).toUtf8());
    }

    // The years belong to the picked institution, not to the level. After the switch to UNIVERSITY
    // the years "y-s1" and "y-s2" of a school are still there, and they stay until
    // selectInstitution() is called again.
    void choosingTheLevelKeepsTheYears()
    {
        SignupController controller;
        loadInstitutions(controller);
        controller.selectStage(QStringLiteral("SCHOOL"));
        controller.selectInstitution(QStringLiteral("i-school"));
        QCOMPARE(controller.academicYears(), yearsOf(QStringLiteral("i-school")));
        // Created after the first pick, whose own signal would otherwise be counted.
        QSignalSpy yearsChanged(&controller, &SignupController::academicYearsChanged);

        controller.selectStage(QStringLiteral("UNIVERSITY"));

        QCOMPARE(controller.academicYears(), yearsOf(QStringLiteral("i-school")));
        QCOMPARE(yearsChanged.count(), 0);
    }

    // Years are looked up among the institutions of the chosen level, by exact id. A pick that
    // finds no record there is not an error but gives an empty list of years.
    void pickingAnInstitution_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("institutionId");
        QTest::addColumn<QVariantList>("expectedYears");

        QTest::newRow("years") << QStringLiteral("SCHOOL") << QStringLiteral("i-school")
                               << yearsOf(QStringLiteral("i-school"));
        QTest::newRow("academicYears only") << QStringLiteral("SCHOOL") << QStringLiteral("i-school-2")
                                            << yearsOf(QStringLiteral("i-school-2"));
        // An empty "years" must not hide "academicYears": the expected list holds the single
        // record "y-u1".
        QTest::newRow("empty years, academicYears")
            << QStringLiteral("UNIVERSITY") << QStringLiteral("i-uni") << yearsOf(QStringLiteral("i-uni"));
        QTest::newRow("no years at all")
            << QStringLiteral("UNIVERSITY") << QStringLiteral("i-empty") << QVariantList();
        QTest::newRow("of another level")
            << QStringLiteral("UNIVERSITY") << QStringLiteral("i-school") << QVariantList();
        // "i-lower" has the level "school", which does not match "SCHOOL", so its year "y-l1" must
        // not appear.
        QTest::newRow("of the lower-case level")
            << QStringLiteral("SCHOOL") << QStringLiteral("i-lower") << QVariantList();
        QTest::newRow("unknown id") << QStringLiteral("SCHOOL") << QStringLiteral("i-none") << QVariantList();
        QTest::newRow("id with a space")
            << QStringLiteral("SCHOOL") << QStringLiteral(" i-school") << QVariantList();
    }

    void pickingAnInstitution()
    {
        QFETCH(QString, stage);
        QFETCH(QString, institutionId);
        QFETCH(QVariantList, expectedYears);
        SignupController controller;
        loadInstitutions(controller);
        // Years of an earlier pick, so that an empty result shows they were dropped.
        controller.selectStage(QStringLiteral("SCHOOL"));
        controller.selectInstitution(QStringLiteral("i-school"));
        // Changing the level leaves the years of "i-school" in place, so they are still there to
        // be replaced when the spy is attached.
        controller.selectStage(stage);
        QSignalSpy yearsChanged(&controller, &SignupController::academicYearsChanged);

        controller.selectInstitution(institutionId);

        QCOMPARE(controller.academicYears(), expectedYears);
        // One signal per pick, even if nothing changes: the row "years" picks "i-school" a second
        // time and gets the same list, yet academicYearsChanged still comes once.
        QCOMPARE(yearsChanged.count(), 1);
    }

    // No institutions are loaded here, and "i1" and "y1" are in no list. They are sent all the
    // same: the controller does not check the ids against what it has loaded.
    void registrationSendsTheSignupBody()
    {
        SignupController controller;
        m_session.script(kSignupPath, FixtureServer::Response::json(R"({"success":true})"));
        QSignalSpy succeeded(&controller, &SignupController::registerSuccess);

        // The blanks around the full name and the nickname are trimmed before sending. The two
        // passwords differ on purpose: both go out as typed, and comparing them is not left to
        // this call.
        controller.registerUser(QStringLiteral(" Full "), QStringLiteral(" nick "),
                                QStringLiteral("+201012345678"), QStringLiteral("pw"), QStringLiteral("pw2"),
                                QStringLiteral("i1"), QStringLiteral("y1"));
        QVERIFY(succeeded.wait(60000));

        QCOMPARE(server().totalRequestCount(), 1);
        const QList<FixtureServer::Request> sent = m_session.requests("POST", kSignupPath);
        QCOMPARE(sent.size(), 1);
        QVERIFY(!sent.first().hasHeader("Authorization"));
        QCOMPARE(sent.first().header("Content-Type"), QByteArray("application/json"));
        // Without this check an empty device id on both sides would make the comparison of the
        // body pass.
        QVERIFY(!m_session.network().getDeviceId().isEmpty());
        // Comparing whole objects makes a missing or an extra member fail the test, while the
        // order of the members plays no part.
        QCOMPARE(QJsonDocument::fromJson(sent.first().body).object(),
                 (QJsonObject{{QStringLiteral("fullName"), QStringLiteral("Full")},
                              {QStringLiteral("nickname"), QStringLiteral("nick")},
                              {QStringLiteral("mobileNumber"), QStringLiteral("+201012345678")},
                              {QStringLiteral("password"), QStringLiteral("pw")},
                              {QStringLiteral("confirmPassword"), QStringLiteral("pw2")},
                              {QStringLiteral("institutionId"), QStringLiteral("i1")},
                              {QStringLiteral("yearId"), QStringLiteral("y1")},
                              {QStringLiteral("deviceType"), QStringLiteral("DESKTOP")},
                              {QStringLiteral("deviceId"), m_session.network().getDeviceId()}}));
    }

    // Only the JSON value true under "success" in an object counts as success. The rows with the
    // text "true", the number 1 and an array around the object keep looser readings out.
    void registrationAnswers_data()
    {
        QTest::addColumn<FixtureServer::Response>("answer");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<AppFailure>("expected");

        // The failure for answers that arrive without an error status but do not confirm the
        // registration. The rows share it, whether the body says false, lacks the member or is no
        // JSON at all.
        const AppFailure registrationFailed =
            AppFailure::local(QStringLiteral("REGISTRATION_FAILED"), QStringLiteral("Registration failed"),
                              QStringLiteral("server"), true);
        QTest::newRow("success true")
            << FixtureServer::Response::json(R"({"success":true})") << true << AppFailure();
        QTest::newRow("success as text")
            << FixtureServer::Response::json(R"({"success":"true"})") << false << registrationFailed;
        QTest::newRow("success 1") << FixtureServer::Response::json(R"({"success":1})") << false
                                   << registrationFailed;
        QTest::newRow("success false")
            << FixtureServer::Response::json(R"({"success":false})") << false << registrationFailed;
        QTest::newRow("empty object") << FixtureServer::Response::json("{}") << false << registrationFailed;
        QTest::newRow("array") << FixtureServer::Response::json("[]") << false << registrationFailed;
        QTest::newRow("array holding success")
            << FixtureServer::Response::json(R"([{"success":true}])") << false << registrationFailed;
        QTest::newRow("no JSON") << FixtureServer::Response(200, "created", "text/plain") << false
                                 << registrationFailed;

        const QByteArray taken = R"({"error":"mobile-taken","message":"This number is already registered."})";
        // A request failure is passed on exactly as the pipeline classified it.
        const AppFailure numberTaken =
            AppFailure::fromResponse(409, QNetworkReply::ContentConflictError, taken, QString());
        // The expected failure is built by fromResponse() itself, so these checks pin its content:
        // the error "mobile-taken" becomes the code "MOBILE_TAKEN", and the server's message
        // becomes the text for the user.
        QCOMPARE(numberTaken.code, QStringLiteral("MOBILE_TAKEN"));
        QCOMPARE(numberTaken.userMessage, QStringLiteral("This number is already registered."));
        QTest::newRow("number taken") << FixtureServer::Response::json(taken, 409) << false << numberTaken;
    }

    void registrationAnswers()
    {
        QFETCH(FixtureServer::Response, answer);
        QFETCH(bool, succeeds);
        QFETCH(AppFailure, expected);
        SignupController controller;
        m_session.script(kSignupPath, answer);
        SignalLog log;
        log.watch(&controller);
        QSignalSpy refused(&controller, &SignupController::registerError);

        registerSample(controller);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isLoading(), 60000);

        // Loading ends before the outcome is signalled, so a handler of registerSuccess or
        // registerError finds the controller ready for another call.
        QStringList expectedEvents{QStringLiteral("isLoadingChanged:true"),
                                   QStringLiteral("isLoadingChanged:false")};
        if (succeeds) {
            // Success adds no failureChanged: registering does not touch the failure, unlike a
            // successful load of the institutions.
            expectedEvents.append(QStringLiteral("registerSuccess"));
            QCOMPARE(controller.failure(), AppFailure());
        } else {
            // failureChanged comes before registerError, so a handler of the second signal can
            // already read the same failure from the controller.
            expectedEvents += QStringList{QStringLiteral("failureChanged"), QStringLiteral("registerError")};
            QCOMPARE(lastFailure(refused), expected);
            QCOMPARE(controller.failure(), expected);
        }
        QCOMPARE(log.events(), expectedEvents);
        QCOMPARE(m_session.requests("POST", kSignupPath).size(), 1);
        QCOMPARE(server().totalRequestCount(), 1);
    }

    // The limits of the rule in the failure text: blanks are trimmed away and leave 0 characters,
    // and 65 is one more than the 64 allowed.
    void invalidNicknameIsRefusedBeforeSending_data()
    {
        QTest::addColumn<QString>("nickname");
        QTest::newRow("empty") << QString();
        QTest::newRow("spaces") << QStringLiteral("    ");
        QTest::newRow("65 characters") << QStringLiteral("n").repeated(65);
    }

    void invalidNicknameIsRefusedBeforeSending()
    {
        QFETCH(QString, nickname);
        SignupController controller;
        // Scripted although the first call must not send anything; the second registration below
        // needs it.
        m_session.script(kSignupPath, FixtureServer::Response::json(R"({"success":true})"));
        SignalLog log;
        log.watch(&controller);
        QSignalSpy refused(&controller, &SignupController::registerError);

        registerSample(controller, nickname);

        // Compared without waiting, because the refusal is signalled inside registerUser(). There
        // is no isLoadingChanged, as no request is started.
        QCOMPARE(log.events(),
                 (QStringList{QStringLiteral("failureChanged"), QStringLiteral("registerError")}));
        QCOMPARE(lastFailure(refused), nicknameFailure());
        QCOMPARE(controller.failure(), nicknameFailure());
        QVERIFY(!controller.isLoading());

        // A later success leaves the failure where it was.
        QSignalSpy succeeded(&controller, &SignupController::registerSuccess);
        registerSample(controller);
        QVERIFY(succeeded.wait(60000));
        // The one request belongs to the valid registration. If the refused call had sent
        // something too, the count would be 2.
        QCOMPARE(server().totalRequestCount(), 1);
        QCOMPARE(controller.failure(), nicknameFailure());
    }

    // A server error, and success answers without the list: none of them empties the form.
    void failedInstitutionsLoadKeepsTheLists_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("code");
        // The code for answers with status 200 that hold no usable institution; an error status
        // gets its code from the status instead, as in "HTTP_500".
        const QString unreadable = QStringLiteral("INVALID_RESPONSE");
        QTest::newRow("server error")
            << 500 << QByteArray(R"({"message":"down"})") << QStringLiteral("HTTP_500");
        QTest::newRow("empty object") << 200 << QByteArray("{}") << unreadable;
        QTest::newRow("error object")
            << 200 << QByteArray(R"({"error":"Something went wrong"})") << unreadable;
        QTest::newRow("lists null") << 200 << QByteArray(R"({"data":null,"institutions":null})")
                                    << unreadable;
        // A list of nothing the form can offer is no list of institutions.
        QTest::newRow("numbers") << 200 << QByteArray("[1,2,3]") << unreadable;
        QTest::newRow("objects without id and name")
            << 200 << QByteArray(R"({"data":[{"foo":1}]})") << unreadable;
    }

    void failedInstitutionsLoadKeepsTheLists()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, code);
        SignupController controller;
        loadInstitutions(controller);
        controller.selectStage(QStringLiteral("SCHOOL"));
        controller.selectInstitution(QStringLiteral("i-school"));
        const QVariantList institutions = controller.institutions();
        const QVariantList years = controller.academicYears();
        // Replaces the good answer that loadInstitutions() scripted for the same route, so the
        // next fetch fails.
        m_session.script(kInstitutionsPath, FixtureServer::Response::json(answer, status));
        SignalLog log;
        log.watch(&controller);
        QSignalSpy failed(&controller, &SignupController::institutionsError);

        controller.fetchInstitutions();
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isLoading(), 60000);

        // Neither institutionsChanged nor academicYearsChanged is in the list: a failed load does
        // not even announce the lists, so a view bound to them is not rebuilt.
        QCOMPARE(
            log.events(),
            (QStringList{QStringLiteral("isLoadingChanged:true"), QStringLiteral("isLoadingChanged:false"),
                         QStringLiteral("failureChanged"), QStringLiteral("institutionsError")}));
        QCOMPARE(lastFailure(failed).code, code);
        QCOMPARE(controller.failure(), lastFailure(failed));
        QCOMPARE(controller.institutions(), institutions);
        QCOMPARE(controller.academicYears(), years);
        // Every record of the earlier load is still there to narrow.
        controller.selectStage(QStringLiteral("UNIVERSITY"));
        QCOMPARE(controller.institutions(),
                 recordsWithIds({QStringLiteral("i-uni"), QStringLiteral("i-empty")}));

        // Only a successful load clears the failure.
        loadInstitutions(controller);
    }

    // The two calls treat the failure differently. A registration sets it, and a later load of the
    // institutions clears it, although that load has nothing to do with the registration.
    void failedRegistrationKeepsTheFailureUntilInstitutionsLoad()
    {
        SignupController controller;
        m_session.script(kSignupPath, FixtureServer::Response::json(R"({"success":false})"));
        QSignalSpy refused(&controller, &SignupController::registerError);
        registerSample(controller);
        QVERIFY(refused.wait(60000));
        QCOMPARE(controller.failure().code, QStringLiteral("REGISTRATION_FAILED"));

        // The check is inside the helper, which requires an empty failure after the load.
        loadInstitutions(controller);
    }

    void answerForAControllerThatIsGoneIsDropped()
    {
        auto controller = std::make_unique<SignupController>();
        m_session.script(kSignupPath,
                         ProcessWideSession::held(FixtureServer::Response::json(R"({"success":true})")));
        registerSample(*controller);
        QTRY_COMPARE_WITH_TIMEOUT(m_session.requests("POST", kSignupPath).size(), 1, 60000);
        // Has to come between the arrival of the request and the release of the answer, so that
        // the answer finds its receiver destroyed.
        controller.reset();
        // There is no controller left to compare. The test shows that the answer is handed over
        // without a callback reaching into the destroyed object.
        QVERIFY(m_session.releaseAndAwaitHandOver(kSignupPath));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include that follows
// is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_SignupController)
#include "tst_SignupController.moc"
