/*
 * Speaks just enough HTTP/2 by hand, over TLS sockets, to reset or answer streams. Data arriving
 * on a socket is gathered in its Connection, cut into whole frames by read() and passed one by one
 * to handleFrame(), which acknowledges settings and pings and turns a request into either a reset
 * or a call to answer(). The resets left, their code and the counters belong to the server, so its
 * connections share them. listen() has to succeed before url() gives a port that clients can
 * reach.
 */
#include "testsupport/Http2ResetServer.h"

#include "testsupport/FixtureServer.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QtEndian>

namespace quorin::test {

namespace {

const QByteArray kClientPreface = QByteArrayLiteral("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
constexpr int kFrameHeaderSize = 9;
constexpr int kMaxFrameSize = 16384; // the least every peer takes

enum FrameType : quint8 { Data = 0x0, Headers = 0x1, RstStream = 0x3, Settings = 0x4, Ping = 0x6 };
// EndStream and Ack share the value 1: which one it means depends on the frame's type.
enum Flag : quint8 { EndStream = 0x1, Ack = 0x1, EndHeaders = 0x4 };

QByteArray frame(quint8 type, quint8 flags, quint32 stream, const QByteArray &payload)
{
    QByteArray bytes(kFrameHeaderSize, Qt::Uninitialized);
    const quint32 length = quint32(payload.size());
    // The length counts the payload only, as 24 bits with the highest byte first: 16384 (0x4000)
    // is written 00 40 00.
    bytes[0] = char(length >> 16);
    bytes[1] = char(length >> 8);
    bytes[2] = char(length);
    bytes[3] = char(type);
    bytes[4] = char(flags);
    qToBigEndian(stream & 0x7fffffffU, bytes.data() + 5);
    return bytes + payload;
}

// A header from the static table's name, its value sent literally and never indexed: no state
// of the peer's decoder is touched.
QByteArray literalHeader(quint8 staticNameIndex, const QByteArray &value)
{
    QByteArray bytes;
    bytes += char(0x0f); // literal without indexing, name index ≥ 15 in a 4-bit prefix
    // The prefix already carries 15, so the rest of the index follows: 28 gives 13. One byte holds
    // it while the rest stays below 128.
    bytes += char(staticNameIndex - 15);
    bytes += char(value.size()); // short values only: a 7-bit length, no Huffman coding
    return bytes + value;
}

} // namespace

struct Http2ResetServer::Connection
{
    QSslSocket *socket = nullptr;
    QByteArray input;
    bool prefaceSeen = false;
};

Http2ResetServer::Http2ResetServer(QByteArray body, QObject *parent)
    : QObject(parent)
    , m_body(std::move(body))
    , m_server(std::make_unique<QSslServer>())
{
    QSslConfiguration configuration = FixtureServer::serverConfiguration();
    configuration.setAllowedNextProtocols({QSslConfiguration::ALPNProtocolHTTP2});
    m_server->setSslConfiguration(configuration);
    connect(m_server.get(), &QSslServer::pendingConnectionAvailable, this, &Http2ResetServer::accept);
}

Http2ResetServer::~Http2ResetServer() = default;

bool Http2ResetServer::listen()
{
    return m_server->listen(QHostAddress(QHostAddress::LocalHost));
}

QUrl Http2ResetServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("https://localhost:%1%2").arg(m_server->serverPort()).arg(path));
}

void Http2ResetServer::resetNextStreams(int count, ErrorCode code)
{
    // Replaces what is left of an earlier call instead of adding to it.
    m_resetsLeft = count;
    m_resetCode = code;
}

void Http2ResetServer::accept()
{
    while (m_server->hasPendingConnections()) {
        auto *socket = qobject_cast<QSslSocket *>(m_server->nextPendingConnection());
        if (!socket)
            continue;
        socket->setParent(this);
        // The readyRead lambda shares ownership, so the Connection lives as long as that signal
        // stays connected.
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        // The server's settings come first; none differ from the protocol's defaults.
        socket->write(frame(Settings, 0, 0, {}));
        connect(socket, &QSslSocket::readyRead, this, [this, connection] { read(*connection); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes may have arrived before readyRead was connected, and no signal would announce
        // those.
        read(*connection);
    }
}

void Http2ResetServer::read(Connection &connection)
{
    connection.input += connection.socket->readAll();
    if (!connection.prefaceSeen) {
        if (connection.input.size() < kClientPreface.size())
            return;
        if (!connection.input.startsWith(kClientPreface)) {
            connection.socket->abort();
            return;
        }
        connection.input.remove(0, kClientPreface.size());
        connection.prefaceSeen = true;
    }
    while (connection.input.size() >= kFrameHeaderSize) {
        const auto *header = reinterpret_cast<const uchar *>(connection.input.constData());
        const int length = (header[0] << 16) | (header[1] << 8) | header[2];
        // A frame may arrive in pieces: with a length of 4, nothing is handled until 13 bytes are
        // there. What has come so far waits in input for the next call.
        if (connection.input.size() < kFrameHeaderSize + length)
            return;
        // header points into input, so the fields are read out before the frame is removed.
        const quint8 type = header[3];
        const quint8 flags = header[4];
        const quint32 stream = qFromBigEndian<quint32>(header + 5) & 0x7fffffffU;
        const QByteArray payload = connection.input.mid(kFrameHeaderSize, length);
        connection.input.remove(0, kFrameHeaderSize + length);
        handleFrame(connection, type, flags, stream, payload);
    }
}

void Http2ResetServer::handleFrame(Connection &connection, quint8 type, quint8 flags, quint32 stream,
                                   const QByteArray &payload)
{
    QSslSocket &socket = *connection.socket;
    // An acknowledgement gets no reply, or the two ends would answer each other without end.
    if (type == Settings && !(flags & Ack)) {
        socket.write(frame(Settings, Ack, 0, {}));
        return;
    }
    if (type == Ping && !(flags & Ack)) {
        socket.write(frame(Ping, Ack, 0, payload));
        return;
    }
    // A client's request headers fit one frame; what follows them is never needed here.
    if (type != Headers || stream == 0)
        return;
    ++m_requests;
    if (m_resetsLeft > 0) {
        // Only this stream ends; the connection stays open for later ones.
        --m_resetsLeft;
        ++m_resets;
        QByteArray code(4, Qt::Uninitialized);
        qToBigEndian(quint32(m_resetCode), code.data());
        socket.write(frame(RstStream, 0, stream, code));
        return;
    }
    answer(socket, stream);
}

void Http2ResetServer::answer(QSslSocket &socket, quint32 stream)
{
    QByteArray headers;
    headers += char(0x88); // ":status: 200", indexed in the static table
    headers += literalHeader(28, QByteArray::number(m_body.size()));             // content-length
    headers += literalHeader(31, QByteArrayLiteral("application/octet-stream")); // content-type
    // An empty body has no data frame to carry EndStream, so the headers end the stream
    // themselves.
    socket.write(frame(Headers, m_body.isEmpty() ? (EndHeaders | EndStream) : EndHeaders, stream, headers));
    // A client's initial windows take 65,535 bytes; a test's body stays below that.
    for (qsizetype offset = 0; offset < m_body.size(); offset += kMaxFrameSize) {
        const QByteArray piece = m_body.mid(offset, kMaxFrameSize);
        // A body of 40,000 bytes goes out as 16,384, 16,384 and 7,232: at the third piece 32,768 +
        // 7,232 reaches the size, so that piece alone ends the stream.
        const bool last = offset + piece.size() >= m_body.size();
        socket.write(frame(Data, last ? EndStream : 0, stream, piece));
    }
}

} // namespace quorin::test
