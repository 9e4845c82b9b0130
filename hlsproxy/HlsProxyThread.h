#pragma once

#include <QObject>
#include <QThread>
#include <memory>

class HlsProxyServer;

// Holds the proxy server on a thread of its own, named "Quorin HLS proxy". Constructing it starts
// the thread and returns once the server has tried to listen; destroying it deletes the server on
// that thread, then stops the thread and waits for it without a deadline. The deletion is an event
// of that thread, which Qt no longer delivers once the application object is gone, so a holder
// destroyed after that must have been stopped before (stopWithoutDeleting).
// HlsProxyServer::instance() keeps the process-wide one; tests make their own.
class HlsProxyThread
{
public:
    HlsProxyThread();
    ~HlsProxyThread();
    HlsProxyThread(const HlsProxyThread &) = delete;
    HlsProxyThread &operator=(const HlsProxyThread &) = delete;

    [[nodiscard]] HlsProxyServer *server() const { return m_server; }
    // While the application object exists: stops the server serving (HlsProxyServer::stopServing)
    // on its thread, then stops the thread and waits for it. The server is never deleted and its
    // tables stay readable; what is posted to it afterwards never runs. Later calls do nothing.
    void stopWithoutDeleting();

private:
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<QObject> m_context; // lives on the proxy thread: the context of calls into it
    HlsProxyServer *m_server = nullptr; // deleted on the proxy thread
};
