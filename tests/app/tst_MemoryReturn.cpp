#include "app/LargeBufferPool.h"
#include "app/startup/MemoryReturn.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>

using quorin::MemoryReturn;

// The trims that follow leaves: one after a quiet stretch, one at a time, never one lost.
class tst_MemoryReturn : public QObject
{
    Q_OBJECT

private:
    // A trim the test holds until it lets it go, and counts.
    struct HeldTrim
    {
        std::atomic<int> started{0};
        QSemaphore entered;
        QSemaphore release;

        MemoryReturn::Trim function()
        {
            return [this] {
                ++started;
                entered.release();
                release.acquire();
            };
        }
    };

    // Whether a trim is under way once everything posted before now has run.
    static bool trimmingAfterTheQueue(const MemoryReturn &memoryReturn)
    {
        bool reached = false;
        QTimer::singleShot(0, [&reached] { reached = true; });
        if (!QTest::qWaitFor([&reached] { return reached; }, 60000))
            return true;
        return memoryReturn.isTrimming();
    }

private Q_SLOTS:
    void leavesInOneStretchMakeOneTrim_data()
    {
        QTest::addColumn<int>("leaves");
        QTest::newRow("one leave") << 1;
        QTest::newRow("three leaves together") << 3;
    }

    void leavesInOneStretchMakeOneTrim()
    {
        QFETCH(int, leaves);
        std::atomic<int> trims{0};
        MemoryReturn memoryReturn(std::chrono::milliseconds(0), [&trims] { ++trims; });
        QSignalSpy trimmed(&memoryReturn, &MemoryReturn::trimmed);
        for (int leave = 0; leave < leaves; ++leave)
            memoryReturn.noteLeave();
        QVERIFY(!memoryReturn.isTrimming());
        QVERIFY(trimmed.wait(60000));
        QCOMPARE(trims.load(), 1);
        QVERIFY(!trimmingAfterTheQueue(memoryReturn));
        QCOMPARE(trimmed.size(), 1);
        QVERIFY(trimmed.first().at(0).toDouble() >= 0);
    }

    // Leaves while a trim runs ask for one more after it, however many they are; a leave after
    // that asks for a third.
    void leavesDuringATrimMakeOneMore()
    {
        HeldTrim held;
        MemoryReturn memoryReturn(std::chrono::milliseconds(0), held.function());
        // A failed check must not leave a trim held: the object waits for it as it goes.
        const auto letGo = qScopeGuard([&held] { held.release.release(16); });
        QSignalSpy trimmed(&memoryReturn, &MemoryReturn::trimmed);

        memoryReturn.noteLeave();
        QVERIFY(QTest::qWaitFor([&held] { return held.entered.tryAcquire(); }, 60000));
        memoryReturn.noteLeave();
        memoryReturn.noteLeave();
        QCOMPARE(held.started.load(), 1);
        held.release.release();
        QVERIFY(QTest::qWaitFor([&held] { return held.entered.tryAcquire(); }, 60000));
        QCOMPARE(trimmed.size(), 1);
        QCOMPARE(held.started.load(), 2);
        held.release.release();
        QVERIFY(QTest::qWaitFor([&trimmed] { return trimmed.size() == 2; }, 60000));
        QVERIFY(!trimmingAfterTheQueue(memoryReturn));

        memoryReturn.noteLeave();
        QVERIFY(QTest::qWaitFor([&held] { return held.entered.tryAcquire(); }, 60000));
        held.release.release();
        QVERIFY(QTest::qWaitFor([&trimmed] { return trimmed.size() == 3; }, 60000));
        QCOMPARE(held.started.load(), 3);
    }

    // A leave soon after a trim waits until the spacing since it has passed; without a spacing it
    // trims after the quiet as before.
    void aLeaveSoonAfterATrimWaitsForTheSpacing_data()
    {
        QTest::addColumn<int>("spacingMs");
        QTest::addColumn<int>("trimsAfterTheSecondLeave");
        QTest::newRow("no spacing") << 0 << 2;
        QTest::newRow("a minute apart") << 60000 << 1;
    }

    void aLeaveSoonAfterATrimWaitsForTheSpacing()
    {
        QFETCH(int, spacingMs);
        QFETCH(int, trimsAfterTheSecondLeave);
        std::atomic<int> trims{0};
        MemoryReturn memoryReturn(std::chrono::milliseconds(0), [&trims] { ++trims; });
        memoryReturn.setSpacing(std::chrono::milliseconds(spacingMs));
        QSignalSpy trimmed(&memoryReturn, &MemoryReturn::trimmed);
        memoryReturn.noteLeave();
        QVERIFY(trimmed.wait(60000));

        memoryReturn.noteLeave();
        if (trimsAfterTheSecondLeave == 2)
            QVERIFY(trimmed.wait(60000));
        // The quiet of 0 ms has run out by the time the queue has: a trim would have started.
        QVERIFY(!trimmingAfterTheQueue(memoryReturn));
        QCOMPARE(trims.load(), trimsAfterTheSecondLeave);
        // Waiting, and for no longer than the spacing (however late the machine came to this check),
        // give or take the 5 % a coarse timer may add.
        if (spacingMs > 0)
            QVERIFY2(memoryReturn.msUntilTrim() > 0 &&
                         memoryReturn.msUntilTrim() <= spacingMs + spacingMs / 20,
                     qPrintable(QString::number(memoryReturn.msUntilTrim())));
        else
            QCOMPARE(memoryReturn.msUntilTrim(), -1);
    }

    // The trim runs off the GUI thread: a held one leaves the event loop turning.
    void aTrimNeverHoldsTheEventLoop()
    {
        HeldTrim held;
        MemoryReturn memoryReturn(std::chrono::milliseconds(0), held.function());
        // A failed check must not leave a trim held: the object waits for it as it goes.
        const auto letGo = qScopeGuard([&held] { held.release.release(16); });
        memoryReturn.noteLeave();
        QVERIFY(QTest::qWaitFor([&held] { return held.entered.tryAcquire(); }, 60000));
        QVERIFY(memoryReturn.isTrimming());
        bool turned = false;
        QTimer::singleShot(0, [&turned] { turned = true; });
        QVERIFY(QTest::qWaitFor([&turned] { return turned; }, 60000));
    }

    // The client's own trim frees the large buffers kept for the next lecture with the arenas'
    // pages, each time: an idle client holds none of them.
    void theClientsTrimFreesTheKeptBuffers()
    {
        quorin::LargeBufferPool &pool = quorin::LargeBufferPool::shared();
        pool.setLimit(quorin::LargeBufferPool::kClientLimitBytes);
        MemoryReturn memoryReturn(std::chrono::milliseconds(0));
        QSignalSpy trims(&memoryReturn, &MemoryReturn::trimmed);
        for (int use = 1; use <= 3; ++use) {
            QByteArray room = pool.take(4 * quorin::LargeBufferPool::kSmallestBytes);
            room.fill('x', quorin::LargeBufferPool::kSmallestBytes);
            pool.give(std::move(room));
            QCOMPARE(pool.keptCount(), 1);
            memoryReturn.noteLeave();
            QVERIFY(trims.wait(60000));
            QCOMPARE(trims.size(), use);
            QCOMPARE(pool.keptCount(), 0);
        }
    }
};

QTEST_GUILESS_MAIN(tst_MemoryReturn)
#include "tst_MemoryReturn.moc"
