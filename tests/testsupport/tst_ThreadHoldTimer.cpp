#include "testsupport/ThreadHoldTimer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>
#include <atomic>
#include <pthread.h>
#include <sched.h>
#include <thread>

using quorin::test::ThreadHoldTimer;

namespace {

// Pins the calling thread to one processor while it lives, and lets it run on all it had again.
class PinnedToProcessor
{
public:
    explicit PinnedToProcessor(int processor)
    {
        pthread_getaffinity_np(pthread_self(), sizeof(m_before), &m_before);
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

void spinFor(qint64 ms)
{
    QElapsedTimer passed;
    passed.start();
    while (passed.elapsed() < ms) {
    }
}

} // namespace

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
    // count as the measured thread holding anything.
    void anotherThreadsTurnDoesNotCount()
    {
        if (!QFile(QStringLiteral("/proc/thread-self/schedstat")).open(QIODevice::ReadOnly))
            QSKIP("The kernel tells no thread's wait for a processor here; every hold counts in full.");
        const int processor = sched_getcpu();
        QVERIFY(processor >= 0);
        PinnedToProcessor pinned(processor);
        QVERIFY(pinned.pinned());
        std::atomic_bool stop{false};
        std::atomic_bool running{false};
        std::thread rival([&] {
            PinnedToProcessor rivalPinned(processor);
            running = rivalPinned.pinned();
            while (!stop) {
            }
        });
        QTRY_VERIFY(running);
        QElapsedTimer passed;
        passed.start();
        ThreadHoldTimer held;
        held.start();
        spinFor(400);
        const double heldMs = held.elapsedMs();
        const qint64 passedMs = passed.elapsed();
        stop = true;
        rival.join();
        QVERIFY2(heldMs < passedMs * 0.8,
                 qPrintable(QStringLiteral("held %1 ms of %2 ms").arg(heldMs).arg(passedMs)));
    }
};

QTEST_GUILESS_MAIN(tst_ThreadHoldTimer)
#include "tst_ThreadHoldTimer.moc"
