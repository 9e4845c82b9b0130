#include "app/MallocTuning.h"

#include <QByteArray>
#include <QTest>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// glibc as the client's start-up leaves it: this program applies the settings first in main, as
// the start-up does, and then meets them as the client's threads and buffers do.
class tst_MallocTuning : public QObject
{
    Q_OBJECT

private:
#if defined(__GLIBC__)
    // How many arenas malloc keeps, from its own report.
    static int arenaCount()
    {
        char *text = nullptr;
        size_t length = 0;
        FILE *stream = open_memstream(&text, &length);
        if (!stream)
            return -1;
        malloc_info(0, stream);
        std::fclose(stream);
        const QByteArray report(text, qsizetype(length));
        std::free(text);
        return int(report.count("<heap nr="));
    }
#endif

private Q_SLOTS:
    // Many threads allocating at once, as a lecture's player, decoders and transfers do, share
    // the bounded arenas instead of each taking one of its own.
    void threadsShareTheBoundedArenas()
    {
#if defined(__GLIBC__)
        constexpr int Threads = 12;
        std::barrier allocated(Threads);
        std::vector<std::thread> threads;
        for (int index = 0; index < Threads; ++index) {
            threads.emplace_back([&allocated] {
                char *volatile block = static_cast<char *>(std::malloc(4096));
                block[0] = 1;
                allocated.arrive_and_wait();
                std::free(block);
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QVERIFY(arenaCount() >= 1);
        QVERIFY2(arenaCount() <= MallocTuning::kArenaLimit, qPrintable(QString::number(arenaCount())));
#else
        QSKIP("glibc's arenas only");
#endif
    }

    // A large block freed does not move the size from which blocks are mapped on their own: a
    // later one of a quarter of its size is still mapped, and goes back to the system when freed.
    void largeBlocksStayMappedAfterALargerOneWasFreed()
    {
#if defined(__GLIBC__)
        // Written to, through volatile pointers: the compiler would drop an unused pair of
        // malloc and free.
        char *volatile large = static_cast<char *>(std::malloc(8 * 1024 * 1024));
        QVERIFY(large);
        large[0] = 1;
        std::free(large);
        const size_t mappedBefore = mallinfo2().hblks;
        char *volatile block = static_cast<char *>(std::malloc(2 * 1024 * 1024));
        QVERIFY(block);
        block[0] = 1;
        QCOMPARE(mallinfo2().hblks, mappedBefore + 1);
        std::free(block);
        QCOMPARE(mallinfo2().hblks, mappedBefore);
#else
        QSKIP("glibc's mapped blocks only");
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
