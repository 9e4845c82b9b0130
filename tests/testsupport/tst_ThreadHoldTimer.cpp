#include "testsupport/ThreadHoldTimer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

using quorin::test::ThreadHoldTimer;

namespace {

// Pins the calling thread to one processor while it lives, and lets it run on all it had again.
class PinnedToProcessor
{
public:
    explicit PinnedToProcessor(int processor)
    {
        pthread_getaffinity_np(pthread_self(), sizeof(m_before), &m_before);
        if (processor < 0)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(processor, &one);
        m_pinned = pthread_setaffinity_np(pthread_self(), sizeof(one), &one) == 0;
    }
    ~PinnedToProcessor() { pthread_setaffinity_np(pthread_self(), sizeof(m_before), &m_before); }
    PinnedToProcessor(const PinnedToProcessor &) = delete;
    PinnedToProcessor &operator=(const PinnedToProcessor &) = delete;

    [[nodiscard]] bool pinned() const { return m_pinned; }

private:
    cpu_set_t m_before{};
    bool m_pinned = false;
};

// Whether the thread sleeps in the kernel now (state S: a lock, a condition, a sleep), as
// /proc/self/task/<id>/stat tells: "<id> (<name>) <state> …", the name in parentheses.
bool sleeping(pid_t thread)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(thread));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype nameEnd = line.lastIndexOf(')');
    return nameEnd >= 0 && line.mid(nameEnd + 2, 1) == "S";
}

void spinFor(qint64 ms)
{
    QElapsedTimer passed;
    passed.start();
    while (passed.elapsed() < ms) {
    }
}

} // namespace

// Pins the calling thread to the processor it runs on, and starts a rival that spins there, for as
// long as it lives.
class RivalOnTheSameProcessor
{
public:
    RivalOnTheSameProcessor()
        : m_processor(sched_getcpu())
        , m_pinned(m_processor)
        , m_thread([this] {
            PinnedToProcessor pinned(m_processor);
            m_running = pinned.pinned();
            while (!m_stop) {
            }
        })
    {
    }
    ~RivalOnTheSameProcessor()
    {
        m_stop = true;
        m_thread.join();
    }
    RivalOnTheSameProcessor(const RivalOnTheSameProcessor &) = delete;
    RivalOnTheSameProcessor &operator=(const RivalOnTheSameProcessor &) = delete;

    // The caller is pinned, and the rival runs beside it.
    [[nodiscard]] bool sharing() const { return m_processor >= 0 && m_pinned.pinned() && m_running; }

private:
    int m_processor;
    PinnedToProcessor m_pinned;
    std::atomic_bool m_stop{false};
    std::atomic_bool m_running{false};
    std::thread m_thread;
};

// The hold the window-responsiveness checks of the player tests measure: what the thread's own work
// and waits cost, never another process's turn on the same processor.
class tst_ThreadHoldTimer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A wait of the thread's own, as a player's state change on the caller's thread, counts in full.
    void aWaitOfItsOwnCounts()
    {
        ThreadHoldTimer held;
        held.start();
        QThread::msleep(150);
        QVERIFY2(held.elapsedMs() >= 150, QByteArray::number(held.elapsedMs()));
    }

    // A busy thread on the same processor takes about half of its time: the turns it had do not
    // count as the measured thread holding anything, whether the rival is another process's or
    // the process's own.
    void anotherThreadsTurnDoesNotCount()
    {
        if (!QFile(QStringLiteral("/proc/thread-self/schedstat")).open(QIODevice::ReadOnly))
            QSKIP("The kernel tells no thread's wait for a processor here; every hold counts in full.");
        const RivalOnTheSameProcessor rival;
        QTRY_VERIFY(rival.sharing());
        QElapsedTimer passed;
        passed.start();
        ThreadHoldTimer held;
        held.start();
        spinFor(400);
        const double heldMs = held.elapsedMs();
        const qint64 passedMs = passed.elapsed();
        QVERIFY2(heldMs < passedMs * 0.8,
                 qPrintable(QStringLiteral("held %1 ms of %2 ms").arg(heldMs).arg(passedMs)));
    }

    // A lock another thread holds keeps the measured thread asleep: all that time counts, though a
    // rival spins on the measured thread's processor all along.
    void aLockHeldByAnotherThreadCountsInFull()
    {
        const RivalOnTheSameProcessor rival;
        QTRY_VERIFY(rival.sharing());

        std::mutex lock;
        std::atomic_bool held{false};
        std::atomic_bool locking{false};
        const pid_t measured = gettid();
        using Clock = std::chrono::steady_clock;
        Clock::time_point asleepAt;
        Clock::time_point releasedAt;
        bool sawItAsleep = false;
        std::thread holder([&] {
            std::unique_lock holding(lock);
            held = true;
            while (!locking)
                std::this_thread::yield();
            // From the moment the measured thread sleeps on the lock until the lock is let go.
            QElapsedTimer bound;
            bound.start();
            while (!(sawItAsleep = sleeping(measured)) && bound.elapsed() < 10000)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            asleepAt = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            releasedAt = Clock::now();
        });
        QTRY_VERIFY(held);
        ThreadHoldTimer timer;
        timer.start();
        locking = true;
        lock.lock();
        const double heldMs = timer.elapsedMs();
        lock.unlock();
        holder.join();
        QVERIFY2(sawItAsleep, "the measured thread never slept on the lock");
        const double asleepMs = std::chrono::duration<double, std::milli>(releasedAt - asleepAt).count();
        QVERIFY2(
            heldMs >= asleepMs,
            qPrintable(QStringLiteral("held %1 ms, asleep on the lock %2 ms").arg(heldMs).arg(asleepMs)));
    }
};

QTEST_GUILESS_MAIN(tst_ThreadHoldTimer)
#include "tst_ThreadHoldTimer.moc"
