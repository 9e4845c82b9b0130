/*
 * Tests how a quiz controller's question rows, and the filtered list built on them, follow
 * loading, answering, marking, striking out, moving and reloading. The signal tests load a
 * controller through the harness, bring it to a starting state, attach spies, act through the
 * controller's own calls, and then compare the signals heard with the expected ones. That order
 * matters: a spy attached earlier would also record the set-up. Steps and expectations in the
 * tables are short strings, which perform() and rangesOf() translate to and from calls and
 * signals. Question ids count from 1 while rows and indexes count from 0, so q3 is row 2.
 */
#include "quiz/QuizController.h"
#include "quiz/QuizQuestionFilter.h"
#include "quiz/QuizQuestionModel.h"
#include "tests/quiz/QuizControllerHarness.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

using quorin::test::QuizControllerHarness;

namespace {

// q1 … q6 of an ordinary quiz: option 1 is right in the multiple-choice ones; q5 is written.
QJsonArray mixedQuestions(const QString &stamp = QStringLiteral("2024-05-01T10:00:00.000Z"), int changed = 0)
{
    QJsonArray list;
    for (int number = 1; number <= 6; ++number) {
        // q5 gets neither options nor a correct index, so there is nothing to hold an answer
        // against: its result stays "answered" until it is self-graded.
        const bool written = number == 5;
        QJsonObject question{
            {QStringLiteral("id"), QStringLiteral("q%1").arg(number)},
            {QStringLiteral("order"), number},
            {QStringLiteral("type"), written ? QStringLiteral("WRITTEN") : QStringLiteral("MCQ")},
            {QStringLiteral("text"), QStringLiteral("Question %1").arg(number)},
            {QStringLiteral("updatedAt"),
             number == changed ? stamp : QStringLiteral("2024-05-01T10:00:00.000Z")}};
        // With changed = 2 only q2 gets the given stamp and the text "Question 2, corrected". The
        // default 0 matches no question, since numbers start at 1.
        if (number == changed)
            question.insert(QStringLiteral("text"), QStringLiteral("Question %1, corrected").arg(number));
        if (!written) {
            question.insert(QStringLiteral("options"),
                            QJsonArray{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
            question.insert(QStringLiteral("correctOptionIndex"), 1);
        }
        list.append(question);
    }
    return list;
}

// Puts the questions into the harness's quiz and the answers into an active attempt a1. Answers
// and questions are separate arguments so that a reload can change one and leave the other as it
// was.
QJsonObject mixedDetails(const QJsonArray &answers, const QJsonArray &questions = mixedQuestions())
{
    QJsonObject quiz = QuizControllerHarness::quiz();
    quiz.insert(QStringLiteral("questions"), questions);
    return QuizControllerHarness::details(
        quiz, {{QStringLiteral("activeAttempt"),
                QuizControllerHarness::attempt(QStringLiteral("a1"), QStringLiteral("ACTIVE"), answers)}});
}

// Each dataChanged as "first-last:role,role", the roles by name in ascending order.
QStringList rangesOf(const QSignalSpy &spy, const QAbstractItemModel &model)
{
    // Role numbers are turned into names, so that a failed comparison can be read without looking
    // up the enum.
    const QHash<int, QByteArray> names = model.roleNames();
    QStringList ranges;
    for (const QList<QVariant> &emission : spy) {
        QStringList roles;
        // The third argument of dataChanged is the list of roles. Were it empty, which in Qt means
        // every role, the text would end at the colon, as in "2-2:", and match no expectation that
        // names roles.
        for (const int role : emission.at(2).value<QList<int>>())
            roles.append(QString::fromLatin1(names.value(role)));
        // The order of roles within a signal carries no meaning, so they are sorted to give one
        // fixed text to compare with.
        std::sort(roles.begin(), roles.end());
        ranges.append(QStringLiteral("%1-%2:%3")
                          .arg(emission.at(0).toModelIndex().row())
                          .arg(emission.at(1).toModelIndex().row())
                          .arg(roles.join(QLatin1Char(','))));
    }
    return ranges;
}

// Builds the QVariantList form in which the controller hands out its marked ids, so the two can be
// compared directly.
QVariantList ids(const QStringList &names)
{
    QVariantList list;
    for (const QString &name : names)
        list.append(name);
    return list;
}

} // namespace

// The navigators' rows and filter, derived from a real controller over the fixture server.
class tst_QuizQuestionModel : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests of the class; the slots below pass Qt Test's set-up and clean-up calls
    // on to it.
    QuizControllerHarness m_harness;

    // q1 answered right, q4 answered wrong; immediate correctness on.
    std::unique_ptr<QuizController> prepared()
    {
        auto controller =
            m_harness.loaded(mixedDetails({QuizControllerHarness::answer(QStringLiteral("q1"), 1),
                                           QuizControllerHarness::answer(QStringLiteral("q4"), 0)}));
        // Switched on before the tests attach their spies, so this change is not among the signals
        // they record. When loading failed the null pointer goes back to the caller, whose QVERIFY
        // stops the test.
        if (controller)
            controller->questionModel()->setShowImmediateCorrectness(true);
        return controller;
    }

    // One step of a table, by name.
    void perform(QuizController &controller, const QString &step)
    {
        // Empty parts are kept on purpose: "answer q5 " splits into "answer", "q5" and an empty
        // third word, which is how a table row gives a blank written answer.
        const QStringList words = step.split(QLatin1Char(' '));
        const QString &verb = words.at(0);
        // The written q5 takes its third word as text, the other questions take theirs as an
        // option number: "answer q2 0" passes the integer 0, "answer q5 typed" the string. For a
        // reload, "q2" loses its first letter and becomes 2, while a bare "reload" passes 0 and so
        // changes no question. An unknown verb fails the test with the step as its message.
        if (verb == QLatin1String("answer"))
            controller.setAnswer(words.at(1), words.at(1) == QLatin1String("q5")
                                                  ? QVariant(words.at(2))
                                                  : QVariant(words.at(2).toInt()));
        else if (verb == QLatin1String("clear"))
            controller.clearAnswer(words.at(1));
        else if (verb == QLatin1String("mark"))
            controller.toggleMarked(words.at(1));
        else if (verb == QLatin1String("strike"))
            controller.toggleEliminated(words.at(1), words.at(2).toInt());
        else if (verb == QLatin1String("grade"))
            controller.setSelfGrade(words.at(1), words.at(2) == QLatin1String("right"));
        else if (verb == QLatin1String("move"))
            controller.setCurrentQuestionIndex(words.at(1).toInt());
        else if (verb == QLatin1String("keep"))
            controller.keepChangedAnswer(words.at(1));
        else if (verb == QLatin1String("immediate"))
            controller.questionModel()->setShowImmediateCorrectness(words.at(1) == QLatin1String("on"));
        else if (verb == QLatin1String("reload"))
            reload(controller, words.size() > 1 ? words.at(1).mid(1).toInt() : 0);
        else
            QFAIL(qPrintable(step));
    }

    // Loads the quiz again; with a number, that question as the teacher changed it.
    void reload(QuizController &controller, int changed)
    {
        // Compared with prepared(), these answers add q2 with option 2, a wrong one. The first
        // reload therefore changes row 1; a second one brings the same answers and leaves only a
        // changed question to be noticed. Tables that are about the question itself put a plain
        // "reload" first for this reason.
        m_harness.answerDetails(mixedDetails({QuizControllerHarness::answer(QStringLiteral("q1"), 1),
                                              QuizControllerHarness::answer(QStringLiteral("q2"), 2),
                                              QuizControllerHarness::answer(QStringLiteral("q4"), 0)},
                                             mixedQuestions(QuizControllerHarness::kChangedStamp, changed)));
        QVERIFY(m_harness.load(controller));
    }

private Q_SLOTS:
    // Qt Test finds these slots by name: initTestCase() runs once before the first test, init()
    // and cleanup() around every data row. Each row thus starts from the harness's own set-up, not
    // from what the row before it left.
    void initTestCase() { m_harness.initTestCase(); }
    void init() { m_harness.init(); }
    void cleanup() { m_harness.cleanup(); }

    void rowsAsLoaded()
    {
        const auto controller = prepared();
        QVERIFY(controller);
        const QuizQuestionModel &model = *controller->questionModel();
        // Checks the model's consistency now and whenever it signals a change, and reports a
        // breach as a failure of this test.
        QAbstractItemModelTester tester(controller->questionModel(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);

        QCOMPARE(model.rowCount(), 6);
        QCOMPARE(model.writtenCount(), 1);
        // The right option is 1: q1 was answered with 1 and q4 with 0, the other four not at all.
        const QStringList results{"correct",   "unanswered", "unanswered",
                                  "incorrect", "unanswered", "unanswered"};
        for (int row = 0; row < model.rowCount(); ++row) {
            QCOMPARE(model.value(row, QuizQuestionModel::QuestionIdRole).toString(),
                     QStringLiteral("q%1").arg(row + 1));
            QCOMPARE(model.value(row, QuizQuestionModel::NumberRole).toInt(), row + 1);
            QCOMPARE(model.value(row, QuizQuestionModel::PreviewTextRole).toString(),
                     QStringLiteral("Question %1").arg(row + 1));
            QCOMPARE(model.value(row, QuizQuestionModel::ResultStateRole).toString(), results.at(row));
        }
        // The description puts "Current" before the result. Rows 3 and 1 are not current, so
        // theirs consist of the result alone.
        QCOMPARE(model.value(0, QuizQuestionModel::AccessibleDescriptionRole).toString(),
                 QStringLiteral("Current, Correct"));
        QCOMPARE(model.value(3, QuizQuestionModel::AccessibleDescriptionRole).toString(),
                 QStringLiteral("Incorrect"));
        QCOMPARE(model.value(1, QuizQuestionModel::AccessibleDescriptionRole).toString(),
                 QStringLiteral("Unanswered"));
    }

    // Each step changes exactly the rows it concerns, never by a reset.
    void stepChangesItsRows_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QStringList>("ranges");
        // "row role value" checks after the step.
        QTest::addColumn<QStringList>("checks");

        // Sorts before every other role name used here, so it can stand as a prefix in front of
        // the alphabetical rest.
        const QString described = QStringLiteral("accessibleDescription,");
        QTest::newRow("right answer")
            << QString() << "answer q3 1"
            << QStringList{"2-2:" + described + "answered,correctnessShown,resultState,storedAnswer"}
            << QStringList{"2 resultState correct", "2 accessibleDescription Correct", "2 storedAnswer 1"};
        QTest::newRow("wrong answer")
            << QString() << "answer q2 0"
            << QStringList{"1-1:" + described + "answered,correctnessShown,resultState,storedAnswer"}
            << QStringList{"1 resultState incorrect", "1 storedAnswer 0"};
        // Index 0 is a real choice and must not be taken for "no answer", as a plain test for zero
        // would do.
        QTest::newRow("option 0 is an answer")
            << QString() << "answer q6 0"
            << QStringList{"5-5:" + described + "answered,correctnessShown,resultState,storedAnswer"}
            << QStringList{"5 answered true", "5 storedAnswer 0"};
        // q4 already had an answer whose correctness was shown, so those two roles keep their
        // values and must not be announced; only the verdict, the stored option and the
        // description move.
        QTest::newRow("changed answer")
            << QString() << "answer q4 1" << QStringList{"3-3:" + described + "resultState,storedAnswer"}
            << QStringList{"3 resultState correct", "3 storedAnswer 1"};
        // The last check has no third word, so it expects the stored answer to read as an empty
        // string.
        QTest::newRow("cleared answer")
            << QString() << "clear q1"
            << QStringList{"0-0:" + described + "answered,correctnessShown,resultState,storedAnswer"}
            << QStringList{"0 resultState unanswered", "0 answered false", "0 storedAnswer"};
        QTest::newRow("mark") << QString() << "mark q2" << QStringList{"1-1:" + described + "marked"}
                              << QStringList{"1 marked true", "1 accessibleDescription Marked, Unanswered"};
        // The first "mark q2" runs before the spies exist; the second one toggles the mark off
        // again and is the only one recorded.
        QTest::newRow("unmark") << "mark q2"
                                << "mark q2" << QStringList{"1-1:" + described + "marked"}
                                << QStringList{"1 marked false"};
        // Striking out an option is neither an answer nor part of the spoken description, so a
        // single role is announced.
        QTest::newRow("strike out") << QString() << "strike q2 2" << QStringList{"1-1:eliminatedOptions"}
                                    << QStringList{"1 eliminatedOptions 2"};
        // Even with immediate correctness on, a written answer shows none, as correctnessShown
        // stays false and is left out of the announced roles.
        QTest::newRow("written answer")
            << QString() << "answer q5 typed"
            << QStringList{"4-4:" + described + "answered,resultState,storedAnswer"}
            << QStringList{"4 resultState answered", "4 correctnessShown false", "4 storedAnswer typed"};
        // Blank text does not count as an answer: the row stays as it was, so no signal may come.
        QTest::newRow("blank written answer") << QString() << "answer q5 " << QStringList{} << QStringList{};
        // The grade supplies the verdict that the written question lacks. The text itself is
        // untouched, so answered and storedAnswer are not announced.
        QTest::newRow("self-grade") << "answer q5 typed"
                                    << "grade q5 wrong"
                                    << QStringList{"4-4:" + described + "correctnessShown,resultState"}
                                    << QStringList{"4 resultState incorrect", "4 correctnessShown true"};
        // A move touches two rows that need not be neighbours, so it comes as two separate ranges,
        // the row left first and then the row entered, not as one range 0-2 that would include the
        // untouched row 1.
        QTest::newRow("move") << QString() << "move 2"
                              << QStringList{"0-0:" + described + "current", "2-2:" + described + "current"}
                              << QStringList{"2 accessibleDescription Current, Unanswered",
                                             "0 current false"};
        // Only the two answered rows had a verdict to lose. Both fall back to "answered", while
        // the unanswered rows look the same either way and stay silent.
        QTest::newRow("correctness off") << QString() << "immediate off"
                                         << QStringList{"0-0:" + described + "correctnessShown,resultState",
                                                        "3-3:" + described + "correctnessShown,resultState"}
                                         << QStringList{"0 resultState answered", "3 resultState answered"};
        // The reload brings option 2 for q2, where 1 is right. q1 and q4 come back with the
        // answers they had, so their rows are not announced.
        QTest::newRow("reload bringing an answer")
            << QString() << "reload"
            << QStringList{"1-1:" + described + "answered,correctnessShown,resultState,storedAnswer"}
            << QStringList{"1 resultState incorrect"};
        // The first reload takes in q2's answer; the second brings nothing new and must be silent.
        QTest::newRow("unchanged reload") << "reload"
                                          << "reload" << QStringList{} << QStringList{};
        // The corrected text and the review state arrive as two signals for the same row, the text
        // first. The list comparison fixes that order as well as the roles. The stored answer is
        // not touched by the change.
        QTest::newRow("review after a reload")
            << "reload"
            << "reload q2" << QStringList{"1-1:previewText", "1-1:underReview"}
            << QStringList{"1 underReview true", "1 previewText Question 2, corrected"};
        // The earlier steps are separated by commas and run in order: q2 is first answered, then
        // changed, and only the keeping is recorded.
        QTest::newRow("kept after a review")
            << "reload,reload q2"
            << "keep q2" << QStringList{"1-1:underReview"} << QStringList{"1 underReview false"};
    }

    void stepChangesItsRows()
    {
        QFETCH(QString, before);
        QFETCH(QString, step);
        QFETCH(QStringList, ranges);
        QFETCH(QStringList, checks);
        const auto controller = prepared();
        QVERIFY(controller);
        // Skipping empty parts matters for rows with no earlier step: otherwise an empty string
        // would give one empty step, and perform() would fail on it as an unknown verb.
        for (const QString &earlier : before.split(QLatin1Char(','), Qt::SkipEmptyParts))
            perform(*controller, earlier);
        QuizQuestionModel &model = *controller->questionModel();
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The spies start after the earlier steps, so they hear the step under test alone. Resets
        // and layout changes are watched too, as either could bring the right values while making
        // views rebuild.
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);

        perform(*controller, step);

        QCOMPARE(rangesOf(changes, model), ranges);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(layouts.size(), 0);
        const QHash<int, QByteArray> names = model.roleNames();
        for (const QString &check : std::as_const(checks)) {
            const QStringList parts = check.split(QLatin1Char(' '));
            const int row = parts.at(0).toInt();
            // Looks the role up backwards, from the name written in the table to its number.
            const int role = names.key(parts.at(1).toLatin1());
            const QVariant value = model.value(row, QuizQuestionModel::Role(role));
            // The expected value may hold spaces itself, so everything after the second word is
            // joined again: "1 previewText Question 2, corrected" gives "Question 2, corrected".
            const QString expected = parts.mid(2).join(QLatin1Char(' '));
            // Struck-out options come as a list, which toString() would turn into an empty string;
            // joined with commas, a list holding 2 reads "2".
            const QString actual = value.typeId() == QMetaType::QVariantList
                                       ? value.toStringList().join(QLatin1Char(','))
                                       : value.toString();
            QCOMPARE(actual, expected);
        }
    }

    // The current question's row, a property a field: a step announces the fields it changed of the
    // row on screen, once each, and nothing for a change of another row.
    void currentRowAnnouncesItsChangedFields_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QStringList>("announced");
        // answered, marked, storedAnswer, eliminatedOptions after the step
        QTest::addColumn<QString>("current");

        QTest::newRow("another answer")
            << "answer q1 2" << QStringList{"currentStoredAnswer"} << "true false 2 -";
        // Clearing changes both whether there is an answer and what it is, so two fields are
        // announced.
        QTest::newRow("cleared") << "clear q1" << QStringList{"currentAnswered", "currentStoredAnswer"}
                                 << "false false - -";
        QTest::newRow("marked") << "mark q1" << QStringList{"currentMarked"} << "true true 1 -";
        QTest::newRow("struck out") << "strike q1 2" << QStringList{"currentEliminatedOptions"}
                                    << "true false 1 2";
        // q1 stays current, so q2's answer may not reach any of the current row's fields.
        QTest::newRow("another row") << "answer q2 1" << QStringList{} << "true false 1 -";
        // Both q1 and q4 are answered, so "answered" stays true across the move and keeps quiet;
        // only the stored option goes from 1 to 0.
        QTest::newRow("move to an answered one")
            << "move 3" << QStringList{"currentStoredAnswer"} << "true false 0 -";
        // q2 has no answer, so here the move changes both fields. Marks and struck-out options are
        // empty on both rows and stay silent.
        QTest::newRow("move to an unanswered one")
            << "move 1" << QStringList{"currentAnswered", "currentStoredAnswer"} << "false false - -";
    }

    void currentRowAnnouncesItsChangedFields()
    {
        QFETCH(QString, step);
        QFETCH(QStringList, announced);
        QFETCH(QString, current);
        const auto controller = prepared();
        QVERIFY(controller);
        QuizQuestionModel &model = *controller->questionModel();
        const QMetaObject &meta = QuizQuestionModel::staticMetaObject;
        // A QSignalSpy cannot be copied, so the vector holds each one by pointer, next to the name
        // of the property it listens for.
        std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> spies;
        for (const char *name :
             {"currentAnswered", "currentMarked", "currentStoredAnswer", "currentEliminatedOptions"}) {
            // The signal is taken from the property itself, so the test covers what a QML binding
            // would listen to. A misspelt name gives an invalid property without a notify signal
            // and fails here. If two fields shared one signal, both would be heard and the
            // comparison below would fail.
            const QMetaProperty property = meta.property(meta.indexOfProperty(name));
            QVERIFY(property.hasNotifySignal());
            spies.emplace_back(QString::fromLatin1(name),
                               std::make_unique<QSignalSpy>(&model, property.notifySignal()));
        }

        perform(*controller, step);

        QStringList heard;
        for (const auto &[name, spy] : spies) {
            // One step may announce a field once at most; a second signal fails the test even when
            // the final value is right.
            QVERIFY(spy->size() <= 1);
            if (spy->size() == 1)
                heard.append(name);
        }
        // Which field is announced first is not part of the rule, so both lists are sorted before
        // they are compared.
        std::sort(heard.begin(), heard.end());
        std::sort(announced.begin(), announced.end());
        QCOMPARE(heard, announced);
        const QString eliminated =
            model.currentEliminatedOptions().isEmpty()
                ? QStringLiteral("-")
                : QVariant(model.currentEliminatedOptions()).toStringList().join(QLatin1Char(','));
        // No answer may come as an invalid or as a null value; both are written as a dash.
        const QString stored = model.currentStoredAnswer().isValid() && !model.currentStoredAnswer().isNull()
                                   ? model.currentStoredAnswer().toString()
                                   : QStringLiteral("-");
        // Giving arg() all four texts at once fills the places in a single pass, so a percent sign
        // inside a stored answer could not be taken for another place.
        QCOMPARE(QStringLiteral("%1 %2 %3 %4")
                     .arg(model.currentAnswered() ? "true" : "false",
                          model.currentMarked() ? "true" : "false", stored, eliminated),
                 current);
    }

    // The question that holds the others: the first one under review, whatever is current.
    void firstUnderReviewIndexFollowsTheReviews_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("first");
        // The value is a row index, -1 when no question is under review. The plain reload at the
        // start of each row stores q2's answer first.
        QTest::newRow("nothing changed") << "reload" << -1;
        QTest::newRow("one changed") << "reload,reload q4" << 3;
        QTest::newRow("two changed") << "reload,reload q4,reload q2" << 1;
        // The reload that changes q2 sends q4 in its original form again, yet q4 stays under
        // review: once q2 is kept, the first index goes from 1 back to 3. Only keeping q4 as well
        // takes it to -1.
        QTest::newRow("the first kept") << "reload,reload q4,reload q2,keep q2" << 3;
        QTest::newRow("both kept") << "reload,reload q4,reload q2,keep q2,keep q4" << -1;
        QTest::newRow("another current") << "reload,reload q4,move 5" << 3;
    }

    void firstUnderReviewIndexFollowsTheReviews()
    {
        QFETCH(QString, steps);
        QFETCH(int, first);
        const auto controller = prepared();
        QVERIFY(controller);
        QuizQuestionModel &model = *controller->questionModel();
        QSignalSpy changed(&model, &QuizQuestionModel::firstUnderReviewIndexChanged);
        // Counts the changes visible after each step rather than taking a fixed number from the
        // table. For "reload,reload q4,reload q2,keep q2" the value reads -1, 3, 1, 3, which is
        // three signals when it started at -1.
        int announced = model.firstUnderReviewIndex();
        int expectedSignals = 0;
        for (const QString &step : steps.split(QLatin1Char(','))) {
            perform(*controller, step);
            if (model.firstUnderReviewIndex() != announced) {
                announced = model.firstUnderReviewIndex();
                ++expectedSignals;
            }
        }
        QCOMPARE(model.firstUnderReviewIndex(), first);
        // Announced once per change, never for an unchanged value.
        QCOMPARE(changed.size(), expectedSignals);
    }

    void changeOfTheQuestionCountResets()
    {
        const auto controller = prepared();
        QVERIFY(controller);
        QuizQuestionModel &model = *controller->questionModel();
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy count(&model, &QuizQuestionModel::countChanged);
        // Dropping q6 leaves five questions. dataChanged can only speak of rows that still exist,
        // so here a reset is expected, just one, with one count change.
        QJsonArray fewer = mixedQuestions();
        fewer.removeLast();
        m_harness.answerDetails(mixedDetails({}, fewer));
        QVERIFY(m_harness.load(*controller));

        QCOMPARE(resets.size(), 1);
        QCOMPARE(count.size(), 1);
        QCOMPARE(model.rowCount(), 5);
    }

    // A change that keeps every row in the navigator reaches it as that one row's change, at the
    // row's place in the filtered list: a reset would make the list remake every tile.
    void navigatorPassesOnOnlyTheChangedRow_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QStringList>("ranges");

        const QString described = QStringLiteral("accessibleDescription,");
        QTest::newRow("answer, all") << "all"
                                     << "answer q3 1"
                                     << QStringList{"2-2:" + described +
                                                    "answered,correctnessShown,resultState,storedAnswer"};
        QTest::newRow("mark, all") << "all"
                                   << "mark q2" << QStringList{"1-1:" + described + "marked"};
        // Option 2 of q2 is struck out; with all rows shown, the place in the filtered list equals
        // the question's index.
        QTest::newRow("strike out, all") << "all"
                                         << "strike q2 2" << QStringList{"1-1:eliminatedOptions"};
        // q4 is answered, so q5 and q6 stand one place higher than in the questions.
        QTest::newRow("strike out, unanswered") << "unanswered"
                                                << "strike q5 1" << QStringList{"3-3:eliminatedOptions"};
        // q1 is answered as well but keeps its place because it is current. The list is q1, q2,
        // q3, q5, q6, which puts q6 at row 4.
        QTest::newRow("mark, unanswered") << "unanswered"
                                          << "mark q6" << QStringList{"4-4:" + described + "marked"};
    }

    void navigatorPassesOnOnlyTheChangedRow()
    {
        QFETCH(QString, filter);
        QFETCH(QString, step);
        QFETCH(QStringList, ranges);
        const auto controller = prepared();
        QVERIFY(controller);
        QuizQuestionFilter &navigator = *controller->navigatorModel();
        // Setting the filter may rebuild the list, so it comes before the spies are attached.
        navigator.setFilter(filter);
        // Remembered so that the end of the test can show that the same questions stand at the
        // same places.
        const QList<int> rows = navigator.questionIndexes();
        QAbstractItemModelTester tester(&navigator, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy changes(&navigator, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&navigator, &QAbstractItemModel::modelReset);
        QSignalSpy layouts(&navigator, &QAbstractItemModel::layoutChanged);
        // Taking a row out and putting it back would end in the same list, but would cost the view
        // its tile; these two spies rule that out.
        QSignalSpy removals(&navigator, &QAbstractItemModel::rowsRemoved);
        QSignalSpy insertions(&navigator, &QAbstractItemModel::rowsInserted);

        perform(*controller, step);

        QCOMPARE(rangesOf(changes, navigator), ranges);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(layouts.size(), 0);
        QCOMPARE(removals.size(), 0);
        QCOMPARE(insertions.size(), 0);
        QCOMPARE(navigator.questionIndexes(), rows);
    }

    // Six questions of which the table answers and marks some; the current one and the filter
    // are set last.
    void filterRowsCountsAndNeighbours_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("current");
        QTest::addColumn<QStringList>("answered");
        QTest::addColumn<QStringList>("marked");
        QTest::addColumn<QList<int>>("rows");
        // all, unanswered, marked
        QTest::addColumn<QList<int>>("counts");
        // Both neighbours are question indexes, not places in the filtered list; -1 means there is
        // none on that side.
        QTest::addColumn<int>("previous");
        QTest::addColumn<int>("next");
        QTest::addColumn<QString>("reviewFilter");

        QTest::newRow("all") << "all" << 2 << QStringList{"q1"} << QStringList{}
                             << QList<int>{0, 1, 2, 3, 4, 5} << QList<int>{6, 5, 0} << 1 << 3 << "unanswered";
        QTest::newRow("all, first") << "all" << 0 << QStringList{} << QStringList{}
                                    << QList<int>{0, 1, 2, 3, 4, 5} << QList<int>{6, 6, 0} << -1 << 1
                                    << "unanswered";
        QTest::newRow("all, last") << "all" << 5 << QStringList{} << QStringList{}
                                   << QList<int>{0, 1, 2, 3, 4, 5} << QList<int>{6, 6, 0} << 4 << -1
                                   << "unanswered";
        // q3 is answered but current, so index 2 stays among the rows, while the count of
        // unanswered ones is 3: q2, q5 and q6. The next one is 4, passing over the answered q4.
        QTest::newRow("unanswered keeps the answered current")
            << "unanswered" << 2 << QStringList{"q1", "q3", "q4"} << QStringList{} << QList<int>{1, 2, 4, 5}
            << QList<int>{6, 3, 0} << 1 << 4 << "unanswered";
        // Only the current question is left in the list, with no neighbours. With nothing
        // unanswered and q2 marked, the filter offered for going over the quiz turns from
        // "unanswered" to "marked".
        QTest::newRow("unanswered, all answered")
            << "unanswered" << 5 << QStringList{"q1", "q2", "q3", "q4", "q5", "q6"} << QStringList{"q2"}
            << QList<int>{5} << QList<int>{6, 0, 1} << -1 << -1 << "marked";
        // An empty selection still shows the current question, though the count of marked ones
        // stays 0.
        QTest::newRow("marked, none") << "marked" << 0 << QStringList{} << QStringList{} << QList<int>{0}
                                      << QList<int>{6, 6, 0} << -1 << -1 << "unanswered";
        // The unmarked current question stands between the marked ones at its own index, so its
        // neighbours are 1 and 5, yet only two count as marked.
        QTest::newRow("marked around the current")
            << "marked" << 3 << QStringList{} << QStringList{"q2", "q6"} << QList<int>{1, 3, 5}
            << QList<int>{6, 6, 2} << 1 << 5 << "unanswered";
        // A current question that is marked itself appears once, not twice: rows 1 and 4.
        QTest::newRow("marked, current marked")
            << "marked" << 1 << QStringList{"q1"} << QStringList{"q2", "q5"} << QList<int>{1, 4}
            << QList<int>{6, 5, 2} << -1 << 4 << "unanswered";
        // A name the filter does not know hides nothing, so the rows and neighbours are those of
        // "all".
        QTest::newRow("unknown filter keeps all")
            << "review" << 4 << QStringList{} << QStringList{"q1"} << QList<int>{0, 1, 2, 3, 4, 5}
            << QList<int>{6, 6, 1} << 3 << 5 << "unanswered";
    }

    void filterRowsCountsAndNeighbours()
    {
        QFETCH(QString, filter);
        QFETCH(int, current);
        QFETCH(QStringList, answered);
        QFETCH(QStringList, marked);
        QFETCH(QList<int>, rows);
        QFETCH(QList<int>, counts);
        QFETCH(int, previous);
        QFETCH(int, next);
        QFETCH(QString, reviewFilter);
        // Loaded without any answers, unlike prepared(), so that the table alone decides what is
        // answered.
        const auto controller = m_harness.loaded(mixedDetails({}));
        QVERIFY(controller);
        // Option 0 is used for every multiple-choice question, which also shows that it counts as
        // an answer.
        for (const QString &id : std::as_const(answered))
            controller->setAnswer(id, id == QLatin1String("q5") ? QVariant(QStringLiteral("typed"))
                                                                : QVariant(0));
        for (const QString &id : std::as_const(marked))
            controller->toggleMarked(id);
        QuizQuestionFilter &navigator = *controller->navigatorModel();
        QAbstractItemModelTester tester(&navigator, QAbstractItemModelTester::FailureReportingMode::QtTest);
        controller->setCurrentQuestionIndex(current);
        navigator.setFilter(filter);

        QCOMPARE(navigator.questionIndexes(), rows);
        QCOMPARE(navigator.rowCount(), rows.size());
        // The extra parentheses keep the commas inside the braces from being read by the macro as
        // separate arguments.
        QCOMPARE((QList<int>{navigator.allCount(), navigator.unansweredCount(), navigator.markedCount()}),
                 counts);
        QCOMPARE(navigator.previousIndex(), previous);
        QCOMPARE(navigator.nextIndex(), next);
        // Stepping by -1 or 1 must agree with the two properties, at the ends of the list too,
        // where both give -1.
        QCOMPARE(navigator.adjacent(-1), previous);
        QCOMPARE(navigator.adjacent(1), next);
        QCOMPARE(navigator.reviewFilter(), reviewFilter);
    }

    // The question on screen stays in the navigator once answered, and leaves when the student
    // moves away from it.
    void answeredCurrentLeavesOnlyWhenLeft()
    {
        const auto controller = m_harness.loaded(mixedDetails({}));
        QVERIFY(controller);
        QuizQuestionFilter &navigator = *controller->navigatorModel();
        navigator.setFilter(QStringLiteral("unanswered"));
        // Makes q2 current before the spy exists, so the signal count starts from the state under
        // test.
        controller->setCurrentQuestionIndex(1);
        QSignalSpy indexesChanged(&navigator, &QuizQuestionFilter::questionIndexesChanged);

        controller->setAnswer(QStringLiteral("q2"), 1);
        QCOMPARE(navigator.questionIndexes(), (QList<int>{0, 1, 2, 3, 4, 5}));
        // The list is the same as before the answer, so it must not be announced again.
        QCOMPARE(indexesChanged.size(), 0);

        controller->setCurrentQuestionIndex(3);
        // Index 1 goes only now, once q4 is current, and that is the one announcement.
        QCOMPARE(navigator.questionIndexes(), (QList<int>{0, 2, 3, 4, 5}));
        QCOMPARE(indexesChanged.size(), 1);
        // From index 3 the one before is 2, which is still unanswered. The count of 5 leaves out
        // q2 alone.
        QCOMPARE(navigator.previousIndex(), 2);
        QCOMPARE(navigator.unansweredCount(), 5);
    }

    // The filter looks at the rows once they have all followed a change: a move touches two rows,
    // and the list between them (no current question at all) is never announced.
    void aMoveChangesTheFilteredListOnce()
    {
        const auto controller = m_harness.loaded(mixedDetails({}));
        QVERIFY(controller);
        QuizQuestionFilter &navigator = *controller->navigatorModel();
        // Nothing is marked, so the list consists of the current question alone, and every move
        // replaces its whole content.
        navigator.setFilter(QStringLiteral("marked"));
        controller->setCurrentQuestionIndex(1);
        QCOMPARE(navigator.questionIndexes(), QList<int>{1});
        // Keeps a copy of the list as it stood at each signal. A spy would count the signals but
        // not show an empty list announced between the two rows.
        QList<QList<int>> announced;
        connect(&navigator, &QuizQuestionFilter::questionIndexesChanged, &navigator,
                [&] { announced.append(navigator.questionIndexes()); });
        QSignalSpy resets(&navigator, &QAbstractItemModel::modelReset);

        controller->setCurrentQuestionIndex(4);

        // Exactly one announcement, already holding the new question; an in-between state would
        // add an entry in front of it.
        QCOMPARE(announced, QList<QList<int>>{QList<int>{4}});
        // Here the shown rows do change, so a reset is accepted, but only one for the whole move.
        QCOMPARE(resets.size(), 1);
    }

    void markedIdsOutsideTheQuizAreNoRows()
    {
        const auto controller = m_harness.loaded(mixedDetails({}));
        QVERIFY(controller);
        // q9 is not in the quiz. The controller still keeps the id among its marks, while none of
        // the six rows may show as marked because of it.
        controller->toggleMarked(QStringLiteral("q9"));
        QCOMPARE(controller->markedQuestionIds(), ids({QStringLiteral("q9")}));
        for (int row = 0; row < 6; ++row)
            QVERIFY(!controller->questionModel()->value(row, QuizQuestionModel::MarkedRole).toBool());
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc output has to be
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_QuizQuestionModel)
#include "tst_QuizQuestionModel.moc"
