#include "app/TelemetryClient.h"

#include "app/AppFailure.h"
#include "app/AtomicFileWriter.h"
#include "app/DiagnosticLogger.h"
#include "app/HttpsUrl.h"
#include "app/NetworkAccessTeardown.h"
#include "app/OwnerOnlyFolder.h"
#include "app/ResponseRules.h"
#include "app/SettingsController.h"
#include "app/TelemetryPolicy.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>

namespace {

const QString kUsage = QStringLiteral("usage");
const QString kLogsPath = QStringLiteral("/v1/logs");

QJsonObject attributeValue(const QJsonValue &value)
{
    if (value.isDouble())
        return {{QStringLiteral("doubleValue"), value.toDouble()}};
    if (value.isBool())
        return {{QStringLiteral("boolValue"), value.toBool()}};
    return {{QStringLiteral("stringValue"), value.toString()}};
}

QJsonObject logRecord(const QJsonObject &event)
{
    const qint64 occurredMs =
        QDateTime::fromString(event.value(QStringLiteral("occurredAt")).toString(), Qt::ISODateWithMs)
            .toMSecsSinceEpoch();
    QJsonArray attributes;
    const QJsonObject eventAttributes = event.value(QStringLiteral("attributes")).toObject();
    for (auto attribute = eventAttributes.begin(); attribute != eventAttributes.end(); ++attribute) {
        attributes.append(QJsonObject{{QStringLiteral("key"), attribute.key()},
                                      {QStringLiteral("value"), attributeValue(attribute.value())}});
    }
    return {{QStringLiteral("timeUnixNano"), QString::number(occurredMs) + QStringLiteral("000000")},
            {QStringLiteral("severityText"), event.value(QStringLiteral("severity"))},
            {QStringLiteral("body"),
             QJsonObject{{QStringLiteral("stringValue"), event.value(QStringLiteral("name"))}}},
            {QStringLiteral("attributes"), attributes}};
}

QSet<QString> idsOf(const QJsonArray &events)
{
    QSet<QString> ids;
    for (const QJsonValue &event : events)
        ids.insert(event.toObject().value(QStringLiteral("id")).toString());
    return ids;
}

} // namespace

TelemetryClient::TelemetryClient(const QUrl &endpoint, QObject *parent)
    : QObject(parent)
    , m_endpoint(endpoint)
    , m_queuePath(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                  QStringLiteral("/telemetry/queue.json"))
    , m_network(this)
    , m_timer(new QTimer(this))
    , m_postDeadline(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &TelemetryClient::sendBatch);
    m_postDeadline->setSingleShot(true);
    connect(m_postDeadline, &QTimer::timeout, this, [this] {
        if (m_reply)
            endPost(m_reply, QStringLiteral("NETWORK_TIMEOUT"));
    });
}

TelemetryClient::~TelemetryClient()
{
    stop();
    // The reply outlives this destructor's body (the network manager deletes it later); its
    // handler must not run on a half-destroyed client.
    if (m_reply)
        m_reply->disconnect(this);
}

void TelemetryClient::setDelaySeam(DelaySeam seam)
{
    m_delaySeam = std::move(seam);
}

int TelemetryClient::delayFor(Delay delay, int requestedMs) const
{
    return m_delaySeam ? m_delaySeam(delay, requestedMs) : requestedMs;
}

void TelemetryClient::wait(Delay delay, int requestedMs)
{
    m_timer->start(delayFor(delay, requestedMs));
}

bool TelemetryClient::hasUsableEndpoint() const
{
    return quorin::HttpsUrl::isAbsoluteWithHost(m_endpoint);
}

void TelemetryClient::start()
{
    if (!m_stopped)
        return;
    m_stopped = false;
    restore();
    installForwarder();
    m_settingsConnection = connect(SettingsController::instance(), &SettingsController::usageTelemetryChanged,
                                   this, &TelemetryClient::followUsageConsent);
    if (!hasUsableEndpoint()) {
        setState(Disabled);
        return;
    }
    if (m_buffer.isEmpty())
        wait(Delay::IdleWake, kIdleWakeMs);
    else
        wait(Delay::FirstAttempt, kFirstAttemptMs);
}

void TelemetryClient::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    DiagnosticLogger::setRemoteSink({});
    disconnect(m_settingsConnection);
    m_timer->stop();
    m_postDeadline->stop();
    persist();
    // A batch on its way stays queued until the collector takes it: the next run sends it.
    quorin::NetworkAccessTeardown::endAll(m_network);
}

void TelemetryClient::installForwarder()
{
    const QPointer<TelemetryClient> client(this);
    DiagnosticLogger::setRemoteSink([client](const QString &category, const QString &level,
                                             const QString &event, const QVariantMap &fields,
                                             bool detailedOnly) {
        // Posted through the application object, which lives on the client's (GUI) thread and
        // outlives it: the client itself may be destroyed while another thread is in here.
        QCoreApplication *application = QCoreApplication::instance();
        if (!client || !application)
            return;
        QMetaObject::invokeMethod(
            application,
            [client, category, level, event, fields, detailedOnly] {
                if (client)
                    client->accept(category, level, event, fields, detailedOnly);
            },
            Qt::QueuedConnection);
    });
}

void TelemetryClient::followUsageConsent()
{
    if (SettingsController::instance()->usageTelemetryEnabled())
        return;
    m_buffer.purgeUsage();
    persist();
}

void TelemetryClient::accept(const QString &category, const QString &level, const QString &event,
                             const QVariantMap &fields, bool detailedOnly)
{
    if (m_stopped)
        return;
    if (category == kUsage && !SettingsController::instance()->usageTelemetryEnabled())
        return;
    const std::optional<QJsonObject> telemetryEvent =
        TelemetryPolicy::event(category, level, event, fields, detailedOnly);
    if (!telemetryEvent)
        return;
    m_buffer.add(*telemetryEvent);
    persist();
    if (m_state == Idle && !m_timer->isActive())
        wait(Delay::FirstAttempt, kFirstAttemptMs);
}

QJsonObject TelemetryClient::requestBody(const QJsonArray &events)
{
    QJsonArray records;
    for (const QJsonValue &event : events)
        records.append(logRecord(event.toObject()));
    const QJsonObject scope{{QStringLiteral("logRecords"), records}};
    const QJsonObject resource{{QStringLiteral("scopeLogs"), QJsonArray{scope}}};
    return {{QStringLiteral("resourceLogs"), QJsonArray{resource}}};
}

void TelemetryClient::sendBatch()
{
    if (m_stopped || m_state == Sending || m_state == Disabled)
        return;
    m_buffer.pruneExpired();
    persist();
    if (m_buffer.isEmpty()) {
        setState(Idle);
        wait(Delay::IdleWake, kIdleWakeMs);
        return;
    }

    const QJsonArray batch = m_buffer.batch(kBatchSize);
    // An absolute path: it replaces whatever path the collector's base URL has.
    QNetworkRequest request(m_endpoint.resolved(QUrl(kLogsPath)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // A reply that never finishes would otherwise hold the client in Sending for the whole run.
    request.setTransferTimeout(delayFor(Delay::PostTimeout, kPostTimeoutMs));
    // Redirects stay on the collector's origin; it carries no credential, but a loop must end.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaximumRedirects);
    QNetworkReply *reply =
        m_network.post(request, QJsonDocument(requestBody(batch)).toJson(QJsonDocument::Compact));
    m_reply = reply;
    m_answerBytes = 0;
    m_endedCode.clear();
    reply->setReadBufferSize(quorin::ResponseRules::ReadChunkBytes);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { drainAnswer(reply); });
    m_postDeadline->start(delayFor(Delay::PostDeadline, kPostDeadlineMs));
    // Removal goes by id: events accepted during the flight may have evicted or pruned the
    // front of the buffer, so the front is no longer necessarily what was sent.
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, sentIds = idsOf(batch)] { finishPost(reply, sentIds); });
    setState(Sending);
}

void TelemetryClient::drainAnswer(QNetworkReply *reply)
{
    m_answerBytes += reply->readAll().size();
    if (m_answerBytes > quorin::ResponseRules::MaximumSmallAnswerBytes)
        endPost(reply, QStringLiteral("RESPONSE_TOO_LARGE"));
}

// Aborting finishes the reply at once, through finishPost, as a failure.
void TelemetryClient::endPost(QNetworkReply *reply, const QString &code)
{
    if (!m_endedCode.isEmpty())
        return;
    m_endedCode = code;
    reply->abort();
}

void TelemetryClient::finishPost(QNetworkReply *reply, const QSet<QString> &sentIds)
{
    m_postDeadline->stop();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    reply->deleteLater();
    m_reply.clear();

    if (error == QNetworkReply::NoError && status >= 200 && status <= 299) {
        m_buffer.removeIds(sentIds);
        m_backOffMs = kInitialBackOffMs;
        persist();
        setState(Idle);
        if (m_buffer.isEmpty())
            wait(Delay::IdleWake, kIdleWakeMs);
        else
            wait(Delay::NextBatch, kNextBatchMs);
        return;
    }
    // The record becomes an event like any other, so each failure adds one to the next batch; the
    // back-off paces them.
    const QString code = !m_endedCode.isEmpty()
                             ? m_endedCode
                             : AppFailure::fromResponse(status, error, QByteArray(), QString()).code;
    quorin::ResponseRules::logFailure(QStringLiteral("telemetry"), kLogsPath, status, code,
                                      reply->errorString());
    setState(BackingOff);
    wait(Delay::BackOff, m_backOffMs);
    m_backOffMs = std::min(m_backOffMs * 2, kMaxBackOffMs);
}

void TelemetryClient::setState(TransportState state)
{
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT transportStateChanged();
}

void TelemetryClient::persist()
{
    // An idle client wakes every few seconds: a queue unchanged since the file took it costs the
    // disk nothing.
    if (m_savedRevision == m_buffer.revision())
        return;
    quorin::OwnerOnlyFolder::ensure(QFileInfo(m_queuePath).absolutePath());
    // A failed write leaves the previous file whole; the queue stays in memory and the next
    // change or wake writes it again. It is not logged: log records feed this queue, so a full disk
    // would turn each failed save into another record and another save.
    if (quorin::AtomicFileWriter::write(m_queuePath, m_buffer.compactJson()))
        m_savedRevision = m_buffer.revision();
    else
        m_savedRevision.reset();
}

void TelemetryClient::restore()
{
    m_savedRevision.reset();
    QFile file(m_queuePath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray saved = file.readAll();
    // Anything but a JSON array reads as an empty queue; the next write replaces the file.
    m_buffer.restore(QJsonDocument::fromJson(saved).array());
    // What was pruned or skipped on the way in, or another form of the same events, is written
    // again; a file that already holds the queue as this client writes it is left as it is.
    if (file.error() == QFileDevice::NoError && saved == m_buffer.compactJson())
        m_savedRevision = m_buffer.revision();
}
