#include "quiz/QuizController.h"

#include "app/DiagnosticLogger.h"
#include "app/Endpoints.h"
#include "app/ResponseRules.h"
#include "net/NetworkManager.h"
#include "net/RestPath.h"
#include "net/ServerTime.h"
#include "net/UserIdentityController.h"
#include "quiz/QuizDomain.h"
#include "quiz/QuizQuestionFilter.h"
#include "quiz/QuizQuestionModel.h"
#include "quiz/QuizRefusal.h"
#include "quiz/QuizSessionStore.h"
#include "quiz/QuizSessionSubmission.h"
#include "quiz/QuizSubmissionCheck.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QMetaProperty>
#include <QStandardPaths>
#include <QUrlQuery>
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace {

const QString kTimed = QStringLiteral("TIMED");
const QString kError = QStringLiteral("error");
const QString kWarning = QStringLiteral("warning");
const QString kId = QStringLiteral("id");
const QString kInvalidResponse = QStringLiteral("INVALID_RESPONSE");

std::function<QuizController::Configuration()> &defaultConfigurationFactory()
{
    static std::function<QuizController::Configuration()> factory;
    return factory;
}

// A whole number within the 32-bit range, else the default: the reading rule of the backend's
// numbers, applied to a value that JSON has already turned into a variant.
int integerOf(const QVariant &value, int defaultValue)
{
    return QJsonValue::fromVariant(value).toInt(defaultValue);
}

QVariantList sortedIds(const QSet<QString> &ids)
{
    QStringList sorted(ids.cbegin(), ids.cend());
    std::sort(sorted.begin(), sorted.end());
    QVariantList list;
    list.reserve(sorted.size());
    for (const QString &id : std::as_const(sorted))
        list.append(id);
    return list;
}

QJsonArray idArray(const QSet<QString> &ids)
{
    QJsonArray array;
    for (const QString &id : ids)
        array.append(id);
    return array;
}

// The non-empty strings of a saved id list; anything else in it is damage and is skipped.
QSet<QString> savedIds(const QJsonValue &value)
{
    QSet<QString> ids;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &entry : array) {
        if (entry.isString() && !entry.toString().isEmpty())
            ids.insert(entry.toString());
    }
    return ids;
}

QJsonObject stampObject(const QHash<QString, QString> &stamps)
{
    QJsonObject object;
    for (auto stamp = stamps.cbegin(); stamp != stamps.cend(); ++stamp)
        object.insert(stamp.key(), stamp.value());
    return object;
}

// The saved stamps that are texts; a damaged entry is as if the answer had none.
QHash<QString, QString> savedStamps(const QJsonValue &value)
{
    QHash<QString, QString> stamps;
    const QJsonObject object = value.toObject();
    for (auto stamp = object.constBegin(); stamp != object.constEnd(); ++stamp) {
        if (stamp.value().isString() && !stamp.key().isEmpty())
            stamps.insert(stamp.key(), stamp.value().toString());
    }
    return stamps;
}

// The saved drafts whose text is a text; anything else in the member is damage and is skipped.
QVariantMap savedDrafts(const QJsonValue &value)
{
    QVariantMap drafts;
    const QJsonObject object = value.toObject();
    for (auto draft = object.constBegin(); draft != object.constEnd(); ++draft) {
        const QJsonObject entry = draft.value().toObject();
        if (draft.key().isEmpty() || !entry.value(QStringLiteral("text")).isString())
            continue;
        drafts.insert(
            draft.key(),
            QVariantMap{{QStringLiteral("text"), entry.value(QStringLiteral("text")).toString()},
                        {QStringLiteral("typedAt"), entry.value(QStringLiteral("typedAt")).toString()},
                        {QStringLiteral("questionUpdatedAt"),
                         entry.value(QStringLiteral("questionUpdatedAt")).toString()}});
    }
    return drafts;
}

// The history's order key: when the attempt was submitted, or started when it has no submission
// member at all. ISO 8601 texts of one form sort as the times they name.
QString historyKey(const QVariantMap &attempt)
{
    const QString submittedAt = QStringLiteral("submittedAt");
    if (attempt.contains(submittedAt))
        return attempt.value(submittedAt).toString();
    return attempt.value(QStringLiteral("startedAt")).toString();
}

} // namespace

QuizController::Configuration QuizController::Configuration::production()
{
    Configuration configuration;
    configuration.network = NetworkManager::instance();
    configuration.userId = [] { return UserIdentityController::instance()->userId(); };
    configuration.aiChatUrl = quorin::Endpoints::instance().aiChatUrl();
    configuration.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    configuration.serverTime = ServerTime::instance();
    configuration.outbox = QuizSubmissionOutbox::instance();
    return configuration;
}

QuizController::Configuration QuizController::defaultConfiguration()
{
    const std::function<Configuration()> &factory = defaultConfigurationFactory();
    return factory ? factory() : Configuration::production();
}

void QuizController::setDefaultConfigurationForTests(std::function<Configuration()> factory)
{
    defaultConfigurationFactory() = std::move(factory);
}

QuizController::QuizController(QObject *parent)
    : QuizController(defaultConfiguration(), parent)
{
}

QuizController::QuizController(Configuration configuration, QObject *parent)
    : QObject(parent)
    , m_serverTime(configuration.serverTime ? configuration.serverTime : ServerTime::instance())
    , m_sessionStore(configuration.sessionStore ? configuration.sessionStore : QuizSessionStore::instance())
    , m_network(configuration.network)
    , m_outbox(configuration.outbox)
    , m_userId(std::move(configuration.userId))
    , m_aiChatUrl(std::move(configuration.aiChatUrl))
    , m_openUrl(std::move(configuration.openUrl))
{
    const Intervals &intervals = configuration.intervals;
    m_syncTimer.setSingleShot(true);
    m_syncTimer.setInterval(intervals.syncMs);
    connect(&m_syncTimer, &QTimer::timeout, this, &QuizController::syncNow);
    m_countdownTimer.setInterval(intervals.countdownMs);
    connect(&m_countdownTimer, &QTimer::timeout, this, &QuizController::updateCountdown);
    m_reconnectTimer.setInterval(intervals.reconnectMs);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &QuizController::reconnectTick);
    m_aiRedirectTimer.setInterval(intervals.aiRedirectMs);
    connect(&m_aiRedirectTimer, &QTimer::timeout, this, &QuizController::aiRedirectTick);
    m_timeUpRetryMs = intervals.timeUpRetryMs;
    m_owedSaveTimer.setSingleShot(true);
    m_owedSaveTimer.setInterval(intervals.owedSaveMs);
    connect(&m_owedSaveTimer, &QTimer::timeout, this, [this] {
        if (m_saveOwed)
            saveLocal();
    });
    m_timeUpRetryTimer.setSingleShot(true);
    connect(&m_timeUpRetryTimer, &QTimer::timeout, this, &QuizController::retryTimeUpSubmission);
    // A coarse timer may fire early and find the start still ahead, only to wait once more.
    m_startArrivalTimer.setSingleShot(true);
    m_startArrivalTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_startArrivalTimer, &QTimer::timeout, this, &QuizController::updateCountdown);
    if (m_sessionStore)
        connect(m_sessionStore, &QuizSessionStore::written, this, &QuizController::handleSessionWritten);
    if (!m_outbox) {
        QuizSubmissionOutbox::Configuration own;
        own.network = m_network;
        own.serverTime = m_serverTime;
        own.sessionStore = m_sessionStore;
        own.dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        m_outbox = new QuizSubmissionOutbox(own, this);
    }
    connect(m_outbox, &QuizSubmissionOutbox::reported, this, &QuizController::handleSubmissionReport);
    // What is owed to the held attempt may change without this page: a restart's files are read.
    connect(m_outbox, &QuizSubmissionOutbox::owedCountChanged, this, &QuizController::announceChanges);
    // Whether a timed quiz is open rests on the server's time, which any request of the client may
    // confirm or correct after this page's own answers; no tick reads it again before the start.
    if (m_serverTime) {
        connect(m_serverTime, &ServerTime::confirmedChanged, this, &QuizController::announceChanges);
        connect(m_serverTime, &ServerTime::estimateChanged, this, &QuizController::announceChanges);
    }
    m_announcedValues = propertyValues();
    m_questionModel = new QuizQuestionModel(this);
    m_navigatorModel = new QuizQuestionFilter(m_questionModel, this);
}

QuizController::~QuizController()
{
    // What waited for the next write goes now, while the page still holds its attempt: the store
    // writes it even after the page is gone.
    if (m_saveOwed)
        saveLocal();
    // What is owed goes on without the page; the outbox now marks the attempt's file itself.
    if (m_outbox && !m_shownAttempt.second.isEmpty())
        m_outbox->release(m_shownAttempt.first, m_shownAttempt.second);
}

QuizController::TimerReading QuizController::timerForTests(Timer timer) const
{
    const QTimer *const chosen = [this, timer] {
        switch (timer) {
        case Timer::Sync:
            return &m_syncTimer;
        case Timer::Countdown:
            return &m_countdownTimer;
        case Timer::Reconnect:
            return &m_reconnectTimer;
        case Timer::TimeUpRetry:
            return &m_timeUpRetryTimer;
        case Timer::AiRedirect:
            break;
        }
        return &m_aiRedirectTimer;
    }();
    return {chosen->isActive(), chosen->interval(), chosen->remainingTime()};
}

QDateTime QuizController::now() const
{
    // The computer's calendar may be set minutes off: the deadline is the server's.
    return m_serverTime ? m_serverTime->now() : QDateTime::currentDateTimeUtc();
}

QString QuizController::attemptId() const
{
    return m_attempt.value(kId).toString();
}

QString QuizController::quizSegment() const
{
    return quorin::RestPath::segment(m_quizId);
}

QString QuizController::attemptSegment() const
{
    return quorin::RestPath::segment(attemptId());
}

void QuizController::setQuizId(const QString &quizId)
{
    const QString trimmed = quizId.trimmed();
    if (trimmed == m_quizId)
        return;
    m_quizId = trimmed;
    Q_EMIT quizIdChanged();
}

QString QuizController::title() const
{
    return m_details.value(QStringLiteral("title")).toString();
}

QString QuizController::quizType() const
{
    return m_details.value(QStringLiteral("type")).toString();
}

QVariantList QuizController::leaderboard() const
{
    return m_details.value(QStringLiteral("leaderboard")).toList();
}

QVariantList QuizController::markedQuestionIds() const
{
    return sortedIds(m_markedIds);
}

QVariantList QuizController::reviewQuestionIds() const
{
    return sortedIds(m_reviewIds);
}

void QuizController::setCurrentQuestionIndex(int index)
{
    const int last = std::max(0, int(m_questions.size()) - 1);
    const int clamped = std::clamp(index, 0, last);
    if (clamped == m_currentQuestionIndex)
        return;
    m_currentQuestionIndex = clamped;
    // No question's own data changed: only which row is the current one.
    m_touchedQuestions.emplace();
    // Goes with the next answer: a move alone is no work the student could lose.
    saveLocalLater();
    announceChanges();
}

QVariantMap QuizController::currentQuestion() const
{
    if (m_currentQuestionIndex < 0 || m_currentQuestionIndex >= m_questions.size())
        return {};
    return m_questions.at(m_currentQuestionIndex).toMap();
}

namespace {

bool isAnswer(const QVariant &answer)
{
    if (answer.typeId() == QMetaType::QString)
        return !answer.toString().trimmed().isEmpty();
    // Option index 0 and false are answers; a cleared answer is held as null.
    return answer.isValid() && !answer.isNull();
}

} // namespace

int QuizController::answeredCount() const
{
    return int(std::count_if(m_answers.cbegin(), m_answers.cend(), isAnswer));
}

bool QuizController::canEdit() const
{
    return m_state == Active && m_online && !m_attemptLocked;
}

QVariantMap QuizController::writtenDrafts() const
{
    QVariantMap texts;
    for (auto draft = m_drafts.cbegin(); draft != m_drafts.cend(); ++draft)
        texts.insert(draft.key(), draft.value().toMap().value(QStringLiteral("text")));
    return texts;
}

bool QuizController::attemptSubmitted() const
{
    if (m_attempt.isEmpty())
        return false;
    switch (QuizSubmissionCheck::standingOf(m_attempt)) {
    case QuizSubmissionCheck::Standing::Submitted:
        return true;
    case QuizSubmissionCheck::Standing::SubmittedWithoutTime:
    case QuizSubmissionCheck::Standing::Ended:
    case QuizSubmissionCheck::Standing::Unsaid:
        // The record neither names a submission time nor says the attempt ended without one: what
        // this computer was told of the submission stands.
        return m_submittedHere;
    case QuizSubmissionCheck::Standing::Open:
    case QuizSubmissionCheck::Standing::Expired:
        break;
    }
    return false;
}

bool QuizController::submissionWithdrawn() const
{
    // This computer's word that nothing went stands as its word that a submission went does: only
    // until the record says otherwise.
    return m_submissionWithdrawn && !attemptSubmitted();
}

bool QuizController::submissionUnrecorded() const
{
    return m_submittedHere && !m_attempt.isEmpty() &&
           QuizSubmissionCheck::standingOf(m_attempt) == QuizSubmissionCheck::Standing::Expired;
}

QuizController::AttemptStanding QuizController::attemptStanding() const
{
    return AttemptStanding(int(QuizSubmissionCheck::standingOf(m_attempt)));
}

bool QuizController::submissionTakenAsTold() const
{
    // Kept beside a record that says otherwise: the page tells the two apart (submissionUnrecorded).
    return m_submittedHere || QuizSubmissionCheck::saysSubmitted(m_attempt);
}

bool QuizController::attemptStandingUnknown() const
{
    return m_state == OfflineReadOnly && m_online && !m_attempt.isEmpty() &&
           QuizSubmissionCheck::standingOf(m_attempt) == QuizSubmissionCheck::Standing::Unsaid &&
           !attemptSubmitted();
}

int QuizController::unsentAnswersCount() const
{
    // An answer whose acknowledgement was lost (a submission the server took without saying so)
    // reached the server all the same: its record holds it.
    QSet<QString> unsent;
    for (auto pending = m_pendingAnswers.cbegin(); pending != m_pendingAnswers.cend(); ++pending) {
        if (isAnswer(pending.value()) && !recordHolds(pending.key(), pending.value()))
            unsent.insert(pending.key());
    }
    for (auto draft = m_drafts.cbegin(); draft != m_drafts.cend(); ++draft) {
        const QVariant text = draft.value().toMap().value(QStringLiteral("text"));
        if (isAnswer(text) && !recordHolds(draft.key(), text))
            unsent.insert(draft.key());
    }
    return int(unsent.size());
}

bool QuizController::recordHolds(const QString &questionId, const QVariant &answer) const
{
    const QVariantList given = m_attempt.value(QStringLiteral("answers")).toList();
    for (const QVariant &entry : given) {
        const QVariantMap held = entry.toMap();
        // Compared as the JSON they travel as: a number read from a file and one from the page
        // are the same answer.
        if (held.value(QStringLiteral("questionId")).toString() == questionId)
            return QJsonValue::fromVariant(held.value(QStringLiteral("answer"))) ==
                   QJsonValue::fromVariant(answer);
    }
    return false;
}

QString QuizController::statusMessage() const
{
    return m_details.value(QStringLiteral("message")).toString();
}

int QuizController::pendingAnswersCount() const
{
    return integerOf(m_details.value(QStringLiteral("pendingAnswersCount")), 0);
}

namespace {

// Where a timed quiz stands against its window. Invalid start: no window is known.
struct TimedWindow
{
    QDateTime start;
    int durationSeconds = 0;
};

TimedWindow timedWindowOf(const QVariantMap &details)
{
    const QString startsAt = details.value(QStringLiteral("startsAt")).toString();
    return {QDateTime::fromString(startsAt, Qt::ISODateWithMs).toUTC(),
            integerOf(details.value(QStringLiteral("durationSeconds")), 0)};
}

} // namespace

bool QuizController::available() const
{
    if (quizType() != kTimed)
        return true;
    const TimedWindow window = timedWindowOf(m_details);
    // Without a server's time two of its answers agree on, the server decides whether it is open.
    if (!window.start.isValid() || !m_serverTime || !m_serverTime->confirmed())
        return true;
    const QDateTime current = now();
    if (current < window.start)
        return false;
    return window.durationSeconds <= 0 || current < window.start.addSecs(window.durationSeconds);
}

QString QuizController::availabilityMessage() const
{
    if (quizType() != kTimed)
        return {};
    const TimedWindow window = timedWindowOf(m_details);
    if (!window.start.isValid())
        return {};
    if (!m_serverTime || !m_serverTime->confirmed())
        return tr("The deadline is based on the official quiz start time.");
    const QDateTime current = now();
    if (current < window.start)
        return tr("This quiz starts at %1.")
            .arg(QLocale().toString(window.start.toLocalTime(), QLocale::ShortFormat));
    if (window.durationSeconds <= 0 || current < window.start.addSecs(window.durationSeconds))
        return tr("The deadline is based on the official quiz start time.");
    return tr("This quiz has expired.");
}

QString QuizController::localPath() const
{
    // Made once per user, quiz and attempt: the data folder and the digests cost an answer too much.
    const QString userId = m_userId ? m_userId() : QString();
    const QString attempt = attemptId();
    if (m_pathFor.path.isEmpty() || m_pathFor.userId != userId || m_pathFor.quizId != m_quizId ||
        m_pathFor.attemptId != attempt) {
        m_pathFor = {
            userId, m_quizId, attempt,
            QuizDomain::sessionPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), userId,
                                    m_quizId, attempt)};
    }
    return m_pathFor.path;
}

void QuizController::send(NetworkManager::HttpMethod method, const QString &path, const QJsonObject &body,
                          ReplyHandler handler, const quorin::RestAnswerRules &rules)
{
    send(
        method, path, body,
        [this, handler](const QJsonDocument &reply, const NetworkFailure &failure) {
            (this->*handler)(reply, failure);
        },
        rules);
}

void QuizController::send(NetworkManager::HttpMethod method, const QString &path, const QJsonObject &body,
                          ReplyCallback callback, const quorin::RestAnswerRules &rules)
{
    // The page may close before the answer comes; then the answer is dropped.
    network()->sendRequestDetailed(method, path, body, rules,
                                   [controller = QPointer(this), callback = std::move(callback)](
                                       const QJsonDocument &reply, const NetworkFailure &failure) {
                                       if (controller)
                                           callback(reply, failure);
                                   });
}

void QuizController::setState(State state, const QString &message, const QString &details)
{
    m_state = state;
    m_errorMessage = message;
    m_errorDetails = details;
    // The offer to submit again goes with its notice.
    m_submissionNotTaken = false;
    announceChanges();
}

QVariantList QuizController::propertyValues() const
{
    const QMetaObject &meta = staticMetaObject;
    QVariantList values;
    values.reserve(meta.propertyCount() - meta.propertyOffset());
    for (int index = meta.propertyOffset(); index < meta.propertyCount(); ++index)
        values.append(meta.property(index).read(this));
    return values;
}

void QuizController::announceChanges()
{
    // Lists and maps that were not touched share their data with the announced copy, so comparing
    // them costs nothing; a countdown second finds only the remaining time changed.
    const QMetaObject &meta = staticMetaObject;
    const QVariantList values = propertyValues();
    QList<QMetaMethod> signalsToEmit;
    bool rowsChanged = false;
    for (qsizetype position = 0; position < values.size(); ++position) {
        if (values.at(position) == m_announcedValues.value(position))
            continue;
        const QMetaProperty property = meta.property(meta.propertyOffset() + int(position));
        rowsChanged = rowsChanged || shownInRows(property);
        // quizId announces itself from its setter.
        if (property.hasNotifySignal() &&
            property.notifySignalIndex() !=
                QMetaMethod::fromSignal(&QuizController::quizIdChanged).methodIndex())
            signalsToEmit.append(property.notifySignal());
    }
    // Stored before any signal goes out: a listener that changes the controller again compares
    // against the values it has already been told of, and makes an announcement of its own.
    m_announcedValues = values;
    const std::optional<QSet<QString>> touched = std::exchange(m_touchedQuestions, std::nullopt);
    // The rows follow first, so that whoever hears of a change finds them in step with it.
    if (rowsChanged && m_questionModel)
        m_questionModel->follow(touched);
    for (const QMetaMethod &signal : std::as_const(signalsToEmit))
        signal.invoke(this, Qt::DirectConnection);
    Q_EMIT changed();
}

bool QuizController::shownInRows(const QMetaProperty &property)
{
    static const QSet<QByteArray> shown{
        "questions",         "answers",           "selfGrades",           "markedQuestionIds",
        "eliminatedOptions", "reviewQuestionIds", "currentQuestionIndex", "quizType"};
    return shown.contains(QByteArray(property.name()));
}

void QuizController::touchOnly(const QString &questionId)
{
    if (!m_touchedQuestions)
        m_touchedQuestions.emplace();
    m_touchedQuestions->insert(questionId);
}

void QuizController::open()
{
    // An id that cannot be one path segment would send the bearer token to another endpoint.
    const QString segment = quizSegment();
    if (segment.isEmpty() || m_state == Loading || !network())
        return;
    // The load lays the file over what the server gives: the file must hold all it knows first.
    if (m_saveOwed)
        saveLocal();
    m_stateBeforeLoad = m_state;
    setState(Loading);
    // The parser's own text says what is wrong with a quiz the client cannot read; it goes to the
    // technical details, never to the user's sentence, which is the pipeline's translated one.
    auto parseError = std::make_shared<QString>();
    const quint64 serial = ++m_loadsSent;
    const quorin::RestAnswerRules rules{
        [parseError](const QJsonDocument &answer) {
            if (!answer.isObject())
                return QStringLiteral("not_object");
            QVariantMap details;
            if (QuizDomain::parseDetails(answer.object(), &details, parseError.get()))
                return QString();
            return QStringLiteral("quiz_details");
        },
        0};
    send(
        NetworkManager::HttpMethod::Get, QStringLiteral("quizzes/") + segment, QJsonObject(),
        [this, parseError, serial](const QJsonDocument &reply, const NetworkFailure &failure) {
            handleLoadReply(serial, reply, failure, *parseError);
        },
        rules);
}

void QuizController::retry()
{
    open();
}

void QuizController::handleLoadReply(quint64 serial, const QJsonDocument &reply,
                                     const NetworkFailure &failure, const QString &parseError)
{
    if (serial <= m_loadsBeforeAttemptEnded) {
        // Asked before the page learnt that the attempt ended: the server may have answered it
        // before the submission or the closure, and would bring the attempt back open.
        DiagnosticLogger::log(QStringLiteral("quiz"), QStringLiteral("info"),
                              QStringLiteral("quiz_load_outdated"),
                              {{QStringLiteral("failed"), !failure.failure.code.isEmpty()}});
        if (failure.failure.code.isEmpty()) {
            m_online = true;
            m_reconnectTimer.stop();
            announceChanges();
        }
        return;
    }
    if (failure.failure.code == kInvalidResponse) {
        // The server answered, in a form this version cannot read: not a connection problem, so
        // the reconnect ticks, if any, go on and the connection state stays. Results on show stay.
        const QString details = parseError.isEmpty() ? failure.failure.technicalDetails : parseError;
        const bool showsResults = m_stateBeforeLoad == Result || m_stateBeforeLoad == Leaderboard;
        setState(showsResults ? m_stateBeforeLoad : Failed, failure.failure.userMessage, details);
        return;
    }
    if (!failure.failure.code.isEmpty()) {
        m_online = false;
        // A finished attempt's results stay: there is nothing to work on offline, and "Refresh
        // status" asks again, so no reconnect ticks take the results off the page meanwhile.
        if (m_stateBeforeLoad == Result || m_stateBeforeLoad == Leaderboard) {
            const AppFailure &why = failure.failure;
            setState(m_stateBeforeLoad,
                     why.timedOut()
                         ? tr("The server did not answer in time. The status could not be refreshed.")
                     : why.offline() ? tr("Connection lost. The status could not be refreshed.")
                                     : why.userMessage);
            return;
        }
        m_reconnectTimer.start();
        if (!m_attempt.isEmpty())
            setState(OfflineReadOnly, connectionLostMessage(failure.failure));
        else
            setState(Failed, failure.failure.userMessage, failure.failure.technicalDetails);
        return;
    }
    // The answer rules let only a quiz the parser accepts through.
    QVariantMap details;
    (void)QuizDomain::parseDetails(reply.object(), &details, nullptr);
    m_online = true;
    m_reconnectTimer.stop();
    applyDetails(details);
}

void QuizController::applyDetails(const QVariantMap &details)
{
    m_details = details;
    m_questions = details.value(QStringLiteral("questions")).toList();
    m_questionStamps.clear();
    for (const QVariant &entry : std::as_const(m_questions)) {
        const QVariantMap question = entry.toMap();
        m_questionStamps.insert(question.value(kId).toString(),
                                question.value(QStringLiteral("updatedAt")).toString());
    }

    QVariantMap taken = details.value(QStringLiteral("activeAttempt")).toMap();
    if (taken.isEmpty())
        taken = details.value(QStringLiteral("attempt")).toMap();
    if (!taken.isEmpty())
        acceptAttempt(taken, false);

    // The state follows the details alone: a leaderboard-only quiz still adopts its attempt.
    using Standing = QuizSubmissionCheck::Standing;
    const Standing standing = QuizSubmissionCheck::standingOf(taken);
    const bool leaderboard = details.value(QStringLiteral("leaderboardOnly")).toBool();
    const bool unsaid = !leaderboard && !taken.isEmpty() && standing == Standing::Unsaid;
    if (leaderboard)
        setState(Leaderboard);
    else if (taken.isEmpty())
        setState(Ready);
    else if (standing == Standing::Open)
        setState(Active);
    // Neither open nor ended: nothing can be changed until a record says which. What the page says
    // waits for the file, which may know of a submission.
    else if (unsaid)
        setState(OfflineReadOnly);
    else
        setState(Result);
    // A submission said taken (its answer brought no record) of an attempt the server lists as
    // open was not taken after all.
    const bool submissionUndone = m_submittedHere && standing == Standing::Open;
    if (submissionUndone)
        m_submittedHere = false;

    // A new try at the deadline's submission follows from the countdown below, if still owed.
    stopTimeUpRetries();
    const bool restored = restoreLocal();
    if (QuizSubmissionCheck::saysEnded(m_attempt) && (restored || submissionOwed())) {
        // The attempt ended, here, elsewhere or by its deadline: the file records it as the
        // server does, and no submission of it is owed any more.
        m_fileOwedAttemptId.clear();
        m_outbox->withdraw(m_quizId, attemptId());
        saveLocal();
        announceChanges();
    }
    reviewChangedQuestions();
    handOverDrafts();
    updateCountdown();
    submitOwed();
    sayWithdrawn();
    if (submissionUndone && m_state == Active)
        offerSubmissionAgain();
    if (unsaid)
        showUnsaidStanding();

    requestHistory();
}

void QuizController::showUnsaidStanding()
{
    // What this computer was told of a submission stands while the record says nothing.
    if (attemptSubmitted()) {
        setState(Result);
        return;
    }
    setState(OfflineReadOnly,
             submissionOwed()
                 ? tr("Whether your quiz was submitted is not confirmed yet: the platform's record "
                      "of this attempt does not say. Your submission is kept; refresh the status "
                      "to check again.")
                 : tr("The platform's record of this attempt does not say whether it is still "
                      "open, so it cannot be changed for now. Your answers are kept; refresh the "
                      "status to check again."));
}

void QuizController::requestHistory()
{
    // The answer on its way brings the list as it stands.
    const QString segment = quizSegment();
    if (m_historyInFlight || segment.isEmpty() || !network())
        return;
    m_historyInFlight = true;
    send(NetworkManager::HttpMethod::Get, QStringLiteral("quizzes/%1/attempts").arg(segment), QJsonObject(),
         &QuizController::handleHistoryReply, {quorin::ResponseRules::list({}), 0});
}

void QuizController::acceptAttempt(const QVariantMap &attempt, bool clearPending)
{
    const bool sameAttempt = attempt.value(kId).toString() == attemptId();
    if (!sameAttempt)
        forgetAttemptNotes();
    // A record without answers (a list of attempts may leave them out) says nothing of them: the
    // answers given to this attempt stay.
    const bool keepAnswers = sameAttempt && !m_attempt.isEmpty() &&
                             attempt.value(QStringLiteral("answers")).typeId() != QMetaType::QVariantList;
    m_attempt = attempt;
    holdShownAttempt();
    m_attemptLocked = false;
    m_revision = integerOf(attempt.value(QStringLiteral("revision")), 0);
    if (clearPending)
        m_pendingAnswers.clear();

    if (keepAnswers) {
        announceChanges();
        return;
    }
    // Until a record says the attempt ended, what the server has not acknowledged may still count.
    const bool open = !QuizSubmissionCheck::saysEnded(attempt);
    // Self-grades of questions the attempt does not mention stay.
    m_answers.clear();
    const QVariantList given = attempt.value(QStringLiteral("answers")).toList();
    for (const QVariant &entry : given) {
        const QVariantMap answer = entry.toMap();
        const QString questionId = answer.value(QStringLiteral("questionId")).toString();
        if (questionId.isEmpty())
            continue;
        m_answers.insert(questionId, answer.value(QStringLiteral("answer")));
        // A grade given since the answer was last sent is newer than the server's copy of it.
        const QString selfGraded = QStringLiteral("selfGradedCorrect");
        if (answer.contains(selfGraded) && !(open && m_pendingAnswers.contains(questionId)))
            m_selfGrades.insert(questionId, answer.value(selfGraded));
    }
    // What the server has not acknowledged yet stays on screen over its copy, unless the attempt
    // ended; an ended attempt's record is final, and shows as the server keeps it.
    for (auto pending = m_pendingAnswers.cbegin(); open && pending != m_pendingAnswers.cend(); ++pending) {
        if (!pending.value().isValid() || pending.value().isNull())
            m_answers.remove(pending.key());
        else
            m_answers.insert(pending.key(), pending.value());
    }
    announceChanges();
}

void QuizController::handleHistoryReply(const QJsonDocument &reply, const NetworkFailure &failure)
{
    m_historyInFlight = false;
    // Its answer told the server's time once more: a deadline that seemed past on a time no two
    // answers agreed on is judged again.
    if (!m_attempt.isEmpty() && m_countdownTimer.isActive())
        updateCountdown();
    // The list keeps what it showed; only an answer the client cannot read is worth a word, as
    // the quiz itself did load.
    if (failure.failure.code == kInvalidResponse)
        Q_EMIT feedback(tr("Earlier attempts could not be read: %1").arg(failure.failure.userMessage),
                        kError);
    if (!failure.failure.code.isEmpty())
        return;
    QVariantList finished;
    const QJsonArray given = reply.array();
    for (const QJsonValue &entry : given) {
        const QVariantMap attempt = QuizDomain::parseAttempt(entry.toObject());
        if (attempt.isEmpty() ||
            QuizSubmissionCheck::standingOf(attempt) == QuizSubmissionCheck::Standing::Open)
            continue;
        finished.append(attempt);
    }
    // Newest first; equal keys keep the server's order and empty keys sort last.
    std::stable_sort(finished.begin(), finished.end(), [](const QVariant &a, const QVariant &b) {
        return historyKey(a.toMap()) > historyKey(b.toMap());
    });
    m_attempts = finished;
    announceChanges();
}

void QuizController::startAttempt()
{
    startAttempt(QString());
}

void QuizController::startAttempt(const QString &nickname)
{
    if (m_startingAttempt)
        return;
    if (m_state == Failed) {
        // The connection may be fine: the server's answer was what failed.
        Q_EMIT feedback(tr("The quiz could not be loaded. Press Retry to load it again."), kError);
        return;
    }
    if (!m_online || m_state != Ready) {
        Q_EMIT feedback(tr("Internet connection is required to start the quiz."), kError);
        return;
    }
    if (!available()) {
        Q_EMIT feedback(availabilityMessage(), kWarning);
        return;
    }
    const bool timed = quizType() == kTimed;
    const QString trimmed = nickname.trimmed();
    if (timed && trimmed.isEmpty()) {
        Q_EMIT feedback(tr("Enter a nickname to start this timed quiz."), kWarning);
        return;
    }
    const QString segment = quizSegment();
    if (segment.isEmpty() || !network())
        return;

    QJsonObject body;
    if (timed)
        body.insert(QStringLiteral("nickname"), trimmed);
    m_startingAttempt = true;
    announceChanges();
    const quorin::RestAnswerRules rules{[](const QJsonDocument &answer) {
                                            return QuizDomain::parseAttempt(answer.object()).isEmpty()
                                                       ? QStringLiteral("attempt")
                                                       : QString();
                                        },
                                        0};
    send(NetworkManager::HttpMethod::Post, QStringLiteral("quizzes/%1/attempts").arg(segment), body,
         &QuizController::handleStartReply, rules);
}

void QuizController::handleStartReply(const QJsonDocument &reply, const NetworkFailure &failure)
{
    m_startingAttempt = false;
    if (failure.failure.code == kInvalidResponse) {
        setState(Ready);
        Q_EMIT feedback(tr("The server returned an invalid quiz attempt."), kError);
        return;
    }
    if (!failure.failure.code.isEmpty()) {
        setState(Ready);
        Q_EMIT feedback(failure.failure.userMessage, kError);
        return;
    }
    // The answer rules let only a usable attempt through.
    const QVariantMap attempt = QuizDomain::parseAttempt(reply.object());
    // What belonged to an earlier attempt must not carry over; the question on screen does.
    m_answers.clear();
    m_pendingAnswers.clear();
    m_selfGrades.clear();
    m_reviewIds.clear();
    m_markedIds.clear();
    m_eliminatedOptions.clear();
    forgetAttemptNotes();
    stopTimeUpRetries();
    acceptAttempt(attempt, true);
    setState(Active);
    updateCountdown();
    saveLocal();
}

void QuizController::reconnectTick()
{
    if (!m_online && !m_quizId.isEmpty())
        open();
}

void QuizController::saveLocalLater()
{
    if (m_attempt.isEmpty() || !m_sessionStore)
        return;
    m_saveOwed = true;
    if (!m_owedSaveTimer.isActive())
        m_owedSaveTimer.start();
}

void QuizController::saveLocal()
{
    if (m_attempt.isEmpty() || !m_sessionStore)
        return;
    // The whole state goes: it carries whatever waited for a write.
    m_saveOwed = false;
    m_owedSaveTimer.stop();
    // Made on the store's thread from copies: a long quiz's JSON costs the GUI thread nothing per
    // answer, and the copies share their data until the next change here. The header too: building
    // even a small JSON object here comes before the key's answer reaches the screen.
    const bool owed = submissionOwed();
    const QJsonObject owedBody = owed ? m_outbox->owedBody(m_quizId, attemptId()) : QJsonObject();
    const std::optional<QuizSubmissionCheck::Doubt> unconfirmed =
        owed ? m_outbox->doubtOf(m_quizId, attemptId()) : std::nullopt;
    const auto makeSession = [quizId = m_quizId, attemptId = attemptId(), current = m_currentQuestionIndex,
                              title = title(), accepted = submissionTakenAsTold(), owed, owedBody,
                              unconfirmed, withdrawn = m_submissionWithdrawn, attempt = m_attempt,
                              answers = m_answers, pending = m_pendingAnswers, selfGrades = m_selfGrades,
                              marked = m_markedIds, eliminated = m_eliminatedOptions, review = m_reviewIds,
                              stamps = m_answerStamps, drafts = m_drafts] {
        QJsonObject session{
            {QStringLiteral("schemaVersion"), 1},
            {QStringLiteral("quizId"), quizId},
            {QStringLiteral("attemptId"), attemptId},
            {QStringLiteral("currentQuestionIndex"), current},
            {QStringLiteral("quizTitle"), title},
            // A submission of the attempt was taken, as its record or this computer was told.
            {QStringLiteral("submissionAccepted"), accepted},
            // A submission of this attempt asked for and not yet taken by the server, with what it
            // carries: whoever sends it without this page sends exactly that.
            {QStringLiteral("submissionRequested"), owed},
            // The submission asked for was withdrawn without being taken (submissionWithdrawn).
            {QStringLiteral("submissionWithdrawn"), withdrawn},
        };
        if (!owedBody.isEmpty())
            session.insert(QStringLiteral("submission"), owedBody);
        // A try of it may have been taken: whoever sends it after a restart asks the record first.
        QuizSessionSubmission::keepUnconfirmed(session, unconfirmed);
        session.insert(QStringLiteral("attempt"), QJsonObject::fromVariantMap(attempt));
        session.insert(QStringLiteral("answers"), QJsonObject::fromVariantMap(answers));
        session.insert(QStringLiteral("pending"), QJsonObject::fromVariantMap(pending));
        session.insert(QStringLiteral("selfGrades"), QJsonObject::fromVariantMap(selfGrades));
        session.insert(QStringLiteral("markedQuestionIds"), idArray(marked));
        session.insert(QStringLiteral("eliminatedOptions"), QJsonObject::fromVariantMap(eliminated));
        session.insert(QStringLiteral("reviewQuestionIds"), idArray(review));
        // Members this release adds; a file without them reads as before.
        session.insert(QStringLiteral("answerStamps"), stampObject(stamps));
        session.insert(QStringLiteral("drafts"), QJsonObject::fromVariantMap(drafts));
        return session;
    };
    // The store writes on its own thread; the page hears when the change is on disk. A failure
    // is not retried: the next change writes the whole file again.
    m_savePath = localPath();
    m_requestedSave = m_sessionStore->save(m_savePath, QuizSessionStore::SessionMaker(makeSession));
}

void QuizController::handleSessionWritten(const QString &path, quint64 ticket, bool saved)
{
    // Another page's file, or an older content of this one that a newer already follows.
    if (path != m_savePath || ticket <= m_writtenSave || ticket > m_requestedSave)
        return;
    if (saved)
        m_writtenSave = ticket;
    if (ticket == m_requestedSave) {
        m_localSaveFailed = !saved;
        if (!saved)
            Q_EMIT feedback(tr("Could not save quiz answers locally."), kError);
    }
    announceLocalSave();
}

void QuizController::announceLocalSave()
{
    // A write of the file moves the save line alone: the other properties keep what was
    // announced, so they are not read and compared again at every write.
    static const QMetaProperty property =
        staticMetaObject.property(staticMetaObject.indexOfProperty("localSave"));
    const qsizetype position = property.propertyIndex() - staticMetaObject.propertyOffset();
    QVariant value = property.read(this);
    if (value != m_announcedValues.value(position)) {
        m_announcedValues[position] = std::move(value);
        Q_EMIT localSaveChanged();
    }
    Q_EMIT changed();
}

QuizController::LocalSave QuizController::localSave() const
{
    if (m_requestedSave == 0)
        return m_restoredFromDisk ? Saved : NothingSaved;
    if (m_localSaveFailed)
        return SaveFailed;
    return m_writtenSave >= m_requestedSave ? Saved : Saving;
}

bool QuizController::restoreLocal()
{
    if (m_attempt.isEmpty() || !m_sessionStore)
        return false;
    // A content on its way to the disk is newer than the file.
    quint64 pendingTicket = 0;
    const QString path = localPath();
    const QJsonObject saved = m_sessionStore->load(path, nullptr, &pendingTicket);
    // A missing or unreadable file reads as an empty object, whose attempt id matches nothing.
    if (saved.value(QStringLiteral("attemptId")).toString() != attemptId())
        return false;
    // What the page shows of the file is kept on this computer already, or once that content,
    // handed over by a page before this one, is written.
    if (pendingTicket != 0 && m_requestedSave == 0) {
        m_savePath = path;
        m_requestedSave = pendingTicket;
    }
    m_restoredFromDisk = pendingTicket == 0;

    // The record of an attempt that ended is the server's: what this computer kept and never got
    // through stays apart from it, as answers that did not reach the server. A record that does not
    // say whether the attempt ended leaves the file's word standing.
    const QuizSubmissionCheck::Standing standing = QuizSubmissionCheck::standingOf(m_attempt);
    const bool open = !QuizSubmissionCheck::saysEnded(m_attempt);
    if (open) {
        const QJsonObject answers = saved.value(QStringLiteral("answers")).toObject();
        for (auto answer = answers.constBegin(); answer != answers.constEnd(); ++answer)
            m_answers.insert(answer.key(), answer.value().toVariant());
    }
    m_pendingAnswers = saved.value(QStringLiteral("pending")).toObject().toVariantMap();
    if (open)
        m_selfGrades = saved.value(QStringLiteral("selfGrades")).toObject().toVariantMap();
    m_markedIds = savedIds(saved.value(QStringLiteral("markedQuestionIds")));
    m_eliminatedOptions = saved.value(QStringLiteral("eliminatedOptions")).toObject().toVariantMap();
    const int last = std::max(0, int(m_questions.size()) - 1);
    m_currentQuestionIndex =
        std::clamp(saved.value(QStringLiteral("currentQuestionIndex")).toInt(0), 0, last);
    // Ids already under review stay. Outside an open attempt they change no state: only an open
    // attempt can leave the review again, and the next start empties them.
    m_reviewIds.unite(savedIds(saved.value(QStringLiteral("reviewQuestionIds"))));
    m_answerStamps = savedStamps(saved.value(QStringLiteral("answerStamps")));
    m_drafts = savedDrafts(saved.value(QStringLiteral("drafts")));
    // The server listing the attempt as open says that no submission of it was taken.
    m_submittedHere = m_submittedHere || (standing != QuizSubmissionCheck::Standing::Open &&
                                          saved.value(QStringLiteral("submissionAccepted")).toBool());
    m_submissionWithdrawn =
        m_submissionWithdrawn || saved.value(QStringLiteral("submissionWithdrawn")).toBool();
    // The file is this attempt's alone: what it asks for is owed to this attempt and no other.
    if (open && saved.value(QStringLiteral("submissionRequested")).toBool()) {
        m_fileOwedAttemptId = attemptId();
        m_fileUnconfirmed = QuizSessionSubmission::unconfirmedIn(saved);
    }

    if (!m_reviewIds.isEmpty() && m_state == Active) {
        m_state = ReviewRequired;
        // The notice carries the only way out of the review, so it must not stay empty.
        if (m_errorMessage.isEmpty()) {
            m_errorMessage = tr("Some questions changed. Review your answers before continuing.");
            m_errorDetails.clear();
        }
    }
    if (!m_pendingAnswers.isEmpty() && m_state == Active && m_online && !m_attemptLocked)
        m_syncTimer.start();
    announceChanges();
    return true;
}

namespace {

// An answer or an option index read as a number; answers that are no number match no option.
std::optional<qint64> numberOf(const QVariant &value)
{
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

// A question's struck-out options; entries of a damaged file that are no number are dropped.
QList<qint64> struckOptions(const QVariantMap &eliminated, const QString &questionId)
{
    QList<qint64> options;
    const QVariantList stored = eliminated.value(questionId).toList();
    for (const QVariant &entry : stored) {
        if (const std::optional<qint64> option = numberOf(entry))
            options.append(*option);
    }
    return options;
}

// Stored ascending and without repeats; no empty list is ever stored: a question without
// struck-out options has no entry.
void storeStruckOptions(QVariantMap &eliminated, const QString &questionId, QList<qint64> options)
{
    std::sort(options.begin(), options.end());
    options.erase(std::unique(options.begin(), options.end()), options.end());
    if (options.isEmpty()) {
        eliminated.remove(questionId);
        return;
    }
    QVariantList list;
    list.reserve(options.size());
    for (const qint64 option : std::as_const(options))
        list.append(option);
    eliminated.insert(questionId, list);
}

// The entries of a body by question id.
QHash<QString, QJsonObject> entriesOf(const QJsonObject &body)
{
    QHash<QString, QJsonObject> entries;
    const QJsonArray list = body.value(QStringLiteral("answers")).toArray();
    for (const QJsonValue &entry : list)
        entries.insert(entry.toObject().value(QStringLiteral("questionId")).toString(), entry.toObject());
    return entries;
}

QDateTime timeOf(const QVariant &value)
{
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs).toUTC();
}

} // namespace

bool QuizController::mayChangeAnswer(const QString &questionId) const
{
    return canEdit() && !questionId.isEmpty() && !m_reviewIds.contains(questionId);
}

void QuizController::finishEdit(bool startSync)
{
    // The file first, on its way before anything else: an answer must survive a crash even before
    // the server has it. The page says it is kept once the store has written it.
    saveLocal();
    if (startSync)
        m_syncTimer.start();
    announceChanges();
}

void QuizController::setAnswer(const QString &questionId, const QVariant &answer)
{
    if (!mayChangeAnswer(questionId))
        return;
    // Choosing an option un-strikes it.
    if (const std::optional<qint64> chosen = numberOf(answer)) {
        QList<qint64> options = struckOptions(m_eliminatedOptions, questionId);
        options.removeAll(*chosen);
        storeStruckOptions(m_eliminatedOptions, questionId, options);
    }
    m_answers.insert(questionId, answer);
    m_pendingAnswers.insert(questionId, answer);
    m_answerStamps.insert(questionId, questionStamp(questionId));
    // The answer now stored is newer than any text kept for the question.
    m_drafts.remove(questionId);
    touchOnly(questionId);
    finishEdit(true);
}

void QuizController::clearAnswer(const QString &questionId)
{
    if (!mayChangeAnswer(questionId))
        return;
    m_answers.remove(questionId);
    // A null pending value travels as JSON null, which clears the server's copy.
    m_pendingAnswers.insert(questionId, QVariant());
    m_answerStamps.insert(questionId, questionStamp(questionId));
    m_drafts.remove(questionId);
    touchOnly(questionId);
    finishEdit(true);
}

void QuizController::toggleMarked(const QString &questionId)
{
    // Marks are local notes: they work offline, locked and under review, until the attempt ended.
    if (m_attempt.isEmpty() || questionId.isEmpty() || QuizSubmissionCheck::saysEnded(m_attempt))
        return;
    if (!m_markedIds.remove(questionId))
        m_markedIds.insert(questionId);
    touchOnly(questionId);
    finishEdit(false);
}

void QuizController::toggleEliminated(const QString &questionId, int optionIndex)
{
    if (!mayChangeAnswer(questionId) || optionIndex < 0)
        return;
    QList<qint64> options = struckOptions(m_eliminatedOptions, questionId);
    if (options.contains(optionIndex))
        options.removeAll(optionIndex);
    else
        options.append(optionIndex);
    storeStruckOptions(m_eliminatedOptions, questionId, options);

    // Striking out the chosen option, or restoring it, leaves the question unanswered.
    const auto answer = m_answers.constFind(questionId);
    const bool clearsAnswer = answer != m_answers.cend() && numberOf(*answer) == qint64(optionIndex);
    if (clearsAnswer) {
        m_answers.remove(questionId);
        m_pendingAnswers.insert(questionId, QVariant());
        m_answerStamps.insert(questionId, questionStamp(questionId));
    }
    touchOnly(questionId);
    finishEdit(clearsAnswer);
}

void QuizController::setSelfGrade(const QString &questionId, bool correct)
{
    if (!canEdit() || questionId.isEmpty())
        return;
    m_selfGrades.insert(questionId, correct);
    // The grade travels with the answer; an unanswered question keeps it until it has one.
    const auto answer = m_answers.constFind(questionId);
    if (answer != m_answers.cend()) {
        m_pendingAnswers.insert(questionId, *answer);
        // The answer keeps the question it was given against; one never stamped takes today's.
        if (m_answerStamps.value(questionId).isEmpty())
            m_answerStamps.insert(questionId, questionStamp(questionId));
    }
    touchOnly(questionId);
    finishEdit(true);
}

void QuizController::keepChangedAnswer(const QString &questionId)
{
    m_reviewIds.remove(questionId);
    // Kept now, against the question as it stands: that is what the server must judge it by.
    const QString stamp = questionStamp(questionId);
    const auto answer = m_answers.constFind(questionId);
    if (answer != m_answers.cend())
        m_pendingAnswers.insert(questionId, *answer);
    if (answer != m_answers.cend() || m_answerStamps.contains(questionId))
        m_answerStamps.insert(questionId, stamp);
    if (m_drafts.contains(questionId)) {
        QVariantMap draft = m_drafts.value(questionId).toMap();
        draft.insert(QStringLiteral("questionUpdatedAt"), stamp);
        m_drafts.insert(questionId, draft);
    }
    // Only a review ends in an open attempt: a finished attempt never becomes editable again.
    if (m_reviewIds.isEmpty() && m_state == ReviewRequired) {
        m_state = Active;
        m_errorMessage.clear();
        m_errorDetails.clear();
    }
    // The kept answers go out with the next save or with the submission.
    touchOnly(questionId);
    finishEdit(false);
    // Text typed while the question was under review replaces what was kept.
    handOverDrafts();
}

void QuizController::setWrittenAnswer(const QString &questionId, const QString &text)
{
    if (questionId.isEmpty())
        return;
    if (mayChangeAnswer(questionId)) {
        setAnswer(questionId, text);
        return;
    }
    // Text is kept until the attempt ended: nothing could send it then. A load or a submission
    // under way does not end the attempt, nor does a record that does not say, and what comes next
    // decides what the text becomes.
    if (m_attempt.isEmpty() || QuizSubmissionCheck::saysEnded(m_attempt))
        return;
    const auto stored = m_answers.constFind(questionId);
    const QString storedText =
        stored == m_answers.cend() || stored->isNull() ? QString() : stored->toString();
    if (text == storedText) {
        // Nothing new to keep; a draft that came back to the stored answer is done with.
        if (m_drafts.remove(questionId) > 0)
            finishEdit(false);
        return;
    }
    m_drafts.insert(questionId,
                    QVariantMap{{QStringLiteral("text"), text},
                                {QStringLiteral("typedAt"), now().toString(Qt::ISODateWithMs)},
                                {QStringLiteral("questionUpdatedAt"), questionStamp(questionId)}});
    finishEdit(false);
}

void QuizController::handOverDrafts()
{
    const QStringList waiting = m_drafts.keys();
    for (const QString &questionId : waiting) {
        // Each goes the way typed text goes when it is handed over: stored, saved, sent.
        if (mayChangeAnswer(questionId))
            setAnswer(questionId,
                      m_drafts.value(questionId).toMap().value(QStringLiteral("text")).toString());
    }
}

void QuizController::syncNow()
{
    if (m_state != Active || !m_online || m_attemptLocked || m_pendingAnswers.isEmpty() || m_syncing ||
        m_attempt.isEmpty())
        return;
    const QString segment = attemptSegment();
    if (segment.isEmpty() || !network())
        return;
    // An answer under review waits for the student's decision.
    QVariantMap sending = m_pendingAnswers;
    for (const QString &questionId : std::as_const(m_reviewIds))
        sending.remove(questionId);
    const QJsonObject body =
        QuizDomain::mutationPayload(m_revision, m_questions, sending, m_selfGrades, m_answerStamps);
    // Answers of questions without a version stamp cannot go out; they stay pending rather than
    // count as saved, and a body without answers is not worth a request.
    const SentEntries sent = entriesOf(body);
    if (sent.isEmpty())
        return;

    m_syncing = true;
    announceChanges();
    send(NetworkManager::HttpMethod::Put, QStringLiteral("attempts/%1/answers").arg(segment), body,
         [this, sent](const QJsonDocument &reply, const NetworkFailure &failure) {
             handleSyncReply(sent, reply, failure);
         });
}

void QuizController::dropAcknowledged(const SentEntries &sent)
{
    // Answers, grades or stamps changed again while the save was on its way still have to go out.
    const SentEntries now = entriesOf(
        QuizDomain::mutationPayload(m_revision, m_questions, m_pendingAnswers, m_selfGrades, m_answerStamps));
    for (auto entry = sent.cbegin(); entry != sent.cend(); ++entry) {
        if (now.value(entry.key()) == entry.value())
            m_pendingAnswers.remove(entry.key());
    }
}

void QuizController::handleSyncReply(const SentEntries &sent, const QJsonDocument &reply,
                                     const NetworkFailure &failure)
{
    m_syncing = false;
    const bool succeeded = failure.failure.code.isEmpty();
    // A submission does not wait for a save in flight. Once it is under way or done, the save's
    // late answer must not bring back the open attempt, an older revision or a lock.
    if (m_state == Submitting || m_state == Result) {
        if (succeeded) {
            dropAcknowledged(sent);
            saveLocalLater();
        }
        announceChanges();
        return;
    }
    if (!succeeded) {
        handleSaveFailure(failure.failure);
        return;
    }
    const QVariantMap attempt = QuizDomain::parseAttempt(reply.object());
    if (!attempt.isEmpty() && !ofHeldAttempt(attempt)) {
        // Whether this attempt took the answers is not known: they stay pending and go again.
        announceChanges();
        reloadAfterOtherRecord(QStringLiteral("save"));
        return;
    }
    dropAcknowledged(sent);
    const QVariantMap answersBefore = m_answers;
    // A reply without a usable attempt keeps the one held, with its revision.
    if (!attempt.isEmpty())
        acceptAttempt(attempt, false);
    else
        announceChanges();
    // What the server took it keeps: the file's copy of the answer already stands, and a file
    // that still calls it pending only sends it again. Answers the server brings from elsewhere
    // go at once: the file's older copy would be laid over them at the next start.
    if (m_answers != answersBefore)
        saveLocal();
    else
        saveLocalLater();
    if (!m_pendingAnswers.isEmpty())
        m_syncTimer.start();
}

bool QuizController::maySubmit(bool tellUser)
{
    const auto refuse = [this, tellUser](const QString &message, const QString &severity) {
        if (tellUser && !message.isEmpty())
            Q_EMIT feedback(message, severity);
        return false;
    };
    if (!m_online)
        return refuse(tr("Internet connection is required to submit the quiz."), kError);
    if (attemptStandingUnknown())
        return refuse(tr("Whether this attempt is still open is not known yet. Refresh the status first."),
                      kWarning);
    // Online and read-only otherwise means the server closed the attempt; other states stay silent.
    if (m_state == OfflineReadOnly)
        return refuse(tr("This attempt is closed and cannot be submitted."), kWarning);
    if (m_state != Active && m_state != ReviewRequired)
        return refuse(QString(), QString());
    if (!m_reviewIds.isEmpty())
        return refuse(tr("Review changed questions before submitting."), kWarning);
    return !attemptSegment().isEmpty() && network();
}

void QuizController::submit()
{
    // A handler of submissionStarting that submits again joins the submission under way.
    if (m_announcingSubmission || !maySubmit(true))
        return;
    m_announcingSubmission = true;
    Q_EMIT submissionStarting();
    m_announcingSubmission = false;
    if (!maySubmit(false))
        return;
    beginSubmission(QString());
}

void QuizController::beginSubmission(const QString &message)
{
    m_timeUpRetryTimer.stop();
    m_timeUpSubmissionFailed = false;
    m_submissionWithdrawn = false;
    // The outbox keeps it for this attempt until the server answers, also after the page is
    // closed; the file keeps it before the request leaves, for after the client ended.
    oweSubmission();
    setState(Submitting, message);
    saveLocal();
    m_outbox->send(m_quizId, attemptId());
}

void QuizController::oweSubmission()
{
    // A try the file says may have been taken stays in question, whoever submits next.
    m_outbox->owe(submissionOfAttempt(), std::exchange(m_fileUnconfirmed, std::nullopt));
}

QuizSubmissionOutbox::Submission QuizController::submissionOfAttempt() const
{
    // Every answer goes, not only the pending ones: the submission is the attempt's final word.
    return {m_userId ? m_userId() : QString(),
            m_quizId,
            attemptId(),
            title(),
            QuizDomain::mutationPayload(m_revision, m_questions, m_answers, m_selfGrades, m_answerStamps),
            QuizDomain::deadlineOf(m_attempt)};
}

bool QuizController::submissionOwed() const
{
    return m_outbox && !m_attempt.isEmpty() && m_outbox->owes(m_quizId, attemptId());
}

void QuizController::submitOwed()
{
    // Only what was asked for this very attempt: a file or a wish of another attempt never sends
    // this one.
    const bool askedInFile = !m_fileOwedAttemptId.isEmpty() && m_fileOwedAttemptId == attemptId();
    m_fileOwedAttemptId.clear();
    if ((!askedInFile && !submissionOwed()) || m_state == Submitting)
        return;
    // A record that does not say whether the attempt is open neither sends nor ends it: it stays
    // owed, and goes, or is settled, on the outbox's turns and by a record that says.
    if (QuizSubmissionCheck::standingOf(m_attempt) == QuizSubmissionCheck::Standing::Unsaid) {
        if (!submissionOwed()) {
            oweSubmission();
            saveLocal();
            announceChanges();
        }
        return;
    }
    if (m_state == Leaderboard) {
        // Already on its way (the outbox sent it as soon as the server answered): the server may
        // take it, so its answer, not the page, says what became of it.
        if (!m_outbox->sending(m_quizId, attemptId()))
            withdrawForResults();
        return;
    }
    // Questions changed meanwhile: the student reviews them and submits again.
    if (m_state != Active || !m_reviewIds.isEmpty()) {
        m_outbox->withdraw(m_quizId, attemptId());
        saveLocal();
        announceChanges();
        if (m_state == ReviewRequired)
            Q_EMIT feedback(tr("Your quiz has not been submitted: some questions changed. Review them "
                               "and submit again."),
                            kWarning);
        return;
    }
    if (!m_online || attemptSegment().isEmpty() || !network())
        return;
    // Already on its way (the outbox sent it as soon as the server answered): its answer decides.
    if (m_outbox->sending(m_quizId, attemptId())) {
        setState(Submitting);
        return;
    }
    beginSubmission(QString());
}

void QuizController::withdrawForResults()
{
    // The details no longer offer the attempt, only the results: a submission sent now would go
    // to a quiz that shows none, and the student would never learn what became of it.
    m_outbox->withdraw(m_quizId, attemptId());
    m_submissionWithdrawn = true;
    DiagnosticLogger::log(QStringLiteral("quiz"), QStringLiteral("warning"),
                          QStringLiteral("submission_withdrawn"),
                          {{QStringLiteral("reason"), QStringLiteral("leaderboard_only")}});
    saveLocal();
    sayWithdrawn();
}

void QuizController::sayWithdrawn()
{
    if (submissionWithdrawn() && m_state == Leaderboard)
        setState(Leaderboard, tr("Your answers were not submitted: this quiz now shows only its results and "
                                 "ranking."));
}

void QuizController::holdShownAttempt()
{
    const QPair<QString, QString> shown{m_quizId, attemptId()};
    if (shown == m_shownAttempt || !m_outbox)
        return;
    if (!m_shownAttempt.second.isEmpty())
        m_outbox->release(m_shownAttempt.first, m_shownAttempt.second);
    m_shownAttempt = shown;
    if (!m_shownAttempt.second.isEmpty())
        m_outbox->hold(m_shownAttempt.first, m_shownAttempt.second);
}

QString QuizController::connectionLostMessage(const AppFailure &why) const
{
    // A try that may have reached the server got no answer that said what became of it: nothing
    // said since tells whether it was taken, whatever ended this request.
    if (submissionOwed() && m_outbox->confirming(m_quizId, attemptId()))
        return why.timedOut()
                   ? tr("Whether your quiz was submitted is not confirmed yet: the server did not answer in "
                        "time. It will be checked when the server answers again.")
                   : tr("Whether your quiz was submitted is not confirmed yet. It will be checked when the "
                        "server can be reached.");
    // No try of it was given up by its own time-out. A time-out (of the token refresh it waited
    // for) says nothing of the connection: the server may answer a moment later.
    if (submissionOwed())
        return why.timedOut()
                   ? tr("Your quiz has not been submitted yet: the server did not answer in time. It "
                        "will be submitted when the server answers again.")
                   : tr("Your quiz has not been submitted yet: the connection was lost. It will be "
                        "submitted when the connection returns.");
    return why.timedOut() ? tr("The server did not answer in time. This loaded attempt is read-only until it "
                               "answers again.")
                          : tr("Connection lost. This loaded attempt is read-only until reconnection.");
}

void QuizController::handleSubmissionReport(const QuizSubmissionOutbox::Report &report)
{
    // Another attempt's: the outbox speaks for it.
    if (m_attempt.isEmpty() || report.quizId != m_quizId || report.attemptId != attemptId())
        return;
    switch (report.outcome) {
    case QuizSubmissionOutbox::Outcome::Submitted:
        finishSubmission(report.attempt);
        return;
    case QuizSubmissionOutbox::Outcome::Closed:
        // Refused, and no record says the attempt ended: the answers were not submitted, which the
        // quiz says if it now shows only its results (a challenge turned to its results).
        if (!ofHeldAttempt(report.attempt) || !QuizSubmissionCheck::saysEnded(report.attempt))
            m_submissionWithdrawn = true;
        closeAttempt(report.code, report.attempt, report.failure.userMessage);
        return;
    case QuizSubmissionOutbox::Outcome::QuestionsChanged:
        reviewPendingAnswers();
        return;
    case QuizSubmissionOutbox::Outcome::Unreachable:
        loseConnection(report.failure);
        return;
    case QuizSubmissionOutbox::Outcome::Unsaid:
        // The server answered, and its record says nothing of the attempt's end: the page says so,
        // as after a load that brought it; the outbox asks again on its own turns.
        stopTimeUpRetries();
        if (ofHeldAttempt(report.attempt))
            acceptAttempt(report.attempt, false);
        showUnsaidStanding();
        saveLocal();
        return;
    case QuizSubmissionOutbox::Outcome::Refused:
        // The server's copy a revision conflict brought is the base of a next try.
        if (ofHeldAttempt(report.attempt))
            acceptAttempt(report.attempt, false);
        reportFailure(report.failure, true);
        return;
    case QuizSubmissionOutbox::Outcome::NotTaken:
        // The attempt as the server holds it: open, with the answers it has (or, when its record
        // leaves them out, those given here).
        if (ofHeldAttempt(report.attempt))
            acceptAttempt(report.attempt, false);
        // After the deadline the tries go on by themselves, as after any refusal.
        if (timeIsUp())
            reportFailure(report.failure, true);
        else
            offerSubmissionAgain();
        return;
    }
}

void QuizController::offerSubmissionAgain()
{
    m_state = Active;
    m_errorMessage = tr("Your quiz was not submitted: the server did not confirm it. Your answers are "
                        "kept; submit again when you are ready.");
    m_errorDetails.clear();
    m_submissionNotTaken = true;
    announceChanges();
    saveLocal();
}

void QuizController::finishSubmission(const QVariantMap &record)
{
    stopTimeUpRetries();
    m_loadsBeforeAttemptEnded = m_loadsSent;
    // The outbox settles a submission as taken only with this attempt's own record saying so
    // (QuizSubmissionCheck): anything else would call taken what the server may still hold open.
    if (!ofHeldAttempt(record)) {
        reloadAfterOtherRecord(QStringLiteral("submitted"));
        return;
    }
    acceptAttempt(record, true);
    m_submittedHere = true;
    setState(Result);
    saveLocal();
}

void QuizController::handleSaveFailure(const AppFailure &failure)
{
    const QuizRefusal::Sorted sorted = QuizRefusal::sort(failure, network() && network()->isAuthenticated());
    switch (sorted.kind) {
    case QuizRefusal::Kind::Closed:
        closeAttempt(sorted.code, sorted.attempt, failure.userMessage);
        return;
    case QuizRefusal::Kind::QuestionsChanged:
        reviewPendingAnswers();
        return;
    case QuizRefusal::Kind::RevisionConflict:
        adoptConflictAttempt(sorted.attempt);
        return;
    case QuizRefusal::Kind::Unreachable:
        loseConnection(failure);
        return;
    case QuizRefusal::Kind::SignedOut:
    case QuizRefusal::Kind::Passing:
    case QuizRefusal::Kind::Refused:
        reportFailure(failure, false);
        return;
    }
}

void QuizController::closeAttempt(const QString &code, const QVariantMap &attempt, const QString &message)
{
    stopTimeUpRetries();
    m_outbox->withdraw(m_quizId, attemptId());
    if (ofHeldAttempt(attempt) && QuizSubmissionCheck::saysEnded(attempt)) {
        adoptFinishedAttempt(attempt);
        return;
    }
    m_attemptLocked = true;
    setState(OfflineReadOnly, message);
    saveLocal();
    if (!attempt.isEmpty() && !ofHeldAttempt(attempt))
        reloadAfterOtherRecord(QStringLiteral("closed"));
    // The server's record of a closed attempt comes with the quiz.
    else if (code == QLatin1String("ATTEMPT_CLOSED"))
        open();
}

void QuizController::reviewPendingAnswers()
{
    stopTimeUpRetries();
    m_outbox->withdraw(m_quizId, attemptId());
    for (auto pending = m_pendingAnswers.cbegin(); pending != m_pendingAnswers.cend(); ++pending)
        m_reviewIds.insert(pending.key());
    setState(ReviewRequired, tr("Some questions changed. Review your answers before continuing."));
    saveLocal();
    reloadForChangedQuestions();
}

void QuizController::loseConnection(const AppFailure &why)
{
    // The reload after reconnecting submits again when the deadline has passed.
    stopTimeUpRetries();
    m_online = false;
    m_reconnectTimer.start();
    setState(OfflineReadOnly, connectionLostMessage(why));
    saveLocal();
}

void QuizController::adoptFinishedAttempt(const QVariantMap &attempt)
{
    // What this computer kept and the server never took stays counted apart from the record.
    // The quiz's own word on it (its message, what awaits grading) comes with the next load, which
    // the results' Refresh status asks for.
    m_loadsBeforeAttemptEnded = m_loadsSent;
    acceptAttempt(attempt, false);
    setState(Result);
    saveLocal();
}

void QuizController::reportFailure(const AppFailure &failure, bool submission)
{
    if (submission && timeIsUp()) {
        // Nothing can be changed any more, and the answers are not in: say so until they are. The
        // submission stays owed, to a page closed meanwhile and after a restart as well; this
        // page's back-off alone sends it while the page is open.
        m_outbox->oweAfterRefusal(submissionOfAttempt());
        scheduleTimeUpRetry();
        saveLocal();
        return;
    }
    // A failed submission leaves the attempt open to be submitted again; a failed save changes no
    // state. Its answers stay pending either way. The server answered: the student, told why,
    // decides whether to submit again.
    if (submission)
        m_state = Active;
    m_errorMessage.clear();
    m_errorDetails.clear();
    announceChanges();
    Q_EMIT feedback(failure.userMessage, kError);
    saveLocal();
}

void QuizController::adoptConflictAttempt(const QVariantMap &attempt)
{
    if (!ofHeldAttempt(attempt)) {
        // Its revision is no base for this attempt's answers; they stay pending until the reload.
        reloadAfterOtherRecord(QStringLiteral("revision_conflict"));
        return;
    }
    acceptAttempt(attempt, false);
    // The save goes again with the adopted revision. Only an open attempt returns to Active: a
    // review or a reload under way keeps its state.
    if (m_state == Active)
        setState(Active);
    m_syncTimer.start();
}

bool QuizController::ofHeldAttempt(const QVariantMap &record) const
{
    return !record.isEmpty() && !m_attempt.isEmpty() && record.value(kId).toString() == attemptId();
}

void QuizController::reloadAfterOtherRecord(const QString &answer)
{
    DiagnosticLogger::log(QStringLiteral("quiz"), QStringLiteral("warning"),
                          QStringLiteral("other_attempt_record_ignored"),
                          {{QStringLiteral("answer"), answer}});
    open();
}

void QuizController::reloadForChangedQuestions()
{
    // The student must review the questions as they are now, and answers must go out with the
    // new stamps, or the server refuses them again for ever. The load compares the stamps.
    open();
}

QString QuizController::questionStamp(const QString &questionId) const
{
    // A later question with the same id replaces an earlier one, as in the answer body.
    return m_questionStamps.value(questionId);
}

void QuizController::forgetAttemptNotes()
{
    m_answerStamps.clear();
    m_drafts.clear();
    m_submittedHere = false;
    m_submissionWithdrawn = false;
    m_fileUnconfirmed.reset();
    // Another attempt's file: what was said of this one's no longer holds.
    m_requestedSave = 0;
    m_writtenSave = 0;
    m_localSaveFailed = false;
    m_restoredFromDisk = false;
}

void QuizController::reviewChangedQuestions()
{
    // Only an open attempt can be reviewed and left again.
    if (m_state != Active && m_state != ReviewRequired)
        return;
    QHash<QString, QString> current;
    for (const QVariant &entry : std::as_const(m_questions)) {
        const QVariantMap question = entry.toMap();
        current.insert(question.value(kId).toString(),
                       question.value(QStringLiteral("updatedAt")).toString());
    }
    bool added = false;
    bool noted = false;
    for (auto question = current.cbegin(); question != current.cend(); ++question) {
        const QString &questionId = question.key();
        const QString &stamp = question.value();
        const bool answered = isAnswer(m_answers.value(questionId));
        const auto given = m_answerStamps.constFind(questionId);
        bool changed = false;
        if (given == m_answerStamps.cend()) {
            // Answers from before stamps were kept, or given elsewhere: today's stamp, as sent so far.
            if (answered) {
                m_answerStamps.insert(questionId, stamp);
                noted = true;
            }
        } else if (*given != stamp) {
            if (answered) {
                changed = true;
            } else {
                // A cleared answer means the same whatever the question now says.
                m_answerStamps.insert(questionId, stamp);
                noted = true;
            }
        }
        if (m_drafts.contains(questionId)) {
            QVariantMap draft = m_drafts.value(questionId).toMap();
            const QString typedFor = draft.value(QStringLiteral("questionUpdatedAt")).toString();
            if (typedFor.isEmpty()) {
                draft.insert(QStringLiteral("questionUpdatedAt"), stamp);
                m_drafts.insert(questionId, draft);
                noted = true;
            } else if (typedFor != stamp) {
                changed = true;
            }
        }
        if (changed && !m_reviewIds.contains(questionId)) {
            m_reviewIds.insert(questionId);
            added = true;
        }
    }
    if (added && m_state == Active)
        setState(ReviewRequired, tr("Some questions changed. Review your answers before continuing."));
    else if (added)
        announceChanges();
    if (added || noted)
        saveLocal();
}

void QuizController::updateCountdown()
{
    QDateTime deadline = QuizDomain::deadlineOf(m_attempt);
    const QDateTime current = now();
    if (!deadline.isValid() && m_attempt.isEmpty() && quizType() == kTimed) {
        const QDateTime start = timeOf(m_details.value(QStringLiteral("startsAt")));
        if (start.isValid() && current < start)
            deadline = start;
    }
    m_remainingSeconds = QuizDomain::remainingSeconds(deadline, current);

    if (deadline.isValid() && m_remainingSeconds == 0 && m_attempt.isEmpty()) {
        // The start is less than a second away: look again when it has come.
        m_attemptLocked = false;
        m_countdownTimer.stop();
        m_startArrivalTimer.start(int(std::clamp<qint64>(current.msecsTo(deadline), 1, 1000)));
        announceChanges();
        return;
    }
    if (deadline.isValid() && m_remainingSeconds == 0 && (!m_serverTime || !m_serverTime->confirmed())) {
        // Only a time two of the server's answers agree on ends the attempt: one stray Date must
        // not. Until then the count rests at zero, the answers stay open, and the server is asked
        // for its time once more.
        confirmServerTime(deadline);
        if (!m_countdownTimer.isActive())
            m_countdownTimer.start();
        announceChanges();
        return;
    }
    if (deadline.isValid() && m_remainingSeconds == 0) {
        const bool submits = m_state == Active && m_online && !attemptSegment().isEmpty() && network();
        // Text still being typed reaches the answers before they lock.
        if (submits && !m_announcingSubmission) {
            m_announcingSubmission = true;
            Q_EMIT submissionStarting();
            m_announcingSubmission = false;
            handOverDrafts();
        }
        m_attemptLocked = true;
        if (submits && m_state == Active)
            beginSubmission(tr("Time is up. Submitting saved answers…"));
        else if (m_state == Active && !m_online)
            setState(OfflineReadOnly, tr("Time is up. Answers are now locked."));
        m_countdownTimer.stop();
        announceChanges();
        return;
    }
    if (deadline.isValid() && !m_countdownTimer.isActive())
        m_countdownTimer.start();
    announceChanges();
}

bool QuizController::timeIsUp() const
{
    return !m_attempt.isEmpty() && m_serverTime &&
           m_serverTime->confirmedPast(QuizDomain::deadlineOf(m_attempt));
}

void QuizController::confirmServerTime(const QDateTime &deadline)
{
    if (m_confirmationDeadline != deadline) {
        m_confirmationDeadline = deadline;
        m_timeConfirmations = 0;
    }
    // Three answers settle any one stray stamp; beyond them the student's own saves and reloads
    // tell the time.
    constexpr int maximumConfirmations = 3;
    if (m_historyInFlight || m_timeConfirmations >= maximumConfirmations)
        return;
    ++m_timeConfirmations;
    requestHistory();
}

void QuizController::scheduleTimeUpRetry()
{
    const int step = std::min(m_timeUpRetries, int(m_timeUpRetryMs.size()) - 1);
    ++m_timeUpRetries;
    if (step >= 0)
        m_timeUpRetryTimer.start(m_timeUpRetryMs.at(step));
    m_timeUpSubmissionFailed = true;
    setState(Active, tr("Time is up, and your answers could not be submitted yet."));
}

void QuizController::stopTimeUpRetries()
{
    m_timeUpRetryTimer.stop();
    m_timeUpRetries = 0;
    m_timeUpSubmissionFailed = false;
}

void QuizController::retryTimeUpSubmission()
{
    // Another way out may have been taken meanwhile: a reload, a review, a lost connection.
    if (!m_timeUpSubmissionFailed || m_state != Active || !m_online || !m_reviewIds.isEmpty() ||
        attemptSegment().isEmpty() || !network())
        return;
    beginSubmission(tr("Time is up. Submitting saved answers…"));
}

QString QuizController::questionPrompt() const
{
    const QVariantMap question = currentQuestion();
    QStringList lines{QStringLiteral("Q. %1").arg(question.value(QStringLiteral("text")).toString())};
    const QVariantList options = question.value(QStringLiteral("options")).toList();
    for (qsizetype index = 0; index < options.size(); ++index) {
        // Both filled in one pass, so a "%" in an option stays as it is.
        lines.append(QStringLiteral("%1. %2").arg(QString(QChar(char16_t(u'a' + index))),
                                                  options.at(index).toString()));
    }
    return lines.join(QLatin1Char('\n'));
}

bool QuizController::openPage(const QUrl &url, const QString &page)
{
    const bool opened = m_openUrl ? m_openUrl(url) : QDesktopServices::openUrl(url);
    // Which page, by its origin's fingerprint only: the address carries the question.
    const QString origin =
        url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
            .toString();
    DiagnosticLogger::log(QStringLiteral("quiz"), opened ? QStringLiteral("info") : QStringLiteral("warning"),
                          QStringLiteral("ai_discussion_opened"),
                          {{QStringLiteral("page"), page},
                           {QStringLiteral("origin_fp"), DiagnosticLogger::fingerprint(origin)},
                           {QStringLiteral("opened"), opened}});
    if (!opened)
        Q_EMIT feedback(tr("Could not open the AI discussion."), kError);
    return opened;
}

void QuizController::discussCurrentQuestion()
{
    const QString prompt = questionPrompt().trimmed();
    const QUrl link(m_details.value(QStringLiteral("customGptLink")).toString(), QUrl::TolerantMode);
    if (link.isValid() && link.scheme() == QLatin1String("https") &&
        !link.host(QUrl::FullyDecoded).isEmpty()) {
        // The quiz's own page cannot take the question in its address: it goes to the clipboard,
        // and the page opens once the student has read that it is there.
        if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            application->clipboard()->setText(prompt);
        m_aiRedirectUrl = link;
        m_aiRedirectSeconds = 5;
        m_aiRedirectTimer.start();
        Q_EMIT feedback(tr("Question copied. Opening AI in %1…").arg(m_aiRedirectSeconds),
                        QStringLiteral("info"));
        announceChanges();
        return;
    }
    if (m_aiChatUrl.scheme() != QLatin1String("https") || m_aiChatUrl.host().isEmpty()) {
        Q_EMIT feedback(tr("Could not open the AI discussion."), kError);
        return;
    }
    QUrl page;
    page.setScheme(m_aiChatUrl.scheme());
    page.setHost(m_aiChatUrl.host());
    page.setPort(m_aiChatUrl.port());
    page.setPath(QStringLiteral("/"));
    // Every reserved character of the prompt is encoded here: left to QUrlQuery, a "+" would stay
    // bare and read as a space, and a "%" followed by two hex digits would decode.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("model"), QStringLiteral("auto"));
    query.addQueryItem(QStringLiteral("q"), QString::fromLatin1(QUrl::toPercentEncoding(prompt)));
    page.setQuery(query);
    (void)openPage(page, QStringLiteral("fallback"));
}

void QuizController::aiRedirectTick()
{
    --m_aiRedirectSeconds;
    if (m_aiRedirectSeconds > 0) {
        Q_EMIT feedback(tr("Question copied. Opening AI in %1…").arg(m_aiRedirectSeconds),
                        QStringLiteral("info"));
    } else {
        m_aiRedirectTimer.stop();
        (void)openPage(m_aiRedirectUrl, QStringLiteral("quiz_link"));
    }
    announceChanges();
}
