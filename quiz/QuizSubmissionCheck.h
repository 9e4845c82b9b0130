#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QString>
#include <QVariantMap>

struct NetworkFailure;

// What follows an answer to a submission that does not itself say that the server took the
// submitted attempt: a success with no record saying so (an empty body, another attempt's record,
// or its own record still open, or without a status or a submission time), or a refusal saying
// that another attempt is closed. Whether the server took it is not known until the attempt's own
// record (in the list of the user's attempts at the quiz) says. These rules are the one place that
// reads such answers and that record, that says what a record calls open, submitted or ended, and
// that chooses the next step; the outbox asks for the record and acts, and the page acts on its word.
// Asking is bounded: a record that keeps not telling, or an attempt whose end comes near, has the
// submission sent again, never kept back until the attempt ends without it.
class QuizSubmissionCheck
{
public:
    QuizSubmissionCheck() = delete;

    // What an attempt's record says of the attempt, wherever it came from (an answer, the list of
    // attempts, the quiz, a session file).
    enum class Standing {
        // Open: it takes answers and a submission.
        Open,
        // No longer open, and the server took a submission of it: a status other than open and the
        // time of the submission.
        Submitted,
        // No longer open, its status says submitted ("SUBMITTED"), and it gives no time of the
        // submission: it names a submission without saying when it was taken, so not whose.
        SubmittedWithoutTime,
        // Past its time ("EXPIRED") with no submission time: it ended without a submission.
        Expired,
        // No longer open under another status, which names no submission, with no submission time:
        // nothing says the server took a submission, nor that it ended without one.
        Ended,
        // No status: whether it is open or ended is not said, whatever else the record names.
        Unsaid,
    };

    // What the answer that left it untold said.
    enum class Claim {
        // A success: the submission was taken.
        Taken,
        // ATTEMPT_CLOSED or ATTEMPT_EXPIRED: the attempt had ended without it.
        Closed,
        // None came: the try was given up by its time-out, and the server may have taken it.
        Unanswered,
    };

    // What asking for the attempt's own record brought.
    enum class Lookup {
        // The list came and holds the attempt's record.
        Found,
        // An answer that does not tell: a refusal, a list that cannot be read, or a list without
        // the attempt.
        Untold,
        // No answer came, or the user is no longer signed in.
        NoAnswer,
    };

    // A try of the submission may have been taken, and the attempt's own record has not said yet
    // whether it was. The attempt's file keeps it across a quit.
    struct Doubt
    {
        // What the answer that left it untold said.
        Claim claim = Claim::Unanswered;
        // Answers of the server to the question for the record since that try, none of which said
        // whether the attempt is open or ended.
        int untoldReads = 0;

        friend bool operator==(const Doubt &, const Doubt &) = default;
    };

    // What is known of the submission's tries as the record's answer comes.
    struct Tries
    {
        // Answers to the submission that left it untold (Claim::Taken, Claim::Closed).
        int unclearAnswers = 0;
        // Reads of the record since the last try that did not tell, this one included.
        int untoldReads = 0;
        // The attempt's end comes before its next turn could (endIsNear).
        bool endNear = false;
    };

    enum class Step {
        // The record says submitted, and no answer said the attempt had ended without the
        // submission: the one taken may well be this.
        Submitted,
        // The record says the attempt is no longer open (submitted before, or past its time).
        Ended,
        // The attempt is still open: the submission goes once more.
        SendAgain,
        // The attempt is still open after the last try: it was not submitted.
        NotTaken,
        // Not known (no record, or one that does not say whether the attempt is open): the
        // submission stays owed, and the record is asked for again at its next turn.
        AskAgainLater,
        // Not known, and asking is spent or the attempt's end is near: the submission goes again,
        // its try before still in question, so that a refusal saying the attempt ended settles
        // nothing until the record says so.
        SendWhileInDoubt,
    };

    // A server that keeps answering about another attempt gets the submission this many times in
    // all; then the student is told that it did not go through.
    static constexpr int MaximumUnclearAnswers = 2;

    // Reads of the record that do not tell, after a try that may have been taken, before the
    // submission goes again all the same: a record that cannot be read must not keep it back until
    // the attempt ends, and a submission taken twice is refused as closed, which ends nothing.
    static constexpr int MaximumUntoldReads = 3;
    // How long before the attempt's end its next turn must come to be of use: the record's read
    // and the submission each take up to the client's 30-second time-out.
    static constexpr qint64 EndMarginMs = 60000;

    // record: the attempt's own record when the lookup found it.
    [[nodiscard]] static Step decide(Claim claim, Lookup lookup, const QVariantMap &record,
                                     const Tries &tries);

    // Whether this read of the record said whether the attempt is open or ended.
    [[nodiscard]] static bool readTold(Lookup lookup, const QVariantMap &record);
    // Whether it was an answer of the server that did not: these count towards MaximumUntoldReads.
    // No answer at all tells nothing of the record, and counts for nothing.
    [[nodiscard]] static bool readWasUntold(Lookup lookup, const QVariantMap &record);
    [[nodiscard]] static bool askingIsSpent(int untoldReads);
    // Whether the attempt's end (invalid: none) comes before the next turn, nextTurnInMs from now,
    // and EndMarginMs after it: the last turn before the end sends.
    [[nodiscard]] static bool endIsNear(const QDateTime &deadline, const QDateTime &now, qint64 nextTurnInMs);
    // Whether the submission may go again while a try of it is in question: never after a refusal
    // saying the attempt is closed (another one is refused the same), nor once the server answered
    // it MaximumUnclearAnswers times without telling.
    [[nodiscard]] static bool mayResendInDoubt(Claim claim, int unclearAnswers);
    // Whether a try that failed without the server's answer may have reached the server all the
    // same, which may then have taken it: the try was given up by its time-out, or its request was
    // written whole and no answer of the server came (the connection closed or broke, the answer
    // was cut short). Not a try that never left, nor one the server answered (an HTTP status it
    // refused with, a redirect).
    [[nodiscard]] static bool mayHaveReachedServer(const NetworkFailure &failure);

    // An empty record says nothing either.
    [[nodiscard]] static Standing standingOf(const QVariantMap &record);
    // Whether an attempt's record says that the server took a submission of it: it names a status
    // other than open, and the time of the submission. A record without both says nothing of one,
    // whichever answer or file it came in.
    [[nodiscard]] static bool saysSubmitted(const QVariantMap &record);
    // Whether the record says the attempt is no longer open, however it ended. Only such a record
    // ends what was kept for the attempt (a submission owed, text not yet stored); one that does not
    // say leaves it all as it was.
    [[nodiscard]] static bool saysEnded(const QVariantMap &record);
    // Whether a success answering the attempt's submission says by itself that the server took
    // it: the record it carried is the attempt's own, and says so. Any other success leaves it to
    // the attempt's record in the list.
    [[nodiscard]] static bool successTells(const QVariantMap &record, const QString &attemptId);
    // Whether a record a refusal carried is another attempt's; a refusal without a record carries
    // none, and speaks of the submitted attempt.
    [[nodiscard]] static bool ofAnotherAttempt(const QVariantMap &record, const QString &attemptId);
    // The attempt's record in the list of the user's attempts; empty when the list holds none
    // with its id.
    [[nodiscard]] static QVariantMap recordIn(const QJsonArray &attempts, const QString &attemptId);
};
