#include "quiz/QuizSubmissionOutbox.h"

#include "app/DiagnosticLogger.h"
#include "app/ProgramOwnership.h"
#include "net/NetworkManager.h"
#include "net/RestPath.h"
#include "net/ServerTime.h"
#include "quiz/AssignAndNotify.h"
#include "quiz/QuizDomain.h"
#include "quiz/QuizRefusal.h"
#include "quiz/QuizSessionFile.h"
#include "quiz/QuizSessionStore.h"
#include "quiz/QuizSessionSubmission.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <optional>
#include <utility>

namespace {

const QString kSubmitPath = QStringLiteral("attempts/%1/submit");
const QString kFallbackSubmitPath = QStringLiteral("attempt/%1/submit");
const QString kAttemptsPath = QStringLiteral("quizzes/%1/attempts");
constexpr int kMaximumConflictResubmissions = 3;

QString titleOr(const QString &title)
{
    return title.isEmpty() ? QuizSubmissionOutbox::tr("Quiz") : title;
}

} // namespace

QuizSubmissionOutbox::Configuration QuizSubmissionOutbox::Configuration::production()
{
    Configuration configuration;
    configuration.network = NetworkManager::instance();
    configuration.serverTime = ServerTime::instance();
    configuration.sessionStore = QuizSessionStore::instance();
    configuration.dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return configuration;
}

QuizSubmissionOutbox::QuizSubmissionOutbox(Configuration configuration, QObject *parent)
    : QObject(parent)
    , m_network(configuration.network)
    , m_serverTime(configuration.serverTime)
    , m_sessionStore(configuration.sessionStore ? configuration.sessionStore : QuizSessionStore::instance())
    , m_dataFolder(configuration.dataFolder)
    , m_retryMs(configuration.retryMs)
    , m_beforeRead(std::move(configuration.beforeRead))
    , m_marks(m_sessionStore, m_beforeRead)
{
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &QuizSubmissionOutbox::sendAllOwed);
    if (m_serverTime)
        connect(m_serverTime, &ServerTime::serverReached, this, &QuizSubmissionOutbox::connectionReturned);
    connect(&m_reading, &QFutureWatcher<Findings>::finished, this, &QuizSubmissionOutbox::takeOwedFiles);
    connect(&m_marks, &QuizSessionMarks::failed, this, &QuizSubmissionOutbox::noteMarkFailed);
}

QuizSubmissionOutbox::~QuizSubmissionOutbox()
{
    // The reading holds nothing of this object; it only has to end before the process does.
    m_reading.waitForFinished();
}

QuizSubmissionOutbox *QuizSubmissionOutbox::instance()
{
    static QPointer<QuizSubmissionOutbox> outbox;
    if (!outbox)
        outbox = new QuizSubmissionOutbox(Configuration::production(), QCoreApplication::instance());
    return outbox.data();
}

QuizSubmissionOutbox *QuizSubmissionOutbox::create(QQmlEngine *, QJSEngine *)
{
    return quorin::ownedByProgram(instance());
}

QString QuizSubmissionOutbox::keyOf(const QString &quizId, const QString &attemptId)
{
    // Neither id holds a zero character that could join two others into the same key.
    return quizId + QChar(0) + attemptId;
}

QString QuizSubmissionOutbox::pathOf(const Submission &submission) const
{
    return QuizDomain::sessionPath(m_dataFolder, submission.userId, submission.quizId, submission.attemptId);
}

void QuizSubmissionOutbox::setUserId(const QString &userId)
{
    const QString trimmed = userId.trimmed();
    if (trimmed == m_userId)
        return;
    m_userId = trimmed;
    ++m_userGeneration;
    // Another user's token would be refused for them: their files keep them for their next sign-in.
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        if (entry->submission.userId != m_userId)
            entry = m_entries.erase(entry);
        else
            ++entry;
    }
    announceOwedChanges();
    readOwedFiles();
}

void QuizSubmissionOutbox::owe(const Submission &submission,
                               std::optional<QuizSubmissionCheck::Doubt> unconfirmed)
{
    const QString key = keyOf(submission.quizId, submission.attemptId);
    auto existing = m_entries.find(key);
    if (existing != m_entries.end()) {
        // What is on its way stays as it left, and a body owed meanwhile is not kept: a page owes
        // again only once the answer to what is on its way has come.
        if (existing->chain == 0)
            existing->submission = submission;
        // Only the record, or an answer, settles a try that may have been taken.
        if (unconfirmed && !existing->confirming) {
            existing->confirming = unconfirmed;
            existing->confirmingOnFile = unconfirmed;
            announceOwedChanges();
        }
        return;
    }
    Entry entry;
    entry.submission = submission;
    entry.order = ++m_nextOrder;
    // Read from the attempt's file, or written there by the page that owes it, next.
    entry.confirming = unconfirmed;
    entry.confirmingOnFile = unconfirmed;
    m_entries.insert(key, entry);
    announceOwedChanges();
}

void QuizSubmissionOutbox::oweAfterRefusal(const Submission &submission)
{
    owe(submission);
    const QString key = keyOf(submission.quizId, submission.attemptId);
    Entry &entry = m_entries[key];
    if (entry.chain != 0)
        return;
    // Sent at every answer of the server as well, it would go beside the page's tries with no wait.
    if (m_holds.contains(key)) {
        entry.pageRetries = true;
        return;
    }
    entry.backingOff = true;
    startBackOff();
}

void QuizSubmissionOutbox::send(const QString &quizId, const QString &attemptId)
{
    const QString key = keyOf(quizId, attemptId);
    const auto entry = m_entries.constFind(key);
    if (entry != m_entries.cend() && entry->chain == 0)
        startChain(key);
}

void QuizSubmissionOutbox::withdraw(const QString &quizId, const QString &attemptId)
{
    if (m_entries.remove(keyOf(quizId, attemptId)) > 0)
        announceOwedChanges();
}

bool QuizSubmissionOutbox::owes(const QString &quizId, const QString &attemptId) const
{
    return m_entries.contains(keyOf(quizId, attemptId));
}

bool QuizSubmissionOutbox::sending(const QString &quizId, const QString &attemptId) const
{
    const auto entry = m_entries.constFind(keyOf(quizId, attemptId));
    return entry != m_entries.cend() && entry->chain != 0;
}

bool QuizSubmissionOutbox::confirming(const QString &quizId, const QString &attemptId) const
{
    return doubtOf(quizId, attemptId).has_value();
}

std::optional<QuizSubmissionCheck::Doubt> QuizSubmissionOutbox::doubtOf(const QString &quizId,
                                                                        const QString &attemptId) const
{
    const auto entry = m_entries.constFind(keyOf(quizId, attemptId));
    return entry != m_entries.cend() ? entry->confirming : std::nullopt;
}

QJsonObject QuizSubmissionOutbox::owedBody(const QString &quizId, const QString &attemptId) const
{
    return m_entries.value(keyOf(quizId, attemptId)).submission.body;
}

void QuizSubmissionOutbox::hold(const QString &quizId, const QString &attemptId)
{
    ++m_holds[keyOf(quizId, attemptId)];
}

void QuizSubmissionOutbox::release(const QString &quizId, const QString &attemptId)
{
    const QString key = keyOf(quizId, attemptId);
    auto holds = m_holds.find(key);
    if (holds == m_holds.end())
        return;
    if (--*holds > 0)
        return;
    m_holds.erase(holds);
    // The page's tries end with it: the back-off here takes the submission over.
    const auto entry = m_entries.find(key);
    if (entry != m_entries.end() && entry->pageRetries) {
        entry->pageRetries = false;
        entry->backingOff = true;
        startBackOff();
    }
}

QString QuizSubmissionOutbox::firstTitleOf(const std::function<bool(const Entry &)> &selects) const
{
    const Entry *first = nullptr;
    for (const Entry &entry : m_entries) {
        if (selects(entry) && (!first || entry.order < first->order))
            first = &entry;
    }
    return first ? titleOr(first->submission.title) : QString();
}

QString QuizSubmissionOutbox::firstOwedTitle() const
{
    return firstTitleOf([](const Entry &) { return true; });
}

QuizSubmissionOutbox::WaitingFor QuizSubmissionOutbox::waitingFor(const Entry &entry)
{
    if (entry.recordUnsaid)
        return WaitingFor::Record;
    return entry.confirming ? WaitingFor::Check : WaitingFor::Connection;
}

int QuizSubmissionOutbox::countWaitingFor(WaitingFor what) const
{
    return int(std::count_if(m_entries.cbegin(), m_entries.cend(),
                             [what](const Entry &entry) { return waitingFor(entry) == what; }));
}

QString QuizSubmissionOutbox::firstTitleWaitingFor(WaitingFor what) const
{
    return firstTitleOf([what](const Entry &entry) { return waitingFor(entry) == what; });
}

void QuizSubmissionOutbox::announceOwedChanges()
{
    using Outbox = QuizSubmissionOutbox;
    quorin::assignAndNotify(this, m_announcedCount, owedCount(), &Outbox::owedCountChanged);
    quorin::assignAndNotify(this, m_announcedTitle, firstOwedTitle(), &Outbox::firstOwedTitleChanged);
    quorin::assignAndNotify(this, m_announcedWaitingCount, waitingCount(), &Outbox::waitingCountChanged);
    quorin::assignAndNotify(this, m_announcedWaitingTitle, firstWaitingTitle(),
                            &Outbox::firstWaitingTitleChanged);
    quorin::assignAndNotify(this, m_announcedUncheckedCount, uncheckedCount(),
                            &Outbox::uncheckedCountChanged);
    quorin::assignAndNotify(this, m_announcedUncheckedTitle, firstUncheckedTitle(),
                            &Outbox::firstUncheckedTitleChanged);
    quorin::assignAndNotify(this, m_announcedUnconfirmedCount, unconfirmedCount(),
                            &Outbox::unconfirmedCountChanged);
    quorin::assignAndNotify(this, m_announcedUnconfirmedTitle, firstUnconfirmedTitle(),
                            &Outbox::firstUnconfirmedTitleChanged);
}

void QuizSubmissionOutbox::sendAllOwed()
{
    sendOwed(true);
}

void QuizSubmissionOutbox::sendOwed(bool alsoBackingOff)
{
    // A reply may come before its request returns (a session that expires on the spot) and change
    // the entries: the keys are taken first.
    const QStringList keys = m_entries.keys();
    for (const QString &key : keys) {
        const auto entry = m_entries.constFind(key);
        if (entry != m_entries.cend() && entry->chain == 0 && !entry->pageRetries &&
            (alsoBackingOff || !entry->backingOff))
            startChain(key);
    }
}

// Any answer of the server shows the connection back. A submission the server itself turned away
// waits for its back-off instead: sent at every answer, a busy server would get it again and again.
void QuizSubmissionOutbox::connectionReturned()
{
    const bool backingOff = std::any_of(m_entries.cbegin(), m_entries.cend(),
                                        [](const Entry &entry) { return entry.backingOff; });
    if (!backingOff) {
        m_retryStep = 0;
        m_retryTimer.stop();
    }
    sendOwed(false);
}

void QuizSubmissionOutbox::startChain(const QString &key)
{
    Entry &entry = m_entries[key];
    entry.backingOff = false;
    entry.pageRetries = false;
    entry.chain = ++m_nextChain;
    entry.conflictResubmissions = 0;
    entry.adopted.clear();
    // Sent again before the server said what became of the last try, it could be taken twice.
    if (entry.confirming)
        askForRecord(key);
    else
        post(key, false);
}

void QuizSubmissionOutbox::post(const QString &key, bool fallback)
{
    Entry &entry = m_entries[key];
    entry.fallback = fallback;
    const QString segment = quorin::RestPath::segment(entry.submission.attemptId);
    if (segment.isEmpty() || !m_network) {
        // Nothing can carry it: an id that is no path segment, or no client to send it with.
        settle(key, Outcome::Refused, {},
               AppFailure::local(QStringLiteral("QUIZ_SUBMISSION_UNSENDABLE"),
                                 tr("The quiz could not be submitted."), QStringLiteral("validation"),
                                 false));
        return;
    }
    const quint64 chain = entry.chain;
    DiagnosticLogger::log(QStringLiteral("quiz"), QStringLiteral("info"), QStringLiteral("submission_sent"),
                          {{QStringLiteral("fallback"), fallback},
                           {QStringLiteral("resubmission"), entry.conflictResubmissions}});
    m_network->sendRequestDetailed(
        NetworkManager::HttpMethod::Post, (fallback ? kFallbackSubmitPath : kSubmitPath).arg(segment),
        entry.submission.body,
        [outbox = QPointer(this), key, chain](const QJsonDocument &reply, const NetworkFailure &failure) {
            if (outbox)
                outbox->handleReply(key, chain, reply, failure);
        });
}

void QuizSubmissionOutbox::handleReply(const QString &key, quint64 chain, const QJsonDocument &reply,
                                       const NetworkFailure &failure)
{
    const auto found = m_entries.find(key);
    // Withdrawn, or owed again since: this answer is no longer awaited.
    if (found == m_entries.end() || found->chain != chain)
        return;
    Entry &entry = *found;
    const AppFailure &appFailure = failure.failure;
    if (appFailure.code.isEmpty()) {
        const QVariantMap record = QuizDomain::parseAttempt(reply.object());
        if (!QuizSubmissionCheck::successTells(record, entry.submission.attemptId)) {
            answerLeftItUntold(key, QuizSubmissionCheck::Claim::Taken, {}, record);
            return;
        }
        settle(key, Outcome::Submitted, record, {});
        return;
    }
    if (failure.httpStatus == 404 && !entry.fallback) {
        post(key, true);
        return;
    }
    // Refused to a user still signed in (the refresh went through), a missing session is a refusal
    // like another.
    const QuizRefusal::Sorted sorted =
        QuizRefusal::sort(appFailure, m_network && m_network->isAuthenticated());
    const bool ofThisAttempt =
        sorted.attempt.value(QStringLiteral("id")).toString() == entry.submission.attemptId;
    switch (sorted.kind) {
    case QuizRefusal::Kind::Closed:
        // Said of another attempt, or while an earlier try may have been taken (which closes the
        // attempt too), the refusal tells nothing of this submission: only the attempt's own record
        // does, the one it carried when that says the attempt ended.
        if (QuizSubmissionCheck::ofAnotherAttempt(sorted.attempt, entry.submission.attemptId) ||
            (entry.confirming && !QuizSubmissionCheck::saysEnded(sorted.attempt))) {
            answerLeftItUntold(key, QuizSubmissionCheck::Claim::Closed, sorted.code, sorted.attempt);
            return;
        }
        settle(key, Outcome::Closed, sorted.attempt, appFailure, sorted.code);
        return;
    case QuizRefusal::Kind::QuestionsChanged:
        settle(key, Outcome::QuestionsChanged, {}, appFailure, sorted.code);
        return;
    case QuizRefusal::Kind::RevisionConflict:
        if (ofThisAttempt && resubmitAfterConflict(entry, key, sorted.attempt))
            return;
        break;
    case QuizRefusal::Kind::Unreachable:
    case QuizRefusal::Kind::SignedOut:
        // The server may have taken what it was given up on, or what it read before the connection
        // ended: its next turn asks the attempt's own record first, as after an answer that did not
        // tell.
        if (QuizSubmissionCheck::mayHaveReachedServer(failure))
            noteAnswerLost(entry);
        // Owed until the server can be reached as this user.
        becameUnreachable(key, appFailure, false);
        return;
    case QuizRefusal::Kind::Passing:
        // With no page to tell the student, a refusal would end the promise that the answers go
        // once the server can take them.
        if (!m_holds.contains(key)) {
            becameUnreachable(key, appFailure, true);
            return;
        }
        break;
    case QuizRefusal::Kind::Refused:
        break;
    }
    // Copied: settling ends the entry.
    const QVariantMap adopted = entry.adopted;
    settle(key, Outcome::Refused, adopted, appFailure);
}

bool QuizSubmissionOutbox::resubmitAfterConflict(Entry &entry, const QString &key, const QVariantMap &attempt)
{
    entry.adopted = attempt;
    // Bounded: a server that keeps answering with a conflict is not asked again without end.
    if (entry.conflictResubmissions >= kMaximumConflictResubmissions)
        return false;
    ++entry.conflictResubmissions;
    entry.submission.body.insert(QStringLiteral("baseRevision"),
                                 QJsonValue::fromVariant(attempt.value(QStringLiteral("revision"))).toInt(0));
    post(key, false);
    return true;
}

void QuizSubmissionOutbox::answerLeftItUntold(const QString &key, QuizSubmissionCheck::Claim claim,
                                              const QString &code, const QVariantMap &record)
{
    Entry &entry = m_entries[key];
    entry.confirming = QuizSubmissionCheck::Doubt{claim, 0};
    ++entry.unclearAnswers;
    entry.claimCode = code;
    QString carried = QStringLiteral("none");
    if (QuizSubmissionCheck::ofAnotherAttempt(record, entry.submission.attemptId))
        carried = QStringLiteral("another_attempt");
    else if (QuizSubmissionCheck::standingOf(record) == QuizSubmissionCheck::Standing::Open)
        carried = QStringLiteral("still_open");
    else if (!record.isEmpty())
        carried = QStringLiteral("not_saying_submitted");
    DiagnosticLogger::log(QStringLiteral("quiz"), QStringLiteral("warning"),
                          QStringLiteral("submission_untold"),
                          {{QStringLiteral("claim"), int(claim)},
                           {QStringLiteral("code"), code},
                           {QStringLiteral("record"), carried},
                           {QStringLiteral("unclear_answers"), entry.unclearAnswers}});
    // A quit while the record is asked for must not send it again unasked.
    keepConfirmingOnFile(key);
    askForRecord(key);
}

void QuizSubmissionOutbox::noteAnswerLost(Entry &entry)
{
    entry.confirming = QuizSubmissionCheck::Doubt{QuizSubmissionCheck::Claim::Unanswered, 0};
    entry.claimCode.clear();
    DiagnosticLogger::log(QStringLiteral("quiz"), QStringLiteral("warning"),
                          QStringLiteral("submission_answer_lost"), {});
}

void QuizSubmissionOutbox::keepConfirmingOnFile(const QString &key)
{
    Entry &entry = m_entries[key];
    if (entry.confirming == entry.confirmingOnFile && !entry.confirmingWriteFailed)
        return;
    entry.confirmingOnFile = entry.confirming;
    entry.confirmingWriteFailed = false;
    // Only a file that still owes the submission is marked: one settled meanwhile says more.
    markFile(entry.submission,
             [doubt = entry.confirming](const QJsonObject &session) -> std::optional<QJsonObject> {
                 if (!QuizSessionSubmission::owedIn(session))
                     return std::nullopt;
                 QJsonObject marked = session;
                 QuizSessionSubmission::keepUnconfirmed(marked, doubt);
                 return marked;
             });
}

// The file still says what it said before: the next time the submission comes to rest, it is
// written again.
void QuizSubmissionOutbox::noteMarkFailed(const QString &path)
{
    for (Entry &entry : m_entries) {
        if (pathOf(entry.submission) == path)
            entry.confirmingWriteFailed = true;
    }
}

void QuizSubmissionOutbox::askForRecord(const QString &key)
{
    const Entry &entry = m_entries[key];
    const QString segment = quorin::RestPath::segment(entry.submission.quizId);
    if (segment.isEmpty() || !m_network) {
        // Nothing can ask: the submission stays owed, as nothing says what became of it.
        becameUnreachable(key, AppFailure(), true);
        return;
    }
    const quint64 chain = entry.chain;
    m_network->sendRequestDetailed(
        NetworkManager::HttpMethod::Get, kAttemptsPath.arg(segment), QJsonObject(),
        {quorin::ResponseRules::list({}), 0},
        [outbox = QPointer(this), key, chain](const QJsonDocument &reply, const NetworkFailure &failure) {
            if (outbox)
                outbox->handleRecord(key, chain, reply, failure);
        });
}

void QuizSubmissionOutbox::handleRecord(const QString &key, quint64 chain, const QJsonDocument &reply,
                                        const NetworkFailure &failure)
{
    const auto found = m_entries.find(key);
    if (found == m_entries.end() || found->chain != chain)
        return;
    Entry &entry = *found;
    using Check = QuizSubmissionCheck;
    QVariantMap record;
    Check::Lookup lookup = Check::Lookup::Untold;
    if (failure.failure.code.isEmpty()) {
        record = Check::recordIn(reply.array(), entry.submission.attemptId);
        lookup = record.isEmpty() ? Check::Lookup::Untold : Check::Lookup::Found;
    } else {
        const QuizRefusal::Kind kind =
            QuizRefusal::sort(failure.failure, m_network && m_network->isAuthenticated()).kind;
        if (kind == QuizRefusal::Kind::Unreachable || kind == QuizRefusal::Kind::SignedOut)
            lookup = Check::Lookup::NoAnswer;
    }
    // Only a submission in question asks for its record.
    if (!entry.confirming)
        entry.confirming.emplace();
    Check::Doubt &doubt = *entry.confirming;
    if (Check::readWasUntold(lookup, record))
        ++doubt.untoldReads;
    const bool endNear = endIsNear(entry);
    const Check::Step step =
        Check::decide(doubt.claim, lookup, record, {entry.unclearAnswers, doubt.untoldReads, endNear});
    DiagnosticLogger::log(QStringLiteral("quiz"), QStringLiteral("info"),
                          QStringLiteral("submission_checked"),
                          {{QStringLiteral("lookup"), int(lookup)},
                           {QStringLiteral("step"), int(step)},
                           {QStringLiteral("untold_reads"), doubt.untoldReads},
                           {QStringLiteral("end_near"), endNear}});
    switch (step) {
    case Check::Step::Submitted:
        settle(key, Outcome::Submitted, record, {});
        return;
    case Check::Step::Ended: {
        const QString code = !entry.claimCode.isEmpty() ? entry.claimCode
                             : Check::standingOf(record) == Check::Standing::Expired
                                 ? QStringLiteral("ATTEMPT_EXPIRED")
                                 : QStringLiteral("ATTEMPT_CLOSED");
        // The server's own words were about the other attempt.
        settle(
            key, Outcome::Closed, record,
            AppFailure::local(code, tr("The attempt had already ended."), QStringLiteral("conflict"), false),
            code);
        return;
    }
    case Check::Step::SendAgain:
        // The record said: none was taken. The file keeps its word until this try's end is known,
        // as the try may be taken too.
        entry.confirming.reset();
        // On the attempt as the server holds it now.
        entry.submission.body.insert(
            QStringLiteral("baseRevision"),
            QJsonValue::fromVariant(record.value(QStringLiteral("revision"))).toInt(0));
        post(key, false);
        return;
    case Check::Step::SendWhileInDoubt:
        // The try before stays in question, so that a refusal saying the attempt ended asks the
        // record again; the reads that bound the asking count afresh from this try, also after a
        // quit before its answer.
        doubt.untoldReads = 0;
        keepConfirmingOnFile(key);
        post(key, false);
        return;
    case Check::Step::NotTaken:
        settle(key, Outcome::NotTaken, record,
               AppFailure::local(QStringLiteral("QUIZ_SUBMISSION_NOT_TAKEN"),
                                 tr("The server did not confirm the submission."), QStringLiteral("conflict"),
                                 false));
        return;
    case Check::Step::AskAgainLater:
        // An answer that did not tell waits for the back-off; no answer, for the connection.
        becameUnreachable(key, failure.failure, lookup != Check::Lookup::NoAnswer, record);
        return;
    }
}

bool QuizSubmissionOutbox::endIsNear(const Entry &entry) const
{
    // With no back-off of its own, the next turn comes with the next answer of the server, at once.
    qint64 nextTurnInMs = 0;
    if (m_retryTimer.isActive())
        nextTurnInMs = m_retryTimer.remainingTime();
    else if (!m_retryMs.isEmpty())
        nextTurnInMs = m_retryMs.at(std::min(m_retryStep, int(m_retryMs.size()) - 1));
    const QDateTime now = m_serverTime ? m_serverTime->now() : QDateTime::currentDateTimeUtc();
    return QuizSubmissionCheck::endIsNear(entry.submission.deadline, now, nextTurnInMs);
}

void QuizSubmissionOutbox::becameUnreachable(const QString &key, const AppFailure &failure, bool backingOff,
                                             const QVariantMap &record)
{
    Entry &entry = m_entries[key];
    entry.chain = 0;
    entry.backingOff = backingOff;
    entry.recordUnsaid = !record.isEmpty();
    keepConfirmingOnFile(key);
    const Report report{entry.submission.quizId,
                        entry.submission.attemptId,
                        record.isEmpty() ? Outcome::Unreachable : Outcome::Unsaid,
                        record,
                        failure,
                        {}};
    startBackOff();
    announceOwedChanges();
    Q_EMIT reported(report);
}

void QuizSubmissionOutbox::startBackOff()
{
    if (m_retryTimer.isActive() || m_retryMs.isEmpty())
        return;
    m_retryTimer.start(m_retryMs.at(std::min(m_retryStep, int(m_retryMs.size()) - 1)));
    ++m_retryStep;
}

void QuizSubmissionOutbox::settle(const QString &key, Outcome outcome, const QVariantMap &attempt,
                                  const AppFailure &failure, const QString &code)
{
    const Submission submission = m_entries.take(key).submission;
    const Report report{submission.quizId, submission.attemptId, outcome, attempt, failure, code};
    DiagnosticLogger::log(QStringLiteral("quiz"),
                          outcome == Outcome::Submitted ? QStringLiteral("info") : QStringLiteral("warning"),
                          QStringLiteral("submission_settled"),
                          {{QStringLiteral("outcome"), int(outcome)},
                           {QStringLiteral("code"), code},
                           {QStringLiteral("held"), m_holds.contains(key)}});
    announceOwedChanges();
    Q_EMIT reported(report);
    // A page that holds the attempt has taken the report; its file and its words are the page's.
    if (m_holds.contains(key))
        return;
    markFileThenAnnounce(submission, report);
}

void QuizSubmissionOutbox::markFileThenAnnounce(const Submission &submission, const Report &report)
{
    QuizSessionSubmission::Verdict verdict = QuizSessionSubmission::Verdict::Withdrawn;
    if (report.outcome == Outcome::Submitted)
        verdict = QuizSessionSubmission::Verdict::Submitted;
    else if (report.outcome == Outcome::Closed)
        verdict = QuizSessionSubmission::Verdict::Closed;
    markFile(
        submission,
        [verdict, record = report.attempt, code = report.code](const QJsonObject &session) {
            return std::optional<QJsonObject>(QuizSessionSubmission::settled(session, verdict, record, code));
        },
        [this, submission, report] { announce(submission, report); });
}

void QuizSubmissionOutbox::markFile(const Submission &submission, QuizSessionMarks::Mark mark,
                                    std::function<void()> then)
{
    if (m_dataFolder.isEmpty()) {
        if (then)
            then();
        return;
    }
    m_marks.mark(pathOf(submission), submission.attemptId, std::move(mark), std::move(then));
}

void QuizSubmissionOutbox::announce(const Submission &submission, const Report &report)
{
    const QString title = titleOr(submission.title);
    switch (report.outcome) {
    case Outcome::Submitted:
        say(tr("Your answers to “%1” were submitted.").arg(title), QStringLiteral("success"));
        return;
    case Outcome::QuestionsChanged:
        say(tr("Your answers to “%1” were not submitted: some questions changed. Open the quiz to "
               "review them and submit again.")
                .arg(title),
            QStringLiteral("warning"));
        return;
    case Outcome::Closed:
        // Submitted from another device, or by an earlier try of this one whose answer was lost
        // (every owed submission had a try that got no answer): either way, nothing more went. What
        // is said is what the record says, read as the quiz page reads it.
        switch (QuizSubmissionCheck::standingOf(report.attempt)) {
        case QuizSubmissionCheck::Standing::Submitted:
            say(tr("“%1” was already submitted, so nothing more was sent.").arg(title),
                QStringLiteral("warning"));
            return;
        case QuizSubmissionCheck::Standing::SubmittedWithoutTime:
            say(tr("The platform records “%1” as submitted, without the time of its submission, so nothing "
                   "more was sent.")
                    .arg(title),
                QStringLiteral("warning"));
            return;
        case QuizSubmissionCheck::Standing::Open:
        case QuizSubmissionCheck::Standing::Expired:
        case QuizSubmissionCheck::Standing::Ended:
        case QuizSubmissionCheck::Standing::Unsaid:
            break;
        }
        [[fallthrough]];
    case Outcome::Refused:
        say(tr("Your answers to “%1” could not be submitted: %2").arg(title, report.failure.userMessage),
            QStringLiteral("error"));
        return;
    case Outcome::NotTaken:
        say(tr("Your answers to “%1” were not submitted: the server did not confirm them. Open the quiz "
               "to submit them again.")
                .arg(title),
            QStringLiteral("error"));
        return;
    case Outcome::Unreachable:
    case Outcome::Unsaid:
        return;
    }
}

void QuizSubmissionOutbox::say(const QString &message, const QString &severity)
{
    constexpr qsizetype maximumWaiting = 8;
    if (m_announcements.size() >= maximumWaiting)
        m_announcements.removeFirst();
    m_announcements.append(QVariantMap{{QStringLiteral("id"), ++m_nextAnnouncementId},
                                       {QStringLiteral("message"), message},
                                       {QStringLiteral("severity"), severity}});
    Q_EMIT announced(message, severity);
}

QVariantList QuizSubmissionOutbox::announcementsToShow() const
{
    return m_announcements;
}

void QuizSubmissionOutbox::announcementShown(int id)
{
    m_announcements.removeIf([id](const QVariant &announcement) {
        return announcement.toMap().value(QStringLiteral("id")).toInt() == id;
    });
}

void QuizSubmissionOutbox::readOwedFiles()
{
    if (m_userId.isEmpty() || m_dataFolder.isEmpty())
        return;
    const QuizSessionStore::OnTheirWay onTheirWay =
        m_sessionStore ? m_sessionStore->contentsOnTheirWay() : QuizSessionStore::OnTheirWay();
    m_readingGeneration = m_userGeneration;
    m_readingTicket = onTheirWay.ticket;
    // One file per attempt ever made: read on the pool, so the GUI thread never waits for the disk.
    m_reading.setFuture(QtConcurrent::run(
        [dataFolder = m_dataFolder, userId = m_userId, onTheirWay, beforeRead = m_beforeRead] {
            Findings found;
            const QString folder = QuizDomain::userSessionFolder(dataFolder, userId);
            QStringList paths;
            QDirIterator files(folder, {QStringLiteral("*.json")}, QDir::Files, QDirIterator::Subdirectories);
            while (files.hasNext())
                paths.append(files.next());
            // A page's first write may not have reached the disk at all yet.
            for (auto onItsWay = onTheirWay.contents.cbegin(); onItsWay != onTheirWay.contents.cend();
                 ++onItsWay) {
                if (onItsWay.key().startsWith(folder + QLatin1Char('/')) && !paths.contains(onItsWay.key()))
                    paths.append(onItsWay.key());
            }
            for (const QString &path : std::as_const(paths)) {
                const QuizSessionFile::Reading reading =
                    QuizSessionMarks::readNewest(path, onTheirWay, beforeRead);
                if (reading.status == QuizSessionFile::Status::TooLarge) {
                    found.leftAlone.append({QStringLiteral("too_large"), reading.bytes});
                    continue;
                }
                if (reading.status == QuizSessionFile::Status::Unreadable) {
                    found.leftAlone.append({QStringLiteral("unreadable"), reading.bytes});
                    continue;
                }
                const std::optional<QuizSessionSubmission::Owed> owed =
                    QuizSessionSubmission::owedIn(reading.session);
                if (!owed)
                    continue;
                // Sent for the attempt it names, it would stay owed where it lies and go again at
                // every start; that attempt's own file speaks for it.
                if (!QuizSessionFile::liesAtItsPath(reading.session, path, dataFolder, userId)) {
                    found.leftAlone.append({QStringLiteral("another_attempt"), reading.bytes});
                    continue;
                }
                found.owed.append({path, owed->quizId, owed->attemptId, owed->title, owed->body,
                                   owed->deadline, owed->unconfirmed});
            }
            return found;
        }));
}

void QuizSubmissionOutbox::takeOwedFiles()
{
    // Read for a user who has signed out since: the next reading is the current user's.
    if (m_readingGeneration != m_userGeneration)
        return;
    const Findings found = m_reading.result();
    for (const LeftAlone &file : found.leftAlone)
        DiagnosticLogger::log(QStringLiteral("quiz"), QStringLiteral("warning"),
                              QStringLiteral("quiz_session_left_alone"),
                              {{QStringLiteral("reason"), file.reason},
                               // Long digit strings read as phone numbers to the log's masks.
                               {QStringLiteral("mebibytes"), file.bytes / (1024 * 1024)}});
    for (const OwedFile &file : found.owed) {
        // Written by this process since the reading began (a page's save, a mark): what the
        // process knows of the attempt is newer than what was read.
        if (m_sessionStore && m_sessionStore->newestTicket(file.path) > m_readingTicket)
            continue;
        if (owes(file.quizId, file.attemptId))
            continue;
        owe({m_userId, file.quizId, file.attemptId, file.title, file.body, file.deadline}, file.unconfirmed);
    }
    sendAllOwed();
    DiagnosticLogger::log(QStringLiteral("quiz"), QStringLiteral("info"),
                          QStringLiteral("owed_sessions_read"),
                          {{QStringLiteral("owed"), found.owed.size()},
                           {QStringLiteral("left_alone"), found.leftAlone.size()}});
}
