#pragma once

#include "playback/SecureMediaStreamSettings.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

class QTcpServer;
class QTcpSocket;
class SecureMediaStream;

// Serves one online SecureMediaStream to the media player over the loopback address, so that the
// player's reads happen on the worker thread (which this server shares with the stream's worker)
// and never wait on the GUI thread. One request per connection, every answer closing it; a
// request carries the stream's secret token, and a new read of the file ends the one before (a
// HEAD, a refused request or a range past the end leaves it alone). Bytes go out in 64 KiB pieces
// while fewer than 4 MiB wait unsent, and resume below 2 MiB.
class LoopbackStreamServer : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 PieceBytes = 65536;
    static constexpr qint64 HighWaterBytes = 4194304;
    static constexpr qint64 LowWaterBytes = 2097152;

    LoopbackStreamServer(SecureMediaStream *stream, const QByteArray &token,
                         const SecureMediaStreamSettings &settings, QObject *parent = nullptr);
    ~LoopbackStreamServer() override;

    // On 127.0.0.1 at a port the system picks; 0 when listening failed.
    [[nodiscard]] quint16 listen();
    // Ends every answer and stops listening, for good.
    void close();

private:
    void acceptConnections();
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QByteArray &head);
    void sendErrorAndClose(QTcpSocket *socket, int status, const QByteArray &reason);
    void endCurrentAnswer();
    void pump();
    void finishAnswer();
    [[nodiscard]] bool tokenMatches(const QString &token) const;

    SecureMediaStream *m_stream;
    QByteArray m_token;
    SecureMediaStreamSettings m_settings;
    QTcpServer *m_server = nullptr;
    bool m_closed = false;

    // The one answer being sent.
    QPointer<QTcpSocket> m_socket;
    qint64 m_remaining = 0;
    QElapsedTimer m_waiting; // valid while the answer waits with nothing to read
};
