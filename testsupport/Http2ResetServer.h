#pragma once

#include <QByteArray>
#include <QObject>
#include <QUrl>
#include <memory>

class QSslServer;
class QSslSocket;

namespace quorin::test {

// An HTTPS origin that speaks HTTP/2 only (offered by ALPN), for what the HTTP/1.1 fixture server
// cannot show: a stream the server resets. Its first streams are reset with a chosen error code;
// every later one is answered with 200 and the body. Requests are counted, not read: header
// compression is never decoded, so every path gets the same answer. Lives on the thread that
// creates it; tests spin the event loop while the client talks to it.
class Http2ResetServer : public QObject
{
    Q_OBJECT

public:
    // RST_STREAM error codes of HTTP/2.
    enum ErrorCode : quint32 { ProtocolError = 0x1, InternalError = 0x2, RefusedStream = 0x7, Cancel = 0x8 };

    explicit Http2ResetServer(QByteArray body, QObject *parent = nullptr);
    ~Http2ResetServer() override;

    // Listens on 127.0.0.1 at a free port.
    [[nodiscard]] bool listen();
    // "https://localhost:<port>" followed by the path.
    [[nodiscard]] QUrl url(const QString &path) const;
    // The next `count` streams are reset with `code` before any answer.
    void resetNextStreams(int count, ErrorCode code);
    [[nodiscard]] int requestCount() const { return m_requests; }
    [[nodiscard]] int resetCount() const { return m_resets; }

private:
    struct Connection;

    void accept();
    void read(Connection &connection);
    void handleFrame(Connection &connection, quint8 type, quint8 flags, quint32 stream,
                     const QByteArray &payload);
    void answer(QSslSocket &socket, quint32 stream);

    QByteArray m_body;
    std::unique_ptr<QSslServer> m_server;
    int m_resetsLeft = 0;
    ErrorCode m_resetCode = RefusedStream;
    int m_requests = 0;
    int m_resets = 0;
};

} // namespace quorin::test
