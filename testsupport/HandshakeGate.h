#pragma once

#include <QThread>
#include <QtGlobal>
#include <memory>

class QObject;

namespace quorin::test {

class ThrottledRelay;

// A relay (ThrottledRelay, at no rate limit) in front of a server on loopback, on a thread of its
// own, that can hold the connections made to it: while it holds, a new connection's first bytes (a
// TLS client's hello) wait there, and the server's side is not even opened, until release(). A
// client's TLS handshake then stays under way for as long as the test likes, whatever the test's
// own thread is doing meanwhile. A client reaches "https://localhost:<port()>" with the server's
// own certificate. Every member may be called from any thread.
class HandshakeGate
{
public:
    explicit HandshakeGate(quint16 targetPort);
    ~HandshakeGate();
    HandshakeGate(const HandshakeGate &) = delete;
    HandshakeGate &operator=(const HandshakeGate &) = delete;

    // 0 when it could not listen.
    [[nodiscard]] quint16 port() const { return m_port; }
    // New connections are held from now on (true), or pass at once (false); those held stay held.
    void setHolding(bool holding);
    // Lets every held connection through, and returns at once.
    void release();
    // Resets every connection the gate relays or holds, as a line that drops.
    void resetAll();
    // Held connections not yet released.
    [[nodiscard]] int connectionsWaiting() const;
    // Bytes the servers sent the released connections: above 0 once a server has answered a held
    // client's hello with its own part of the handshake.
    [[nodiscard]] qint64 bytesAnsweredAfterRelease() const;

    // Keeps the thread of the context busy from its next turn until the held handshakes, released
    // then, have been answered by their server and a moment more has passed, so that their clients
    // end their handshakes meanwhile: whatever was asked of that thread in between runs as those
    // handshakes' ends call it. The gate lives as long as that takes.
    static void releaseWhileBusy(const std::shared_ptr<HandshakeGate> &gate, QObject *context);

private:
    QThread m_thread;
    ThrottledRelay *m_relay = nullptr;
    quint16 m_port = 0;
};

} // namespace quorin::test
