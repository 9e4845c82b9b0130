#pragma once

#include "net/MediaAuthSnapshot.h"
#include "playback/SecureMediaStreamSettings.h"

#include <QByteArray>
#include <QObject>
#include <QUrl>

class LoopbackStreamServer;
class QNetworkAccessManager;
class SecureMediaStream;

namespace quorin {
class MediaFetch;
}

// Fetches the file behind an online SecureMediaStream on the stream's worker thread: its size by a
// HEAD, its bytes by a ranged GET from an offset, handed to the stream as they arrive. It holds
// the bytes back in the reply while the stream has more than 10 MiB unread, retries transient
// failures twice per download generation (for as long as an outage lasts while the stream's owner
// holds the stream through it), asks the stream's owner for a fresh sign-in once, and reports
// every other failure to the stream. Every slot runs on the worker thread.
class NetworkWorker : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 PauseAboveBytes = 10485760;
    static constexpr qint64 ReplyBufferBytes = 5242880;
    // What the worker reads from the reply at a time, into a buffer it keeps: small enough to come
    // from an arena, where its pages stay, rather than a block mapped afresh for each read.
    static constexpr qint64 PieceBytes = 1048576;
    static constexpr int MaximumRetries = 2;

    NetworkWorker(SecureMediaStream *stream, const SecureMediaStreamSettings &settings);

    // Starts the stream's loopback endpoint on this thread; its port, 0 when it could not listen.
    [[nodiscard]] quint16 openEndpoint(const QByteArray &token);

public Q_SLOTS:
    void fetchSize(const QUrl &url, const MediaAuthSnapshot &authentication);
    void startDownload(const QUrl &url, const MediaAuthSnapshot &authentication, qlonglong startPos,
                       int generation);
    void retryWithAuthentication(const MediaAuthSnapshot &authentication, qlonglong startPos, int generation);
    void resumeDownload();
    void abort();
    void cleanUp();

private:
    void onHead();
    void onReadyRead();
    void onFinished();
    void onHeadFinished();
    void takeSizeFromAnswer();
    // Hands what the reply holds to the stream; with respectPause, not while the stream is full.
    // False when bytes stay in the reply.
    bool drain(bool respectPause);
    // Reads the next piece of the reply into m_piece, without the bytes still to be skipped;
    // false when the reply gave none.
    bool takePiece();
    void judge();
    void fail(int status, int networkError, bool retryable, const QString &code);
    void scheduleRetry(int status, int networkError, int attempt, int delayMs);
    // A failure that may pass while the owner holds the stream through an outage: asked again, with
    // a growing wait, until bytes come or the stream is aborted.
    void rideOutOutage(int status, int networkError);
    void dropData();
    [[nodiscard]] quorin::MediaFetch *send(const QUrl &url, const MediaAuthSnapshot &authentication,
                                           const QByteArray &range);
    [[nodiscard]] bool streamIsFull() const;
    void holdBack();
    [[nodiscard]] bool timeOutHold(int hold);

    SecureMediaStream *m_stream;
    SecureMediaStreamSettings m_settings;
    QNetworkAccessManager *m_manager = nullptr;
    LoopbackStreamServer *m_endpoint = nullptr;
    quorin::MediaFetch *m_data = nullptr;
    quorin::MediaFetch *m_head = nullptr;
    QUrl m_url;
    MediaAuthSnapshot m_authentication;
    qint64 m_offset = 0;
    qint64 m_startPos = 0;
    qint64 m_fileSize = 0;
    int m_generation = 0;
    bool m_sizeKnown = false;
    int m_retryCount = 0;
    bool m_authRefreshTried = false;
    // A 200 answer to a request from a later offset: its first bytes are not the ones asked for.
    qint64 m_skip = 0;
    // The answer's head was checked and accepted.
    bool m_headAccepted = false;
    // The stream is full, or bytes were held back in the reply, since it last took some: a
    // time-out now is the pause's, not the network's.
    bool m_heldBack = false;
    // Counts the holds, so that a time-out meant for one does nothing to a later one.
    int m_holds = 0;
    // The GET ended while bytes were held back; its verdict waits until they are drained.
    bool m_endPending = false;
    // A GET that timed out while paused starts again at the offset when the reader asks for more.
    bool m_restartOnResume = false;
    // The GET ended while bytes were held back in its reply.
    bool m_endedHeldBack = false;
    // The piece last read from the reply; its room is kept from one read to the next.
    QByteArray m_piece;
    // The first bytes of an error answer, for its structured code.
    QByteArray m_errorBody;
    // The stream was aborted: nothing is fetched any more, and a pending retry stays undone.
    bool m_stopped = false;
    // An outage is being ridden out; the tries made in it, over every generation.
    bool m_outage = false;
    int m_outageAttempts = 0;
};
