#include "quiz/QuizSubmissionCheck.h"

#include "quiz/QuizDomain.h"

#include <QJsonValue>

QuizSubmissionCheck::Step QuizSubmissionCheck::decide(Claim claim, Lookup lookup, const QVariantMap &record,
                                                      int unclearAnswers)
{
    if (lookup != Lookup::Found || record.isEmpty())
        return Step::AskAgainLater;
    const QString status = record.value(QStringLiteral("status")).toString();
    // Neither open nor ended: sending again could submit twice, and ending would drop the answers.
    if (status.isEmpty())
        return Step::AskAgainLater;
    if (status == QLatin1String("ACTIVE"))
        return unclearAnswers < MaximumUnclearAnswers ? Step::SendAgain : Step::NotTaken;
    // A refusal that came while the attempt had already been submitted took nothing itself.
    if (claim == Claim::Taken && saysSubmitted(record))
        return Step::Submitted;
    return Step::Ended;
}

bool QuizSubmissionCheck::saysSubmitted(const QVariantMap &record)
{
    const QString status = record.value(QStringLiteral("status")).toString();
    return !status.isEmpty() && status != QLatin1String("ACTIVE") &&
           QuizDomain::namesSubmissionTime(record.value(QStringLiteral("submittedAt")).toString());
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
