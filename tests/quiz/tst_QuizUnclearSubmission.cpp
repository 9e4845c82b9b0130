#include "quiz/QuizController.h"
#include "quiz/QuizSubmissionOutbox.h"
#include "tests/quiz/QuizControllerHarness.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <optional>

using quorin::test::FixtureServer;
using quorin::test::QuizControllerHarness;
using Response = FixtureServer::Response;

Q_DECLARE_METATYPE(FixtureServer::Response)

namespace {

// Attempt a1 as the server keeps it when the client asks for it after the unclear answer.
enum class Held {
    Open,
    Submitted,
    // Listed as submitted ("SUBMITTED") with no time of the submission.
    SubmittedWithoutTime,
    Expired,
    // The question gets no answer; afterwards the server lists a1 as submitted.
    NoAnswer,
    // The list the server gives holds no a1; afterwards it lists a1 as submitted.
    Unlisted,
    // The list gives a1 without a status; afterwards it lists a1 as submitted.
    Unstated,
};

const QString kSubmittedAt = QStringLiteral("2024-05-01T10:30:00.000Z");
const QString kNotTakenNotice =
    QStringLiteral("Your quiz was not submitted: the server did not confirm it. Your answers are kept; "
                   "submit again when you are ready.");
const QString kNotConfirmedNotice = QStringLiteral("Whether your quiz was submitted is not confirmed yet. It "
                                                   "will be checked when the server can be reached.");
const QString kSubmittedWord = QStringLiteral("Your answers to “Sample quiz” were submitted.|success");
const QString kAlreadySubmittedWord =
    QStringLiteral("“Sample quiz” was already submitted, so nothing more was sent.|warning");
const QString kNotTakenWord =
    QStringLiteral("Your answers to “Sample quiz” were not submitted: the server did not confirm them. Open "
                   "the quiz to submit them again.|error");
const QString kEndedWord = QStringLiteral(
    "Your answers to “Sample quiz” could not be submitted: The attempt had already ended.|error");
const QString kSubmittedWithoutTimeWord =
    QStringLiteral("The platform records “Sample quiz” as submitted, without the time of its submission, so "
                   "nothing more was sent.|warning");
const QString kUnsaidOwedNotice =
    QStringLiteral("Whether your quiz was submitted is not confirmed yet: the platform's record of this "
                   "attempt does not say. Your submission is kept; refresh the status to check again.");
const QString kUnknownStandingWord =
    QStringLiteral("Whether this attempt is still open is not known yet. Refresh the status first.|warning");

// a1 with the answers the server holds; one it took carries q3 as well. A list of attempts may
// leave the answers out; an empty status leaves the member out.
QJsonObject a1(const QString &status, int revision, bool withAnswers = true)
{
    QJsonArray answers{QuizControllerHarness::answer(QStringLiteral("q1"), 1),
                       QuizControllerHarness::answer(QStringLiteral("q2"), 0)};
    if (status == QLatin1String("SUBMITTED"))
        answers.append(QuizControllerHarness::answer(QStringLiteral("q3"), 2));
    QJsonObject attempt = QuizControllerHarness::attempt(QStringLiteral("a1"), status, answers);
    attempt.insert(QStringLiteral("revision"), revision);
    if (status == QLatin1String("SUBMITTED"))
        attempt.insert(QStringLiteral("submittedAt"), kSubmittedAt);
    if (!withAnswers)
        attempt.remove(QStringLiteral("answers"));
    if (status.isEmpty())
        attempt.remove(QStringLiteral("status"));
    return attempt;
}

// Another attempt of the student, submitted long ago.
QJsonObject a2()
{
    QJsonObject attempt =
        QuizControllerHarness::attempt(QStringLiteral("a2"), QStringLiteral("SUBMITTED"),
                                       {QuizControllerHarness::answer(QStringLiteral("q1"), 2)});
    attempt.insert(QStringLiteral("revision"), 42);
    attempt.insert(QStringLiteral("submittedAt"), QStringLiteral("2024-04-01T10:30:00.000Z"));
    return attempt;
}

Response takenWithA2()
{
    return QuizControllerHarness::json(a2());
}

Response emptyBody()
{
    return QuizControllerHarness::json(QJsonObject());
}

// A success carrying a1's own record, still open.
Response takenWithA1Open()
{
    return QuizControllerHarness::json(a1(QStringLiteral("ACTIVE"), 3));
}

// A success carrying a1's own record without a status, which may name a submission time all the
// same.
Response takenWithA1Unstated(bool namingSubmissionTime)
{
    QJsonObject attempt = a1(QString(), 3);
    if (namingSubmissionTime)
        attempt.insert(QStringLiteral("submittedAt"), kSubmittedAt);
    return QuizControllerHarness::json(attempt);
}

// A success carrying a1's own record past its time, with no submission time.
Response takenWithA1ExpiredUntimed()
{
    return QuizControllerHarness::json(a1(QStringLiteral("EXPIRED"), 3));
}

Response closedNamingA2()
{
    return QuizControllerHarness::conflict(QStringLiteral("ATTEMPT_CLOSED"), a2(),
                                           QStringLiteral("This attempt has already been submitted."));
}

QString statusOf(Held held)
{
    switch (held) {
    case Held::Open:
        return QStringLiteral("ACTIVE");
    case Held::Expired:
        return QStringLiteral("EXPIRED");
    case Held::Submitted:
    case Held::SubmittedWithoutTime:
    case Held::NoAnswer:
    case Held::Unlisted:
    case Held::Unstated:
        break;
    }
    return QStringLiteral("SUBMITTED");
}

QuizController::AttemptStanding standingOf(Held held)
{
    switch (held) {
    case Held::Open:
        return QuizController::StandingOpen;
    case Held::SubmittedWithoutTime:
        return QuizController::StandingSubmittedWithoutTime;
    case Held::Expired:
        return QuizController::StandingExpired;
    case Held::Submitted:
    case Held::NoAnswer:
    case Held::Unlisted:
    case Held::Unstated:
        break;
    }
    return QuizController::StandingSubmitted;
}

// The list of the student's attempts at the quiz, a1 in it as the server holds it.
Response attemptsListing(const QString &status, bool withAnswers = true)
{
    return QuizControllerHarness::json(QJsonArray{a2(), a1(status, 4, withAnswers)});
}

// What the question for a1's record first gets.
Response firstListing(Held held, bool withAnswers)
{
    if (held == Held::SubmittedWithoutTime) {
        QJsonObject untimed = a1(QStringLiteral("SUBMITTED"), 4, withAnswers);
        untimed.remove(QStringLiteral("submittedAt"));
        return QuizControllerHarness::json(QJsonArray{a2(), untimed});
    }
    if (held == Held::NoAnswer)
        return QuizControllerHarness::dropped();
    if (held == Held::Unlisted)
        return QuizControllerHarness::json(QJsonArray{a2()});
    if (held == Held::Unstated)
        return attemptsListing(QString(), withAnswers);
    return attemptsListing(statusOf(held), withAnswers);
}

// Whether the first question leaves a1's fate unknown.
bool untold(Held held)
{
    return held == Held::NoAnswer || held == Held::Unlisted || held == Held::Unstated;
}

QJsonObject openDetails()
{
    return QuizControllerHarness::details(
        QuizControllerHarness::quiz(), {{QStringLiteral("activeAttempt"), a1(QStringLiteral("ACTIVE"), 3)}});
}

} // namespace

// How a submission of a1 came to be owed when the quiz is loaded again.
enum class Owed {
    // Its request got no answer.
    LostOnItsWay,
    // Answered with an empty body, and the list gave a1 without a status.
    ListDidNotTell,
    // The file of the last run asks for it; nothing was sent in this one.
    AskedInTheFile,
};

Q_DECLARE_METATYPE(Held)
Q_DECLARE_METATYPE(Owed)

// A submission of attempt a1 is answered without saying that the server took a1: a success with an
// empty body, with another attempt's (a2's) record or with a1's own not saying it was submitted
// (still open, without a status, or past its time with no submission time), or a refusal saying
// a2 is closed. Whether the server took a1's submission is not known until a1's own record, in the
// list of the student's attempts, says. Nothing said before is untrue: a1 is called submitted only
// when the server holds it submitted, and is otherwise said not to be, with the way to submit
// again; a question that gets no answer settles nothing. a1's file says what the server holds, a
// list that leaves the answers out takes none of the student's, and nothing ever goes to a2.
class tst_QuizUnclearSubmission : public QObject
{
    Q_OBJECT

private:
    QuizControllerHarness m_harness;

    FixtureServer &server() { return m_harness.server(); }

    int submissionsOfA1() { return int(m_harness.requestsTo(QuizControllerHarness::submitRoute()).size()); }

    int lookups()
    {
        int count = 0;
        const QList<FixtureServer::Request> requests =
            m_harness.requestsTo(QuizControllerHarness::attemptsRoute());
        for (const FixtureServer::Request &request : requests)
            count += request.method == "GET" ? 1 : 0;
        return count;
    }

    // Anything sent to a2 is answered, so that it would show in the log.
    void answerForA2()
    {
        m_harness.answerSave({QuizControllerHarness::json(a2())}, QStringLiteral("a2"));
        m_harness.answerSubmit({QuizControllerHarness::json(a2())}, QStringLiteral("a2"));
        m_harness.answerFallbackSubmit({QuizControllerHarness::json(a2())}, QStringLiteral("a2"));
    }

    void verifyNothingReachedA2()
    {
        QCOMPARE(m_harness.sent().filter(QStringLiteral("/a2/")), QStringList());
        QuizControllerHarness::flushSessionFiles();
        QVERIFY(
            !QFile::exists(QuizControllerHarness::sessionFile(QStringLiteral("u1"), QStringLiteral("a2"))));
    }

    // Every answer the student gave to a1 (the server's q1 and q2, q3 given here), as the server's
    // or as not yet taken; empty when none is missing.
    static QStringList lostAnswers(const QJsonObject &answers, const QJsonObject &pending)
    {
        QStringList lost;
        for (const auto &[questionId, value] : {std::pair{"q1", 1}, std::pair{"q2", 0}, std::pair{"q3", 2}}) {
            const QString id = QString::fromLatin1(questionId);
            if (answers.value(id) != value && pending.value(id) != value)
                lost.append(id);
        }
        return lost;
    }

    // Each submission of a1 the server was sent carried every answer.
    void verifySubmissionsCarryEveryAnswer()
    {
        const QList<FixtureServer::Request> submissions =
            m_harness.requestsTo(QuizControllerHarness::submitRoute());
        QVERIFY(!submissions.isEmpty());
        for (const FixtureServer::Request &request : submissions) {
            QJsonObject given;
            const QJsonArray answers =
                QuizControllerHarness::bodyOf(request).value(QStringLiteral("answers")).toArray();
            for (const QJsonValue &answer : answers)
                given.insert(answer.toObject().value(QStringLiteral("questionId")).toString(),
                             answer.toObject().value(QStringLiteral("answer")));
            QCOMPARE(lostAnswers(given, {}), QStringList());
        }
    }

    // a1's file: the status it records (any, when none is given), whether a submission is still
    // asked for, whether one counts as taken, and that every answer given is kept (as the server's
    // or as not yet taken).
    void verifyFile(const std::optional<QString> &status, bool requested, bool accepted)
    {
        const QJsonObject file = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
        QCOMPARE(file.value(QStringLiteral("attemptId")), QJsonValue(QStringLiteral("a1")));
        const QJsonObject attempt = file.value(QStringLiteral("attempt")).toObject();
        QCOMPARE(attempt.value(QStringLiteral("id")), QJsonValue(QStringLiteral("a1")));
        if (status)
            QCOMPARE(attempt.value(QStringLiteral("status")), QJsonValue(*status));
        QCOMPARE(file.value(QStringLiteral("submissionRequested")), QJsonValue(requested));
        // Nothing owed: no try of it is left in question.
        if (!requested)
            QVERIFY(!file.contains(QStringLiteral("submissionUnconfirmed")));
        // A file no write has reached since it was seeded holds no mark: not taken.
        QCOMPARE(file.value(QStringLiteral("submissionAccepted")).toBool(false), accepted);
        QVERIFY2(lostAnswers(file.value(QStringLiteral("answers")).toObject(),
                             file.value(QStringLiteral("pending")).toObject())
                     .isEmpty(),
                 QJsonDocument(file).toJson().constData());
    }

    static void addRows()
    {
        QTest::addColumn<Response>("reply");
        QTest::addColumn<Held>("held");
        // Whether the list's entry of a1 carries its answers.
        QTest::addColumn<bool>("listsAnswers");
        QTest::newRow("200 with a2's record, a1 open") << takenWithA2() << Held::Open << true;
        QTest::newRow("200 with a2's record, a1 submitted") << takenWithA2() << Held::Submitted << true;
        QTest::newRow("200 with a2's record, a1 past its time") << takenWithA2() << Held::Expired << true;
        QTest::newRow("409 closed naming a2, a1 open") << closedNamingA2() << Held::Open << true;
        QTest::newRow("409 closed naming a2, a1 submitted") << closedNamingA2() << Held::Submitted << true;
        QTest::newRow("200 with a2's record, no answer to the question")
            << takenWithA2() << Held::NoAnswer << true;
        QTest::newRow("409 closed naming a2, no answer to the question")
            << closedNamingA2() << Held::NoAnswer << true;
        QTest::newRow("200 with a2's record, a list without a1") << takenWithA2() << Held::Unlisted << true;
        QTest::newRow("200 with an empty body, a1 open") << emptyBody() << Held::Open << true;
        QTest::newRow("200 with an empty body, a1 submitted") << emptyBody() << Held::Submitted << true;
        QTest::newRow("200 with an empty body, a1 past its time") << emptyBody() << Held::Expired << true;
        QTest::newRow("200 with an empty body, no answer to the question")
            << emptyBody() << Held::NoAnswer << true;
        QTest::newRow("200 with an empty body, a list without a1") << emptyBody() << Held::Unlisted << true;
        QTest::newRow("200 with an empty body, a1 open, listed without answers")
            << emptyBody() << Held::Open << false;
        QTest::newRow("200 with an empty body, a1 submitted, listed without answers")
            << emptyBody() << Held::Submitted << false;
        QTest::newRow("200 with an empty body, a1 past its time, listed without answers")
            << emptyBody() << Held::Expired << false;
        QTest::newRow("200 with an empty body, no answer, then listed without answers")
            << emptyBody() << Held::NoAnswer << false;
        QTest::newRow("200 with a1's record still open, a1 open") << takenWithA1Open() << Held::Open << true;
        QTest::newRow("200 with a1's record still open, a1 submitted")
            << takenWithA1Open() << Held::Submitted << true;
        QTest::newRow("200 with a2's record, a1 open, listed without answers")
            << takenWithA2() << Held::Open << false;
        QTest::newRow("409 closed naming a2, a1 submitted, listed without answers")
            << closedNamingA2() << Held::Submitted << false;
        // a1's own record that does not say it was submitted: no status, or past its time with
        // no submission time. The list says what became of a1.
        QTest::newRow("200 with a1's record without a status, a1 open")
            << takenWithA1Unstated(false) << Held::Open << true;
        QTest::newRow("200 with a1's record without a status, a1 submitted")
            << takenWithA1Unstated(false) << Held::Submitted << true;
        QTest::newRow("200 with a1's record without a status naming a submission time, a1 past its time")
            << takenWithA1Unstated(true) << Held::Expired << true;
        QTest::newRow("200 with a1's record without a status, listed without a status")
            << takenWithA1Unstated(false) << Held::Unstated << true;
        QTest::newRow("200 with a1's record past its time untimed, a1 past its time")
            << takenWithA1ExpiredUntimed() << Held::Expired << true;
        QTest::newRow("200 with a1's record past its time untimed, a1 submitted")
            << takenWithA1ExpiredUntimed() << Held::Submitted << true;
        QTest::newRow("200 with a1's record past its time untimed, a1 open")
            << takenWithA1ExpiredUntimed() << Held::Open << true;
        QTest::newRow("200 with a1's record past its time untimed, no answer to the question")
            << takenWithA1ExpiredUntimed() << Held::NoAnswer << true;
        QTest::newRow("200 with an empty body, listed without a status")
            << emptyBody() << Held::Unstated << false;
        // Listed as submitted with no time of the submission: it ended with a submission the record
        // does not date, and is said so, never as ended without one or not submitted.
        QTest::newRow("200 with a2's record, a1 submitted without its time")
            << takenWithA2() << Held::SubmittedWithoutTime << true;
        QTest::newRow("409 closed naming a2, a1 submitted without its time")
            << closedNamingA2() << Held::SubmittedWithoutTime << true;
        QTest::newRow("200 with an empty body, a1 submitted without its time")
            << emptyBody() << Held::SubmittedWithoutTime << true;
    }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }
    void init() { m_harness.init(); }
    void cleanup() { m_harness.cleanup(); }

    // Submit was pressed while the connection was down, and the page was left; at the next start
    // the owed submission goes with no page holding a1. The student hears once, and only what the
    // server holds.
    void withoutThePage_data() { addRows(); }

    void withoutThePage()
    {
        QFETCH(Response, reply);
        QFETCH(Held, held);
        QFETCH(bool, listsAnswers);
        m_harness.answerSubmit({reply});
        answerForA2();
        auto controller = m_harness.loaded(openDetails());
        QVERIFY(controller);
        controller->setAnswer(QStringLiteral("q3"), 2);
        // The submission never reaches the server.
        m_harness.cutLink();
        controller->submit();
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::OfflineReadOnly, 60000);
        m_harness.mendLink();
        QVERIFY(!m_harness.outbox().confirming(QuizControllerHarness::kQuizId, QStringLiteral("a1")));
        // Left: from now on no page holds a1. The process ends before any answer of the server
        // would send what is owed.
        controller.reset();
        verifyFile(QStringLiteral("ACTIVE"), true, false);
        m_harness.answerHistory({firstListing(held, listsAnswers)});
        const int lookupsBefore = lookups();

        QuizSubmissionOutbox &outbox = m_harness.restartOutbox({600000});
        QSignalSpy announced(&outbox, &QuizSubmissionOutbox::announced);

        if (untold(held)) {
            QTRY_COMPARE_WITH_TIMEOUT(lookups(), lookupsBefore + 1, 60000);
            QTRY_VERIFY_WITH_TIMEOUT(!outbox.sending(QuizControllerHarness::kQuizId, QStringLiteral("a1")),
                                     60000);
            QVERIFY(m_harness.settle());
            // Not known: still owed, in its file too, and nothing said. A record that does not say
            // is an answer of the server: the submission is not confirmed. Without one, the answer
            // that did not tell may have been a taking: the record is to be asked once the server
            // answers again, and nothing waits for the connection alone.
            QCOMPARE(outbox.owedCount(), 1);
            const bool unstated = held == Held::Unstated;
            QCOMPARE(outbox.unconfirmedCount(), unstated ? 1 : 0);
            QCOMPARE(outbox.firstUnconfirmedTitle(), unstated ? QStringLiteral("Sample quiz") : QString());
            QCOMPARE(outbox.uncheckedCount(), unstated ? 0 : 1);
            QCOMPARE(outbox.firstUncheckedTitle(), unstated ? QString() : QStringLiteral("Sample quiz"));
            QCOMPARE(outbox.waitingCount(), 0);
            QCOMPARE(outbox.firstWaitingTitle(), QString());
            QVERIFY(outbox.confirming(QuizControllerHarness::kQuizId, QStringLiteral("a1")));
            QCOMPARE(announced.size(), 0);
            QCOMPARE(submissionsOfA1(), 1);
            verifyFile(QStringLiteral("ACTIVE"), true, false);
            // And so does the file, for a quit now: what the answer claimed, for the record to weigh.
            QTRY_COMPARE_WITH_TIMEOUT(outbox.marksUnderWay(), 0, 60000);
            QCOMPARE(QuizControllerHarness::readSession(QuizControllerHarness::attemptFile())
                         .value(QStringLiteral("submissionUnconfirmed")),
                     QJsonValue(reply.status == 200 ? QStringLiteral("taken") : QStringLiteral("closed")));
            // Its next turn, once the server can be reached, asks again rather than sending.
            m_harness.answerHistory({attemptsListing(QStringLiteral("SUBMITTED"), listsAnswers)});
            outbox.send(QuizControllerHarness::kQuizId, QStringLiteral("a1"));
        }

        const bool open = held == Held::Open;
        const bool taken = reply.status == 200;
        QString word = kEndedWord;
        if (open)
            word = kNotTakenWord;
        else if (held == Held::SubmittedWithoutTime)
            word = kSubmittedWithoutTimeWord;
        else if (held != Held::Expired)
            word = taken ? kSubmittedWord : kAlreadySubmittedWord;
        QTRY_COMPARE_WITH_TIMEOUT(QuizControllerHarness::feedbackOf(announced), QStringList{word}, 60000);
        QCOMPARE(outbox.owedCount(), 0);
        QCOMPARE(outbox.unconfirmedCount(), 0);
        QCOMPARE(outbox.uncheckedCount(), 0);
        QCOMPARE(outbox.waitingCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(outbox.marksUnderWay(), 0, 60000);
        QVERIFY(m_harness.settle());

        // The try the unclear answer came to, and, while a1 stayed open, one more on a1's revision
        // as the server holds it; never a submission without end.
        QCOMPARE(submissionsOfA1(), open ? 2 : 1);
        if (open) {
            const QJsonObject last = QuizControllerHarness::bodyOf(
                m_harness.requestsTo(QuizControllerHarness::submitRoute()).last());
            QCOMPARE(last.value(QStringLiteral("baseRevision")), QJsonValue(4));
        }
        QCOMPARE(lookups(), lookupsBefore + (open || untold(held) ? 2 : 1));
        verifySubmissionsCarryEveryAnswer();
        verifyNothingReachedA2();
        const QString fileStatus = open ? QStringLiteral("ACTIVE") : statusOf(held);
        verifyFile(fileStatus, false, !open && held != Held::Expired && held != Held::SubmittedWithoutTime);
        // Said once; a later answer of the server brings nothing more.
        QVERIFY(m_harness.settle());
        QCOMPARE(announced.size(), 1);
    }

    // The page holds a1 while its submission is answered about a2. The page shows the results only
    // of a submission the server holds; otherwise it says the quiz was not submitted and offers to
    // submit again, which then goes to a1.
    void withThePage_data() { addRows(); }

    void withThePage()
    {
        QFETCH(Response, reply);
        QFETCH(Held, held);
        QFETCH(bool, listsAnswers);
        m_harness.answerSubmit({reply});
        answerForA2();
        QuizController::Intervals chosen = QuizControllerHarness::quietIntervals();
        chosen.owedSaveMs = 0;
        const auto controller = m_harness.loaded(openDetails(), chosen);
        QVERIFY(controller);
        m_harness.answerHistory({firstListing(held, listsAnswers)});
        QSignalSpy feedback(controller.get(), &QuizController::feedback);
        QSignalSpy announced(&m_harness.outbox(), &QuizSubmissionOutbox::announced);
        // Everything the page showed on the way.
        QList<QuizController::State> states;
        bool saidSubmitted = false;
        connect(controller.get(), &QuizController::changed, controller.get(), [&] {
            states.append(controller->state());
            saidSubmitted = saidSubmitted || controller->attemptSubmitted();
        });
        const int lookupsBefore = lookups();

        controller->setAnswer(QStringLiteral("q3"), 2);
        controller->submit();
        QCOMPARE(controller->state(), QuizController::Submitting);
        QTRY_VERIFY_WITH_TIMEOUT(controller->state() != QuizController::Submitting, 60000);
        QVERIFY(m_harness.settle());

        if (untold(held)) {
            // A list whose record of a1 says nothing of its end was read: the page says so, online;
            // no list, or one without a1, is no word of the server on a1.
            const bool unstated = held == Held::Unstated;
            QCOMPARE(controller->state(), QuizController::OfflineReadOnly);
            QCOMPARE(controller->errorMessage(), unstated ? kUnsaidOwedNotice : kNotConfirmedNotice);
            QCOMPARE(controller->online(), unstated);
            QCOMPARE(controller->attemptStandingUnknown(), unstated);
            QVERIFY(controller->submissionOwed());
            // The pages the student returns to say what this page says.
            QCOMPARE(m_harness.outbox().unconfirmedCount(), unstated ? 1 : 0);
            QCOMPARE(m_harness.outbox().uncheckedCount(), unstated ? 0 : 1);
            QCOMPARE(m_harness.outbox().waitingCount(), 0);
            QVERIFY(!saidSubmitted);
            QVERIFY(!states.contains(QuizController::Result));
            QCOMPARE(submissionsOfA1(), 1);
            verifyFile(unstated ? QString() : QStringLiteral("ACTIVE"), true, false);
            // Asked again: the server lists a1 as submitted, and the quiz shows it so.
            m_harness.answerHistory({attemptsListing(QStringLiteral("SUBMITTED"), listsAnswers)});
            m_harness.answerDetails(QuizControllerHarness::details(
                QuizControllerHarness::quiz(),
                {{QStringLiteral("attempt"), a1(QStringLiteral("SUBMITTED"), 4)}}));
            controller->retry();
            QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Result, 60000);
            QTRY_COMPARE_WITH_TIMEOUT(m_harness.outbox().owedCount(), 0, 60000);
            QVERIFY(m_harness.settle());
        }

        const bool open = held == Held::Open;
        QCOMPARE(QuizControllerHarness::feedbackOf(feedback), QStringList());
        QCOMPARE(announced.size(), 0);
        QCOMPARE(submissionsOfA1(), open ? 2 : 1);
        QVERIFY(lookups() > lookupsBefore);
        verifySubmissionsCarryEveryAnswer();
        verifyNothingReachedA2();
        // Every answer stays: the server's, and the one given here as the server's, or, beside the
        // record of an attempt that ended without it, as an answer that never reached the server.
        QCOMPARE(controller->answers().value(QStringLiteral("q1")), QVariant(1));
        QCOMPARE(controller->answers().value(QStringLiteral("q2")), QVariant(0));
        // The record of an attempt submitted without a time holds q3 as given here: it reached the
        // server, whatever its acknowledgement became.
        if (held == Held::Expired)
            QCOMPARE(controller->unsentAnswersCount(), 1);
        else
            QCOMPARE(controller->answers().value(QStringLiteral("q3")), QVariant(2));
        if (held == Held::SubmittedWithoutTime)
            QCOMPARE(controller->unsentAnswersCount(), 0);
        QCOMPARE(controller->attemptStanding(), standingOf(held));
        if (!open) {
            // Submitted only as the record says so with its time.
            const bool submitted = held == Held::Submitted || untold(held);
            QCOMPARE(controller->state(), QuizController::Result);
            QCOMPARE(controller->attemptSubmitted(), submitted);
            // Never said before the list said so, nor at all of an attempt that ended without it.
            QCOMPARE(saidSubmitted, submitted);
            QCOMPARE(controller->revision(), 4);
            QVERIFY(!controller->submissionNotTaken());
            verifyFile(statusOf(held), false, submitted);
            return;
        }

        QCOMPARE(controller->state(), QuizController::Active);
        QCOMPARE(controller->errorMessage(), kNotTakenNotice);
        QVERIFY(controller->submissionNotTaken());
        QVERIFY(controller->canEdit());
        QVERIFY(!controller->attemptSubmitted());
        QVERIFY(!saidSubmitted);
        QVERIFY(!states.contains(QuizController::Result));
        QCOMPARE(controller->revision(), 4);
        QVERIFY(!controller->submissionOwed());
        verifyFile(QStringLiteral("ACTIVE"), false, false);

        // Submit again, as the notice offers: it goes to a1, and the server takes it.
        m_harness.answerSubmit({QuizControllerHarness::json(a1(QStringLiteral("SUBMITTED"), 5))});
        controller->submit();
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Result, 60000);
        QVERIFY(controller->attemptSubmitted());
        QVERIFY(!controller->submissionNotTaken());
        QCOMPARE(controller->errorMessage(), QString());
        QCOMPARE(submissionsOfA1(), 3);
        const QJsonObject last =
            QuizControllerHarness::bodyOf(m_harness.requestsTo(QuizControllerHarness::submitRoute()).last());
        QCOMPARE(last.value(QStringLiteral("baseRevision")), QJsonValue(4));
        verifySubmissionsCarryEveryAnswer();
        verifyNothingReachedA2();
        verifyFile(QStringLiteral("SUBMITTED"), false, true);
    }

    // The page's submission never reached the server, and the student asked for the quiz again; before
    // that load is answered, the submission goes once more and the server takes it (or says a1 was
    // submitted). The load, answered as the server stood before, must not bring a1 back open or
    // say that it was not submitted.
    void aLoadAskedBeforeTheEndBringsNothingBack_data()
    {
        QTest::addColumn<Response>("answer");
        QTest::newRow("taken, with a1's record")
            << QuizControllerHarness::json(a1(QStringLiteral("SUBMITTED"), 4));
        // Its record is asked for in the list of the student's attempts, after the answer.
        QTest::newRow("taken, without a record")
            << QuizControllerHarness::json(QJsonObject{{QStringLiteral("ok"), true}});
        QTest::newRow("closed, with a1's record as submitted") << QuizControllerHarness::conflict(
            QStringLiteral("ATTEMPT_CLOSED"), a1(QStringLiteral("SUBMITTED"), 4));
    }

    void aLoadAskedBeforeTheEndBringsNothingBack()
    {
        QFETCH(Response, answer);
        const int loads = 2;
        m_harness.answerSubmit({answer});
        const auto controller = m_harness.loaded(openDetails());
        QVERIFY(controller);
        m_harness.answerHistory({attemptsListing(QStringLiteral("SUBMITTED"))});
        controller->setAnswer(QStringLiteral("q3"), 2);
        m_harness.cutLink();
        controller->submit();
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::OfflineReadOnly, 60000);
        m_harness.mendLink();
        // The load in flight is answered as the server stood before the submission; a later one
        // as it stands after.
        m_harness.answerDetails({QuizControllerHarness::held(QuizControllerHarness::json(openDetails())),
                                 QuizControllerHarness::json(QuizControllerHarness::details(
                                     QuizControllerHarness::quiz(),
                                     {{QStringLiteral("attempt"), a1(QStringLiteral("SUBMITTED"), 4)}}))});
        controller->retry();
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(QuizControllerHarness::detailsRoute()), 2, 60000);
        m_harness.outbox().send(QuizControllerHarness::kQuizId, QStringLiteral("a1"));
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Result, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(QuizControllerHarness::detailsRoute()), loads, 60000);
        QSignalSpy changes(controller.get(), &QuizController::stateChanged);

        server().release(QuizControllerHarness::detailsRoute());
        QVERIFY(m_harness.settle());
        QVERIFY(m_harness.settle());

        QCOMPARE(controller->state(), QuizController::Result);
        QCOMPARE(changes.size(), 0);
        QVERIFY(controller->attemptSubmitted());
        QVERIFY(!controller->submissionNotTaken());
        QCOMPARE(controller->errorMessage(), QString());
        QVERIFY(controller->online());
        QCOMPARE(server().requestCount(QuizControllerHarness::detailsRoute()), loads);
        QCOMPARE(submissionsOfA1(), 1);
        verifyFile(QStringLiteral("SUBMITTED"), false, true);
    }

    void aRecordWithoutAStatusEndsNothing_data()
    {
        QTest::addColumn<Owed>("owed");
        // The submissions of a1 the server gets in all: the outbox sends what is owed and not
        // waiting for a record once the server answers, and that one gets no answer here.
        QTest::addColumn<int>("sent");
        QTest::newRow("the submission lost on its way") << Owed::LostOnItsWay << 1;
        QTest::newRow("the answer and the list did not tell") << Owed::ListDidNotTell << 1;
        QTest::newRow("asked for in the file of the last run") << Owed::AskedInTheFile << 1;
    }

    // The quiz loaded again carries a1's record without a status, as the outbox's check reads it:
    // not known. The submission stays owed, in the file too, nothing calls a1 ended or submitted,
    // and nothing can be changed or submitted again meanwhile; the answers stay. A record that
    // says a1 was submitted then settles it.
    void aRecordWithoutAStatusEndsNothing()
    {
        QFETCH(Owed, owed);
        QFETCH(int, sent);
        QuizController::Intervals chosen = QuizControllerHarness::quietIntervals();
        chosen.owedSaveMs = 0;
        // Whatever goes out to a1 meanwhile gets no answer while the page is looked at.
        const Response unanswered = QuizControllerHarness::held(QuizControllerHarness::dropped());
        std::unique_ptr<QuizController> controller;
        if (owed == Owed::AskedInTheFile) {
            m_harness.answerSubmit({unanswered});
            QVERIFY(QuizControllerHarness::saveAttemptFile(
                {{QStringLiteral("attempt"), a1(QStringLiteral("ACTIVE"), 3)},
                 {QStringLiteral("answers"), QJsonObject{{QStringLiteral("q1"), 1},
                                                         {QStringLiteral("q2"), 0},
                                                         {QStringLiteral("q3"), 2}}},
                 {QStringLiteral("pending"), QJsonObject{{QStringLiteral("q3"), 2}}},
                 {QStringLiteral("submissionRequested"), true}}));
            controller = m_harness.makeController(chosen);
            controller->setQuizId(QuizControllerHarness::kQuizId);
        } else {
            const bool lost = owed == Owed::LostOnItsWay;
            m_harness.answerSubmit(lost ? QList<Response>{unanswered}
                                        : QList<Response>{emptyBody(), unanswered});
            controller = m_harness.loaded(openDetails(), chosen);
            QVERIFY(controller);
            m_harness.answerHistory({attemptsListing(QString())});
            controller->setAnswer(QStringLiteral("q3"), 2);
            // Lost on its way: it never reaches the server.
            if (lost)
                m_harness.cutLink();
            controller->submit();
            QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::OfflineReadOnly, 60000);
            if (lost)
                m_harness.mendLink();
            QVERIFY(m_harness.settle());
            QVERIFY(controller->submissionOwed());
        }
        QSignalSpy feedback(controller.get(), &QuizController::feedback);
        QList<QuizController::State> states;
        bool saidSubmitted = false;
        connect(controller.get(), &QuizController::changed, controller.get(), [&] {
            states.append(controller->state());
            saidSubmitted = saidSubmitted || controller->attemptSubmitted();
        });

        m_harness.answerDetails(QuizControllerHarness::details(
            QuizControllerHarness::quiz(), {{QStringLiteral("attempt"), a1(QString(), 4, false)}}));
        m_harness.answerHistory({attemptsListing(QString())});
        QVERIFY(m_harness.load(*controller));
        QVERIFY(m_harness.settle());

        QCOMPARE(controller->state(), QuizController::OfflineReadOnly);
        QCOMPARE(controller->errorMessage(), kUnsaidOwedNotice);
        QVERIFY(controller->online());
        QVERIFY(controller->attemptStandingUnknown());
        QVERIFY(!states.contains(QuizController::Result));
        QVERIFY(!saidSubmitted);
        QVERIFY(!controller->submissionUnrecorded());
        QVERIFY(!controller->canEdit());
        QVERIFY(controller->submissionOwed());
        QCOMPARE(m_harness.outbox().owedCount(), 1);
        QCOMPARE(controller->answers().value(QStringLiteral("q3")), QVariant(2));
        QCOMPARE(controller->unsentAnswersCount(), 1);
        verifyFile(std::nullopt, true, false);
        QTRY_COMPARE_WITH_TIMEOUT(submissionsOfA1(), sent, 60000);
        // Neither sent nor ended from here: Submit says why it waits.
        controller->submit();
        QCOMPARE(QuizControllerHarness::feedbackOf(feedback), QStringList{kUnknownStandingWord});
        QVERIFY(m_harness.settle());
        QCOMPARE(submissionsOfA1(), sent);
        QCOMPARE(controller->state(), QuizController::OfflineReadOnly);
        QVERIFY(controller->submissionOwed());

        // The record says a1 was submitted: that settles it.
        m_harness.answerDetails(QuizControllerHarness::details(
            QuizControllerHarness::quiz(),
            {{QStringLiteral("attempt"), a1(QStringLiteral("SUBMITTED"), 5)}}));
        QVERIFY(m_harness.load(*controller));
        QCOMPARE(controller->state(), QuizController::Result);
        QVERIFY(controller->attemptSubmitted());
        QVERIFY(!controller->attemptStandingUnknown());
        QVERIFY(!controller->submissionOwed());
        QCOMPARE(m_harness.outbox().owedCount(), 0);
        server().release(QuizControllerHarness::submitRoute());
        QVERIFY(m_harness.settle());
        verifyFile(QStringLiteral("SUBMITTED"), false, true);
        verifyNothingReachedA2();
    }

    void aSubmissionToldTakenMeetsTheRecordAsItNowStands_data()
    {
        // Where this computer was told the submission was taken: the file of an earlier release
        // (which took the answer's record past its time for a submission), or this page.
        QTest::addColumn<bool>("fromTheFile");
        // a1's record as the quiz now gives it, without a submission time.
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("submitted");
        QTest::addColumn<bool>("unrecorded");
        QTest::newRow("the file, past its time") << true << QStringLiteral("EXPIRED") << false << true;
        QTest::newRow("this page, past its time") << false << QStringLiteral("EXPIRED") << false << true;
        // The records that do not say it ended without one leave the word standing.
        QTest::newRow("this page, submitted without its time")
            << false << QStringLiteral("SUBMITTED") << true << false;
        QTest::newRow("the file, no status") << true << QString() << true << false;
        QTest::newRow("this page, no status") << false << QString() << true << false;
    }

    // This computer was told a1's submission was taken; the quiz, loaded again, gives a1's own
    // record. One past its time with no submission time says a1 ended without one: the page says
    // so, and not that it was submitted, and keeps the word it was given apart. Others leave it.
    void aSubmissionToldTakenMeetsTheRecordAsItNowStands()
    {
        QFETCH(bool, fromTheFile);
        QFETCH(QString, status);
        QFETCH(bool, submitted);
        QFETCH(bool, unrecorded);
        QuizController::Intervals chosen = QuizControllerHarness::quietIntervals();
        chosen.owedSaveMs = 0;
        QJsonObject now = a1(status, 5);
        now.remove(QStringLiteral("submittedAt"));
        const QJsonObject nowDetails =
            QuizControllerHarness::details(QuizControllerHarness::quiz(), {{QStringLiteral("attempt"), now}});
        std::unique_ptr<QuizController> controller;
        if (fromTheFile) {
            QJsonObject told = a1(QStringLiteral("EXPIRED"), 4);
            QVERIFY(QuizControllerHarness::saveAttemptFile(
                {{QStringLiteral("attempt"), told}, {QStringLiteral("submissionAccepted"), true}}));
            controller = m_harness.loaded(nowDetails, chosen);
            QVERIFY(controller);
        } else {
            m_harness.answerSubmit({QuizControllerHarness::json(a1(QStringLiteral("SUBMITTED"), 4))});
            controller = m_harness.loaded(openDetails(), chosen);
            QVERIFY(controller);
            controller->submit();
            QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Result, 60000);
            QVERIFY(controller->attemptSubmitted());
            // Refresh status.
            m_harness.answerDetails(nowDetails);
            QVERIFY(m_harness.load(*controller));
        }
        QVERIFY(m_harness.settle());

        QCOMPARE(controller->state(), QuizController::Result);
        QCOMPARE(controller->attemptSubmitted(), submitted);
        QCOMPARE(controller->submissionUnrecorded(), unrecorded);
        QVERIFY(!controller->attemptStandingUnknown());
        QCOMPARE(controller->errorMessage(), QString());
        QVERIFY(!controller->submissionOwed());
        // The file keeps the word this computer was given.
        const QJsonObject file = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
        QVERIFY(!file.value(QStringLiteral("submissionRequested")).toBool());
        QCOMPARE(file.value(QStringLiteral("submissionAccepted")), QJsonValue(true));
        // Refresh status again reads the same.
        m_harness.answerDetails(nowDetails);
        QVERIFY(m_harness.load(*controller));
        QCOMPARE(controller->attemptSubmitted(), submitted);
        QCOMPARE(controller->submissionUnrecorded(), unrecorded);
    }

    // An earlier release's file claiming the submission taken while the server lists the attempt
    // open claims nothing. (A success without a record is no claim at all: the rows above.)
    void aFileClaimingASubmissionTheServerDoesNotHoldClaimsNothing()
    {
        QuizController::Intervals chosen = QuizControllerHarness::quietIntervals();
        chosen.owedSaveMs = 0;
        QVERIFY(QuizControllerHarness::saveAttemptFile(
            {{QStringLiteral("attempt"), a1(QStringLiteral("ACTIVE"), 3)},
             {QStringLiteral("submissionAccepted"), true}}));
        const auto controller = m_harness.loaded(openDetails(), chosen);
        QVERIFY(controller);
        controller->setAnswer(QStringLiteral("q3"), 2);
        QVERIFY(!controller->attemptSubmitted());
        verifyFile(QStringLiteral("ACTIVE"), false, false);
        // Ended later without a submission, it is said to have ended without one.
        m_harness.answerDetails(QuizControllerHarness::details(
            QuizControllerHarness::quiz(), {{QStringLiteral("attempt"), a1(QStringLiteral("EXPIRED"), 4)}}));
        QVERIFY(m_harness.load(*controller));
        QCOMPARE(controller->state(), QuizController::Result);
        QVERIFY(!controller->attemptSubmitted());
    }
};

QTEST_GUILESS_MAIN(tst_QuizUnclearSubmission)
#include "tst_QuizUnclearSubmission.moc"
