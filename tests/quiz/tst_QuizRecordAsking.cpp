#include "quiz/QuizController.h"
#include "quiz/QuizSubmissionCheck.h"
#include "quiz/QuizSubmissionOutbox.h"
#include "tests/quiz/QuizControllerHarness.h"
#include "testsupport/RequestTimeOut.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using quorin::test::FixtureServer;
using quorin::test::QuizControllerHarness;
using Response = FixtureServer::Response;

Q_DECLARE_METATYPE(FixtureServer::Response)

namespace {

const QString kSubmittedAt = QStringLiteral("2024-05-01T10:30:00.000Z");
const QString kSubmittedWord = QStringLiteral("Your answers to “Sample quiz” were submitted.|success");
const QString kAlreadySubmittedWord =
    QStringLiteral("“Sample quiz” was already submitted, so nothing more was sent.|warning");
const QString kNotConfirmed = QStringLiteral("Whether your quiz was submitted is not confirmed yet. It will "
                                             "be checked when the server can be reached.");

// How the list of the student's attempts answers without telling what became of a1.
enum class Untold {
    // HTTP 500.
    ServerError,
    // A list without a1.
    LeftOut,
};

// How the try of a1's submission that may have been taken ended.
enum class Ending {
    // The server held it until the client gave it up by its time-out.
    TimedOut,
    // Its connection closed after the request went out, with no answer.
    Closed,
};

QJsonObject a1(const QString &status, int revision, const QDateTime &deadline = {})
{
    QJsonArray answers{QuizControllerHarness::answer(QStringLiteral("q1"), 1),
                       QuizControllerHarness::answer(QStringLiteral("q2"), 0)};
    if (status != QLatin1String("ACTIVE"))
        answers.append(QuizControllerHarness::answer(QStringLiteral("q3"), 2));
    QJsonObject attempt = QuizControllerHarness::attempt(QStringLiteral("a1"), status, answers);
    attempt.insert(QStringLiteral("revision"), revision);
    if (status == QLatin1String("SUBMITTED"))
        attempt.insert(QStringLiteral("submittedAt"), kSubmittedAt);
    if (deadline.isValid())
        attempt.insert(QStringLiteral("expiresAt"), deadline.toString(Qt::ISODateWithMs));
    return attempt;
}

Response submitted()
{
    return QuizControllerHarness::json(a1(QStringLiteral("SUBMITTED"), 5));
}

Response untoldList(Untold untold)
{
    if (untold == Untold::ServerError)
        return QuizControllerHarness::json(QJsonObject{{QStringLiteral("message"), QStringLiteral("Down")}},
                                           500);
    QJsonObject other = QuizControllerHarness::attempt(QStringLiteral("a2"), QStringLiteral("SUBMITTED"));
    other.insert(QStringLiteral("submittedAt"), QStringLiteral("2024-04-01T10:30:00.000Z"));
    return QuizControllerHarness::json(QJsonArray{other});
}

Response listing(const QJsonObject &record)
{
    return QuizControllerHarness::json(QJsonArray{record});
}

QString nameOf(Untold untold)
{
    return untold == Untold::ServerError ? QStringLiteral("the list answers 500")
                                         : QStringLiteral("the list leaves a1 out");
}

QString nameOf(Ending ending)
{
    return ending == Ending::TimedOut ? QStringLiteral("given up by its time-out")
                                      : QStringLiteral("its connection closed after it went out");
}

} // namespace

Q_DECLARE_METATYPE(Untold)
Q_DECLARE_METATYPE(Ending)

// A try of a1's submission may have been taken (given up by its time-out, or its connection closed
// after the request went out), and the attempt's own record, asked for before anything more is
// sent, does not tell: the list of the student's attempts answers 500, or leaves a1 out. The
// asking is bounded: after a few such reads, or as a1's end nears, the submission goes again, so
// the student's answers are never kept back until a1 ends without them; a record that tells first
// decides, and a refusal saying a1 is closed ends nothing until the record says so. What has been
// asked outlives a quit.
class tst_QuizRecordAsking : public QObject
{
    Q_OBJECT

private:
    QuizControllerHarness m_harness;

    FixtureServer &server() { return m_harness.server(); }

    int submissionsOfA1() { return int(m_harness.requestsTo(QuizControllerHarness::submitRoute()).size()); }

    static QJsonObject openDetails(const QDateTime &deadline = {})
    {
        return QuizControllerHarness::details(
            QuizControllerHarness::quiz(),
            {{QStringLiteral("activeAttempt"), a1(QStringLiteral("ACTIVE"), 3, deadline)}});
    }

    // The reads of the record that did not tell, as a1's file keeps them once every mark and write
    // is on disk; -1 when the file says no try is in question.
    int untoldReadsOnFile()
    {
        if (!QTest::qWaitFor([this] { return m_harness.outbox().marksUnderWay() == 0; }, 60000))
            return -2;
        QuizControllerHarness::flushSessionFiles();
        const QJsonObject file = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
        if (!file.contains(QStringLiteral("submissionUnconfirmed")))
            return -1;
        return file.value(QStringLiteral("submissionUntoldReads")).toInt(0);
    }

    // A page of a1 (with that end; none when invalid), q3 answered, whose first try ended so; its
    // second answer is `then`. Null when the page did not come to owing a submission in question.
    std::unique_ptr<QuizController> pageInQuestion(Ending ending, const Response &then,
                                                   const QDateTime &deadline = {})
    {
        m_harness.answerSubmit({ending == Ending::TimedOut ? QuizControllerHarness::held(submitted())
                                                           : QuizControllerHarness::dropped(),
                                then});
        auto controller = m_harness.loaded(openDetails(deadline));
        if (!controller)
            return nullptr;
        controller->setAnswer(QStringLiteral("q3"), 2);
        controller->submit();
        if (ending == Ending::TimedOut) {
            const bool reached = QTest::qWaitFor([this] { return submissionsOfA1() == 1; }, 60000);
            const bool ended = quorin::test::RequestTimeOut::endNow(m_harness.network(),
                                                                    QStringLiteral("attempts/a1/submit"));
            // Taken or not, the server's answer never reaches the client; a later answer marked held
            // waits again.
            server().release(QuizControllerHarness::submitRoute());
            server().holdAgain(QuizControllerHarness::submitRoute());
            if (!reached || !ended)
                return nullptr;
        }
        if (!QTest::qWaitFor([&controller] { return controller->state() == QuizController::OfflineReadOnly; },
                             60000) ||
            !m_harness.outbox().confirming(QuizControllerHarness::kQuizId, QStringLiteral("a1")))
            return nullptr;
        return controller;
    }

    // a1's submission settled as taken, with this many submissions of a1 in the server's log: the
    // marks and writes are on disk, and the file asks for nothing more.
    void verifyTakenWith(int submissions)
    {
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.outbox().marksUnderWay(), 0, 60000);
        QVERIFY(m_harness.settle());
        QCOMPARE(submissionsOfA1(), submissions);
        QuizControllerHarness::flushSessionFiles();
        const QJsonObject file = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
        QCOMPARE(file.value(QStringLiteral("submissionRequested")), QJsonValue(false));
        QCOMPARE(file.value(QStringLiteral("submissionAccepted")), QJsonValue(true));
        QVERIFY(!file.contains(QStringLiteral("submissionUnconfirmed")));
        QVERIFY(!file.contains(QStringLiteral("submissionUntoldReads")));
    }

    // One turn of the outbox with no page holding a1, as its back-off brings it: true once it has
    // come to rest or settled the submission.
    [[nodiscard]] bool turn(QuizSubmissionOutbox &outbox)
    {
        outbox.send(QuizControllerHarness::kQuizId, QStringLiteral("a1"));
        return QTest::qWaitFor(
                   [&outbox] {
                       return !outbox.sending(QuizControllerHarness::kQuizId, QStringLiteral("a1"));
                   },
                   60000) &&
               m_harness.settle();
    }

    // One turn with the page holding a1: Try again loads the quiz, and the answer has the outbox ask
    // the record. True once the page has come to rest.
    [[nodiscard]] bool turn(QuizController &controller)
    {
        controller.retry();
        return QTest::qWaitFor(
                   [&controller] {
                       return controller.state() == QuizController::OfflineReadOnly ||
                              controller.state() == QuizController::Result;
                   },
                   60000) &&
               QTest::qWaitFor(
                   [this] {
                       return !m_harness.outbox().sending(QuizControllerHarness::kQuizId,
                                                          QStringLiteral("a1"));
                   },
                   60000) &&
               m_harness.settle();
    }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }
    void init() { m_harness.init(); }
    void cleanup() { m_harness.cleanup(); }

    // The record does not tell, read after read: short of the bound nothing is sent and the count
    // is kept in a1's file; at the bound the submission goes again, on the body asked for, and is
    // taken. With no page holding a1 the outbox's turns read, with one the page's Try again does.
    void aRecordThatDoesNotTellHoldsTheSubmissionBackAFewReadsOnly_data()
    {
        QTest::addColumn<Untold>("untold");
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<bool>("withPage");
        for (const Untold untold : {Untold::ServerError, Untold::LeftOut}) {
            for (const Ending ending : {Ending::TimedOut, Ending::Closed}) {
                for (const bool withPage : {false, true}) {
                    const QString row = nameOf(untold) + QStringLiteral(", the try ") + nameOf(ending) +
                                        (withPage ? QStringLiteral(", the page open") : QString());
                    QTest::newRow(qPrintable(row)) << untold << ending << withPage;
                }
            }
        }
    }

    void aRecordThatDoesNotTellHoldsTheSubmissionBackAFewReadsOnly()
    {
        QFETCH(Untold, untold);
        QFETCH(Ending, ending);
        QFETCH(bool, withPage);
        auto controller = pageInQuestion(ending, submitted());
        QVERIFY(controller);
        QCOMPARE(controller->errorMessage(),
                 ending == Ending::TimedOut
                     ? QStringLiteral("Whether your quiz was submitted is not confirmed "
                                      "yet: the server did not answer in time. It will be "
                                      "checked when the server answers again.")
                     : kNotConfirmed);
        QSignalSpy announced(&m_harness.outbox(), &QuizSubmissionOutbox::announced);
        if (!withPage)
            controller.reset();
        m_harness.answerHistory({untoldList(untold)});
        QCOMPARE(submissionsOfA1(), 1);
        const QJsonObject asked =
            QuizControllerHarness::bodyOf(m_harness.requestsTo(QuizControllerHarness::submitRoute()).first());

        for (int read = 1; read < QuizSubmissionCheck::MaximumUntoldReads; ++read) {
            const QString step = QStringLiteral("read %1").arg(read);
            QVERIFY2(withPage ? turn(*controller) : turn(m_harness.outbox()), qPrintable(step));
            QVERIFY2(submissionsOfA1() == 1, qPrintable(step + QStringLiteral(": sent before the bound")));
            QVERIFY2(m_harness.outbox().confirming(QuizControllerHarness::kQuizId, QStringLiteral("a1")),
                     qPrintable(step + QStringLiteral(": no longer in question")));
            QVERIFY2(untoldReadsOnFile() == read,
                     qPrintable(step + QStringLiteral(": the file counts %1").arg(untoldReadsOnFile())));
            if (withPage) {
                QVERIFY2(controller->state() == QuizController::OfflineReadOnly, qPrintable(step));
                QVERIFY2(controller->errorMessage().startsWith(
                             QStringLiteral("Whether your quiz was submitted is not confirmed yet")),
                         qPrintable(step + QStringLiteral(": ") + controller->errorMessage()));
            }
        }
        QCOMPARE(announced.size(), 0);

        // The read at the bound sends it again; the server takes it.
        QVERIFY(withPage ? turn(*controller) : turn(m_harness.outbox()));
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.outbox().owedCount(), 0, 60000);
        QCOMPARE(submissionsOfA1(), 2);
        QCOMPARE(
            QuizControllerHarness::bodyOf(m_harness.requestsTo(QuizControllerHarness::submitRoute()).last()),
            asked);
        if (withPage) {
            QCOMPARE(controller->state(), QuizController::Result);
            QVERIFY(controller->attemptSubmitted());
            QCOMPARE(controller->errorMessage(), QString());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(QuizControllerHarness::feedbackOf(announced),
                                      QStringList{kSubmittedWord}, 60000);
        }
        verifyTakenWith(2);
    }

    // a1 ends ten minutes after the try in question; the outbox's next turn of its own would come
    // two minutes after each. A read far from the end asks again; the first read within the next
    // turn and the margin of the end sends, however few reads came before, and the answers are in
    // before a1 ends. Afterwards the record says a1 ended: by then it was taken.
    void theLastTurnBeforeTheEndSends_data()
    {
        QTest::addColumn<Untold>("untold");
        QTest::newRow(qPrintable(nameOf(Untold::ServerError))) << Untold::ServerError;
        QTest::newRow(qPrintable(nameOf(Untold::LeftOut))) << Untold::LeftOut;
    }

    void theLastTurnBeforeTheEndSends()
    {
        QFETCH(Untold, untold);
        QuizSubmissionOutbox &outbox = m_harness.restartOutbox({120000});
        const QDateTime deadline = m_harness.now.addSecs(600);
        auto controller = pageInQuestion(Ending::TimedOut, submitted(), deadline);
        QVERIFY(controller);
        controller.reset();
        QSignalSpy announced(&outbox, &QuizSubmissionOutbox::announced);
        m_harness.answerHistory({untoldList(untold)});

        QVERIFY(turn(outbox));
        QCOMPARE(submissionsOfA1(), 1);
        QCOMPARE(untoldReadsOnFile(), 1);

        // Two minutes and a half left: the next turn and the margin reach past the end.
        m_harness.now = deadline.addSecs(-150);
        QVERIFY(turn(outbox));
        QTRY_COMPARE_WITH_TIMEOUT(outbox.owedCount(), 0, 60000);
        QVERIFY2(m_harness.now < deadline, "the clock held before the end");
        QCOMPARE(submissionsOfA1(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(QuizControllerHarness::feedbackOf(announced), QStringList{kSubmittedWord},
                                  60000);

        // a1 ends; the record now says so, and nothing more is sent or said.
        m_harness.now = deadline.addSecs(60);
        m_harness.answerHistory({listing(a1(QStringLiteral("EXPIRED"), 5, deadline))});
        QVERIFY(turn(outbox));
        QVERIFY(m_harness.settle());
        QCOMPARE(submissionsOfA1(), 2);
        QCOMPARE(announced.size(), 1);
        const QJsonObject file = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
        QCOMPARE(file.value(QStringLiteral("submissionAccepted")), QJsonValue(true));
    }

    // The record tells before the bound: the server took the try in question, and nothing more
    // reaches it; or a1 is open, and the submission goes once more at once.
    void aRecordThatTellsBeforeTheBoundDecides_data()
    {
        QTest::addColumn<QList<Response>>("lists");
        QTest::addColumn<bool>("taken");
        const Response held = listing(a1(QStringLiteral("SUBMITTED"), 4));
        const Response open = listing(a1(QStringLiteral("ACTIVE"), 4));
        const Response error = untoldList(Untold::ServerError);
        const Response leftOut = untoldList(Untold::LeftOut);
        QTest::newRow("500, then submitted") << QList<Response>{error, held} << true;
        QTest::newRow("left out, then submitted") << QList<Response>{leftOut, held} << true;
        QTest::newRow("500, left out, then submitted") << QList<Response>{error, leftOut, held} << true;
        QTest::newRow("500, left out, then open") << QList<Response>{error, leftOut, open} << false;
    }

    void aRecordThatTellsBeforeTheBoundDecides()
    {
        QFETCH(QList<Response>, lists);
        QFETCH(bool, taken);
        // A second submission of a taken attempt is refused, as the platform does.
        auto controller = pageInQuestion(
            Ending::TimedOut, taken ? QuizControllerHarness::conflict(QStringLiteral("ATTEMPT_CLOSED"),
                                                                      a1(QStringLiteral("SUBMITTED"), 4))
                                    : submitted());
        QVERIFY(controller);
        controller.reset();
        QSignalSpy announced(&m_harness.outbox(), &QuizSubmissionOutbox::announced);
        m_harness.answerHistory(lists);

        for (qsizetype read = 0; read < lists.size(); ++read)
            QVERIFY2(turn(m_harness.outbox()), qPrintable(QStringLiteral("read %1").arg(read + 1)));

        QTRY_COMPARE_WITH_TIMEOUT(m_harness.outbox().owedCount(), 0, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(QuizControllerHarness::feedbackOf(announced), QStringList{kSubmittedWord},
                                  60000);
        QVERIFY(m_harness.settle());
        QCOMPARE(submissionsOfA1(), taken ? 1 : 2);
        if (!taken) {
            const QJsonObject last = QuizControllerHarness::bodyOf(
                m_harness.requestsTo(QuizControllerHarness::submitRoute()).last());
            QCOMPARE(last.value(QStringLiteral("baseRevision")), QJsonValue(4));
        }
    }

    // The server took the try in question, and the record cannot be read: at the bound the
    // submission goes again and is refused as closed. That ends nothing: still in question, in its
    // file too, with no word to the student and nothing more sent, however often the record is
    // asked for again; once it says a1 was submitted, it is settled so. A refusal that carries
    // a1's record saying it was submitted settles it at once.
    void aRefusalAfterTheBoundEndsNothingByItself_data()
    {
        QTest::addColumn<bool>("carriesTheRecord");
        QTest::newRow("closed, without a record") << false;
        QTest::newRow("closed, with a1's record as submitted") << true;
    }

    void aRefusalAfterTheBoundEndsNothingByItself()
    {
        QFETCH(bool, carriesTheRecord);
        auto controller = pageInQuestion(
            Ending::Closed, QuizControllerHarness::conflict(
                                QStringLiteral("ATTEMPT_CLOSED"),
                                carriesTheRecord ? a1(QStringLiteral("SUBMITTED"), 4) : QJsonObject(),
                                QStringLiteral("This attempt is closed.")));
        QVERIFY(controller);
        controller.reset();
        QuizSubmissionOutbox &outbox = m_harness.outbox();
        QSignalSpy announced(&outbox, &QuizSubmissionOutbox::announced);
        m_harness.answerHistory({untoldList(Untold::ServerError)});

        for (int read = 1; read <= QuizSubmissionCheck::MaximumUntoldReads; ++read)
            QVERIFY2(turn(outbox), qPrintable(QStringLiteral("read %1").arg(read)));
        QTRY_COMPARE_WITH_TIMEOUT(submissionsOfA1(), 2, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!outbox.sending(QuizControllerHarness::kQuizId, QStringLiteral("a1")),
                                 60000);
        QVERIFY(m_harness.settle());

        if (carriesTheRecord) {
            QTRY_COMPARE_WITH_TIMEOUT(QuizControllerHarness::feedbackOf(announced),
                                      QStringList{kAlreadySubmittedWord}, 60000);
            QCOMPARE(outbox.owedCount(), 0);
        } else {
            QCOMPARE(outbox.owedCount(), 1);
            QVERIFY(outbox.confirming(QuizControllerHarness::kQuizId, QStringLiteral("a1")));
            QCOMPARE(announced.size(), 0);
            QCOMPARE(QuizControllerHarness::readSession(QuizControllerHarness::attemptFile())
                         .value(QStringLiteral("submissionUnconfirmed")),
                     QJsonValue(QStringLiteral("closed")));
            // Asked again and again, past the bound: nothing more is sent.
            for (int read = 1; read <= QuizSubmissionCheck::MaximumUntoldReads + 1; ++read)
                QVERIFY2(turn(outbox), qPrintable(QStringLiteral("read %1 after the refusal").arg(read)));
            QCOMPARE(submissionsOfA1(), 2);
            QCOMPARE(outbox.owedCount(), 1);
            QCOMPARE(announced.size(), 0);
            // The record says a1 was submitted.
            m_harness.answerHistory({listing(a1(QStringLiteral("SUBMITTED"), 4))});
            QVERIFY(turn(outbox));
            QTRY_COMPARE_WITH_TIMEOUT(QuizControllerHarness::feedbackOf(announced),
                                      QStringList{kAlreadySubmittedWord}, 60000);
        }
        verifyTakenWith(2);
        QCOMPARE(QuizControllerHarness::readSession(QuizControllerHarness::attemptFile())
                     .value(QStringLiteral("attempt"))
                     .toObject()
                     .value(QStringLiteral("status")),
                 QJsonValue(QStringLiteral("SUBMITTED")));
    }

    // The client quits between the reads of a record that does not tell: the count outlives each
    // quit, so the read at the bound comes in whichever run, and the submission goes then. A quit
    // while that try is on its way leaves it in question: the next start asks the record first,
    // and a record that says a1 was submitted has nothing more sent.
    void theReadsOutliveAQuit_data()
    {
        QTest::addColumn<bool>("quitWhileItGoes");
        QTest::newRow("a quit between each read") << false;
        QTest::newRow("and a quit while the try at the bound is on its way") << true;
    }

    void theReadsOutliveAQuit()
    {
        QFETCH(bool, quitWhileItGoes);
        auto controller = pageInQuestion(
            Ending::TimedOut, quitWhileItGoes ? QuizControllerHarness::held(submitted()) : submitted());
        QVERIFY(controller);
        controller.reset();
        m_harness.answerHistory({untoldList(Untold::ServerError)});
        QVERIFY(turn(m_harness.outbox()));
        QCOMPARE(untoldReadsOnFile(), 1);

        // Each start reads the file and asks the record at once.
        for (int read = 2; read <= QuizSubmissionCheck::MaximumUntoldReads; ++read) {
            const QString step = QStringLiteral("start %1").arg(read);
            const int readsBefore = int(m_harness.requestsTo(QuizControllerHarness::attemptsRoute()).size());
            QuizSubmissionOutbox &outbox = m_harness.restartClient();
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             return m_harness.requestsTo(QuizControllerHarness::attemptsRoute()).size() >
                                    readsBefore;
                         },
                         60000),
                     qPrintable(step + QStringLiteral(": the record was not asked")));
            if (read < QuizSubmissionCheck::MaximumUntoldReads) {
                QVERIFY2(
                    QTest::qWaitFor(
                        [&] { return !outbox.sending(QuizControllerHarness::kQuizId, QStringLiteral("a1")); },
                        60000),
                    qPrintable(step + QStringLiteral(": the read did not come to rest")));
                QVERIFY2(submissionsOfA1() == 1,
                         qPrintable(step + QStringLiteral(": sent before the bound")));
                QVERIFY2(untoldReadsOnFile() == read,
                         qPrintable(step + QStringLiteral(": the file counts %1").arg(untoldReadsOnFile())));
            }
        }
        // The read at the bound, in the third run, sent it again.
        QTRY_COMPARE_WITH_TIMEOUT(submissionsOfA1(), 2, 60000);
        if (!quitWhileItGoes) {
            QTRY_COMPARE_WITH_TIMEOUT(m_harness.outbox().owedCount(), 0, 60000);
        } else {
            // Quit while it is held; the server took it, and its record now says so.
            m_harness.answerHistory({listing(a1(QStringLiteral("SUBMITTED"), 5))});
            QuizSubmissionOutbox &outbox = m_harness.restartClient();
            server().release(QuizControllerHarness::submitRoute());
            QSignalSpy announced(&outbox, &QuizSubmissionOutbox::announced);
            QTRY_COMPARE_WITH_TIMEOUT(QuizControllerHarness::feedbackOf(announced),
                                      QStringList{kSubmittedWord}, 60000);
        }
        verifyTakenWith(2);
    }
};

QTEST_GUILESS_MAIN(tst_QuizRecordAsking)
#include "tst_QuizRecordAsking.moc"
