#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <atomic>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace quorin::test {

// A network link between a client and a server on loopback: a TCP relay that hands the server's
// bytes to the clients at one rate shared by every connection, as a slow line does, and that can
// be cut (every connection reset, new ones refused) and mended. What crosses it is not read, so
// TLS passes as it is: a client reaches "https://localhost:<port()>" with the server's own
// certificate.
//
// Lives on the thread that creates it, which must run its event loop; the rate is kept by a timer
// of that thread, so it holds over seconds, not within a few milliseconds.
class ThrottledRelay : public QObject
{
    Q_OBJECT

public:
    explicit ThrottledRelay(quint16 targetPort, QObject *parent = nullptr);
    ~ThrottledRelay() override;

    // On 127.0.0.1 at a port the system picks; false when listening failed.
    [[nodiscard]] bool listen();
    [[nodiscard]] quint16 port() const;

    // Bits per second from the server to all clients together; 0 hands them over at once.
    void setRate(qint64 bitsPerSecond);
    [[nodiscard]] qint64 rate() const { return m_bitsPerSecond; }
    // Resets every relayed connection and refuses new ones until mend().
    void cut();
    void mend();
    [[nodiscard]] bool isCut() const { return m_cut; }

    // Bytes handed from the server to the clients so far.
    [[nodiscard]] qint64 bytesDelivered() const { return m_delivered; }
    // Connections cut or refused while the link was down.
    [[nodiscard]] int connectionsCut() const { return m_connectionsCut; }

    // While holding, a new connection is taken but what its client sends (a TLS client's hello)
    // waits, and the server's side is not even opened, until release(): the client's handshake
    // stays under way. Those held stay held when holding stops.
    void setHolding(bool holding) { m_holding = holding; }
    void release();
    // Read from any thread: held connections not yet released, and the bytes their server sent
    // them once released (above 0 once a server answered a held client's hello).
    [[nodiscard]] int connectionsWaiting() const { return m_waiting.load(); }
    [[nodiscard]] qint64 bytesAnsweredAfterRelease() const { return m_answeredAfterRelease.load(); }

private:
    struct Pair
    {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> server;
        QByteArray toServer; // what the client sent before the server's side was connected
        QByteArray toClient; // the server's bytes waiting for their share of the rate
        bool held = false;
        bool released = false;
    };

    void accept();
    void openServerSide(Pair *pair);
    void handToClient(Pair *pair, const QByteArray &bytes);
    void pump();
    void readServer(Pair *pair);
    void close(Pair *pair);
    [[nodiscard]] Pair *pairOf(QTcpSocket *socket) const;

    quint16 m_targetPort;
    QTcpServer *m_server = nullptr;
    QTimer *m_pumpTimer = nullptr;
    QList<Pair *> m_pairs;
    qint64 m_bitsPerSecond = 0;
    double m_allowance = 0; // bytes the rate allows now
    QElapsedTimer m_sinceLastPump;
    int m_nextPair = 0;
    bool m_cut = false;
    qint64 m_delivered = 0;
    int m_connectionsCut = 0;
    bool m_holding = false;
    std::atomic<int> m_waiting{0};
    std::atomic<qint64> m_answeredAfterRelease{0};
};

} // namespace quorin::test
