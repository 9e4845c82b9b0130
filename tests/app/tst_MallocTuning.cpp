#include "app/MallocTuning.h"
#include "testsupport/GlibcMalloc.h"

#include <QTest>
#include <cstdlib>

#if QUORIN_GLIBC_MALLOC
#include <malloc.h>
#endif

// glibc as the client's start-up leaves it: this program applies the setting first in main, as
// the start-up does, and then meets it as the client's buffers do.
class tst_MallocTuning : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A large block freed does not move the size from which blocks are mapped on their own: a
    // later one of a quarter of its size, at the start-up's threshold, is still mapped, and goes
    // back to the system when freed.
    void largeBlocksStayMappedAfterALargerOneWasFreed()
    {
#if QUORIN_GLIBC_MALLOC
        // Written to, through volatile pointers: the compiler would drop an unused pair of
        // malloc and free.
        constexpr size_t threshold = MallocTuning::kMmapThresholdBytes;
        char *volatile large = static_cast<char *>(std::malloc(4 * threshold));
        QVERIFY(large);
        large[0] = 1;
        std::free(large);
        const size_t mappedBefore = mallinfo2().hblks;
        char *volatile block = static_cast<char *>(std::malloc(threshold));
        QVERIFY(block);
        block[0] = 1;
        QCOMPARE(mallinfo2().hblks, mappedBefore + 1);
        std::free(block);
        QCOMPARE(mallinfo2().hblks, mappedBefore);
#else
        QSKIP(QUORIN_NO_GLIBC_MALLOC_REASON);
#endif
    }
};

int main(int argc, char **argv)
{
    // First, as in the client: before the test framework or anything else starts a thread.
    MallocTuning::applyAtStartup();
    tst_MallocTuning test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_MallocTuning.moc"
