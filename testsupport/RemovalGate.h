#pragma once

#include <QByteArray>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorin::test {

// Stands in for the deletion of a file the resource cache moved out of the way: every deletion
// waits until the test opens the gate, then deletes the file for real, and the thread each one
// ran on is recorded. Shows that the caller only moved the files (they still exist, moved) and
// that someone else deleted them.
class RemovalGate
{
public:
    explicit RemovalGate(bool open = false);

    // The deletion to hand to the cache or the remover, of a name in an open folder; valid while
    // the gate lives.
    [[nodiscard]] std::function<bool(int folder, const QByteArray &name)> remove();
    void open();
    // The thread of every deletion begun so far, in order.
    [[nodiscard]] std::vector<std::thread::id> threads() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;                    // guarded by m_mutex
    std::vector<std::thread::id> m_threads; // guarded by m_mutex
};

} // namespace quorin::test
