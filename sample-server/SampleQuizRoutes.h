#pragma once

#include "testsupport/FixtureServer.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

// The quiz routes of the sample platform: a quiz with what the server adds to it, the account's
// attempts at it, starting an attempt, saving its answers and submitting it, and two small AI chat
// pages. The quizzes are the files of the data folder's "quizzes"; "quiz-scenarios.json" adds the
// members of the answer beside the quiz, a start time counted from the server's own start, a
// question replaced after the first accepted save, and the attempts the sample account begins
// with. Attempts, leaderboards and replaced questions live in memory, from which state() and
// restoreState() carry them to a next run.
//
// A save or submission is refused with 409 and {"code", "message", "attempt"}: ATTEMPT_CLOSED for
// a submitted attempt, ATTEMPT_EXPIRED from 30 s after its "expiresAt", ATTEMPT_REVISION_CONFLICT
// for a "baseRevision" other than the attempt's, QUESTION_VERSION_CONFLICT for an answer whose
// "questionUpdatedAt" is not the question's. Every REST route answers 401 without a valid access
// token; the chat pages ("/" and below "/ai/") need none. Every answer of the quiz routes carries
// the platform's time in its Date header, as a web server's do.
class SampleQuizRoutes
{
public:
    using Request = quorin::test::FixtureServer::Request;
    using Response = quorin::test::FixtureServer::Response;
    // The signed-in user of a request; empty when its access token is missing, unknown or expired.
    using UserOf = std::function<QString(const Request &)>;
    using Clock = std::function<QDateTime()>;
    // The record an unconfirmed submission is answered with (it takes nothing of the answers, but
    // for OwnSubmittedWithoutTime).
    enum class UnconfirmedRecord {
        // Another attempt's, submitted: the attempt stays open.
        AnotherAttempt,
        // The attempt's own, without its status: the attempt stays open.
        OwnWithoutStatus,
        // The attempt's own, ended past its time as the submission came, with no submission time.
        OwnEnded,
        // The attempt's own, without its status; from then on, for the rest of the run, every
        // record of the attempt leaves its status out (the list of attempts and the quiz too), so
        // that no answer says whether it is open or ended. It stays open.
        OwnStatusWithheld,
        // The attempt's own, submitted with every answer as any submission is, but with no time of
        // the submission, there and in every later record of it.
        OwnSubmittedWithoutTime,
    };
    // "another", "own-without-status", "own-ended", "own-status-withheld" or
    // "own-submitted-without-time"; nothing for any other name.
    [[nodiscard]] static std::optional<UnconfirmedRecord> unconfirmedRecordFromName(const QString &name);

    // The sample account (the user id of "account.json") starts with the scenarios' attempts.
    SampleQuizRoutes(QString dataFolder, UserOf userOf, Clock clock = {});

    // The routes answer on this server, which must outlive them.
    void addTo(quorin::test::FixtureServer &server);
    // Starts of this quiz wait this long and are then refused with 503, beginning nothing: the
    // client's start placeholder shows all that time, every time the quiz is started.
    void setHeldStart(const QString &quizId, int holdMs)
    {
        m_heldStartQuiz = quizId;
        m_startHoldMs = holdMs;
    }
    // Submissions of this quiz's attempts take nothing of the answers and are answered 200 with a
    // record that does not say the attempt was submitted: the client cannot tell from the answer
    // whether its submission was taken.
    void setUnconfirmedSubmissions(const QString &quizId,
                                   UnconfirmedRecord record = UnconfirmedRecord::AnotherAttempt)
    {
        m_unconfirmedSubmissionQuiz = quizId;
        m_unconfirmedRecord = record;
    }
    // The first submission of this quiz's attempts finds the quiz turned to its results, as a
    // challenge that has just ended: it is refused with 409 ATTEMPT_CLOSED and the attempt as it
    // stands, and for the rest of the run the quiz's details say leaderboard only and every save or
    // submission of its attempts is refused so. Empty: none. submittedElsewhere: the user's
    // attempts at it still open are then recorded as submitted from another device of the user's,
    // with their time, as the quiz is given to that user the second time after it turned (the first
    // is the one the page that submitted asks for at once).
    void setTurnToResults(const QString &quizId, bool submittedElsewhere = false)
    {
        m_turningQuiz = quizId;
        m_turnedAttemptsSubmittedElsewhere = submittedElsewhere;
    }
    // Submissions of this quiz's attempts are taken, or refused, as any are, at once; their answer
    // goes out only answerMs later. Empty: none.
    void setSlowSubmissions(const QString &quizId, int answerMs)
    {
        m_slowSubmissionQuiz = quizId;
        m_slowSubmissionAnswerMs = answerMs;
    }
    // The list of the user's attempts at this quiz is answered with 500 for the rest of the run,
    // telling nothing of what became of a submission; the quiz itself still gives each attempt as
    // it stands. Empty: none.
    void setUnreadableAttemptLists(const QString &quizId) { m_unreadableListQuiz = quizId; }
    // Submissions of this quiz's attempts are taken, or refused, as any are, at once; their
    // connection is then closed with no answer. Empty: none.
    void setDroppedSubmissions(const QString &quizId) { m_droppedSubmissionQuiz = quizId; }
    // When the quiz opens, as its scenario counts it from the server's start (ISO 8601, UTC);
    // empty for a quiz open from the start.
    [[nodiscard]] QString startsAt(const QString &quizId) const;
    // What the routes were told, as JSON: the attempts, the leaderboards joined, the written
    // answers waiting for grading, the replaced questions and the next attempt's number.
    [[nodiscard]] QJsonObject state() const;
    // Takes back what state() gave, in place of the scenarios' first attempts; the quizzes'
    // start times still count from this run's start.
    void restoreState(const QJsonObject &state);

private:
    [[nodiscard]] QJsonObject readData(const QString &fileName) const;
    Response route(const Request &request);
    [[nodiscard]] Response details(const QString &quizId, const QString &userId) const;
    [[nodiscard]] Response attempts(const QString &quizId, const QString &userId) const;
    Response start(const QString &quizId, const QString &userId, const QByteArray &body);
    // "attempts/<id>/answers", "attempts/<id>/submit" and the singular "attempt/<id>/submit".
    Response attemptRoute(const Request &request, const QString &prefix);
    Response mutate(const QString &key, qsizetype index, const QByteArray &body, bool submission);
    // Why the server refuses these answers for this attempt; an empty response when it takes them.
    [[nodiscard]] std::optional<Response> refusal(const QJsonObject &attempt, const QJsonObject &quiz,
                                                  const QJsonObject &body) const;
    void submit(QJsonObject &attempt, const QString &key, const QJsonObject &quiz);
    // The user's other device submits the user's attempts at the turned quiz that are still open,
    // as the quiz is given the second time since it turned.
    void submitElsewhereWhenDue(const QString &quizId, const QString &userId);
    // The answer to a submission of the unconfirmed quiz; an ended attempt stays ended.
    Response unconfirmedSubmission(const QString &key, qsizetype index, QJsonObject attempt);
    // The attempt's record as the platform tells it: without its status once that is withheld.
    [[nodiscard]] QJsonObject told(QJsonObject attempt) const;
    // The attempt's record as if it were another attempt of the student's, submitted.
    [[nodiscard]] QJsonObject anotherAttemptThan(QJsonObject attempt) const;
    // The current user's standing joins the quiz's leaderboard.
    void rank(const QString &quizId, const QString &userId, const QJsonObject &attempt);
    [[nodiscard]] QJsonArray leaderboardFor(const QString &quizId, const QString &userId) const;
    [[nodiscard]] static Response chatPage(const Request &request);
    // The quiz as the client receives it: its start time resolved, links on the server's origin.
    [[nodiscard]] QJsonObject quiz(const QString &quizId) const;
    [[nodiscard]] bool isKnown(const QString &quizId) const;
    [[nodiscard]] static QString attemptsKey(const QString &userId, const QString &quizId);
    [[nodiscard]] static QString quizOfKey(const QString &key);
    [[nodiscard]] QDateTime now() const;
    // The answer with the platform's time in its Date header.
    [[nodiscard]] Response dated(Response response) const;

    QString m_dataFolder;
    UserOf m_userOf;
    Clock m_clock;
    QDateTime m_serverStart;
    QJsonObject m_scenarios;
    // "<user id>/<quiz id>" -> the user's attempts at the quiz, oldest first.
    QHash<QString, QJsonArray> m_attempts;
    // Quiz id -> the leaderboard as it now stands, once someone has joined it; entries of users
    // carry their "userId", which is never sent.
    QHash<QString, QJsonArray> m_leaderboards;
    // "<user id>/<quiz id>" -> written answers submitted and not graded yet.
    QHash<QString, int> m_ungradedAnswers;
    // Quizzes whose scenario question has replaced the original.
    QSet<QString> m_replacedQuestions;
    int m_nextAttempt = 1;
    QString m_heldStartQuiz;
    int m_startHoldMs = 0;
    QString m_unconfirmedSubmissionQuiz;
    UnconfirmedRecord m_unconfirmedRecord = UnconfirmedRecord::AnotherAttempt;
    // Attempts whose status no answer tells any more.
    QSet<QString> m_statusWithheld;
    QString m_turningQuiz;
    bool m_turnedAttemptsSubmittedElsewhere = false;
    // "<user id>/<quiz id>" -> how often the quiz was given to the user since it turned.
    QHash<QString, int> m_givenSinceTurned;
    QString m_slowSubmissionQuiz;
    int m_slowSubmissionAnswerMs = 0;
    QString m_unreadableListQuiz;
    QString m_droppedSubmissionQuiz;
    // Quizzes that show only their results since a submission found them turned.
    QSet<QString> m_turnedToResults;
    const quorin::test::FixtureServer *m_server = nullptr;
};
