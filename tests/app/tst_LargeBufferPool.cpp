#include "app/LargeBufferPool.h"

#include <QTest>

using quorin::LargeBufferPool;

namespace {

constexpr qsizetype MiB = 1024 * 1024;

QByteArray filled(qsizetype capacity)
{
    QByteArray buffer;
    buffer.reserve(capacity);
    buffer.fill('x', capacity / 2);
    return buffer;
}

} // namespace

class tst_LargeBufferPool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepsOnlyWhatCanBeTakenAgain_data()
    {
        QTest::addColumn<qsizetype>("capacity");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<bool>("frontRemoved");
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<bool>("kept");
        QTest::newRow("large, held by nothing else") << 2 * MiB << false << false << 40 * MiB << true;
        QTest::newRow("exactly the limit") << 4 * MiB << false << false << 4 * MiB + 64 << true;
        // An arena keeps a small block's pages anyway.
        QTest::newRow("below the smallest kept")
            << qsizetype(512 * 1024) << false << false << 40 * MiB << false;
        // Its room is still another holder's, whose bytes must stay.
        QTest::newRow("shared with another holder") << 2 * MiB << true << false << 40 * MiB << false;
        // The room before the data is out of reach of appends.
        QTest::newRow("front removed") << 2 * MiB << false << true << 40 * MiB << false;
        QTest::newRow("over the limit") << 2 * MiB << false << false << MiB << false;
        QTest::newRow("nothing kept") << 2 * MiB << false << false << qsizetype(0) << false;
    }

    void keepsOnlyWhatCanBeTakenAgain()
    {
        QFETCH(qsizetype, capacity);
        QFETCH(bool, shared);
        QFETCH(bool, frontRemoved);
        QFETCH(qsizetype, limit);
        QFETCH(bool, kept);
        LargeBufferPool pool(limit);
        QByteArray buffer = filled(capacity);
        if (frontRemoved)
            buffer.remove(0, 1024);
        const QByteArray other = shared ? buffer : QByteArray();
        const QByteArray otherBefore = QByteArray(other.constData(), other.size());
        const char *storage = buffer.constData();
        pool.give(std::move(buffer));
        QCOMPARE(pool.keptCount(), kept ? 1 : 0);
        QCOMPARE(other, otherBefore);
        const QByteArray taken = pool.take(capacity / 2);
        QCOMPARE(taken.size(), 0);
        QVERIFY(taken.capacity() >= capacity / 2);
        // The very room given, with its pages. (A fresh one may well lie where a freed one was.)
        if (kept)
            QCOMPARE(taken.constData(), storage);
        QCOMPARE(pool.keptCount(), 0);
        QCOMPARE(pool.keptBytes(), qsizetype(0));
    }

    void takesTheSmallestThatFits_data()
    {
        QTest::addColumn<qsizetype>("wanted");
        // The capacity of the kept buffer handed out; 0: none fits, a fresh one.
        QTest::addColumn<qsizetype>("fromKept");
        QTest::newRow("smaller than all") << MiB << 4 * MiB;
        QTest::newRow("between two") << 5 * MiB << 8 * MiB;
        QTest::newRow("exactly one") << 16 * MiB << 16 * MiB;
        QTest::newRow("larger than all") << 20 * MiB << qsizetype(0);
        // A small answer's buffer leaves the kept rooms to the large needs they serve.
        QTest::newRow("below the smallest kept") << qsizetype(64 * 1024) << qsizetype(0);
    }

    void takesTheSmallestThatFits()
    {
        QFETCH(qsizetype, wanted);
        QFETCH(qsizetype, fromKept);
        LargeBufferPool pool(40 * MiB);
        qsizetype keptBytes = 0;
        for (const qsizetype capacity : {16 * MiB, 4 * MiB, 8 * MiB}) {
            QByteArray buffer = filled(capacity);
            keptBytes += buffer.capacity();
            pool.give(std::move(buffer));
        }
        QCOMPARE(pool.keptCount(), 3);
        QCOMPARE(pool.keptBytes(), keptBytes);
        const QByteArray taken = pool.take(wanted);
        QVERIFY(taken.capacity() >= wanted);
        QCOMPARE(pool.keptCount(), fromKept > 0 ? 2 : 3);
        if (fromKept > 0) {
            QVERIFY(taken.capacity() < fromKept + 64);
            QCOMPARE(pool.keptBytes(), keptBytes - taken.capacity());
        }
    }

    // Taken and given again, over and over, as one lecture after another does.
    void theSameRoomServesEachUse()
    {
        LargeBufferPool pool(40 * MiB);
        QByteArray first = pool.take(8 * MiB);
        first.append(QByteArray(3 * MiB, 'a'));
        const char *storage = first.constData();
        pool.give(std::move(first));
        for (int use = 2; use <= 3; ++use) {
            QByteArray again = pool.take(8 * MiB);
            QCOMPARE(again.constData(), storage);
            QVERIFY(again.isEmpty());
            again.append(QByteArray(8 * MiB, char('a' + use)));
            // Within the room: not moved.
            QCOMPARE(again.constData(), storage);
            pool.give(std::move(again));
        }
        QCOMPARE(pool.keptCount(), 1);
    }

    void releaseFreesWhatIsKept()
    {
        LargeBufferPool pool(40 * MiB);
        pool.give(filled(2 * MiB));
        pool.give(filled(4 * MiB));
        const qsizetype kept = pool.keptBytes();
        QVERIFY(kept >= 6 * MiB);
        QCOMPARE(pool.releaseAll(), kept);
        QCOMPARE(pool.keptCount(), 0);
        QCOMPARE(pool.keptBytes(), qsizetype(0));
        QCOMPARE(pool.releaseAll(), qsizetype(0));
        // Still keeps after a release.
        pool.give(filled(2 * MiB));
        QCOMPARE(pool.keptCount(), 1);
        // A limit of none frees what is kept and keeps nothing more.
        pool.setLimit(0);
        QCOMPARE(pool.keptCount(), 0);
        pool.give(filled(2 * MiB));
        QCOMPARE(pool.keptCount(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_LargeBufferPool)
#include "tst_LargeBufferPool.moc"
