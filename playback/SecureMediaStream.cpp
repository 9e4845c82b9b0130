#include "playback/SecureMediaStream.h"

#include "app/DiagnosticLogger.h"
#include "app/LargeBufferPool.h"
#include "media/CryptoManager.h"
#include "playback/NetworkWorker.h"
#include "playback/ReleasedStreams.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <cstring>
#include <limits>
#include <openssl/rand.h>
#include <utility>

namespace {

const QString kCategory = QStringLiteral("secure_stream");

} // namespace

SecureMediaStream::SecureMediaStream(const QUrl &url, const MediaAuthSnapshot &authentication,
                                     QObject *parent)
    : SecureMediaStream(url, authentication, SecureMediaStreamSettings(), parent)
{
}

SecureMediaStream::SecureMediaStream(const QUrl &url, const MediaAuthSnapshot &authentication,
                                     const SecureMediaStreamSettings &settings, QObject *parent)
    : QIODevice(parent)
    , m_url(url)
    , m_authentication(authentication)
    , m_settings(settings)
{
    qRegisterMetaType<MediaAuthSnapshot>();
    // Unbuffered, so that pos() is what the reader has taken, not what a read-ahead fetched.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // Room for all the read-ahead at once, made here and kept across seeks, so the worker never
    // grows it on its own thread: there the allocator would keep the memory for that thread's
    // arena after the stream is gone. It comes from the pool, with the pages an earlier lecture
    // already faulted in, and goes back to it when the stream is aborted or gone.
    m_buffer = quorin::LargeBufferPool::shared().take(BufferCapacityBytes);
    startWorker();
    startFetching();
}

void SecureMediaStream::openEndpoint()
{
    constexpr int TokenBytes = 32;
    QByteArray secret(TokenBytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(secret.data()), TokenBytes) != 1) {
        qWarning() << "SecureMediaStream: no random token for the loopback endpoint";
        return;
    }
    const QByteArray token = secret.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // Here, before the worker moves to its thread (startWorker): the URL must be known when the
    // size is announced, and nothing waits for that thread to start.
    const quint16 port = m_worker->openEndpoint(token);
    if (port == 0) {
        qWarning() << "SecureMediaStream: the loopback endpoint could not listen";
        return;
    }
    m_loopbackUrl = QUrl(
        QStringLiteral("http://127.0.0.1:%1/media.mp4?token=%2").arg(port).arg(QString::fromLatin1(token)));
}

SecureMediaStream::SecureMediaStream(const QString &filePath, const QByteArray &iv, QObject *parent)
    : SecureMediaStream(filePath, iv, SecureMediaStreamSettings(), parent)
{
}

SecureMediaStream::SecureMediaStream(const QString &filePath, const QByteArray &iv,
                                     const SecureMediaStreamSettings &settings, QObject *parent)
    : QIODevice(parent)
    , m_offline(true)
    , m_iv(iv)
    , m_settings(settings)
{
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    m_file = new QFile(filePath, this);
    // Without the vault's key the bytes cannot be decrypted: the file is as good as unopenable
    // until the vault is ready and the stream is built again.
    if (!CryptoManager::instance()->hasSecureVault() || !m_file->open(QIODevice::ReadOnly)) {
        qWarning() << "SecureMediaStream: Failed to open offline file" << filePath;
        return;
    }
    // Served over the loopback endpoint as an online stream is: handed to the player as a device,
    // Qt 6.4's GStreamer backend queues the reads it asks for and the seeks apart, so a read asked
    // for before a seek can run after it and deliver the old place's bytes as the new place's.
    m_fileSize = m_file->size();
    startWorker();
    qDebug() << "SecureMediaStream: Offline mode initialized for" << filePath << "Size:" << m_fileSize.load();
    // Nothing to play without the endpoint: the stream stays unannounced, as an unopenable file.
    if (m_loopbackUrl.isEmpty())
        return;
    QTimer::singleShot(OfflineAnnounceDelayMs, this, [this] {
        {
            QMutexLocker locker(&m_mutex);
            if (m_aborted || m_fileSizeAnnounced)
                return;
            m_fileSizeAnnounced = true;
        }
        Q_EMIT fileSizeReady(m_fileSize.load());
    });
}

void SecureMediaStream::startWorker()
{
    m_workerThread = new QThread(this);
    m_workerThread->setObjectName(QStringLiteral("Quorin secure stream"));
    m_worker = new NetworkWorker(this, m_settings);
    // The endpoint listens on this thread, and its listening socket moves with the worker: it takes
    // the player's connections on the worker's thread from the start.
    openEndpoint();
    m_worker->moveToThread(m_workerThread);
    m_workerThread->start(QThread::currentThread()->priority());
}

void SecureMediaStream::startFetching()
{
    // Asked for once the endpoint is open: the constructor waits for the worker's thread only as
    // long as the endpoint takes to listen, never for the requests to be set out (their network
    // access manager made, the connection begun), which on a busy machine can take a while.
    const QUrl url = m_url;
    const MediaAuthSnapshot authentication = m_authentication;
    NetworkWorker *worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker, url, authentication] {
        worker->fetchSize(url, authentication);
        worker->startDownload(url, authentication, 0, 0);
    });
}

SecureMediaStream::~SecureMediaStream()
{
    m_aborted = true;
    if (m_offline) {
        stopWorker();
        if (m_file) {
            m_file->close();
            delete std::exchange(m_file, nullptr);
        }
        QIODevice::close();
        return;
    }
    {
        QMutexLocker locker(&m_mutex);
        DiagnosticLogger::log(kCategory, QStringLiteral("info"), QStringLiteral("read_wait_summary"),
                              {{QStringLiteral("resource_fp"), resourceFingerprint()},
                               {QStringLiteral("wait_count"), m_readWaits.reads()},
                               {QStringLiteral("slow_wait_count"), m_readWaits.slowReads()},
                               {QStringLiteral("total_wait_ms"), m_readWaits.totalWaitMs()},
                               {QStringLiteral("max_wait_ms"), m_readWaits.longestWaitMs()},
                               {QStringLiteral("position"), m_position.load()},
                               {QStringLiteral("file_size"), m_fileSize.load()}});
    }
    stopWorker();
    quorin::LargeBufferPool::shared().give(std::exchange(m_buffer, QByteArray()));
    QIODevice::close();
}

void SecureMediaStream::dropDeliveredLocked()
{
    const qint64 unread = unreadLocked();
    if (unread > 0)
        std::memmove(m_buffer.data(), m_buffer.constData() + m_readOffset, size_t(unread));
    m_buffer.resize(unread);
    m_readOffset = 0;
}

void SecureMediaStream::release()
{
    // Once: a second deferred delete would come while the worker still ends.
    if (std::exchange(m_released, true))
        return;
    abort();
    NetworkWorker *worker = std::exchange(m_worker, nullptr);
    QThread *thread = m_workerThread;
    if (!worker || !thread || !thread->isRunning()) {
        if (worker)
            m_worker = worker;
        deleteLater();
        return;
    }
    // Queued after the abort's own calls to the worker, which still find this stream. The thread
    // ends once its worker is gone, and with it the last call into this stream; a quit that comes
    // first ends it there.
    connect(thread, &QThread::finished, this, &QObject::deleteLater);
    ReleasedStreams::add(this);
    QMetaObject::invokeMethod(
        worker,
        [worker, thread] {
            worker->cleanUp();
            delete worker;
            thread->quit();
        },
        Qt::QueuedConnection);
}

void SecureMediaStream::stopWorker()
{
    if (m_worker && m_workerThread) {
        // The worker's transfers and its endpoint's answers must be gone before this object is:
        // they call into it.
        QMetaObject::invokeMethod(m_worker, &NetworkWorker::cleanUp, Qt::BlockingQueuedConnection);
        std::exchange(m_worker, nullptr)->deleteLater();
    }
    if (m_workerThread) {
        m_workerThread->quit();
        m_workerThread->wait();
    }
}

QString SecureMediaStream::resourceFingerprint() const
{
    return DiagnosticLogger::fingerprint(m_url.toString());
}

SecureMediaStream::ReadState SecureMediaStream::readState() const
{
    QMutexLocker locker(&m_mutex);
    return {unreadLocked(), m_position.load(), m_generation, m_eof, m_failed, m_aborted.load()};
}

bool SecureMediaStream::seek(qint64 pos)
{
    if (pos < 0 || pos > m_fileSize.load())
        return false;
    if (m_offline) {
        QMutexLocker locker(&m_mutex);
        m_position = pos;
        QIODevice::seek(pos);
        return m_file && m_file->isOpen() && m_file->seek(pos);
    }
    int generation = 0;
    MediaAuthSnapshot authentication;
    {
        QMutexLocker locker(&m_mutex);
        m_position = pos;
        QIODevice::seek(pos);
        m_buffer.resize(0);
        m_readOffset = 0;
        m_eof = false;
        m_failed = false;
        generation = ++m_generation;
        authentication = m_authentication;
    }
    DiagnosticLogger::log(kCategory, QStringLiteral("info"), QStringLiteral("seek"),
                          {{QStringLiteral("resource_fp"), resourceFingerprint()},
                           {QStringLiteral("position"), pos},
                           {QStringLiteral("generation"), generation}});
    if (NetworkWorker *worker = m_worker) {
        const QUrl url = m_url;
        QMetaObject::invokeMethod(worker, [worker, url, authentication, pos, generation] {
            worker->startDownload(url, authentication, pos, generation);
        });
    }
    return true;
}

qint64 SecureMediaStream::readData(char *data, qint64 maxSize)
{
    if (maxSize <= 0)
        return 0;
    return m_offline ? readOffline(data, maxSize) : readOnline(data, maxSize);
}

qint64 SecureMediaStream::readOnline(char *data, qint64 maxSize)
{
    if (m_settings.threadProbe)
        m_settings.threadProbe("read");
    qint64 count = 0;
    bool resume = false;
    {
        QMutexLocker locker(&m_mutex);
        if (m_aborted)
            return 0;
        // Bytes of a failed generation are still the file's: they are delivered before the end.
        count = qMin(maxSize, unreadLocked());
        if (count <= 0)
            return 0;
        memcpy(data, m_buffer.constData() + m_readOffset, size_t(count));
        m_readOffset += count;
        m_position += count;
        resume = unreadLocked() < ResumeBelowBytes;
    }
    if (resume && m_worker)
        QMetaObject::invokeMethod(m_worker, "resumeDownload", Qt::QueuedConnection);
    return count;
}

qint64 SecureMediaStream::readOffline(char *data, qint64 maxSize)
{
    QMutexLocker locker(&m_mutex);
    const qint64 position = m_position.load();
    if (m_aborted || !m_file || !m_file->isOpen() || position >= m_fileSize.load())
        return 0;
    const bool covered =
        m_blockStart >= 0 && position >= m_blockStart && position < m_blockStart + m_block.size();
    if (!covered) {
        const qint64 loaded = loadOfflineBlock(maxSize);
        if (loaded <= 0)
            return loaded;
    }
    const qint64 available = m_blockStart + m_block.size() - position;
    const qint64 count = qMin(maxSize, available);
    memcpy(data, m_block.constData() + (position - m_blockStart), size_t(count));
    m_position += count;
    return count;
}

qint64 SecureMediaStream::loadOfflineBlock(qint64 maxSize)
{
    const qint64 position = m_position.load();
    QElapsedTimer timer;
    timer.start();
    m_block.clear();
    m_blockStart = -1;
    if (!m_file->seek(position))
        return -1;
    QByteArray bytes = m_file->read(qMax(maxSize, OfflineBlockBytes));
    if (bytes.isEmpty())
        return 0;
    // A block that does not decrypt whole is no media: the read fails instead of handing on noise.
    if (!CryptoManager::instance()->transformInto(bytes.constData(), bytes.data(), bytes.size(), position,
                                                  m_iv))
        return -1;
    m_block = std::move(bytes);
    m_blockStart = position;
    const qint64 elapsed = timer.elapsed();
    if (elapsed >= SlowOfflineBlockMs) {
        DiagnosticLogger::log(
            kCategory, QStringLiteral("warning"), QStringLiteral("read_ahead_slow"),
            {{QStringLiteral("bytes"), qint64(m_block.size())}, {QStringLiteral("decrypt_ms"), elapsed}});
    }
    return m_block.size();
}

void SecureMediaStream::announceLocked()
{
    m_fileSizeAnnounced = true;
    Q_EMIT fileSizeReady(m_fileSize.load());
}

void SecureMediaStream::setFileSize(qint64 size)
{
    m_fileSize = size;
    qDebug() << "SecureStream: File size fetched:" << size;
    QMutexLocker locker(&m_mutex);
    if (!m_fileSizeAnnounced && size > 0 && (m_buffer.size() >= AnnounceBytes || m_buffer.size() >= size))
        announceLocked();
}

void SecureMediaStream::appendData(const QByteArray &data, int generation)
{
    {
        QMutexLocker locker(&m_mutex);
        if (generation != m_generation || m_aborted)
            return;
        // Delivered bytes are dropped only when the room at the end runs short: the unread ones
        // then move to the front. Removing them from the front instead would leave the room there,
        // where appends do not reach, and the buffer would be grown to twice its size.
        if (m_readOffset >= 1 &&
            (m_readOffset == m_buffer.size() || m_buffer.size() + data.size() > m_buffer.capacity()))
            dropDeliveredLocked();
        m_buffer.append(data);
        m_receivedBytes += data.size();
        const qint64 fileSize = m_fileSize.load();
        if (!m_fileSizeAnnounced && fileSize >= 1 &&
            (unreadLocked() >= AnnounceBytes || unreadLocked() >= fileSize)) {
            qDebug()
                << "SecureStream: 512KB pre-buffered. Emitting fileSizeReady to initialize FFmpeg instantly.";
            announceLocked();
        }
    }
    Q_EMIT contentChanged();
}

void SecureMediaStream::setEof(int generation)
{
    {
        QMutexLocker locker(&m_mutex);
        if (generation != m_generation)
            return;
        m_eof = true;
        if (m_completedGeneration != generation) {
            m_completedGeneration = generation;
            DiagnosticLogger::log(kCategory, QStringLiteral("info"), QStringLiteral("transfer_completed"),
                                  {{QStringLiteral("resource_fp"), resourceFingerprint()},
                                   {QStringLiteral("generation"), generation},
                                   {QStringLiteral("position"), m_position.load()},
                                   {QStringLiteral("file_size"), m_fileSize.load()}});
        }
        if (!m_fileSizeAnnounced && m_fileSize.load() >= 1)
            announceLocked();
    }
    Q_EMIT contentChanged();
}

void SecureMediaStream::setError(int generation)
{
    {
        QMutexLocker locker(&m_mutex);
        if (generation != m_generation)
            return;
        m_failed = true;
    }
    Q_EMIT contentChanged();
}

qint64 SecureMediaStream::fetchedEnd() const
{
    QMutexLocker locker(&m_mutex);
    return m_position.load() + unreadLocked();
}

int SecureMediaStream::getBufferSize() const
{
    QMutexLocker locker(&m_mutex);
    return int(qMin<qint64>(unreadLocked(), std::numeric_limits<int>::max()));
}

void SecureMediaStream::requestAuthenticationRefresh(qint64 position, int generation, int httpStatus)
{
    Q_EMIT authenticationRequired(position, generation, httpStatus);
}

void SecureMediaStream::reportNetworkFailure(int httpStatus, int networkStatus, int generation,
                                             bool retryable, const QString &upstreamCode)
{
    Q_EMIT networkFailure(httpStatus, networkStatus, generation, retryable, upstreamCode);
}

void SecureMediaStream::noteReadWait(qint64 waitMs)
{
    QMutexLocker locker(&m_mutex);
    if (!m_readWaits.observe(waitMs))
        return;
    DiagnosticLogger::log(kCategory, QStringLiteral("warning"), QStringLiteral("read_wait"),
                          {{QStringLiteral("resource_fp"), resourceFingerprint()},
                           {QStringLiteral("duration_ms"), waitMs},
                           {QStringLiteral("buffer_bytes"), unreadLocked()},
                           {QStringLiteral("position"), m_position.load()}});
}

void SecureMediaStream::abort()
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_aborted)
            return;
        m_aborted = true;
        // Nothing is read any more: what was read ahead goes now, not when the stream does.
        quorin::LargeBufferPool::shared().give(std::exchange(m_buffer, QByteArray()));
        m_readOffset = 0;
    }
    if (NetworkWorker *worker = m_worker) {
        QMetaObject::invokeMethod(worker, &NetworkWorker::abort, Qt::QueuedConnection);
        // The endpoint lives on the worker's thread and hears of the abort there.
        QMetaObject::invokeMethod(
            worker, [this] { Q_EMIT contentChanged(); }, Qt::QueuedConnection);
    }
}

void SecureMediaStream::resumeWithAuthentication(const MediaAuthSnapshot &authentication, qint64 position,
                                                 int generation)
{
    {
        QMutexLocker locker(&m_mutex);
        m_authentication = authentication;
    }
    if (NetworkWorker *worker = m_worker) {
        QMetaObject::invokeMethod(worker, [worker, authentication, position, generation] {
            worker->retryWithAuthentication(authentication, position, generation);
        });
    }
}
