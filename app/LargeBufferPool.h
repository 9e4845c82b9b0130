#pragma once

#include <QByteArray>
#include <QMutex>
#include <vector>

namespace quorin {

// Keeps large buffers a lecture gave up so that the next lecture takes them again with their pages
// still in place, instead of having a fresh block mapped and every page of it faulted in.
//
// A block this large lies above malloc's mapping threshold (MallocTuning): freed, it goes back to
// the system at once, and the next one is mapped and faulted in afresh, page by page. What the pool
// keeps is bounded (limitBytes) and freed whenever the arenas' free pages are handed back
// (MemoryReturn's trim, which follows every leave), so an idle client holds none of it. Safe to
// use from any thread.
class LargeBufferPool
{
public:
    // Smaller buffers come from an arena, which keeps their pages anyway.
    static constexpr qsizetype kSmallestBytes = 1024 * 1024;
    // A stream's read-ahead (17 MiB) beside a large document's answer (a 24 MiB lecture book), or
    // two streams' read-ahead: a document given back while a stream's room is kept is kept too.
    static constexpr qsizetype kClientLimitBytes = 48 * 1024 * 1024;

    explicit LargeBufferPool(qsizetype limitBytes);

    // The client's pool.
    [[nodiscard]] static LargeBufferPool &shared();

    // An empty buffer with room for at least `capacity` bytes: a kept one when one is large
    // enough, else a fresh one; always a fresh one for less than kSmallestBytes.
    [[nodiscard]] QByteArray take(qsizetype capacity);
    // Keeps the buffer's room for a later take, when it is large enough, held by nothing else and
    // fits in the limit; else it is freed here. Its bytes are dropped either way.
    void give(QByteArray &&buffer);
    // Frees every kept buffer; the bytes freed.
    qsizetype releaseAll();
    // 0 keeps nothing from then on (and frees what is kept).
    void setLimit(qsizetype limitBytes);

    [[nodiscard]] qsizetype keptBytes() const;
    [[nodiscard]] int keptCount() const;

private:
    mutable QMutex m_mutex;
    std::vector<QByteArray> m_kept; // guarded by m_mutex
    qsizetype m_keptBytes = 0;      // guarded by m_mutex
    qsizetype m_limitBytes;         // guarded by m_mutex
};

} // namespace quorin
