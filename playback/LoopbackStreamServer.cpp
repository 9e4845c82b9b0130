#include "playback/LoopbackStreamServer.h"

#include "hlsproxy/HlsProxySession.h"
#include "hlsproxy/ProxyRequestHead.h"
#include "playback/SecureMediaStream.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <openssl/crypto.h>
#include <optional>

namespace {

const QString MediaPath = QStringLiteral("/media.mp4");

struct ByteRange
{
    qint64 first = 0;
    qint64 last = -1; // -1: to the end
};

// The Range line of a head: "bytes=N-" or "bytes=N-M"; nothing for any other form, which is then
// answered whole, as a server that does not understand it would.
std::optional<ByteRange> rangeOf(const QByteArray &head)
{
    static const QRegularExpression line(
        QStringLiteral(R"((?:^|\n)range:[ \t]*bytes=(\d+)-(\d*)[ \t]*\r?(?:\n|$))"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(head));
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    ByteRange range;
    range.first = match.captured(1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    if (!match.captured(2).isEmpty()) {
        range.last = match.captured(2).toLongLong(&ok);
        if (!ok || range.last < range.first)
            return std::nullopt;
    }
    return range;
}

} // namespace

LoopbackStreamServer::LoopbackStreamServer(SecureMediaStream *stream, const QByteArray &token,
                                           const SecureMediaStreamSettings &settings, QObject *parent)
    : QObject(parent)
    , m_stream(stream)
    , m_token(token)
    , m_settings(settings)
{
    connect(stream, &SecureMediaStream::contentChanged, this, &LoopbackStreamServer::pump);
}

LoopbackStreamServer::~LoopbackStreamServer()
{
    close();
}

quint16 LoopbackStreamServer::listen()
{
    if (m_closed)
        return 0;
    if (!m_server) {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, &LoopbackStreamServer::acceptConnections);
    }
    if (!m_server->isListening() && !m_server->listen(QHostAddress::LocalHost, 0))
        return 0;
    return m_server->serverPort();
}

void LoopbackStreamServer::close()
{
    if (m_closed)
        return;
    m_closed = true;
    disconnect(m_stream, nullptr, this, nullptr);
    if (m_server)
        m_server->close();
    endCurrentAnswer();
    for (QTcpSocket *socket : findChildren<QTcpSocket *>()) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void LoopbackStreamServer::acceptConnections()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        if (m_closed) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setProperty("head", QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void LoopbackStreamServer::onReadyRead(QTcpSocket *socket)
{
    if (socket->property("handled").toBool()) {
        // One request per connection: what follows the head is not read as another.
        (void)socket->readAll();
        return;
    }
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    if (head.size() > HlsProxySession::MaximumRequestHeadBytes) {
        socket->setProperty("handled", true);
        socket->setProperty("head", QByteArray());
        sendErrorAndClose(socket, 431, "Request headers too large");
        return;
    }
    if (quorin::ProxyRequestHead::headEnd(head) < 0) {
        socket->setProperty("head", head);
        return;
    }
    socket->setProperty("handled", true);
    socket->setProperty("head", QByteArray());
    answer(socket, head.left(quorin::ProxyRequestHead::headEnd(head)));
}

bool LoopbackStreamServer::tokenMatches(const QString &token) const
{
    const QByteArray given = token.toLatin1();
    return !m_token.isEmpty() && given.size() == m_token.size() &&
           CRYPTO_memcmp(given.constData(), m_token.constData(), size_t(m_token.size())) == 0;
}

void LoopbackStreamServer::sendErrorAndClose(QTcpSocket *socket, int status, const QByteArray &reason)
{
    if (m_settings.threadProbe)
        m_settings.threadProbe("write");
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
}

void LoopbackStreamServer::answer(QTcpSocket *socket, const QByteArray &head)
{
    const quorin::ProxyRequestHead request = quorin::ProxyRequestHead::parse(head);
    if (!request.hasTarget()) {
        socket->abort();
        return;
    }
    const QUrl target(request.target());
    if (target.path() != MediaPath || !tokenMatches(request.token())) {
        sendErrorAndClose(socket, 404, "Not Found");
        return;
    }
    const qint64 size = m_stream->size();
    const std::optional<ByteRange> range = rangeOf(head);
    const qint64 first = range ? range->first : 0;
    if (first >= size) {
        sendErrorAndClose(socket, 416, "Range Not Satisfiable");
        return;
    }
    const qint64 last = range && range->last >= 0 ? qMin(range->last, size - 1) : size - 1;
    const qint64 length = last - first + 1;

    QByteArray answerHead = range ? QByteArrayLiteral("HTTP/1.1 206 Partial Content\r\n")
                                  : QByteArrayLiteral("HTTP/1.1 200 OK\r\n");
    answerHead += "Connection: close\r\nContent-Type: video/mp4\r\nAccept-Ranges: bytes\r\n";
    answerHead += "Content-Length: " + QByteArray::number(length) + "\r\n";
    if (range) {
        answerHead += "Content-Range: bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) +
                      '/' + QByteArray::number(size) + "\r\n";
    }
    answerHead += "\r\n";
    // Only a read replaces the answer the player gave up on: a question about the file (HEAD),
    // or a range it does not hold, leaves the answer in progress to run to its end.
    const bool read = request.method().compare("HEAD", Qt::CaseInsensitive) != 0;
    if (read)
        endCurrentAnswer();
    if (m_settings.threadProbe)
        m_settings.threadProbe("write");
    socket->write(answerHead);
    if (!read) {
        socket->disconnectFromHost();
        return;
    }

    const SecureMediaStream::ReadState state = m_stream->readState();
    // The download already running from this point goes on; anything else starts one there.
    if (state.position != first || state.failed)
        m_stream->seek(first);
    m_socket = socket;
    m_remaining = length;
    m_waiting.invalidate();
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
        if (socket == m_socket && socket->bytesToWrite() < LowWaterBytes)
            pump();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        if (socket == m_socket)
            m_socket.clear();
    });
    pump();
}

void LoopbackStreamServer::endCurrentAnswer()
{
    QTcpSocket *socket = m_socket;
    m_socket.clear();
    m_remaining = 0;
    if (socket) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void LoopbackStreamServer::pump()
{
    if (m_closed)
        return;
    if (m_stream->readState().aborted) {
        close();
        return;
    }
    QTcpSocket *socket = m_socket;
    if (!socket)
        return;
    QByteArray piece(PieceBytes, Qt::Uninitialized);
    bool starved = false;
    while (m_remaining > 0 && socket->bytesToWrite() < HighWaterBytes) {
        const qint64 count = m_stream->read(piece.data(), qMin(PieceBytes, m_remaining));
        if (count <= 0) {
            starved = true;
            break;
        }
        if (m_waiting.isValid()) {
            m_stream->noteReadWait(m_waiting.elapsed());
            m_waiting.invalidate();
        }
        if (m_settings.threadProbe)
            m_settings.threadProbe("write");
        socket->write(piece.constData(), count);
        m_remaining -= count;
    }
    if (m_remaining <= 0) {
        finishAnswer();
        return;
    }
    if (!starved)
        return; // the socket is full; bytesWritten brings the next pieces
    const SecureMediaStream::ReadState state = m_stream->readState();
    // Nothing more will come for this answer: the player sees the connection end early. An offline
    // file is read at once, so one read that brings nothing is its end (or a failure).
    if (m_stream->isOffline() || state.aborted || state.failed || state.eof) {
        finishAnswer();
        return;
    }
    if (!m_waiting.isValid())
        m_waiting.start();
}

void LoopbackStreamServer::finishAnswer()
{
    QTcpSocket *socket = m_socket;
    m_socket.clear();
    if (socket)
        socket->disconnectFromHost();
}
