#pragma once

#include <QThread>
#include <QtGlobal>
#include <atomic>
#include <memory>

namespace quorin::test {

// A TCP relay on a thread of its own, in front of a server on loopback, that can hold the
// connections made to it: while it holds, a new connection is taken but what its client sends (a
// TLS client's hello) waits there, and the server's side is not even opened, until release(). A
// client's TLS handshake then stays under way for as long as the test likes, whatever the test's
// own thread is doing meanwhile. What crosses it is not read, so a client reaches
// "https://localhost:<port()>" with the server's own certificate. Every member may be called from
// any thread.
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
    // Lets every held connection through, and returns at once: its client's bytes reach the server
    // on the gate's thread.
    void release();
    // Resets every connection the gate relays or holds, as a line that drops.
    void resetAll();

    // Connections taken while holding, in all.
    [[nodiscard]] int connectionsHeld() const { return m_state->held.load(); }
    // Held connections not yet released.
    [[nodiscard]] int connectionsWaiting() const { return m_state->waiting.load(); }
    // Bytes the server sent the clients of released connections: above 0 once a server has
    // answered a held client's hello with its own part of the handshake.
    [[nodiscard]] qint64 bytesAnsweredAfterRelease() const { return m_state->answeredAfterRelease.load(); }

    struct State
    {
        std::atomic<int> held{0};
        std::atomic<int> waiting{0};
        std::atomic<qint64> answeredAfterRelease{0};
    };

private:
    class Relay;

    std::shared_ptr<State> m_state = std::make_shared<State>();
    QThread m_thread;
    Relay *m_relay = nullptr;
    quint16 m_port = 0;
};

} // namespace quorin::test
