/*
 * Relays TCP connections in pairs of sockets, one to the client and one to the server, and slows
 * only the server's direction. accept() makes a pair and openServerSide() connects it, at once or
 * on release(). With a rate set, readServer() fills the pair's toClient buffer and pump() empties
 * it on a timer against one shared allowance; without a rate, readServer() passes bytes straight
 * on. Each pair ends in close(), which takes it off the list and deletes it, so slots that may
 * outlive a pair look it up with pairOf() first.
 */
#include "testsupport/ThrottledRelay.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

namespace quorin::test {

namespace {

constexpr int PumpIntervalMs = 10;
// Held per connection before the server's side is read no more: the rest waits in the system's
// buffers, and the server sees a slow reader, as behind a slow line.
constexpr qint64 HeldBytes = 262144;
// The most one connection is given in one pump.
constexpr qint64 PieceBytes = 16384;
// What an idle line may send at once when traffic starts again: a line keeps no credit for the
// time it was idle.
constexpr double BurstSeconds = 0.02;

} // namespace

ThrottledRelay::ThrottledRelay(quint16 targetPort, QObject *parent)
    : QObject(parent)
    , m_targetPort(targetPort)
{
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &ThrottledRelay::accept);
    m_pumpTimer = new QTimer(this);
    m_pumpTimer->setInterval(PumpIntervalMs);
    connect(m_pumpTimer, &QTimer::timeout, this, &ThrottledRelay::pump);
    m_sinceLastPump.start();
}

ThrottledRelay::~ThrottledRelay()
{
    // close() takes the pair off the list, which is what ends this loop.
    while (!m_pairs.isEmpty())
        close(m_pairs.constLast());
}

bool ThrottledRelay::listen()
{
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 ThrottledRelay::port() const
{
    return m_server->serverPort();
}

void ThrottledRelay::setRate(qint64 bitsPerSecond)
{
    m_bitsPerSecond = std::max<qint64>(bitsPerSecond, 0);
    // Starts from nothing, so time that passed under the old rate earns no bytes at the new one.
    m_allowance = 0;
    m_sinceLastPump.restart();
    if (m_bitsPerSecond > 0) {
        m_pumpTimer->start();
        return;
    }
    m_pumpTimer->stop();
    // Unthrottled, what waits goes at once.
    for (Pair *pair : std::as_const(m_pairs))
        readServer(pair);
}

void ThrottledRelay::cut()
{
    m_cut = true;
    // Counted before the loop below empties the list.
    m_connectionsCut += int(m_pairs.size());
    while (!m_pairs.isEmpty())
        close(m_pairs.constLast());
}

void ThrottledRelay::mend()
{
    m_cut = false;
}

void ThrottledRelay::accept()
{
    while (QTcpSocket *client = m_server->nextPendingConnection()) {
        if (m_cut) {
            ++m_connectionsCut;
            client->abort();
            client->deleteLater();
            continue;
        }
        auto *pair = new Pair;
        pair->client = client;
        pair->held = m_holding;
        m_pairs.append(pair);
        // The client's direction is not throttled. Bytes that come before the server's side is
        // connected gather in toServer, and the connected slot sends them first, which keeps their
        // order. The bare pair pointer holds because close() disconnects the sockets from this
        // object before it deletes the pair.
        connect(client, &QTcpSocket::readyRead, this, [pair] {
            const QByteArray bytes = pair->client->readAll();
            if (pair->server && pair->server->state() == QAbstractSocket::ConnectedState)
                pair->server->write(bytes);
            else
                pair->toServer += bytes;
        });
        connect(client, &QTcpSocket::disconnected, this, [this, client] {
            if (Pair *gone = pairOf(client))
                close(gone);
        });
        if (pair->held)
            ++m_waiting;
        else
            openServerSide(pair);
    }
}

void ThrottledRelay::release()
{
    for (Pair *pair : std::as_const(m_pairs)) {
        if (!pair->held)
            continue;
        // Cleared together with the count, since close() lowers m_waiting for a pair still marked
        // as held and would otherwise count it twice.
        pair->held = false;
        pair->released = true;
        --m_waiting;
        openServerSide(pair);
    }
}

void ThrottledRelay::openServerSide(Pair *pair)
{
    auto *server = new QTcpSocket(this);
    pair->server = server;
    connect(server, &QTcpSocket::connected, this, [pair] {
        pair->server->write(pair->toServer);
        pair->toServer.clear();
    });
    connect(server, &QTcpSocket::readyRead, this, [this, pair] { readServer(pair); });
    // The server's answer is complete: what still waits goes on at the rate, then the client's
    // side closes as the server's did.
    connect(server, &QTcpSocket::disconnected, this, [this, server] {
        Pair *done = pairOf(server);
        if (!done)
            return;
        // Bytes may still be readable after the disconnect. If some then wait in toClient, pump()
        // closes the client's side once they have gone out.
        readServer(done);
        if (done->toClient.isEmpty())
            done->client->disconnectFromHost();
    });
    connect(server, &QTcpSocket::errorOccurred, this, [this, server](QAbstractSocket::SocketError error) {
        Pair *failed = pairOf(server);
        // A remote close is the normal end of an answer and is left to the disconnected slot.
        // Other errors, such as a refused connection, drop the client too.
        if (failed && error != QAbstractSocket::RemoteHostClosedError)
            close(failed);
    });
    server->connectToHost(QHostAddress::LocalHost, m_targetPort);
}

void ThrottledRelay::handToClient(Pair *pair, const QByteArray &bytes)
{
    m_delivered += bytes.size();
    if (pair->released)
        m_answeredAfterRelease += bytes.size();
    pair->client->write(bytes);
}

void ThrottledRelay::readServer(Pair *pair)
{
    if (!pair->server || !pair->client)
        return;
    if (m_bitsPerSecond <= 0) {
        handToClient(pair, pair->server->readAll());
        return;
    }
    // Keeps toClient within HeldBytes: with 200000 bytes held, at most 62144 more are taken.
    const qint64 room = HeldBytes - pair->toClient.size();
    if (room > 0)
        pair->toClient += pair->server->read(room);
}

void ThrottledRelay::pump()
{
    const double seconds = double(m_sinceLastPump.nsecsElapsed()) / 1e9;
    m_sinceLastPump.restart();
    const double bytesPerSecond = double(m_bitsPerSecond) / 8.0;
    // At 8000000 bits per second, 10 ms earn 10000 bytes and the cap is 20000. At 1000000 they
    // earn 1250, and the cap is PieceBytes, as 20 ms' worth would be only 2500.
    m_allowance = std::min(m_allowance + bytesPerSecond * seconds,
                           std::max(bytesPerSecond * BurstSeconds, double(PieceBytes)));
    // Round robin from where the last pump stopped, so that every connection gets its share.
    const QList<Pair *> pairs = m_pairs;
    // Works on a copy of the list, as a pair may be closed during the pass; the contains() check
    // comes before the pointer is followed. A fraction of a byte left in the allowance carries
    // over to the next pump.
    for (qsizetype turn = 0; turn < pairs.size() && m_allowance >= 1; ++turn) {
        Pair *pair = pairs.at((m_nextPair + turn) % pairs.size());
        if (!m_pairs.contains(pair) || !pair->client || pair->toClient.isEmpty())
            continue;
        const qint64 count = std::min<qint64>({qint64(m_allowance), pair->toClient.size(), PieceBytes});
        handToClient(pair, pair->toClient.first(count));
        pair->toClient.remove(0, count);
        m_allowance -= double(count);
        // Refills the room just made, so that the check below sees whether the server has anything
        // left.
        readServer(pair);
        const bool answered = !pair->server || pair->server->state() == QAbstractSocket::UnconnectedState;
        if (answered && pair->toClient.isEmpty() && (!pair->server || pair->server->bytesAvailable() == 0))
            pair->client->disconnectFromHost();
    }
    if (!pairs.isEmpty())
        m_nextPair = (m_nextPair + 1) % int(pairs.size());
}

void ThrottledRelay::close(Pair *pair)
{
    m_pairs.removeOne(pair);
    if (pair->held)
        --m_waiting;
    for (QTcpSocket *socket : {pair->client.data(), pair->server.data()}) {
        if (!socket)
            continue;
        // Disconnected before abort(), whose disconnected signal would otherwise come back into
        // close() for the same pair. Deletion is deferred because the call may come from a slot of
        // this very socket.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    delete pair;
}

ThrottledRelay::Pair *ThrottledRelay::pairOf(QTcpSocket *socket) const
{
    for (Pair *pair : m_pairs) {
        if (pair->client == socket || pair->server == socket)
            return pair;
    }
    return nullptr;
}

} // namespace quorin::test
