/*
 * Holds deletions on a condition variable whose mutex also guards the flag and the thread list;
 * once opened, the gate stays open.
 */
#include "testsupport/RemovalGate.h"

#include <fcntl.h>
#include <unistd.h>

namespace quorin::test {

RemovalGate::RemovalGate(bool open)
    : m_open(open)
{
}

std::function<bool(int folder, const QByteArray &name)> RemovalGate::remove()
{
    return [this](int folder, const QByteArray &name) {
        std::unique_lock lock(m_mutex);
        // Noted before the wait, so threads() also shows deletions still held.
        m_threads.push_back(std::this_thread::get_id());
        // Waiting gives up the mutex, so open() and threads() can run meanwhile.
        m_opened.wait(lock, [this] { return m_open; });
        lock.unlock();
        return ::unlinkat(folder, name.constData(), 0) == 0;
    };
}

void RemovalGate::open()
{
    {
        const std::lock_guard locker(m_mutex);
        m_open = true;
    }
    m_opened.notify_all();
}

std::vector<std::thread::id> RemovalGate::threads() const
{
    const std::lock_guard locker(m_mutex);
    return m_threads;
}

} // namespace quorin::test
