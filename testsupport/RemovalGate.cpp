#include "testsupport/RemovalGate.h"

#include <QFile>

namespace quorin::test {

RemovalGate::RemovalGate(bool open)
    : m_open(open)
{
}

std::function<bool(const QString &path)> RemovalGate::remove()
{
    return [this](const QString &path) {
        std::unique_lock lock(m_mutex);
        m_threads.push_back(std::this_thread::get_id());
        m_opened.wait(lock, [this] { return m_open; });
        lock.unlock();
        return QFile::remove(path);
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
