/*
 * Builds and later destroys a server on a worker thread, blocking the caller both times.
 */
#include "testsupport/FixtureServerThread.h"

namespace quorin::test {

FixtureServerThread::FixtureServerThread(const SetUp &setUp, FixtureServer::Transport transport)
{
    m_thread.start();
    m_context.moveToThread(&m_thread);
    // Blocking keeps the reference to setUp valid and makes m_listening and m_base readable
    // without a lock afterwards.
    QMetaObject::invokeMethod(
        &m_context,
        [this, &setUp, transport] {
            m_server = std::make_unique<FixtureServer>(transport);
            setUp(*m_server);
            m_listening = m_server->listen();
            m_base = m_server->url(QStringLiteral("/"));
        },
        Qt::BlockingQueuedConnection);
}

FixtureServerThread::~FixtureServerThread()
{
    // Its connections and sockets belong to that thread and are deleted there.
    QMetaObject::invokeMethod(
        &m_context, [this] { m_server.reset(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QString FixtureServerThread::url(const QString &pathAndQuery) const
{
    // Resolves against the stored copy, so no call crosses to the server's thread.
    return m_base.resolved(QUrl(pathAndQuery)).toString();
}

} // namespace quorin::test
