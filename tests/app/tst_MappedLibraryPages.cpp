/*
 * Tests which pages of file mappings the process may hand back to the kernel, and that library
 * code keeps running after they go. Made-up smaps texts and bit patterns go straight to the static
 * selection functions, so those rows touch no real mapping. The live tests take a first snapshot
 * with now(), then load, read or map something, and call releaseSince() on a second snapshot with
 * the first as its argument. Resident sizes are read from /proc/self/smaps. A library test has to
 * start with a library that is not in the process yet, so it skips when unloadedLibrary() finds
 * none.
 */
#include "app/startup/MappedLibraryPages.h"

#include <QBitArray>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QTest>
#include <dlfcn.h>
#include <sys/mman.h>

using quorin::MappedLibraryPages;

namespace {

// One mapping of a smaps text, with the fields the selection reads.
QByteArray mapping(const char *range, const char *permissions, const char *path, int rssKiB,
                   int anonymousKiB = 0, int privateDirtyKiB = 0)
{
    // The last two counters default to zero, which describes pages the process has only read. An
    // empty path leaves a header of five fields, as the kernel writes it for an anonymous mapping.
    return QByteArray(range) + ' ' + permissions + " 00000000 08:01 1234      " + path + '\n' +
           "Size:               64 kB\n" + "Rss:                " + QByteArray::number(rssKiB) + " kB\n" +
           "Private_Dirty:      " + QByteArray::number(privateDirtyKiB) + " kB\n" +
           "Anonymous:          " + QByteArray::number(anonymousKiB) + " kB\n" + "VmFlags: rd ex mr mw me\n";
}

// The resident kilobytes of the process's mappings of a path.
qint64 residentKiBOf(const QByteArray &path)
{
    // Adds up the Rss lines under every header that names the path, since the loader maps one
    // library as several segments. The answer is -1 when smaps cannot be opened, so a check for
    // more than zero fails then too.
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    qint64 resident = 0;
    bool ofPath = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A header has at least five fields and starts with an address range. "VmFlags: rd ex mr
        // mw me" has six fields as well, but its first one holds no dash and ends with a colon.
        // The sixth field of a header is the path, so an anonymous mapping switches ofPath off and
        // its Rss is not counted.
        if (fields.size() >= 5 && fields.at(0).contains('-') && !fields.at(0).endsWith(':'))
            ofPath = fields.size() > 5 && fields.at(5) == path;
        else if (ofPath && line.startsWith("Rss:"))
            resident += fields.value(1).toLongLong();
    }
    return resident;
}

// The largest read-only mapping of a path that holds none of the process's own pages.
MappedLibraryPages::Region regionOf(const QByteArray &path)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    // With no earlier starts given, no mapping is ruled out as mapped before, and only the other
    // rules of releasable() narrow the list.
    const QList<MappedLibraryPages::Region> regions = MappedLibraryPages::releasable(smaps.readAll(), {});
    MappedLibraryPages::Region largest;
    for (const MappedLibraryPages::Region &region : regions) {
        if (region.path == path && region.end - region.start > largest.end - largest.start)
            largest = region;
    }
    return largest;
}

// A system library this program has not loaded, and a function of it that answers a text.
struct Library
{
    QByteArray path;
    QByteArray function;
};

// The caller loads the library itself, so that the mapping happens after a snapshot the caller has
// taken. An empty path in the result means that each candidate is absent or already loaded.
Library unloadedLibrary()
{
    const Library candidates[] = {{"/usr/lib/x86_64-linux-gnu/libsqlite3.so.0", "sqlite3_libversion"},
                                  {"/usr/lib/x86_64-linux-gnu/libexpat.so.1", "XML_ExpatVersion"},
                                  {"/usr/lib/x86_64-linux-gnu/libbz2.so.1.0", "BZ2_bzlibVersion"}};
    for (const Library &candidate : candidates) {
        if (!QFile::exists(QString::fromLatin1(candidate.path)))
            continue;
        // RTLD_NOLOAD loads nothing and gives a handle only if the library is already in the
        // process. That handle counts as one more reference, which dlclose() gives back.
        if (void *loaded = dlopen(candidate.path.constData(), RTLD_LAZY | RTLD_NOLOAD)) {
            dlclose(loaded);
            continue;
        }
        return candidate;
    }
    return {};
}

} // namespace

// The pages of libraries loaded after a moment, which the process only read, handed back: what it
// wrote, a file that is not a library, and anything mapped before, never.
class tst_MappedLibraryPages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void onlyUnwrittenReadOnlyLibraryPagesMappedSinceAreChosen_data()
    {
        QTest::addColumn<QByteArray>("smaps");
        QTest::addColumn<bool>("chosen");

        const char *lib = "/usr/lib/libx.so.1";
        QTest::newRow("code") << mapping("7f0000000000-7f0000010000", "r-xp", lib, 40) << true;
        QTest::newRow("read-only data") << mapping("7f0000000000-7f0000010000", "r--p", lib, 12) << true;
        // Relocation writes into such pages before they are made read-only, so all 12 kB are the
        // process's own copies and could not be read again from the file.
        QTest::newRow("relocated read-only data")
            << mapping("7f0000000000-7f0000010000", "r--p", lib, 12, 12, 12) << false;
        // Private_Dirty alone rules the mapping out, even with Anonymous at zero.
        QTest::newRow("written, no longer anonymous")
            << mapping("7f0000000000-7f0000010000", "r--p", lib, 12, 0, 4) << false;
        QTest::newRow("writable data") << mapping("7f0000000000-7f0000010000", "rw-p", lib, 4) << false;
        QTest::newRow("shared file") << mapping("7f0000000000-7f0000010000", "r--s", "/tmp/shared", 8)
                                     << false;
        QTest::newRow("nothing resident") << mapping("7f0000000000-7f0000010000", "r-xp", lib, 0) << false;
        QTest::newRow("mapped before") << mapping("7f0000020000-7f0000030000", "r-xp", lib, 40) << false;
        QTest::newRow("heap") << mapping("55d000000000-55d000100000", "rw-p", "[heap]", 400) << false;
        QTest::newRow("anonymous") << mapping("7f0000000000-7f0000010000", "r--p", "", 4) << false;
        // The name starts with a slash as a library's path does, so a check for a leading slash
        // alone would let it through.
        QTest::newRow("memory file") << mapping("7f0000000000-7f0000010000", "r--p",
                                                "/memfd:JSGCHeap (deleted)", 4)
                                     << false;
        QTest::newRow("deleted file")
            << mapping("7f0000000000-7f0000010000", "r-xp", "/usr/lib/old.so (deleted)", 4) << false;
    }

    void onlyUnwrittenReadOnlyLibraryPagesMappedSinceAreChosen()
    {
        QFETCH(QByteArray, smaps);
        QFETCH(bool, chosen);
        // Only the "mapped before" row starts at this address. Its permissions, path and resident
        // size equal those of the "code" row, so the start is what refuses it.
        const QSet<quintptr> earlier{quintptr(0x7f0000020000)};

        const QList<MappedLibraryPages::Region> regions = MappedLibraryPages::releasable(smaps, earlier);

        QCOMPARE(regions.size(), chosen ? 1 : 0);
        if (chosen) {
            QCOMPARE(regions.first().start, quintptr(0x7f0000000000));
            QCOMPARE(regions.first().end, quintptr(0x7f0000010000));
            QCOMPARE(regions.first().path, QByteArray("/usr/lib/libx.so.1"));
            QVERIFY(regions.first().residentBytes > 0);
        }
    }

    void fileMappingsAreKnownByTheirStart()
    {
        // The heap has no file and is left out. The last mapping holds 4 kB of the process's own
        // pages and is listed all the same: a start tells what was mapped, not what can be
        // released.
        const QByteArray smaps = mapping("7f0000000000-7f0000010000", "r-xp", "/usr/lib/libx.so.1", 40) +
                                 mapping("55d000000000-55d000100000", "rw-p", "[heap]", 400) +
                                 mapping("7f0000020000-7f0000030000", "r--p", "/usr/lib/libx.so.1", 4, 4, 4);
        QCOMPARE(MappedLibraryPages::fileMappingStarts(smaps),
                 (QSet<quintptr>{quintptr(0x7f0000000000), quintptr(0x7f0000020000)}));
    }

    // A library loaded after the moment gives back the pages it was read into, and works on: its
    // pages come back when it runs.
    void aLibraryLoadedSinceGivesItsPagesBackAndWorksOn()
    {
        const Library library = unloadedLibrary();
        if (library.path.isEmpty())
            QSKIP("no system library left that this program has not loaded");
        // Taken before dlopen(), so that the library's mappings count as new.
        const MappedLibraryPages before = MappedLibraryPages::now();
        void *handle = dlopen(library.path.constData(), RTLD_NOW);
        QVERIFY2(handle, dlerror());
        using Version = const char *(*)();
        const auto version = reinterpret_cast<Version>(dlsym(handle, library.function.constData()));
        QVERIFY(version);
        // Copies the text out of the library's pages, so the comparison at the end sets what is
        // read after the release against what was read before it.
        const QByteArray answered(version());
        // The process maps the file the name leads to.
        const QByteArray mapped =
            QFile::encodeName(QFileInfo(QString::fromLatin1(library.path)).canonicalFilePath());
        const qint64 residentBefore = residentKiBOf(mapped);
        QVERIFY(residentBefore > 0);

        const qint64 released = MappedLibraryPages::now().releaseSince(before);

        QVERIFY(released > 0);
        QVERIFY2(
            residentKiBOf(library.path) < residentBefore,
            qPrintable(QStringLiteral("%1 -> %2 KiB").arg(residentBefore).arg(residentKiBOf(library.path))));
        QCOMPARE(QByteArray(version()), answered);
        dlclose(handle);
    }

    void onlyPagesFirstResidentSinceAreChosen_data()
    {
        QTest::addColumn<QBitArray>("before");
        QTest::addColumn<QBitArray>("now");
        QTest::addColumn<QList<qsizetype>>("runs");

        // The leftmost character is page 0: "1010" has pages 0 and 2 resident.
        const auto bits = [](const char *pattern) {
            QBitArray array(qsizetype(qstrlen(pattern)));
            for (qsizetype page = 0; page < array.size(); ++page)
                array.setBit(page, pattern[page] == '1');
            return array;
        };
        // runs: (first page, count) pairs, flattened.
        QTest::newRow("nothing new") << bits("1100") << bits("1100") << QList<qsizetype>{};
        QTest::newRow("one page") << bits("1000") << bits("1010") << QList<qsizetype>{2, 1};
        QTest::newRow("a run") << bits("0000") << bits("0111") << QList<qsizetype>{1, 3};
        // Pages 0, 1, 3 and 4 are new and page 2 was resident already, which gives the runs (0, 2)
        // and (3, 2).
        QTest::newRow("runs split by a page resident before")
            << bits("00100") << bits("11111") << QList<qsizetype>{0, 2, 3, 2};
        // Page 0 went away, page 1 was resident both times, and only page 3 is new.
        QTest::newRow("a page gone since is no run")
            << bits("1100") << bits("0101") << QList<qsizetype>{3, 1};
        // No clear bit follows this run, so the end of the array has to close it.
        QTest::newRow("last page") << bits("000") << bits("001") << QList<qsizetype>{2, 1};
        // A region mapped anew at the same address, or one whose pages could not be read.
        QTest::newRow("another size") << bits("00") << bits("111") << QList<qsizetype>{};
        // A null QBitArray has size 0, so this row and the next have no second state to compare
        // page by page.
        QTest::newRow("not read before") << QBitArray() << bits("111") << QList<qsizetype>{};
        QTest::newRow("not read now") << bits("000") << QBitArray() << QList<qsizetype>{};
    }

    void onlyPagesFirstResidentSinceAreChosen()
    {
        QFETCH(QBitArray, before);
        QFETCH(QBitArray, now);
        QFETCH(QList<qsizetype>, runs);

        QList<qsizetype> flattened;
        for (const auto &[first, count] : MappedLibraryPages::newlyResidentRuns(before, now))
            flattened << first << count;

        QCOMPARE(flattened, runs);
    }

    // A library loaded before the moment gives back the pages first read since, keeps those it held
    // then, and works on.
    void aLibraryLoadedBeforeGivesBackOnlyThePagesReadSince()
    {
        const Library library = unloadedLibrary();
        if (library.path.isEmpty())
            QSKIP("no system library left that this program has not loaded");
        // Two snapshots divide this test. This one predates the library, so a release against it
        // clears out what loading read; the later one, moment, finds the library mapped with some
        // pages resident.
        const MappedLibraryPages unloaded = MappedLibraryPages::now();
        void *handle = dlopen(library.path.constData(), RTLD_NOW);
        QVERIFY2(handle, dlerror());
        using Version = const char *(*)();
        const auto version = reinterpret_cast<Version>(dlsym(handle, library.function.constData()));
        QVERIFY(version);
        const QByteArray mapped =
            QFile::encodeName(QFileInfo(QString::fromLatin1(library.path)).canonicalFilePath());
        // Loaded, then read afresh: only what the call reads is resident at the moment.
        (void)MappedLibraryPages::now().releaseSince(unloaded);
        const QByteArray answered(version());
        const qint64 heldAtTheMoment = residentKiBOf(mapped);
        QVERIFY(heldAtTheMoment > 0);
        // Has to come after version() and before the loop below: the pages resident here are the
        // ones that must be kept.
        const MappedLibraryPages moment = MappedLibraryPages::now();

        // Nothing read since: what it held stays.
        (void)MappedLibraryPages::now().releaseSince(moment);
        QCOMPARE(residentKiBOf(mapped), heldAtTheMoment);

        // Its pages read since, as a later use reads them, go back.
        volatile char sum = 0;
        // One mapping is enough to read from, and the largest gives the best chance of pages that
        // version() did not bring in.
        const MappedLibraryPages::Region whole = regionOf(mapped);
        QVERIFY(whole.end > whole.start);
        // One byte in each 4096 is enough to bring its page in, so a region of 0x10000 bytes takes
        // 16 reads. The volatile accesses keep the compiler from dropping reads whose sum goes
        // unused.
        for (quintptr page = whole.start; page < whole.end; page += 4096)
            sum = char(sum + *reinterpret_cast<const volatile char *>(page));
        QVERIFY(residentKiBOf(mapped) > heldAtTheMoment);
        const qint64 released = MappedLibraryPages::now().releaseSince(moment);

        QVERIFY(released > 0);
        // Equal, not merely smaller: a lower figure would mean that pages held at the moment went
        // too.
        QCOMPARE(residentKiBOf(mapped), heldAtTheMoment);
        QCOMPARE(QByteArray(version()), answered);
        dlclose(handle);
    }

    // What the process wrote into a private mapping of a file, and a mapped file that is no
    // library, stay as they are.
    void writtenPagesAndOtherFilesStay()
    {
        QTemporaryFile file;
        QVERIFY(file.open());
        QVERIFY(file.write(QByteArray(64 * 1024, 'f')) == 64 * 1024);
        // The bytes must be in the file before it is mapped, as touching a mapped page beyond the
        // file's end raises SIGBUS.
        QVERIFY(file.flush());
        const MappedLibraryPages before = MappedLibraryPages::now();
        void *written = mmap(nullptr, 64 * 1024, PROT_READ | PROT_WRITE, MAP_PRIVATE, int(file.handle()), 0);
        QVERIFY(written != MAP_FAILED);
        // With MAP_PRIVATE this write gives the process its own copy of the first page, while the
        // file keeps its 'f' there.
        static_cast<char *>(written)[100] = 'w';
        // Read-only afterwards: it still holds the process's own page.
        QCOMPARE(mprotect(written, 64 * 1024, PROT_READ), 0);
        // A second mapping of the same file, never written, so only its not being a library keeps
        // its pages in place.
        void *read = mmap(nullptr, 64 * 1024, PROT_READ, MAP_PRIVATE, int(file.handle()), 0);
        QVERIFY(read != MAP_FAILED);
        volatile char sum = 0;
        for (int offset = 0; offset < 64 * 1024; offset += 4096)
            sum = char(sum + static_cast<const char *>(read)[offset]);
        const qint64 residentBefore = residentKiBOf(QFile::encodeName(file.fileName()));

        (void)MappedLibraryPages::now().releaseSince(before);

        // Had the copied page been dropped, this read would fetch the file's page again and find
        // 'f'.
        QCOMPARE(static_cast<const char *>(written)[100], 'w');
        QCOMPARE(residentKiBOf(QFile::encodeName(file.fileName())), residentBefore);
        munmap(read, 64 * 1024);
        munmap(written, 64 * 1024);
    }
};

QTEST_GUILESS_MAIN(tst_MappedLibraryPages)
#include "tst_MappedLibraryPages.moc"
