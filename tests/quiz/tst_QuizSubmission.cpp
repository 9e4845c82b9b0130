#include "quiz/QuizController.h"
#include "quiz/QuizDomain.h"
#include "quiz/QuizSessionStore.h"
#include "quiz/QuizSubmissionOutbox.h"
#include "tests/quiz/QuizControllerHarness.h"
#include "testsupport/RequestTimeOut.h"
#include "testsupport/SmallVolume.h"
#include "testsupport/ThrottledRelay.h"
#include "testsupport/TokenRefreshTimeOut.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <memory>

using quorin::test::FixtureServer;
using quorin::test::QuizControllerHarness;
using quorin::test::SmallVolume;
using Response = FixtureServer::Response;

Q_DECLARE_METATYPE(FixtureServer::Response)

namespace {

const QString kNeedsConnection = QStringLiteral("Internet connection is required to submit the quiz.");
const QString kReviewFirst = QStringLiteral("Review changed questions before submitting.");
const QString kClosed = QStringLiteral("This attempt is closed and cannot be submitted.");
const QString kNotSubmittedYet =
    QStringLiteral("Your quiz has not been submitted yet: the connection was lost. It will be submitted "
                   "when the connection returns.");

// What the page says of a submission owed while the server's answer to a try of it was lost.
const QString kNotConfirmedAfterTimeOut =
    QStringLiteral("Whether your quiz was submitted is not confirmed yet: the server did not answer in time. "
                   "It will be checked when the server answers again.");
const QString kNotConfirmed =
    QStringLiteral("Whether your quiz was submitted is not confirmed yet. It will be "
                   "checked when the server can be reached.");

enum class Setup { Offline, UnderReview, ClosedByServer, NoAttempt, Finished };

QJsonArray serverAnswers()
{
    return {QuizControllerHarness::answer(QStringLiteral("q1"), 1),
            QuizControllerHarness::answer(QStringLiteral("q2"), 0)};
}

QJsonObject attemptOf(const QString &status, int revision, const QJsonArray &answers = serverAnswers())
{
    QJsonObject attempt = QuizControllerHarness::attempt(QStringLiteral("a1"), status, answers);
    attempt.insert(QStringLiteral("revision"), revision);
    return attempt;
}

Response submitted(int revision = 5)
{
    QJsonObject attempt = attemptOf(QStringLiteral("SUBMITTED"), revision);
    attempt.insert(QStringLiteral("submittedAt"), QStringLiteral("2024-05-01T10:30:00.000Z"));
    return QuizControllerHarness::json(attempt);
}

// a1's record once the server answers after a try it may have taken, q3 answered: submitted with
// its time, or still open at the revision after the save of q3.
QJsonObject recordAfterTheTry(bool taken)
{
    QJsonObject record = attemptOf(taken ? QStringLiteral("SUBMITTED") : QStringLiteral("ACTIVE"), 4,
                                   {QuizControllerHarness::answer(QStringLiteral("q1"), 1),
                                    QuizControllerHarness::answer(QStringLiteral("q2"), 0),
                                    QuizControllerHarness::answer(QStringLiteral("q3"), 2)});
    if (taken)
        record.insert(QStringLiteral("submittedAt"), QStringLiteral("2024-05-01T10:30:00.000Z"));
    return record;
}

Response revisionConflict(int revision)
{
    return QuizControllerHarness::conflict(QStringLiteral("ATTEMPT_REVISION_CONFLICT"),
                                           attemptOf(QStringLiteral("ACTIVE"), revision),
                                           QStringLiteral("Outdated"));
}

QJsonObject openDetails(const QJsonArray &questions = QuizControllerHarness::questions(5))
{
    QJsonObject quiz = QuizControllerHarness::quiz();
    quiz.insert(QStringLiteral("questions"), questions);
    return QuizControllerHarness::details(
        quiz, {{QStringLiteral("activeAttempt"), attemptOf(QStringLiteral("ACTIVE"), 3)}});
}

} // namespace

Q_DECLARE_METATYPE(Setup)

// Submitting an attempt: what refuses it, what goes out, the singular-path fallback, the
// conflicts, and replies that come late. Replies that do not say whether the attempt was taken
// (without a record, or with another's) are tst_QuizUnclearSubmission's.
class tst_QuizSubmission : public QObject
{
    Q_OBJECT

private:
    QuizControllerHarness m_harness;

    FixtureServer &server() { return m_harness.server(); }

    static QuizController::Intervals intervals(int syncMs = 600000, int reconnectMs = 600000)
    {
        QuizController::Intervals chosen = QuizControllerHarness::quietIntervals();
        chosen.syncMs = syncMs;
        chosen.reconnectMs = reconnectMs;
        return chosen;
    }

    // The submissions that reached the server, as "plural <base>" or "singular <base>".
    QStringList submissions()
    {
        QStringList found;
        const QList<FixtureServer::Request> requests = server().requests();
        for (const FixtureServer::Request &request : requests) {
            const QString path = QString::fromUtf8(request.path);
            const QString base = QString::number(
                QuizControllerHarness::bodyOf(request).value(QStringLiteral("baseRevision")).toInt());
            if (path == QuizControllerHarness::submitRoute())
                found.append(QStringLiteral("plural ") + base);
            else if (path == QuizControllerHarness::fallbackSubmitRoute())
                found.append(QStringLiteral("singular ") + base);
        }
        return found;
    }

    std::unique_ptr<QuizController> prepared(Setup setup)
    {
        switch (setup) {
        case Setup::Offline: {
            auto controller = m_harness.loaded(openDetails());
            m_harness.answerDetails({QuizControllerHarness::dropped()});
            if (!controller || !m_harness.load(*controller))
                return nullptr;
            return controller;
        }
        case Setup::UnderReview:
            if (!QuizControllerHarness::saveAttemptFile(
                    {{QStringLiteral("reviewQuestionIds"), QJsonArray{QStringLiteral("q1")}}}))
                return nullptr;
            return m_harness.loaded(openDetails());
        case Setup::ClosedByServer: {
            // Past its deadline on the server, which keeps it as it is.
            m_harness.answerSave({QuizControllerHarness::conflict(QStringLiteral("ATTEMPT_EXPIRED"), {},
                                                                  QStringLiteral("Closed"))});
            auto controller = m_harness.loaded(openDetails(), intervals(20));
            if (!controller)
                return nullptr;
            controller->setAnswer(QStringLiteral("q1"), 2);
            // A minute, as the other waits here: a loaded machine may take seconds over the save.
            if (!QTest::qWaitFor(
                    [&controller] { return controller->state() == QuizController::OfflineReadOnly; }, 60000))
                return nullptr;
            return controller;
        }
        case Setup::NoAttempt:
            return m_harness.loaded(QuizControllerHarness::details(QuizControllerHarness::quiz()));
        case Setup::Finished:
            return m_harness.loaded(QuizControllerHarness::details(
                QuizControllerHarness::quiz(),
                {{QStringLiteral("attempt"), attemptOf(QStringLiteral("SUBMITTED"), 5)}}));
        }
        return nullptr;
    }

    // A page of a1, q3 answered, whose submission was sent while the server could not be reached:
    // it never reached the server, and is owed. Null when the page did not come to that.
    std::unique_ptr<QuizController> owingALostSubmission(const QuizController::Intervals &chosen)
    {
        auto controller = m_harness.loaded(openDetails(), chosen);
        if (!controller)
            return nullptr;
        controller->setAnswer(QStringLiteral("q3"), 2);
        if (!submitWhileTheLinkIsDown(*controller))
            return nullptr;
        return controller;
    }

    // Submits while the server cannot be reached, which the submission never reaches, and mends
    // the link: the page is left owing it, with no try of it in question. False when it was not.
    [[nodiscard]] bool submitWhileTheLinkIsDown(QuizController &controller)
    {
        m_harness.cutLink();
        // A reconnect of the page's own meanwhile is refused as well.
        const bool lost =
            submitAndWait(controller) &&
            QTest::qWaitFor([&controller] { return controller.state() == QuizController::OfflineReadOnly; },
                            60000) &&
            controller.submissionOwed() &&
            !m_harness.outbox().confirming(QuizControllerHarness::kQuizId, QStringLiteral("a1"));
        m_harness.mendLink();
        return lost;
    }

    // The page owing a lost submission of a1 was left. With no page holding it, the outbox's try
    // meets the server's trouble (the second answer of the submit route), and the next is the
    // outbox's own, far beyond a test. Then the quiz is opened again, answering with these details.
    std::unique_ptr<QuizController> openedAfterTheServersTrouble(const QJsonObject &details)
    {
        m_harness.outbox().send(QuizControllerHarness::kQuizId, QStringLiteral("a1"));
        if (!QTest::qWaitFor([this] { return submissions().size() == 1; }, 60000) ||
            !QTest::qWaitFor(
                [this] {
                    return !m_harness.outbox().sending(QuizControllerHarness::kQuizId, QStringLiteral("a1"));
                },
                60000) ||
            m_harness.outbox().owedCount() != 1)
            return nullptr;
        return m_harness.loaded(details, intervals());
    }

    // A page of a1, q3 answered, whose submission reached the server, which held it until the
    // client gave it up by its time-out; a try that follows is taken. Null when the page did not
    // come to that.
    std::unique_ptr<QuizController> owingASubmissionGivenUpByItsTimeOut()
    {
        m_harness.answerSubmit({QuizControllerHarness::held(submitted(5)), submitted(5)});
        auto controller = m_harness.loaded(openDetails(), intervals());
        if (!controller)
            return nullptr;
        controller->setAnswer(QStringLiteral("q3"), 2);
        controller->submit();
        const bool reached = QTest::qWaitFor(
            [this] { return server().requestCount(QuizControllerHarness::submitRoute()) == 1; }, 60000);
        const bool ended =
            quorin::test::RequestTimeOut::endNow(m_harness.network(), QStringLiteral("attempts/a1/submit"));
        server().release(QuizControllerHarness::submitRoute());
        if (!reached || !ended ||
            !QTest::qWaitFor([&controller] { return controller->state() == QuizController::OfflineReadOnly; },
                             60000))
            return nullptr;
        return controller;
    }

    // The reads of the quiz's list of attempts, where a1's record is, since this entry of the
    // server's log.
    int recordReadsSince(qsizetype from)
    {
        const QList<FixtureServer::Request> requests = server().requests();
        int reads = 0;
        for (qsizetype index = from; index < requests.size(); ++index)
            reads += requests.at(index).method == "GET" &&
                     QString::fromUtf8(requests.at(index).path) == QuizControllerHarness::attemptsRoute();
        return reads;
    }

    // Waits until this many reads of the record since that entry have reached the server, which
    // holds them, and gives each up as the client's own time-out would. False when they did not.
    [[nodiscard]] bool timeOutRecordReads(qsizetype from, int reads)
    {
        if (!QTest::qWaitFor([&] { return recordReadsSince(from) >= reads; }, 60000))
            return false;
        int ended = 0;
        while (
            quorin::test::RequestTimeOut::endNow(m_harness.network(), QStringLiteral("quizzes/q/attempts")))
            ++ended;
        return ended == reads && recordReadsSince(from) == reads;
    }

    // Submits and waits until the submission chain has come to rest in a state other than Submitting.
    [[nodiscard]] static bool submitAndWait(QuizController &controller)
    {
        controller.submit();
        if (controller.state() != QuizController::Submitting)
            return false;
        return QTest::qWaitFor([&controller] { return controller.state() != QuizController::Submitting; },
                               60000);
    }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }
    void init() { m_harness.init(); }
    void cleanup() { m_harness.cleanup(); }

    void refusalsSendNothing_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QStringList>("feedback");
        QTest::newRow("offline") << Setup::Offline
                                 << QStringList{kNeedsConnection + QStringLiteral("|error")};
        QTest::newRow("questions under review")
            << Setup::UnderReview << QStringList{kReviewFirst + QStringLiteral("|warning")};
        QTest::newRow("closed by the server")
            << Setup::ClosedByServer << QStringList{kClosed + QStringLiteral("|warning")};
        QTest::newRow("no attempt") << Setup::NoAttempt << QStringList();
        QTest::newRow("finished attempt") << Setup::Finished << QStringList();
    }

    void refusalsSendNothing()
    {
        QFETCH(Setup, setup);
        QFETCH(QStringList, feedback);
        m_harness.answerSubmit({submitted()});
        m_harness.answerFallbackSubmit({submitted()});
        const auto controller = prepared(setup);
        QVERIFY(controller);
        const QuizController::State state = controller->state();
        const QString message = controller->errorMessage();
        QSignalSpy feedbackSpy(controller.get(), &QuizController::feedback);
        QSignalSpy starting(controller.get(), &QuizController::submissionStarting);

        controller->submit();

        QCOMPARE(controller->state(), state);
        QCOMPARE(controller->errorMessage(), message);
        QCOMPARE(QuizControllerHarness::feedbackOf(feedbackSpy), feedback);
        QCOMPARE(starting.size(), 0);
        QVERIFY(m_harness.settle());
        QCOMPARE(submissions(), QStringList());
    }

    void acceptedSubmissionCarriesEveryAnswer()
    {
        m_harness.answerSubmit({QuizControllerHarness::held(submitted())});
        const auto controller = m_harness.loaded(openDetails());
        QVERIFY(controller);
        controller->setAnswer(QStringLiteral("q3"), 2);
        controller->setSelfGrade(QStringLiteral("q1"), true);
        QSignalSpy starting(controller.get(), &QuizController::submissionStarting);

        controller->submit();

        QCOMPARE(controller->state(), QuizController::Submitting);
        QCOMPARE(controller->errorMessage(), QString());
        QCOMPARE(starting.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(submissions(), QStringList{QStringLiteral("plural 3")}, 60000);
        const QJsonObject body =
            QuizControllerHarness::bodyOf(server().requests(QuizControllerHarness::submitRoute()).first());
        const QVariantMap answers{
            {QStringLiteral("q1"), 1}, {QStringLiteral("q2"), 0}, {QStringLiteral("q3"), 2}};
        QCOMPARE(body, QuizDomain::mutationPayload(3, controller->questions(), answers,
                                                   {{QStringLiteral("q1"), true}}));
        QCOMPARE(body.value(QStringLiteral("answers")).toArray().size(), 3);
        // The submission does not wait for the debounced save, and no save goes out meanwhile.
        controller->syncNow();
        QVERIFY(m_harness.settle());
        QCOMPARE(m_harness.requestsTo(QuizControllerHarness::saveRoute()).size(), 0);
        server().release(QuizControllerHarness::submitRoute());
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Result, 60000);
    }

    void successEndsTheAttempt()
    {
        m_harness.answerSubmit({submitted(5)});
        const auto controller = m_harness.loaded(openDetails());
        QVERIFY(controller);
        controller->setAnswer(QStringLiteral("q3"), 2);

        QVERIFY(submitAndWait(*controller));

        QCOMPARE(controller->state(), QuizController::Result);
        QCOMPARE(controller->errorMessage(), QString());
        QCOMPARE(controller->revision(), 5);
        QVERIFY(!controller->canEdit());
        // Pending answers are dropped: what remains is the server's copy.
        QCOMPARE(controller->answers(), (QVariantMap{{QStringLiteral("q1"), 1}, {QStringLiteral("q2"), 0}}));
        const QJsonObject file = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
        QCOMPARE(file.value(QStringLiteral("pending")).toObject(), QJsonObject());
        QCOMPARE(file.value(QStringLiteral("attempt")).toObject().value(QStringLiteral("status")),
                 QJsonValue(QStringLiteral("SUBMITTED")));
        QCOMPARE(submissions(), QStringList{QStringLiteral("plural 3")});
    }

    void notFoundFallsBackOnce_data()
    {
        QTest::addColumn<Response>("fallbackReply");
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("feedback");
        QTest::newRow("fallback accepted") << submitted() << int(QuizController::Result) << QStringList();
        QTest::newRow("fallback not found too")
            << QuizControllerHarness::json(
                   QJsonObject{{QStringLiteral("message"), QStringLiteral("No such attempt")}}, 404)
            << int(QuizController::Active) << QStringList{QStringLiteral("No such attempt|error")};
    }

    void notFoundFallsBackOnce()
    {
        QFETCH(Response, fallbackReply);
        QFETCH(int, state);
        QFETCH(QStringList, feedback);
        m_harness.answerSubmit({Response(404)});
        m_harness.answerFallbackSubmit({fallbackReply});
        const auto controller = m_harness.loaded(openDetails());
        QVERIFY(controller);
        QSignalSpy feedbackSpy(controller.get(), &QuizController::feedback);

        QVERIFY(submitAndWait(*controller));

        QCOMPARE(int(controller->state()), state);
        QCOMPARE(controller->errorMessage(), QString());
        QCOMPARE(QuizControllerHarness::feedbackOf(feedbackSpy), feedback);
        QVERIFY(m_harness.settle());
        QCOMPARE(submissions(), QStringList({"plural 3", "singular 3"}));
    }

    void revisionConflictResubmitsAtOnce()
    {
        m_harness.answerSubmit({revisionConflict(9), Response(404)});
        m_harness.answerFallbackSubmit({submitted(10)});
        const auto controller = m_harness.loaded(openDetails());
        QVERIFY(controller);

        QVERIFY(submitAndWait(*controller));

        QCOMPARE(controller->state(), QuizController::Result);
        QCOMPARE(controller->revision(), 10);
        QVERIFY(m_harness.settle());
        QCOMPARE(submissions(), QStringList({"plural 3", "plural 9", "singular 9"}));
    }

    void endlessConflictsEndAfterThreeResubmissions()
    {
        m_harness.answerSubmit({revisionConflict(9)});
        const auto controller = m_harness.loaded(openDetails());
        QVERIFY(controller);
        QSignalSpy feedbackSpy(controller.get(), &QuizController::feedback);

        QVERIFY(submitAndWait(*controller));

        QCOMPARE(controller->state(), QuizController::Active);
        QCOMPARE(controller->errorMessage(), QString());
        QCOMPARE(QuizControllerHarness::feedbackOf(feedbackSpy),
                 QStringList{QStringLiteral("Outdated|error")});
        QVERIFY(m_harness.settle());
        QCOMPARE(submissions(), QStringList({"plural 3", "plural 9", "plural 9", "plural 9"}));
        // A new submission may try again.
        QVERIFY(submitAndWait(*controller));
        QCOMPARE(submissions().size(), 8);
    }

    // The connection drops before the answer: whether the server took it is not known. The page
    // says the quiz is not submitted yet, reloads, and submits again once it is back.
    // The submission reaches the server, and the connection ends before its answer came whole: its
    // head came and the body was cut short or reset, or it was closed with no answer at all. The
    // server may have taken it, as after a time-out: the page goes offline saying that whether the
    // quiz was submitted is not confirmed yet, never that it was not. Once the server answers
    // again, the attempt's record is read before anything more is sent: taken, nothing more goes;
    // still open, the submission goes once more, and is taken.
    void aConnectionEndedAfterTheRequestWentOutIsNotKnown_data()
    {
        QTest::addColumn<Response>("ending");
        QTest::addColumn<bool>("taken");
        Response headThenReset = QuizControllerHarness::dropped();
        headThenReset.resetAtClose = true;
        Response closedUnanswered;
        closedUnanswered.dropWithoutAnswer = true;
        const QList<QPair<QString, Response>> endings{
            {QStringLiteral("its head came, the body cut short"), QuizControllerHarness::dropped()},
            {QStringLiteral("its head came, then a reset"), headThenReset},
            {QStringLiteral("closed with no answer"), closedUnanswered},
        };
        for (const auto &[name, ending] : endings) {
            QTest::newRow(qPrintable(name + QStringLiteral(", the server took it"))) << ending << true;
            QTest::newRow(qPrintable(name + QStringLiteral(", the server did not take it")))
                << ending << false;
        }
    }

    void aConnectionEndedAfterTheRequestWentOutIsNotKnown()
    {
        QFETCH(Response, ending);
        QFETCH(bool, taken);
        // A second submission of an attempt the first took is refused, as the platform does.
        m_harness.answerSubmit({ending, taken ? QuizControllerHarness::conflict(
                                                    QStringLiteral("ATTEMPT_CLOSED"), recordAfterTheTry(true),
                                                    QStringLiteral("Already submitted"))
                                              : submitted(5)});
        auto controller = m_harness.loaded(openDetails(), intervals());
        QVERIFY(controller);
        controller->setAnswer(QStringLiteral("q3"), 2);

        QVERIFY(submitAndWait(*controller));

        QCOMPARE(controller->state(), QuizController::OfflineReadOnly);
        QCOMPARE(controller->errorMessage(), kNotConfirmed);
        QVERIFY(!controller->online());
        QVERIFY(controller->submissionOwed());
        QVERIFY(!controller->attemptSubmitted());
        QVERIFY(m_harness.outbox().confirming(QuizControllerHarness::kQuizId, QStringLiteral("a1")));
        QCOMPARE(m_harness.outbox().uncheckedCount(), 1);
        QCOMPARE(m_harness.outbox().waitingCount(), 0);
        // Logged as it came in. (No settling round trip here: an answer of the server would have
        // the outbox ask the record before the test has said what it holds.)
        QCOMPARE(submissions(), QStringList{QStringLiteral("plural 3")});
        QuizControllerHarness::flushSessionFiles();
        QCOMPARE(QuizControllerHarness::readSession(QuizControllerHarness::attemptFile())
                     .value(QStringLiteral("submissionUnconfirmed")),
                 QJsonValue(QStringLiteral("unanswered")));

        // Try again: the server answers, and the record says what became of the submission.
        const qsizetype askedFrom = server().requests().size();
        const QJsonObject record = recordAfterTheTry(taken);
        m_harness.answerHistory({QuizControllerHarness::json(QJsonArray{record})});
        m_harness.answerDetails(QuizControllerHarness::details(
            QuizControllerHarness::quiz(),
            {{QStringLiteral("activeAttempt"), attemptOf(QStringLiteral("ACTIVE"), 4)}}));
        controller->retry();
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Result, 60000);
        QVERIFY(controller->attemptSubmitted());
        QCOMPARE(controller->errorMessage(), QString());
        QVERIFY(controller->online());
        QVERIFY(!controller->submissionOwed());
        QVERIFY(m_harness.settle());
        QVERIFY2(recordReadsSince(askedFrom) >= 1, "the attempt's record was read");
        // No submission went before the record was read.
        const QList<FixtureServer::Request> requests = server().requests();
        bool recordRead = false;
        for (qsizetype index = askedFrom; index < requests.size(); ++index) {
            const QString path = QString::fromUtf8(requests.at(index).path);
            recordRead = recordRead || (path == QuizControllerHarness::attemptsRoute() &&
                                        requests.at(index).method == "GET");
            if (path == QuizControllerHarness::submitRoute())
                QVERIFY2(recordRead, qPrintable(QStringLiteral("submission %1 went unasked").arg(index)));
        }
        QCOMPARE(submissions(), taken
                                    ? QStringList{QStringLiteral("plural 3")}
                                    : (QStringList{QStringLiteral("plural 3"), QStringLiteral("plural 4")}));
        QCOMPARE(m_harness.outbox().owedCount(), 0);
        const QJsonObject file = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
        QCOMPARE(file.value(QStringLiteral("submissionRequested")), QJsonValue(false));
        QCOMPARE(file.value(QStringLiteral("submissionAccepted")), QJsonValue(true));
        QVERIFY(!file.contains(QStringLiteral("submissionUnconfirmed")));
    }

    // The submission reaches the server, which holds it until the client gives it up by its
    // time-out: whether the server took it is not known, and the page says so, also after a reload
    // that gets no answer either, never that it was not submitted. Once the server answers again,
    // its record says what became of it before anything more is sent: taken, the attempt shows
    // submitted and nothing more goes; still open, the submission goes once more, on the revision
    // the record gives. A page left meanwhile leaves the same to the outbox, which tells the student.
    void submissionGivenUpByItsTimeOutIsNotKnown_data()
    {
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("left");
        QTest::newRow("the server took it") << true << false;
        QTest::newRow("the server did not take it") << false << false;
        QTest::newRow("the server took it, the page left") << true << true;
        QTest::newRow("the server did not take it, the page left") << false << true;
    }

    void submissionGivenUpByItsTimeOutIsNotKnown()
    {
        QFETCH(bool, taken);
        QFETCH(bool, left);
        QSignalSpy announced(&m_harness.outbox(), &QuizSubmissionOutbox::announced);
        auto controller = owingASubmissionGivenUpByItsTimeOut();
        QVERIFY(controller);
        QCOMPARE(controller->errorMessage(), kNotConfirmedAfterTimeOut);
        QVERIFY(!controller->online());
        QVERIFY(controller->submissionOwed());
        QVERIFY(!controller->attemptSubmitted());
        m_harness.answerDetails({QuizControllerHarness::dropped()});
        QVERIFY(m_harness.load(*controller));
        QCOMPARE(controller->state(), QuizController::OfflineReadOnly);
        QCOMPARE(controller->errorMessage(), kNotConfirmed);
        QVERIFY(controller->submissionOwed());

        const QJsonObject record = recordAfterTheTry(taken);
        m_harness.answerHistory({QuizControllerHarness::json(QJsonArray{record})});
        m_harness.answerDetails(QuizControllerHarness::details(
            QuizControllerHarness::quiz(),
            {{taken ? QStringLiteral("attempt") : QStringLiteral("activeAttempt"), record}}));
        if (left) {
            controller.reset();
            m_harness.outbox().send(QuizControllerHarness::kQuizId, QStringLiteral("a1"));
            QTRY_COMPARE_WITH_TIMEOUT(m_harness.outbox().owedCount(), 0, 60000);
            QTRY_COMPARE_WITH_TIMEOUT(
                QuizControllerHarness::feedbackOf(announced),
                QStringList{QStringLiteral("Your answers to “Sample quiz” were submitted.|success")}, 60000);
        } else {
            controller->retry();
            QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Result, 60000);
            QVERIFY(controller->attemptSubmitted());
            QCOMPARE(controller->errorMessage(), QString());
            QVERIFY(controller->online());
            QVERIFY(!controller->submissionOwed());
        }
        QVERIFY(m_harness.settle());
        QCOMPARE(submissions(), taken
                                    ? QStringList{QStringLiteral("plural 3")}
                                    : (QStringList{QStringLiteral("plural 3"), QStringLiteral("plural 4")}));
        QuizControllerHarness::flushSessionFiles();
        const QJsonObject file = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
        QCOMPARE(file.value(QStringLiteral("submissionRequested")), QJsonValue(false));
        QCOMPARE(file.value(QStringLiteral("submissionAccepted")), QJsonValue(true));
        QCOMPARE(announced.size(), left ? 1 : 0);
    }

    // A submission reaches the server, which holds it until the client gives it up by its
    // time-out; then the client quits, at one of these moments: before any answer, after a reload
    // that got no answer, or after a reload that listed the attempt open while its record could not
    // be read. The attempt's file keeps that whether the server took it is not known: started
    // again, with the server still not reading out the record, the client sends nothing, and the
    // page says that whether the quiz was submitted is not confirmed yet, as do the pages the
    // student returns to. Once the server answers again, the record is read before anything is
    // sent: taken, nothing more goes; still open, the submission goes once more, on the revision
    // the record gives, and is taken.
    void unconfirmedSubmissionOutlivesAQuit_data()
    {
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("moment");
        for (const bool taken : {true, false}) {
            for (const QString &moment :
                 {QStringLiteral("before any answer"), QStringLiteral("after a reload that got no answer"),
                  QStringLiteral("after a reload that listed it open")}) {
                const QString row = (taken ? QStringLiteral("the server took it, quit ")
                                           : QStringLiteral("the server did not take it, quit ")) +
                                    moment;
                QTest::newRow(qPrintable(row)) << taken << moment;
            }
        }
    }

    void unconfirmedSubmissionOutlivesAQuit()
    {
        QFETCH(bool, taken);
        QFETCH(QString, moment);
        auto controller = owingASubmissionGivenUpByItsTimeOut();
        QVERIFY(controller);
        QCOMPARE(controller->errorMessage(), kNotConfirmedAfterTimeOut);

        // From now on the server holds every read of the record until the client gives it up.
        Response unanswered = QuizControllerHarness::json(QJsonArray());
        unanswered.hang = true;
        m_harness.answerHistory({unanswered});
        if (moment == QLatin1String("after a reload that got no answer")) {
            m_harness.answerDetails({QuizControllerHarness::dropped()});
            controller->retry();
            QTRY_COMPARE_WITH_TIMEOUT(controller->errorMessage(), kNotConfirmed, 60000);
        } else if (moment == QLatin1String("after a reload that listed it open")) {
            const qsizetype reloadedAt = server().requests().size();
            m_harness.answerDetails(openDetails());
            controller->retry();
            // The page's list of attempts, and the outbox's question before it sends again.
            QVERIFY(timeOutRecordReads(reloadedAt, 2));
            QTRY_COMPARE_WITH_TIMEOUT(controller->errorMessage(), kNotConfirmedAfterTimeOut, 60000);
        }
        QCOMPARE(controller->state(), QuizController::OfflineReadOnly);
        // Quit. (An answer of the server now would have the outbox ask for the record again.)
        controller.reset();
        QuizControllerHarness::flushSessionFiles();
        const QJsonObject kept = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
        QCOMPARE(kept.value(QStringLiteral("submissionRequested")), QJsonValue(true));
        QCOMPARE(kept.value(QStringLiteral("submissionUnconfirmed")),
                 QJsonValue(QStringLiteral("unanswered")));
        QCOMPARE(kept.value(QStringLiteral("submission"))
                     .toObject()
                     .value(QStringLiteral("answers"))
                     .toArray()
                     .size(),
                 3);

        // Started again. The quiz's details list the attempt open, as they may lag behind a
        // submission; the attempt's record still cannot be read.
        const qsizetype startedAt = server().requests().size();
        QuizSubmissionOutbox &outbox = m_harness.restartClient();
        // Its outbox asks for the record at once, and gets no answer.
        QVERIFY(timeOutRecordReads(startedAt, 1));
        QTRY_VERIFY_WITH_TIMEOUT(!outbox.sending(QuizControllerHarness::kQuizId, QStringLiteral("a1")),
                                 60000);
        QCOMPARE(outbox.owedCount(), 1);
        QCOMPARE(outbox.uncheckedCount(), 1);
        m_harness.answerDetails(openDetails());
        controller = m_harness.makeController(intervals());
        controller->setQuizId(QuizControllerHarness::kQuizId);
        const qsizetype openedAt = server().requests().size();
        controller->open();
        QVERIFY(timeOutRecordReads(openedAt, 2));
        QTRY_COMPARE_WITH_TIMEOUT(controller->errorMessage(), kNotConfirmedAfterTimeOut, 60000);
        QCOMPARE(controller->state(), QuizController::OfflineReadOnly);
        QVERIFY(controller->submissionOwed());
        QVERIFY(!controller->attemptSubmitted());
        QCOMPARE(outbox.uncheckedCount(), 1);
        QCOMPARE(outbox.firstUncheckedTitle(), QStringLiteral("Sample quiz"));
        QCOMPARE(outbox.waitingCount(), 0);

        // The server answers again: the details still list the attempt open, and its record says
        // what became of the submission.
        const QJsonObject record = recordAfterTheTry(taken);
        const qsizetype readableFrom = server().requests().size();
        m_harness.answerHistory({QuizControllerHarness::json(QJsonArray{record})});
        m_harness.answerDetails(QuizControllerHarness::details(
            QuizControllerHarness::quiz(),
            {{QStringLiteral("activeAttempt"), attemptOf(QStringLiteral("ACTIVE"), 4)}}));
        controller->retry();
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Result, 60000);
        QVERIFY(controller->attemptSubmitted());
        QCOMPARE(controller->errorMessage(), QString());
        QVERIFY(!controller->submissionOwed());
        QVERIFY(m_harness.settle());

        // Since the start, no submission reached the server before a read of the record.
        const QList<FixtureServer::Request> requests = server().requests();
        const QString submitPath = QuizControllerHarness::submitRoute();
        const QString recordPath = QuizControllerHarness::attemptsRoute();
        bool recordRead = false;
        int submitsSinceStart = 0;
        for (qsizetype index = startedAt; index < requests.size(); ++index) {
            const QString path = QString::fromUtf8(requests.at(index).path);
            if (path == recordPath && requests.at(index).method == "GET" && index >= readableFrom)
                recordRead = true;
            if (path == submitPath) {
                ++submitsSinceStart;
                QVERIFY2(recordRead, qPrintable(QStringLiteral("submission %1 went unasked").arg(index)));
            }
        }
        QCOMPARE(submitsSinceStart, taken ? 0 : 1);
        QCOMPARE(submissions(), taken
                                    ? QStringList{QStringLiteral("plural 3")}
                                    : (QStringList{QStringLiteral("plural 3"), QStringLiteral("plural 4")}));
        QCOMPARE(outbox.owedCount(), 0);
        QuizControllerHarness::flushSessionFiles();
        const QJsonObject file = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
        QCOMPARE(file.value(QStringLiteral("submissionRequested")), QJsonValue(false));
        QCOMPARE(file.value(QStringLiteral("submissionAccepted")), QJsonValue(true));
        QVERIFY(!file.contains(QStringLiteral("submissionUnconfirmed")));
    }

    // The token is refused, and the refresh it asks for is given up by its time-out: the network
    // may be up and the server answer a moment later. The page says that the server did not answer
    // in time, never that the connection was lost, and reconnects as it would after a lost one.
    void aRefreshGivenUpByItsTimeOutIsSaidAsATimeOut_data()
    {
        QTest::addColumn<bool>("submitting");
        QTest::addColumn<QString>("notice");
        QTest::newRow("a save") << false
                                << QStringLiteral("The server did not answer in time. This loaded attempt is "
                                                  "read-only until it answers again.");
        QTest::newRow("a submission")
            << true
            << QStringLiteral("Your quiz has not been submitted yet: the server did not "
                              "answer in time. It will be submitted when the server "
                              "answers again.");
    }

    void aRefreshGivenUpByItsTimeOutIsSaidAsATimeOut()
    {
        QFETCH(bool, submitting);
        QFETCH(QString, notice);
        const QString refreshRoute = QStringLiteral("/api/v1/auth/refresh");
        const Response refused = QuizControllerHarness::json(
            QJsonObject{{QStringLiteral("error"), QStringLiteral("token-expired")}}, 401);
        const auto controller = m_harness.loaded(openDetails(), intervals(20));
        QVERIFY(controller);
        if (submitting)
            m_harness.answerSubmit({refused});
        else
            m_harness.answerSave({refused});
        server().setResponse(refreshRoute,
                             QuizControllerHarness::held(QuizControllerHarness::json(QJsonObject(), 503)));
        if (submitting)
            controller->submit();
        else
            controller->setAnswer(QStringLiteral("q3"), 2);
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(refreshRoute), 1, 60000);
        const bool ended = quorin::test::TokenRefreshTimeOut::endNow(m_harness.network());
        server().release(refreshRoute);
        QVERIFY(ended);
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::OfflineReadOnly, 60000);
        QCOMPARE(controller->errorMessage(), notice);
        QVERIFY(!controller->online());
        QCOMPARE(controller->submissionOwed(), submitting);
    }

    // Submit is pressed while the link to the server is down: the request never reaches it. The
    // page says the quiz is not submitted yet, the wish to submit is kept in the session file, and
    // once the link is back exactly one submission arrives and the attempt ends.
    void submissionThatNeverArrivedGoesOnceTheConnectionReturns()
    {
        quorin::test::ThrottledRelay relay(server().port());
        QVERIFY(relay.listen());
        m_harness.reachServerThrough(relay.port());
        m_harness.answerSubmit({submitted(5)});
        const auto controller = m_harness.loaded(openDetails(), intervals(600000, 20));
        QVERIFY(controller);
        controller->setAnswer(QStringLiteral("q3"), 2);

        relay.cut();
        controller->submit();

        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::OfflineReadOnly, 60000);
        QCOMPARE(controller->errorMessage(), kNotSubmittedYet);
        QVERIFY(controller->submissionOwed());
        QVERIFY(!controller->attemptSubmitted());
        const QJsonObject kept = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
        QCOMPARE(kept.value(QStringLiteral("submissionRequested")), QJsonValue(true));
        QCOMPARE(kept.value(QStringLiteral("answers")).toObject().value(QStringLiteral("q3")), QJsonValue(2));
        // Reloads are tried while the link is down; each fails, and the page still says so.
        const int refusedBefore = relay.connectionsCut();
        QTRY_VERIFY_WITH_TIMEOUT(relay.connectionsCut() >= refusedBefore + 2, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::OfflineReadOnly, 60000);
        QCOMPARE(controller->errorMessage(), kNotSubmittedYet);
        QCOMPARE(submissions(), QStringList());

        relay.mend();

        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Result, 60000);
        QVERIFY(controller->attemptSubmitted());
        QVERIFY(!controller->submissionOwed());
        QCOMPARE(controller->errorMessage(), QString());
        QVERIFY(m_harness.settle());
        QCOMPARE(submissions(), QStringList{QStringLiteral("plural 3")});
        const QJsonObject body =
            QuizControllerHarness::bodyOf(server().requests(QuizControllerHarness::submitRoute()).first());
        QCOMPARE(body.value(QStringLiteral("answers")).toArray().size(), 3);
        const QJsonObject file = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
        QCOMPARE(file.value(QStringLiteral("submissionRequested")), QJsonValue(false));
        QCOMPARE(file.value(QStringLiteral("submissionAccepted")), QJsonValue(true));
        QCOMPARE(file.value(QStringLiteral("attempt")).toObject().value(QStringLiteral("status")),
                 QJsonValue(QStringLiteral("SUBMITTED")));
    }

    // Back is pressed while a submission is on its way. Whatever became of it, the page opened
    // again shows it: the server's record when it arrived, else it is sent again, once.
    void leavingDuringASubmissionLosesNothing_data()
    {
        QTest::addColumn<bool>("arrived");
        QTest::newRow("the submission arrived") << true;
        QTest::newRow("the submission was lost") << false;
    }

    void leavingDuringASubmissionLosesNothing()
    {
        QFETCH(bool, arrived);
        QJsonObject record = attemptOf(QStringLiteral("SUBMITTED"), 5,
                                       {QuizControllerHarness::answer(QStringLiteral("q1"), 1),
                                        QuizControllerHarness::answer(QStringLiteral("q2"), 0),
                                        QuizControllerHarness::answer(QStringLiteral("q3"), 2)});
        record.insert(QStringLiteral("submittedAt"), QStringLiteral("2024-05-01T10:30:00.000Z"));
        m_harness.answerSubmit({QuizControllerHarness::held(arrived ? QuizControllerHarness::json(record)
                                                                    : QuizControllerHarness::dropped()),
                                QuizControllerHarness::json(record)});
        auto controller = m_harness.loaded(openDetails());
        QVERIFY(controller);
        // What became of a lost try is asked of the attempt's record, which says it is still open.
        if (!arrived)
            m_harness.answerHistory(
                {QuizControllerHarness::json(QJsonArray{attemptOf(QStringLiteral("ACTIVE"), 3)})});
        controller->setAnswer(QStringLiteral("q3"), 2);
        controller->submit();
        QTRY_COMPARE_WITH_TIMEOUT(submissions(), QStringList{QStringLiteral("plural 3")}, 60000);

        controller.reset();
        server().release(QuizControllerHarness::submitRoute());
        QVERIFY(m_harness.settle());
        m_harness.answerDetails(arrived
                                    ? QuizControllerHarness::details(QuizControllerHarness::quiz(),
                                                                     {{QStringLiteral("attempt"), record}})
                                    : openDetails());
        controller = m_harness.makeController(intervals());
        controller->setQuizId(QuizControllerHarness::kQuizId);
        controller->open();

        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Result, 60000);
        QVERIFY(controller->attemptSubmitted());
        QCOMPARE(controller->answers().value(QStringLiteral("q3")), QVariant(2));
        QVERIFY(m_harness.settle());
        QCOMPARE(submissions().size(), arrived ? 1 : 2);
        const QJsonObject file = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
        QCOMPARE(file.value(QStringLiteral("attempt")).toObject().value(QStringLiteral("status")),
                 QJsonValue(QStringLiteral("SUBMITTED")));
        QCOMPARE(file.value(QStringLiteral("submissionRequested")), QJsonValue(false));
        QCOMPARE(file.value(QStringLiteral("submissionAccepted")), QJsonValue(true));
    }

    // Another client of the same student submitted the attempt first, with q1 as 1, while this
    // one changed q1 to 2. However this client learns of it, it shows what the server recorded,
    // counts its own change as never having reached the server, and its session file says the
    // attempt was submitted.
    void attemptSubmittedElsewhereShowsTheRecord_data()
    {
        QTest::addColumn<QString>("learnt");
        QTest::newRow("a save refused with the record") << QStringLiteral("save");
        QTest::newRow("a save refused without the record") << QStringLiteral("save, no record");
        QTest::newRow("a submission refused with the record") << QStringLiteral("submission");
        QTest::newRow("a reload") << QStringLiteral("reload");
    }

    void attemptSubmittedElsewhereShowsTheRecord()
    {
        QFETCH(QString, learnt);
        QJsonObject record = attemptOf(QStringLiteral("SUBMITTED"), 6,
                                       {QuizControllerHarness::answer(QStringLiteral("q1"), 1)});
        record.insert(QStringLiteral("submittedAt"), QStringLiteral("2024-05-01T10:30:00.000Z"));
        const Response closed = QuizControllerHarness::conflict(
            QStringLiteral("ATTEMPT_CLOSED"),
            learnt.endsWith(QLatin1String("no record")) ? QJsonObject() : record,
            QStringLiteral("This attempt has already been submitted."));
        if (learnt.startsWith(QLatin1String("save")))
            m_harness.answerSave({closed});
        m_harness.answerSubmit({closed});
        const auto controller = m_harness.loaded(
            openDetails(), intervals(learnt.startsWith(QLatin1String("save")) ? 20 : 600000));
        QVERIFY(controller);
        m_harness.answerDetails(QuizControllerHarness::details(QuizControllerHarness::quiz(),
                                                               {{QStringLiteral("attempt"), record}}));

        controller->setAnswer(QStringLiteral("q1"), 2);
        if (learnt == QLatin1String("submission"))
            controller->submit();
        else if (learnt == QLatin1String("reload"))
            controller->retry();

        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Result, 60000);
        QCOMPARE(controller->answers(), (QVariantMap{{QStringLiteral("q1"), 1}}));
        QVERIFY(controller->attemptSubmitted());
        QCOMPARE(controller->unsentAnswersCount(), 1);
        QVERIFY(!controller->canEdit());
        QVERIFY(m_harness.settle());
        QCOMPARE(submissions().size(), learnt == QLatin1String("submission") ? 1 : 0);
        const QJsonObject file = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
        QCOMPARE(file.value(QStringLiteral("attempt")).toObject().value(QStringLiteral("status")),
                 QJsonValue(QStringLiteral("SUBMITTED")));
        QCOMPARE(file.value(QStringLiteral("answers")).toObject(), (QJsonObject{{QStringLiteral("q1"), 1}}));
        QCOMPARE(file.value(QStringLiteral("submissionAccepted")), QJsonValue(true));
        QCOMPARE(file.value(QStringLiteral("submissionRequested")), QJsonValue(false));

        // Opened again, the page shows the same.
        const auto reopened = m_harness.loaded(QuizControllerHarness::details(
            QuizControllerHarness::quiz(), {{QStringLiteral("attempt"), record}}));
        QVERIFY(reopened);
        QCOMPARE(reopened->state(), QuizController::Result);
        QCOMPARE(reopened->answers(), (QVariantMap{{QStringLiteral("q1"), 1}}));
        QCOMPARE(reopened->unsentAnswersCount(), 1);
    }

    void lateSaveReplyKeepsTheSubmission_data()
    {
        QTest::addColumn<Response>("saveReply");
        QTest::newRow("save accepted") << QuizControllerHarness::json(attemptOf(QStringLiteral("ACTIVE"), 4));
        QTest::newRow("attempt closed") << QuizControllerHarness::conflict(QStringLiteral("ATTEMPT_CLOSED"),
                                                                           {}, QStringLiteral("Closed"));
        QTest::newRow("revision conflict") << revisionConflict(4);
        QTest::newRow("connection dropped") << QuizControllerHarness::dropped();
    }

    void lateSaveReplyKeepsTheSubmission()
    {
        QFETCH(Response, saveReply);
        m_harness.answerSave({QuizControllerHarness::held(saveReply)});
        m_harness.answerSubmit({submitted(5)});
        const auto controller = m_harness.loaded(openDetails(), intervals(20));
        QVERIFY(controller);
        controller->setAnswer(QStringLiteral("q3"), 2);
        QTRY_VERIFY_WITH_TIMEOUT(controller->syncing(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.requestsTo(QuizControllerHarness::saveRoute()).size(), 1, 60000);

        QVERIFY(submitAndWait(*controller));
        QCOMPARE(controller->state(), QuizController::Result);
        server().release(QuizControllerHarness::saveRoute());
        QTRY_VERIFY_WITH_TIMEOUT(!controller->syncing(), 60000);

        QCOMPARE(controller->state(), QuizController::Result);
        QCOMPARE(controller->errorMessage(), QString());
        QCOMPARE(controller->revision(), 5);
        QVERIFY(controller->online());
        const QJsonObject file = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
        QCOMPARE(file.value(QStringLiteral("attempt")).toObject().value(QStringLiteral("status")),
                 QJsonValue(QStringLiteral("SUBMITTED")));
        QVERIFY(m_harness.settle());
        QCOMPARE(submissions(), QStringList{QStringLiteral("plural 3")});
        QCOMPARE(m_harness.requestsTo(QuizControllerHarness::saveRoute()).size(), 1);
    }

    void textBeingTypedReachesTheSubmission()
    {
        m_harness.answerSubmit({submitted()});
        const auto controller = m_harness.loaded(openDetails());
        QVERIFY(controller);
        QList<bool> editableThen;
        connect(controller.get(), &QuizController::submissionStarting, controller.get(), [&] {
            editableThen.append(controller->canEdit());
            controller->setAnswer(QStringLiteral("q5"), QStringLiteral("typed"));
            // A second press while the first is being announced joins it.
            controller->submit();
        });

        QVERIFY(submitAndWait(*controller));

        QCOMPARE(editableThen, QList<bool>{true});
        QVERIFY(m_harness.settle());
        const QList<FixtureServer::Request> posts = server().requests(QuizControllerHarness::submitRoute());
        QCOMPARE(posts.size(), 1);
        const QJsonArray answers =
            QuizControllerHarness::bodyOf(posts.first()).value(QStringLiteral("answers")).toArray();
        QCOMPARE(answers.last().toObject().value(QStringLiteral("answer")),
                 QJsonValue(QStringLiteral("typed")));
    }

    void changedQuestionIsReviewedBeforeSubmittingAgain()
    {
        const QJsonArray changed = QuizControllerHarness::questionsWithChange(5, 2);
        m_harness.answerSubmit(
            {QuizControllerHarness::conflict(QStringLiteral("QUESTION_VERSION_CONFLICT")), submitted()});
        const auto controller = m_harness.loaded(openDetails());
        QVERIFY(controller);
        m_harness.answerDetails(openDetails(changed));
        QSignalSpy feedbackSpy(controller.get(), &QuizController::feedback);

        controller->submit();

        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(QuizControllerHarness::detailsRoute()), 2, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(controller->reviewQuestionIds(), QVariantList{QStringLiteral("q2")}, 60000);
        QCOMPARE(controller->state(), QuizController::ReviewRequired);
        QCOMPARE(controller->errorMessage(), QuizControllerHarness::kQuestionsChanged);
        QCOMPARE(controller->questions().at(1).toMap().value(QStringLiteral("text")).toString(),
                 QStringLiteral("Question 2, corrected"));

        controller->submit();
        QCOMPARE(QuizControllerHarness::feedbackOf(feedbackSpy),
                 QStringList{kReviewFirst + QStringLiteral("|warning")});
        controller->keepChangedAnswer(QStringLiteral("q2"));
        QVERIFY(submitAndWait(*controller));

        QCOMPARE(controller->state(), QuizController::Result);
        const QList<FixtureServer::Request> posts = server().requests(QuizControllerHarness::submitRoute());
        QCOMPARE(posts.size(), 2);
        const QJsonArray answers =
            QuizControllerHarness::bodyOf(posts.at(1)).value(QStringLiteral("answers")).toArray();
        QCOMPARE(answers.at(1).toObject().value(QStringLiteral("questionUpdatedAt")),
                 QJsonValue(QuizControllerHarness::kChangedStamp));
    }

    void endedAttemptTellsWhetherItWasSubmitted_data()
    {
        QTest::addColumn<QString>("status");
        // The finished attempt's "submittedAt"; undefined when it has none.
        QTest::addColumn<QJsonValue>("submittedAt");
        QTest::addColumn<bool>("answersLeftHere");
        // Whether the record holds q3 as it was left here.
        QTest::addColumn<bool>("recordHoldsIt");
        QTest::addColumn<QuizController::AttemptStanding>("standing");
        QTest::addColumn<bool>("submitted");
        QTest::addColumn<int>("unsent");
        const QString expired = QStringLiteral("EXPIRED");
        const QString submittedStatus = QStringLiteral("SUBMITTED");
        const QJsonValue none(QJsonValue::Undefined);
        const QJsonValue time(QStringLiteral("2024-05-01T10:30:00.000Z"));
        const auto untimed = QuizController::StandingSubmittedWithoutTime;
        QTest::newRow("expired") << expired << none << false << false << QuizController::StandingExpired
                                 << false << 0;
        QTest::newRow("expired, answers left here")
            << expired << none << true << false << QuizController::StandingExpired << false << 2;
        QTest::newRow("submission time null") << expired << QJsonValue(QJsonValue::Null) << false << false
                                              << QuizController::StandingExpired << false << 0;
        QTest::newRow("submission time not a time") << expired << QJsonValue(QStringLiteral("soon")) << true
                                                    << false << QuizController::StandingExpired << false << 2;
        QTest::newRow("submitted") << submittedStatus << time << false << false
                                   << QuizController::StandingSubmitted << true << 0;
        QTest::newRow("submitted, answers left here")
            << submittedStatus << time << true << false << QuizController::StandingSubmitted << true << 2;
        // The record holds the answer the acknowledgement of which was lost: it reached the server.
        QTest::newRow("submitted, an answer left here held by the record")
            << submittedStatus << time << true << true << QuizController::StandingSubmitted << true << 1;
        QTest::newRow("submitted, no submission time")
            << submittedStatus << none << false << false << untimed << false << 0;
        QTest::newRow("submitted, submission time null")
            << submittedStatus << QJsonValue(QJsonValue::Null) << true << false << untimed << false << 2;
        QTest::newRow("submitted, no submission time, an answer left here held by the record")
            << submittedStatus << none << true << true << untimed << false << 1;
        QTest::newRow("closed, no submission time") << QStringLiteral("CLOSED") << none << true << true
                                                    << QuizController::StandingEnded << false << 1;
    }

    void endedAttemptTellsWhetherItWasSubmitted()
    {
        QFETCH(QString, status);
        QFETCH(QJsonValue, submittedAt);
        QFETCH(bool, answersLeftHere);
        QFETCH(bool, recordHoldsIt);
        QFETCH(QuizController::AttemptStanding, standing);
        QFETCH(bool, submitted);
        QFETCH(int, unsent);
        if (answersLeftHere) {
            // Two answers that never went out (one of them cleared, which is no answer) and a
            // text kept while the attempt could not take it.
            const QJsonObject draft{{QStringLiteral("text"), QStringLiteral("kept")},
                                    {QStringLiteral("typedAt"), QStringLiteral("2024-05-01T10:20:00.000Z")}};
            QVERIFY(QuizControllerHarness::saveAttemptFile(
                {{QStringLiteral("pending"),
                  QJsonObject{{QStringLiteral("q3"), 2}, {QStringLiteral("q4"), QJsonValue::Null}}},
                 {QStringLiteral("drafts"), QJsonObject{{QStringLiteral("q5"), draft}}}}));
        }
        QJsonArray answers = serverAnswers();
        if (recordHoldsIt)
            answers.append(QuizControllerHarness::answer(QStringLiteral("q3"), 2));
        QJsonObject ended = attemptOf(status, 5, answers);
        if (!submittedAt.isUndefined())
            ended.insert(QStringLiteral("submittedAt"), submittedAt);
        const auto controller = m_harness.loaded(QuizControllerHarness::details(
            QuizControllerHarness::quiz(), {{QStringLiteral("attempt"), ended}}));
        QVERIFY(controller);

        QCOMPARE(controller->state(), QuizController::Result);
        QCOMPARE(controller->attemptStanding(), standing);
        QCOMPARE(controller->attemptSubmitted(), submitted);
        QCOMPARE(controller->unsentAnswersCount(), unsent);
    }

    // Submit was pressed while the connection was down (attempt a1, owed); when the quiz is loaded
    // again its details say it shows only its results and ranking now (a challenge turned to its
    // results), with a1 still open. A submission not on its way is withdrawn, never sent, and the
    // page says the answers were not submitted: then, at Refresh status, and on a page opened
    // later. One the outbox had sent already when the details came is no withdrawal: its answer
    // says what became of it, and nothing calls it not submitted.
    void owedSubmissionOfAQuizTurnedToItsResults_data()
    {
        QTest::addColumn<bool>("onItsWay");
        QTest::newRow("kept back by the server's trouble") << false;
        QTest::newRow("on its way when the results show") << true;
    }

    void owedSubmissionOfAQuizTurnedToItsResults()
    {
        QFETCH(bool, onItsWay);
        const QString withdrawn = QStringLiteral(
            "Your answers were not submitted: this quiz now shows only its results and ranking.");
        const QJsonObject resultsOnly = QuizControllerHarness::details(
            QuizControllerHarness::quiz(),
            {{QStringLiteral("leaderboardOnly"), true},
             {QStringLiteral("leaderboard"),
              QJsonArray{QJsonObject{{QStringLiteral("rank"), 1},
                                     {QStringLiteral("nickname"), QStringLiteral("Nour")}}}},
             {QStringLiteral("activeAttempt"), attemptOf(QStringLiteral("ACTIVE"), 3)}});
        // The try after the lost one meets the server's passing trouble, or is taken.
        m_harness.answerSubmit(
            {onItsWay ? submitted(5)
                      : QuizControllerHarness::json(
                            QJsonObject{{QStringLiteral("error"), QStringLiteral("Busy")}}, 503)});
        auto controller = owingALostSubmission(intervals());
        QVERIFY(controller);
        QSignalSpy announced(&m_harness.outbox(), &QuizSubmissionOutbox::announced);
        m_harness.answerDetails(resultsOnly);

        if (onItsWay) {
            // The answer to the load shows the server back: the outbox sends before the page reads it.
            controller->retry();
            QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Result, 60000);
            QVERIFY(controller->attemptSubmitted());
            QVERIFY(!controller->submissionWithdrawn());
            QCOMPARE(controller->errorMessage(), QString());
            QCOMPARE(m_harness.outbox().owedCount(), 0);
            QVERIFY(m_harness.settle());
            QCOMPARE(submissions(), QStringList{QStringLiteral("plural 3")});
            QCOMPARE(announced.size(), 0);
            return;
        }

        controller.reset();
        controller = openedAfterTheServersTrouble(resultsOnly);
        QVERIFY(controller);
        QCOMPARE(controller->state(), QuizController::Leaderboard);
        QCOMPARE(controller->errorMessage(), withdrawn);
        QVERIFY(controller->submissionWithdrawn());
        QVERIFY(!controller->submissionOwed());
        QVERIFY(!controller->attemptSubmitted());
        QCOMPARE(m_harness.outbox().owedCount(), 0);
        QVERIFY(m_harness.settle());
        QCOMPARE(submissions().size(), 1);
        QuizControllerHarness::flushSessionFiles();
        QJsonObject file = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
        QCOMPARE(file.value(QStringLiteral("submissionRequested")), QJsonValue(false));
        QCOMPARE(file.value(QStringLiteral("submissionWithdrawn")), QJsonValue(true));
        QCOMPARE(file.value(QStringLiteral("answers")).toObject().value(QStringLiteral("q3")), QJsonValue(2));

        // A lasting word: Refresh status, and the page opened again, say it too.
        QVERIFY(m_harness.load(*controller));
        QCOMPARE(controller->state(), QuizController::Leaderboard);
        QCOMPARE(controller->errorMessage(), withdrawn);
        controller.reset();
        controller = m_harness.loaded(resultsOnly, intervals());
        QVERIFY(controller);
        QCOMPARE(controller->errorMessage(), withdrawn);
        QVERIFY(controller->submissionWithdrawn());
        QVERIFY(m_harness.settle());
        QCOMPARE(submissions().size(), 1);
        // The page said it; the outbox, which no longer owes it, says nothing more.
        QCOMPARE(announced.size(), 0);
    }

    // a1's submission was withdrawn unsent when its quiz turned to its results, and the page said
    // the answers were not submitted. Then the student's other device submitted a1, or its time ran
    // out, and the quiz lists a1 so. What the platform's record says decides, as everywhere on the
    // page: a record that names a1's submission and its time shows a1 submitted, with no word of the
    // withdrawal, at Refresh status and once the page is opened again and reads the attempt's file,
    // whose mark stays; a record that says a1 ended without a submission, or names one without its
    // time (not whose it was), leaves the page's word standing.
    void withdrawnSubmissionSaysWhatTheRecordSays_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("submittedAt");
        QTest::addColumn<bool>("submitted");
        const QString time = QStringLiteral("2024-05-01T10:30:00.000Z");
        QTest::newRow("submitted elsewhere, with its time") << QStringLiteral("SUBMITTED") << time << true;
        QTest::newRow("submitted, without its time") << QStringLiteral("SUBMITTED") << QString() << false;
        QTest::newRow("past its time") << QStringLiteral("EXPIRED") << QString() << false;
        QTest::newRow("still open") << QStringLiteral("ACTIVE") << QString() << false;
    }

    void withdrawnSubmissionSaysWhatTheRecordSays()
    {
        QFETCH(QString, status);
        QFETCH(QString, submittedAt);
        QFETCH(bool, submitted);
        const QString withdrawnNotice = QStringLiteral(
            "Your answers were not submitted: this quiz now shows only its results and ranking.");
        const auto resultsWith = [](const QJsonObject &attempt) {
            return QuizControllerHarness::details(
                QuizControllerHarness::quiz(),
                {{QStringLiteral("leaderboardOnly"), true},
                 {attempt.value(QStringLiteral("status")) == QLatin1String("ACTIVE")
                      ? QStringLiteral("activeAttempt")
                      : QStringLiteral("attempt"),
                  attempt}});
        };
        m_harness.answerSubmit({QuizControllerHarness::json(
            QJsonObject{{QStringLiteral("error"), QStringLiteral("Busy")}}, 503)});
        auto controller = owingALostSubmission(intervals());
        QVERIFY(controller);
        controller.reset();
        controller = openedAfterTheServersTrouble(resultsWith(attemptOf(QStringLiteral("ACTIVE"), 3)));
        QVERIFY(controller);
        QCOMPARE(controller->errorMessage(), withdrawnNotice);
        QVERIFY(controller->submissionWithdrawn());

        QJsonObject record = attemptOf(status, 4);
        if (!submittedAt.isEmpty())
            record.insert(QStringLiteral("submittedAt"), submittedAt);
        m_harness.answerDetails(resultsWith(record));
        for (const bool reopened : {false, true}) {
            if (reopened) {
                controller.reset();
                QuizControllerHarness::flushSessionFiles();
                QCOMPARE(QuizControllerHarness::readSession(QuizControllerHarness::attemptFile())
                             .value(QStringLiteral("submissionWithdrawn")),
                         QJsonValue(true));
                controller = m_harness.loaded(resultsWith(record), intervals());
                QVERIFY(controller);
            } else {
                QVERIFY(m_harness.load(*controller));
            }
            const QString step = reopened ? QStringLiteral("opened again") : QStringLiteral("Refresh status");
            QVERIFY2(controller->state() == QuizController::Leaderboard, qPrintable(step));
            QVERIFY2(controller->attemptSubmitted() == submitted, qPrintable(step));
            QVERIFY2(controller->submissionWithdrawn() == !submitted, qPrintable(step));
            QVERIFY2(controller->errorMessage() == (submitted ? QString() : withdrawnNotice),
                     qPrintable(step + QStringLiteral(": ") + controller->errorMessage()));
        }
        QVERIFY(m_harness.settle());
        QCOMPARE(submissions().size(), 1);
    }

    // Submit was pressed while the connection was down (attempt a1, owed). Meanwhile a1 was ended
    // on the server (submitted from another device, or past its time) and a2 was started there.
    // When the connection returns, the owed submission goes for a1 and for a1 alone; the server's
    // word on a1 ends it, and a1's file says what the server said. a2 is shown open, and nothing
    // is submitted for it.
    void owedSubmissionBelongsToItsAttempt_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("recordedStatus");
        // The record's submission time; empty: it names none.
        QTest::addColumn<QString>("recordedAt");
        QTest::addColumn<QString>("fileStatus");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("announcement");
        const QString time = QStringLiteral("2024-05-01T10:30:00.000Z");
        QTest::newRow("submitted elsewhere")
            << QStringLiteral("ATTEMPT_CLOSED") << QStringLiteral("SUBMITTED") << time
            << QStringLiteral("SUBMITTED") << true
            << QStringLiteral("“Sample quiz” was already submitted, so nothing more was sent.|warning");
        // The record names a submission and no time: said as it is, never as not submitted.
        QTest::newRow("submitted elsewhere, no submission time")
            << QStringLiteral("ATTEMPT_CLOSED") << QStringLiteral("SUBMITTED") << QString()
            << QStringLiteral("SUBMITTED") << false
            << QStringLiteral("The platform records “Sample quiz” as submitted, without the time of its "
                              "submission, so nothing more was sent.|warning");
        QTest::newRow("past its time")
            << QStringLiteral("ATTEMPT_EXPIRED") << QStringLiteral("ACTIVE") << QString()
            << QStringLiteral("EXPIRED") << false
            << QStringLiteral("Your answers to “Sample quiz” could not be submitted: Time ran out.|error");
    }

    void owedSubmissionBelongsToItsAttempt()
    {
        QFETCH(QString, code);
        QFETCH(QString, recordedStatus);
        QFETCH(QString, recordedAt);
        QFETCH(QString, fileStatus);
        QFETCH(bool, accepted);
        QFETCH(QString, announcement);
        QJsonObject ended = attemptOf(recordedStatus, 6);
        if (!recordedAt.isEmpty())
            ended.insert(QStringLiteral("submittedAt"), recordedAt);
        m_harness.answerSubmit(
            {QuizControllerHarness::conflict(code, ended, QStringLiteral("Time ran out."))});
        m_harness.answerSubmit({submitted(2)}, QStringLiteral("a2"));
        m_harness.answerFallbackSubmit({submitted(2)}, QStringLiteral("a2"));
        const auto controller = owingALostSubmission(intervals(600000, 50));
        QVERIFY(controller);
        QSignalSpy announced(&m_harness.outbox(), &QuizSubmissionOutbox::announced);
        QJsonObject next = QuizControllerHarness::attempt(QStringLiteral("a2"), QStringLiteral("ACTIVE"));
        m_harness.answerDetails(QuizControllerHarness::details(QuizControllerHarness::quiz(),
                                                               {{QStringLiteral("activeAttempt"), next}}));

        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Active, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.outbox().owedCount(), 0, 60000);

        QCOMPARE(controller->revision(), 3);
        QVERIFY(!controller->submissionOwed());
        QVERIFY(controller->canEdit());
        QVERIFY(m_harness.settle());
        QCOMPARE(m_harness.requestsTo(QuizControllerHarness::submitRoute(QStringLiteral("a2"))).size(), 0);
        QCOMPARE(
            m_harness.requestsTo(QuizControllerHarness::fallbackSubmitRoute(QStringLiteral("a2"))).size(), 0);
        QCOMPARE(submissions(), QStringList{QStringLiteral("plural 3")});
        // No page holds a1 any more: the pool marks its file, and the word follows the mark.
        QTRY_COMPARE_WITH_TIMEOUT(QuizControllerHarness::feedbackOf(announced), QStringList{announcement},
                                  60000);
        const QJsonObject owedFile = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
        QCOMPARE(owedFile.value(QStringLiteral("attempt")).toObject().value(QStringLiteral("status")),
                 QJsonValue(fileStatus));
        QCOMPARE(owedFile.value(QStringLiteral("submissionRequested")), QJsonValue(false));
        QCOMPARE(owedFile.value(QStringLiteral("submissionAccepted")), QJsonValue(accepted));
        QVERIFY(!owedFile.contains(QStringLiteral("submission")));
        // The answer that never reached the server stays kept apart from the record.
        QCOMPARE(owedFile.value(QStringLiteral("pending")).toObject().value(QStringLiteral("q3")),
                 QJsonValue(2));
        QCOMPARE(QuizControllerHarness::readSession(
                     QuizControllerHarness::sessionFile(QStringLiteral("u1"), QStringLiteral("a2")))
                     .value(QStringLiteral("submissionRequested"))
                     .toBool(),
                 false);
    }

    // Attempt a1 is open and active; an answer about it (to a save or to its submission) carries
    // the record of another attempt, a2, submitted long ago. Whatever the answer, a2 is not what
    // the page holds: nothing goes to a2, a2's file is not written, a2's record never shows, and
    // the page says no success that the server did not say of a1. Where the answer cannot be
    // read without the record, the page asks for the quiz again; a1's answer that was on its way
    // stays pending and then goes to a1.
    void recordOfAnotherAttemptIsNotAdopted_data()
    {
        QTest::addColumn<bool>("submits");
        QTest::addColumn<Response>("reply");
        QTest::addColumn<bool>("reloads");
        // a1 as the reload finds it; the page's end state follows from it.
        QTest::addColumn<QString>("reloadedStatus");
        QTest::addColumn<QStringList>("feedback");

        QJsonObject other =
            QuizControllerHarness::attempt(QStringLiteral("a2"), QStringLiteral("SUBMITTED"),
                                           {QuizControllerHarness::answer(QStringLiteral("q1"), 2),
                                            QuizControllerHarness::answer(QStringLiteral("q4"), 2)});
        other.insert(QStringLiteral("revision"), 42);
        other.insert(QStringLiteral("submittedAt"), QStringLiteral("2024-04-01T10:30:00.000Z"));
        const auto conflict = [&other](const QString &code) {
            return QuizControllerHarness::conflict(code, other, QStringLiteral("Refused"));
        };
        const QString active = QStringLiteral("ACTIVE");
        const QStringList none;

        QTest::newRow("save: revision conflict")
            << false << conflict(QStringLiteral("ATTEMPT_REVISION_CONFLICT")) << true << active << none;
        QTest::newRow("save: revision conflict, record in details")
            << false
            << QuizControllerHarness::json(
                   QJsonObject{{QStringLiteral("code"), QStringLiteral("ATTEMPT_REVISION_CONFLICT")},
                               {QStringLiteral("message"), QStringLiteral("Refused")},
                               {QStringLiteral("details"), QJsonObject{{QStringLiteral("attempt"), other}}}},
                   409)
            << true << active << none;
        QTest::newRow("save: accepted")
            << false << QuizControllerHarness::json(other) << true << active << none;
        QTest::newRow("save: attempt closed")
            << false << conflict(QStringLiteral("ATTEMPT_CLOSED")) << true << active << none;
        QTest::newRow("save: attempt expired")
            << false << conflict(QStringLiteral("ATTEMPT_EXPIRED")) << true << active << none;
        // A submission answered with a2's success or closure asks for a1's own record instead
        // (tst_QuizUnclearSubmission); a refused one leaves a1 open to be submitted again.
        QTest::newRow("submission: revision conflict")
            << true << conflict(QStringLiteral("ATTEMPT_REVISION_CONFLICT")) << false << active
            << QStringList{QStringLiteral("Refused|error")};
    }

    void recordOfAnotherAttemptIsNotAdopted()
    {
        QFETCH(bool, submits);
        QFETCH(Response, reply);
        QFETCH(bool, reloads);
        QFETCH(QString, reloadedStatus);
        QFETCH(QStringList, feedback);
        const bool endsSubmitted = reloadedStatus != QLatin1String("ACTIVE");
        const QJsonArray withQ3{QuizControllerHarness::answer(QStringLiteral("q1"), 1),
                                QuizControllerHarness::answer(QStringLiteral("q2"), 0),
                                QuizControllerHarness::answer(QStringLiteral("q3"), 2)};
        if (submits)
            m_harness.answerSubmit({reply});
        else
            m_harness.answerSave(
                {reply, QuizControllerHarness::json(attemptOf(QStringLiteral("ACTIVE"), 5, withQ3))});
        // Anything sent to a2 is answered, so that it would show.
        m_harness.answerSave({QuizControllerHarness::json(QJsonObject{})}, QStringLiteral("a2"));
        m_harness.answerSubmit({submitted()}, QStringLiteral("a2"));
        QuizController::Intervals chosen = intervals(submits ? 600000 : 20);
        chosen.owedSaveMs = 0;
        const auto controller = m_harness.loaded(openDetails(), chosen);
        QVERIFY(controller);
        QJsonObject reloaded = attemptOf(reloadedStatus, 4, endsSubmitted ? withQ3 : serverAnswers());
        if (endsSubmitted)
            reloaded.insert(QStringLiteral("submittedAt"), QStringLiteral("2024-05-01T10:30:00.000Z"));
        m_harness.answerDetails(QuizControllerHarness::details(
            QuizControllerHarness::quiz(), {{QStringLiteral("activeAttempt"), reloaded}}));
        QSignalSpy feedbackSpy(controller.get(), &QuizController::feedback);
        // Everything the page showed on the way.
        QList<int> revisions;
        QList<QuizController::State> states;
        bool saidSubmitted = false;
        connect(controller.get(), &QuizController::changed, controller.get(), [&] {
            revisions.append(controller->revision());
            states.append(controller->state());
            saidSubmitted = saidSubmitted || controller->attemptSubmitted();
        });

        controller->setAnswer(QStringLiteral("q3"), 2);
        if (submits)
            QVERIFY(submitAndWait(*controller));

        // Until the answer's handling has come to rest: no reload, submission or save under way, and
        // no save due.
        QTRY_VERIFY_WITH_TIMEOUT(
            controller->state() != QuizController::Loading &&
                controller->state() != QuizController::Submitting && !controller->syncing() &&
                (submits || !controller->timerForTests(QuizController::Timer::Sync).active),
            60000);
        QVERIFY(m_harness.settle());

        QCOMPARE(m_harness.sent().filter(QStringLiteral("/a2/")), QStringList());
        QVERIFY(!revisions.contains(42));
        QuizControllerHarness::flushSessionFiles();
        QVERIFY(
            !QFile::exists(QuizControllerHarness::sessionFile(QStringLiteral("u1"), QStringLiteral("a2"))));
        QCOMPARE(server().requestCount(QuizControllerHarness::detailsRoute()), reloads ? 2 : 1);
        QCOMPARE(controller->state(), endsSubmitted ? QuizController::Result : QuizController::Active);
        QCOMPARE(states.contains(QuizController::Result), endsSubmitted);
        QCOMPARE(saidSubmitted, endsSubmitted);
        QCOMPARE(controller->attemptSubmitted(), endsSubmitted);
        QCOMPARE(QuizControllerHarness::feedbackOf(feedbackSpy), feedback);
        const QJsonObject file = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
        QCOMPARE(file.value(QStringLiteral("attemptId")), QJsonValue(QStringLiteral("a1")));
        QCOMPARE(file.value(QStringLiteral("attempt")).toObject().value(QStringLiteral("id")),
                 QJsonValue(QStringLiteral("a1")));
        QCOMPARE(controller->answers().value(QStringLiteral("q3")), QVariant(2));
        if (submits)
            return;
        QCOMPARE(controller->unsentAnswersCount(), 0);
        // a1's answer went to a1 again, on the revision of a1 the reload brought, and a1 took it.
        const QList<FixtureServer::Request> saves = m_harness.requestsTo(QuizControllerHarness::saveRoute());
        QCOMPARE(saves.size(), 2);
        const QJsonObject again = QuizControllerHarness::bodyOf(saves.last());
        QCOMPARE(again.value(QStringLiteral("baseRevision")), QJsonValue(4));
        QCOMPARE(again.value(QStringLiteral("answers"))
                     .toArray()
                     .first()
                     .toObject()
                     .value(QStringLiteral("answer")),
                 QJsonValue(2));
        QCOMPARE(controller->revision(), 5);
        QCOMPARE(QuizControllerHarness::pendingInAttemptFile(), QJsonObject());
    }

    // Submit was pressed while the connection was down, and the page was left. The submission goes
    // out by itself once the connection is back (an answer of the server shows it, or the outbox's
    // own next try finds it), exactly once, and the student hears of it once.
    void owedSubmissionGoesWithoutThePage_data()
    {
        QTest::addColumn<bool>("ownTry");
        QTest::newRow("an answer of the server shows the connection back") << false;
        QTest::newRow("the outbox's next try") << true;
    }

    void owedSubmissionGoesWithoutThePage()
    {
        QFETCH(bool, ownTry);
        QuizSubmissionOutbox &outbox = m_harness.restartOutbox({ownTry ? 30 : 600000});
        m_harness.answerSubmit({submitted(5)});
        auto controller = m_harness.loaded(openDetails());
        QVERIFY(controller);
        controller->setAnswer(QStringLiteral("q3"), 2);
        m_harness.cutLink();
        QVERIFY(submitAndWait(*controller));
        QCOMPARE(controller->state(), QuizController::OfflineReadOnly);
        controller.reset();
        QSignalSpy announced(&outbox, &QuizSubmissionOutbox::announced);
        QCOMPARE(outbox.owedCount(), 1);
        QCOMPARE(outbox.firstOwedTitle(), QStringLiteral("Sample quiz"));
        QCOMPARE(QuizControllerHarness::readSession(QuizControllerHarness::attemptFile())
                     .value(QStringLiteral("submissionRequested")),
                 QJsonValue(true));

        m_harness.mendLink();
        if (!ownTry)
            QVERIFY(m_harness.settle());

        QTRY_COMPARE_WITH_TIMEOUT(outbox.owedCount(), 0, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(
            QuizControllerHarness::feedbackOf(announced),
            QStringList{QStringLiteral("Your answers to “Sample quiz” were submitted.|success")}, 60000);
        QVERIFY(m_harness.settle());
        QVERIFY(m_harness.settle());
        QCOMPARE(submissions(), QStringList{QStringLiteral("plural 3")});
        const QJsonObject body =
            QuizControllerHarness::bodyOf(server().requests(QuizControllerHarness::submitRoute()).last());
        QCOMPARE(body.value(QStringLiteral("answers")).toArray().size(), 3);
        const QJsonObject file = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
        QCOMPARE(file.value(QStringLiteral("attempt")).toObject().value(QStringLiteral("status")),
                 QJsonValue(QStringLiteral("SUBMITTED")));
        QCOMPARE(file.value(QStringLiteral("submissionRequested")), QJsonValue(false));
        QCOMPARE(file.value(QStringLiteral("submissionAccepted")), QJsonValue(true));
        QCOMPARE(file.value(QStringLiteral("pending")), QJsonValue(QJsonObject()));
        QCOMPARE(announced.size(), 1);
        // The sentence waits for a window that comes up later, until one has shown it.
        const QVariantList waiting = outbox.announcementsToShow();
        QCOMPARE(waiting.size(), 1);
        QCOMPARE(waiting.first().toMap().value(QStringLiteral("message")).toString(),
                 QStringLiteral("Your answers to “Sample quiz” were submitted."));
        QCOMPARE(outbox.announcementsToShow(), waiting);
        outbox.announcementShown(waiting.first().toMap().value(QStringLiteral("id")).toInt());
        QCOMPARE(outbox.announcementsToShow(), QVariantList());
        // The page opened again shows the record, and sends nothing more.
        m_harness.answerDetails(QuizControllerHarness::details(
            QuizControllerHarness::quiz(),
            {{QStringLiteral("attempt"), attemptOf(QStringLiteral("SUBMITTED"), 5)}}));
        const auto reopened = m_harness.loaded(QuizControllerHarness::details(
            QuizControllerHarness::quiz(),
            {{QStringLiteral("attempt"), attemptOf(QStringLiteral("SUBMITTED"), 5)}}));
        QVERIFY(reopened);
        QCOMPARE(reopened->state(), QuizController::Result);
        QVERIFY(reopened->attemptSubmitted());
        QVERIFY(m_harness.settle());
        QCOMPARE(submissions().size(), 1);
    }

    // Submit was pressed while the connection was down, and the client ended. At the next start
    // the submission kept in the attempt's file goes out without the quiz being opened, once, as
    // it was asked for; a file of an earlier release, which keeps no body, sends its answers.
    void owedSubmissionGoesAtStart_data()
    {
        QTest::addColumn<bool>("earlierRelease");
        QTest::newRow("a file that keeps the submission") << false;
        QTest::newRow("a file of an earlier release") << true;
    }

    void owedSubmissionGoesAtStart()
    {
        QFETCH(bool, earlierRelease);
        m_harness.answerSubmit({submitted(5)});
        QJsonObject kept;
        if (earlierRelease) {
            QJsonObject open = attemptOf(QStringLiteral("ACTIVE"), 3);
            QVERIFY(QuizControllerHarness::saveAttemptFile(
                {{QStringLiteral("attempt"), open},
                 {QStringLiteral("answers"), QJsonObject{{QStringLiteral("q1"), 1},
                                                         {QStringLiteral("q2"), 0},
                                                         {QStringLiteral("q3"), 2}}},
                 {QStringLiteral("answerStamps"),
                  QJsonObject{{QStringLiteral("q1"), QStringLiteral("2024-05-01T08:00:00.000Z")},
                              {QStringLiteral("q2"), QStringLiteral("2024-05-01T08:00:00.000Z")},
                              {QStringLiteral("q3"), QStringLiteral("2024-05-01T08:00:00.000Z")}}},
                 {QStringLiteral("submissionRequested"), true}}));
            server().setResponses(QuizControllerHarness::submitRoute(), {submitted(5)});
        } else {
            auto controller = m_harness.loaded(openDetails());
            QVERIFY(controller);
            controller->setAnswer(QStringLiteral("q3"), 2);
            QVERIFY(submitWhileTheLinkIsDown(*controller));
            controller.reset();
            kept = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile())
                       .value(QStringLiteral("submission"))
                       .toObject();
            QCOMPARE(kept.value(QStringLiteral("answers")).toArray().size(), 3);
        }
        const int loadsBefore = server().requestCount(QuizControllerHarness::detailsRoute());
        const int postsBefore = int(submissions().size());

        // The process ends (its outbox with it) and starts again, as this user.
        const int recordReadsBefore = recordReadsSince(0);
        QuizSubmissionOutbox &outbox = m_harness.restartOutbox();
        QSignalSpy announced(&outbox, &QuizSubmissionOutbox::announced);

        // A file of an earlier release names no quiz title.
        const QString title = earlierRelease ? QStringLiteral("Quiz") : QStringLiteral("Sample quiz");
        QTRY_COMPARE_WITH_TIMEOUT(
            QuizControllerHarness::feedbackOf(announced),
            QStringList{QStringLiteral("Your answers to “%1” were submitted.|success").arg(title)}, 60000);
        QCOMPARE(outbox.owedCount(), 0);
        QVERIFY(m_harness.settle());
        QCOMPARE(submissions().size(), postsBefore + 1);
        QCOMPARE(server().requestCount(QuizControllerHarness::detailsRoute()), loadsBefore);
        // Nothing says a try of it may have been taken: it goes unasked, as it always did.
        QCOMPARE(recordReadsSince(0), recordReadsBefore);
        const QJsonObject body =
            QuizControllerHarness::bodyOf(server().requests(QuizControllerHarness::submitRoute()).last());
        if (earlierRelease) {
            QCOMPARE(body.value(QStringLiteral("baseRevision")), QJsonValue(3));
            QCOMPARE(body.value(QStringLiteral("answers")).toArray().size(), 3);
        } else {
            QCOMPARE(body, kept);
        }
        const QJsonObject file = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
        QCOMPARE(file.value(QStringLiteral("attempt")).toObject().value(QStringLiteral("status")),
                 QJsonValue(QStringLiteral("SUBMITTED")));
        QCOMPARE(file.value(QStringLiteral("submissionRequested")), QJsonValue(false));
        QCOMPARE(file.value(QStringLiteral("submissionAccepted")), QJsonValue(true));
    }

    // An owed submission meets the server's passing trouble with no page open: it stays owed, in
    // its file too, and goes on the outbox's own next try, never at every answer of the server. A
    // refusal to the user still signed in (the refresh went through) ends it, and it is not sent
    // again.
    void owedSubmissionOutlastsTheServersTrouble_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("goesLater");
        QTest::newRow("a gateway's 502") << 502 << true;
        QTest::newRow("503, the server busy") << 503 << true;
        QTest::newRow("429, too many requests") << 429 << true;
        QTest::newRow("403 to the signed-in user") << 403 << false;
    }

    void owedSubmissionOutlastsTheServersTrouble()
    {
        QFETCH(int, status);
        QFETCH(bool, goesLater);
        auto controller = m_harness.loaded(openDetails());
        QVERIFY(controller);
        QVERIFY(submitWhileTheLinkIsDown(*controller));
        controller.reset();
        m_harness.answerRefresh();
        // The trouble is held until the test has seen the owed file; the next try is the outbox's
        // own, far beyond this test unless it is asked for.
        const Response trouble = QuizControllerHarness::json(
            QJsonObject{{QStringLiteral("error"), QStringLiteral("Busy")}}, status);
        // A 403 is asked once more after the refresh; the last answer repeats.
        server().setResponses(QuizControllerHarness::submitRoute(),
                              goesLater ? QList<Response>{QuizControllerHarness::held(trouble), submitted(5)}
                                        : QList<Response>{QuizControllerHarness::held(trouble)});
        const int postsBefore = int(submissions().size());
        const int postsPerTry = goesLater ? 1 : 2;
        QuizSubmissionOutbox &outbox = m_harness.restartOutbox({600000});
        QSignalSpy announced(&outbox, &QuizSubmissionOutbox::announced);
        QSignalSpy reported(&outbox, &QuizSubmissionOutbox::reported);
        QTRY_COMPARE_WITH_TIMEOUT(submissions().size(), postsBefore + 1, 60000);
        server().release(QuizControllerHarness::submitRoute());
        QTRY_COMPARE_WITH_TIMEOUT(reported.size(), 1, 60000);

        // Answers of the server meanwhile (the settle's own) bring no second try.
        QVERIFY(m_harness.settle());
        QVERIFY(m_harness.settle());
        QCOMPARE(submissions().size(), postsBefore + postsPerTry);
        if (!goesLater) {
            QCOMPARE(outbox.owedCount(), 0);
            // The word follows the mark, which the pool reads and makes after the report.
            QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 1, 60000);
            QVERIFY(QuizControllerHarness::feedbackOf(announced).first().endsWith(QStringLiteral("|error")));
            const QJsonObject file = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
            QCOMPARE(file.value(QStringLiteral("submissionRequested")), QJsonValue(false));
            return;
        }
        const QJsonObject file = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
        QCOMPARE(outbox.owedCount(), 1);
        QCOMPARE(file.value(QStringLiteral("submissionRequested")), QJsonValue(true));
        QVERIFY(file.contains(QStringLiteral("submission")));
        QCOMPARE(announced.size(), 0);

        // The outbox's next try (as its back-off timer brings it) goes through.
        QuizSubmissionOutbox &again = m_harness.restartOutbox({600000});
        QSignalSpy announcedAgain(&again, &QuizSubmissionOutbox::announced);
        QTRY_COMPARE_WITH_TIMEOUT(
            QuizControllerHarness::feedbackOf(announcedAgain),
            QStringList{QStringLiteral("Your answers to “Sample quiz” were submitted.|success")}, 60000);
        QCOMPARE(submissions().size(), postsBefore + 2);
    }

    // The server took the submission, but its file could not be marked (its disk turned
    // read-only): the file stays owed and the log says why. At the next start it goes again, the
    // server's word that it was submitted settles it, and the student is not told it was lost.
    void aFileThatCouldNotBeMarkedIsSettledAtTheNextStart()
    {
        if (!SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        SmallVolume volume(QFileInfo(QuizControllerHarness::attemptFile()).absolutePath(), 256 * 1024);
        QVERIFY2(volume.mounted(), qPrintable(volume.error()));
        QJsonObject record = attemptOf(QStringLiteral("SUBMITTED"), 5);
        record.insert(QStringLiteral("submittedAt"), QStringLiteral("2024-05-01T10:30:00.000Z"));
        m_harness.answerSubmit(
            {submitted(5), QuizControllerHarness::conflict(QStringLiteral("ATTEMPT_CLOSED"), record,
                                                           QStringLiteral("Closed"))});
        auto controller = m_harness.loaded(openDetails());
        QVERIFY(controller);
        QVERIFY(submitWhileTheLinkIsDown(*controller));
        controller.reset();
        QuizControllerHarness::flushSessionFiles();
        QVERIFY2(volume.remount(SmallVolume::Mode::ReadOnly), qPrintable(volume.error()));
        const int postsBefore = int(submissions().size());

        QuizSubmissionOutbox &outbox = m_harness.restartOutbox();
        QSignalSpy announced(&outbox, &QuizSubmissionOutbox::announced);
        QTRY_COMPARE_WITH_TIMEOUT(
            QuizControllerHarness::feedbackOf(announced),
            QStringList{QStringLiteral("Your answers to “Sample quiz” were submitted.|success")}, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.logRecords(QStringLiteral("submission_mark_failed")).size(), 1,
                                  60000);
        QuizControllerHarness::flushSessionFiles();
        QCOMPARE(QuizControllerHarness::readSession(QuizControllerHarness::attemptFile())
                     .value(QStringLiteral("submissionRequested")),
                 QJsonValue(true));

        QVERIFY2(volume.remount(SmallVolume::Mode::Writable), qPrintable(volume.error()));
        QuizSubmissionOutbox &again = m_harness.restartOutbox();
        QSignalSpy announcedAgain(&again, &QuizSubmissionOutbox::announced);
        QTRY_COMPARE_WITH_TIMEOUT(
            QuizControllerHarness::feedbackOf(announcedAgain),
            QStringList{
                QStringLiteral("“Sample quiz” was already submitted, so nothing more was sent.|warning")},
            60000);
        QCOMPARE(submissions().size(), postsBefore + 2);
        QuizControllerHarness::flushSessionFiles();
        const QJsonObject file = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
        QCOMPARE(file.value(QStringLiteral("attempt")).toObject().value(QStringLiteral("status")),
                 QJsonValue(QStringLiteral("SUBMITTED")));
        QCOMPARE(file.value(QStringLiteral("submissionRequested")), QJsonValue(false));
    }

    // The page was left while its submission was on its way; the server held it until the client
    // gave it up by its time-out, with the attempt's disk full. The file could not say that the
    // submission is in question: the log says so, the file keeps what it held byte for byte, and
    // the outbox does not count it said. The next time the submission comes to rest, with room on
    // the disk again, the file says it, for a start after it to ask the record before sending.
    void anUnconfirmedSubmissionThatCouldNotBeWrittenIsWrittenLater()
    {
        if (!SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        SmallVolume volume(QFileInfo(QuizControllerHarness::attemptFile()).absolutePath(), 256 * 1024);
        QVERIFY2(volume.mounted(), qPrintable(volume.error()));
        m_harness.answerSubmit({QuizControllerHarness::held(submitted(5)), submitted(5)});
        auto controller = m_harness.loaded(openDetails(), intervals());
        QVERIFY(controller);
        controller->setAnswer(QStringLiteral("q3"), 2);
        controller->submit();
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(QuizControllerHarness::submitRoute()), 1, 60000);
        controller.reset();
        QuizControllerHarness::flushSessionFiles();
        QFile kept(QuizControllerHarness::attemptFile());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        const QByteArray before = kept.readAll();
        kept.close();
        QVERIFY(
            QJsonDocument::fromJson(before).object().value(QStringLiteral("submissionRequested")).toBool());
        QVERIFY(volume.fill());
        Response unanswered = QuizControllerHarness::json(QJsonArray());
        unanswered.hang = true;
        m_harness.answerHistory({unanswered});

        QVERIFY(
            quorin::test::RequestTimeOut::endNow(m_harness.network(), QStringLiteral("attempts/a1/submit")));
        server().release(QuizControllerHarness::submitRoute());
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.logRecords(QStringLiteral("submission_mark_failed")).size(), 1,
                                  60000);
        QCOMPARE(m_harness.outbox().uncheckedCount(), 1);
        QuizControllerHarness::flushSessionFiles();
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), before);
        kept.close();

        QVERIFY(volume.makeRoom());
        // Its next turn asks for the record, which the server does not give either.
        const qsizetype askedAt = server().requests().size();
        m_harness.outbox().send(QuizControllerHarness::kQuizId, QStringLiteral("a1"));
        QVERIFY(timeOutRecordReads(askedAt, 1));
        QTRY_COMPARE_WITH_TIMEOUT(QuizControllerHarness::readSession(QuizControllerHarness::attemptFile())
                                      .value(QStringLiteral("submissionUnconfirmed")),
                                  QJsonValue(QStringLiteral("unanswered")), 60000);
        QCOMPARE(m_harness.logRecords(QStringLiteral("submission_mark_failed")).size(), 1);
        QCOMPARE(submissions(), QStringList{QStringLiteral("plural 3")});
    }

    // Another user signs in: the owed submission of the first is not sent with the second's
    // token; it waits in its file for the first user's next sign-in.
    void owedSubmissionWaitsForItsUser()
    {
        m_harness.answerSubmit({submitted(5)});
        auto controller = m_harness.loaded(openDetails());
        QVERIFY(controller);
        QVERIFY(submitWhileTheLinkIsDown(*controller));
        controller.reset();
        QuizSubmissionOutbox &outbox = m_harness.outbox();
        QCOMPARE(outbox.owedCount(), 1);

        outbox.setUserId(QStringLiteral("u2"));
        QCOMPARE(outbox.owedCount(), 0);
        QVERIFY(m_harness.settle());
        QVERIFY(m_harness.settle());
        QCOMPARE(submissions().size(), 0);
        QCOMPARE(QuizControllerHarness::readSession(QuizControllerHarness::attemptFile())
                     .value(QStringLiteral("submissionRequested")),
                 QJsonValue(true));

        outbox.setUserId(QStringLiteral("u1"));
        QTRY_COMPARE_WITH_TIMEOUT(submissions().size(), 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(outbox.owedCount(), 0, 60000);
    }

    // The user signs out and in again before the page's last writes of the attempt's file reach
    // the disk, which still says nothing is owed: the submission is found in what is on its way
    // to the disk, and goes.
    void owedSubmissionIsFoundOnItsWayToTheDisk()
    {
        // The file's writes wait, while the test holds them, before anything is written.
        QSemaphore held;
        std::atomic<bool> holding{false};
        QuizSessionStore store([&](const QString &) {
            if (holding)
                held.acquire();
        });
        m_harness.sessionStore = &store;
        const auto storeGone = qScopeGuard([&] {
            holding = false;
            held.release(100);
            store.flush();
            m_harness.sessionStore = nullptr;
            m_harness.restartOutbox();
        });
        QuizSubmissionOutbox &outbox = m_harness.restartOutbox();
        m_harness.answerSubmit({submitted(5)});
        auto controller = m_harness.loaded(openDetails());
        QVERIFY(controller);
        store.flush();
        holding = true;
        QVERIFY(submitWhileTheLinkIsDown(*controller));
        controller.reset();
        QCOMPARE(outbox.owedCount(), 1);
        QCOMPARE(QuizDomain::loadSession(QuizControllerHarness::attemptFile())
                     .value(QStringLiteral("submissionRequested")),
                 QJsonValue(false));

        outbox.setUserId(QStringLiteral("u2"));
        outbox.setUserId(QStringLiteral("u1"));

        QTRY_COMPARE_WITH_TIMEOUT(submissions().size(), 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(outbox.owedCount(), 0, 60000);
        holding = false;
        held.release(100);
        // The mark is made on the pool and handed to the store after the answer is counted.
        QTRY_VERIFY_WITH_TIMEOUT((store.flush(), QuizDomain::loadSession(QuizControllerHarness::attemptFile())
                                                     .value(QStringLiteral("submissionAccepted"))
                                                     .toBool()),
                                 60000);
        const QJsonObject file = QuizDomain::loadSession(QuizControllerHarness::attemptFile());
        QCOMPARE(file.value(QStringLiteral("submissionRequested")), QJsonValue(false));
        QCOMPARE(file.value(QStringLiteral("submissionAccepted")), QJsonValue(true));
    }

    // The answer to the page's own submission carries the attempt's record with no submission
    // time, which does not say by itself that the submission was taken: the list of the student's
    // attempts, naming the time, does.
    void ownSubmissionWithoutASubmissionTimeIsAskedOfTheList()
    {
        QJsonObject accepted = attemptOf(QStringLiteral("SUBMITTED"), 5);
        m_harness.answerSubmit({QuizControllerHarness::json(accepted)});
        const auto controller = m_harness.loaded(openDetails());
        QVERIFY(controller);
        QJsonObject listed = accepted;
        listed.insert(QStringLiteral("submittedAt"), QStringLiteral("2024-05-01T10:30:00.000Z"));
        m_harness.answerHistory({QuizControllerHarness::json(QJsonArray{listed})});
        const qsizetype asked = m_harness.requestsTo(QuizControllerHarness::attemptsRoute()).size();
        controller->setAnswer(QStringLiteral("q3"), 2);
        QVERIFY(!controller->attemptSubmitted());

        QVERIFY(submitAndWait(*controller));

        QCOMPARE(controller->state(), QuizController::Result);
        QVERIFY(controller->attemptSubmitted());
        QCOMPARE(controller->unsentAnswersCount(), 0);
        QCOMPARE(m_harness.requestsTo(QuizControllerHarness::attemptsRoute()).size(), asked + 1);
        // The page opened again knows it too, from the file.
        const auto reopened = m_harness.loaded(QuizControllerHarness::details(
            QuizControllerHarness::quiz(), {{QStringLiteral("attempt"), accepted}}));
        QVERIFY(reopened);
        QCOMPARE(reopened->state(), QuizController::Result);
        QVERIFY(reopened->attemptSubmitted());
        QCOMPARE(QuizControllerHarness::readSession(QuizControllerHarness::attemptFile())
                     .value(QStringLiteral("submissionAccepted")),
                 QJsonValue(true));
    }
};

QTEST_GUILESS_MAIN(tst_QuizSubmission)
#include "tst_QuizSubmission.moc"
