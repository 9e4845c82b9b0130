#include "quiz/QuizSubmissionCheck.h"

#include "net/NetworkFailure.h"
#include "quiz/QuizDomain.h"

#include <QJsonValue>
#include <QNetworkReply>
#include <algorithm>

QuizSubmissionCheck::Step QuizSubmissionCheck::decide(Claim claim, Lookup lookup, const QVariantMap &record,
                                                      const Tries &tries)
{
    if (!readTold(lookup, record)) {
        // Sending again could submit twice, which the server refuses; keeping it back until the
        // attempt ends drops the answers.
        if ((askingIsSpent(tries.untoldReads) || tries.endNear) &&
            mayResendInDoubt(claim, tries.unclearAnswers))
            return Step::SendWhileInDoubt;
        return Step::AskAgainLater;
    }
    switch (standingOf(record)) {
    case Standing::Unsaid:
        return Step::AskAgainLater;
    case Standing::Open:
        return tries.unclearAnswers < MaximumUnclearAnswers ? Step::SendAgain : Step::NotTaken;
    case Standing::Submitted:
        // A refusal that came while the attempt had already been submitted took nothing itself.
        return claim == Claim::Closed ? Step::Ended : Step::Submitted;
    // Whoever's submission the record names, the attempt is no longer open: nothing more goes.
    case Standing::SubmittedWithoutTime:
    case Standing::Expired:
    case Standing::Ended:
        break;
    }
    return Step::Ended;
}

bool QuizSubmissionCheck::readTold(Lookup lookup, const QVariantMap &record)
{
    return lookup == Lookup::Found && standingOf(record) != Standing::Unsaid;
}

bool QuizSubmissionCheck::readWasUntold(Lookup lookup, const QVariantMap &record)
{
    return lookup != Lookup::NoAnswer && !readTold(lookup, record);
}

bool QuizSubmissionCheck::askingIsSpent(int untoldReads)
{
    return untoldReads >= MaximumUntoldReads;
}

bool QuizSubmissionCheck::endIsNear(const QDateTime &deadline, const QDateTime &now, qint64 nextTurnInMs)
{
    return deadline.isValid() && now.isValid() &&
           now.msecsTo(deadline) <= std::max<qint64>(nextTurnInMs, 0) + EndMarginMs;
}

bool QuizSubmissionCheck::mayResendInDoubt(Claim claim, int unclearAnswers)
{
    return claim != Claim::Closed && unclearAnswers < MaximumUnclearAnswers;
}

bool QuizSubmissionCheck::mayHaveReachedServer(const NetworkFailure &failure)
{
    if (failure.requestTimedOut)
        return true;
    if (!failure.requestWritten)
        return false;
    switch (QNetworkReply::NetworkError(failure.networkError)) {
    case QNetworkReply::NoError:
    // The server's own answer: a redirect, which nothing followed, and the statuses it refused with.
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return false;
    default:
        // The connection ended before an answer came whole (closed, reset, refused when Qt sent the
        // request once more on a new one, a request Qt would have had to send again, a proxy's, a
        // broken answer): the request written before may have been read.
        return true;
    }
}

QuizSubmissionCheck::Standing QuizSubmissionCheck::standingOf(const QVariantMap &record)
{
    const QString status = record.value(QStringLiteral("status")).toString();
    if (status.isEmpty())
        return Standing::Unsaid;
    if (status == QLatin1String("ACTIVE"))
        return Standing::Open;
    if (QuizDomain::namesSubmissionTime(record.value(QStringLiteral("submittedAt")).toString()))
        return Standing::Submitted;
    if (status == QLatin1String("SUBMITTED"))
        return Standing::SubmittedWithoutTime;
    return status == QLatin1String("EXPIRED") ? Standing::Expired : Standing::Ended;
}

bool QuizSubmissionCheck::saysSubmitted(const QVariantMap &record)
{
    return standingOf(record) == Standing::Submitted;
}

bool QuizSubmissionCheck::saysEnded(const QVariantMap &record)
{
    const Standing standing = standingOf(record);
    return standing != Standing::Open && standing != Standing::Unsaid;
}

bool QuizSubmissionCheck::successTells(const QVariantMap &record, const QString &attemptId)
{
    // An empty body is a success too: a server that answers so may still list the attempt open.
    return !attemptId.isEmpty() && record.value(QStringLiteral("id")).toString() == attemptId &&
           saysSubmitted(record);
}

bool QuizSubmissionCheck::ofAnotherAttempt(const QVariantMap &record, const QString &attemptId)
{
    return !record.isEmpty() && record.value(QStringLiteral("id")).toString() != attemptId;
}

QVariantMap QuizSubmissionCheck::recordIn(const QJsonArray &attempts, const QString &attemptId)
{
    if (attemptId.isEmpty())
        return {};
    for (const QJsonValue &entry : attempts) {
        const QVariantMap attempt = QuizDomain::parseAttempt(entry.toObject());
        if (attempt.value(QStringLiteral("id")).toString() == attemptId)
            return attempt;
    }
    return {};
}
