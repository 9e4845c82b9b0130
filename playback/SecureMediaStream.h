#pragma once

#include "media/StreamReadWaitTracker.h"
#include "net/MediaAuthSnapshot.h"
#include "playback/SecureMediaStreamSettings.h"

#include <QByteArray>
#include <QIODevice>
#include <QMutex>
#include <QString>
#include <QUrl>
#include <atomic>

class NetworkWorker;
class QFile;
class QThread;

// An MP4 lecture as a random-access, read-only device, in one of two modes fixed at construction.
//
// Offline, the file is a lecture of the encrypted vault, decrypted block by block at its byte
// offset.
//
// Online, a NetworkWorker on a thread the stream owns fetches the file by ranged requests and
// appends the bytes here. Reads never wait: the GStreamer backend of Qt 6.4 reads source devices
// on the GUI thread, so the online stream is served to the player through a loopback endpoint that
// reads it on the worker thread, and is told through contentChanged() when there is more to read.
//
// Both are served to the player over that endpoint, never as a source device: Qt 6.4 hands a
// device's reads and seeks to the GUI thread as separate queued calls, so a read asked for before a
// seek may run after it, and its bytes, from the old place, are played as those of the new one.
// Memory stays bounded by the worker's pause rule: it stops taking bytes while more than 10 MiB
// wait unread, and the reader asks it to go on once fewer than 5 MiB do.
class SecureMediaStream : public QIODevice
{
    Q_OBJECT

public:
    static constexpr qint64 AnnounceBytes = 524288;
    static constexpr qint64 ResumeBelowBytes = 5242880;
    // What an online stream may hold at once: the worker's pause mark (10 MiB unread) plus what its
    // reply holds back (5 MiB), with room to spare. Delivered bytes stay until an append needs
    // their room.
    static constexpr qint64 BufferCapacityBytes = 17 * 1048576;
    static constexpr qint64 OfflineBlockBytes = 524288;
    static constexpr int OfflineAnnounceDelayMs = 50;
    static constexpr qint64 SlowOfflineBlockMs = 20;

    // What the reader of an online stream sees at one moment, taken under the lock at once.
    struct ReadState
    {
        qint64 unread = 0;
        qint64 position = 0;
        int generation = 0;
        bool eof = false;
        bool failed = false;
        bool aborted = false;
    };

    SecureMediaStream(const QUrl &url, const MediaAuthSnapshot &authentication, QObject *parent = nullptr);
    SecureMediaStream(const QUrl &url, const MediaAuthSnapshot &authentication,
                      const SecureMediaStreamSettings &settings, QObject *parent = nullptr);
    SecureMediaStream(const QString &filePath, const QByteArray &iv, QObject *parent = nullptr);
    SecureMediaStream(const QString &filePath, const QByteArray &iv,
                      const SecureMediaStreamSettings &settings, QObject *parent = nullptr);
    ~SecureMediaStream() override;

    [[nodiscard]] bool isSequential() const override { return false; }
    [[nodiscard]] qint64 pos() const override { return m_position.load(); }
    [[nodiscard]] qint64 size() const override { return m_fileSize.load(); }
    bool seek(qint64 pos) override;

    [[nodiscard]] bool isOffline() const { return m_offline; }
    [[nodiscard]] QUrl url() const { return m_url; }
    // "http://127.0.0.1:<port>/media.mp4?token=<token>", where the player reads the stream; empty
    // when the endpoint could not be opened (or an offline file could not be).
    [[nodiscard]] QUrl loopbackUrl() const { return m_loopbackUrl; }
    // The thread every read, write and notice of the stream's endpoint belongs on.
    [[nodiscard]] QThread *workerThread() const { return m_workerThread; }
    [[nodiscard]] ReadState readState() const;
    // Online: bytes taken from the network into the stream since it was made, over every
    // download generation.
    [[nodiscard]] qint64 receivedBytes() const { return m_receivedBytes.load(); }

    void abort();
    // Aborts the stream and deletes it once its worker's thread has let it go (the worker's
    // transfers and its endpoint call into the stream), without waiting for that thread: it ends
    // the worker's network manager, which can take a while. Its owner's thread must run its event
    // loop for that; a quit ends what is left (ReleasedStreams::endAll). Deleting the stream at once
    // instead waits for that thread. A second call does nothing.
    void release();
    // Online, set by the stream's owner while the player holds media a failure would throw away,
    // and through an outage: a failure of the network that may pass is then tried again, with a
    // growing wait, for as long as it lasts, instead of failing the stream after two retries. The
    // owner decides when the outage has lasted too long, and aborts the stream.
    void setHoldThroughOutage(bool hold) { m_holdThroughOutage.store(hold); }
    [[nodiscard]] bool holdsThroughOutage() const { return m_holdThroughOutage.load(); }
    // Online: the byte after the last one fetched for the reader, in the file.
    [[nodiscard]] qint64 fetchedEnd() const;
    void resumeWithAuthentication(const MediaAuthSnapshot &authentication, qint64 position, int generation);

    // Called by the worker on its thread.
    void setFileSize(qint64 size);
    void appendData(const QByteArray &data, int generation);
    void setEof(int generation);
    void setError(int generation);
    [[nodiscard]] int getBufferSize() const;
    void requestAuthenticationRefresh(qint64 position, int generation, int httpStatus);
    void reportNetworkFailure(int httpStatus, int networkStatus, int generation, bool retryable,
                              const QString &upstreamCode);
    void reportOutage(int httpStatus, int networkStatus)
    {
        m_ridingOutOutage = true;
        Q_EMIT transportOutage(httpStatus, networkStatus);
    }
    void reportOutageEnded()
    {
        m_ridingOutOutage = false;
        Q_EMIT transportRestored();
    }
    // Online: the worker is asking the network again through an outage, so a read of anything the
    // stream has not fetched waits until the network answers, however long that takes.
    [[nodiscard]] bool ridesOutAnOutage() const { return m_ridingOutOutage.load(); }

    // Online: how long a reader waited with nothing to read; slow waits are logged.
    void noteReadWait(qint64 waitMs);

Q_SIGNALS:
    void fileSizeReady(qlonglong size);
    void networkFailure(int httpStatus, int networkStatus, int generation, bool retryable,
                        const QString &upstreamCode);
    // httpStatus: the refusal that asks for it (401, or 403 without a structured code).
    void authenticationRequired(qlonglong position, int generation, int httpStatus);
    // Online, from the worker thread: a failure that may pass is being ridden out (once per
    // outage), and bytes came again.
    void transportOutage(int httpStatus, int networkStatus);
    void transportRestored();
    // Online, on the worker thread: data, the end, a failure or the abort arrived.
    void contentChanged();

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    void startWorker();
    void startFetching();
    void stopWorker();
    void openEndpoint();
    qint64 readOnline(char *data, qint64 maxSize);
    qint64 readOffline(char *data, qint64 maxSize);
    // Under the lock: the block's size, 0 at the end of the file, -1 when it cannot be read whole.
    qint64 loadOfflineBlock(qint64 maxSize);
    void announceLocked();
    // Moves the unread bytes to the buffer's front.
    void dropDeliveredLocked();
    [[nodiscard]] qint64 unreadLocked() const { return m_buffer.size() - m_readOffset; }
    void noticeReaders();
    [[nodiscard]] QString resourceFingerprint() const;

    QUrl m_url;
    QUrl m_loopbackUrl;
    MediaAuthSnapshot m_authentication; // guarded by m_mutex
    std::atomic<qint64> m_fileSize{0};
    std::atomic<qint64> m_position{0};
    std::atomic<qint64> m_receivedBytes{0};
    mutable QMutex m_mutex;
    QByteArray m_buffer;
    qint64 m_readOffset = 0;
    bool m_eof = false;
    bool m_failed = false;
    std::atomic<bool> m_aborted{false};
    bool m_released = false;
    std::atomic<bool> m_holdThroughOutage{false};
    std::atomic<bool> m_ridingOutOutage{false};
    int m_generation = 0;
    bool m_fileSizeAnnounced = false;
    QThread *m_workerThread = nullptr;
    NetworkWorker *m_worker = nullptr;
    bool m_offline = false;
    QFile *m_file = nullptr;
    QByteArray m_iv;
    QByteArray m_block;
    qint64 m_blockStart = -1;
    StreamReadWaitTracker m_readWaits;
    int m_completedGeneration = -1;
    SecureMediaStreamSettings m_settings;
};
