#include "quiz/QuizController.h"
#include "tests/quiz/QuizControllerHarness.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <memory>

using quorin::test::FixtureServer;
using quorin::test::NetworkManagerHarness;
using quorin::test::QuizControllerHarness;
using Response = FixtureServer::Response;

namespace {

const QString kTimeUpSubmitting = QStringLiteral("Time is up. Submitting saved answers…");
const QString kTimeUpNotSubmitted =
    QStringLiteral("Time is up, and your answers could not be submitted yet.");

// Ticks every 20 ms; the clock moves only when a test moves it.
QuizController::Intervals ticking()
{
    QuizController::Intervals chosen = QuizControllerHarness::quietIntervals();
    chosen.countdownMs = 20;
    return chosen;
}

} // namespace

// The countdown to an attempt's deadline or a timed quiz's start, and what happens when it ends.
class tst_QuizCountdown : public QObject
{
    Q_OBJECT

private:
    QuizControllerHarness m_harness;

    FixtureServer &server() { return m_harness.server(); }

    QJsonObject openAttempt(const QJsonValue &expiresAt) const
    {
        QJsonObject attempt =
            QuizControllerHarness::attempt(QStringLiteral("a1"), QStringLiteral("ACTIVE"),
                                           {QuizControllerHarness::answer(QStringLiteral("q1"), 1)});
        if (!expiresAt.isUndefined())
            attempt.insert(QStringLiteral("expiresAt"), expiresAt);
        return attempt;
    }

    QString timeText(qint64 secondsFromNow) const
    {
        return m_harness.now.addSecs(secondsFromNow).toString(Qt::ISODateWithMs);
    }

    QJsonObject timedQuizStarting(qint64 secondsFromNow) const
    {
        QJsonObject quiz = QuizControllerHarness::quiz(QStringLiteral("TIMED"));
        quiz.insert(QStringLiteral("startsAt"), timeText(secondsFromNow));
        quiz.insert(QStringLiteral("durationSeconds"), 3600);
        return QuizControllerHarness::details(quiz);
    }

    // The estimate of the server's time follows the answers' Date; the server's time is now, in
    // whole seconds as a Date carries it, with the elapsed-time clock at 5 s.
    QDateTime followServerDates()
    {
        m_harness.estimateFromDates();
        m_harness.elapsedMs = 5000;
        return QDateTime::fromSecsSinceEpoch(m_harness.now.toSecsSinceEpoch(), QTimeZone::utc());
    }

    // The quiz with an open attempt due at the deadline, its answer stamped with detailsDate and
    // the history's with historyDate (held until released when asked).
    void answerDatedAttempt(const QString &deadline, const QDateTime &detailsDate,
                            const QDateTime &historyDate, bool holdHistory = false)
    {
        m_harness.answerDetails({QuizControllerHarness::dated(
            QuizControllerHarness::json(QuizControllerHarness::details(
                QuizControllerHarness::quiz(), {{QStringLiteral("activeAttempt"), openAttempt(deadline)}})),
            detailsDate)});
        const Response history =
            QuizControllerHarness::dated(QuizControllerHarness::json(QJsonArray()), historyDate);
        m_harness.answerHistory({holdHistory ? QuizControllerHarness::held(history) : history});
    }

    std::unique_ptr<QuizController> loadedAttempt(const QJsonValue &expiresAt)
    {
        return m_harness.loaded(
            QuizControllerHarness::details(QuizControllerHarness::quiz(),
                                           {{QStringLiteral("activeAttempt"), openAttempt(expiresAt)}}),
            ticking());
    }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }
    void init() { m_harness.init(); }
    void cleanup() { m_harness.cleanup(); }

    void passedDeadlineSubmitsOnLoad()
    {
        m_harness.answerDetails(QuizControllerHarness::details(
            QuizControllerHarness::quiz(), {{QStringLiteral("activeAttempt"), openAttempt(timeText(-10))}}));
        m_harness.answerHistory({QuizControllerHarness::json(QJsonArray())});
        m_harness.answerSubmit({QuizControllerHarness::held(Response(500))});
        auto controller = m_harness.makeController(ticking());
        controller->setQuizId(QuizControllerHarness::kQuizId);
        QList<bool> editableThen;
        connect(controller.get(), &QuizController::submissionStarting, controller.get(), [&] {
            editableThen.append(controller->canEdit());
            controller->setAnswer(QStringLiteral("q2"), QStringLiteral("typed"));
        });

        controller->open();
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Submitting, 60000);

        QCOMPARE(controller->errorMessage(), kTimeUpSubmitting);
        QCOMPARE(controller->remainingSeconds(), 0);
        QVERIFY(!controller->canEdit());
        QVERIFY(!controller->timerForTests(QuizController::Timer::Countdown).active);
        QCOMPARE(editableThen, QList<bool>{true});
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(QuizControllerHarness::submitRoute()), 1, 60000);
        const QJsonArray answers =
            QuizControllerHarness::bodyOf(server().requests(QuizControllerHarness::submitRoute()).first())
                .value(QStringLiteral("answers"))
                .toArray();
        QCOMPARE(answers.size(), 2);
        QCOMPARE(answers.at(1).toObject().value(QStringLiteral("answer")),
                 QJsonValue(QStringLiteral("typed")));
    }

    void deadlineAheadCountsDown()
    {
        const auto controller = loadedAttempt(timeText(30));
        QVERIFY(controller);
        QCOMPARE(controller->remainingSeconds(), 30);
        QVERIFY(controller->timerForTests(QuizController::Timer::Countdown).active);

        m_harness.now = m_harness.now.addSecs(1);
        QTRY_COMPARE_WITH_TIMEOUT(controller->remainingSeconds(), 29, 60000);
        QCOMPARE(controller->state(), QuizController::Active);
    }

    // The computer's clock is ten minutes off the server's, either way: the deadline is the
    // server's. The time left follows the server's Date and the elapsed-time clock, a change of
    // the computer's clock changes nothing, and time is up only at the server's deadline.
    void deadlineIsTheServers_data()
    {
        QTest::addColumn<qint64>("computerAheadBy");
        QTest::newRow("server ten minutes behind") << qint64(600);
        QTest::newRow("server ten minutes ahead") << qint64(-600);
    }

    void deadlineIsTheServers()
    {
        QFETCH(qint64, computerAheadBy);
        const QDateTime serverNow = followServerDates();
        m_harness.now = serverNow.addSecs(computerAheadBy);
        answerDatedAttempt(serverNow.addSecs(1800).toString(Qt::ISODateWithMs), serverNow, serverNow);
        m_harness.answerSubmit({QuizControllerHarness::held(QuizControllerHarness::json(QJsonObject()))});
        auto controller = m_harness.makeController(ticking());
        controller->setQuizId(QuizControllerHarness::kQuizId);
        QVERIFY(m_harness.load(*controller));
        // The history's answer agrees before the test's elapsed-time clock moves on: a stamp that
        // arrived after a jump of it would tell a time long past.
        QTRY_VERIFY_WITH_TIMEOUT(m_harness.serverTime().confirmed(), 60000);

        QCOMPARE(controller->state(), QuizController::Active);
        QCOMPARE(controller->remainingSeconds(), 1800);

        // The computer's clock is set past the deadline: a tick reads it and counts on.
        m_harness.now = serverNow.addSecs(7200);
        m_harness.elapsedMs += 1000;
        QTRY_COMPARE_WITH_TIMEOUT(controller->remainingSeconds(), 1799, 60000);
        m_harness.elapsedMs += 1798000;
        QTRY_COMPARE_WITH_TIMEOUT(controller->remainingSeconds(), 1, 60000);
        QCOMPARE(controller->state(), QuizController::Active);
        QVERIFY(controller->canEdit());
        QVERIFY(m_harness.settle());
        QCOMPARE(server().requestCount(QuizControllerHarness::submitRoute()), 0);

        m_harness.elapsedMs += 1000;
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Submitting, 60000);
        QCOMPARE(controller->errorMessage(), kTimeUpSubmitting);
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(QuizControllerHarness::submitRoute()), 1, 60000);
    }

    // A timed quiz is open by the server's clock, whatever the computer's says.
    void timedQuizWindowIsTheServers_data()
    {
        QTest::addColumn<qint64>("computerAheadBy");
        QTest::addColumn<qint64>("startedAgo");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("message");
        const QString open = QStringLiteral("The deadline is based on the official quiz start time.");
        QTest::newRow("computer forty minutes fast, quiz open")
            << qint64(2400) << qint64(1800) << true << open;
        QTest::newRow("computer forty minutes slow, quiz open")
            << qint64(-2400) << qint64(60) << true << open;
        QTest::newRow("computer forty minutes slow, quiz over")
            << qint64(-2400) << qint64(3600) << false << QStringLiteral("This quiz has expired.");
    }

    void timedQuizWindowIsTheServers()
    {
        QFETCH(qint64, computerAheadBy);
        QFETCH(qint64, startedAgo);
        QFETCH(bool, available);
        QFETCH(QString, message);
        const QDateTime serverNow = followServerDates();
        m_harness.now = serverNow.addSecs(computerAheadBy);
        QJsonObject quiz = QuizControllerHarness::quiz(QStringLiteral("TIMED"));
        quiz.insert(QStringLiteral("startsAt"), serverNow.addSecs(-startedAgo).toString(Qt::ISODateWithMs));
        quiz.insert(QStringLiteral("durationSeconds"), 3600);
        m_harness.answerDetails({QuizControllerHarness::dated(
            QuizControllerHarness::json(QuizControllerHarness::details(quiz)), serverNow)});
        m_harness.answerHistory(
            {QuizControllerHarness::dated(QuizControllerHarness::json(QJsonArray()), serverNow)});
        auto controller = m_harness.makeController(ticking());
        controller->setQuizId(QuizControllerHarness::kQuizId);
        QVERIFY(m_harness.load(*controller));

        QCOMPARE(controller->state(), QuizController::Ready);
        // The history's answer is the second to tell the time; then the window is judged.
        QTRY_VERIFY_WITH_TIMEOUT(m_harness.serverTime().confirmed(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(controller->available(), available, 60000);
        QCOMPARE(controller->availabilityMessage(), message);
    }

    // The page's own two answers disagreed on the time, so the window was left to the server. An
    // answer to another request of the client confirms the time later: the page says at once that
    // the quiz is over, with no answer or tick of its own.
    void windowFollowsATimeConfirmedLater()
    {
        const QDateTime serverNow = followServerDates();
        QJsonObject quiz = QuizControllerHarness::quiz(QStringLiteral("TIMED"));
        quiz.insert(QStringLiteral("startsAt"), serverNow.addSecs(-7200).toString(Qt::ISODateWithMs));
        quiz.insert(QStringLiteral("durationSeconds"), 3600);
        m_harness.answerDetails({QuizControllerHarness::dated(
            QuizControllerHarness::json(QuizControllerHarness::details(quiz)), serverNow.addSecs(3600))});
        m_harness.answerHistory(
            {QuizControllerHarness::dated(QuizControllerHarness::json(QJsonArray()), serverNow)});
        const QString elsewhere = NetworkManagerHarness::route(QStringLiteral("elsewhere"));
        server().setResponse(
            elsewhere, QuizControllerHarness::dated(QuizControllerHarness::json(QJsonObject()), serverNow));
        auto controller = m_harness.makeController(ticking());
        controller->setQuizId(QuizControllerHarness::kQuizId);
        QVERIFY(m_harness.load(*controller));
        QVERIFY(m_harness.settle());
        QVERIFY(!m_harness.serverTime().confirmed());
        QVERIFY(controller->available());
        QSignalSpy availableChanged(controller.get(), &QuizController::availableChanged);
        QSignalSpy messageChanged(controller.get(), &QuizController::availabilityMessageChanged);

        bool answered = false;
        m_harness.network().sendRequestDetailed(
            NetworkManager::HttpMethod::Get, QStringLiteral("elsewhere"), {},
            [&answered](const QJsonDocument &, const NetworkFailure &) { answered = true; });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 60000);

        QVERIFY(m_harness.serverTime().confirmed());
        QCOMPARE(availableChanged.count(), 1);
        QCOMPARE(messageChanged.count(), 1);
        QVERIFY(!controller->available());
        QCOMPARE(controller->availabilityMessage(), QStringLiteral("This quiz has expired."));
    }

    // One answer alone tells the quiz's page nothing it would end the attempt on: a stamp an hour
    // ahead (a proxy's stale answer, a server whose clock jumped) or far behind is held, the count
    // goes on by the time two answers agreed on, and the attempt is submitted at its deadline and
    // not before.
    void oneStrayDateNeverEndsTheAttempt_data()
    {
        QTest::addColumn<qint64>("strayBy");
        QTest::newRow("an hour ahead") << qint64(3600);
        QTest::newRow("an hour behind") << qint64(-3600);
        QTest::newRow("295 s behind") << qint64(-295);
    }

    void oneStrayDateNeverEndsTheAttempt()
    {
        QFETCH(qint64, strayBy);
        const QDateTime serverNow = followServerDates();
        const QString deadline = serverNow.addSecs(120).toString(Qt::ISODateWithMs);
        QJsonObject saved = openAttempt(deadline);
        saved.insert(QStringLiteral("revision"), 4);
        answerDatedAttempt(deadline, serverNow, serverNow);
        m_harness.answerSave(
            {QuizControllerHarness::dated(QuizControllerHarness::json(saved), serverNow.addSecs(strayBy))});
        m_harness.answerSubmit({QuizControllerHarness::held(QuizControllerHarness::json(QJsonObject()))});
        QuizController::Intervals intervals = ticking();
        intervals.syncMs = 20;
        auto controller = m_harness.makeController(intervals);
        controller->setQuizId(QuizControllerHarness::kQuizId);
        QVERIFY(m_harness.load(*controller));
        QTRY_VERIFY_WITH_TIMEOUT(m_harness.serverTime().confirmed(), 60000);

        controller->setAnswer(QStringLiteral("q2"), 1);
        QTRY_COMPARE_WITH_TIMEOUT(controller->revision(), 4, 60000);
        QVERIFY(m_harness.serverTime().confirmed());
        // Ticks after the stray answer: the count stays where two answers put it.
        m_harness.elapsedMs += 1000;
        QTRY_COMPARE_WITH_TIMEOUT(controller->remainingSeconds(), 119, 60000);
        QCOMPARE(controller->state(), QuizController::Active);
        QVERIFY(controller->canEdit());
        QVERIFY(m_harness.settle());
        QCOMPARE(server().requestCount(QuizControllerHarness::submitRoute()), 0);

        m_harness.elapsedMs += 119000;
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Submitting, 60000);
        QCOMPARE(controller->errorMessage(), kTimeUpSubmitting);
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(QuizControllerHarness::submitRoute()), 1, 60000);
    }

    // The first answer the client ever had told a time an hour ahead: by it the deadline has
    // passed, but nothing is submitted on one answer. The page asks the server again; its next
    // answers agree with each other, outvote the stray one, and the count goes on.
    void aStrayFirstAnswerIsOutvoted()
    {
        const QDateTime serverNow = followServerDates();
        answerDatedAttempt(serverNow.addSecs(120).toString(Qt::ISODateWithMs), serverNow.addSecs(3600),
                           serverNow, true);
        m_harness.answerSubmit({QuizControllerHarness::held(QuizControllerHarness::json(QJsonObject()))});
        auto controller = m_harness.makeController(ticking());
        controller->setQuizId(QuizControllerHarness::kQuizId);
        controller->open();

        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Active, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(QuizControllerHarness::attemptsRoute()), 1, 60000);
        QCOMPARE(controller->remainingSeconds(), 0);
        QVERIFY(controller->canEdit());
        QVERIFY(!m_harness.serverTime().confirmed());
        QVERIFY(m_harness.settle());
        QCOMPARE(server().requestCount(QuizControllerHarness::submitRoute()), 0);

        server().release(QuizControllerHarness::attemptsRoute());
        QTRY_VERIFY_WITH_TIMEOUT(m_harness.serverTime().confirmed(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(controller->remainingSeconds(), 120, 60000);
        QCOMPARE(controller->state(), QuizController::Active);
        QCOMPARE(controller->errorMessage(), QString());
        QVERIFY(m_harness.settle());
        QCOMPARE(server().requestCount(QuizControllerHarness::submitRoute()), 0);
        QVERIFY(server().requestCount(QuizControllerHarness::attemptsRoute()) >= 2);

        m_harness.elapsedMs += 120000;
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Submitting, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(QuizControllerHarness::submitRoute()), 1, 60000);
    }

    // The deadline has passed, but only one answer has told the time: the page submits nothing on
    // its own. The server's refusal of the next answer as too late ends the attempt on the
    // server's word, and no later confirmation of the time sends a submission the server refused.
    void theServersRefusalOfALateAnswerEndsTheAttempt()
    {
        const QDateTime serverNow = followServerDates();
        answerDatedAttempt(serverNow.addSecs(-40).toString(Qt::ISODateWithMs), serverNow, serverNow, true);
        m_harness.answerSave({QuizControllerHarness::dated(
            QuizControllerHarness::conflict(QStringLiteral("ATTEMPT_EXPIRED"), openAttempt(QJsonValue()),
                                            QStringLiteral("The time for this attempt has run out.")),
            serverNow)});
        m_harness.answerSubmit({QuizControllerHarness::held(QuizControllerHarness::json(QJsonObject()))});
        QuizController::Intervals intervals = ticking();
        intervals.syncMs = 20;
        auto controller = m_harness.makeController(intervals);
        controller->setQuizId(QuizControllerHarness::kQuizId);
        controller->open();
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Active, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(QuizControllerHarness::attemptsRoute()), 1, 60000);
        QCOMPARE(controller->remainingSeconds(), 0);
        QVERIFY(!m_harness.serverTime().confirmed());
        QVERIFY(controller->canEdit());

        controller->setAnswer(QStringLiteral("q2"), 1);
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::OfflineReadOnly, 60000);
        QCOMPARE(server().requestCount(QuizControllerHarness::saveRoute()), 1);
        QCOMPARE(controller->errorMessage(), QStringLiteral("The time for this attempt has run out."));
        QVERIFY(!controller->canEdit());
        QVERIFY(!controller->submissionOwed());

        // The time confirmed at last: the attempt stays as the server ended it.
        server().release(QuizControllerHarness::attemptsRoute());
        QTRY_VERIFY_WITH_TIMEOUT(m_harness.serverTime().confirmed(), 60000);
        QVERIFY(m_harness.settle());
        QCOMPARE(controller->state(), QuizController::OfflineReadOnly);
        QCOMPARE(server().requestCount(QuizControllerHarness::submitRoute()), 0);
    }

    void withoutADeadlineNothingCounts_data()
    {
        QTest::addColumn<QJsonValue>("expiresAt");
        QTest::newRow("no member") << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("null") << QJsonValue(QJsonValue::Null);
        QTest::newRow("not a time") << QJsonValue(QStringLiteral("soon"));
    }

    void withoutADeadlineNothingCounts()
    {
        QFETCH(QJsonValue, expiresAt);
        const auto controller = loadedAttempt(expiresAt);
        QVERIFY(controller);

        QCOMPARE(controller->remainingSeconds(), -1);
        QVERIFY(!controller->timerForTests(QuizController::Timer::Countdown).active);
        QCOMPARE(controller->state(), QuizController::Active);
        QVERIFY(controller->canEdit());
    }

    void timedQuizCountsToItsStart_data()
    {
        QTest::addColumn<qint64>("startsIn");
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<bool>("counting");
        QTest::newRow("start ahead") << qint64(90) << qint64(90) << true;
        QTest::newRow("start past") << qint64(-90) << qint64(-1) << false;
    }

    void timedQuizCountsToItsStart()
    {
        QFETCH(qint64, startsIn);
        QFETCH(qint64, remaining);
        QFETCH(bool, counting);
        const auto controller = m_harness.loaded(timedQuizStarting(startsIn), ticking());
        QVERIFY(controller);
        QCOMPARE(controller->state(), QuizController::Ready);

        QCOMPARE(controller->remainingSeconds(), remaining);
        QCOMPARE(controller->timerForTests(QuizController::Timer::Countdown).active, counting);
        if (counting) {
            m_harness.now = m_harness.now.addSecs(1);
            QTRY_COMPARE_WITH_TIMEOUT(controller->remainingSeconds(), remaining - 1, 60000);
        }
    }

    void startOfATimedQuizIsAnnounced()
    {
        const auto controller = m_harness.loaded(timedQuizStarting(90), ticking());
        QVERIFY(controller);
        const QDateTime start = m_harness.now.addSecs(90);

        m_harness.now = start.addMSecs(-500);
        QTRY_VERIFY_WITH_TIMEOUT(!controller->timerForTests(QuizController::Timer::Countdown).active, 60000);
        QCOMPARE(controller->remainingSeconds(), 0);
        QVERIFY(!controller->available());
        QSignalSpy changed(controller.get(), &QuizController::changed);

        // Nothing else would make the page read `available` again once the start has come.
        m_harness.now = start;
        QVERIFY(changed.wait(60000));

        QVERIFY(controller->available());
        QCOMPARE(controller->remainingSeconds(), -1);
        QVERIFY(!controller->timerForTests(QuizController::Timer::Countdown).active);
    }

    void timeUpWhileNotActiveOnlyLocks_data()
    {
        QTest::addColumn<bool>("review");
        QTest::newRow("under review") << true;
        QTest::newRow("offline") << false;
    }

    void timeUpWhileNotActiveOnlyLocks()
    {
        QFETCH(bool, review);
        if (review)
            QVERIFY(QuizControllerHarness::saveAttemptFile(
                {{QStringLiteral("reviewQuestionIds"), QJsonArray{QStringLiteral("q1")}}}));
        m_harness.answerSubmit({Response(500)});
        const auto controller = loadedAttempt(timeText(60));
        QVERIFY(controller);
        if (!review) {
            m_harness.answerDetails({QuizControllerHarness::dropped()});
            QVERIFY(m_harness.load(*controller));
        }
        const QuizController::State state = controller->state();
        QCOMPARE(state, review ? QuizController::ReviewRequired : QuizController::OfflineReadOnly);
        const QString message = controller->errorMessage();
        QVERIFY(controller->timerForTests(QuizController::Timer::Countdown).active);

        m_harness.now = m_harness.now.addSecs(61);
        QTRY_VERIFY_WITH_TIMEOUT(!controller->timerForTests(QuizController::Timer::Countdown).active, 60000);

        QCOMPARE(controller->remainingSeconds(), 0);
        QCOMPARE(controller->state(), state);
        QCOMPARE(controller->errorMessage(), message);
        QVERIFY(m_harness.settle());
        QCOMPARE(server().requestCount(QuizControllerHarness::submitRoute()), 0);
        if (!review)
            return;

        // Locked, but the review can still be ended and the attempt submitted.
        controller->keepChangedAnswer(QStringLiteral("q1"));
        QCOMPARE(controller->state(), QuizController::Active);
        QVERIFY(!controller->canEdit());
        controller->setAnswer(QStringLiteral("q2"), 1);
        QCOMPARE(controller->answers().value(QStringLiteral("q2")), QVariant());
        controller->submit();
        QCOMPARE(controller->state(), QuizController::Submitting);
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(QuizControllerHarness::submitRoute()), 1, 60000);
    }

    // The submission owed at the deadline fails: the page says so and tries again by itself, and
    // a page opened again picks the tries up; the answers stay on disk until the server has them.
    void failedTimeUpSubmissionIsShownAndTriedAgain()
    {
        QJsonObject accepted = openAttempt(timeText(60));
        accepted.insert(QStringLiteral("status"), QStringLiteral("SUBMITTED"));
        accepted.insert(QStringLiteral("submittedAt"), timeText(61));
        const Response serverError = QuizControllerHarness::json(
            QJsonObject{{QStringLiteral("message"), QStringLiteral("Server error")}}, 500);
        m_harness.answerSubmit({serverError, serverError, QuizControllerHarness::json(accepted)});
        QuizController::Intervals slowRetry = ticking();
        slowRetry.timeUpRetryMs = {600000};
        auto controller = m_harness.loaded(
            QuizControllerHarness::details(QuizControllerHarness::quiz(),
                                           {{QStringLiteral("activeAttempt"), openAttempt(timeText(60))}}),
            slowRetry);
        QVERIFY(controller);
        controller->setAnswer(QStringLiteral("q2"), 2);
        QSignalSpy feedback(controller.get(), &QuizController::feedback);

        m_harness.now = m_harness.now.addSecs(61);
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(QuizControllerHarness::submitRoute()), 1, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(controller->timeUpSubmissionFailed(), 60000);

        QCOMPARE(controller->state(), QuizController::Active);
        QCOMPARE(controller->errorMessage(), kTimeUpNotSubmitted);
        QVERIFY(!controller->canEdit());
        const QuizController::TimerReading retry =
            controller->timerForTests(QuizController::Timer::TimeUpRetry);
        QVERIFY(retry.active);
        QCOMPARE(retry.intervalMs, 600000);
        QCOMPARE(QuizControllerHarness::feedbackOf(feedback), QStringList());
        QCOMPARE(QuizControllerHarness::pendingInAttemptFile(), (QJsonObject{{QStringLiteral("q2"), 2}}));

        // The page is closed and opened again: the owed submission goes out at once, and the tries
        // after it follow by themselves.
        QuizController::Intervals quickRetry = ticking();
        quickRetry.timeUpRetryMs = {30};
        controller = m_harness.makeController(quickRetry);
        controller->setQuizId(QuizControllerHarness::kQuizId);
        controller->open();
        // The retry after the owed one comes 30 ms later: a poll may see both at once.
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(QuizControllerHarness::submitRoute()), 3, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Result, 60000);

        QVERIFY(!controller->timeUpSubmissionFailed());
        QVERIFY(!controller->timerForTests(QuizController::Timer::TimeUpRetry).active);
        QCOMPARE(controller->errorMessage(), QString());
        QVERIFY(controller->attemptSubmitted());
        const QJsonArray sent =
            QuizControllerHarness::bodyOf(server().requests(QuizControllerHarness::submitRoute()).last())
                .value(QStringLiteral("answers"))
                .toArray();
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(1).toObject().value(QStringLiteral("answer")), QJsonValue(2));
        QCOMPARE(QuizControllerHarness::pendingInAttemptFile(), QJsonObject());
    }

    // A submission the server turned away after time was up has one sender: while the page shows
    // the attempt, its own back-off; answers of the server to other requests send nothing more.
    // A page closed meanwhile leaves it to the outbox's back-off, and a restart sends it too.
    void refusedTimeUpSubmissionHasOneSender_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("the page is closed") << false;
        QTest::newRow("the client starts again") << true;
    }

    void refusedTimeUpSubmissionHasOneSender()
    {
        QFETCH(bool, restart);
        QuizSubmissionOutbox &outbox = m_harness.restartOutbox({restart ? 600000 : 30});
        QJsonObject accepted = openAttempt(timeText(60));
        accepted.insert(QStringLiteral("status"), QStringLiteral("SUBMITTED"));
        accepted.insert(QStringLiteral("submittedAt"), timeText(61));
        const Response serverError = QuizControllerHarness::json(
            QJsonObject{{QStringLiteral("message"), QStringLiteral("Server error")}}, 500);
        m_harness.answerSubmit({serverError, QuizControllerHarness::json(accepted)});
        auto controller = m_harness.loaded(
            QuizControllerHarness::details(QuizControllerHarness::quiz(),
                                           {{QStringLiteral("activeAttempt"), openAttempt(timeText(60))}}),
            ticking());
        QVERIFY(controller);

        m_harness.now = m_harness.now.addSecs(61);
        QTRY_VERIFY_WITH_TIMEOUT(controller->timeUpSubmissionFailed(), 60000);
        QCOMPARE(server().requestCount(QuizControllerHarness::submitRoute()), 1);
        QVERIFY(controller->timerForTests(QuizController::Timer::TimeUpRetry).active);

        // Other requests of the client are answered; the answers send no submission beside the
        // page's back-off.
        for (int answer = 0; answer < 3; ++answer) {
            QSignalSpy answered(&m_harness.serverTime(), &ServerTime::serverReached);
            m_harness.network().sendRequestDetailed(NetworkManager::HttpMethod::Get,
                                                    QStringLiteral("quizzes/q"), {},
                                                    [](const QJsonDocument &, const NetworkFailure &) {});
            QVERIFY(answered.wait(60000));
            QVERIFY(m_harness.settle());
        }
        QCOMPARE(server().requestCount(QuizControllerHarness::submitRoute()), 1);
        QCOMPARE(outbox.owedCount(), 1);

        // What the page held, the outbox sends alone now, or the one of the next start.
        controller.reset();
        QuizSubmissionOutbox &sender = restart ? m_harness.restartOutbox() : outbox;
        QSignalSpy told(&sender, &QuizSubmissionOutbox::announced);
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(QuizControllerHarness::submitRoute()), 2, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(
            QuizControllerHarness::feedbackOf(told),
            QStringList{QStringLiteral("Your answers to “Sample quiz” were submitted.|success")}, 60000);
        QCOMPARE(sender.owedCount(), 0);
        QVERIFY(m_harness.settle());
        QCOMPARE(server().requestCount(QuizControllerHarness::submitRoute()), 2);
        const QJsonObject file = QuizControllerHarness::readSession(QuizControllerHarness::attemptFile());
        QCOMPARE(file.value(QStringLiteral("submissionRequested")), QJsonValue(false));
        QCOMPARE(file.value(QStringLiteral("submissionAccepted")), QJsonValue(true));
    }

    void timeUpRetriesBackOff()
    {
        m_harness.answerSubmit({Response(500)});
        QuizController::Intervals backOff = ticking();
        backOff.timeUpRetryMs = {20, 40, 60};
        m_harness.answerDetails(QuizControllerHarness::details(
            QuizControllerHarness::quiz(), {{QStringLiteral("activeAttempt"), openAttempt(timeText(-1))}}));
        m_harness.answerHistory({QuizControllerHarness::json(QJsonArray())});
        auto controller = m_harness.makeController(backOff);
        controller->setQuizId(QuizControllerHarness::kQuizId);
        // The wait chosen after each failure, read the moment it is chosen.
        QList<int> waits;
        int failuresSeen = 0;
        connect(controller.get(), &QuizController::changed, controller.get(), [&] {
            const QuizController::TimerReading retry =
                controller->timerForTests(QuizController::Timer::TimeUpRetry);
            const int failures = server().requestCount(QuizControllerHarness::submitRoute());
            if (controller->timeUpSubmissionFailed() && retry.active && failures != failuresSeen) {
                failuresSeen = failures;
                waits.append(retry.intervalMs);
            }
        });

        controller->open();

        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(QuizControllerHarness::submitRoute()), 5, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(waits.size(), 5, 60000);
        QCOMPARE(waits, (QList<int>{20, 40, 60, 60, 60}));
    }
};

QTEST_GUILESS_MAIN(tst_QuizCountdown)
#include "tst_QuizCountdown.moc"
