/*
 * Settles a failed change into one kind by a chain of tests where the first match wins, after
 * drawing the conflict code and attempt copy from the failure's technical details.
 */
#include "quiz/QuizRefusal.h"

#include "quiz/QuizDomain.h"

QuizRefusal::Sorted QuizRefusal::sort(const AppFailure &failure, bool signedIn)
{
    const QString body = QuizDomain::replyBody(failure.technicalDetails);
    Sorted sorted{Kind::Refused, QuizDomain::conflictCode(body), QuizDomain::conflictAttempt(body)};
    // Codes are tested before category and retryable, so a retryable failure naming ATTEMPT_CLOSED
    // is still Closed. A revision conflict without an attempt falls through to the later tests.
    if (sorted.code == QLatin1String("ATTEMPT_CLOSED") || sorted.code == QLatin1String("ATTEMPT_EXPIRED"))
        sorted.kind = Kind::Closed;
    else if (sorted.code == QLatin1String("QUESTION_VERSION_CONFLICT"))
        sorted.kind = Kind::QuestionsChanged;
    else if (sorted.code == QLatin1String("ATTEMPT_REVISION_CONFLICT") && !sorted.attempt.isEmpty())
        sorted.kind = Kind::RevisionConflict;
    else if (failure.category == QLatin1String("network"))
        sorted.kind = Kind::Unreachable;
    else if (failure.category == QLatin1String("authentication") && !signedIn)
        sorted.kind = Kind::SignedOut;
    else if (failure.retryable)
        sorted.kind = Kind::Passing;
    return sorted;
}
