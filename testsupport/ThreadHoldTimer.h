#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

namespace quorin::test {

// How long the calling thread was held by what it did since start(): the time that passed, less the
// time the scheduler kept it waiting for a processor. On a loaded machine another process's turn is
// not the code under test holding the window, while a wait of the code's own (a lock, a condition,
// a pipeline's state change) counts in full. Where the kernel does not tell that wait, all the time
// that passed counts.
class ThreadHoldTimer
{
public:
    void start();
    [[nodiscard]] double elapsedMs() const;

private:
    // How long this thread has waited for a processor so far, in nanoseconds; 0 when unknown.
    [[nodiscard]] static qint64 processorWaitNs();

    QElapsedTimer m_passed;
    qint64 m_waitAtStartNs = 0;
};

} // namespace quorin::test
