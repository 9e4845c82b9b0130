#include "quiz/QuizSessionSubmission.h"

#include "quiz/QuizDomain.h"
#include "quiz/QuizSubmissionCheck.h"

#include <QJsonValue>
#include <QList>
#include <algorithm>
#include <utility>

namespace {

const QString kAttempt = QStringLiteral("attempt");
const QString kStatus = QStringLiteral("status");
const QString kRequested = QStringLiteral("submissionRequested");
const QString kSubmission = QStringLiteral("submission");
const QString kUnconfirmed = QStringLiteral("submissionUnconfirmed");
const QString kUntoldReads = QStringLiteral("submissionUntoldReads");

// How each claim is named in the file.
const QList<QPair<QuizSubmissionCheck::Claim, QString>> &claimNames()
{
    static const QList<QPair<QuizSubmissionCheck::Claim, QString>> names{
        {QuizSubmissionCheck::Claim::Taken, QStringLiteral("taken")},
        {QuizSubmissionCheck::Claim::Closed, QStringLiteral("closed")},
        {QuizSubmissionCheck::Claim::Unanswered, QStringLiteral("unanswered")},
    };
    return names;
}

// A body made from what a file of an earlier release keeps: each answer goes with the stamp of the
// question it was given against, as the page sends it.
QJsonObject bodyFromAnswers(const QJsonObject &session)
{
    const QJsonObject stamps = session.value(QStringLiteral("answerStamps")).toObject();
    QVariantList questions;
    for (auto stamp = stamps.constBegin(); stamp != stamps.constEnd(); ++stamp)
        questions.append(QVariantMap{{QStringLiteral("id"), stamp.key()},
                                     {QStringLiteral("updatedAt"), stamp.value().toString()}});
    const int revision = session.value(kAttempt).toObject().value(QStringLiteral("revision")).toInt(0);
    return QuizDomain::mutationPayload(revision, questions,
                                       session.value(QStringLiteral("answers")).toObject().toVariantMap(),
                                       session.value(QStringLiteral("selfGrades")).toObject().toVariantMap());
}

// The answers and self-grades of the server's record, by question. A record without answers (a
// list of attempts may leave them out) says nothing of them: the student's stay.
void takeRecordAnswers(QJsonObject &session, const QVariantMap &record)
{
    if (record.value(QStringLiteral("answers")).typeId() != QMetaType::QVariantList)
        return;
    QJsonObject answers;
    QJsonObject grades = session.value(QStringLiteral("selfGrades")).toObject();
    const QVariantList given = record.value(QStringLiteral("answers")).toList();
    for (const QVariant &entry : given) {
        const QVariantMap answer = entry.toMap();
        const QString questionId = answer.value(QStringLiteral("questionId")).toString();
        if (questionId.isEmpty())
            continue;
        answers.insert(questionId, QJsonValue::fromVariant(answer.value(QStringLiteral("answer"))));
        if (answer.contains(QStringLiteral("selfGradedCorrect")))
            grades.insert(questionId,
                          QJsonValue::fromVariant(answer.value(QStringLiteral("selfGradedCorrect"))));
    }
    session.insert(QStringLiteral("answers"), answers);
    session.insert(QStringLiteral("selfGrades"), grades);
}

} // namespace

std::optional<QuizSessionSubmission::Owed> QuizSessionSubmission::owedIn(const QJsonObject &session)
{
    const QJsonObject attempt = session.value(kAttempt).toObject();
    const QString quizId = session.value(QStringLiteral("quizId")).toString();
    const QString attemptId = session.value(QStringLiteral("attemptId")).toString();
    // A file whose record does not say the attempt ended keeps what it asks for.
    if (!session.value(kRequested).toBool() || QuizSubmissionCheck::saysEnded(attempt.toVariantMap()) ||
        quizId.isEmpty() || attemptId.isEmpty() ||
        attempt.value(QStringLiteral("id")).toString() != attemptId)
        return std::nullopt;
    const QJsonValue kept = session.value(kSubmission);
    return Owed{quizId,
                attemptId,
                session.value(QStringLiteral("quizTitle")).toString(),
                kept.isObject() ? kept.toObject() : bodyFromAnswers(session),
                QuizDomain::deadlineOf(attempt.toVariantMap()),
                unconfirmedIn(session)};
}

std::optional<QuizSubmissionCheck::Doubt> QuizSessionSubmission::unconfirmedIn(const QJsonObject &session)
{
    if (!session.contains(kUnconfirmed))
        return std::nullopt;
    QuizSubmissionCheck::Doubt doubt;
    const QString named = session.value(kUnconfirmed).toString();
    for (const auto &[claim, name] : claimNames()) {
        if (named == name)
            doubt.claim = claim;
    }
    doubt.untoldReads = std::max(0, session.value(kUntoldReads).toInt(0));
    return doubt;
}

void QuizSessionSubmission::keepUnconfirmed(QJsonObject &session,
                                            std::optional<QuizSubmissionCheck::Doubt> doubt)
{
    session.remove(kUnconfirmed);
    session.remove(kUntoldReads);
    if (!doubt)
        return;
    for (const auto &[claim, name] : claimNames()) {
        if (doubt->claim == claim)
            session.insert(kUnconfirmed, name);
    }
    if (doubt->untoldReads > 0)
        session.insert(kUntoldReads, doubt->untoldReads);
}

QJsonObject QuizSessionSubmission::settled(const QJsonObject &session, Verdict verdict,
                                           const QVariantMap &record, const QString &code)
{
    QJsonObject marked = session;
    marked.insert(kRequested, false);
    marked.remove(kSubmission);
    keepUnconfirmed(marked, std::nullopt);
    const bool recordOfThis = !record.isEmpty() && record.value(QStringLiteral("id")).toString() ==
                                                       session.value(QStringLiteral("attemptId")).toString();
    if (verdict == Verdict::Withdrawn) {
        // Open on the server: no submission of it was taken, whatever an earlier answer claimed.
        marked.insert(QStringLiteral("submissionAccepted"), false);
        return marked;
    }
    QJsonObject attempt =
        recordOfThis ? QJsonObject::fromVariantMap(record) : session.value(kAttempt).toObject();
    if (recordOfThis)
        takeRecordAnswers(marked, record);
    // Without a record that says the attempt ended, the server's word is all there is: it took
    // every answer, or it ended the attempt; a server may also refuse an attempt past its time and
    // still list it as open.
    if (!QuizSubmissionCheck::saysEnded(attempt.toVariantMap())) {
        attempt.insert(kStatus, verdict == Verdict::Submitted              ? QStringLiteral("SUBMITTED")
                                : code == QLatin1String("ATTEMPT_EXPIRED") ? QStringLiteral("EXPIRED")
                                                                           : QStringLiteral("CLOSED"));
    }
    marked.insert(kAttempt, attempt);
    if (verdict == Verdict::Submitted) {
        marked.insert(QStringLiteral("pending"), QJsonObject());
        marked.insert(QStringLiteral("submissionAccepted"), true);
    } else {
        marked.insert(QStringLiteral("submissionAccepted"),
                      QuizSubmissionCheck::saysSubmitted(attempt.toVariantMap()));
    }
    return marked;
}
