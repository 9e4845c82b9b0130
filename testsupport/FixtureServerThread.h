#pragma once

#include "testsupport/FixtureServer.h"

#include <QObject>
#include <QThread>
#include <QUrl>
#include <functional>
#include <memory>

namespace quorin::test {

// A fixture server that lives and answers on a thread of its own, so that serving costs the
// thread under measurement nothing. The set-up runs on that thread before the server listens;
// the server is reached only through it, and goes with this object.
class FixtureServerThread
{
public:
    using SetUp = std::function<void(FixtureServer &)>;

    explicit FixtureServerThread(const SetUp &setUp,
                                 FixtureServer::Transport transport = FixtureServer::Transport::Https);
    ~FixtureServerThread();
    FixtureServerThread(const FixtureServerThread &) = delete;
    FixtureServerThread &operator=(const FixtureServerThread &) = delete;

    [[nodiscard]] bool isListening() const { return m_listening; }
    // The server's URL of the path, as FixtureServer::url() gives it.
    [[nodiscard]] QString url(const QString &pathAndQuery) const;

private:
    QThread m_thread;
    QObject m_context; // lives on m_thread: what the calls to the server are queued to
    std::unique_ptr<FixtureServer> m_server;
    bool m_listening = false;
    QUrl m_base;
};

} // namespace quorin::test
