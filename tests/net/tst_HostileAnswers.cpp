/*
 * Feeds the client answers that are broken, endless, too large or circular, and checks that each
 * is told as one failure with a code instead of reaching a screen as data. A test scripts the
 * fixture server, sends a request through a manager made by the harness or through
 * CourseController, waits for the outcome and then compares the failure, the signals and the log.
 * What counts as readable is set by the RestAnswerRules passed with the call, so several tests
 * differ only in those rules. Counterparts with acceptable answers show where the line runs.
 */
#include "app/DiagnosticLogger.h"
#include "app/ResponseRules.h"
#include "learning/CourseController.h"
#include "net/MediaFetch.h"
#include "net/ProfileContract.h"
#include "net/ProfileController.h"
#include "net/UserIdentityController.h"
#include "tests/net/NetworkManagerHarness.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using quorin::ResponseRules;
using quorin::test::FixtureServer;
using quorin::test::NetworkManagerHarness;
using Method = NetworkManager::HttpMethod;
using Response = FixtureServer::Response;

// QTest keeps data columns as metatypes, so a Response can be a column only once it is declared as
// one.
Q_DECLARE_METATYPE(FixtureServer::Response)

namespace {

const QString kInstitutions = QStringLiteral("institutions");
// Compared word for word with the message of INVALID_RESPONSE, so a change of that text has to be
// made here too.
const QString kUnreadable = QStringLiteral("The server sent an answer this version cannot read.");
const QString kCourses = QStringLiteral("/api/v1/courses/");
// The largest body size in bytes that is accepted; answerPastTheLimitIsRefused() sends one byte
// more.
constexpr qint64 kLimit = ResponseRules::MaximumAnswerBytes;

// Balanced arrays: nested(2) gives "[[]]".
QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// The answers a hostile or broken backend gives with a success status, none of which a caller that
// expects an object can use.
void addUnusableAnswers()
{
    QTest::addColumn<Response>("answer");
    QTest::newRow("malformed") << Response::json("{\"title\": ");
    // The bytes ff and fe occur nowhere in valid UTF-8, while the JSON around them is well formed.
    QTest::newRow("invalid UTF-8") << Response::json("{\"title\": \"\xff\xfe\"}");
    // The object around 299 arrays makes the 300th level. Every bracket is closed, so unlike the
    // first row this text is complete.
    QTest::newRow("nested 300 deep") << Response::json("{\"a\":" + nested(299) + "}");
    // The expected member is there, but inside an array, where a caller that asks for an object
    // must not look for it.
    QTest::newRow("top-level array") << Response::json("[{\"title\": \"One\"}]");
    QTest::newRow("null") << Response::json("null");
    // A 204 has no body by definition; the next row promises JSON and then sends zero bytes.
    QTest::newRow("204") << Response(204);
    QTest::newRow("200, empty") << Response(200, QByteArray(), "application/json");
    QTest::newRow("200, HTML") << Response(200, "<html><body>Maintenance</body></html>", "text/html");
    // The names are right and the types wrong: a number as the title, and a string where a course
    // has its list of sections.
    QTest::newRow("member of the wrong type") << Response::json(R"({"title": 7, "sections": "none"})");
}

// Answers with a success status that a screen cannot be built on: nothing it needs is there. An
// answer of nulls names each member the route reads, so only their values are missing.
void addAnswersWithoutTheirMembers(const QByteArray &nulls)
{
    // Adds rows only. The "answer" column must exist already, so addUnusableAnswers() has to run
    // first.
    QTest::newRow("empty object") << Response::json("{}");
    QTest::newRow("error object") << Response::json(R"({"error": "Something went wrong"})");
    QTest::newRow("members null") << Response::json(nulls);
}

// A constant of its own because both the route table and the course controller's test send it.
const QByteArray kCourseNulls =
    R"({"id": null, "title": null, "description": null, "imageUrl": null, "sections": null})";

// The routes whose screens show a record, with what each accepts, as their callers send them.
struct Route
{
    // Relative to the API root and with its query, as sendRequestDetailed() takes it.
    QString path;
    // Fetched from the client's own classes, so the tests follow what the screens really demand
    // and not a copy of it.
    quorin::RestAnswerRules rules;
    QByteArray nulls;
};

// A name that none of the checks match gives the institutions route, so a new route needs a check
// here as well as its entry in kRoutes.
Route routeNamed(const QString &name)
{
    if (name == QLatin1String("course"))
        return {QStringLiteral("courses/c1"), CourseController::courseAnswerRules(), kCourseNulls};
    if (name == QLatin1String("profile form"))
        return {QStringLiteral("users/me?include=enrollments"), ProfileController::profileAnswerRules(),
                R"({"id": null, "fullName": null, "nickname": null, "enrollments": null})"};
    // The same path as the profile form, but under the home page's rules, which accept an answer
    // without any id.
    if (name == QLatin1String("profile of the home page"))
        return {QStringLiteral("users/me?include=enrollments"), UserIdentityController::profileAnswerRules(),
                R"({"id": null, "userId": null, "fullName": null, "enrollments": null})"};
    return {QStringLiteral("institutions"), ProfileContract::institutionsAnswerRules(),
            R"({"data": null, "institutions": null})"};
}

// Each name is passed to routeNamed() and must be spelt as it is there.
const QStringList kRoutes{QStringLiteral("course"), QStringLiteral("profile form"),
                          QStringLiteral("profile of the home page"), QStringLiteral("institutions")};

} // namespace

class tst_HostileAnswers : public QObject
{
    Q_OBJECT

private:
    NetworkManagerHarness m_harness;

    FixtureServer &server() { return m_harness.server(); }

    // Reads only the records of failed requests, so an empty list means that no failure was
    // logged, not that nothing was.
    [[nodiscard]] QList<quorin::test::LogLineParser::Record> failureRecords() const
    {
        return m_harness.logRecords(QStringLiteral("request_failed"));
    }

    // A call that reads an object, as every route client that shows data does.
    static quorin::RestAnswerRules objectRules()
    {
        // Asks for an object with a string as its title, which is enough to refuse every row of
        // addUnusableAnswers().
        return {ResponseRules::object({{QStringLiteral("title"), QJsonValue::String}}), 0};
    }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }
    void init() { m_harness.init(); }
    void cleanup() { m_harness.cleanup(); }

    void unusableAnswerIsAFailure_data() { addUnusableAnswers(); }

    // One failure is told in three places, the callback, the requestFailed signal and the log, and
    // each must tell it exactly once and with no document handed over.
    void unusableAnswerIsAFailure()
    {
        QFETCH(Response, answer);
        server().setResponse(NetworkManagerHarness::route(kInstitutions), answer);
        const auto manager = m_harness.makeManager();
        QSignalSpy announced(manager.get(), &NetworkManager::requestFailed);

        NetworkManagerHarness::CallbackRecord result;
        manager->sendRequestDetailed(Method::Get, kInstitutions, {}, objectRules(),
                                     NetworkManagerHarness::recordInto(result));
        QTRY_COMPARE_WITH_TIMEOUT(result.calls, 1, 60000);

        QVERIFY(result.document.isNull());
        QCOMPARE(result.failure.failure.code, QStringLiteral("INVALID_RESPONSE"));
        QCOMPARE(result.failure.failure.userMessage, kUnreadable);
        QVERIFY(result.failure.failure.retryable);
        QCOMPARE(announced.size(), 1);
        const auto records = failureRecords();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().value(QStringLiteral("code")), QStringLiteral("INVALID_RESPONSE"));
        // The log identifies the route by a fingerprint, so failures of one route can be grouped
        // without its path being written.
        QCOMPARE(records.first().value(QStringLiteral("route_fp")),
                 DiagnosticLogger::fingerprint(kInstitutions));
        // Neither the address nor the answer reaches the log.
        QString written;
        // Joins all fields, names included, so a leak is found in whichever field it appears.
        for (const auto &[key, value] : records.first().fields)
            written += key + QLatin1Char('=') + value + QLatin1Char(' ');
        QVERIFY2(!written.contains(QStringLiteral("institutions")), qPrintable(written));
        // The word occurs only in the HTML row, so that row is the one this check is for.
        QVERIFY2(!written.contains(QStringLiteral("Maintenance")), qPrintable(written));
    }

    // A caller that reads nothing of the answer (a mark-as-read, a delete) is not failed for its body.
    void callerWithoutRulesTakesAnyAnswer()
    {
        // The same 204 that unusableAnswerIsAFailure() sees refused; the call below differs in
        // passing no rules.
        server().setResponse(NetworkManagerHarness::route(kInstitutions), Response(204));
        const auto manager = m_harness.makeManager();
        NetworkManagerHarness::CallbackRecord result;
        manager->sendRequestDetailed(Method::Get, kInstitutions, {},
                                     NetworkManagerHarness::recordInto(result));
        QTRY_COMPARE_WITH_TIMEOUT(result.calls, 1, 60000);
        QVERIFY(result.failure.failure.code.isEmpty());
        QVERIFY(failureRecords().isEmpty());
    }

    // An object without the members a screen is built on is no record of it, however well formed;
    // what a screen reads only when the answer carries it stays optional.
    void routeTakesOnlyAnswersWithItsMembers_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<Response>("answer");
        QTest::addColumn<bool>("taken");
        // Four routes with three bodies each give twelve refused rows. The four rows after the
        // loop carry just enough to be taken.
        for (const QString &route : kRoutes) {
            const QByteArray nulls = routeNamed(route).nulls;
            QTest::addRow("%s, empty object", qPrintable(route)) << route << Response::json("{}") << false;
            QTest::addRow("%s, error object", qPrintable(route))
                << route << Response::json(R"({"error": "Something went wrong"})") << false;
            QTest::addRow("%s, members null", qPrintable(route)) << route << Response::json(nulls) << false;
        }
        // Set against the row of nulls, this shows that a course may lack its title as long as its
        // id and list of sections are there.
        QTest::newRow("course, optional members null")
            << QStringLiteral("course") << Response::json(R"({"id": "c1", "title": null, "sections": []})")
            << true;
        QTest::newRow("profile form, optional members null")
            << QStringLiteral("profile form") << Response::json(R"({"id": "u-1", "fullName": null})") << true;
        QTest::newRow("profile of the home page, user named by the token")
            << QStringLiteral("profile of the home page") << Response::json(R"({"enrollments": []})") << true;
        // An empty list is a valid answer, whereas null in its place is refused above.
        QTest::newRow("institutions, an empty list")
            << QStringLiteral("institutions") << Response::json(R"({"data": []})") << true;
    }

    void routeTakesOnlyAnswersWithItsMembers()
    {
        QFETCH(QString, route);
        QFETCH(Response, answer);
        QFETCH(bool, taken);
        const Route called = routeNamed(route);
        const auto manager = m_harness.makeManager();
        // The routes are asked as a signed-in user. A sign-in that fails stops the test here,
        // before it could be mistaken for a refused answer.
        QVERIFY(!m_harness.signIn(*manager).isEmpty());
        server().setResponse(NetworkManagerHarness::route(called.path), answer);

        NetworkManagerHarness::CallbackRecord result;
        manager->sendRequestDetailed(Method::Get, called.path, {}, called.rules,
                                     NetworkManagerHarness::recordInto(result));
        QTRY_COMPARE_WITH_TIMEOUT(result.calls, 1, 60000);

        const auto records = failureRecords();
        // An accepted answer must also leave the log without a failure, not merely reach the
        // callback.
        if (taken) {
            QVERIFY(result.failure.failure.code.isEmpty());
            QVERIFY(!result.document.isNull());
            QVERIFY(records.isEmpty());
            return;
        }
        // The caller is handed no body to build a record from.
        QVERIFY(result.document.isNull());
        QCOMPARE(result.failure.failure.code, QStringLiteral("INVALID_RESPONSE"));
        QCOMPARE(result.failure.failure.userMessage, kUnreadable);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().value(QStringLiteral("code")), QStringLiteral("INVALID_RESPONSE"));
    }

    // Nine unusable answers and three without their members make twelve rows. The order counts, as
    // the first call creates the column that the second one fills.
    void courseFromAnUnusableAnswerIsNeverLoaded_data()
    {
        addUnusableAnswers();
        addAnswersWithoutTheirMembers(kCourseNulls);
    }

    // Goes through the controller to show what a screen would see: one courseError, no
    // courseLoaded, and title and sections still empty, so nothing of a refused answer is taken
    // over in part.
    void courseFromAnUnusableAnswerIsNeverLoaded()
    {
        QFETCH(Response, answer);
        const auto manager = m_harness.makeManager();
        QVERIFY(!m_harness.signIn(*manager).isEmpty());
        server().setResponse(kCourses + QStringLiteral("c1"), answer);
        CourseController controller(manager.get());
        controller.setCourseId(QStringLiteral("c1"));
        QSignalSpy loaded(&controller, &CourseController::courseLoaded);
        QSignalSpy failed(&controller, &CourseController::courseError);

        controller.fetchCourse();
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 60000);

        QCOMPARE(loaded.size(), 0);
        QCOMPARE(controller.failure().code, QStringLiteral("INVALID_RESPONSE"));
        QCOMPARE(controller.failure().userMessage, kUnreadable);
        QVERIFY(controller.title().isEmpty());
        QVERIFY(controller.sections().isEmpty());
        QCOMPARE(failureRecords().size(), 1);
    }

    // The counterpart to the refused answers: a null description and an empty list of sections do
    // not keep a course from loading.
    void courseOfTheRightShapeLoads()
    {
        const auto manager = m_harness.makeManager();
        QVERIFY(!m_harness.signIn(*manager).isEmpty());
        server().setResponse(
            kCourses + QStringLiteral("c1"),
            Response::json(R"({"id": "c1", "title": "Anatomy", "description": null, "sections": []})"));
        CourseController controller(manager.get());
        controller.setCourseId(QStringLiteral("c1"));
        QSignalSpy loaded(&controller, &CourseController::courseLoaded);
        controller.fetchCourse();
        QVERIFY(loaded.wait(60000));
        QCOMPARE(controller.title(), QStringLiteral("Anatomy"));
        QVERIFY(failureRecords().isEmpty());
    }

    // Every byte resets Qt's transfer time-out; only the deadline ends such an answer.
    void tricklingAnswerEndsAtTheDeadline()
    {
        // The leading spaces are legal JSON, so the body would be valid if it ever ended. Its 4098
        // bytes at 5 a second would take some 820 seconds.
        Response trickle = Response::json(QByteArray(4096, ' ') + "{}");
        trickle.bytesPerSecond = 5;
        server().setResponse(NetworkManagerHarness::route(kInstitutions), trickle);
        NetworkManagerHarness::ManagerOptions options;
        options.transferTimeoutMs = 1000;
        // By 2000 ms about ten bytes of the body can have arrived, so the deadline falls long
        // before its end.
        options.requestDeadlineMs = 2000;
        const auto manager = m_harness.makeManager(options);
        QSignalSpy announced(manager.get(), &NetworkManager::requestFailed);

        NetworkManagerHarness::CallbackRecord result;
        manager->sendRequestDetailed(Method::Get, kInstitutions, {}, objectRules(),
                                     NetworkManagerHarness::recordInto(result));
        QTRY_COMPARE_WITH_TIMEOUT(result.calls, 1, 60000);

        QCOMPARE(result.failure.failure.code, QStringLiteral("NETWORK_TIMEOUT"));
        QVERIFY(result.failure.retryable);
        QCOMPARE(announced.size(), 1);
        // The client hung up: the fixture holds no connection of it any more.
        QTRY_COMPARE_WITH_TIMEOUT(server().openConnectionCount(), 0, 60000);
        QCOMPARE(failureRecords().size(), 1);
        // Told once, whatever arrives later.
        QVERIFY(m_harness.settle(*manager));
        QCOMPARE(result.calls, 1);
    }

    // With a length the client can refuse from the header alone; without one it has to count the
    // bytes as they come in.
    void answerPastTheLimitIsRefused_data()
    {
        QTest::addColumn<bool>("withLength");
        QTest::newRow("with a length") << true;
        QTest::newRow("chunked, without one") << false;
    }

    void answerPastTheLimitIsRefused()
    {
        QFETCH(bool, withLength);
        // One bracket, kLimit - 1 spaces and one bracket make kLimit + 1 bytes: valid JSON that is
        // over the limit by a single byte.
        Response huge = Response::json("[" + QByteArray(kLimit - 1, ' ') + "]");
        QCOMPARE(huge.body.size(), kLimit + 1);
        huge.omitContentLength = !withLength;
        server().setResponse(NetworkManagerHarness::route(kInstitutions), huge);
        const auto manager = m_harness.makeManager();
        QSignalSpy announced(manager.get(), &NetworkManager::requestFailed);
        // No byte count can be -1, so the 0 expected further down proves that the finished signal
        // was seen.
        qint64 bytesTaken = -1;
        NetworkManagerHarness::CallbackRecord result;
        // Sent without rules, which shows that the size limit holds even for a caller that puts no
        // demands on the answer.
        manager->sendRequestDetailed(Method::Get, kInstitutions, {},
                                     NetworkManagerHarness::recordInto(result));
        // The fetch is a child of the manager as soon as the request is sent. The QPointer turns
        // null if the fetch is destroyed, instead of dangling.
        QPointer<quorin::MediaFetch> fetch = manager->findChild<quorin::MediaFetch *>();
        QVERIFY(fetch);
        // The count is read while the signal is being delivered, when the fetch still exists, and
        // kept in a local for the checks after the wait.
        connect(fetch, &quorin::MediaFetch::finished, this, [&] { bytesTaken = fetch->answerBytesTaken(); });
        QTRY_COMPARE_WITH_TIMEOUT(result.calls, 1, 60000);

        QCOMPARE(result.failure.failure.code, QStringLiteral("RESPONSE_TOO_LARGE"));
        // Unlike an unreadable answer, one that is too large is not offered for another try.
        QVERIFY(!result.failure.failure.retryable);
        QVERIFY(result.document.isNull());
        QCOMPARE(announced.size(), 1);
        // Never more than the limit and one read buffer taken from the reply.
        QVERIFY2(bytesTaken <= kLimit + ResponseRules::ReadChunkBytes,
                 qPrintable(QString::number(bytesTaken)));
        // The announced length already exceeds the limit, so the answer is refused before any of
        // its body is read.
        if (withLength)
            QCOMPARE(bytesTaken, qint64(0));
        const auto records = failureRecords();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().value(QStringLiteral("code")), QStringLiteral("RESPONSE_TOO_LARGE"));
    }

    void redirectLoopEndsAfterFiveHops()
    {
        const QString loop = NetworkManagerHarness::route(kInstitutions);
        // Each answer sends the client back to the address it has just asked, so every hop shows
        // up as one more request for the same path.
        server().setResponse(loop, Response::redirect(server().url(loop).toEncoded()));
        const auto manager = m_harness.makeManager();
        QSignalSpy announced(manager.get(), &NetworkManager::requestFailed);

        NetworkManagerHarness::CallbackRecord result;
        manager->sendRequestDetailed(Method::Get, kInstitutions, {}, objectRules(),
                                     NetworkManagerHarness::recordInto(result));
        QTRY_COMPARE_WITH_TIMEOUT(result.calls, 1, 60000);

        // Only the presence of a code is required, not a particular one; what this test fixes is
        // the number of hops and the single report.
        QVERIFY(!result.failure.failure.code.isEmpty());
        QCOMPARE(announced.size(), 1);
        // The first request and five hops.
        QCOMPARE(server().requestCount(loop), 6);
        QCOMPARE(failureRecords().size(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_HostileAnswers)
#include "tst_HostileAnswers.moc"
