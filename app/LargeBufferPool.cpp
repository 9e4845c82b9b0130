#include "app/LargeBufferPool.h"

#include <QMutexLocker>
#include <utility>

namespace quorin {

LargeBufferPool::LargeBufferPool(qsizetype limitBytes)
    : m_limitBytes(limitBytes)
{
}

LargeBufferPool &LargeBufferPool::shared()
{
    // Never destroyed: streams, fetches and controllers that outlive main's return (the proxy's
    // thread, process-wide controllers) still give and take while the statics are destroyed, and
    // this one would often go first, having been made last.
    static auto *const pool = new LargeBufferPool(kClientLimitBytes);
    return *pool;
}

QByteArray LargeBufferPool::take(qsizetype capacity)
{
    // A small need would hold a kept room far larger than it uses, which the next large one then
    // maps and faults in afresh.
    if (capacity >= kSmallestBytes) {
        const QMutexLocker locker(&m_mutex);
        // The smallest that is large enough: a larger one stays for a larger need.
        auto best = m_kept.end();
        for (auto each = m_kept.begin(); each != m_kept.end(); ++each) {
            if (each->capacity() >= capacity && (best == m_kept.end() || each->capacity() < best->capacity()))
                best = each;
        }
        if (best != m_kept.end()) {
            QByteArray found = std::move(*best);
            m_kept.erase(best);
            m_keptBytes -= found.capacity();
            return found;
        }
    }
    QByteArray fresh;
    fresh.reserve(capacity);
    return fresh;
}

void LargeBufferPool::give(QByteArray &&buffer)
{
    QByteArray given = std::move(buffer);
    // Shared, its room is still another's; a front that was removed would shorten the room later
    // appends find.
    if (!given.isDetached() || given.capacity() < kSmallestBytes || given.data_ptr().freeSpaceAtBegin() > 0)
        return;
    given.resize(0);
    const QMutexLocker locker(&m_mutex);
    if (m_keptBytes + given.capacity() > m_limitBytes)
        return;
    m_keptBytes += given.capacity();
    m_kept.push_back(std::move(given));
}

qsizetype LargeBufferPool::releaseAll()
{
    std::vector<QByteArray> freed;
    qsizetype bytes = 0;
    {
        const QMutexLocker locker(&m_mutex);
        freed.swap(m_kept);
        bytes = std::exchange(m_keptBytes, 0);
    }
    // Freed outside the lock: unmapping a large block is a system call.
    freed.clear();
    return bytes;
}

void LargeBufferPool::setLimit(qsizetype limitBytes)
{
    {
        const QMutexLocker locker(&m_mutex);
        m_limitBytes = limitBytes;
    }
    if (limitBytes <= 0)
        releaseAll();
}

qsizetype LargeBufferPool::keptBytes() const
{
    const QMutexLocker locker(&m_mutex);
    return m_keptBytes;
}

int LargeBufferPool::keptCount() const
{
    const QMutexLocker locker(&m_mutex);
    return int(m_kept.size());
}

} // namespace quorin
