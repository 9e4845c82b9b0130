#include "quiz/QuizSubmissionCheck.h"

#include "quiz/QuizDomain.h"

#include <QJsonValue>

QuizSubmissionCheck::Step QuizSubmissionCheck::decide(Claim claim, Lookup lookup, const QVariantMap &record,
                                                      int unclearAnswers)
{
    if (lookup != Lookup::Found || record.isEmpty())
        return Step::AskAgainLater;
    switch (standingOf(record)) {
    case Standing::Unsaid:
        // Neither open nor ended: sending again could submit twice, and ending would drop the answers.
        return Step::AskAgainLater;
    case Standing::Open:
        return unclearAnswers < MaximumUnclearAnswers ? Step::SendAgain : Step::NotTaken;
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
