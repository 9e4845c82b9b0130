/*
 * These tests drive a QuizController through its edit calls against a scripted server and check
 * three places together: what the controller reports, what the attempt's session file holds and
 * which requests went out. A helper first writes the session file and then loads an attempt,
 * because the saved strikes and review list have to be there when the load reads them. From that
 * common start the data rows vary the situation, from open to offline, locked, under review or
 * submitted. The remaining tests follow answers, marks, grades, reviews and written drafts through
 * the calls that change them.
 */
#include "quiz/QuizController.h"
#include "tests/quiz/QuizControllerHarness.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using quorin::test::FixtureServer;
using quorin::test::QuizControllerHarness;
using Response = FixtureServer::Response;

namespace {

// Active and Locked give the same controller state, so canEdit() is what tells them apart. A test
// that looks at state() alone cannot see the difference.
enum class Setup {
    // An open attempt, online.
    Active,
    // The reload of an open attempt failed: offline and read-only.
    OfflineReadOnly,
    // Time ran out during a review; the review was then confirmed: Active but locked.
    Locked,
    // The session file lists "q1" as changed on the server.
    Review,
    // The attempt was submitted.
    Submitted,
};

// A file that cannot be opened reads as empty. Comparing the bytes before and after a call
// therefore also works when no file existed, and a file created by the call shows up unless it is
// empty.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the page can see of a controller, to tell that a refused call changed nothing.
QVariantList visibleState(const QuizController &controller)
{
    // Two such lists are compared element by element, so the order is free but a value left out
    // here is not guarded. The state is cast to int so that it compares as a plain number.
    return {int(controller.state()),        controller.errorMessage(), controller.answers(),
            controller.eliminatedOptions(), controller.selfGrades(),   controller.markedQuestionIds(),
            controller.reviewQuestionIds(), controller.canEdit(),      controller.online()};
}

} // namespace

// The macro specialises a Qt template, so it has to stand at global scope, outside the unnamed
// namespace. Without it QTest::addColumn<Setup> and QFETCH could not carry the enum in a data
// table.
Q_DECLARE_METATYPE(Setup)

// The six edits of an open attempt: what each changes, what it refuses, and that each accepted
// edit is in the session file before the call returns.
class tst_QuizAnswering : public QObject
{
    Q_OBJECT

private:
    QuizControllerHarness m_harness;

    // Builds attempt "a1". Members in extra are inserted last and replace those of the same name,
    // which is how the Locked setup gives the attempt its own expiresAt.
    static QJsonObject attemptWith(const QString &status, const QJsonArray &answers = {},
                                   const QJsonObject &extra = {})
    {
        QJsonObject attempt = QuizControllerHarness::attempt(QStringLiteral("a1"), status, answers);
        for (auto member = extra.constBegin(); member != extra.constEnd(); ++member)
            attempt.insert(member.key(), member.value());
        return attempt;
    }

    // The status picks the member of the details that carries the attempt: "ACTIVE" goes under
    // activeAttempt, anything else, such as "SUBMITTED", under attempt. The comparison is exact,
    // so " active " would count as finished here. The result can be null, so tests check it before
    // use.
    std::unique_ptr<QuizController> loadedWith(const QJsonObject &attempt)
    {
        const QString member = attempt.value(QStringLiteral("status")).toString() == QLatin1String("ACTIVE")
                                   ? QStringLiteral("activeAttempt")
                                   : QStringLiteral("attempt");
        return m_harness.loaded(
            QuizControllerHarness::details(QuizControllerHarness::quiz(), {{member, attempt}}));
    }

    // A controller in the given situation. Attempt "a1" has q1 answered with 2 and option 1 of
    // q1 struck out.
    std::unique_ptr<QuizController> prepared(Setup setup)
    {
        // The answer comes from the server's attempt, while the strike below comes from the
        // session file. A prepared controller therefore shows that both sources were read.
        const QJsonArray answers{QuizControllerHarness::answer(QStringLiteral("q1"), 2)};
        QJsonObject members{
            {QStringLiteral("eliminatedOptions"), QJsonObject{{QStringLiteral("q1"), QJsonArray{1}}}}};
        // Locked needs the review list too, because that situation is reached by loading into a
        // review and then confirming it.
        if (setup == Setup::Review || setup == Setup::Locked)
            members.insert(QStringLiteral("reviewQuestionIds"), QJsonArray{QStringLiteral("q1")});
        // The file has to exist before the load. Failures are passed on as null, because QVERIFY
        // leaves with a bare return and cannot be used in a function that returns a value.
        if (!QuizControllerHarness::saveAttemptFile(members))
            return nullptr;

        std::unique_ptr<QuizController> controller;
        // A new enumerator without a case here leaves the controller null, and the tests then stop
        // at their QVERIFY(controller).
        switch (setup) {
        case Setup::Active:
        case Setup::OfflineReadOnly:
        case Setup::Review:
            controller = loadedWith(attemptWith(QStringLiteral("ACTIVE"), answers));
            break;
        case Setup::Locked:
            // The deadline lies five seconds before the harness clock, so time is already up when
            // the attempt is loaded.
            controller = loadedWith(attemptWith(
                QStringLiteral("ACTIVE"), answers,
                {{QStringLiteral("expiresAt"), m_harness.now.addSecs(-5).toString(Qt::ISODateWithMs)}}));
            // "q1" is the one question on the review list, so this single call ends the review.
            // The state becomes Active while canEdit() stays false, as the "locked" row of
            // preparedSituations checks.
            if (controller)
                controller->keepChangedAnswer(QStringLiteral("q1"));
            break;
        case Setup::Submitted:
            controller = loadedWith(attemptWith(QStringLiteral("SUBMITTED"), answers));
            break;
        }
        // Offline needs two loads: the first gives the controller an attempt to hold on to, the
        // second is dropped. With a drop on the first load there would be no attempt to show
        // read-only.
        if (controller && setup == Setup::OfflineReadOnly) {
            m_harness.answerDetails({QuizControllerHarness::dropped()});
            if (!m_harness.load(*controller))
                return nullptr;
        }
        return controller;
    }

    // "answer:<option>" or "strike:<option>", on question q1.
    static void edit(QuizController &controller, const QString &call)
    {
        // "strike:3" splits into "strike" and "3". Any first part other than "answer" acts as a
        // strike, and toInt() gives 0 for text that is no number, so a misspelt row would act on
        // option 0 without complaint.
        const QStringList parts = call.split(QLatin1Char(':'));
        if (parts.at(0) == QLatin1String("answer"))
            controller.setAnswer(QStringLiteral("q1"), parts.at(1).toInt());
        else
            controller.toggleEliminated(QStringLiteral("q1"), parts.at(1).toInt());
    }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }
    // Qt Test runs init() and cleanup() around each data row, not just around each test function,
    // so one row's session file and scripted answers are not meant to reach the next.
    void init() { m_harness.init(); }
    void cleanup() { m_harness.cleanup(); }

    void preparedSituations_data()
    {
        // Column names have to match the QFETCH names of the test function, and the streamed types
        // have to match the column types exactly, hence the int casts of the states.
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("online");
        QTest::newRow("active") << Setup::Active << int(QuizController::Active) << true;
        QTest::newRow("offline") << Setup::OfflineReadOnly << int(QuizController::OfflineReadOnly) << false;
        // Same state and connection as the "active" row. The canEdit() check in the test is what
        // separates the two.
        QTest::newRow("locked") << Setup::Locked << int(QuizController::Active) << true;
        QTest::newRow("review") << Setup::Review << int(QuizController::ReviewRequired) << true;
        QTest::newRow("submitted") << Setup::Submitted << int(QuizController::Result) << true;
    }

    // The situations the other tests rely on are what they claim to be.
    void preparedSituations()
    {
        QFETCH(Setup, setup);
        QFETCH(int, state);
        QFETCH(bool, online);
        const auto controller = prepared(setup);
        QVERIFY(controller);
        QCOMPARE(int(controller->state()), state);
        QCOMPARE(controller->online(), online);
        QCOMPARE(controller->canEdit(), setup == Setup::Active);
        // The extra parentheses keep the commas inside the braces from being read as further macro
        // arguments.
        QCOMPARE(controller->answers(), (QVariantMap{{QStringLiteral("q1"), 2}}));
    }

    // Each row starts from server answers plus saved session members, plays its calls in order and
    // states the result. The rule behind the rows is that a struck option is never the chosen
    // answer: choosing an option un-strikes it, and toggling the strike of the chosen option
    // clears the answer.
    void struckOutOptions_data()
    {
        QTest::addColumn<QJsonArray>("serverAnswers");
        QTest::addColumn<QJsonObject>("saved");
        // Each call is "answer:<option>" or "strike:<option>", all on question q1.
        QTest::addColumn<QStringList>("calls");
        // An invalid QVariant in this column or the next means the map has no entry for q1 at all,
        // which is not the same as an entry with an empty list.
        QTest::addColumn<QVariant>("struckAfter");
        QTest::addColumn<QVariant>("answerAfter");
        // Undefined: q1 is not pending.
        QTest::addColumn<QJsonValue>("pendingAfter");
        // Strikes alone are not sent, so the sync timer is expected to run just in the rows where
        // the answer itself changes.
        QTest::addColumn<bool>("syncStarted");

        const auto struck = [](const QJsonArray &options) {
            return QJsonObject{
                {QStringLiteral("eliminatedOptions"), QJsonObject{{QStringLiteral("q1"), options}}}};
        };
        const QVariant none;
        // Undefined and null differ here: Undefined means nothing is waiting to be sent for q1,
        // null means that the removal of its answer is waiting.
        const QJsonValue notPending(QJsonValue::Undefined);
        const QJsonValue cleared(QJsonValue::Null);
        // Options 1, 2 and 3 are struck and 2 is chosen, which leaves 1 and 3 struck and 2 as the
        // pending answer.
        QTest::newRow("choosing a struck option un-strikes it")
            << QJsonArray() << struck({1, 2, 3}) << QStringList{"answer:2"} << QVariant(QVariantList{1, 3})
            << QVariant(2) << QJsonValue(2) << true;
        // With 2 as the sole strike, choosing it empties the list, and the key goes too instead of
        // staying with an empty list.
        QTest::newRow("choosing the only struck option removes the entry")
            << QJsonArray() << struck({2}) << QStringList{"answer:2"} << none << QVariant(2) << QJsonValue(2)
            << true;
        // Struck in the order 3, 0, 2 and expected as 0, 2, 3, so the list is sorted by option and
        // not by the time of the call.
        QTest::newRow("strikes are kept ascending")
            << QJsonArray() << QJsonObject() << QStringList{"strike:3", "strike:0", "strike:2"}
            << QVariant(QVariantList{0, 2, 3}) << none << notPending << false;
        // The second "strike:2" undoes the first, turning 0, 2, 3 into 0, 3.
        QTest::newRow("striking again restores")
            << QJsonArray() << QJsonObject() << QStringList{"strike:3", "strike:0", "strike:2", "strike:2"}
            << QVariant(QVariantList{0, 3}) << none << notPending << false;
        // The server's answer is 1. Striking 1 adds the strike and drops the answer, and the
        // pending null carries the removal to the server.
        QTest::newRow("striking the answer clears it")
            << QJsonArray{QuizControllerHarness::answer(QStringLiteral("q1"), 1)} << QJsonObject()
            << QStringList{"strike:1"} << QVariant(QVariantList{1}) << none << cleared << true;
        // The saved file starts with option 1 both chosen and struck. Toggling the strike removes
        // it and clears the answer as well, so neither map keeps an entry for q1.
        QTest::newRow("restoring the answer's option clears it")
            << QJsonArray()
            << QJsonObject{{QStringLiteral("answers"), QJsonObject{{QStringLiteral("q1"), 1}}},
                           {QStringLiteral("eliminatedOptions"),
                            QJsonObject{{QStringLiteral("q1"), QJsonArray{1}}}}}
            << QStringList{"strike:1"} << none << none << cleared << true;
    }

    void struckOutOptions()
    {
        QFETCH(QJsonArray, serverAnswers);
        QFETCH(QJsonObject, saved);
        QFETCH(QStringList, calls);
        QFETCH(QVariant, struckAfter);
        QFETCH(QVariant, answerAfter);
        QFETCH(QJsonValue, pendingAfter);
        QFETCH(bool, syncStarted);
        // Rows without saved members write no file, so they also cover a load that finds no
        // session of its own.
        if (!saved.isEmpty())
            QVERIFY(QuizControllerHarness::saveAttemptFile(saved));
        const auto controller = loadedWith(attemptWith(QStringLiteral("ACTIVE"), serverAnswers));
        QVERIFY(controller);
        // A controller that cannot be edited would refuse the calls. Checking first keeps a failed
        // setup from looking like a wrong strike rule.
        QVERIFY(controller->canEdit());

        for (const QString &call : std::as_const(calls))
            edit(*controller, call);

        const QVariantMap struck = controller->eliminatedOptions();
        // Presence is checked before the value, because value() on a missing key returns an
        // invalid variant whose toList() is empty and would hide the difference between no entry
        // and an empty one.
        QCOMPARE(struck.contains(QStringLiteral("q1")), struckAfter.isValid());
        if (struckAfter.isValid())
            QCOMPARE(struck.value(QStringLiteral("q1")).toList(), struckAfter.toList());
        const QVariantMap answers = controller->answers();
        QCOMPARE(answers.contains(QStringLiteral("q1")), answerAfter.isValid());
        if (answerAfter.isValid())
            QCOMPARE(answers.value(QStringLiteral("q1")), answerAfter);
        // QJsonObject::value() gives Undefined for a missing key, which is what the notPending
        // rows compare with.
        QCOMPARE(QuizControllerHarness::pendingInAttemptFile().value(QStringLiteral("q1")), pendingAfter);
        QCOMPARE(controller->timerForTests(QuizController::Timer::Sync).active, syncStarted);
        // What the page sees is what the file holds.
        const QJsonObject file = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
        // QVariant compares numbers by value across numeric types, so the type that JSON reading
        // yields does not have to match the controller's own.
        QCOMPARE(file.value(QStringLiteral("eliminatedOptions")).toObject().toVariantMap(), struck);
        QCOMPARE(file.value(QStringLiteral("answers")).toObject().toVariantMap(), answers);
    }

    // Four situations times three calls make twelve rows, and the negative option is the
    // thirteenth.
    void refusedEditsChangeNothing_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("questionId");
        QTest::addColumn<int>("option");

        const QList<QPair<const char *, Setup>> situations{{"offline", Setup::OfflineReadOnly},
                                                           {"locked", Setup::Locked},
                                                           {"under review", Setup::Review},
                                                           {"no id", Setup::Active}};
        for (const auto &[name, setup] : situations) {
            // The "no id" situation uses an editable attempt with an empty id, so the id is the
            // one reason left to refuse the call.
            const QString questionId = setup == Setup::Active ? QString() : QStringLiteral("q1");
            for (const char *call : {"setAnswer", "clearAnswer", "toggleEliminated"})
                QTest::addRow("%s, %s", call, name) << setup << QString::fromLatin1(call) << questionId << 0;
        }
        // Here the attempt is editable and the id is valid, so the refusal rests on the option
        // alone.
        QTest::newRow("toggleEliminated, negative option")
            << Setup::Active << QStringLiteral("toggleEliminated") << QStringLiteral("q1") << -1;
    }

    void refusedEditsChangeNothing()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, call);
        QFETCH(QString, questionId);
        QFETCH(int, option);
        const auto controller = prepared(setup);
        QVERIFY(controller);
        // Requests started by the preparation have to finish before the baseline is taken.
        // Otherwise their replies could change the state afterwards and be blamed on the call
        // under test.
        QVERIFY(m_harness.settle());
        const QVariantList before = visibleState(*controller);
        const QByteArray bytes = fileBytes(QuizControllerHarness::attemptFile());
        const QStringList sent = m_harness.sent();
        // The spies are created after the preparation, so they count signals of the refused call
        // and not those of the load.
        QSignalSpy changed(controller.get(), &QuizController::changed);
        QSignalSpy feedback(controller.get(), &QuizController::feedback);

        // The values are chosen so that an accepted call would show: the stored answer is 2 and 0
        // is set, and option 0 is not struck yet while option 1 is.
        if (call == QLatin1String("setAnswer"))
            controller->setAnswer(questionId, 0);
        else if (call == QLatin1String("clearAnswer"))
            controller->clearAnswer(questionId);
        else
            controller->toggleEliminated(questionId, option);

        QCOMPARE(visibleState(*controller), before);
        QCOMPARE(fileBytes(QuizControllerHarness::attemptFile()), bytes);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(feedback.size(), 0);
        QVERIFY(!controller->timerForTests(QuizController::Timer::Sync).active);
        // A request started by the call would leave through the event loop, so the list of sent
        // requests says something only after settling again.
        QVERIFY(m_harness.settle());
        QCOMPARE(m_harness.sent(), sent);
    }

    // Marks follow a wider rule than answers: they are accepted offline, when locked and under
    // review, where refusedEditsChangeNothing shows answers refused. A submitted attempt takes
    // none.
    void marksAreLocalNotesOfAnOpenAttempt_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("active") << Setup::Active << true;
        QTest::newRow("offline") << Setup::OfflineReadOnly << true;
        QTest::newRow("locked") << Setup::Locked << true;
        QTest::newRow("under review") << Setup::Review << true;
        QTest::newRow("submitted") << Setup::Submitted << false;
    }

    void marksAreLocalNotesOfAnOpenAttempt()
    {
        QFETCH(Setup, setup);
        QFETCH(bool, accepted);
        const auto controller = prepared(setup);
        QVERIFY(controller);
        const QByteArray bytes = fileBytes(QuizControllerHarness::attemptFile());
        QSignalSpy changed(controller.get(), &QuizController::changed);

        controller->toggleMarked(QStringLiteral("q2"));
        controller->toggleMarked(QStringLiteral("q4"));
        // An empty id is ignored without a signal, which is why two changes are expected below for
        // three calls.
        controller->toggleMarked(QString());

        const QVariantList marked =
            accepted ? QVariantList{QStringLiteral("q2"), QStringLiteral("q4")} : QVariantList();
        QCOMPARE(controller->markedQuestionIds(), marked);
        QCOMPARE(changed.size(), accepted ? 2 : 0);
        // Marks stay on this computer, so they must not start a sync. The end of the test also
        // checks that no save request was made.
        QVERIFY(!controller->timerForTests(QuizController::Timer::Sync).active);
        if (accepted) {
            const QJsonObject file = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
            QCOMPARE(file.value(QStringLiteral("markedQuestionIds")).toArray().size(), 2);
            // A second toggle removes the mark: q2 and q4 become q4 alone.
            controller->toggleMarked(QStringLiteral("q2"));
            QCOMPARE(controller->markedQuestionIds(), QVariantList{QStringLiteral("q4")});
        } else {
            // Refused marks must not rewrite the file, not even with equal content in another
            // layout, so the raw bytes are compared.
            QCOMPARE(fileBytes(QuizControllerHarness::attemptFile()), bytes);
        }
        QVERIFY(m_harness.settle());
        QVERIFY(m_harness.requestsTo(QuizControllerHarness::saveRoute()).isEmpty());
    }

    void selfGradeTravelsWithTheAnswer()
    {
        const auto controller = loadedWith(
            attemptWith(QStringLiteral("ACTIVE"), {QuizControllerHarness::answer(QStringLiteral("q1"), 2)}));
        QVERIFY(controller);
        // The server's own answer does not count as pending. This empty start shows that the grade
        // below is what queues q1 again.
        QCOMPARE(QuizControllerHarness::pendingInAttemptFile(), QJsonObject());

        // q1 has the answer 2 and q2 has none. Both grades are stored, but a grade is sent along
        // with an answer, so just q1 becomes pending, with its unchanged value 2.
        controller->setSelfGrade(QStringLiteral("q1"), true);
        controller->setSelfGrade(QStringLiteral("q2"), false);

        QCOMPARE(controller->selfGrades(),
                 (QVariantMap{{QStringLiteral("q1"), true}, {QStringLiteral("q2"), false}}));
        // Only the answered question goes out again; the other grade waits for its answer.
        QCOMPARE(QuizControllerHarness::pendingInAttemptFile(), (QJsonObject{{QStringLiteral("q1"), 2}}));
        QVERIFY(controller->timerForTests(QuizController::Timer::Sync).active);
    }

    void keepingChangedAnswersEndsTheReview()
    {
        // Both questions are put under review through the file, so the load below starts in
        // ReviewRequired and needs two confirmations to leave it.
        QVERIFY(QuizControllerHarness::saveAttemptFile(
            {{QStringLiteral("reviewQuestionIds"), QJsonArray{QStringLiteral("q1"), QStringLiteral("q2")}}}));
        const auto controller = loadedWith(
            attemptWith(QStringLiteral("ACTIVE"), {QuizControllerHarness::answer(QStringLiteral("q1"), 1),
                                                   QuizControllerHarness::answer(QStringLiteral("q2"), 0)}));
        QVERIFY(controller);
        QCOMPARE(controller->state(), QuizController::ReviewRequired);
        QSignalSpy changed(controller.get(), &QuizController::changed);

        controller->keepChangedAnswer(QStringLiteral("q1"));

        QCOMPARE(controller->state(), QuizController::ReviewRequired);
        // The message stays as long as a question is left to review and is cleared by the last
        // confirmation.
        QVERIFY(!controller->errorMessage().isEmpty());
        QCOMPARE(controller->reviewQuestionIds(), QVariantList{QStringLiteral("q2")});
        QCOMPARE(QuizControllerHarness::pendingInAttemptFile(), (QJsonObject{{QStringLiteral("q1"), 1}}));
        // q1 is already pending, but nothing may be scheduled while q2 is still under review.
        QVERIFY(!controller->timerForTests(QuizController::Timer::Sync).active);
        QCOMPARE(changed.size(), 1);

        controller->keepChangedAnswer(QStringLiteral("q2"));

        QCOMPARE(controller->state(), QuizController::Active);
        QCOMPARE(controller->errorMessage(), QString());
        QVERIFY(controller->canEdit());
        QCOMPARE(QuizControllerHarness::pendingInAttemptFile(),
                 (QJsonObject{{QStringLiteral("q1"), 1}, {QStringLiteral("q2"), 0}}));
        // The sync timer stays stopped here even after the review ends, unlike in
        // keepingAReviewedQuestionHandsOverItsDraft, where a draft replaces the answer and starts
        // it.
        QVERIFY(!controller->timerForTests(QuizController::Timer::Sync).active);
        QCOMPARE(changed.size(), 2);
    }

    void keepingNeverReopensAFinishedAttempt()
    {
        QVERIFY(QuizControllerHarness::saveAttemptFile(
            {{QStringLiteral("reviewQuestionIds"), QJsonArray{QStringLiteral("q1")}}}));
        const auto controller = prepared(Setup::Submitted);
        QVERIFY(controller);
        QCOMPARE(controller->state(), QuizController::Result);

        controller->keepChangedAnswer(QStringLiteral("q1"));
        // An id outside the quiz must leave the finished attempt alone in the same way.
        controller->keepChangedAnswer(QStringLiteral("q9"));

        QCOMPARE(controller->state(), QuizController::Result);
        QVERIFY(!controller->canEdit());
    }

    // Stored means the text became the answer, kept means it was put aside as a draft. Both false
    // means that the controller keeps neither.
    void writtenTextIsStoredOrKept_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("kept");
        QTest::newRow("active: stored") << Setup::Active << QStringLiteral("new text") << true << false;
        QTest::newRow("offline: kept")
            << Setup::OfflineReadOnly << QStringLiteral("new text") << false << true;
        QTest::newRow("locked: kept") << Setup::Locked << QStringLiteral("new text") << false << true;
        QTest::newRow("under review: kept") << Setup::Review << QStringLiteral("new text") << false << true;
        // The stored answer is the number 2 and the text is "2". They count as equal, so there is
        // nothing to put aside as a draft.
        QTest::newRow("offline, the stored text again")
            << Setup::OfflineReadOnly << QStringLiteral("2") << false << false;
        QTest::newRow("submitted: neither")
            << Setup::Submitted << QStringLiteral("new text") << false << false;
    }

    void writtenTextIsStoredOrKept()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, text);
        QFETCH(bool, stored);
        QFETCH(bool, kept);
        const auto controller = prepared(setup);
        QVERIFY(controller);
        const int state = int(controller->state());

        controller->setWrittenAnswer(QStringLiteral("q1"), text);

        // Where the text is not stored, the answer must still be the server's 2: a draft does not
        // show up among the answers.
        QCOMPARE(controller->answers().value(QStringLiteral("q1")), stored ? QVariant(text) : QVariant(2));
        const QVariantMap expectedDrafts = kept ? QVariantMap{{QStringLiteral("q1"), text}} : QVariantMap();
        QCOMPARE(controller->writtenDrafts(), expectedDrafts);
        QCOMPARE(int(controller->state()), state);
        // A draft is saved as drafts.q1.text. A missing level reads as an empty object and ends in
        // Undefined, so one chain of reads serves both kinds of row.
        const QJsonObject drafts = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile())
                                       .value(QStringLiteral("drafts"))
                                       .toObject();
        QCOMPARE(drafts.value(QStringLiteral("q1")).toObject().value(QStringLiteral("text")),
                 kept ? QJsonValue(text) : QJsonValue(QJsonValue::Undefined));
        // The condition reads as (stored || kept) ? 1 : 0. A draft counts as unsent just as a
        // stored answer does, so the page can warn about it.
        QCOMPARE(controller->unsentAnswersCount(), stored || kept ? 1 : 0);
    }

    void textHandedOverDuringAReloadIsKept()
    {
        const auto controller = prepared(Setup::OfflineReadOnly);
        QVERIFY(controller);
        // The reload's details answer q1 only, so an answer for q2 afterwards can come from
        // nowhere but the text typed during the load.
        const QJsonObject open = QuizControllerHarness::details(
            QuizControllerHarness::quiz(),
            {{QStringLiteral("activeAttempt"),
              attemptWith(QStringLiteral("ACTIVE"),
                          {QuizControllerHarness::answer(QStringLiteral("q1"), 2)})}});
        // The reply is held back by the server until release(), which keeps the controller in
        // Loading for as long as the test needs.
        m_harness.answerDetails({QuizControllerHarness::held(QuizControllerHarness::json(open))});
        controller->retry();
        QCOMPARE(controller->state(), QuizController::Loading);

        // No answer can be taken while loading, so the text has to wait as a draft until the
        // attempt is open again.
        controller->setWrittenAnswer(QStringLiteral("q2"), QStringLiteral("typed while loading"));
        QCOMPARE(controller->writtenDrafts(),
                 (QVariantMap{{QStringLiteral("q2"), QStringLiteral("typed while loading")}}));
        m_harness.server().release(QuizControllerHarness::detailsRoute());

        // The wait ends as soon as the state matches. The 60000 ms are an upper bound for slow
        // machines and not a delay.
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Active, 60000);
        QCOMPARE(controller->answers().value(QStringLiteral("q2")),
                 QVariant(QStringLiteral("typed while loading")));
        // The draft has to leave the drafts once it is an answer, or the same text would be held
        // twice.
        QCOMPARE(controller->writtenDrafts(), QVariantMap());
        QCOMPARE(QuizControllerHarness::pendingInAttemptFile(),
                 (QJsonObject{{QStringLiteral("q2"), QStringLiteral("typed while loading")}}));
    }

    void keepingAReviewedQuestionHandsOverItsDraft()
    {
        const auto controller = prepared(Setup::Review);
        QVERIFY(controller);
        // Under review the text becomes a draft and the answer stays 2, so the two differ when the
        // question is confirmed.
        controller->setWrittenAnswer(QStringLiteral("q1"), QStringLiteral("rewritten"));
        QCOMPARE(controller->answers().value(QStringLiteral("q1")), QVariant(2));

        controller->keepChangedAnswer(QStringLiteral("q1"));

        // What the student saw in the field is what was kept.
        QCOMPARE(controller->state(), QuizController::Active);
        QCOMPARE(controller->answers().value(QStringLiteral("q1")), QVariant(QStringLiteral("rewritten")));
        QCOMPARE(controller->writtenDrafts(), QVariantMap());
        // What goes out is the draft's text and not the 2 that was under review.
        QCOMPARE(QuizControllerHarness::pendingInAttemptFile(),
                 (QJsonObject{{QStringLiteral("q1"), QStringLiteral("rewritten")}}));
        QVERIFY(controller->timerForTests(QuizController::Timer::Sync).active);
    }

    void acceptedEditIsSavedBeforeItReturns_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("saved");
        // The file holds the whole map: q3 is added beside the q1 that came from the server.
        QTest::newRow("setAnswer") << QStringLiteral("setAnswer") << QStringLiteral("answers")
                                   << QJsonValue(
                                          QJsonObject{{QStringLiteral("q1"), 2}, {QStringLiteral("q3"), 1}});
        // A cleared answer leaves an empty object in answers, with no null entry for q1.
        QTest::newRow("clearAnswer") << QStringLiteral("clearAnswer") << QStringLiteral("answers")
                                     << QJsonValue(QJsonObject());
        QTest::newRow("toggleMarked") << QStringLiteral("toggleMarked") << QStringLiteral("markedQuestionIds")
                                      << QJsonValue(QJsonArray{QStringLiteral("q1")});
        QTest::newRow("toggleEliminated")
            << QStringLiteral("toggleEliminated") << QStringLiteral("eliminatedOptions")
            << QJsonValue(QJsonObject{{QStringLiteral("q1"), QJsonArray{0}}});
        QTest::newRow("setSelfGrade") << QStringLiteral("setSelfGrade") << QStringLiteral("selfGrades")
                                      << QJsonValue(QJsonObject{{QStringLiteral("q1"), true}});
        // No review is set up for this test, yet keeping q1 still queues its present answer 2
        // again.
        QTest::newRow("keepChangedAnswer") << QStringLiteral("keepChangedAnswer") << QStringLiteral("pending")
                                           << QJsonValue(QJsonObject{{QStringLiteral("q1"), 2}});
    }

    void acceptedEditIsSavedBeforeItReturns()
    {
        QFETCH(QString, call);
        QFETCH(QString, member);
        QFETCH(QJsonValue, saved);
        const auto controller = loadedWith(
            attemptWith(QStringLiteral("ACTIVE"), {QuizControllerHarness::answer(QStringLiteral("q1"), 2)}));
        QVERIFY(controller);
        // Writes still under way have to finish before the file is removed, or a late one could
        // bring it back and pass for the edit's own.
        QuizControllerHarness::flushSessionFiles();
        // remove() returns false when there is no file. The second condition accepts that case, so
        // the check fails only if a file is still there.
        QVERIFY(QFile::remove(QuizControllerHarness::attemptFile()) ||
                !QFile::exists(QuizControllerHarness::attemptFile()));

        // No turn of the event loop between the call and the read.
        const QString q1 = QStringLiteral("q1");
        if (call == QLatin1String("setAnswer"))
            controller->setAnswer(QStringLiteral("q3"), 1);
        else if (call == QLatin1String("clearAnswer"))
            controller->clearAnswer(q1);
        else if (call == QLatin1String("toggleMarked"))
            controller->toggleMarked(q1);
        else if (call == QLatin1String("toggleEliminated"))
            controller->toggleEliminated(q1, 0);
        else if (call == QLatin1String("setSelfGrade"))
            controller->setSelfGrade(q1, true);
        else
            controller->keepChangedAnswer(q1);

        // The file was gone before the call, so the member found here must have been written by
        // it.
        QCOMPARE(QuizControllerHarness::readSession(QuizControllerHarness::attemptFile()).value(member),
                 saved);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_QuizAnswering)
#include "tst_QuizAnswering.moc"
