#include "net/MediaFetch.h"

#include "app/DiagnosticLogger.h"
#include "app/LargeBufferPool.h"
#include "app/ResponseRules.h"
#include "net/AbandonReply.h"
#include "net/MediaUrlRules.h"

#include <QNetworkAccessManager>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <utility>

namespace quorin {
namespace {

const QByteArray AuthorizationHeader = QByteArrayLiteral("Authorization");

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

int statusOf(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Scheme, host and port, the part of a URL a refusal record may name, and only as a fingerprint.
QString originFingerprint(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return {};
    return DiagnosticLogger::fingerprint(MediaUrlRules::origin(url));
}

// A request body that goes out whole once unanswered: Qt's HTTP layer sends a request again by
// itself when its connection closes after the request was written and before an answer came,
// rewinding the body, and for a verb that is not idempotent the server may have acted on the first
// already. This body cannot be rewound once it was written whole while no answer came, which makes
// Qt fail the request there instead (ContentReSendError), and its caller decides. Before that (a
// connection that failed before the request went out on it), and once the server answered (a 307
// or 308 that repeats the request elsewhere), Qt rewinds it as it would any.
class BodyWrittenOnce : public QIODevice
{
public:
    BodyWrittenOnce(QByteArray body, QObject *parent)
        : QIODevice(parent)
        , m_body(std::move(body))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    // The connection took the whole body: from now on it is not rewound, unless an answer came.
    void noteWritten() { m_written = true; }
    void noteAnswered() { m_answered = true; }

    qint64 size() const override { return m_body.size(); }
    bool seek(qint64 position) override
    {
        if ((m_written && !m_answered) || position < 0 || position > m_body.size() ||
            !QIODevice::seek(position))
            return false;
        m_offset = position;
        return true;
    }
    bool reset() override { return seek(0); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 taken = std::clamp<qint64>(m_body.size() - m_offset, 0, maxSize);
        std::memcpy(data, m_body.constData() + m_offset, size_t(taken));
        m_offset += taken;
        return taken;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray m_body;
    qint64 m_offset = 0;
    bool m_written = false;
    bool m_answered = false;
};

} // namespace

MediaFetch::MediaFetch(QNetworkAccessManager *network, const QNetworkRequest &request, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_request(request)
    , m_rule(&MediaUrlRules::allowRedirect)
    , m_refusalCategory(QStringLiteral("network"))
    , m_refusalEvent(QStringLiteral("media_redirect_refused"))
    , m_url(request.url())
{
    Q_ASSERT(network && network->thread() == QThread::currentThread());
    m_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
}

MediaFetch::~MediaFetch()
{
    if (m_hop && m_hop != m_final) {
        disconnect(m_hop, nullptr, this, nullptr);
        abandonReply(m_hop);
        m_hop->deleteLater();
    }
    if (m_final) {
        disconnect(m_final, nullptr, this, nullptr);
        abandonReply(m_final);
        m_final->deleteLater();
    }
}

void MediaFetch::setMethod(Method method)
{
    m_method = method;
}

void MediaFetch::setBody(const QByteArray &body)
{
    m_body = body;
}

void MediaFetch::setRefusalRecord(const QString &category, const QString &event)
{
    m_refusalCategory = category;
    m_refusalEvent = event;
}

void MediaFetch::setRedirectRule(RedirectRule rule)
{
    if (rule)
        m_rule = std::move(rule);
}

void MediaFetch::setReadBufferSize(qint64 bytes)
{
    m_readBufferSize = bytes;
}

void MediaFetch::setDeadline(int milliseconds)
{
    m_deadlineMs = milliseconds;
}

void MediaFetch::setAnswerLimit(qint64 bytes)
{
    m_answerLimit = bytes;
    if (bytes > 0 && (m_readBufferSize <= 0 || m_readBufferSize > ResponseRules::ReadChunkBytes))
        m_readBufferSize = ResponseRules::ReadChunkBytes;
}

void MediaFetch::start()
{
    if (m_started || isFinished())
        return;
    m_started = true;
    if (m_deadlineMs > 0) {
        m_deadline = new QTimer(this);
        m_deadline->setSingleShot(true);
        connect(m_deadline, &QTimer::timeout, this, &MediaFetch::expire);
        m_deadline->start(m_deadlineMs);
    }
    sendHop();
}

void MediaFetch::expire()
{
    if (!isRunning())
        return;
    if (m_hop && m_hop != m_final && !m_hopRedirects)
        takeHead(m_hop);
    abandonHop();
    end(Ending::TimedOut, QNetworkReply::TimeoutError, tr("The media server did not answer in time."));
}

// Ended here, not by the network layer: the hop in flight is aborted, which closes its connection.
void MediaFetch::abandonHop()
{
    if (QNetworkReply *hop = m_hop.data()) {
        disconnect(hop, nullptr, this, nullptr);
        abandonReply(hop);
    }
}

bool MediaFetch::takeAnswer(QNetworkReply *hop)
{
    // Read straight into the answer, which the head sized where it declared a length: a piece is
    // copied once, and a large answer never moves as it grows.
    const qint64 available = hop->bytesAvailable();
    if (available <= 0)
        return true;
    const qsizetype end = m_answer.size();
    m_answer.resize(end + available);
    const qint64 taken = qMax<qint64>(0, hop->read(m_answer.data() + end, available));
    m_answer.resize(end + taken);
    m_answerBytesTaken += taken;
    if (m_answer.size() <= m_answerLimit)
        return true;
    endTooLarge();
    return false;
}

void MediaFetch::endTooLarge()
{
    m_answer.clear();
    abandonHop();
    end(Ending::TooLarge, QNetworkReply::UnknownContentError, tr("The answer is larger than allowed."));
}

void MediaFetch::abort()
{
    if (isFinished())
        return;
    abandonHop();
    endCancelled();
}

QByteArray MediaFetch::rawHeader(const QByteArray &name) const
{
    for (const auto &[headerName, value] : m_headers) {
        if (headerName.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

qint64 MediaFetch::bytesAvailable() const
{
    if (m_answerLimit > 0)
        return m_answer.size();
    return m_final ? m_final->bytesAvailable() : 0;
}

QByteArray MediaFetch::read(qint64 maxSize)
{
    if (m_answerLimit > 0) {
        const QByteArray part = m_answer.left(maxSize);
        m_answer.remove(0, part.size());
        return part;
    }
    return m_final ? m_final->read(maxSize) : QByteArray();
}

qint64 MediaFetch::read(char *data, qint64 maxSize)
{
    if (m_answerLimit > 0) {
        if (!m_final)
            return -1;
        const qint64 count = std::min(maxSize, qint64(m_answer.size()));
        std::memcpy(data, m_answer.constData(), size_t(count));
        m_answer.remove(0, count);
        return count;
    }
    return m_final ? m_final->read(data, maxSize) : -1;
}

QByteArray MediaFetch::readAll()
{
    if (m_answerLimit > 0)
        return std::exchange(m_answer, QByteArray());
    return m_final ? m_final->readAll() : QByteArray();
}

void MediaFetch::sendHop()
{
    if (!m_network) {
        endCancelledLater();
        return;
    }
    m_url = m_request.url();
    m_hopRedirects = false;
    QNetworkReply *hop = nullptr;
    // Verbs that are not idempotent: once written whole, their body goes no second time.
    BodyWrittenOnce *onceOnly = nullptr;
    if (m_method == Method::Post || m_method == Method::Patch)
        onceOnly = new BodyWrittenOnce(m_body, this);
    switch (m_method) {
    case Method::Get:
        hop = m_network->get(m_request);
        break;
    case Method::Head:
        hop = m_network->head(m_request);
        break;
    case Method::Post:
        hop = m_network->post(m_request, onceOnly);
        break;
    case Method::Put:
        hop = m_network->put(m_request, m_body);
        break;
    case Method::Patch:
        hop = m_network->sendCustomRequest(m_request, QByteArrayLiteral("PATCH"), onceOnly);
        break;
    case Method::Delete:
        hop = m_network->deleteResource(m_request);
        break;
    }
    m_hop = hop;
    if (m_readBufferSize > 0)
        hop->setReadBufferSize(m_readBufferSize);
    connect(hop, &QNetworkReply::metaDataChanged, this, &MediaFetch::onHopHead);
    if (onceOnly) {
        // Also before Qt rewinds the body for a redirect that repeats the request.
        connect(hop, &QNetworkReply::metaDataChanged, onceOnly, [onceOnly, hop] {
            if (statusOf(hop) != 0)
                onceOnly->noteAnswered();
        });
    }
    connect(hop, &QNetworkReply::readyRead, this, &MediaFetch::onHopReadyRead);
    connect(hop, &QNetworkReply::downloadProgress, this, [this, hop](qint64 received, qint64 total) {
        if (hop == m_final)
            Q_EMIT downloadProgress(received, total);
    });
    // Delivered before Qt's own call to rewind the body, which comes from the same thread after it.
    connect(hop, &QNetworkReply::uploadProgress, this,
            [this, onceOnly = QPointer(onceOnly)](qint64 sent, qint64 total) {
                if (total <= 0 || sent != total)
                    return;
                m_bodyWritten = true;
                if (onceOnly)
                    onceOnly->noteWritten();
            });
    connect(hop, &QNetworkReply::finished, this, &MediaFetch::onHopFinished);
    connect(hop, &QObject::destroyed, this, &MediaFetch::onHopDestroyed);
}

void MediaFetch::onHopHead()
{
    QNetworkReply *hop = m_hop.data();
    if (!hop || hop == m_final || m_hopRedirects)
        return;
    const int status = statusOf(hop);
    if (status == 0)
        return;
    if (isRedirectStatus(status)) {
        m_hopRedirects = true;
        return;
    }
    takeHead(hop);
    m_final = hop;
    if (m_answerLimit > 0) {
        bool declared = false;
        const qint64 length = hop->rawHeader("Content-Length").trimmed().toLongLong(&declared);
        if (declared && length > m_answerLimit) {
            endTooLarge();
            return;
        }
        // A large answer (a document) takes a room a former one gave back, its pages in place.
        if (declared && length > 0)
            m_answer = quorin::LargeBufferPool::shared().take(length);
    }
    Q_EMIT headReceived();
}

void MediaFetch::onHopReadyRead()
{
    QNetworkReply *hop = m_hop.data();
    if (!hop)
        return;
    onHopHead();
    if (!isRunning())
        return;
    // A redirect's body is drained so that a read buffer limit cannot stall its end.
    if (m_hopRedirects) {
        (void)hop->readAll();
        return;
    }
    if (m_answerLimit > 0 && hop == m_final && !takeAnswer(hop))
        return;
    Q_EMIT readyRead();
}

void MediaFetch::onHopFinished()
{
    QNetworkReply *hop = m_hop.data();
    if (!hop || isFinished())
        return;
    onHopHead();
    if (isFinished())
        return;
    if (m_answerLimit > 0 && hop == m_final && !takeAnswer(hop))
        return;
    const QNetworkReply::NetworkError error = hop->error();
    // abort() disconnects the hop before it aborts it, so a cancelled hop here was ended by the
    // network layer's transfer time-out.
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        if (m_hopRedirects)
            takeHead(hop);
        end(Ending::TimedOut, QNetworkReply::TimeoutError, tr("The media server did not answer in time."));
        return;
    }
    if (!m_hopRedirects) {
        if (m_final != hop) {
            // An answer without a head (no connection, a TLS failure): nothing to hand on.
            takeHead(hop);
            m_final = hop;
        }
        if (error == QNetworkReply::NoError)
            end(Ending::Completed, error, QString());
        else
            end(Ending::NetworkError, error, hop->errorString());
        return;
    }
    if (error != QNetworkReply::NoError) {
        takeHead(hop);
        end(Ending::NetworkError, error, hop->errorString());
        return;
    }
    const QByteArray location = hop->rawHeader("Location").trimmed();
    if (location.isEmpty()) {
        takeHead(hop);
        refuseRedirect(QNetworkReply::InsecureRedirectError, QStringLiteral("no_location"));
        return;
    }
    followRedirect(m_url.resolved(QUrl::fromEncoded(location, QUrl::TolerantMode)));
}

void MediaFetch::followRedirect(const QUrl &target)
{
    QNetworkReply *hop = m_hop.data();
    if (m_redirects >= MaximumRedirects) {
        takeHead(hop);
        refuseRedirect(QNetworkReply::TooManyRedirectsError, QStringLiteral("too_many"), target);
        return;
    }
    const bool carriesBearer = m_request.hasRawHeader(AuthorizationHeader);
    if (!target.isValid() || target.isRelative() || !m_rule(m_url, target, carriesBearer)) {
        takeHead(hop);
        refuseRedirect(QNetworkReply::InsecureRedirectError, QStringLiteral("destination"), target);
        return;
    }
    // A null value removes the header.
    if (carriesBearer && !MediaUrlRules::mayForwardBearer(m_url, target))
        m_request.setRawHeader(AuthorizationHeader, QByteArray());
    takeMethodOfRedirect(statusOf(hop));
    releaseHop();
    ++m_redirects;
    m_request.setUrl(target);
    sendHop();
}

// What the next hop sends, as Qt's own redirect handling decides it: a 303 asks for a GET of the
// target (a HEAD stays one), and a 301 or 302 answering a POST does the same, as browsers have it;
// a 307 or 308 repeats the request as it was, body included.
void MediaFetch::takeMethodOfRedirect(int status)
{
    const bool becomesGet = (status == 303 && m_method != Method::Head) ||
                            ((status == 301 || status == 302) && m_method == Method::Post);
    if (!becomesGet)
        return;
    m_method = Method::Get;
    m_body.clear();
}

// The record names the origins only by fingerprint: a URL or a header could carry a token.
void MediaFetch::refuseRedirect(QNetworkReply::NetworkError error, const QString &reason, const QUrl &target)
{
    QVariantMap fields{{QStringLiteral("reason"), reason},
                       {QStringLiteral("status"), m_status},
                       {QStringLiteral("redirects"), m_redirects},
                       {QStringLiteral("from_origin_fp"), originFingerprint(m_url)}};
    if (!target.isEmpty())
        fields.insert(QStringLiteral("to_origin_fp"), originFingerprint(target));
    DiagnosticLogger::log(m_refusalCategory, QStringLiteral("warning"), m_refusalEvent, fields);
    end(Ending::RedirectRefused, error,
        error == QNetworkReply::TooManyRedirectsError
            ? tr("The media server redirected the request too many times.")
            : tr("The media server redirected the request to a destination that is not allowed."));
}

void MediaFetch::onHopDestroyed()
{
    // Its network access manager deletes every reply it still holds when it goes.
    if (isRunning() && !m_hop)
        endCancelledLater();
}

// On a later turn: from inside start(), or from a network access manager's destructor, receivers
// would be called where they cannot expect it.
void MediaFetch::endCancelledLater()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isRunning())
                endCancelled();
        },
        Qt::QueuedConnection);
}

void MediaFetch::endCancelled()
{
    end(Ending::Cancelled, QNetworkReply::OperationCanceledError, tr("The media transfer was cancelled."));
}

void MediaFetch::takeHead(QNetworkReply *reply)
{
    if (!reply)
        return;
    m_status = statusOf(reply);
    m_reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    m_headers = reply->rawHeaderPairs();
}

void MediaFetch::end(Ending ending, QNetworkReply::NetworkError error, const QString &text)
{
    m_ending = ending;
    m_error = error;
    m_errorString = text;
    if (m_deadline)
        m_deadline->stop();
    releaseHop();
    Q_EMIT finished();
}

void MediaFetch::releaseHop()
{
    QNetworkReply *hop = m_hop.data();
    m_hop.clear();
    m_hopRedirects = false;
    if (!hop || hop == m_final)
        return;
    disconnect(hop, nullptr, this, nullptr);
    hop->deleteLater();
}

} // namespace quorin
