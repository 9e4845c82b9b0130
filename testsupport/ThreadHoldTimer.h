#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

namespace quorin::test {

// How long the calling thread was held by what it did since start(): the time that passed, less the
// time the scheduler kept it waiting for a processor. Whoever had that processor meanwhile is
// discounted alike: another process, and also the busy threads of the process under test (a
// decoder, a worker), so a window starved of the processor by the client's own work reads as not
// held. A wait the thread sleeps
// through (a lock held by another thread, a condition, a pipeline's state change) counts in full,
// whatever shares the processor meanwhile. A wait by yielding does not: a thread that spins on
// sched_yield or QThread::yieldCurrentThread() stays runnable, so the turns it yields to others
// read as waiting for a processor and are hidden. Where the kernel does not tell that wait, all the
// time that passed counts.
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
