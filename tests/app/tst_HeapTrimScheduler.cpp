#include "app/HeapTrimScheduler.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>

// A trim that counts its runs and notes the thread it ran on; held, each run waits for a release.
class CountingTrim
{
public:
    HeapTrimScheduler::Trim function()
    {
        return [this] {
            runs.fetch_add(1);
            thread.store(QThread::currentThread());
            started.release();
            if (held)
                releases.acquire();
            return true;
        };
    }

    std::atomic<int> runs{0};
    std::atomic<QThread *> thread{nullptr};
    QSemaphore started;
    QSemaphore releases;
    bool held = false;
};

class tst_HeapTrimScheduler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Leaves in one turn of the event loop make one trim, off the GUI thread, and nothing waits
    // after it.
    void leavesTogetherMakeOneTrim()
    {
        CountingTrim trim;
        HeapTrimScheduler scheduler(trim.function());
        scheduler.setQuietMs(0);
        QSignalSpy trimmed(&scheduler, &HeapTrimScheduler::trimmed);
        for (int leave = 0; leave < 3; ++leave)
            scheduler.requestTrim();
        QVERIFY(scheduler.isPending());
        QVERIFY(trimmed.wait(60000));
        QCOMPARE(trim.runs.load(), 1);
        QVERIFY(trim.thread.load() != QThread::currentThread());
        QCOMPARE(trimmed.first().at(1).toBool(), true);
        QVERIFY(!scheduler.isPending());
    }

    // A leave while a trim runs is not lost: one more trim follows the running one, however many
    // leaves came meanwhile.
    void aLeaveDuringATrimMakesOneMore()
    {
        CountingTrim trim;
        trim.held = true;
        HeapTrimScheduler scheduler(trim.function());
        scheduler.setQuietMs(0);
        QSignalSpy trimmed(&scheduler, &HeapTrimScheduler::trimmed);
        scheduler.requestTrim();
        QVERIFY(QTest::qWaitFor([&] { return trim.started.tryAcquire(); }, 60000));
        scheduler.requestTrim();
        scheduler.requestTrim();
        trim.releases.release(2);
        QVERIFY(QTest::qWaitFor([&] { return trimmed.size() == 2; }, 60000));
        QVERIFY(!scheduler.isPending());
        QCOMPARE(trim.runs.load(), 2);
    }

    // Switched off, a leave starts nothing, and a trim already waiting for its quiet is dropped.
    void offDropsLeaves()
    {
        CountingTrim trim;
        HeapTrimScheduler scheduler(trim.function());
        scheduler.setQuietMs(0);
        QSignalSpy trimmed(&scheduler, &HeapTrimScheduler::trimmed);
        scheduler.requestTrim();
        scheduler.setEnabled(false);
        QVERIFY(!scheduler.isPending());
        scheduler.requestTrim();
        QVERIFY(!scheduler.isPending());
        // The trim after switching back on is the first and only one.
        scheduler.setEnabled(true);
        scheduler.requestTrim();
        QVERIFY(trimmed.wait(60000));
        QCOMPARE(trim.runs.load(), 1);
    }

    // The process-wide scheduler trims glibc's heaps; it reports the trim and whether memory went.
    void theProcessHeapIsTrimmed()
    {
        HeapTrimScheduler *scheduler = HeapTrimScheduler::instance();
        scheduler->setQuietMs(0);
        QSignalSpy trimmed(scheduler, &HeapTrimScheduler::trimmed);
        scheduler->requestTrim();
        QVERIFY(trimmed.wait(60000));
        QVERIFY(trimmed.first().at(0).toLongLong() >= 0);
        scheduler->setQuietMs(HeapTrimScheduler::kQuietMs);
    }
};

QTEST_GUILESS_MAIN(tst_HeapTrimScheduler)
#include "tst_HeapTrimScheduler.moc"
