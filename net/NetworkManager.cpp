#include "net/NetworkManager.h"

#include "app/DiagnosticLogger.h"
#include "app/Endpoints.h"
#include "app/NetworkAccessTeardown.h"
#include "app/PreferencesStore.h"
#include "app/StoreReturnWatch.h"
#include "net/CredentialStore.h"
#include "net/InstallationIdentity.h"
#include "net/MediaFetch.h"
#include "net/MediaUrlRules.h"
#include "net/PdfTransfer.h"
#include "net/ServerTime.h"
#include "net/SignedOutMark.h"
#include "net/VaultStartHook.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJSEngine>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <array>
#include <utility>

namespace {

const QString kAccessTokenKey = QStringLiteral("accessToken");
const QString kRefreshTokenKey = QStringLiteral("refreshToken");
const QString kRefreshPath = QStringLiteral("auth/refresh");
const QString kLoginPath = QStringLiteral("auth/login");
constexpr qint64 kExpiryMarginSeconds = 60;

// Paths that never get the proactive token check; compared exactly, query included.
bool isPublicPath(const QString &path)
{
    static const std::array<QString, 8> paths = {
        QStringLiteral("auth/login"),          QStringLiteral("auth/refresh"),
        QStringLiteral("auth/signup"),         QStringLiteral("auth/send-otp"),
        QStringLiteral("auth/verify"),         QStringLiteral("auth/forgot-password"),
        QStringLiteral("auth/reset-password"), QStringLiteral("institutions"),
    };
    return std::find(paths.cbegin(), paths.cend(), path) != paths.cend();
}

// The settings store that earlier versions kept the tokens in.
std::unique_ptr<QSettings> legacyTokenSettings()
{
    return quorin::PreferencesStore::open();
}

QByteArray acceptLanguage()
{
    return QLocale().bcp47Name().toUtf8();
}

// The middle part of a JSON Web Token. Missing padding is accepted and characters outside the
// URL-safe alphabet are skipped.
QJsonDocument tokenClaims(const QByteArray &encodedClaims)
{
    return QJsonDocument::fromJson(QByteArray::fromBase64(encodedClaims, QByteArray::Base64UrlEncoding));
}

// A whole number of seconds from a JSON number or numeric text; anything else is 0.
qint64 expirySeconds(const QJsonValue &claim)
{
    double seconds = 0;
    if (claim.isDouble()) {
        seconds = claim.toDouble();
    } else if (claim.isString()) {
        bool numeric = false;
        seconds = claim.toString().trimmed().toDouble(&numeric);
        if (!numeric)
            return 0;
    }
    // Out-of-range values would overflow the conversion; they are unusable either way.
    constexpr double limit = 9.0e18;
    return (seconds > -limit && seconds < limit) ? qint64(seconds) : 0;
}

// The text of a claim that can name the user, or empty when the claim cannot.
QString userIdClaim(const QJsonValue &claim)
{
    if (claim.isString())
        return claim.toString().trimmed();
    if (claim.isDouble())
        return QString::number(claim.toInteger());
    return {};
}

// A token value counts only as a non-empty string: storing anything else would leave the
// client "signed in" without a usable token, refreshing on every call.
QString tokenValue(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

quorin::MediaFetch::Method fetchMethod(NetworkManager::HttpMethod method)
{
    switch (method) {
    case NetworkManager::HttpMethod::Get:
        return quorin::MediaFetch::Method::Get;
    case NetworkManager::HttpMethod::Post:
        return quorin::MediaFetch::Method::Post;
    case NetworkManager::HttpMethod::Put:
        return quorin::MediaFetch::Method::Put;
    case NetworkManager::HttpMethod::Patch:
        return quorin::MediaFetch::Method::Patch;
    case NetworkManager::HttpMethod::Delete:
        return quorin::MediaFetch::Method::Delete;
    }
    return quorin::MediaFetch::Method::Get;
}

QString sessionExpiredText()
{
    return NetworkManager::tr("Your session has expired. Please sign in again.");
}

void logDocumentEvent(const QString &level, const QString &event, const QVariantMap &fields)
{
    DiagnosticLogger::log(QStringLiteral("pdf"), level, event, fields);
}

// How a finished document transfer is described in the log.
QString documentClassification(const NetworkFailure &failure)
{
    if (failure.failure.code.isEmpty())
        return QStringLiteral("success");
    if (failure.authentication)
        return QStringLiteral("authentication");
    return failure.retryable ? QStringLiteral("transient") : QStringLiteral("terminal");
}

bool writeToken(CredentialStore &store, const QString &key, const QString &value, const char *warning)
{
    if (store.write(key, value))
        return true;
    qWarning().noquote() << warning << store.errorString();
    return false;
}

// Both items are always tried; true when both are gone.
bool removeTokens(CredentialStore &store)
{
    bool removed = true;
    for (const QString &key : {kAccessTokenKey, kRefreshTokenKey}) {
        if (!store.remove(key)) {
            qWarning().noquote() << "Failed to remove" << key << "from the keychain:" << store.errorString();
            removed = false;
        }
    }
    return removed;
}

} // namespace

struct NetworkManager::ReplyOutcome
{
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QString errorText;
    // A redirect left the API's origin and was not followed; status is the redirect's.
    bool redirectRefused = false;
    // The answer passed its size limit and was not read further; body is empty.
    bool tooLarge = false;
    // Bytes taken from the answer's reply, whether or not they were kept.
    qint64 bytesTaken = 0;
    // The answer's Date header; empty without an answer.
    QByteArray date;

    [[nodiscard]] bool succeeded() const
    {
        return error == QNetworkReply::NoError && status >= 200 && status <= 299;
    }
};

// What the vault task needs to announce its end: the manager, while it exists. The destructor
// clears it under the mutex, so a task posting the announcement never reaches a dead manager.
struct NetworkManager::VaultNotice
{
    QMutex mutex;
    NetworkManager *manager = nullptr;
};

NetworkManager::Configuration NetworkManager::Configuration::production()
{
    Configuration configuration;
    configuration.baseUrl = quorin::Endpoints::instance().apiBaseUrl().toString();
    configuration.currentSecsSinceEpoch = [] { return QDateTime::currentSecsSinceEpoch(); };
    configuration.serverTime = ServerTime::instance();
    return configuration;
}

NetworkManager::NetworkManager(Configuration configuration, QObject *parent)
    : QObject(parent)
    , m_installationId(InstallationIdentity::id())
    , m_networkAccess(new QNetworkAccessManager(this))
    , m_credentialStore(configuration.credentialStore ? std::move(configuration.credentialStore)
                                                      : CredentialStore::createNative())
    , m_baseUrl(configuration.baseUrl)
    , m_backgroundRefreshTimer(new QTimer(this))
    , m_currentSecsSinceEpoch(std::move(configuration.currentSecsSinceEpoch))
    , m_backgroundRefreshIntervalMs(configuration.backgroundRefreshIntervalMs)
    , m_transferTimeoutMs(configuration.transferTimeoutMs)
    , m_documentTransferTimeoutMs(configuration.documentTransferTimeoutMs)
    , m_requestDeadlineMs(configuration.requestDeadlineMs)
    , m_maximumAnswerBytes(configuration.maximumAnswerBytes)
    , m_serverTime(configuration.serverTime)
    , m_vaultNotice(std::make_shared<VaultNotice>())
{
    if (!m_currentSecsSinceEpoch)
        m_currentSecsSinceEpoch = [] { return QDateTime::currentSecsSinceEpoch(); };
    m_backgroundRefreshTimer->setObjectName(QStringLiteral("backgroundRefreshTimer"));
    qRegisterMetaType<MediaAuthSnapshot>("MediaAuthSnapshot");
    connect(m_backgroundRefreshTimer, &QTimer::timeout, this, &NetworkManager::performBackgroundRefresh);
    loadTokens();
    if (!m_accessToken.isEmpty())
        startBackgroundRefresh();
    startVault();
}

NetworkManager::~NetworkManager()
{
    {
        const QMutexLocker locker(&m_vaultNotice->mutex);
        m_vaultNotice->manager = nullptr;
    }
    // Callers still waiting are dropped unserved: their receivers may be gone by process exit.
    m_refreshWaiters.clear();
}

// The vault's keychain read may block, so it runs on the pool; its outcome is the vault's to
// announce, and the manager only tells its listeners that the attempt has returned.
void NetworkManager::startVault()
{
    const quorin::VaultStartHook::Start start = quorin::VaultStartHook::installed();
    if (!start)
        return;
    m_vaultNotice->manager = this;
    QThreadPool::globalInstance()->start([start, notice = m_vaultNotice] {
        start();
        const QMutexLocker locker(&notice->mutex);
        if (NetworkManager *manager = notice->manager) {
            QMetaObject::invokeMethod(
                manager, [manager] { Q_EMIT manager->hardwareCryptoChanged(); }, Qt::QueuedConnection);
        }
    });
}

NetworkManager *NetworkManager::instance()
{
    static NetworkManager manager(Configuration::production());
    static const bool closesBeforeApplicationExit = [] {
        qAddPostRoutine(&NetworkManager::closeConnections);
        return true;
    }();
    Q_UNUSED(closesBeforeApplicationExit);
    return &manager;
}

// The process-wide manager outlives the application object, but the network layer's worker
// thread and the encrypted connections it caches must be gone while the application still
// exists: closed later, they reach for a TLS backend that has already been torn down.
void NetworkManager::closeConnections()
{
    quorin::NetworkAccessTeardown::endAll(*instance()->m_networkAccess);
}

NetworkManager *NetworkManager::create(QQmlEngine *, QJSEngine *)
{
    NetworkManager *manager = instance();
    QJSEngine::setObjectOwnership(manager, QJSEngine::CppOwnership);
    return manager;
}

quorin::RestRequester NetworkManager::restRequester()
{
    static_assert(int(HttpMethod::Get) == int(quorin::RestMethod::Get) &&
                  int(HttpMethod::Post) == int(quorin::RestMethod::Post) &&
                  int(HttpMethod::Put) == int(quorin::RestMethod::Put) &&
                  int(HttpMethod::Patch) == int(quorin::RestMethod::Patch) &&
                  int(HttpMethod::Delete) == int(quorin::RestMethod::Delete));
    return [manager = QPointer(this)](quorin::RestMethod method, const QString &path, const QJsonObject &body,
                                      const quorin::RestAnswerRules &rules, quorin::RestReply reply) {
        if (!manager)
            return;
        manager->sendRequestDetailed(
            HttpMethod(int(method)), path, body, rules,
            [reply = std::move(reply)](const QJsonDocument &document, const NetworkFailure &failure) {
                reply(document, failure.failure);
            });
    };
}

// REST pipeline

void NetworkManager::sendRequestDetailed(HttpMethod method, const QString &path, const QJsonObject &body,
                                         RequestCallback callback)
{
    sendRequestDetailed(method, path, body, quorin::RestAnswerRules(), std::move(callback));
}

void NetworkManager::sendRequestDetailed(HttpMethod method, const QString &path, const QJsonObject &body,
                                         const quorin::RestAnswerRules &rules, RequestCallback callback)
{
    const RestCall call{method, path, body, rules, std::move(callback)};
    if (isPublicPath(path) || !isTokenExpiringSoon()) {
        executeRequestDetailed(call, false);
        return;
    }
    refreshTokens([this, call](const AuthRefreshResult &result) {
        if (result.success) {
            executeRequestDetailed(call, false);
            return;
        }
        if (!call.callback)
            return;
        Q_EMIT requestFailed(call.path, result.failure.failure);
        call.callback(QJsonDocument(), result.failure);
    });
}

void NetworkManager::applyRequestHeaders(QNetworkRequest &request, bool withAuthorization) const
{
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Accept-Language", acceptLanguage());
    if (withAuthorization && !m_accessToken.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_accessToken.toUtf8());
}

bool NetworkManager::isTokenExpiringSoon() const
{
    if (m_accessToken.isEmpty())
        return true;
    const QList<QByteArray> parts = m_accessToken.toUtf8().split('.');
    if (parts.size() != 3)
        return true;
    const QJsonDocument claims = tokenClaims(parts.at(1));
    if (!claims.isObject())
        return true;
    const qint64 expiry = expirySeconds(claims.object().value(QStringLiteral("exp")));
    return expiry - m_currentSecsSinceEpoch() < kExpiryMarginSeconds;
}

QNetworkRequest NetworkManager::jsonRequest(const QString &path) const
{
    QNetworkRequest request(QUrl(m_baseUrl + path, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(m_transferTimeoutMs);
    return request;
}

// Every call to the backend goes out through here. Its redirects are followed by the fetch, and
// only within the API's own origin: the requests carry the access token, the refresh token or the
// password, and none of them may reach another host. A hop elsewhere is refused before anything
// is sent to it. The caller connects to finished() and then starts the fetch; it is a child of
// the manager, so the manager's end ends it.
//
// Every one of them also gets the deadline and the size limit here, so that no backend answer can
// hold a caller for ever or fill the memory, whoever asked for it.
quorin::MediaFetch *NetworkManager::backendFetch(HttpMethod method, const QNetworkRequest &request,
                                                 const QByteArray &payload, qint64 answerLimit)
{
    auto *fetch = new quorin::MediaFetch(m_networkAccess, request, this);
    fetch->setMethod(fetchMethod(method));
    fetch->setBody(payload);
    fetch->setDeadline(m_requestDeadlineMs);
    fetch->setAnswerLimit(answerLimit > 0 ? answerLimit : m_maximumAnswerBytes);
    fetch->setRedirectRule([apiRoot = QUrl(m_baseUrl)](const QUrl &, const QUrl &target, bool) {
        return quorin::MediaUrlRules::sameOrigin(apiRoot, target);
    });
    fetch->setRefusalRecord(QStringLiteral("api"), QStringLiteral("redirect_refused"));
    return fetch;
}

qint64 NetworkManager::answerLimitFor(const quorin::RestAnswerRules &rules) const
{
    if (rules.maximumBytes > 0)
        return std::min(rules.maximumBytes, m_maximumAnswerBytes);
    return m_maximumAnswerBytes;
}

void NetworkManager::executeRequestDetailed(const RestCall &call, bool isRetry)
{
    QNetworkRequest request = jsonRequest(call.path);
    applyRequestHeaders(request, true);
    const bool carriesBody =
        call.method == HttpMethod::Post || call.method == HttpMethod::Put || call.method == HttpMethod::Patch;
    const QByteArray payload =
        carriesBody ? QJsonDocument(call.body).toJson(QJsonDocument::Compact) : QByteArray();
    QElapsedTimer started;
    started.start();
    quorin::MediaFetch *fetch = backendFetch(call.method, request, payload, answerLimitFor(call.rules));
    connect(fetch, &quorin::MediaFetch::finished, this,
            [=, this] { handleRequestReply(fetch, call, isRetry, started); });
    fetch->start();
}

void NetworkManager::handleRequestReply(quorin::MediaFetch *fetch, const RestCall &call, bool isRetry,
                                        const QElapsedTimer &started)
{
    fetch->deleteLater();
    const ReplyOutcome outcome = readReply(*fetch);
    DiagnosticLogger::log(QStringLiteral("api"),
                          outcome.error == QNetworkReply::NoError ? QStringLiteral("info")
                                                                  : QStringLiteral("warning"),
                          QStringLiteral("request_complete"),
                          {{QStringLiteral("endpoint"), call.path},
                           {QStringLiteral("status"), outcome.status},
                           {QStringLiteral("response_bytes"), outcome.bytesTaken},
                           {QStringLiteral("latency_ms"), started.elapsed()},
                           {QStringLiteral("retry"), isRetry},
                           {QStringLiteral("network_error"), int(outcome.error)}});
    // Before the reply: whoever reads the server's time on it reads what this answer told.
    noteAnswer(outcome, started.elapsed());

    if (outcome.tooLarge) {
        NetworkFailure failure;
        failure.failure = quorin::ResponseRules::answerTooLarge(outcome.status, answerLimitFor(call.rules));
        failure.httpStatus = outcome.status;
        failure.message = failure.failure.userMessage;
        failRequest(call, failure, QString());
        return;
    }
    if (outcome.succeeded()) {
        QString reason;
        const QJsonDocument document = judgeAnswer(outcome.body, call.rules, reason);
        if (!reason.isEmpty()) {
            NetworkFailure failure;
            failure.failure = quorin::ResponseRules::unreadableAnswer(outcome.status, reason);
            failure.httpStatus = outcome.status;
            failure.message = failure.failure.userMessage;
            failure.retryable = failure.failure.retryable;
            failRequest(call, failure, reason);
            return;
        }
        if (call.callback)
            call.callback(document, NetworkFailure());
        return;
    }
    // Public paths included: a signed-out caller then gets the session-expired failure.
    if ((outcome.status == 401 || outcome.status == 403) && !isRetry && call.path != kRefreshPath) {
        refreshTokens([this, call](const AuthRefreshResult &result) {
            if (result.success)
                executeRequestDetailed(call, true);
            else if (call.callback)
                call.callback(QJsonDocument(), result.failure);
        });
        return;
    }
    NetworkFailure failure =
        makeNetworkFailure(outcome.status, outcome.error, outcome.body, failureSentence(outcome));
    failure.requestTimedOut = outcome.status == 0 && outcome.error == QNetworkReply::TimeoutError;
    failure.requestWritten = fetch->bodyWritten();
    // The network layer's own text names the URL and is in English: it goes to the log only.
    failRequest(call, failure, outcome.errorText);
}

void NetworkManager::failRequest(const RestCall &call, const NetworkFailure &failure, const QString &detail)
{
    quorin::ResponseRules::logFailure(QStringLiteral("api"), call.path, failure.httpStatus,
                                      failure.failure.code, detail);
    Q_EMIT requestFailed(call.path, failure.failure);
    if (call.callback)
        call.callback(QJsonDocument(), failure);
}

QJsonDocument NetworkManager::judgeAnswer(const QByteArray &body, const quorin::RestAnswerRules &rules,
                                          QString &reason)
{
    reason.clear();
    if (quorin::ResponseRules::nestsDeeperThan(body, quorin::ResponseRules::MaximumJsonNesting)) {
        if (rules.check)
            reason = QStringLiteral("nesting");
        return {};
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (!rules.check)
        return document;
    if (body.trimmed().isEmpty())
        reason = QStringLiteral("empty");
    else if (parseError.error != QJsonParseError::NoError)
        reason = parseError.error == QJsonParseError::IllegalUTF8String ? QStringLiteral("utf8")
                                                                        : QStringLiteral("malformed");
    else
        reason = rules.check(document);
    return reason.isEmpty() ? document : QJsonDocument();
}

QString NetworkManager::failureSentence(const ReplyOutcome &outcome)
{
    const bool endedWithoutAnswer =
        outcome.status == 0 && (outcome.error == QNetworkReply::TimeoutError ||
                                outcome.error == QNetworkReply::OperationCanceledError);
    if (outcome.redirectRefused || endedWithoutAnswer)
        return outcome.errorText;
    if (outcome.status >= 500)
        return tr("The server could not complete the request (error %1). Please try again later.")
            .arg(outcome.status);
    if (outcome.status > 0)
        return tr("The server refused the request (error %1).").arg(outcome.status);
    return tr("The server could not be reached. Check your internet connection and try again.");
}

void NetworkManager::noteAnswer(const ReplyOutcome &outcome, qint64 roundTripMs) const
{
    if (m_serverTime && outcome.status > 0)
        m_serverTime->answerReceived(outcome.date, roundTripMs);
}

NetworkManager::ReplyOutcome NetworkManager::readReply(quorin::MediaFetch &fetch)
{
    ReplyOutcome outcome;
    outcome.status = fetch.httpStatus();
    outcome.error = fetch.networkError();
    outcome.body = fetch.readAll();
    outcome.bytesTaken = std::max(fetch.answerBytesTaken(), qint64(outcome.body.size()));
    outcome.errorText = fetch.errorString();
    if (outcome.status > 0)
        outcome.date = fetch.rawHeader("Date");
    switch (fetch.ending()) {
    case quorin::MediaFetch::Ending::TooLarge:
        outcome.tooLarge = true;
        outcome.errorText = tr("The server sent more data than this version accepts.");
        break;
    case quorin::MediaFetch::Ending::TimedOut:
        // An answer cut short has no status.
        outcome.status = 0;
        outcome.errorText = tr("The server did not answer in time.");
        break;
    case quorin::MediaFetch::Ending::Cancelled:
        outcome.status = 0;
        outcome.errorText = tr("The request was cancelled.");
        break;
    case quorin::MediaFetch::Ending::RedirectRefused:
        // The status is the redirect's own; its body never reaches the client.
        outcome.redirectRefused = true;
        outcome.errorText = tr("The server redirected the request to a destination that is not allowed.");
        break;
    default:
        // An answer cut short (a dropped connection) has no status of its own: it is a network
        // failure, not the server's answer.
        if (outcome.error != QNetworkReply::NoError && outcome.status >= 200 && outcome.status <= 299)
            outcome.status = 0;
        break;
    }
    return outcome;
}

NetworkFailure NetworkManager::makeNetworkFailure(int httpStatus, int networkError, const QByteArray &body,
                                                  const QString &fallbackMessage)
{
    NetworkFailure failure;
    failure.failure = AppFailure::fromResponse(httpStatus, QNetworkReply::NetworkError(networkError), body,
                                               fallbackMessage);
    failure.httpStatus = httpStatus;
    failure.networkError = networkError;
    failure.message = failure.failure.userMessage;
    failure.retryable = failure.failure.retryable;
    failure.authentication = failure.failure.category == QLatin1String("authentication");
    return failure;
}

// Token store and single-flight refresh

void NetworkManager::loadTokens()
{
    switch (quorin::SignedOutMark::read()) {
    case quorin::SignedOutMark::State::Absent:
        break;
    case quorin::SignedOutMark::State::Stands:
        finishSignOut();
        return;
    case quorin::SignedOutMark::State::Unreadable:
        // Whether the user signed out cannot be told: start signed out, and leave the keychain as
        // it is.
        qWarning("The preferences store could not be read; the stored sign-in is not used.");
        // A file that could not be read may read at the next start. A damaged line that may be
        // the mark's was the mark, which is written only while it stands: written again, it
        // still stands once the store has set the damaged text aside and reads whole.
        if (!quorin::PreferencesStore::readFailed(*legacyTokenSettings()) && !quorin::SignedOutMark::keep())
            qWarning("The sign-out could not be recorded; the next start may find the old sign-in.");
        return;
    }
    const std::unique_ptr<QSettings> settings = legacyTokenSettings();
    // The tokens an earlier release kept in the store: a damaged line that may have been one of
    // them must neither be taken for the sign-in nor dropped by the migration.
    if (!quorin::PreferencesStore::keysRead(*settings, {kAccessTokenKey, kRefreshTokenKey})) {
        qWarning("The preferences store could not be read; the stored sign-in is not used.");
        return;
    }
    CredentialStore::loadAndMigrate(*m_credentialStore, *settings, m_accessToken, m_refreshToken);
}

// A sign-out that the keychain refused: its tokens are removed now, and the mark goes only with
// them.
void NetworkManager::finishSignOut()
{
    const bool removed = removeTokens(*m_credentialStore);
    removeLegacyTokens();
    if (removed && !quorin::SignedOutMark::clear())
        qWarning("The sign-out is complete, but its mark could not be removed from the preferences store.");
}

bool NetworkManager::saveTokens(const QString &access, const QString &refresh)
{
    m_accessToken = access;
    m_refreshToken = refresh;
    ++m_authGeneration;
    m_sessionExpiredNotified = false;
    const bool accessStored =
        writeToken(*m_credentialStore, kAccessTokenKey, access, "Failed to save access token securely:");
    const bool refreshStored =
        writeToken(*m_credentialStore, kRefreshTokenKey, refresh, "Failed to save refresh token securely:");
    Q_EMIT mediaAuthenticationChanged(mediaAuthenticationSnapshot());
    Q_EMIT isAuthenticatedChanged();
    return accessStored && refreshStored;
}

void NetworkManager::clearTokens()
{
    m_accessToken.clear();
    m_refreshToken.clear();
    ++m_authGeneration;
    // Tokens the keychain keeps would sign the user back in at the next start: the mark stops that.
    if (!removeTokens(*m_credentialStore))
        recordSignOut();
    removeLegacyTokens();
    Q_EMIT mediaAuthenticationChanged(mediaAuthenticationSnapshot());
    Q_EMIT isAuthenticatedChanged();
}

// The mark of a sign-out the keychain refused. A preferences store that cannot be read now gets it
// once it reads again, and one that did not take it (a full disk) with the next write of any key
// that lands, in this run, as every owner of the store waits for it, or as the client quits:
// otherwise the next start would find the ended session's tokens in the keychain and no mark.
void NetworkManager::recordSignOut()
{
    m_signOutUnrecorded = false;
    if (quorin::SignedOutMark::keep())
        return;
    if (quorin::PreferencesStore::readFailed(*quorin::PreferencesStore::open()))
        qWarning("The sign-out waits for the preferences store, which cannot be read; it is recorded once "
                 "it can.");
    else
        qWarning("The sign-out could not be recorded yet; it is recorded once the preferences store takes a "
                 "write.");
    m_signOutUnrecorded = true;
    quorin::StoreReturnWatch::instance()->awaitWritable(this, [this] { recordWaitingSignOut(); });
}

// The store reads again. A sign-in whose tokens the keychain took since, or a keychain that lets
// the ended session's tokens go now, leaves nothing to record.
void NetworkManager::recordWaitingSignOut()
{
    if (!std::exchange(m_signOutUnrecorded, false))
        return;
    if (removeTokens(*m_credentialStore))
        return;
    recordSignOut();
}

void NetworkManager::removeLegacyTokens()
{
    const std::unique_ptr<QSettings> settings = legacyTokenSettings();
    settings->remove(kAccessTokenKey);
    settings->remove(kRefreshTokenKey);
}

void NetworkManager::refreshTokens(RefreshCallback callback)
{
    if (callback)
        m_refreshWaiters.append(std::move(callback));
    if (m_refreshInFlight)
        return;
    if (m_quitting) {
        serveRefreshWaiters(closingResult());
        return;
    }
    m_refreshInFlight = true;
    const QString refreshToken = m_refreshToken;
    if (refreshToken.isEmpty()) {
        completeTokenRefresh(sessionExpiredResult());
        return;
    }
    QNetworkRequest request = jsonRequest(kRefreshPath);
    applyRequestHeaders(request, false);
    request.setRawHeader("Authorization", "Bearer " + refreshToken.toUtf8());
    QElapsedTimer started;
    started.start();
    quorin::MediaFetch *fetch = backendFetch(HttpMethod::Post, request, QByteArray());
    // Named among the manager's transfers, for whoever must end it as its time-out would.
    fetch->setObjectName(RefreshTransferName);
    m_refreshFetch = fetch;
    connect(fetch, &quorin::MediaFetch::finished, this,
            [this, fetch, started] { handleRefreshReply(fetch, started); });
    fetch->start();
}

void NetworkManager::handleRefreshReply(quorin::MediaFetch *fetch, const QElapsedTimer &started)
{
    fetch->deleteLater();
    m_refreshFetch.clear();
    const ReplyOutcome outcome = readReply(*fetch);
    noteAnswer(outcome, started.elapsed());
    DiagnosticLogger::log(QStringLiteral("api"),
                          outcome.error == QNetworkReply::NoError ? QStringLiteral("info")
                                                                  : QStringLiteral("warning"),
                          QStringLiteral("token_refresh"),
                          {{QStringLiteral("status"), outcome.status},
                           {QStringLiteral("duration_ms"), started.elapsed()},
                           {QStringLiteral("network_error"), int(outcome.error)}});

    QString reason;
    const QJsonObject answer =
        outcome.succeeded() ? judgeAnswer(outcome.body, {quorin::ResponseRules::object(), 0}, reason).object()
                            : QJsonObject();
    const QString access = tokenValue(answer, kAccessTokenKey);
    if (access.isEmpty()) {
        completeTokenRefresh(refreshFailure(outcome));
        return;
    }
    const QString rotated = tokenValue(answer, kRefreshTokenKey);
    saveTokens(access, rotated.isEmpty() ? m_refreshToken : rotated);
    qDebug("Tokens successfully refreshed!");
    if (!m_quitting)
        startBackgroundRefresh();
    completeTokenRefresh({true, false, NetworkFailure()});
}

AuthRefreshResult NetworkManager::sessionExpiredResult()
{
    return {false, true,
            makeNetworkFailure(401, QNetworkReply::AuthenticationRequiredError, QByteArray(),
                               sessionExpiredText())};
}

// The session stands: the tokens held are still the ones the platform knows.
AuthRefreshResult NetworkManager::closingResult()
{
    NetworkFailure failure;
    failure.failure = AppFailure::local(QStringLiteral("CLIENT_CLOSING"), tr("The app is closing."),
                                        QStringLiteral("network"), true);
    failure.message = failure.failure.userMessage;
    failure.retryable = true;
    return {false, false, failure};
}

void NetworkManager::beginQuit()
{
    m_quitting = true;
    m_backgroundRefreshTimer->stop();
}

AuthRefreshResult NetworkManager::refreshFailure(const ReplyOutcome &outcome)
{
    // Not the backend's answer: the session stands, and asking again would meet the same hop.
    if (outcome.redirectRefused)
        return {false, false,
                makeNetworkFailure(outcome.status, outcome.error, outcome.body, outcome.errorText)};
    const bool expired = outcome.status == 400 || outcome.status == 401 || outcome.status == 403;
    // Given up when no answer came in time: the network may well be up, and the server answer a
    // moment later.
    const bool timedOut = outcome.status == 0 && outcome.error == QNetworkReply::TimeoutError;
    const QString text = expired    ? sessionExpiredText()
                         : timedOut ? tr("The server did not answer in time. Please try again.")
                                    : tr("The server is temporarily unavailable. Please try again.");
    NetworkFailure failure;
    failure.httpStatus = outcome.status;
    failure.networkError = outcome.error;
    failure.retryable = !expired;
    failure.authentication = expired;
    failure.message = text;
    failure.failure = AppFailure::fromResponse(outcome.status, outcome.error, outcome.body, text);
    // A refused refresh always reads as the end of the session, whatever the body says.
    if (expired)
        failure.failure.userMessage = text;
    return {false, expired, failure};
}

void NetworkManager::completeTokenRefresh(const AuthRefreshResult &result)
{
    if (result.sessionExpired) {
        clearTokens();
        m_backgroundRefreshTimer->stop();
        Q_EMIT protectedTransfersInvalidated();
    }
    m_refreshInFlight = false;
    serveRefreshWaiters(result);
    if (result.sessionExpired)
        notifySessionExpired();
}

void NetworkManager::serveRefreshWaiters(const AuthRefreshResult &result)
{
    // Taken out first: a waiter that asks for another refresh queues for a new one.
    const QList<RefreshCallback> waiters = std::exchange(m_refreshWaiters, {});
    for (const RefreshCallback &waiter : waiters)
        waiter(result);
}

// Sign-out ends the refresh in flight: its late reply must not sign the user back in, nor
// overwrite the tokens of a sign-in made meanwhile.
void NetworkManager::abandonRefreshInFlight()
{
    if (!m_refreshInFlight)
        return;
    if (quorin::MediaFetch *fetch = m_refreshFetch.data()) {
        disconnect(fetch, nullptr, this, nullptr);
        fetch->abort();
        fetch->deleteLater();
    }
    m_refreshFetch.clear();
    m_refreshInFlight = false;
    serveRefreshWaiters(sessionExpiredResult());
}

void NetworkManager::notifySessionExpired()
{
    if (m_sessionExpiredNotified)
        return;
    m_sessionExpiredNotified = true;
    Q_EMIT sessionExpired();
}

void NetworkManager::startBackgroundRefresh()
{
    m_backgroundRefreshTimer->start(m_backgroundRefreshIntervalMs);
}

void NetworkManager::performBackgroundRefresh()
{
    qDebug("Executing 14-minute background token refresh...");
    refreshTokens({});
}

// Sign-in and sign-out

void NetworkManager::login(const QString &mobileNumber, const QString &password,
                           [[maybe_unused]] const QString &deviceId)
{
    if (mobileNumber != m_loginMobileNumber) {
        m_loginMobileNumber = mobileNumber;
        Q_EMIT loginMobileNumberChanged();
    }
    QNetworkRequest request = jsonRequest(kLoginPath);
    applyRequestHeaders(request, false);
    const QJsonObject body{{QStringLiteral("mobileNumber"), mobileNumber},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("deviceId"), m_installationId},
                           {QStringLiteral("deviceType"), QStringLiteral("DESKTOP")}};
    quorin::MediaFetch *fetch =
        backendFetch(HttpMethod::Post, request, QJsonDocument(body).toJson(QJsonDocument::Indented));
    QElapsedTimer started;
    started.start();
    connect(fetch, &quorin::MediaFetch::finished, this,
            [this, fetch, started] { handleLoginReply(fetch, started); });
    fetch->start();
}

void NetworkManager::handleLoginReply(quorin::MediaFetch *fetch, const QElapsedTimer &started)
{
    fetch->deleteLater();
    const ReplyOutcome outcome = readReply(*fetch);
    noteAnswer(outcome, started.elapsed());
    if (outcome.tooLarge) {
        const AppFailure failure =
            quorin::ResponseRules::answerTooLarge(outcome.status, m_maximumAnswerBytes);
        quorin::ResponseRules::logFailure(QStringLiteral("api"), kLoginPath, outcome.status, failure.code);
        announceLoginFailure(failure);
        return;
    }
    if (outcome.error == QNetworkReply::NoError) {
        QString reason;
        const QJsonObject tokens =
            judgeAnswer(outcome.body, {quorin::ResponseRules::object(), 0}, reason).object();
        const QString access = tokenValue(tokens, kAccessTokenKey);
        const QString refresh = tokenValue(tokens, kRefreshTokenKey);
        if (access.isEmpty() || refresh.isEmpty()) {
            const AppFailure failure =
                AppFailure::local(QStringLiteral("LOGIN_RESPONSE_INVALID"),
                                  tr("Invalid response from server."), QStringLiteral("server"), true);
            quorin::ResponseRules::logFailure(QStringLiteral("api"), kLoginPath, outcome.status, failure.code,
                                              reason.isEmpty() ? QStringLiteral("tokens") : reason);
            announceLoginFailure(failure);
            return;
        }
        // Once the keychain holds this sign-in's tokens, an earlier sign-out's leftovers are gone,
        // and a mark still waiting for the store is needed no more.
        const bool stored = saveTokens(access, refresh);
        if (stored)
            m_signOutUnrecorded = false;
        if (stored && !quorin::SignedOutMark::clear())
            qWarning(
                "The mark of an earlier sign-out could not be removed; the next start will be signed out.");
        startBackgroundRefresh();
        Q_EMIT loginSuccess();
        return;
    }
    DiagnosticLogger::log(QStringLiteral("api"), QStringLiteral("warning"), QStringLiteral("login_failed"),
                          {{QStringLiteral("status"), outcome.status},
                           {QStringLiteral("response_bytes"), qint64(outcome.body.size())},
                           {QStringLiteral("network_error"), int(outcome.error)}});
    AppFailure failure = AppFailure::fromResponse(outcome.status, outcome.error, outcome.body,
                                                  tr("Sign in could not be completed."));
    if (outcome.status == 409 && outcome.body.trimmed().isEmpty())
        failure.userMessage = tr("This account is already active on another device.");
    announceLoginFailure(failure);
}

void NetworkManager::announceLoginFailure(const AppFailure &failure)
{
    Q_EMIT loginFailed(failure);
    Q_EMIT requestFailed(kLoginPath, failure);
    Q_EMIT loginError(failure.userMessage);
}

void NetworkManager::logout()
{
    clearTokens();
    m_loginMobileNumber.clear();
    Q_EMIT loginMobileNumberChanged();
    m_backgroundRefreshTimer->stop();
    Q_EMIT protectedTransfersInvalidated();
    abandonRefreshInFlight();
    notifySessionExpired();
}

QString NetworkManager::authenticatedUserId() const
{
    const QList<QByteArray> parts = m_accessToken.toUtf8().split('.');
    if (parts.size() < 2)
        return {};
    const QJsonObject claims = tokenClaims(parts.at(1)).object();
    for (const char *name : {"sub", "userId", "id"}) {
        const QString id = userIdClaim(claims.value(QLatin1String(name)));
        if (!id.isEmpty())
            return id;
    }
    return {};
}

MediaAuthSnapshot NetworkManager::mediaAuthenticationSnapshot() const
{
    MediaAuthSnapshot snapshot;
    snapshot.acceptLanguage = acceptLanguage();
    snapshot.generation = m_authGeneration;
    if (!m_accessToken.isEmpty())
        snapshot.authorization = "Bearer " + m_accessToken.toUtf8();
    return snapshot;
}

// Lecture documents

PdfTransfer *NetworkManager::fetchPdfData(const QString &url)
{
    auto *transfer = new PdfTransfer(this);
    if (url.isEmpty()) {
        NetworkFailure failure;
        failure.message = tr("Document URL is empty.");
        failure.failure = AppFailure::local(QStringLiteral("PDF_URL_EMPTY"), failure.message,
                                            QStringLiteral("validation"), false);
        finishDocument(transfer, QByteArray(), failure);
        return transfer;
    }
    if (isTokenExpiringSoon()) {
        logDocumentEvent(QStringLiteral("info"), QStringLiteral("authentication_retry"),
                         {{QStringLiteral("reason"), QStringLiteral("proactive_refresh")}});
        refreshTokens(documentRefreshWaiter(url, transfer, false));
        return transfer;
    }
    executeFetchPdfData(url, transfer, false);
    return transfer;
}

// A refresh may serve its waiters before fetchPdfData returns (without a refresh token), so the
// failure it hands over goes through the event loop like every other end of a transfer.
NetworkManager::RefreshCallback NetworkManager::documentRefreshWaiter(const QString &url,
                                                                      PdfTransfer *transfer, bool isRetry)
{
    return [this, url, transfer = QPointer<PdfTransfer>(transfer), isRetry](const AuthRefreshResult &result) {
        if (!transfer || transfer->isCancelled())
            return;
        if (result.success)
            executeFetchPdfData(url, transfer, isRetry);
        else
            finishDocument(transfer, QByteArray(), result.failure);
    };
}

void NetworkManager::executeFetchPdfData(const QString &url, PdfTransfer *transfer, bool isRetry)
{
    if (!transfer || transfer->isCancelled())
        return;
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    // The bearer goes only to an acceptable https destination; redirects keep it on that origin.
    applyRequestHeaders(request, quorin::MediaUrlRules::validHttpsDestination(request.url()));
    request.setRawHeader("Accept", "application/pdf");
    request.setTransferTimeout(m_documentTransferTimeoutMs);

    // A child of the transfer: deleting the transfer ends the request without a word.
    auto *fetch = new quorin::MediaFetch(m_networkAccess, request, transfer);
    transfer->m_request = fetch;
    // The fetch takes the document from the reply as it arrives, into one buffer that the declared
    // length sizes, and ends as too large (hanging up) as soon as the declared length or the bytes
    // taken pass the cap: no more than the cap and one read buffer is ever held.
    fetch->setAnswerLimit(MaximumDocumentBytes);
    fetch->setReadBufferSize(DocumentReadBufferBytes);
    // The document's length as the head declares it; -1 while unknown, and for an encoded answer,
    // whose declared length counts the encoded bytes, not the document's.
    const auto documentLength = std::make_shared<qint64>(-1);
    connect(fetch, &quorin::MediaFetch::headReceived, transfer, [fetch, documentLength] {
        bool declared = false;
        const qint64 length = fetch->rawHeader("Content-Length").trimmed().toLongLong(&declared);
        const QByteArray encoding = fetch->rawHeader("Content-Encoding").trimmed();
        if (declared && (encoding.isEmpty() || encoding.compare("identity", Qt::CaseInsensitive) == 0))
            *documentLength = length;
    });
    // The body stays in the request until the end, so what it holds is what has arrived. Its
    // readyRead is not throttled as downloadProgress is, so the arrival is reported at once: Qt
    // reports progress at most once in 100 ms, counted from the request's start, and not again until
    // more arrives, so an answer that brings its first part within that time and then stalls would
    // otherwise show nothing of it for as long as it stalls.
    connect(fetch, &quorin::MediaFetch::readyRead, transfer, [fetch, transfer, documentLength] {
        if (!transfer->isCancelled())
            Q_EMIT transfer->progress(fetch->bytesAvailable(), *documentLength);
    });
    connect(fetch, &quorin::MediaFetch::downloadProgress, transfer,
            [transfer](qint64 received, qint64 total) {
                if (!transfer->isCancelled())
                    Q_EMIT transfer->progress(received, total);
            });
    connect(fetch, &quorin::MediaFetch::finished, this,
            [this, fetch, url, guard = QPointer<PdfTransfer>(transfer), isRetry] {
                handlePdfReply(fetch, url, guard, isRetry,
                               fetch->ending() == quorin::MediaFetch::Ending::TooLarge);
            });
    fetch->start();
}

void NetworkManager::handlePdfReply(quorin::MediaFetch *fetch, const QString &url,
                                    const QPointer<PdfTransfer> &transfer, bool isRetry, bool tooLarge)
{
    fetch->deleteLater();
    if (!transfer)
        return;
    transfer->m_request.clear();
    // A cancelled request's reply is closed already: reading it would only warn.
    if (transfer->isCancelled())
        return;
    int status = fetch->httpStatus();
    int error = fetch->networkError();
    QByteArray body = fetch->readAll();
    if (tooLarge) {
        // Ended by the size cap, not by the server: judged as the answer it was.
        error = QNetworkReply::NoError;
    } else if (error != QNetworkReply::NoError && status >= 200 && status <= 299) {
        // An answer cut short (time-out, dropped connection) has no status of its own.
        status = 0;
    }

    if (status == 401 && !isRetry) {
        logDocumentEvent(QStringLiteral("info"), QStringLiteral("authentication_retry"),
                         {{QStringLiteral("reason"), QStringLiteral("http_401")}});
        refreshTokens(documentRefreshWaiter(url, transfer, true));
        return;
    }

    NetworkFailure failure;
    if (error != QNetworkReply::NoError || status < 200 || status > 299)
        failure = makeNetworkFailure(status, error, body, tr("The document request failed."));
    if (tooLarge || body.size() > MaximumDocumentBytes) {
        body.clear();
        failure.failure = AppFailure::local(QStringLiteral("PDF_TOO_LARGE"),
                                            tr("The document is too large to open safely."),
                                            QStringLiteral("validation"), false);
        failure.message = failure.failure.userMessage;
    }

    logDocumentEvent(failure.failure.code.isEmpty() ? QStringLiteral("info") : QStringLiteral("warning"),
                     QStringLiteral("response_classified"),
                     {{QStringLiteral("status"), status},
                      {QStringLiteral("classification"), documentClassification(failure)},
                      {QStringLiteral("bytes"), qint64(body.size())}});
    if (!failure.failure.code.isEmpty())
        Q_EMIT requestFailed(QStringLiteral("pdf"), failure.failure);
    finishDocument(transfer, std::move(body), failure);
}

// Every end of a transfer reaches the caller on a later turn of the event loop, never for a
// transfer that has been cancelled or deleted meanwhile.
// The document moves along, one holder at a time, into the transfer, so the receiver that takes it
// holds the only reference.
void NetworkManager::finishDocument(PdfTransfer *transfer, QByteArray &&data, const NetworkFailure &failure)
{
    QMetaObject::invokeMethod(
        transfer,
        [transfer, document = std::move(data), failure]() mutable {
            if (transfer->isCancelled())
                return;
            transfer->m_document = std::move(document);
            Q_EMIT transfer->finished(failure);
        },
        Qt::QueuedConnection);
}
