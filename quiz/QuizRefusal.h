#pragma once

#include "app/AppFailure.h"

#include <QString>
#include <QVariantMap>

// How a change of an attempt the server did not take (a save of answers or a submission) is
// sorted: the server's own conflict codes first, then whether an answer came at all and why it
// refused. The page's saves and the outbox's submissions sort alike; what each does with a kind
// differs in two places only, and both are the caller's:
// - SignedOut and Passing: a submission stays owed (it goes once the user is signed in again, or
//   on the back-off, unless a page shows the attempt and can tell the student), while a save is
//   reported to the student like any refusal, the answers staying pending;
// - RevisionConflict: a submission goes again only with the server's copy of its own attempt,
//   while a save adopts the copy the server sent.
class QuizRefusal
{
public:
    enum class Kind {
        // ATTEMPT_CLOSED or ATTEMPT_EXPIRED: the attempt ended without the change.
        Closed,
        // QUESTION_VERSION_CONFLICT: a question changed since the answers were given.
        QuestionsChanged,
        // ATTEMPT_REVISION_CONFLICT with the server's copy of an attempt to build on.
        RevisionConflict,
        // No answer came.
        Unreachable,
        // Refused for want of a session, and the user is no longer signed in.
        SignedOut,
        // The server's passing trouble: a gateway's 502, a 503, a 429.
        Passing,
        // Any other refusal.
        Refused,
    };

    struct Sorted
    {
        Kind kind = Kind::Refused;
        // The conflict code the server named; empty when it named none.
        QString code;
        // The server's copy of an attempt the refusal carried; empty when it carried none.
        QVariantMap attempt;
    };

    // signedIn: the client still holds a session (its refresh went through, or none was needed).
    [[nodiscard]] static Sorted sort(const AppFailure &failure, bool signedIn);
};
