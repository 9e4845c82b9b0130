#pragma once

#include "quiz/QuizSubmissionCheck.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>
#include <optional>

// What a quiz session file says of the submission the student asked for: whether it is still owed
// to the server, with what, and what the file says once the server has answered. The file is the
// one the quiz page writes for the attempt; these rules read it and mark it for whoever sends the
// submission when no page holds the attempt (after Back, or after a restart).
class QuizSessionSubmission
{
public:
    QuizSessionSubmission() = delete;

    struct Owed
    {
        QString quizId;
        QString attemptId;
        QString title;
        // The request's body: the attempt's revision and every answer, as the student submitted.
        QJsonObject body;
        // When the attempt ends, by the record the file keeps; invalid when it has no end.
        QDateTime deadline;
        // What the file says of a try that may have been taken (unconfirmedIn).
        std::optional<QuizSubmissionCheck::Doubt> unconfirmed;
    };

    // How the server answered the submission.
    enum class Verdict {
        // It took the submission.
        Submitted,
        // The attempt had ended without it: submitted elsewhere, or past its time.
        Closed,
        // The attempt is still open, and the submission is no longer owed: the student must
        // review changed questions, or the server refused it and the student decides again.
        Withdrawn,
    };

    // The submission the file keeps as owed: the student asked for it ("submissionRequested"),
    // the attempt's record in the file does not say it ended, and the file names its quiz and
    // attempt.
    // Its body is the one kept with it ("submission"); a file of an earlier release keeps none,
    // and its answers, their version stamps and the attempt's revision make it.
    [[nodiscard]] static std::optional<Owed> owedIn(const QJsonObject &session);

    // A try of the owed submission may have been taken, and the attempt's own record has not said
    // yet whether it was: the claim of the answer that left it untold (Claim::Unanswered when none
    // came), and how many reads of the record since did not tell ("submissionUntoldReads"), so that
    // a quit between them does not make the asking begin again. Whoever sends the submission next
    // asks the record first. A file without the member (of an earlier release, or with nothing left
    // to confirm) says no try is in question; one whose member is there but cannot be read says a
    // try is, claiming nothing: asking first never loses the submission, where sending again could
    // make two. A count that cannot be read, or is not above 0, counts no read.
    [[nodiscard]] static std::optional<QuizSubmissionCheck::Doubt> unconfirmedIn(const QJsonObject &session);
    // Writes what unconfirmedIn reads: the members for a doubt (the count only when above 0), none
    // for nullopt.
    static void keepUnconfirmed(QJsonObject &session, std::optional<QuizSubmissionCheck::Doubt> doubt);

    // The file's content once the server answered: no longer owed, and the attempt as the server
    // said. record is the server's copy of the attempt (empty when it sent none); code the
    // conflict code of a closed attempt ("ATTEMPT_CLOSED", "ATTEMPT_EXPIRED"). What this computer
    // kept and the server never took stays as answers not acknowledged, and no try is in question.
    [[nodiscard]] static QJsonObject settled(const QJsonObject &session, Verdict verdict,
                                             const QVariantMap &record, const QString &code = QString());
};
