#include "testsupport/HandshakeGate.h"

#include "testsupport/ThrottledRelay.h"

#include <QDeadlineTimer>

namespace quorin::test {

namespace {

// How long a released client takes, at most, to read the server's part of the handshake and end
// its own, once the server has sent it.
constexpr int HandshakeEndMs = 200;

} // namespace

HandshakeGate::HandshakeGate(quint16 targetPort)
{
    // Listening here, then moved: the listening socket takes its connections on the gate's thread.
    m_relay = new ThrottledRelay(targetPort);
    m_port = m_relay->listen() ? m_relay->port() : 0;
    m_relay->moveToThread(&m_thread);
    m_thread.setObjectName(QStringLiteral("Handshake gate"));
    m_thread.start();
}

HandshakeGate::~HandshakeGate()
{
    // Its sockets belong to the gate's thread and are deleted there.
    ThrottledRelay *relay = m_relay;
    QMetaObject::invokeMethod(
        relay, [relay] { delete relay; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void HandshakeGate::setHolding(bool holding)
{
    ThrottledRelay *relay = m_relay;
    QMetaObject::invokeMethod(
        relay, [relay, holding] { relay->setHolding(holding); }, Qt::BlockingQueuedConnection);
}

void HandshakeGate::release()
{
    ThrottledRelay *relay = m_relay;
    QMetaObject::invokeMethod(
        relay, [relay] { relay->release(); }, Qt::QueuedConnection);
}

void HandshakeGate::resetAll()
{
    ThrottledRelay *relay = m_relay;
    QMetaObject::invokeMethod(
        relay,
        [relay] {
            relay->cut();
            relay->mend();
        },
        Qt::BlockingQueuedConnection);
}

int HandshakeGate::connectionsWaiting() const
{
    return m_relay->connectionsWaiting();
}

qint64 HandshakeGate::bytesAnsweredAfterRelease() const
{
    return m_relay->bytesAnsweredAfterRelease();
}

void HandshakeGate::releaseWhileBusy(const std::shared_ptr<HandshakeGate> &gate, QObject *context)
{
    QMetaObject::invokeMethod(
        context,
        [gate] {
            gate->release();
            const QDeadlineTimer deadline(5000);
            while (gate->bytesAnsweredAfterRelease() == 0 && !deadline.hasExpired())
                QThread::msleep(5);
            QThread::msleep(HandshakeEndMs);
        },
        Qt::QueuedConnection);
}

} // namespace quorin::test
