/*
 * Runs a QuizController against a scripted fixture server and checks how changed answers reach it.
 * Tests queue the replies to saves, load a page whose attempt stands at revision 3, edit answers,
 * and let the Sync timer or syncNow() send them. The outcome is read from three places that have
 * to agree: the controller's state, the bodies the server received, and the attempt's session
 * file. Scripted replies carry revisions other than 3, so a changed revision shows that a reply
 * was taken in. Edits made while a save is out, failed saves and questions that changed meanwhile
 * follow the same path.
 */
#include "quiz/QuizController.h"
#include "quiz/QuizDomain.h"
#include "tests/quiz/QuizControllerHarness.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using quorin::test::FixtureServer;
using quorin::test::QuizControllerHarness;
using Response = FixtureServer::Response;

// Lets a Response travel in a QVariant, which is how QTest::addColumn and QFETCH hand the reply
// column of failedSaves to the test. The macro has to stand at global scope, outside the
// namespaces.
Q_DECLARE_METATYPE(FixtureServer::Response)

namespace {

// Insert replaces a revision the harness may have set, so the argument decides. The id stays "a1"
// throughout, which makes each reply speak of the attempt the page already holds.
QJsonObject openAttempt(int revision, const QJsonArray &answers = {})
{
    QJsonObject attempt =
        QuizControllerHarness::attempt(QStringLiteral("a1"), QStringLiteral("ACTIVE"), answers);
    attempt.insert(QStringLiteral("revision"), revision);
    return attempt;
}

// The body is the attempt itself, with no object around it. A revision conflict differs: there the
// attempt sits under "details".
Response saved(int revision, const QJsonArray &answers = {})
{
    return QuizControllerHarness::json(openAttempt(revision, answers));
}

} // namespace

// The debounced save of changed answers: what goes out, what a reply acknowledges, and every way a
// save can fail.
class tst_QuizSync : public QObject
{
    Q_OBJECT

private:
    // One harness serves all tests of the class; init() and cleanup() run around each of them, so
    // replies have to be scripted inside the test that needs them.
    QuizControllerHarness m_harness;

    FixtureServer &server() { return m_harness.server(); }

    // Starts from the harness's quiet intervals and sets just what a test here depends on. The
    // default reconnect of 600000 ms is ten times the longest wait in these tests (60000 ms), so
    // no reconnect cuts in unless a test asks for a short one.
    static QuizController::Intervals intervals(int syncMs, int reconnectMs = 600000)
    {
        QuizController::Intervals chosen = QuizControllerHarness::quietIntervals();
        chosen.syncMs = syncMs;
        chosen.reconnectMs = reconnectMs;
        // What a save's reply changes in the session file waits for the next write; here it goes
        // at the next turn, so these tests see it in the file.
        chosen.owedSaveMs = 0;
        return chosen;
    }

    // The attempt is open at revision 3, so the first save is based on 3. An empty question list
    // means "keep the harness's own questions", not a quiz without any.
    static QJsonObject details(const QJsonArray &serverAnswers = {}, const QJsonArray &questions = {})
    {
        QJsonObject quiz = QuizControllerHarness::quiz();
        if (!questions.isEmpty())
            quiz.insert(QStringLiteral("questions"), questions);
        return QuizControllerHarness::details(
            quiz, {{QStringLiteral("activeAttempt"), openAttempt(3, serverAnswers)}});
    }

    // One body per save, in the order of the recorded requests, so at(1) is the second save. A
    // request with another method empties the whole list, which makes the size checks of the
    // callers fail instead of letting a wrong method pass.
    QList<QJsonObject> saveBodies()
    {
        QList<QJsonObject> bodies;
        const QList<FixtureServer::Request> requests =
            m_harness.requestsTo(QuizControllerHarness::saveRoute());
        for (const FixtureServer::Request &request : requests) {
            if (request.method != "PUT")
                return {};
            bodies.append(QuizControllerHarness::bodyOf(request));
        }
        return bodies;
    }

private Q_SLOTS:
    // Qt Test calls initTestCase() once, and init() and cleanup() around every test function, and
    // around every row of a data-driven one.
    void initTestCase() { m_harness.initTestCase(); }
    void init() { m_harness.init(); }
    void cleanup() { m_harness.cleanup(); }

    // Five different kinds of edit within one debounce must end in a single request that carries
    // all of them.
    void burstOfEditsGoesOutInOneSave()
    {
        m_harness.answerSave({saved(4)});
        // The server already holds answers to q3, q4 and q5, so that clearing, grading and
        // eliminating each have an answer to act on.
        const auto controller =
            m_harness.loaded(details({QuizControllerHarness::answer(QStringLiteral("q3"), 1),
                                      QuizControllerHarness::answer(QStringLiteral("q4"), 2),
                                      QuizControllerHarness::answer(QStringLiteral("q5"), 0)}),
                             intervals(200));
        QVERIFY(controller);

        controller->setAnswer(QStringLiteral("q1"), 0);
        controller->setAnswer(QStringLiteral("q2"), QStringLiteral("written"));
        controller->clearAnswer(QStringLiteral("q3"));
        controller->setSelfGrade(QStringLiteral("q4"), true);
        controller->toggleEliminated(QStringLiteral("q5"), 0);
        // No event loop has run since the first edit, so the timer must be waiting and nothing can
        // have been sent yet.
        QVERIFY(controller->timerForTests(QuizController::Timer::Sync).active);
        QCOMPARE(m_harness.requestsTo(QuizControllerHarness::saveRoute()).size(), 0);

        // The 60000 ms is an upper bound, not a delay: the wait ends as soon as the condition
        // holds. Revision 4 can come from the scripted reply alone, as the page was loaded at 3.
        QTRY_COMPARE_WITH_TIMEOUT(controller->revision(), 4, 60000);
        QVERIFY(m_harness.settle());
        const QList<QJsonObject> bodies = saveBodies();
        QCOMPARE(bodies.size(), 1);
        // What the five edits leave to be sent. q3 was cleared, so it goes out as a null value
        // rather than being left out. q4 keeps its answer 2, because a grade travels with the
        // answer it belongs to. q5 had option 0 chosen; eliminating that option withdraws the
        // answer, so it is null as well.
        const QVariantMap pending{{QStringLiteral("q1"), 0},
                                  {QStringLiteral("q2"), QStringLiteral("written")},
                                  {QStringLiteral("q3"), QVariant()},
                                  {QStringLiteral("q4"), 2},
                                  {QStringLiteral("q5"), QVariant()}};
        // The expected body comes from the same domain function, given base revision 3 and the
        // grade for q4. It ties the controller to that function's format without spelling the
        // format out here.
        QCOMPARE(bodies.first(), QuizDomain::mutationPayload(3, controller->questions(), pending,
                                                             {{QStringLiteral("q4"), true}}));
        QCOMPARE(QuizControllerHarness::pendingInAttemptFile(), QJsonObject());
        QVERIFY(!controller->syncing());
    }

    // A second edit must start the full interval again, not ride on what is left of the first.
    void laterEditRestartsTheDebounce()
    {
        // Short enough that a coarse timer's leeway (5 %) stays well inside the margins below.
        const int interval = 2000;
        const auto controller = m_harness.loaded(details(), intervals(interval));
        QVERIFY(controller);
        controller->setAnswer(QStringLiteral("q1"), 0);
        // Reads the timer afresh on each call, which the polling wait below relies on.
        const auto remaining = [&controller] {
            return controller->timerForTests(QuizController::Timer::Sync).remainingMs;
        };
        // Waits until at least 500 ms have run off: 1500 ms or less remain. The lower bound keeps
        // a negative reading, which is no time left at all, from passing.
        QTRY_VERIFY_WITH_TIMEOUT(remaining() >= 0 && remaining() <= interval - 500, 60000);

        controller->setAnswer(QStringLiteral("q2"), 1);

        // Without a restart at most 1500 ms could remain here. A restarted timer stands near 2000
        // ms, so the limit of 1700 ms tells the two apart with room on both sides.
        QVERIFY2(remaining() > interval - 300, qPrintable(QString::number(remaining())));
    }

    // An acknowledgement covers the value that was sent, not whatever the question holds when the
    // reply comes in.
    void answerChangedDuringASaveStaysPending()
    {
        // The first reply is held until release() is called, which keeps that save in flight for
        // as long as the test needs. It confirms q1 as 0, the value sent, although q1 will be 2 by
        // then.
        m_harness.answerSave(
            {QuizControllerHarness::held(saved(4, {QuizControllerHarness::answer(QStringLiteral("q1"), 0),
                                                   QuizControllerHarness::answer(QStringLiteral("q2"), 1)})),
             saved(5, {QuizControllerHarness::answer(QStringLiteral("q1"), 2),
                       QuizControllerHarness::answer(QStringLiteral("q2"), 1)})});
        const auto controller = m_harness.loaded(details(), intervals(20));
        QVERIFY(controller);
        // Both edits fall into the same turn, so the first save carries q1 and q2 together.
        controller->setAnswer(QStringLiteral("q1"), 0);
        controller->setAnswer(QStringLiteral("q2"), 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.requestsTo(QuizControllerHarness::saveRoute()).size(), 1, 60000);
        QVERIFY(controller->syncing());

        // q1 goes from 0 to 2 while the save with 0 is out. The reply then settles q2, but must
        // leave q1 pending with 2.
        controller->setAnswer(QStringLiteral("q1"), 2);
        // The debounce runs out while the first save is held; it must not send a second. Nothing
        // else may be asked meanwhile: the fixture's gauge counts every request in flight.
        QTRY_VERIFY_WITH_TIMEOUT(!controller->timerForTests(QuizController::Timer::Sync).active, 60000);
        server().release(QuizControllerHarness::saveRoute());

        // The second save carries what was still pending after the first reply, on its revision.
        QTRY_COMPARE_WITH_TIMEOUT(controller->revision(), 5, 60000);
        // The first reply's 0 for q1 must not have replaced the newer 2.
        QCOMPARE(controller->answers(), (QVariantMap{{QStringLiteral("q1"), 2}, {QStringLiteral("q2"), 1}}));
        QVERIFY(m_harness.settle());
        const QList<QJsonObject> bodies = saveBodies();
        QCOMPARE(bodies.size(), 2);
        // Based on 4, the revision of the first reply, not on the 3 the page was loaded with.
        QCOMPARE(bodies.at(1).value(QStringLiteral("baseRevision")), QJsonValue(4));
        // q1 alone: q2 was acknowledged by the first reply and does not go out again.
        QCOMPARE(bodies.at(1),
                 QuizDomain::mutationPayload(4, controller->questions(), {{QStringLiteral("q1"), 2}}, {}));
        QTRY_COMPARE_WITH_TIMEOUT(QuizControllerHarness::pendingInAttemptFile(), QJsonObject(), 60000);
        QCOMPARE(server().maxRequestsInFlight(), 1);
    }

    // A saved answer names the version of its question by the question's updatedAt. Without that
    // stamp the answer cannot be sent, but it must not be lost or hold up the others either.
    void answerOfAQuestionWithoutAStampStaysPending()
    {
        QJsonArray questions = QuizControllerHarness::questions(2);
        // toObject() gives a copy, so the changed question has to be put back into the array.
        // Index 1 is q2.
        QJsonObject unstamped = questions.at(1).toObject();
        unstamped.remove(QStringLiteral("updatedAt"));
        questions.replace(1, unstamped);
        m_harness.answerSave({saved(4)});
        const auto controller = m_harness.loaded(details({}, questions), intervals(20));
        QVERIFY(controller);

        controller->setAnswer(QStringLiteral("q2"), 1);
        // The timer has to run out first; before that, a count of zero saves would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!controller->timerForTests(QuizController::Timer::Sync).active, 60000);
        QVERIFY(m_harness.settle());
        QCOMPARE(m_harness.requestsTo(QuizControllerHarness::saveRoute()).size(), 0);

        // q1 has a stamp, so this edit does cause a save. q2 is still pending at that time and has
        // to be left out of the body, hence the single answer checked below.
        controller->setAnswer(QStringLiteral("q1"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(controller->revision(), 4, 60000);
        QVERIFY(m_harness.settle());
        const QList<QJsonObject> bodies = saveBodies();
        QCOMPARE(bodies.size(), 1);
        QCOMPARE(bodies.first().value(QStringLiteral("answers")).toArray().size(), 1);
        // Only what went out was acknowledged.
        QCOMPARE(QuizControllerHarness::pendingInAttemptFile(), (QJsonObject{{QStringLiteral("q2"), 1}}));
        // The reply lists no answers. q1 was acknowledged, so the reply's view of it holds and it
        // is gone; q2 is still pending and stays on top of what the server sent.
        QCOMPARE(controller->answers(), (QVariantMap{{QStringLiteral("q2"), 1}}));
    }

    // A success reply with no attempt in it still acknowledges what was sent. There is nothing to
    // adopt, so attempt, revision and answers stay as they were.
    void replyWithoutAnAttemptKeepsTheHeldOne()
    {
        m_harness.answerSave({QuizControllerHarness::json(QJsonObject{{QStringLiteral("ok"), true}})});
        const auto controller = m_harness.loaded(details(), intervals(20));
        QVERIFY(controller);

        controller->setAnswer(QStringLiteral("q1"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.requestsTo(QuizControllerHarness::saveRoute()).size(), 1, 60000);
        // The emptied pending list is the sign that the reply was handled, since the revision does
        // not move in this test. It is waited for because the file is written a turn later.
        QTRY_COMPARE_WITH_TIMEOUT(QuizControllerHarness::pendingInAttemptFile(), QJsonObject(), 60000);

        QVERIFY(!controller->syncing());
        QCOMPARE(controller->revision(), 3);
        QCOMPARE(controller->state(), QuizController::Active);
        // Here q1 stays visible after its acknowledgement, unlike with a reply that brings an
        // attempt whose answers lack it.
        QCOMPARE(controller->answers(), (QVariantMap{{QStringLiteral("q1"), 0}}));
        QCOMPARE(QuizControllerHarness::readSession(QuizControllerHarness::attemptFile())
                     .value(QStringLiteral("attemptId")),
                 QJsonValue(QStringLiteral("a1")));
    }

    // Each row gives a reply to the first save and what the page must show afterwards. Feedback
    // entries read "text|kind", as feedbackOf() returns them.
    void failedSaves_data()
    {
        QTest::addColumn<Response>("reply");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("canEdit");
        QTest::addColumn<int>("revision");
        QTest::addColumn<QStringList>("feedback");
        // The base of a save that follows on its own; -1 when none follows.
        QTest::addColumn<int>("nextBase");
        // True when the page must fetch the details again by itself through the Reconnect timer.
        QTest::addColumn<bool>("reloads");

        // The server's newer attempt: revision 7 against the held 3, with an answer to q2 and none
        // to q1. The pending q1 therefore has to survive from the page's own side.
        const QJsonObject newer = openAttempt(7, {QuizControllerHarness::answer(QStringLiteral("q2"), 2)});
        QTest::newRow("revision conflict, attempt in details")
            << QuizControllerHarness::json(
                   QJsonObject{{QStringLiteral("code"), QStringLiteral("ATTEMPT_REVISION_CONFLICT")},
                               {QStringLiteral("message"), QStringLiteral("Outdated")},
                               {QStringLiteral("details"), QJsonObject{{QStringLiteral("attempt"), newer}}}},
                   409)
            << int(QuizController::Active) << QString() << true << true << 7 << QStringList() << 7 << false;
        // Two messages: the failure's details carry the second after a line feed.
        QTest::newRow("revision conflict with two messages")
            << QuizControllerHarness::json(
                   QJsonObject{{QStringLiteral("code"), QStringLiteral("ATTEMPT_REVISION_CONFLICT")},
                               {QStringLiteral("message"), QStringLiteral("Outdated")},
                               {QStringLiteral("details"),
                                QJsonObject{{QStringLiteral("message"), QStringLiteral("Saved elsewhere")},
                                            {QStringLiteral("attempt"), newer}}}},
                   409)
            << int(QuizController::Active) << QString() << true << true << 7 << QStringList() << 7 << false;
        // The attempt has a number for an id and no revision or answers, so nothing is adopted:
        // the revision stays 3, the message is shown as an error and no save follows on its own.
        QTest::newRow("revision conflict without a usable attempt")
            << QuizControllerHarness::json(
                   QJsonObject{{QStringLiteral("code"), QStringLiteral("ATTEMPT_REVISION_CONFLICT")},
                               {QStringLiteral("message"), QStringLiteral("Outdated")},
                               {QStringLiteral("attempt"), QJsonObject{{QStringLiteral("id"), 12}}}},
                   409)
            << int(QuizController::Active) << QString() << true << true << 3 << QStringList{"Outdated|error"}
            << -1 << false;
        // A closed attempt shows the server's record instead (tst_QuizSubmission).
        QTest::newRow("attempt expired") << QuizControllerHarness::conflict(QStringLiteral("attempt_expired"),
                                                                            {}, QStringLiteral("Expired"))
                                         << int(QuizController::OfflineReadOnly) << QStringLiteral("Expired")
                                         << true << false << 3 << QStringList() << -1 << false;
        // The one row that goes offline and recovers: the page turns read-only, keeps the answer,
        // and reloads once the reconnect interval is over.
        QTest::newRow("dropped connection")
            << QuizControllerHarness::dropped() << int(QuizController::OfflineReadOnly)
            << QuizControllerHarness::kConnectionLost << false << false << 3 << QStringList() << -1 << true;
        // A server that answers with an error is still reachable, so the page stays online and
        // editable. The answer stays pending, and the failed save is not repeated on its own.
        QTest::newRow("server error")
            << QuizControllerHarness::json(QJsonObject{{QStringLiteral("message"), QStringLiteral("Down")}},
                                           500)
            << int(QuizController::Active) << QString() << true << true << 3 << QStringList{"Down|error"}
            << -1 << false;
    }

    void failedSaves()
    {
        QFETCH(Response, reply);
        QFETCH(int, state);
        QFETCH(QString, message);
        QFETCH(bool, online);
        QFETCH(bool, canEdit);
        QFETCH(int, revision);
        QFETCH(QStringList, feedback);
        QFETCH(int, nextBase);
        QFETCH(bool, reloads);
        // A save that follows on its own is held, so that what came before it can be read.
        m_harness.answerSave({reply, QuizControllerHarness::held(saved(8))});
        // The reconnect interval is cut to 50 ms so that the reload after a dropped connection
        // happens within the test.
        const auto controller = m_harness.loaded(details(), intervals(20, 50));
        QVERIFY(controller);
        QSignalSpy feedbackSpy(controller.get(), &QuizController::feedback);
        controller->setAnswer(QStringLiteral("q1"), 0);
        // A failure's handling writes the file itself; a conflict's adopted attempt waits for the
        // next save.
        QuizControllerHarness::flushSessionFiles();
        // With the file gone, the pending answer found in it at the end must have been written
        // after this point, by the handling of the failure. The flush comes first so that there is
        // a file to remove; remove() returns false when there is none.
        QVERIFY(QFile::remove(QuizControllerHarness::attemptFile()));

        // The request has to be seen before the state is looked at. Right after the edit the page
        // is Active and not yet syncing, so the wait for the rows without a following save could
        // otherwise end before anything was sent.
        QTRY_VERIFY_WITH_TIMEOUT(!m_harness.requestsTo(QuizControllerHarness::saveRoute()).isEmpty(), 60000);
        // A conflict's own save follows at once and is held, so its reply shows in the revision.
        if (nextBase >= 0)
            QTRY_COMPARE_WITH_TIMEOUT(controller->revision(), revision, 60000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(!controller->syncing() && int(controller->state()) == state, 60000);

        QCOMPARE(int(controller->state()), state);
        QCOMPARE(controller->errorMessage(), message);
        QCOMPARE(controller->online(), online);
        QCOMPARE(controller->canEdit(), canEdit);
        QCOMPARE(controller->revision(), revision);
        QCOMPARE(QuizControllerHarness::feedbackOf(feedbackSpy), feedback);
        // Whatever the failure, the student's answer stays on the page.
        QCOMPARE(controller->answers().value(QStringLiteral("q1")), QVariant(0));
        if (nextBase >= 0) {
            // The pending answer was kept: it goes out again, on the adopted revision.
            QTRY_COMPARE_WITH_TIMEOUT(m_harness.requestsTo(QuizControllerHarness::saveRoute()).size(), 2,
                                      60000);
            const QJsonObject again = saveBodies().at(1);
            // For the conflict rows this is 7, the adopted revision. A save sent again on 3 would
            // be as outdated as the first.
            QCOMPARE(again.value(QStringLiteral("baseRevision")), QJsonValue(nextBase));
            // One answer, the pending q1. The q2 that came with the adopted attempt is the
            // server's own and is not sent back.
            QCOMPARE(again.value(QStringLiteral("answers")).toArray().size(), 1);
            // Lets the held reply go, whose revision 8 shows that the second save was accepted.
            server().release(QuizControllerHarness::saveRoute());
            QTRY_COMPARE_WITH_TIMEOUT(controller->revision(), 8, 60000);
            return;
        }
        QCOMPARE(QuizControllerHarness::pendingInAttemptFile(), (QJsonObject{{QStringLiteral("q1"), 0}}));
        if (reloads) {
            QVERIFY(controller->timerForTests(QuizController::Timer::Reconnect).active);
            // The load at the start was the first request for the details, so the second is the
            // reconnect.
            QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(QuizControllerHarness::detailsRoute()), 2, 60000);
            QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Active, 60000);
            // The restored pending answer goes out once the attempt is open again.
            QTRY_COMPARE_WITH_TIMEOUT(m_harness.requestsTo(QuizControllerHarness::saveRoute()).size(), 2,
                                      60000);
            return;
        }
        // For the other rows the save that failed must remain the only one.
        QVERIFY(m_harness.settle());
        QCOMPARE(m_harness.requestsTo(QuizControllerHarness::saveRoute()).size(), 1);
    }

    // When the server refuses an answer because its question has changed, the page fetches the
    // quiz again and lets the student decide, instead of sending the old answer for the new
    // wording.
    void changedQuestionIsReviewedAsItIsNow()
    {
        const QJsonArray changed = QuizControllerHarness::questionsWithChange(5, 1);
        m_harness.answerSave(
            {QuizControllerHarness::conflict(QStringLiteral("QUESTION_VERSION_CONFLICT")), saved(4)});
        const auto controller = m_harness.loaded(details(), intervals(20));
        QVERIFY(controller);
        // Set after the page was loaded, so the page starts with the first version of q1 and meets
        // the changed one in the reload that follows the conflict.
        m_harness.answerDetails(details({}, changed));

        controller->setAnswer(QStringLiteral("q1"), 1);
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(QuizControllerHarness::detailsRoute()), 2, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(
            controller->questions().first().toMap().value(QStringLiteral("text")).toString(),
            QStringLiteral("Question 1, corrected"), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::ReviewRequired, 60000);
        QCOMPARE(controller->errorMessage(), QuizControllerHarness::kQuestionsChanged);
        QCOMPARE(controller->reviewQuestionIds(), QVariantList{QStringLiteral("q1")});
        QCOMPARE(controller->answers().value(QStringLiteral("q1")), QVariant(1));

        // Keeping the answer settles the only question under review, which opens the attempt again
        // at once.
        controller->keepChangedAnswer(QStringLiteral("q1"));
        QCOMPARE(controller->state(), QuizController::Active);
        controller->syncNow();

        QTRY_COMPARE_WITH_TIMEOUT(controller->revision(), 4, 60000);
        const QList<QJsonObject> bodies = saveBodies();
        QCOMPARE(bodies.size(), 2);
        // The kept answer carries the stamp of the changed question: it now counts as given to the
        // version the student has just reviewed.
        const QJsonObject kept = bodies.at(1).value(QStringLiteral("answers")).toArray().first().toObject();
        QCOMPARE(kept.value(QStringLiteral("questionUpdatedAt")),
                 QJsonValue(QuizControllerHarness::kChangedStamp));
        QCOMPARE(QuizControllerHarness::pendingInAttemptFile(), QJsonObject());
        QCOMPARE(controller->state(), QuizController::Active);
    }

    // Two choices, crossed into four rows: whether the server had taken the answer, and whether
    // the same controller or a new one meets the change.
    void answerGivenBeforeAChangeWaitsForReview_data()
    {
        // How the answer given against the first version stands when the change arrives.
        QTest::addColumn<bool>("acknowledged");
        // The change arrives with a reload of the same page, or with a page opened afresh.
        QTest::addColumn<bool>("newPage");
        QTest::newRow("pending offline, reloaded") << false << false;
        QTest::newRow("pending offline, opened again") << false << true;
        QTest::newRow("acknowledged, reloaded") << true << false;
        QTest::newRow("acknowledged, opened again") << true << true;
    }

    // The change is noticed on loading here, without a conflict from the server: the stamp stored
    // with the answer no longer matches the question's.
    void answerGivenBeforeAChangeWaitsForReview()
    {
        QFETCH(bool, acknowledged);
        QFETCH(bool, newPage);
        // The stamp of q1 before the change, taken from the harness's unchanged questions.
        const QString firstStamp = QuizControllerHarness::questions(1)
                                       .first()
                                       .toObject()
                                       .value(QStringLiteral("updatedAt"))
                                       .toString();
        const QJsonArray given{QuizControllerHarness::answer(QStringLiteral("q1"), 1)};
        // An acknowledged answer moves the revision to 4. A dropped connection leaves it pending
        // and the page offline, which is why the waits below differ.
        m_harness.answerSave({acknowledged ? saved(4, given) : QuizControllerHarness::dropped()});
        auto controller = m_harness.loaded(details(), intervals(20));
        QVERIFY(controller);
        controller->setAnswer(QStringLiteral("q1"), 1);
        if (acknowledged)
            QTRY_COMPARE_WITH_TIMEOUT(controller->revision(), 4, 60000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::OfflineReadOnly, 60000);
        QVERIFY(m_harness.settle());
        // The stamp is on file in both cases, so an acknowledgement must not discard it. It is
        // what the change is later recognised by.
        QCOMPARE(QuizControllerHarness::readSession(QuizControllerHarness::attemptFile())
                     .value(QStringLiteral("answerStamps"))
                     .toObject(),
                 (QJsonObject{{QStringLiteral("q1"), firstStamp}}));

        // The teacher changes the question; the server holds the answer only once it took it.
        m_harness.answerDetails(
            details(acknowledged ? given : QJsonArray(), QuizControllerHarness::questionsWithChange(5, 1)));
        // The reply for the save that follows the student's decision; its 9 cannot be mistaken for
        // the earlier 3 or 4.
        m_harness.answerSave({saved(9)});
        if (newPage) {
            // A new controller has no memory of the answer's stamp and has to get it from the
            // session file. The quiz id must be set before it can load.
            controller = m_harness.makeController(intervals(20));
            controller->setQuizId(QuizControllerHarness::kQuizId);
        }
        QVERIFY(m_harness.load(*controller));

        QCOMPARE(controller->state(), QuizController::ReviewRequired);
        QCOMPARE(controller->errorMessage(), QuizControllerHarness::kQuestionsChanged);
        QCOMPARE(controller->reviewQuestionIds(), QVariantList{QStringLiteral("q1")});
        QCOMPARE(controller->answers().value(QStringLiteral("q1")), QVariant(1));
        // Nothing goes out for it, asked or not, until the student decides.
        controller->syncNow();
        QVERIFY(m_harness.settle());
        // The one save is the first, from before the change. The explicit syncNow() above has
        // added none.
        const int savesBefore = int(m_harness.requestsTo(QuizControllerHarness::saveRoute()).size());
        QCOMPARE(savesBefore, 1);

        controller->keepChangedAnswer(QStringLiteral("q1"));
        QCOMPARE(controller->state(), QuizController::Active);
        controller->syncNow();
        QTRY_COMPARE_WITH_TIMEOUT(controller->revision(), 9, 60000);
        const QList<QJsonObject> bodies = saveBodies();
        // Even in the acknowledged rows the kept answer goes out again, because the server had it
        // for the first version of the question.
        QCOMPARE(bodies.size(), 2);
        const QJsonArray kept = bodies.at(1).value(QStringLiteral("answers")).toArray();
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().toObject().value(QStringLiteral("answer")), QJsonValue(1));
        QCOMPARE(kept.first().toObject().value(QStringLiteral("questionUpdatedAt")),
                 QJsonValue(QuizControllerHarness::kChangedStamp));
        // The file now ties the answer to the changed version, replacing the stamp checked
        // earlier.
        QCOMPARE(QuizControllerHarness::readSession(QuizControllerHarness::attemptFile())
                     .value(QStringLiteral("answerStamps"))
                     .toObject(),
                 (QJsonObject{{QStringLiteral("q1"), QuizControllerHarness::kChangedStamp}}));
    }

    // The counterpart: a change elsewhere in the quiz must not put an answer under review. Review
    // goes by the answered question's own stamp.
    void answerOfAnUnchangedQuestionIsNotReviewed()
    {
        m_harness.answerSave({saved(4, {QuizControllerHarness::answer(QStringLiteral("q2"), 0)})});
        auto controller = m_harness.loaded(details(), intervals(20));
        QVERIFY(controller);
        controller->setAnswer(QStringLiteral("q2"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(controller->revision(), 4, 60000);

        // Another question changed; the one answered did not.
        m_harness.answerDetails(details({QuizControllerHarness::answer(QStringLiteral("q2"), 0)},
                                        QuizControllerHarness::questionsWithChange(5, 1)));
        QVERIFY(m_harness.load(*controller));

        QCOMPARE(controller->state(), QuizController::Active);
        QCOMPARE(controller->reviewQuestionIds(), QVariantList());
    }

    // A grade counts as a change of its own, even when the answer beside it is the same as the one
    // already sent.
    void selfGradeChangedDuringASaveIsSent()
    {
        // What the first save leaves on the server: the essay, graded as correct.
        const QJsonObject graded{{QStringLiteral("questionId"), QStringLiteral("q2")},
                                 {QStringLiteral("answer"), QStringLiteral("essay")},
                                 {QStringLiteral("selfGradedCorrect"), true}};
        m_harness.answerSave({QuizControllerHarness::held(saved(4, {graded})), saved(5)});
        const auto controller = m_harness.loaded(details(), intervals(20));
        QVERIFY(controller);
        controller->setAnswer(QStringLiteral("q2"), QStringLiteral("essay"));
        // Set in the same turn as the answer, so the first save carries both.
        controller->setSelfGrade(QStringLiteral("q2"), true);
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.requestsTo(QuizControllerHarness::saveRoute()).size(), 1, 60000);
        QVERIFY(controller->syncing());

        controller->setSelfGrade(QStringLiteral("q2"), false);
        // The debounce has to end while the first save is still held. After that no timer is left
        // to send the new grade, so the second save must be started by the first one's reply.
        QTRY_VERIFY_WITH_TIMEOUT(!controller->timerForTests(QuizController::Timer::Sync).active, 60000);
        server().release(QuizControllerHarness::saveRoute());

        // The answer did not change, its grade did: the server must hear of it.
        QTRY_COMPARE_WITH_TIMEOUT(controller->revision(), 5, 60000);
        QVERIFY(m_harness.settle());
        const QList<QJsonObject> bodies = saveBodies();
        QCOMPARE(bodies.size(), 2);
        // If only answers were compared, "essay" would equal what was sent, and the grade false
        // would never leave the page.
        const QJsonObject regraded =
            bodies.at(1).value(QStringLiteral("answers")).toArray().first().toObject();
        QCOMPARE(regraded.value(QStringLiteral("questionId")), QJsonValue(QStringLiteral("q2")));
        QCOMPARE(regraded.value(QStringLiteral("selfGradedCorrect")), QJsonValue(false));
        QCOMPARE(QuizControllerHarness::pendingInAttemptFile(), QJsonObject());
    }
};

// Provides a main() with a QCoreApplication: timers and network replies need its event loop, but
// no window system. The moc file is included below because the class with Q_OBJECT is defined in a
// source file, not in a header.
QTEST_GUILESS_MAIN(tst_QuizSync)
#include "tst_QuizSync.moc"
