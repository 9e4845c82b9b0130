#include "testsupport/HandshakeGate.h"

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace quorin::test {

class HandshakeGate::Relay : public QObject
{
public:
    Relay(quint16 targetPort, std::shared_ptr<State> state)
        : m_targetPort(targetPort)
        , m_state(std::move(state))
    {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, &Relay::accept);
    }

    ~Relay() override { resetAll(); }

    quint16 listen() { return m_server->listen(QHostAddress::LocalHost, 0) ? m_server->serverPort() : 0; }
    void setHolding(bool holding) { m_holding = holding; }

    void release()
    {
        for (Pair *pair : std::as_const(m_pairs)) {
            if (!pair->held)
                continue;
            pair->held = false;
            pair->countAfterRelease = true;
            --m_state->waiting;
            openServerSide(pair);
        }
    }

    void resetAll()
    {
        while (!m_pairs.isEmpty())
            close(m_pairs.constLast());
    }

private:
    struct Pair
    {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> server;
        QByteArray toServer; // what the client sent before the server's side was connected
        bool held = false;
        bool countAfterRelease = false;
    };

    void accept()
    {
        while (QTcpSocket *client = m_server->nextPendingConnection()) {
            auto *pair = new Pair;
            pair->client = client;
            pair->held = m_holding;
            m_pairs.append(pair);
            if (pair->held) {
                ++m_state->held;
                ++m_state->waiting;
            }
            connect(client, &QTcpSocket::readyRead, this, [this, pair] { fromClient(pair); });
            connect(client, &QTcpSocket::disconnected, this, [this, client] {
                if (Pair *gone = pairOf(client))
                    close(gone);
            });
            if (!pair->held)
                openServerSide(pair);
        }
    }

    void fromClient(Pair *pair)
    {
        const QByteArray bytes = pair->client->readAll();
        if (pair->server && pair->server->state() == QAbstractSocket::ConnectedState)
            pair->server->write(bytes);
        else
            pair->toServer += bytes;
    }

    void openServerSide(Pair *pair)
    {
        auto *server = new QTcpSocket(this);
        pair->server = server;
        connect(server, &QTcpSocket::connected, this, [pair] {
            pair->server->write(pair->toServer);
            pair->toServer.clear();
        });
        connect(server, &QTcpSocket::readyRead, this, [this, pair] {
            const QByteArray bytes = pair->server->readAll();
            if (pair->countAfterRelease)
                m_state->answeredAfterRelease += bytes.size();
            pair->client->write(bytes);
        });
        connect(server, &QTcpSocket::disconnected, this, [this, server] {
            if (Pair *done = pairOf(server)) {
                done->client->write(server->readAll());
                done->client->disconnectFromHost();
            }
        });
        connect(server, &QTcpSocket::errorOccurred, this, [this, server](QAbstractSocket::SocketError error) {
            Pair *failed = pairOf(server);
            if (failed && error != QAbstractSocket::RemoteHostClosedError)
                close(failed);
        });
        server->connectToHost(QHostAddress::LocalHost, m_targetPort);
    }

    void close(Pair *pair)
    {
        m_pairs.removeOne(pair);
        if (pair->held)
            --m_state->waiting;
        for (QTcpSocket *socket : {pair->client.data(), pair->server.data()}) {
            if (!socket)
                continue;
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
        delete pair;
    }

    [[nodiscard]] Pair *pairOf(const QTcpSocket *socket) const
    {
        for (Pair *pair : m_pairs) {
            if (pair->client == socket || pair->server == socket)
                return pair;
        }
        return nullptr;
    }

    quint16 m_targetPort;
    std::shared_ptr<State> m_state;
    QTcpServer *m_server = nullptr;
    QList<Pair *> m_pairs;
    bool m_holding = false;
};

HandshakeGate::HandshakeGate(quint16 targetPort)
{
    // Listening here, then moved: the listening socket takes its connections on the gate's thread.
    m_relay = new Relay(targetPort, m_state);
    m_port = m_relay->listen();
    m_relay->moveToThread(&m_thread);
    m_thread.setObjectName(QStringLiteral("Handshake gate"));
    m_thread.start();
}

HandshakeGate::~HandshakeGate()
{
    // Its sockets belong to the gate's thread and are deleted there.
    Relay *relay = m_relay;
    QMetaObject::invokeMethod(
        relay, [relay] { delete relay; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void HandshakeGate::setHolding(bool holding)
{
    Relay *relay = m_relay;
    QMetaObject::invokeMethod(
        relay, [relay, holding] { relay->setHolding(holding); }, Qt::BlockingQueuedConnection);
}

void HandshakeGate::release()
{
    Relay *relay = m_relay;
    QMetaObject::invokeMethod(
        relay, [relay] { relay->release(); }, Qt::QueuedConnection);
}

void HandshakeGate::resetAll()
{
    Relay *relay = m_relay;
    QMetaObject::invokeMethod(
        relay, [relay] { relay->resetAll(); }, Qt::BlockingQueuedConnection);
}

} // namespace quorin::test
