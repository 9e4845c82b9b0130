/*
 * Downloads one media file for a SecureMediaStream: a HEAD request asks for its size, and a ranged
 * GET brings its bytes from a given offset to the end. The GET goes from startDownload() through
 * onHead(), which accepts or rejects the answer, to drain(), which hands pieces to the stream, and
 * ends in judge(), which picks end of file, retry, new credentials or failure. When the stream is
 * full the bytes wait in the reply until resumeDownload(). m_offset is the next byte the stream
 * needs, and m_generation tells the current download from those a seek has replaced. After abort()
 * no transfer starts again.
 */
#include "playback/NetworkWorker.h"

#include "app/DiagnosticLogger.h"
#include "hlsproxy/SegmentTransferRules.h"
#include "media/MediaNetworkPolicy.h"
#include "net/MediaFetch.h"
#include "playback/LoopbackStreamServer.h"
#include "playback/SecureMediaStream.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <cstring>
#include <utility>

using quorin::MediaFetch;

namespace {

const QString kCategory = QStringLiteral("secure_stream");
const QByteArray kErrorCodeHeader = QByteArrayLiteral("X-Quorin-Error-Code");

// The first byte and the total of a "Content-Range: bytes F-L/T" value; -1 for what is absent.
struct ContentRange
{
    qint64 first = -1;
    qint64 total = -1;
};

ContentRange parseContentRange(const QByteArray &value)
{
    ContentRange range;
    static const QRegularExpression pattern(QStringLiteral(R"(^\s*bytes\s+(\d+)-(\d+)/(\d+|\*)\s*$)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(value));
    if (!match.hasMatch())
        return range;
    range.first = match.captured(1).toLongLong();
    bool ok = false;
    const qint64 total = match.captured(3).toLongLong(&ok);
    if (ok && total > 0)
        range.total = total;
    return range;
}

// Status 0 means that no HTTP answer came. Of the error statuses, 503 or 429 may pass with time,
// while 404 will not.
bool isTransient(int status, MediaFetch::Ending ending)
{
    if (status == 0)
        return ending != MediaFetch::Ending::Cancelled;
    return status == 408 || status == 429 || status >= 500;
}

} // namespace

NetworkWorker::NetworkWorker(SecureMediaStream *stream, const SecureMediaStreamSettings &settings)
    : m_stream(stream)
    , m_settings(settings)
{
}

quint16 NetworkWorker::openEndpoint(const QByteArray &token)
{
    // The server is made once, with the token of the first call; a later call listens on the same
    // one and its token is not used.
    if (!m_endpoint)
        m_endpoint = new LoopbackStreamServer(m_stream, token, m_settings, this);
    return m_endpoint->listen();
}

MediaFetch *NetworkWorker::send(const QUrl &url, const MediaAuthSnapshot &authentication,
                                const QByteArray &range)
{
    // Made at first use and not in the constructor, so that it belongs to the thread that sends: a
    // QNetworkAccessManager may only be used from its own thread.
    if (!m_manager)
        m_manager = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    // A copy, so that clearing the bearer for one destination leaves the caller's credentials
    // whole for later attempts.
    MediaAuthSnapshot snapshot = authentication;
    // The bearer travels only to destinations fit for it, never in the clear.
    if (!MediaNetworkPolicy::validHttpsDestination(url))
        snapshot.authorization.clear();
    MediaNetworkPolicy::apply(request, MediaResourceKind::ProgressiveStream, snapshot, range);
    request.setTransferTimeout(m_settings.transferTimeoutMs);
    // Returned unstarted: the callers connect its signals first and then call start().
    auto *fetch = new MediaFetch(m_manager, request, this);
    fetch->setRedirectRule(&MediaNetworkPolicy::allowRedirect);
    fetch->setRefusalRecord(kCategory, QStringLiteral("media_redirect_refused"));
    return fetch;
}

void NetworkWorker::fetchSize(const QUrl &url, const MediaAuthSnapshot &authentication)
{
    // Kept even when stopped or when the HEAD fails, as retryWithAuthentication() takes its URL
    // from here.
    m_url = url;
    m_authentication = authentication;
    if (m_stopped)
        return;
    if (m_head) {
        // Disconnected before the abort, so that the end of the replaced request cannot reach
        // onHeadFinished() and be taken for that of the new one.
        disconnect(m_head, nullptr, this, nullptr);
        m_head->abort();
        std::exchange(m_head, nullptr)->deleteLater();
    }
    m_head = send(url, authentication, {});
    m_head->setMethod(MediaFetch::Method::Head);
    connect(m_head, &MediaFetch::finished, this, &NetworkWorker::onHeadFinished);
    m_head->start();
}

void NetworkWorker::onHeadFinished()
{
    MediaFetch *head = std::exchange(m_head, nullptr);
    if (!head)
        return;
    head->deleteLater();
    // A failed HEAD is passed over in silence, since the GET's answer can give the size too.
    // Whichever gives it first wins, and the stream is told once.
    if (head->ending() != MediaFetch::Ending::Completed || head->httpStatus() >= 400 || m_sizeKnown)
        return;
    bool ok = false;
    const qint64 length = head->rawHeader("Content-Length").trimmed().toLongLong(&ok);
    if (!ok || length <= 0)
        return;
    m_fileSize = length;
    m_sizeKnown = true;
    m_stream->setFileSize(length);
}

void NetworkWorker::startDownload(const QUrl &url, const MediaAuthSnapshot &authentication,
                                  qlonglong startPos, int generation)
{
    if (m_stopped)
        return;
    // A retry or a resume comes with the same generation and keeps its count, so the limit covers
    // all attempts of one download; a new generation starts from 0.
    if (generation != m_generation)
        m_retryCount = 0;
    m_url = url;
    m_authentication = authentication;
    // Both start equal, but m_offset moves on with each piece handed over, while m_startPos stays
    // for checking the answer's range.
    m_offset = startPos;
    m_startPos = startPos;
    m_generation = generation;
    // What the former transfer left behind must not touch this one: a remaining skip would swallow
    // good bytes, and a pending end would have the new transfer judged too early.
    m_skip = 0;
    m_headAccepted = false;
    m_heldBack = false;
    m_endPending = false;
    m_restartOnResume = false;
    m_endedHeldBack = false;
    m_errorBody.clear();
    dropData();
    // An open range, from the offset to the end of the file: offset 5000 asks for "bytes=5000-".
    m_data = send(url, authentication, QByteArrayLiteral("bytes=") + QByteArray::number(startPos) + '-');
    // The limit is what makes holding back work: once the reply holds this much it takes no more
    // from the network, instead of collecting the rest of the file in memory.
    m_data->setReadBufferSize(ReplyBufferBytes);
    connect(m_data, &MediaFetch::headReceived, this, &NetworkWorker::onHead);
    connect(m_data, &MediaFetch::readyRead, this, &NetworkWorker::onReadyRead);
    connect(m_data, &MediaFetch::finished, this, &NetworkWorker::onFinished);
    m_data->start();
}

void NetworkWorker::dropData()
{
    // m_data is cleared and the signals are cut before the abort, so that a transfer dropped on
    // purpose is never judged. The deletion is deferred because onHead() gets here from within the
    // fetch's own signal.
    MediaFetch *data = std::exchange(m_data, nullptr);
    if (!data)
        return;
    disconnect(data, nullptr, this, nullptr);
    data->abort();
    data->deleteLater();
}

void NetworkWorker::onHead()
{
    if (!m_data)
        return;
    const int status = m_data->httpStatus();
    // The head stays unaccepted, so drain() collects the body as an error text and none of it
    // reaches the stream.
    if (status >= 400)
        return;
    takeSizeFromAnswer();
    if (status == 206) {
        const ContentRange range = parseContentRange(m_data->rawHeader("Content-Range"));
        // With 5000 asked for, "bytes 5000-9999/10000" passes and "bytes 0-9999/10000" fails. A
        // missing or unreadable header gives -1 and fails as well.
        if (range.first != m_startPos) {
            // Bytes from elsewhere in the file would be played as if they were the ones asked for.
            const int failedStatus = status;
            dropData();
            fail(failedStatus, 0, false, {});
            return;
        }
    } else if (status == 200 && m_startPos > 0) {
        // A server that ignores ranges sends the whole file: what precedes the offset is skipped.
        m_skip = m_startPos;
    }
    // Until this is set, drain() throws away whatever arrives.
    m_headAccepted = true;
}

void NetworkWorker::takeSizeFromAnswer()
{
    if (m_sizeKnown)
        return;
    const int status = m_data->httpStatus();
    qint64 total = -1;
    // The total after the slash comes first: "bytes 5000-9999/10000" gives 10000. Content-Length
    // counts for a 200 only, because in a 206 it is the length of the part, here 5000.
    const QByteArray contentRange = m_data->rawHeader("Content-Range");
    if (contentRange.contains('/')) {
        bool ok = false;
        const qint64 value = contentRange.mid(contentRange.lastIndexOf('/') + 1).trimmed().toLongLong(&ok);
        if (ok && value > 0)
            total = value;
    } else if (status == 200) {
        bool ok = false;
        const qint64 value = m_data->rawHeader("Content-Length").trimmed().toLongLong(&ok);
        if (ok && value > 0)
            total = value;
    }
    if (total <= 0)
        return;
    m_fileSize = total;
    m_sizeKnown = true;
    m_stream->setFileSize(total);
}

bool NetworkWorker::streamIsFull() const
{
    return m_stream->getBufferSize() > PauseAboveBytes;
}

// Returns false only when bytes had to stay in the reply because the stream is full. With
// respectPause false they are handed over even then, which resumeDownload() and judge() rely on.
bool NetworkWorker::drain(bool respectPause)
{
    if (!m_data)
        return true;
    if (m_data->httpStatus() >= 400 || !m_headAccepted) {
        // The start of an error body is kept, up to ErrorBodyBytes, for judge() to look for an
        // error code. The rest is read and dropped, as unread bytes would fill the reply's buffer
        // and stall it.
        const qsizetype room = MediaNetworkPolicy::ErrorBodyBytes - m_errorBody.size();
        if (room > 0 && m_data->httpStatus() >= 400)
            m_errorBody += m_data->read(room);
        (void)m_data->readAll();
        return true;
    }
    if (m_data->bytesAvailable() <= 0)
        return true;
    if (respectPause && streamIsFull()) {
        holdBack();
        return false;
    }
    m_heldBack = false;
    // Taken before the loop, because the reader may empty the stream while pieces are still being
    // added.
    const qint64 unreadBefore = m_stream->getBufferSize();
    qint64 handed = 0;
    while (m_data && m_data->bytesAvailable() > 0) {
        if (!takePiece())
            break;
        // The whole piece lay before the offset; the next one may reach past it.
        if (m_piece.isEmpty())
            continue;
        handed += m_piece.size();
        // Skipped bytes are not counted, as m_offset already stood behind them. This makes it the
        // right place to restart from after a break at any point.
        m_offset += m_piece.size();
        m_stream->appendData(m_piece, m_generation);
    }
    if (handed == 0)
        return true;
    // An outage is over when bytes have reached the stream, not when a server merely answers.
    if (m_outage) {
        m_outage = false;
        m_outageAttempts = 0;
        m_stream->reportOutageEnded();
    }
    // Full with these bytes, whatever the reader takes meanwhile: what comes next waits in the
    // reply, and a silence from here on is the pause's, even when no more bytes reach the reply
    // to be held back.
    if (unreadBefore + handed > PauseAboveBytes)
        holdBack();
    return true;
}

bool NetworkWorker::takePiece()
{
    // The bytes before the offset of an answer that ignored the range are read and dropped.
    const qint64 wanted = qMin<qint64>(m_data->bytesAvailable(), PieceBytes);
    m_piece.resize(wanted);
    const qint64 taken = m_data->read(m_piece.data(), wanted);
    // Without this stop, a read that yields nothing while bytes are reported would keep drain()
    // looping for ever.
    if (taken <= 0) {
        m_piece.resize(0);
        return false;
    }
    // With 1000 bytes to skip and pieces of 400, the first two come out empty and leave 600 and
    // then 200. The third drops 200 and moves its last 200 to the front; memmove is needed since
    // the two ranges may overlap.
    const qint64 skipped = qMin(m_skip, taken);
    m_skip -= skipped;
    if (skipped > 0)
        std::memmove(m_piece.data(), m_piece.constData() + skipped, size_t(taken - skipped));
    m_piece.resize(taken - skipped);
    return true;
}

void NetworkWorker::holdBack()
{
    if (m_heldBack)
        return;
    m_heldBack = true;
    // Each hold has its own number, so that a time-out meant for an earlier one cannot strike a
    // later one.
    const int hold = ++m_holds;
    if (!m_settings.holdProbe)
        return;
    // The probe gets a function that times this hold out and tells whether it did. It waits for
    // the worker's thread, which keeps the reference to timedOut valid, and so must be called from
    // another thread: on the worker's own it would block for ever.
    m_settings.holdProbe([worker = QPointer<NetworkWorker>(this), hold] {
        bool timedOut = false;
        if (NetworkWorker *target = worker.data())
            QMetaObject::invokeMethod(
                target, [target, hold, &timedOut] { timedOut = target->timeOutHold(hold); },
                Qt::BlockingQueuedConnection);
        return timedOut;
    });
}

bool NetworkWorker::timeOutHold(int hold)
{
    // Refused when the transfer is gone, the hold has ended, or a newer one runs: a call for hold
    // 3 does nothing once hold 4 has begun.
    if (!m_data || !m_heldBack || hold != m_holds)
        return false;
    m_data->expire();
    return true;
}

void NetworkWorker::onReadyRead()
{
    drain(true);
}

void NetworkWorker::resumeDownload()
{
    if (m_data) {
        // The stream has asked for more, so the held bytes go out without another look at how full
        // it is. If the transfer had ended meanwhile, its postponed verdict follows once the reply
        // is empty.
        drain(false);
        if (m_endPending && m_data && m_data->bytesAvailable() <= 0)
            judge();
    }
    // The connection timed out during the pause: a new one continues at the first byte not handed
    // over, in the same generation and without using up a retry.
    if (m_restartOnResume && !m_data && !m_stopped) {
        m_restartOnResume = false;
        startDownload(m_url, m_authentication, m_offset, m_generation);
    }
}

void NetworkWorker::onFinished()
{
    if (!m_data)
        return;
    // Read before drain(), which can both clear and set m_heldBack; judge() needs to know how
    // things stood when the transfer ended.
    m_endedHeldBack = m_heldBack;
    // Bytes the reply still holds are the stream's before any verdict on the transfer.
    if (!drain(true)) {
        m_endPending = true;
        return;
    }
    judge();
}

void NetworkWorker::judge()
{
    MediaFetch *data = m_data;
    if (!data)
        return;
    m_endPending = false;
    const int status = data->httpStatus();
    const MediaFetch::Ending ending = data->ending();
    const int networkError = int(data->networkError());
    const bool errorAnswer = status >= 400;
    // The last bytes are moved first: the short-end test below needs the final m_offset, and the
    // error body must be complete before it is taken.
    drain(false);
    const QByteArray body = errorAnswer ? std::exchange(m_errorBody, {}) : QByteArray();
    const QByteArray header = data->rawHeader(kErrorCodeHeader);
    const bool completed = ending == MediaFetch::Ending::Completed;
    const bool cancelled = ending == MediaFetch::Ending::Cancelled;
    // A transfer can end in order and still lack bytes: at offset 900 of a 1000 byte file it is
    // short. With the size unknown this cannot be told, and the end counts as the file's.
    const bool shortEnd = completed && !errorAnswer && m_fileSize >= 1 && m_offset < m_fileSize;
    const bool pausedTimeOut = ending == MediaFetch::Ending::TimedOut && m_endedHeldBack;

    // Cleared before any outcome is chosen, because a retry or a resume starts only when no
    // transfer is in place.
    m_data = nullptr;
    disconnect(data, nullptr, this, nullptr);
    data->deleteLater();

    if (cancelled)
        return;
    if (pausedTimeOut) {
        // The connection idled because the stream was full, not because the network failed.
        m_restartOnResume = true;
        return;
    }
    if (ending == MediaFetch::Ending::RedirectRefused) {
        fail(status, networkError, false, {});
        return;
    }
    // No retry is planned here: the download goes on when retryWithAuthentication() brings new
    // credentials, which also lowers the flag again.
    if (MediaNetworkPolicy::shouldRefreshAuthentication(status, body, header, m_authRefreshTried)) {
        m_authRefreshTried = true;
        m_stream->requestAuthenticationRefresh(m_offset, m_generation, status);
        return;
    }
    // A drop after an accepted head is a network fault like any other.
    const bool transient = !completed && (errorAnswer ? isTransient(status, ending) : true);
    // Asked before the counted retries, so that an outage the stream can sit out does not use them
    // up. Once begun, it goes on until bytes arrive or the transfer ends in some other way.
    if ((transient || shortEnd) && (m_outage || m_stream->holdsThroughOutage())) {
        rideOutOutage(status, networkError);
        return;
    }
    if ((transient || shortEnd) && m_retryCount < MaximumRetries) {
        ++m_retryCount;
        scheduleRetry(status, networkError, m_retryCount, m_settings.retryDelayMs);
        return;
    }
    if (completed && !errorAnswer && !shortEnd) {
        m_stream->setEof(m_generation);
        return;
    }
    // A 403 is not transient, yet it can be retried unless the answer says exactly that access to
    // the course is denied.
    bool retryable = transient || shortEnd;
    if (status == 403)
        retryable = !MediaNetworkPolicy::isExactCourseAccessDenied(body, header);
    // A short end had no network error of its own, so 0 is reported for it.
    fail(status, shortEnd ? 0 : networkError, retryable,
         MediaNetworkPolicy::structuredErrorCode(body, header));
}

void NetworkWorker::rideOutOutage(int status, int networkError)
{
    // The stream hears of an outage once, at its first failure. The attempts after it are counted
    // apart from m_retryCount and have no limit here; their number, from 1 up, sets the delay.
    if (!m_outage) {
        m_outage = true;
        m_outageAttempts = 0;
        m_stream->reportOutage(status, networkError);
    }
    ++m_outageAttempts;
    scheduleRetry(status, networkError, m_outageAttempts, quorin::heldRetryDelayMs(m_outageAttempts));
}

void NetworkWorker::scheduleRetry(int status, int networkError, int attempt, int delayMs)
{
    DiagnosticLogger::log(kCategory, QStringLiteral("warning"), QStringLiteral("network_retry"),
                          {{QStringLiteral("resource_fp"), DiagnosticLogger::fingerprint(m_url.toString())},
                           {QStringLiteral("network_error"), networkError},
                           {QStringLiteral("status"), status},
                           {QStringLiteral("attempt"), attempt},
                           {QStringLiteral("position"), m_offset},
                           {QStringLiteral("outage"), m_outage}});
    // Copied now, since a seek may change the members before the retry runs.
    const QUrl url = m_url;
    const MediaAuthSnapshot authentication = m_authentication;
    const qint64 offset = m_offset;
    const int generation = m_generation;
    const auto retry = [this, url, authentication, offset, generation] {
        // A seek meanwhile started a new generation, which this retry must not replace.
        if (generation == m_generation && !m_data)
            startDownload(url, authentication, offset, generation);
    };
    if (m_settings.retryProbe) {
        // A probe takes the timer's place and decides when to retry, so delayMs is not used. The
        // retry is passed to the worker's own thread, and is dropped if the worker no longer
        // exists.
        m_settings.retryProbe([worker = QPointer<NetworkWorker>(this), retry] {
            if (NetworkWorker *target = worker.data())
                QMetaObject::invokeMethod(target, retry);
        });
        return;
    }
    QTimer::singleShot(delayMs, this, retry);
}

void NetworkWorker::fail(int status, int networkError, bool retryable, const QString &code)
{
    // The stream is put in its error state first, so that whoever handles the report already finds
    // it there.
    m_stream->setError(m_generation);
    m_stream->reportNetworkFailure(status, networkError, m_generation, retryable, code);
}

void NetworkWorker::retryWithAuthentication(const MediaAuthSnapshot &authentication, qlonglong startPos,
                                            int generation)
{
    // Credentials asked for before a seek come too late for the old position and are ignored.
    if (generation != m_generation)
        return;
    m_authRefreshTried = false;
    startDownload(m_url, authentication, startPos, generation);
    // The size is asked for again as well, as the first HEAD may have failed for the same reason;
    // an already known size is left alone.
    fetchSize(m_url, authentication);
}

void NetworkWorker::abort()
{
    // Set first and never lowered here: a retry still waiting on its timer then finds
    // startDownload() closed.
    m_stopped = true;
    if (m_endpoint)
        m_endpoint->close();
    m_restartOnResume = false;
    m_endPending = false;
    dropData();
    if (MediaFetch *head = std::exchange(m_head, nullptr)) {
        disconnect(head, nullptr, this, nullptr);
        head->abort();
        head->deleteLater();
    }
}

void NetworkWorker::cleanUp()
{
    // May follow an earlier abort(): both fetches are then already null and are passed over.
    abort();
}
