/*
 * Drives CourseController against a fixture server and checks what a load leaves behind:
 * properties, signals, the requests sent and the records in the log. A test scripts the answers
 * for a course path with answer(), builds a controller on the signed-in manager, sets an id and
 * loads once or more; a second load on the same controller shows what is kept and what is
 * replaced. Where timing matters, the answer is held, the test acts while the request is open, and
 * release() lets it through. init() and cleanup() give every test and data row its own manager.
 */
#include "app/DiagnosticLogger.h"
#include "learning/CourseController.h"
#include "learning/CourseOutline.h"
#include "tests/net/NetworkManagerHarness.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <memory>

using quorin::test::FixtureServer;
using quorin::test::NetworkManagerHarness;
using Response = FixtureServer::Response;

// Lets a Response travel in a QVariant, which the "reply" column of replyThatIsNotAnObject() needs
// for addColumn and QFETCH. The macro specialises a Qt template, so it has to stand outside the
// anonymous namespace.
Q_DECLARE_METATYPE(FixtureServer::Response)

namespace {

// Ends in a slash, so an id can be appended directly. The same text is the key for scripting an
// answer, counting requests and releasing a held answer; the three must agree for a test to reach
// its own response.
const QString kCourses = QStringLiteral("/api/v1/courses/");

// Marks an answer to wait in the server until the test calls release() for its path. The parameter
// is a copy, so the flag can be set on a temporary such as the result of course().
Response held(Response response)
{
    response.held = true;
    return response;
}

// A course answer as the backend sends one: the given members, with the course's id and an empty
// list of sections unless they are among them.
Response course(const QByteArray &json)
{
    // Text that is no JSON object gives an empty object here, so what goes out is then just the
    // default id and the empty section list.
    QJsonObject object = QJsonDocument::fromJson(json).object();
    // Only absent members are filled in, so a row can still send a wrong type: {"sections": {}}
    // goes out as written. The default id is c1 whatever path serves the answer, as with c2 in
    // idChangedDuringALoad().
    if (!object.contains(QStringLiteral("id")))
        object.insert(QStringLiteral("id"), QStringLiteral("c1"));
    if (!object.contains(QStringLiteral("sections")))
        object.insert(QStringLiteral("sections"), QJsonArray());
    return Response::json(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Worked out here rather than through the logger, so a change of the logger's digest shows.
QString fingerprintOf(const QString &id)
{
    // SHA-256 gives 64 hex digits, of which the first 12 are kept, that is the first 6 bytes. The
    // digest is over the UTF-8 bytes of the id as set on the controller, before any escaping for
    // the path.
    return QString::fromLatin1(
        QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot named with "_data" first to fill the
// rows of its partner. Helpers stay out of the slots section, or they would be run as tests too.
class tst_CourseController : public QObject
{
    Q_OBJECT

private:
    // Declared before the manager, so that it is destroyed after it: members go in reverse order
    // of declaration. One harness serves the whole run.
    NetworkManagerHarness m_harness;
    // Made anew by init() and dropped by cleanup(). Controllers hold it as a plain pointer, so a
    // test's controller has to be gone before cleanup() runs; as locals of the test they are.
    std::unique_ptr<NetworkManager> m_manager;

    FixtureServer &server() { return m_harness.server(); }

    // The list holds one response for each load a test makes on this path, in the order of the
    // loads. Scripting the baseline and the reply under test together is what lets one controller
    // see both.
    void answer(const QString &id, const QList<Response> &responses)
    {
        server().setResponses(kCourses + id, responses);
    }

    // Entries read as method and target, such as "GET /api/v1/courses/c1". Tests compare the whole
    // list, so an extra request fails them as surely as a missing one; the sign-in of init() is
    // not expected in it.
    [[nodiscard]] QStringList sentTargets() const { return m_harness.sentByCodeUnderTest(); }

    // A QVERIFY inside a helper returns from the helper alone: when this one fails the test is
    // marked as failed, but its next lines still run.
    void settle() { QVERIFY(m_harness.settle(*m_manager)); }

    // Runs one load to its end, success or failure.
    [[nodiscard]] static bool load(CourseController &controller)
    {
        // Both spies exist before the fetch, so a signal sent from within fetchCourse() itself
        // would be counted as well.
        QSignalSpy loaded(&controller, &CourseController::courseLoaded);
        QSignalSpy failed(&controller, &CourseController::courseError);
        controller.fetchCourse();
        // True means the load ended with exactly one signal and the loading state is off again,
        // not that it succeeded; callers look at failure() or the properties for that. If both
        // signals came, the sum would be 2 and the wait would run out after 10 seconds.
        return QTest::qWaitFor([&] { return loaded.size() + failed.size() == 1; }, 10000) &&
               !controller.isLoading();
    }

    // Returns the results of all loads made so far in the current test, oldest first. Tests rely
    // on that order when they take first() or last() for a given load.
    [[nodiscard]] QList<quorin::test::LogLineParser::Record> loadResults() const
    {
        return m_harness.logRecords(QStringLiteral("load_result"));
    }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }

    // Runs before each test function and before each data row. The harness is started first
    // because it makes the manager and answers the sign-in.
    void init()
    {
        m_harness.init();
        m_manager = m_harness.makeManager();
        // A failed check in init() makes Qt Test skip the test function, so no test goes on with a
        // manager that could not sign in.
        QVERIFY(!m_harness.signIn(*m_manager).isEmpty());
    }

    // Releases the manager while the harness it came from is still up, the reverse of the order in
    // init().
    void cleanup()
    {
        m_manager.reset();
        m_harness.cleanup();
    }

    // Ids that cannot name a course. A lone dot is a relative path segment as well: "courses/."
    // would resolve to the course collection.
    void unusableIdSendsNothing_data()
    {
        QTest::addColumn<QString>("courseId");
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << QStringLiteral(".");
        // Qt would resolve "courses/.." to the API root itself.
        QTest::newRow("dot dot") << QStringLiteral("..");
    }

    // An unusable id is passed over in silence: no error signal, no change of the loading state
    // and no log record, rather than a failure the page would have to show.
    void unusableIdSendsNothing()
    {
        QFETCH(QString, courseId);
        CourseController controller(m_manager.get());
        controller.setCourseId(courseId);
        // The spies are made after setCourseId(), so they count what fetchCourse() emits and
        // nothing from setting the id.
        QSignalSpy loading(&controller, &CourseController::loadingStatusChanged);
        QSignalSpy loaded(&controller, &CourseController::courseLoaded);
        QSignalSpy failed(&controller, &CourseController::courseError);

        controller.fetchCourse();
        // The counts below are all expected to be zero, which would hold trivially right after the
        // call. Settling first gives a stray request or signal its chance to show.
        settle();

        QVERIFY(!controller.isLoading());
        QCOMPARE(loading.size(), 0);
        QCOMPARE(loaded.size(), 0);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(sentTargets(), QStringList());
        QVERIFY(m_harness.logRecords(QStringLiteral("load_started")).isEmpty());
    }

    void secondFetchDuringALoadSendsNothing()
    {
        // The answer is held so that the first load is sure to be still open when the second fetch
        // is made.
        answer(QStringLiteral("c1"), {held(course(R"({"title": "One"})"))});
        CourseController controller(m_manager.get());
        controller.setCourseId(QStringLiteral("c1"));
        QSignalSpy loading(&controller, &CourseController::loadingStatusChanged);
        QSignalSpy loaded(&controller, &CourseController::courseLoaded);

        controller.fetchCourse();
        QVERIFY(controller.isLoading());
        // Waits until the request has reached the server. Before that, a second fetch would test a
        // load that is merely queued, and the release below could come too early.
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(kCourses + QStringLiteral("c1")), 1, 60000);
        controller.fetchCourse();
        // Still the one change to loading from the first call: the second call returns without
        // touching the state.
        QCOMPARE(loading.size(), 1);

        server().release(kCourses + QStringLiteral("c1"));
        QVERIFY(loaded.wait(60000));
        settle();

        QCOMPARE(sentTargets(), QStringList{QStringLiteral("GET /api/v1/courses/c1")});
        QCOMPARE(loaded.size(), 1);
        // One change when the load starts and one when it ends. A second load hidden behind the
        // first would add to this count and to the load_started records below.
        QCOMPARE(loading.size(), 2);
        QVERIFY(!controller.isLoading());
        QCOMPARE(controller.title(), QStringLiteral("One"));
        QCOMPARE(m_harness.logRecords(QStringLiteral("load_started")).size(), 1);
        const auto results = loadResults();
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.first().value(QStringLiteral("category")), QStringLiteral("course"));
        QCOMPARE(results.first().value(QStringLiteral("level")), QStringLiteral("info"));
        QCOMPARE(results.first().value(QStringLiteral("result")), QStringLiteral("success"));
        QCOMPARE(results.first().value(QStringLiteral("course_fp")), fingerprintOf(QStringLiteral("c1")));
    }

    // Each row loads a baseline first, then its own reply: missing keys keep the baseline's
    // values, the two playback rules are worked out again every time.
    void typedReads_data()
    {
        // "property" is the name of a Qt property, read by typedReads() after the second load. The
        // baseline has watermark off and headphones on, the opposite of what both rules give
        // without a usable value, so a value merely kept from before shows up as wrong.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("expected");

        QTest::newRow("watermark false") << QByteArray(R"({"watermarkEnabled": false})")
                                         << QByteArray("watermarkEnabled") << QVariant(false);
        // Only a JSON boolean is taken for this rule. Text, number, null or no key at all switches
        // the watermark on, even where the text says "false".
        QTest::newRow("watermark as text") << QByteArray(R"({"watermarkEnabled": "false"})")
                                           << QByteArray("watermarkEnabled") << QVariant(true);
        QTest::newRow("watermark as number")
            << QByteArray(R"({"watermarkEnabled": 0})") << QByteArray("watermarkEnabled") << QVariant(true);
        QTest::newRow("watermark null") << QByteArray(R"({"watermarkEnabled": null})")
                                        << QByteArray("watermarkEnabled") << QVariant(true);
        QTest::newRow("watermark missing")
            << QByteArray("{}") << QByteArray("watermarkEnabled") << QVariant(true);
        QTest::newRow("headphones true") << QByteArray(R"({"requireHeadphones": true})")
                                         << QByteArray("requireHeadphones") << QVariant(true);
        // The same strict reading with the other default: anything but a real true means that
        // headphones are not required.
        QTest::newRow("headphones as text") << QByteArray(R"({"requireHeadphones": "true"})")
                                            << QByteArray("requireHeadphones") << QVariant(false);
        QTest::newRow("headphones as number") << QByteArray(R"({"requireHeadphones": 1})")
                                              << QByteArray("requireHeadphones") << QVariant(false);
        QTest::newRow("headphones null") << QByteArray(R"({"requireHeadphones": null})")
                                         << QByteArray("requireHeadphones") << QVariant(false);
        QTest::newRow("headphones missing")
            << QByteArray("{}") << QByteArray("requireHeadphones") << QVariant(false);
        // A member of the wrong type makes the answer unreadable: nothing of it is shown.
        QTest::newRow("title a number") << QByteArray(R"({"title": 42})") << QByteArray("title")
                                        << QVariant(QStringLiteral("Previous title"));
        QTest::newRow("title missing")
            << QByteArray("{}") << QByteArray("title") << QVariant(QStringLiteral("Previous title"));
        // Null is a value for a text member and clears it, unlike a missing key, which keeps
        // "Previous description".
        QTest::newRow("description null")
            << QByteArray(R"({"description": null})") << QByteArray("description") << QVariant(QString());
        QTest::newRow("image replaced") << QByteArray(R"({"imageUrl": "img/b.png"})")
                                        << QByteArray("imageUrl") << QVariant(QStringLiteral("img/b.png"));
        QTest::newRow("author object") << QByteArray(R"({"author": {"fullName": "A. Teacher"}})")
                                       << QByteArray("author") << QVariant(QStringLiteral("A. Teacher"));
        // Text in place of the author object leaves the former name. An object without a readable
        // fullName, as in the two rows that follow, clears it instead.
        QTest::newRow("author a plain text") << QByteArray(R"({"author": "plain"})") << QByteArray("author")
                                             << QVariant(QStringLiteral("Previous author"));
        QTest::newRow("author empty object")
            << QByteArray(R"({"author": {}})") << QByteArray("author") << QVariant(QString());
        QTest::newRow("author name a number")
            << QByteArray(R"({"author": {"fullName": 7}})") << QByteArray("author") << QVariant(QString());
    }

    void typedReads()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, property);
        QFETCH(QVariant, expected);
        answer(QStringLiteral("c1"),
               {course(R"({"title": "Previous title", "description": "Previous description",
                           "imageUrl": "img/a.png", "author": {"fullName": "Previous author"},
                           "watermarkEnabled": false, "requireHeadphones": true})"),
                course(reply)});
        CourseController controller(m_manager.get());
        controller.setCourseId(QStringLiteral("c1"));
        QVERIFY(load(controller));
        // Confirms that the baseline took effect. Without this, a first load that failed would
        // leave defaults behind, and some rows would pass for the wrong reason.
        QVERIFY(!controller.watermarkEnabled());
        QVERIFY(controller.requireHeadphones());

        QVERIFY(load(controller));
        // Reads through the meta-object, so one test covers every property. A misspelt name gives
        // an invalid QVariant, which does not equal any expected value.
        QCOMPARE(controller.property(property.constData()), expected);
    }

    void educationLevel_data()
    {
        // The level has three sources, tried in this order: the name of the year's institution,
        // the name of the year's level, the name of the top-level institution. The last is used
        // only where no level is held by then.
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QString>("expected");

        QTest::newRow("year's institution before its level")
            << QByteArray("{}")
            << QByteArray(
                   R"({"year": {"institution": {"name": "Inst A"}, "educationLevel": {"name": "Grade 3"}}})")
            << QStringLiteral("Inst A");
        QTest::newRow("year's level")
            << QByteArray("{}") << QByteArray(R"({"year": {"educationLevel": {"name": "Grade 3"}}})")
            << QStringLiteral("Grade 3");
        QTest::newRow("top-level institution fills an empty level")
            << QByteArray("{}") << QByteArray(R"({"year": {}, "institution": {"name": "Top"}})")
            << QStringLiteral("Top");
        // An empty year object changes nothing, so "Grade 9" from the first load is still held and
        // "Top" is not used. In the row before, the same reply met an empty level and filled it.
        QTest::newRow("top-level institution leaves a held level")
            << QByteArray(R"({"year": {"educationLevel": {"name": "Grade 9"}}})")
            << QByteArray(R"({"year": {}, "institution": {"name": "Top"}})") << QStringLiteral("Grade 9");
        // A year institution without a name still replaces the held level, with nothing. "Grade 9"
        // is therefore gone by the time the top-level name is looked at, and "Inst" fills the gap.
        QTest::newRow("nameless year institution, top-level name")
            << QByteArray(R"({"year": {"educationLevel": {"name": "Grade 9"}}})")
            << QByteArray(R"({"year": {"institution": {}}, "institution": {"name": "Inst"}})")
            << QStringLiteral("Inst");
        QTest::newRow("year not an object keeps the level")
            << QByteArray(R"({"year": {"educationLevel": {"name": "Grade 9"}}})")
            << QByteArray(R"({"year": "2024"})") << QStringLiteral("Grade 9");
    }

    void educationLevel()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(QString, expected);
        answer(QStringLiteral("c1"), {course(first), course(second)});
        CourseController controller(m_manager.get());
        controller.setCourseId(QStringLiteral("c1"));
        // Both loads run on one controller, because the level held after the first is an input to
        // the second.
        QVERIFY(load(controller));
        QVERIFY(load(controller));
        QCOMPARE(controller.educationLevel(), expected);
    }

    // Content entries that are not objects with an id make no tile: the course page's outline of
    // the loaded sections has one row for the one real lecture, and the load's record counts what
    // was left out.
    void contentThatIsNoItemMakesNoRow()
    {
        answer(QStringLiteral("c1"),
               {course(R"({"sections": [{"id": "s-1", "title": "One", "content": [1, null, "x",
                   {"id": "v-1", "title": "Real", "type": "VIDEO"}, {"title": "No id"}],
                   "children": [2]}]})")});
        CourseController controller(m_manager.get());
        controller.setCourseId(QStringLiteral("c1"));
        QVERIFY(load(controller));

        // Runs the controller's sections through the same normalize() and row functions that
        // tst_CourseOutline covers, so the check is on what becomes a row and not just on the
        // list.
        const quorin::CourseOutline::Outline outline =
            quorin::CourseOutline::normalize(controller.sections());
        QCOMPARE(outline.roots.size(), 1);
        const quorin::CourseOutline::RowList rows =
            quorin::CourseOutline::visibleResourceRows(outline, outline.roots.first(), {}, nullptr);
        QStringList resourceRows;
        for (const quorin::CourseOutline::Row &row : rows.rows) {
            if (!row.isGroup)
                resourceRows.append(row.stableId);
        }
        // A stable id is made of the kind, the section's id and the item's id.
        QCOMPARE(resourceRows, QStringList{QStringLiteral("resource:s-1:v-1")});
        QCOMPARE(outline.nodes.at(outline.roots.first()).itemCount, 1);

        const auto results = loadResults();
        QCOMPARE(results.size(), 1);
        // The four items are 1, null, "x" and the object without an id. The 2 under "children"
        // stands where a section belongs and is counted separately below.
        QCOMPARE(results.first().value(QStringLiteral("dropped_items")), QStringLiteral("4"));
        QCOMPARE(results.first().value(QStringLiteral("dropped_sections")), QStringLiteral("1"));
    }

    // A course always carries its sections: an answer without them, or with sections that are no
    // list, is a failure that keeps the last sections; an empty list empties them.
    void sectionsAreRequired()
    {
        // Four answers for four loads: a good one with a stray 7, one without sections, one with
        // an object in their place, and an empty list. The second is built with Response::json()
        // because course() would add the missing member.
        answer(QStringLiteral("c1"),
               {course(R"({"sections": [{"id": "s-1", "content": [{"id": "v-1"}]}, 7]})"),
                Response::json(R"({"id": "c1", "title": "No sections"})"), course(R"({"sections": {}})"),
                course(R"({"sections": []})")});
        CourseController controller(m_manager.get());
        controller.setCourseId(QStringLiteral("c1"));

        QVERIFY(load(controller));
        // The entry that is no object is left out.
        const QVariantList sections = controller.sections();
        QCOMPARE(sections.size(), 1);
        const QVariantMap item =
            sections.first().toMap().value(QStringLiteral("content")).toList().value(0).toMap();
        QCOMPARE(item.value(QStringLiteral("id")), QVariant(QStringLiteral("v-1")));
        // The reply has no such member: the controller's items carry an explicit false, so a
        // reader need not tell absent from off.
        QCOMPARE(item.value(QStringLiteral("isShareable")), QVariant(false));
        QCOMPARE(loadResults().first().value(QStringLiteral("dropped_sections")), QStringLiteral("1"));

        QVERIFY(load(controller));
        QCOMPARE(controller.failure().code, QStringLiteral("INVALID_RESPONSE"));
        QCOMPARE(controller.sections(), sections);
        // The rejected answer had the title "No sections". The title stays empty as after the
        // first load, so a bad answer is refused as a whole and not applied up to the faulty
        // member.
        QCOMPARE(controller.title(), QString());
        QVERIFY(load(controller));
        QCOMPARE(controller.failure().code, QStringLiteral("INVALID_RESPONSE"));
        QCOMPARE(controller.sections(), sections);
        QVERIFY(load(controller));
        QCOMPARE(controller.sections(), QVariantList());

        // One text per load, in order. A failure record has no "sections" member and its value
        // reads as empty, hence "failure:", while a loaded empty course gives "success:0".
        QStringList logged;
        for (const auto &record : loadResults())
            logged.append(record.value(QStringLiteral("result")) + QLatin1Char(':') +
                          record.value(QStringLiteral("sections")));
        QCOMPARE(logged, (QStringList{QStringLiteral("success:1"), QStringLiteral("failure:"),
                                      QStringLiteral("failure:"), QStringLiteral("success:0")}));
        // The successful last load also clears the failure left by the two before it.
        QCOMPARE(controller.failure(), AppFailure());
    }

    // Sections of which none is an object would show a blank course under its title: the answer
    // is one the client cannot read, and the course held before stays.
    void sectionsWithoutAnObject_data()
    {
        // In each row the list itself is not empty. An empty list is a valid course, and a list
        // with at least one object loads with the rest left out, as sectionsAreRequired() shows.
        QTest::addColumn<QByteArray>("sections");
        QTest::newRow("numbers") << QByteArray("[1, 2, 3]");
        QTest::newRow("nulls") << QByteArray("[null, null]");
        QTest::newRow("texts, lists and booleans") << QByteArray(R"(["one", [], true])");
    }

    void sectionsWithoutAnObject()
    {
        QFETCH(QByteArray, sections);
        // The row's text is spliced into the object: for "numbers" the reply is {"title": "Blank",
        // "sections": [1, 2, 3]}.
        answer(QStringLiteral("c1"), {course(R"({"title": "Held", "sections": [{"id": "s-1"}]})"),
                                      course(R"({"title": "Blank", "sections": )" + sections + "}")});
        CourseController controller(m_manager.get());
        controller.setCourseId(QStringLiteral("c1"));
        QVERIFY(load(controller));
        // Made after the first load, so the counts of 0 and 1 below belong to the second load
        // alone.
        QSignalSpy loaded(&controller, &CourseController::courseLoaded);
        QSignalSpy failed(&controller, &CourseController::courseError);

        QVERIFY(load(controller));
        QCOMPARE(loaded.size(), 0);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(controller.failure().code, QStringLiteral("INVALID_RESPONSE"));
        // The code is the same as for other unreadable answers; this detail tells the case apart.
        QCOMPARE(controller.failure().technicalDetails, QStringLiteral("no_usable_sections"));
        QCOMPARE(controller.title(), QStringLiteral("Held"));
        QCOMPARE(controller.sections().size(), 1);
    }

    void failureKeepsTheLastGoodCourse()
    {
        // A long, distinctive id, because the log file is searched for it below. A short one such
        // as c1 could turn up there by chance.
        const QString id = QStringLiteral("course-raw-7319");
        answer(id, {course(R"({"title": "Good", "sections": [{"id": "s-1"}]})"),
                    Response::json(R"({"message": "Down"})", 500), course(R"({"title": "Again"})")});
        CourseController controller(m_manager.get());
        controller.setCourseId(id);
        // Both handlers write to one list, which records the order between the two signals. Two
        // separate spies would give only the counts.
        QStringList events;
        connect(&controller, &CourseController::failureChanged, &controller,
                [&events] { events.append(QStringLiteral("failureChanged")); });
        connect(&controller, &CourseController::courseError, &controller,
                [&events](const AppFailure &failure) {
                    events.append(QStringLiteral("courseError:") + failure.code);
                });
        QSignalSpy errors(&controller, &CourseController::courseError);

        QVERIFY(load(controller));
        // A successful load emits failureChanged once even though there was no failure to clear.
        QCOMPARE(events, QStringList{QStringLiteral("failureChanged")});
        events.clear();

        QVERIFY(load(controller));
        // failureChanged comes first, so a handler of courseError already finds the new failure in
        // failure().
        QCOMPARE(events,
                 (QStringList{QStringLiteral("failureChanged"), QStringLiteral("courseError:HTTP_500")}));
        QCOMPARE(controller.failure().code, QStringLiteral("HTTP_500"));
        QCOMPARE(controller.failure().httpStatus, 500);
        QCOMPARE(errors.first().first().value<AppFailure>(), controller.failure());
        QVERIFY(!controller.isLoading());
        QCOMPARE(controller.title(), QStringLiteral("Good"));
        QCOMPARE(controller.sections().size(), 1);

        const auto results = loadResults();
        QCOMPARE(results.size(), 2);
        QCOMPARE(results.last().value(QStringLiteral("level")), QStringLiteral("warning"));
        QCOMPARE(results.last().value(QStringLiteral("result")), QStringLiteral("failure"));
        QCOMPARE(results.last().value(QStringLiteral("course_fp")), fingerprintOf(id));
        QVERIFY(!results.last().contains(QStringLiteral("sections")));
        // Log lines may still be on their way to the file, so the test waits for them to be
        // written. Reading earlier could miss the very line that holds the id.
        QVERIFY(DiagnosticLogger::waitUntilWritten(std::chrono::seconds(10)));
        QFile log(DiagnosticLogger::logFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(!log.readAll().contains(id.toUtf8()));

        QVERIFY(load(controller));
        QCOMPARE(controller.failure(), AppFailure());
        QCOMPARE(controller.title(), QStringLiteral("Again"));
    }

    void replyThatIsNotAnObject_data()
    {
        // Every row is an HTTP success whose body is no JSON object, so a check of the status
        // alone would let it through.
        QTest::addColumn<Response>("reply");
        QTest::newRow("plain text OK") << Response(200, "OK", "text/plain");
        QTest::newRow("JSON array") << Response::json("[1, 2]");
        QTest::newRow("empty body") << Response(200);
    }

    // Such an answer is a failure the user can read, never an empty course shown as loaded.
    void replyThatIsNotAnObject()
    {
        QFETCH(Response, reply);
        // The first answer gives each property a value other than its default, including watermark
        // off and headphones on. Whatever the second answer reset would therefore show below.
        answer(QStringLiteral("c1"), {course(R"({"title": "Kept", "description": "D", "imageUrl": "img/a.png",
                           "author": {"fullName": "T"}, "year": {"educationLevel": {"name": "G"}},
                           "sections": [{"id": "s-1"}], "watermarkEnabled": false, "requireHeadphones": true})"),
                                      reply});
        CourseController controller(m_manager.get());
        controller.setCourseId(QStringLiteral("c1"));
        QVERIFY(load(controller));
        const QVariantList sections = controller.sections();

        QSignalSpy loaded(&controller, &CourseController::courseLoaded);
        QVERIFY(load(controller));
        QCOMPARE(loaded.size(), 0);
        QCOMPARE(controller.failure().code, QStringLiteral("INVALID_RESPONSE"));
        // The failure is marked as one worth trying again, although the server reported success.
        QVERIFY(controller.failure().retryable);
        QVERIFY(!controller.watermarkEnabled());
        QVERIFY(controller.requireHeadphones());
        QCOMPARE(controller.title(), QStringLiteral("Kept"));
        QCOMPARE(controller.description(), QStringLiteral("D"));
        QCOMPARE(controller.imageUrl(), QStringLiteral("img/a.png"));
        QCOMPARE(controller.author(), QStringLiteral("T"));
        QCOMPARE(controller.educationLevel(), QStringLiteral("G"));
        QCOMPARE(controller.sections(), sections);
    }

    // An id goes into the path as one segment: it can add no segment, query or fragment.
    void idIsOnePathSegment_data()
    {
        // "target" is the path as the server receives it. Delimiters are percent-encoded, "/" as
        // %2F, "?" as %3F and "#" as %23; a letter outside ASCII is encoded byte by byte from its
        // UTF-8 form, so é gives %C3%A9. A dot within an id stays as it is.
        QTest::addColumn<QString>("courseId");
        QTest::addColumn<QString>("target");
        QTest::newRow("delimiters") << QStringLiteral("a/b?x#y")
                                    << QStringLiteral("/api/v1/courses/a%2Fb%3Fx%23y");
        QTest::newRow("UTF-8") << QStringLiteral("é") << QStringLiteral("/api/v1/courses/%C3%A9");
        QTest::newRow("unreserved") << QStringLiteral("v1.2") << QStringLiteral("/api/v1/courses/v1.2");
    }

    void idIsOnePathSegment()
    {
        QFETCH(QString, courseId);
        QFETCH(QString, target);
        CourseController controller(m_manager.get());
        controller.setCourseId(courseId);
        // No answer is scripted for these paths. load() accepts either outcome, and the test looks
        // only at the request and the log.
        QVERIFY(load(controller));
        settle();
        QCOMPARE(sentTargets(), QStringList{QStringLiteral("GET ") + target});
        const auto started = m_harness.logRecords(QStringLiteral("load_started"));
        QCOMPARE(started.size(), 1);
        // The fingerprint is taken from the raw id, not from its escaped form in the path.
        QCOMPARE(started.first().value(QStringLiteral("course_fp")), fingerprintOf(courseId));
    }

    // A reply that arrives after the page moved to another course is not shown under the new id.
    void idChangedDuringALoad_data()
    {
        // Pairs both outcomes for the old id with a new id that can be loaded and with one that
        // cannot. For the latter the load has to end quietly, with nothing to follow it.
        QTest::addColumn<int>("firstStatus");
        QTest::addColumn<QString>("newId");
        QTest::addColumn<bool>("loadsTheNewId");
        QTest::newRow("success for the old id") << 200 << QStringLiteral("c2") << true;
        QTest::newRow("failure for the old id") << 500 << QStringLiteral("c2") << true;
        QTest::newRow("id emptied") << 200 << QString() << false;
        QTest::newRow("id unusable") << 500 << QStringLiteral("..") << false;
    }

    void idChangedDuringALoad()
    {
        QFETCH(int, firstStatus);
        QFETCH(QString, newId);
        QFETCH(bool, loadsTheNewId);
        answer(QStringLiteral("c1"), {held(Response::json(R"({"title": "Course one"})", firstStatus))});
        answer(QStringLiteral("c2"), {course(R"({"title": "Course two"})")});
        CourseController controller(m_manager.get());
        controller.setCourseId(QStringLiteral("c1"));
        QSignalSpy loading(&controller, &CourseController::loadingStatusChanged);
        QSignalSpy loaded(&controller, &CourseController::courseLoaded);
        QSignalSpy errors(&controller, &CourseController::courseError);
        QSignalSpy failures(&controller, &CourseController::failureChanged);

        controller.fetchCourse();
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(kCourses + QStringLiteral("c1")), 1, 60000);
        // The id changes while the request for c1 is open, and the page asks again at once, before
        // the old answer is let through.
        controller.setCourseId(newId);
        controller.fetchCourse();
        server().release(kCourses + QStringLiteral("c1"));

        if (loadsTheNewId) {
            QVERIFY(loaded.wait(60000));
            QCOMPARE(controller.title(), QStringLiteral("Course two"));
            const auto results = loadResults();
            // The dropped answer leaves no record: the one result carries the fingerprint of c2.
            QCOMPARE(results.size(), 1);
            QCOMPARE(results.first().value(QStringLiteral("course_fp")), fingerprintOf(QStringLiteral("c2")));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!controller.isLoading(), 60000);
            QCOMPARE(controller.title(), QString());
            QVERIFY(loadResults().isEmpty());
        }
        settle();
        QStringList expected{QStringLiteral("GET /api/v1/courses/c1")};
        if (loadsTheNewId)
            expected.append(QStringLiteral("GET /api/v1/courses/c2"));
        QCOMPARE(sentTargets(), expected);
        // One change to loading and one back, even where two requests were made: the state does
        // not flicker between the old course and the new.
        QCOMPARE(loading.size(), 2);
        QCOMPARE(loaded.size(), loadsTheNewId ? 1 : 0);
        QCOMPARE(errors.size(), 0);
        // A dropped answer does not touch the failure either, so the one change comes from the
        // success of c2.
        QCOMPARE(failures.size(), loadsTheNewId ? 1 : 0);
        QVERIFY(controller.failure().code.isEmpty());
    }

    // Destroys the controller while its request is open. The answer then has no receiver, and a
    // callback that still used the controller would run on freed memory.
    void controllerGoneBeforeTheReply()
    {
        answer(QStringLiteral("c1"), {held(course(R"({"title": "One"})"))});
        auto controller = std::make_unique<CourseController>(m_manager.get());
        controller->setCourseId(QStringLiteral("c1"));
        controller->fetchCourse();
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(kCourses + QStringLiteral("c1")), 1, 60000);
        controller.reset();

        // Set up before the release, so the end of the response cannot be missed. Waiting for it
        // makes sure the answer was really sent before the log is checked.
        QSignalSpy answered(&server(), &FixtureServer::responseFinished);
        server().release(kCourses + QStringLiteral("c1"));
        QTRY_VERIFY_WITH_TIMEOUT(!answered.isEmpty(), 60000);
        settle();
        QVERIFY(loadResults().isEmpty());
    }
};

// Supplies main() with an application object, whose event loop carries the network replies and
// waits. The .moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(tst_CourseController)
#include "tst_CourseController.moc"
