/*
 * Bytes go out through the socket unchanged, and whatever comes back piles up in one buffer that
 * is cut into status line, headers and body only when an answer is asked for. Connecting, pausing
 * and waiting each run a nested event loop, so other objects on the thread get their events in the
 * middle of these calls. A wait for the close ends through the disconnected handler, which drains
 * the socket before it marks the connection closed.
 */
#include "testsupport/LoopbackHttpClient.h"

#include "testsupport/Aes128Cbc.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

namespace quorin::test {

namespace {

const QByteArray HeadTerminator = QByteArrayLiteral("\r\n\r\n");

// Runs the event loop until done() holds or the time runs out; the result is done().
template<typename Condition, typename Signal>
bool spinUntil(QTcpSocket *socket, Signal signal, int timeoutMs, Condition done)
{
    // A signal emitted before this call will not come again, so a condition that already holds
    // must not wait for one.
    if (done())
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The lambda refers to locals of this call; with the loop as context object, the connection
    // ends when they do.
    QObject::connect(socket, signal, &loop, [&] {
        if (done())
            loop.quit();
    });
    // The constructor connected its own disconnected handler earlier, so that one runs first and
    // m_closed is set by the time done() is checked below.
    QObject::connect(socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    loop.exec();
    return done();
}

} // namespace

int LoopbackHttpClient::Answer::status() const
{
    // "HTTP/1.1 404 Not Found" splits into four parts, the second being the code; an empty line
    // gives a single part and so 0.
    const QList<QByteArray> parts = statusLine.split(' ');
    return parts.size() >= 2 ? parts.at(1).toInt() : 0;
}

QByteArray LoopbackHttpClient::Answer::header(const QByteArray &name) const
{
    for (const QByteArray &line : headerLines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

LoopbackHttpClient::LoopbackHttpClient(quint16 port, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_socket(new QTcpSocket(this))
{
    connect(m_socket, &QTcpSocket::readyRead, this, &LoopbackHttpClient::readAvailable);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        // A disconnect caused by abort() is the client's own and must not count as the server
        // closing.
        if (m_aborted)
            return;
        // Bytes still buffered at the close are taken first, as a set m_closed tells waiters that
        // the answer is complete.
        readAvailable();
        m_closed = true;
    });
}

LoopbackHttpClient::~LoopbackHttpClient()
{
    // The socket is a child, deleted by the QObject base after m_received is gone; no handler may
    // run from here on.
    m_socket->disconnect(this);
}

QByteArray LoopbackHttpClient::getHead(const QString &target, const QList<QByteArray> &extraLines)
{
    QByteArray head = "GET " + target.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const QByteArray &line : extraLines)
        head += line + "\r\n";
    return head + "\r\n";
}

bool LoopbackHttpClient::connectToServer(int timeoutMs)
{
    m_socket->connectToHost(QHostAddress(QHostAddress::LocalHost), m_port);
    return spinUntil(m_socket, &QTcpSocket::connected, timeoutMs,
                     [this] { return m_socket->state() == QAbstractSocket::ConnectedState; });
}

void LoopbackHttpClient::send(const QByteArray &bytes)
{
    m_socket->write(bytes);
    // Writing only queues the bytes; the flush passes them on now, so that pieces do not merge in
    // the socket's buffer.
    m_socket->flush();
}

void LoopbackHttpClient::sendInPieces(const QList<QByteArray> &pieces, int pauseMs)
{
    for (qsizetype index = 0; index < pieces.size(); ++index) {
        // Pauses fall only between pieces: three pieces at 50 ms make two pauses.
        if (index > 0) {
            QEventLoop pause;
            QTimer::singleShot(pauseMs, &pause, &QEventLoop::quit);
            pause.exec();
        }
        send(pieces.at(index));
    }
}

LoopbackHttpClient::Answer LoopbackHttpClient::waitForClose(int timeoutMs)
{
    spinUntil(m_socket, &QTcpSocket::readyRead, timeoutMs, [this] { return m_closed; });
    return answer();
}

void LoopbackHttpClient::abort()
{
    // Set before the abort, which emits disconnected while it runs.
    m_aborted = true;
    m_socket->abort();
}

LoopbackHttpClient::Answer LoopbackHttpClient::exchange(quint16 port, const QByteArray &bytes, int timeoutMs)
{
    LoopbackHttpClient client(port);
    if (!client.connectToServer())
        return {};
    client.send(bytes);
    return client.waitForClose(timeoutMs);
}

LoopbackHttpClient::Answer LoopbackHttpClient::get(quint16 port, const QString &target, int timeoutMs)
{
    return exchange(port, getHead(target), timeoutMs);
}

bool LoopbackHttpClient::refuses(quint16 port, int timeoutMs)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    return !probe.waitForConnected(timeoutMs) && probe.error() == QAbstractSocket::ConnectionRefusedError;
}

QByteArray LoopbackHttpClient::fetchPlaybackKey(quint16 port, const QString &keyTarget)
{
    const Answer answer = get(port, keyTarget);
    if (answer.status() != 200 || answer.body.size() != 16)
        return {};
    return answer.body;
}

QByteArray LoopbackHttpClient::keyLineIv(const QByteArray &playlist)
{
    static const QRegularExpression ivAttribute(QStringLiteral("IV=0[xX]([0-9a-fA-F]{32})"));
    for (const QByteArray &line : playlist.split('\n')) {
        if (!line.startsWith("#EXT-X-KEY:"))
            continue;
        const QRegularExpressionMatch match = ivAttribute.match(QString::fromLatin1(line));
        return match.hasMatch() ? QByteArray::fromHex(match.captured(1).toLatin1()) : QByteArray();
    }
    return {};
}

QByteArray LoopbackHttpClient::decryptBody(const QByteArray &body, const QByteArray &key,
                                           const QByteArray &iv)
{
    return Aes128Cbc::decrypt(body, key, iv);
}

void LoopbackHttpClient::readAvailable()
{
    m_received += m_socket->readAll();
}

LoopbackHttpClient::Answer LoopbackHttpClient::answer() const
{
    Answer answer;
    answer.closed = m_closed;
    answer.raw = m_received;
    const qsizetype end = m_received.indexOf(HeadTerminator);
    if (end < 0)
        return answer;
    const QList<QByteArray> lines = m_received.left(end).split('\n');
    for (qsizetype index = 0; index < lines.size(); ++index) {
        QByteArray line = lines.at(index);
        if (line.endsWith('\r'))
            line.chop(1);
        if (index == 0)
            answer.statusLine = line;
        else
            answer.headerLines.append(line);
    }
    // In "HTTP/1.1 200 OK\r\n\r\nhi" the terminator is found at 15 and the body starts at 19; a
    // chunked body keeps its chunk framing.
    answer.body = m_received.mid(end + HeadTerminator.size());
    return answer;
}

} // namespace quorin::test
