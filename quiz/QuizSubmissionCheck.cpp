#include "quiz/QuizSubmissionCheck.h"

#include "quiz/QuizDomain.h"

#include <QJsonValue>

QuizSubmissionCheck::Step QuizSubmissionCheck::decide(Claim claim, Lookup lookup, const QVariantMap &record,
                                                      int unclearAnswers)
{
    if (lookup != Lookup::Found || record.isEmpty())
        return Step::AskAgainLater;
    if (record.value(QStringLiteral("status")).toString() == QLatin1String("ACTIVE"))
        return unclearAnswers < MaximumUnclearAnswers ? Step::SendAgain : Step::NotTaken;
    // A refusal that came while the attempt had already been submitted took nothing itself.
    if (claim == Claim::Taken &&
        QuizDomain::namesSubmissionTime(record.value(QStringLiteral("submittedAt")).toString()))
        return Step::Submitted;
    return Step::Ended;
}

bool QuizSubmissionCheck::successTells(const QVariantMap &record, const QString &attemptId)
{
    // An empty body is a success too: a server that answers so may still list the attempt open.
    return !record.isEmpty() && !attemptId.isEmpty() &&
           record.value(QStringLiteral("id")).toString() == attemptId &&
           record.value(QStringLiteral("status")).toString() != QLatin1String("ACTIVE");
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
