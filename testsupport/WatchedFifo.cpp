/*
 * Makes a FIFO and polls it from a thread of its own until destruction.
 */
#include "testsupport/WatchedFifo.h"

#include <QFile>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorin::test {

WatchedFifo::WatchedFifo(const QString &path)
    : m_path(path)
    , m_made(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0)
{
    if (m_made)
        m_watch = std::thread([this] { watch(); });
}

WatchedFifo::~WatchedFifo()
{
    m_stopping = true;
    // Joined before the FIFO is removed, so the thread never polls a path that is gone.
    if (m_watch.joinable())
        m_watch.join();
    // When mkfifo failed, whatever is at the path is not this object's and stays.
    if (m_made)
        QFile::remove(m_path);
}

void WatchedFifo::watch()
{
    const QByteArray path = QFile::encodeName(m_path);
    while (!m_stopping) {
        // Opening to write without waiting succeeds only while someone has it open to read.
        const int writer = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) {
            ++m_readers;
            ::close(writer);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace quorin::test
