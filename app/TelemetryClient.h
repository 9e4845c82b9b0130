#pragma once

#include "app/TelemetryBuffer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <optional>

class QNetworkReply;
class QTimer;

// Sends telemetry to the OpenTelemetry log collector. Taps the diagnostics log, turns records
// into events (TelemetryPolicy), keeps them in a buffer mirrored to "telemetry/queue.json", and
// posts them in batches of at most 50, backing off exponentially while the collector fails.
// Honours the user's usage-telemetry consent. Lives on the GUI thread.
class TelemetryClient : public QObject
{
    Q_OBJECT
    Q_PROPERTY(TransportState transportState READ transportState NOTIFY transportStateChanged)

public:
    enum TransportState { Idle = 0, Sending = 1, BackingOff = 2, Disabled = 3 };
    Q_ENUM(TransportState)

    // Every wait of the client, by purpose.
    enum class Delay { FirstAttempt, IdleWake, NextBatch, BackOff, PostTimeout, PostDeadline };
    // Turns each delay the client asks for, in milliseconds, into the one it waits. Production
    // waits as asked; tests shorten the waits and note what was asked.
    using DelaySeam = std::function<int(Delay delay, int requestedMs)>;

    static constexpr int kBatchSize = 50;
    static constexpr int kFirstAttemptMs = 1000;
    static constexpr int kIdleWakeMs = 10000;
    static constexpr int kNextBatchMs = 10;
    static constexpr int kInitialBackOffMs = 1000;
    static constexpr int kMaxBackOffMs = 300000;
    static constexpr int kPostTimeoutMs = 30000;
    // The whole of a POST, redirects included: a collector that trickles its answer never lets the
    // inactivity time-out fire.
    static constexpr int kPostDeadlineMs = 60000;
    // Hops a POST follows before it fails: a redirect loop costs a handful of requests per
    // attempt, and the back-off paces the attempts.
    static constexpr int kMaximumRedirects = 5;

    explicit TelemetryClient(const QUrl &endpoint, QObject *parent = nullptr);
    ~TelemetryClient() override;

    void setDelaySeam(DelaySeam seam);

    void start();
    void stop();
    // Offers one log record; called on this client's thread.
    void accept(const QString &category, const QString &level, const QString &event,
                const QVariantMap &fields, bool detailedOnly);

    [[nodiscard]] TransportState transportState() const { return m_state; }
    [[nodiscard]] const TelemetryBuffer &buffer() const { return m_buffer; }
    [[nodiscard]] QString queuePath() const { return m_queuePath; }

    // The OpenTelemetry logs body for a batch of events, oldest first.
    [[nodiscard]] static QJsonObject requestBody(const QJsonArray &events);

Q_SIGNALS:
    void transportStateChanged();

private:
    void sendBatch();
    // Writes the queue file when the queue differs from what the file was last known to hold.
    void persist();
    void restore();
    void installForwarder();
    void followUsageConsent();
    void finishPost(QNetworkReply *reply, const QSet<QString> &sentIds);
    // Reads what the collector answers (nothing of it is used) and ends the POST past the limit.
    void drainAnswer(QNetworkReply *reply);
    void endPost(QNetworkReply *reply, const QString &code);
    void setState(TransportState state);
    void wait(Delay delay, int requestedMs);
    [[nodiscard]] int delayFor(Delay delay, int requestedMs) const;
    [[nodiscard]] bool hasUsableEndpoint() const;

    QUrl m_endpoint;
    QString m_queuePath;
    TelemetryBuffer m_buffer;
    // A child as well as a member, so it follows the client to another thread and can be found.
    QNetworkAccessManager m_network;
    QTimer *m_timer = nullptr;
    TransportState m_state = Idle;
    int m_backOffMs = kInitialBackOffMs;
    bool m_stopped = true;
    QMetaObject::Connection m_settingsConnection;
    DelaySeam m_delaySeam;
    QPointer<QNetworkReply> m_reply; // the POST in flight
    QTimer *m_postDeadline = nullptr;
    qint64 m_answerBytes = 0; // of the POST in flight
    QString m_endedCode;      // why the client ended the POST in flight, if it did
    // The buffer's revision that the queue file holds, as last written or read; none while the
    // file is not known to hold the queue (never written, not read, or its last write failed).
    std::optional<quint64> m_savedRevision;
};
