/*
 * Checks how a quiz attempt is started: what the controller sends, when it refuses to send
 * anything, and what its state becomes after each kind of reply. Each test queues canned replies
 * on a fixture server, loads a controller from them, calls startAttempt() and then compares
 * signals, state and the requests that arrived. The replies must be queued before the call,
 * because the POST is answered from them. Starting is asynchronous, so results are polled or
 * waited for, and a claim that nothing more was sent is tested only after the harness has settled.
 */
#include "quiz/QuizController.h"
#include "quiz/QuizDomain.h"
#include "tests/quiz/QuizControllerHarness.h"

#include <QDir>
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

// Lets a QVariant carry a Response, which the data tables need for their Response and
// QList<Response> columns.
Q_DECLARE_METATYPE(FixtureServer::Response)

namespace {

// These texts are compared whole, joined to the severity with a '|', so a change of wording in the
// controller has to be made here too.
const QString kNeedsConnection = QStringLiteral("Internet connection is required to start the quiz.");
const QString kNeedsNickname = QStringLiteral("Enter a nickname to start this timed quiz.");
const QString kInvalidAttempt = QStringLiteral("The server returned an invalid quiz attempt.");

// A body that is not a JSON object, or cannot be parsed, comes back as an empty object. Where an
// empty body is the expected result, the raw bytes have to be compared as well.
QJsonObject bodyOf(const FixtureServer::Request &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace

class tst_QuizControllerStart : public QObject
{
    Q_OBJECT

private:
    // One harness serves all the tests; init() and cleanup() run around each test function and
    // each data row, so replies and requests are meant to belong to one run only.
    QuizControllerHarness m_harness;

    FixtureServer &server() { return m_harness.server(); }

    // A timed quiz whose window opened a minute ago and lasts an hour.
    QJsonObject timedQuiz(qint64 startsInSeconds = -60) const
    {
        // The offset is relative to the harness clock, not the computer's. The default of -60
        // leaves 3540 of the 3600 seconds; a positive offset such as 3600 puts the start an hour
        // ahead, so the quiz is not yet open.
        QJsonObject quiz = QuizControllerHarness::quiz(QStringLiteral("TIMED"));
        quiz.insert(QStringLiteral("startsAt"),
                    m_harness.now.addSecs(startsInSeconds).toString(Qt::ISODateWithMs));
        quiz.insert(QStringLiteral("durationSeconds"), 3600);
        return quiz;
    }

    // The caller owns the controller, and the tests check the pointer before using it. As a local
    // variable it is destroyed before cleanup() runs.
    std::unique_ptr<QuizController> loaded(const QJsonObject &details) { return m_harness.loaded(details); }

    [[nodiscard]] static Response startedAttempt(const QString &id = QStringLiteral("a-new"))
    {
        return QuizControllerHarness::json(QuizControllerHarness::attempt(id, QStringLiteral("ACTIVE")));
    }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }
    void init() { m_harness.init(); }
    void cleanup() { m_harness.cleanup(); }

    void timedQuizNeedsANickname()
    {
        // A usable reply is queued although no POST is expected, so a request sent by mistake
        // would start an attempt rather than fail for another reason.
        m_harness.answerStart({startedAttempt()});
        const auto controller = loaded(QuizControllerHarness::details(timedQuiz()));
        QVERIFY(controller);
        QVERIFY(controller->available());
        QSignalSpy feedback(controller.get(), &QuizController::feedback);

        // A nickname of spaces only and the default argument are both treated as missing, and each
        // call gives its own warning.
        controller->startAttempt(QStringLiteral("   "));
        controller->startAttempt();

        QCOMPARE(QuizControllerHarness::feedbackOf(feedback),
                 QStringList({kNeedsNickname + QStringLiteral("|warning"),
                              kNeedsNickname + QStringLiteral("|warning")}));
        QVERIFY(!controller->startingAttempt());
        // Requests leave asynchronously, so looking at the posts straight after the calls could
        // miss one still on its way.
        QVERIFY(m_harness.settle());
        QVERIFY(m_harness.posts().isEmpty());
    }

    void timedQuizSendsTheTrimmedNickname()
    {
        // The held reply keeps the start in flight until release(), which makes the time between
        // sending and answering observable.
        m_harness.answerStart({QuizControllerHarness::held(startedAttempt())});
        const auto controller = loaded(QuizControllerHarness::details(timedQuiz()));
        QVERIFY(controller);
        QSignalSpy changed(controller.get(), &QuizController::changed);

        controller->startAttempt(QStringLiteral(" bob "));
        QVERIFY(controller->startingAttempt());
        // The flag is raised and announced once within the call itself, before any reply can
        // arrive.
        QCOMPARE(changed.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.posts().size(), 1, 60000);
        // The request has reached the server but is unanswered: the flag stays up and the state
        // stays Ready, as only the reply makes the attempt Active.
        QVERIFY(controller->startingAttempt());
        QCOMPARE(controller->state(), QuizController::Ready);

        server().release(QuizControllerHarness::attemptsRoute());
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Active, 60000);
        QVERIFY(!controller->startingAttempt());
        const QList<FixtureServer::Request> posts = m_harness.posts();
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().path, QByteArray("/api/v1/quizzes/q/attempts"));
        // The whole object is compared, so an extra member would fail too; " bob " has become
        // "bob".
        QCOMPARE(bodyOf(posts.first()), (QJsonObject{{QStringLiteral("nickname"), QStringLiteral("bob")}}));
    }

    void ordinaryQuizSendsAnEmptyBodyOnce()
    {
        m_harness.answerStart({startedAttempt()});
        const auto controller = loaded(QuizControllerHarness::details(QuizControllerHarness::quiz()));
        QVERIFY(controller);
        QSignalSpy feedback(controller.get(), &QuizController::feedback);

        controller->startAttempt(QStringLiteral("bob"));
        // The second call comes while the first is still in flight. It is dropped silently: one
        // POST, no feedback.
        controller->startAttempt(QStringLiteral("bob"));

        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Active, 60000);
        // The first reply alone makes the state Active, so a second POST could still be under way
        // here.
        QVERIFY(m_harness.settle());
        const QList<FixtureServer::Request> posts = m_harness.posts();
        QCOMPARE(posts.size(), 1);
        QCOMPARE(bodyOf(posts.first()), QJsonObject());
        // An unreadable body would also pass the comparison above; the bytes show that a real
        // empty object was sent and the nickname left out.
        QCOMPARE(posts.first().body, QByteArray("{}"));
        QCOMPARE(feedback.size(), 0);
    }

    void idTravelsAsOneEncodedSegment()
    {
        // Unencoded, the slash in "a/b?x" would split the id into two path segments and the
        // question mark would begin a query. The replies are registered under the encoded form.
        const QString encoded = QStringLiteral("a%2Fb%3Fx");
        m_harness.answerDetails(QuizControllerHarness::details(QuizControllerHarness::quiz()), encoded);
        m_harness.answerHistory({QuizControllerHarness::json(QJsonArray())}, encoded);
        m_harness.answerStart({startedAttempt()}, encoded);
        auto controller = m_harness.makeController();
        controller->setQuizId(QStringLiteral("a/b?x"));
        QVERIFY(m_harness.load(*controller));

        controller->startAttempt();

        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Active, 60000);
        QVERIFY(m_harness.settle());
        // The full list in order: details, history, then the start. It also shows that a
        // successful start is not followed by another load.
        QCOMPARE(m_harness.sent(),
                 QStringList({"GET /api/v1/quizzes/a%2Fb%3Fx", "GET /api/v1/quizzes/a%2Fb%3Fx/attempts",
                              "POST /api/v1/quizzes/a%2Fb%3Fx/attempts"}));
    }

    void refusalsSendNothing_data()
    {
        // Each row describes what the load receives, the state it must lead to, and the one
        // feedback message a start from that state must give.
        QTest::addColumn<QList<Response>>("detailsAnswers");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("severity");

        QTest::newRow("after a failed load")
            << QList<Response>{Response(404)} << int(QuizController::Failed)
            << QStringLiteral("The quiz could not be loaded. Press Retry to load it again.")
            << QStringLiteral("error");
        // An open attempt and a leaderboard-only quiz are refused with the same connection
        // message, even though the server is answering.
        QTest::newRow("attempt open")
            << QList<Response>{QuizControllerHarness::json(QuizControllerHarness::details(
                   QuizControllerHarness::quiz(),
                   {{QStringLiteral("activeAttempt"),
                     QuizControllerHarness::attempt(QStringLiteral("a1"), QStringLiteral("ACTIVE"))}}))}
            << int(QuizController::Active) << kNeedsConnection << QStringLiteral("error");
        QTest::newRow("leaderboard")
            << QList<Response>{QuizControllerHarness::json(QuizControllerHarness::details(
                   QuizControllerHarness::quiz(), {{QStringLiteral("leaderboardOnly"), true}}))}
            << int(QuizController::Leaderboard) << kNeedsConnection << QStringLiteral("error");
        // The message is filled in by the test: it names the local start time.
        QTest::newRow("timed quiz before its start")
            << QList<Response>{QuizControllerHarness::json(QuizControllerHarness::details(timedQuiz(3600)))}
            << int(QuizController::Ready) << QString() << QStringLiteral("warning");
    }

    void refusalsSendNothing()
    {
        QFETCH(QList<Response>, detailsAnswers);
        QFETCH(int, state);
        QFETCH(QString, message);
        QFETCH(QString, severity);
        m_harness.answerDetails(detailsAnswers);
        m_harness.answerHistory({QuizControllerHarness::json(QJsonArray())});
        // A start would succeed if it were sent, so the empty list of posts at the end comes from
        // the controller's refusal.
        m_harness.answerStart({startedAttempt()});
        auto controller = m_harness.makeController();
        controller->setQuizId(QuizControllerHarness::kQuizId);
        QVERIFY(m_harness.load(*controller));
        QCOMPARE(int(controller->state()), state);
        // An empty message marks the row whose text depends on the time zone. The expected text is
        // taken from the controller, and the prefix check keeps an empty or unrelated text from
        // passing.
        if (message.isEmpty()) {
            QVERIFY(!controller->available());
            message = controller->availabilityMessage();
            QVERIFY(message.startsWith(QStringLiteral("This quiz starts at ")));
        }
        // The spies are created after the load, so its own signals are not counted.
        QSignalSpy feedback(controller.get(), &QuizController::feedback);
        QSignalSpy changed(controller.get(), &QuizController::changed);

        controller->startAttempt(QStringLiteral("bob"));

        QCOMPARE(QuizControllerHarness::feedbackOf(feedback),
                 QStringList{message + QLatin1Char('|') + severity});
        // A refusal changes nothing the page shows, so it must not emit changed() either.
        QCOMPARE(changed.size(), 0);
        QVERIFY(!controller->startingAttempt());
        QVERIFY(m_harness.settle());
        QVERIFY(m_harness.posts().isEmpty());
    }

    void unusableStartRepliesReturnToReady_data()
    {
        QTest::addColumn<Response>("reply");
        QTest::addColumn<QString>("message");
        // The message in the server's error body reaches the user as it is, in place of a general
        // text.
        QTest::newRow("server error")
            << QuizControllerHarness::json(QJsonObject{{QStringLiteral("message"), QStringLiteral("Down")}},
                                           500)
            << QStringLiteral("Down");
        QTest::newRow("empty object") << QuizControllerHarness::json(QJsonObject()) << kInvalidAttempt;
        // The id is the number 42, not a string, and is treated as missing.
        QTest::newRow("attempt without an id")
            << QuizControllerHarness::json(QJsonObject{{QStringLiteral("id"), 42},
                                                       {QStringLiteral("status"), QStringLiteral("ACTIVE")}})
            << kInvalidAttempt;
        // Status 200 is not enough: a reply that holds no JSON object is rejected like an invalid
        // attempt.
        QTest::newRow("not JSON") << Response(200, "<html></html>", "text/html") << kInvalidAttempt;
    }

    void unusableStartRepliesReturnToReady()
    {
        QFETCH(Response, reply);
        QFETCH(QString, message);
        m_harness.answerStart({reply});
        const auto controller = loaded(QuizControllerHarness::details(QuizControllerHarness::quiz()));
        QVERIFY(controller);
        QSignalSpy feedback(controller.get(), &QuizController::feedback);
        const int before = server().totalRequestCount();

        controller->startAttempt();
        // wait() returns true only for a signal emitted after it is called, so this also shows
        // that the failure is reported asynchronously.
        QVERIFY(feedback.wait(60000));

        QCOMPARE(QuizControllerHarness::feedbackOf(feedback),
                 QStringList{message + QStringLiteral("|error")});
        QCOMPARE(controller->state(), QuizController::Ready);
        // The failure is told through feedback() alone. The page keeps no lasting error and, even
        // after a 500, still counts as online, so the start can be tried again.
        QCOMPARE(controller->errorMessage(), QString());
        QVERIFY(!controller->startingAttempt());
        QVERIFY(controller->online());
        QVERIFY(m_harness.waitForRequests(before + 1));
        // Pending session writes are flushed first; otherwise a file about to be written would go
        // unnoticed. A rejected attempt must leave no session folder at all.
        QuizControllerHarness::flushSessionFiles();
        QVERIFY(!QDir(QuizControllerHarness::dataFolder() + QStringLiteral("/quiz-sessions")).exists());
    }

    void startedAttemptReplacesWhatTheEarlierOneLeft()
    {
        // The earlier, finished attempt comes back from its session file with marks, struck-out
        // options, questions under review and the question on screen.
        const QString earlierFile =
            QuizControllerHarness::sessionFile(QStringLiteral("u1"), QStringLiteral("a-old"));
        // Every kind of leftover gets a value of its own, so each check after the start can tell a
        // cleared member from one that was never filled.
        QVERIFY(QuizDomain::saveSession(
            earlierFile,
            QuizControllerHarness::session(
                QStringLiteral("a-old"),
                {{QStringLiteral("answers"), QJsonObject{{QStringLiteral("q1"), 2}}},
                 {QStringLiteral("pending"), QJsonObject{{QStringLiteral("q2"), 1}}},
                 {QStringLiteral("selfGrades"), QJsonObject{{QStringLiteral("q3"), true}}},
                 {QStringLiteral("markedQuestionIds"), QJsonArray{QStringLiteral("q1")}},
                 {QStringLiteral("eliminatedOptions"), QJsonObject{{QStringLiteral("q2"), QJsonArray{0}}}},
                 {QStringLiteral("reviewQuestionIds"), QJsonArray{QStringLiteral("q4")}},
                 {QStringLiteral("currentQuestionIndex"), 2}})));
        const auto controller = loaded(QuizControllerHarness::details(
            QuizControllerHarness::quiz(),
            {{QStringLiteral("attempt"),
              QuizControllerHarness::attempt(QStringLiteral("a-old"), QStringLiteral("SUBMITTED"))}}));
        QVERIFY(controller);
        QCOMPARE(controller->state(), QuizController::Result);
        // Shows that the session file was really read; without this, the later checks for empty
        // lists would prove nothing.
        QCOMPARE(controller->reviewQuestionIds(), QVariantList{QStringLiteral("q4")});

        // The page shows the start panel again once the server reports no attempt.
        m_harness.answerDetails(QuizControllerHarness::details(QuizControllerHarness::quiz()));
        // The same controller is loaded again, and the mark on q1 outlives this load. Clearing is
        // therefore the task of the start, not of the load.
        QVERIFY(m_harness.load(*controller));
        QCOMPARE(controller->state(), QuizController::Ready);
        QCOMPARE(controller->markedQuestionIds(), QVariantList{QStringLiteral("q1")});

        // The new attempt brings an answer to q5, a question the old session did not touch. If
        // answers were merged rather than replaced, q1 or q2 would show up beside it.
        QJsonObject started = QuizControllerHarness::attempt(
            QStringLiteral("a-new"), QStringLiteral("ACTIVE"),
            QJsonArray{QuizControllerHarness::answer(QStringLiteral("q5"), 1)});
        started.insert(QStringLiteral("revision"), 1);
        m_harness.answerStart({QuizControllerHarness::json(started)});
        QSignalSpy feedback(controller.get(), &QuizController::feedback);
        controller->startAttempt();
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Active, 60000);

        QCOMPARE(controller->errorMessage(), QString());
        QCOMPARE(controller->answers(), (QVariantMap{{QStringLiteral("q5"), 1}}));
        QCOMPARE(controller->selfGrades(), QVariantMap());
        QCOMPARE(controller->markedQuestionIds(), QVariantList());
        QCOMPARE(controller->eliminatedOptions(), QVariantMap());
        QCOMPARE(controller->reviewQuestionIds(), QVariantList());
        QCOMPARE(controller->revision(), 1);
        // The position is the exception: the index 2 of the earlier attempt is carried over while
        // the marks, grades and answers are dropped.
        QCOMPARE(controller->currentQuestionIndex(), 2);
        QVERIFY(controller->canEdit());
        QCOMPARE(feedback.size(), 0);

        const QString file =
            QuizControllerHarness::sessionFile(QStringLiteral("u1"), QStringLiteral("a-new"));
        // From now on the controller writes to the new attempt's file, named by user and attempt
        // id, so the old session is not overwritten.
        QCOMPARE(controller->localPath(), file);
        const QJsonObject saved = QuizControllerHarness::readSession(file);
        QCOMPARE(saved.value(QStringLiteral("attemptId")).toString(), QStringLiteral("a-new"));
        QCOMPARE(saved.value(QStringLiteral("pending")).toObject(), QJsonObject());
        QCOMPARE(saved.value(QStringLiteral("markedQuestionIds")).toArray(), QJsonArray());
        // The carried-over position is saved under the new attempt too; the default of -1 sets a
        // missing member apart from index 0.
        QCOMPARE(saved.value(QStringLiteral("currentQuestionIndex")).toInt(-1), 2);
    }
};

// Runs the tests with an event loop but no GUI, which the signals and network replies need. The
// moc include has to follow because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_QuizControllerStart)
#include "tst_QuizControllerStart.moc"
