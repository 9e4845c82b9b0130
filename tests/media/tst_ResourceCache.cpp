/*
 * Exercises ResourceCache against real files in a throwaway folder and checks the result twice, on
 * disk and in the diagnostic log. Each test builds its Settings through settings(), which replaces
 * the root, the volume's free space, the timers and the clock, then places files, calls the cache
 * and looks at what remains. Copies that the cache must know from the start are placed before it
 * is constructed; files added later count only after a clean-up. The fixture renews the folder,
 * the fixed time and the log position before every test row, so rows share nothing but the log
 * file. Threads, a gate on background deletion and a separate probe process cover what one thread
 * in one process cannot show.
 */
#include "app/DiagnosticLogger.h"
#include "media/ResourceCache.h"
#include "testsupport/FolderContents.h"
#include "testsupport/LogLineParser.h"
#include "testsupport/LogRecorder.h"
#include "testsupport/ProcessSandbox.h"
#include "testsupport/RemovalGate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

using quorin::test::FolderContents;
using quorin::test::LogLineParser;
using quorin::test::LogRecorder;
using quorin::test::ProcessSandbox;
using quorin::test::RemovalGate;

namespace {

// Typed as qint64 so that products with it stay in 64 bits: 5 * GiB is 5,368,709,120, which no
// 32-bit int can hold.
constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 GiB = 1024 * MiB;
// Only a bound for a wait that ends on its own; no outcome depends on it.
constexpr std::chrono::seconds Patience{60};
// Compared after masking with 0x7077, which keeps Qt's owner, group and other bits and drops the
// 0x0700 bits for the current user. Qt reports those in addition to the owner bits, so an unmasked
// comparison would fail.
constexpr QFileDevice::Permissions OwnerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

const QString SegmentUrl = QStringLiteral("https://media.example/course/lecture/720p/segment-3.ts");

QString url(int index)
{
    return QStringLiteral("https://media.example/v/segment-%1.ts").arg(index);
}

// Works out the expected file stem independently of the cache: UTF-8 bytes, SHA-256, then
// lower-case hex, 64 characters for a key of any length.
QString sha256Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Replaces whatever the file held. Empty bytes are a valid request and give an empty file (0
// written equals 0 asked), which is how the tests create completion markers.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Sparse: the volume's real limits are tested without writing a gigabyte.
bool makeSparseFile(const QString &path, qint64 size)
{
    // The length set by resize() is what QFileInfo::size() reports, so a 1 GiB copy counts in
    // full. Read back, the unwritten bytes are zeros, and partialCopyIsTheDownloadsAlone()
    // compares against exactly that.
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(size);
}

// A file that cannot be opened reads as empty bytes, the same as an empty file. Tests that must
// tell the two apart check for existence as well.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// setFileTime() needs an open file. ReadWrite without Truncate gives it one and leaves the
// contents alone, so a staged file can be aged and still be published with its bytes.
bool setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime);
}

// The marker is an empty file beside the temporary copy; its presence is what declares the copy
// complete.
QString markerOf(const QString &temporaryPath)
{
    return temporaryPath + QStringLiteral(".complete");
}

// The fresh UUID gives every call its own name, so two stagings of one key do not collide. The
// path sits beside the copy in the root and ends in ".part", the text the tests search for to
// prove that no staging file was left.
QString segmentStagingPath(const ResourceCache &cache, const QString &key)
{
    return cache.getTempPath(key) + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::WithoutBraces) +
           QStringLiteral(".part");
}

// A staging file as the proxy leaves it, ready to publish.
QString stage(const ResourceCache &cache, const QString &key, const QByteArray &bytes)
{
    // An empty result means that the file could not be written.
    const QString path = segmentStagingPath(cache, key);
    return writeFile(path, bytes) ? path : QString();
}

// For tests where only the size of the incoming file matters, such as 10,000,000 bytes against a
// full budget.
QString stageSparse(const ResourceCache &cache, const QString &key, qint64 size)
{
    const QString path = segmentStagingPath(cache, key);
    return makeSparseFile(path, size) ? path : QString();
}

// Every file and folder directly in the root whose name contains the text.
QStringList entriesContaining(const QString &root, const QString &text)
{
    // An empty text is contained in every name, so passing one lists the whole folder. The tests
    // use that to show that the folder of files being removed is empty.
    QStringList names;
    for (const QString &name : QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (name.contains(text))
            names.append(name);
    }
    return names;
}

// Without the Subdirectories flag the iterator stays in the folder itself, so files in nested
// folders do not count. Sizes are logical lengths: a sparse file counts in full and an empty
// marker adds nothing.
qint64 bytesOfFilesIn(const QString &root)
{
    qint64 total = 0;
    QDirIterator files(root, QDir::Files);
    while (files.hasNext()) {
        files.next();
        total += files.fileInfo().size();
    }
    return total;
}

} // namespace

// Qt Test calls the private slots by name: init() and cleanup() around every row, and a slot
// ending in _data first to fill the rows of the test it is named after. The helpers above the
// slots are const and only read the three fields, so init() is the one place that sets up a row's
// state.
class tst_ResourceCache : public QObject
{
    Q_OBJECT

private:
    // Owns the row's folder and deletes the whole tree when reset. The caches are locals of the
    // test functions, so they are gone before cleanup() resets it.
    std::unique_ptr<QTemporaryDir> m_folder;
    // The cache's clock and the file ages are both taken from this one instant, so an age of 3600
    // seconds is exactly 3600 to the cache, however long the test runs.
    QDateTime m_now;
    // An index into the list of parsed records, not a byte offset: the number of records the log
    // file already held when the row began.
    qsizetype m_logStart = 0;

    // Lies two levels below the temporary folder, so at the start of a row neither level exists;
    // the cache or placeCopy() has to create them.
    QString cacheRoot() const { return m_folder->filePath(QStringLiteral("downloads/cache")); }

    // The production limits, a volume reporting the given bytes, a fixed "now" and timers far away.
    ResourceCache::Settings settings(std::function<qint64(const QString &)> availableBytes = {}) const
    {
        // Starting from production() keeps the real budget and floor of 1 GiB each, so tests built
        // on these settings check the limits that ship. Tests that need other limits change the
        // returned copy.
        ResourceCache::Settings settings = ResourceCache::Settings::production();
        settings.root = cacheRoot();
        // The default of 5 GiB is well above the 1 GiB floor, so unless a test passes its own
        // volume only the budget can force an eviction.
        settings.availableBytes =
            availableBytes ? std::move(availableBytes) : [](const QString &) { return 5 * GiB; };
        // One hour, far beyond a test's run. A timed clean-up during a test would add its own
        // cleanup_complete record and break the checks that expect exactly one.
        settings.firstCleanupDelayMs = 3600000;
        settings.cleanupPeriodMs = 3600000;
        // Captures the time by value, so the clock stands still and does not refer back to the
        // fixture.
        settings.now = [now = m_now] { return now; };
        return settings;
    }

    // Gives the path without a cache object, which is what allows copies to be placed before one
    // is opened. hashUrl() checks that getTempPath() builds the same name.
    QString temporaryPath(const QString &key) const
    {
        return cacheRoot() + QLatin1Char('/') + sha256Hex(key) + QStringLiteral(".cache.enc");
    }

    // A complete (or, unmarked, an incomplete) temporary copy written at the given age. Placed
    // before the cache opens, as a copy kept from an earlier run; the cache takes in what others
    // add later only at its next clean-up.
    bool placeCopy(const QString &key, qint64 size, qint64 ageSecs, bool marked = true) const
    {
        // The order matters: filling the file sets its modification time to the present, so the
        // age is applied afterwards. The marker comes last and keeps its own time; only the copy
        // itself is aged.
        const QString path = temporaryPath(key);
        return QDir().mkpath(cacheRoot()) && makeSparseFile(path, size) &&
               setModified(path, m_now.addSecs(-ageSecs)) && (!marked || writeFile(markerOf(path), {}));
    }

    // The "cache" records written since the test began, of one event or, with none, of all.
    QList<LogLineParser::Record> cacheRecords(const QString &event = QString()) const
    {
        // The records are read back from the log file, so the ones still waiting to be written
        // have to reach it first.
        if (!DiagnosticLogger::waitUntilWritten(std::chrono::seconds(10)))
            return {};
        QList<LogLineParser::Record> matching;
        // Cuts off the records of earlier rows, since all rows write to the same log file.
        const QList<LogLineParser::Record> records =
            LogLineParser::parseFile(DiagnosticLogger::logFilePath()).mid(m_logStart);
        for (const LogLineParser::Record &record : records) {
            if (record.value(QStringLiteral("category")) == QLatin1String("cache") &&
                (event.isEmpty() || record.event() == event))
                matching.append(record);
        }
        return matching;
    }

    // The one record of an event about one key, as it stands in the file.
    void verifyResourceRecord(const QString &event, const QString &key, const QString &level,
                              const QString &stage = QString()) const
    {
        // Checking the size first also guards constFirst(), which needs a non-empty list. A failed
        // QCOMPARE returns from this helper only: the row is marked as failed, yet the calling
        // test runs on.
        const QList<LogLineParser::Record> records = cacheRecords(event);
        QCOMPARE(records.size(), 1);
        const LogLineParser::Record &record = records.constFirst();
        QCOMPARE(record.value(QStringLiteral("level")), level);
        // The log identifies a resource by its fingerprint, so the key is put through the same
        // function before comparing.
        QCOMPARE(record.value(QStringLiteral("resource_fp")), DiagnosticLogger::fingerprint(key));
        QCOMPARE(record.value(QStringLiteral("stage")), stage);
        // commit_failed is the exception because its only field is resource_fp, as the table in
        // recordsCarryTheirLevelAndFlags_data() states.
        if (event != QLatin1String("commit_failed"))
            QVERIFY(record.contains(QStringLiteral("duration_ms")));
    }

private Q_SLOTS:
    // QStandardPaths builds AppDataLocation from these two names. productionSettings() compares
    // against that location, and processExitsCleanly() expects the same pair, quorin/desktop, in
    // the probe's path.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
        QCoreApplication::setApplicationName(QStringLiteral("desktop"));
        DiagnosticLogger::initialize();
        // publish_complete, publish_reused and cleanup_complete are flagged as detailed-only, and
        // many tests look for them in the file, so detailed logging has to be on before any of
        // them runs.
        QVERIFY(DiagnosticLogger::detailed());
    }

    // Runs before every data row, not just once per test function, so each row gets an empty
    // folder, a new fixed time and a new log position.
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        m_now = QDateTime::currentDateTime();
        // Wait first, count second: a record of the previous row that reached the file after the
        // count would be taken for one of this row.
        QVERIFY(DiagnosticLogger::waitUntilWritten(std::chrono::seconds(10)));
        m_logStart = LogLineParser::parseFile(DiagnosticLogger::logFilePath()).size();
    }

    // Called after a failed row too, so a failure leaves no folder behind for the next one.
    void cleanup() { m_folder.reset(); }

    // Names

    void hashUrl_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("segment") << SegmentUrl;
        QTest::newRow("non-ASCII") << QStringLiteral("https://media.example/دورة/ü.ts");
        // A vault key contains a NUL character. The row shows that the hash covers the whole
        // string and does not stop at the NUL.
        QTest::newRow("vault key") << ResourceCache::vaultKey(QStringLiteral("lecture-1"), SegmentUrl);
        // The empty key is hashed like any other and gets a regular 64-character stem.
        QTest::newRow("empty") << QString();
    }

    void hashUrl()
    {
        QFETCH(QString, key);
        ResourceCache cache(settings());
        const QString stem = ResourceCache::hashUrl(key);

        // The first check compares with an independent hash; length and case are checked on their
        // own because the stem becomes a file name. Both paths share the stem and differ only in
        // the suffix: ".cache.enc" for the temporary copy, ".enc" for the permanent one.
        QCOMPARE(stem, sha256Hex(key));
        QCOMPARE(stem.size(), 64);
        QCOMPARE(stem, stem.toLower());
        QCOMPARE(cache.getTempPath(key),
                 cacheRoot() + QLatin1Char('/') + stem + QStringLiteral(".cache.enc"));
        QCOMPARE(cache.getPermanentPath(key), cacheRoot() + QLatin1Char('/') + stem + QStringLiteral(".enc"));
        // Stable across objects (and so across runs).
        ResourceCache again(settings());
        QCOMPARE(again.getTempPath(key), cache.getTempPath(key));
    }

    void distinctKeysGiveDistinctFiles_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        // Keys are compared as they are, with no folding of letter case.
        QTest::newRow("letter case") << QStringLiteral("https://media.example/v/X.ts")
                                     << QStringLiteral("https://media.example/v/x.ts");
        // %41 is the percent-encoded form of A. A cache that decoded URLs before hashing would
        // give both keys one file.
        QTest::newRow("encoded character") << QStringLiteral("https://media.example/v/%41.ts")
                                           << QStringLiteral("https://media.example/v/A.ts");
        QTest::newRow("two lectures, one URL")
            << ResourceCache::vaultKey(QStringLiteral("lecture-1"), SegmentUrl)
            << ResourceCache::vaultKey(QStringLiteral("lecture-2"), SegmentUrl);
        QTest::newRow("vault key and bare URL")
            << ResourceCache::vaultKey(QStringLiteral("lecture-1"), SegmentUrl) << SegmentUrl;
        QTest::newRow("id and URL do not run together")
            << ResourceCache::vaultKey(QStringLiteral("lecture-1"), QStringLiteral("2https://k"))
            << ResourceCache::vaultKey(QStringLiteral("lecture-12"), QStringLiteral("https://k"));
    }

    void distinctKeysGiveDistinctFiles()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        ResourceCache cache(settings());
        QVERIFY(cache.getTempPath(first) != cache.getTempPath(second));
        QVERIFY(cache.getPermanentPath(first) != cache.getPermanentPath(second));
    }

    // Pins the exact layout: lecture id, one NUL, URL. File names are hashes of this string, so
    // any change to it would make the cache look for stored files under new names.
    void vaultKeyIsLectureNulUrl()
    {
        QCOMPARE(ResourceCache::vaultKey(QStringLiteral("lecture-7"), SegmentUrl),
                 QStringLiteral("lecture-7") + QChar(u'\0') + SegmentUrl);
    }

    void activePathIsTemporaryUntilPermanent()
    {
        // With no copy at all the active path is still the temporary one, so callers have a path
        // before anything is downloaded. Once a permanent copy exists it takes precedence,
        // although the temporary copy is still there.
        ResourceCache cache(settings());
        QCOMPARE(cache.getActivePath(SegmentUrl), cache.getTempPath(SegmentUrl));
        QVERIFY(placeCopy(SegmentUrl, 10, 0));
        QCOMPARE(cache.getActivePath(SegmentUrl), cache.getTempPath(SegmentUrl));
        QVERIFY(!cache.isPermanent(SegmentUrl));

        // Written directly to disk after the cache opened, with no clean-up in between, so
        // isPermanent() has to notice the file by itself.
        QVERIFY(writeFile(cache.getPermanentPath(SegmentUrl), "offline"));
        QCOMPARE(cache.getActivePath(SegmentUrl), cache.getPermanentPath(SegmentUrl));
        QVERIFY(cache.isPermanent(SegmentUrl));
    }

    void rootIsAbsoluteCleanAndPrivate()
    {
        // The cache is constructed while the working folder is changed, and the checks run after
        // it is changed back. A root resolved later than construction would point to another
        // folder and fail them.
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_folder->path()));
        // Read back from the system rather than taken from m_folder, because the current path can
        // come back with links in the temporary folder's path resolved.
        const QString expected = QDir::currentPath() + QStringLiteral("/app-data/downloads/cache");
        ResourceCache::Settings relative = settings();
        // Cleans up to "app-data/downloads/cache": "stray/.." cancels out, and the doubled slash,
        // the dot and the trailing slash vanish.
        relative.root = QStringLiteral("stray/../app-data//downloads/./cache/");
        ResourceCache cache(relative);
        QVERIFY(QDir::setCurrent(previous));

        QCOMPARE(cache.root(), expected);
        QVERIFY(cache.getTempPath(SegmentUrl).startsWith(expected + QLatin1Char('/')));
        // Covers the cache folder and the two parents that had to be created with it; each must be
        // closed to group and others.
        for (const QString &folder : {expected, QFileInfo(expected).absolutePath(),
                                      QFileInfo(QFileInfo(expected).absolutePath()).absolutePath()})
            QCOMPARE(QFileInfo(folder).permissions() & 0x7077, OwnerOnlyFolder);
        // The path has to be cleaned as text before folders are made. Creating it step by step as
        // written would leave a folder named "stray".
        QVERIFY(!QFileInfo::exists(m_folder->filePath(QStringLiteral("stray"))));

        // The lease key and the eviction candidate are the same string: the leased copy survives.
        // The copy comes after the cache opened: the clean-up's listing takes it in.
        QVERIFY(makeSparseFile(cache.getTempPath(url(1)), GiB));
        QVERIFY(writeFile(markerOf(cache.getTempPath(url(1))), {}));
        // The copy is exactly as large as the 1 GiB budget and so within it; the clean-up counts
        // it without evicting it.
        cache.runCleanup();
        const ResourceCache::TemporaryLease lease = cache.leaseTemporary(url(1));
        // Three more bytes would exceed the full budget, and the one copy that could make room is
        // leased. Success here would mean that the lease was held under a differently written
        // path.
        QVERIFY(!cache.publishTempFile(url(2), stage(cache, url(2), "new")));
        QVERIFY(cache.exists(url(1)));
    }

    void productionSettings()
    {
        const ResourceCache::Settings production = ResourceCache::Settings::production();
        QCOMPARE(production.root, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                                      QStringLiteral("/downloads/cache"));
        QCOMPARE(production.temporaryBudgetBytes, qint64(1073741824));
        QCOMPARE(production.minimumFreeBytes, qint64(1073741824));
        QCOMPARE(production.firstCleanupDelayMs, 5000);
        QCOMPARE(production.cleanupPeriodMs, 3600000);
        // The minute of tolerance allows for the time that passes between the two clock readings.
        QVERIFY(qAbs(production.now().secsTo(QDateTime::currentDateTime())) < 60);

        QStorageInfo volume(m_folder->path());
        QVERIFY(volume.isValid());
        QVERIFY(production.availableBytes(m_folder->path()) > 0);
        // Other programs can use the volume between the two readings, so the values need only be
        // close.
        QVERIFY(qAbs(production.availableBytes(m_folder->path()) - volume.bytesAvailable()) < GiB);
        // A folder that does not exist reports 0 bytes. The cache treats 0 as an unreadable volume
        // and then refuses to publish, as
        // unreadableVolumeEvictsEverythingUnleasedAndRefusesPublishing() shows.
        QCOMPARE(production.availableBytes(m_folder->filePath(QStringLiteral("missing/folder"))), qint64(0));
    }

    // Publishing

    void publishMakesACompleteCopy()
    {
        ResourceCache cache(settings());
        const QString staging = stage(cache, SegmentUrl, "segment bytes");

        QVERIFY(cache.publishTempFile(SegmentUrl, staging));

        QCOMPARE(readFile(cache.getTempPath(SegmentUrl)), QByteArray("segment bytes"));
        // Checked as a regular file of size zero: the marker's presence carries the meaning, not
        // its contents.
        QVERIFY(QFileInfo(markerOf(cache.getTempPath(SegmentUrl))).isFile());
        QCOMPARE(QFileInfo(markerOf(cache.getTempPath(SegmentUrl))).size(), qint64(0));
        QVERIFY(!QFileInfo::exists(staging));
        QVERIFY(cache.exists(SegmentUrl));
        QVERIFY(!cache.isPermanent(SegmentUrl));
        verifyResourceRecord(QStringLiteral("publish_complete"), SegmentUrl, QStringLiteral("info"));
    }

    void publishOverAnExistingCopyKeepsIt_data()
    {
        QTest::addColumn<bool>("permanent");
        QTest::newRow("complete temporary copy") << false;
        QTest::newRow("permanent copy") << true;
    }

    void publishOverAnExistingCopyKeepsIt()
    {
        // Publishing reports success when the key has a complete copy afterwards, whether or not
        // it stored the bytes it was given. The first copy stays as it is, and the staging file is
        // consumed all the same.
        QFETCH(bool, permanent);
        ResourceCache cache(settings());
        const QString existing =
            permanent ? cache.getPermanentPath(SegmentUrl) : cache.getTempPath(SegmentUrl);
        QVERIFY(writeFile(existing, "first bytes"));
        // A temporary copy needs its marker to count as complete; a permanent copy has none.
        if (!permanent)
            QVERIFY(writeFile(markerOf(existing), {}));
        const QString staging = stage(cache, SegmentUrl, "second bytes");

        QVERIFY(cache.publishTempFile(SegmentUrl, staging));

        QCOMPARE(readFile(existing), QByteArray("first bytes"));
        QCOMPARE(readFile(cache.getActivePath(SegmentUrl)), QByteArray("first bytes"));
        QVERIFY(!QFileInfo::exists(staging));
        QCOMPARE(entriesContaining(cacheRoot(), QStringLiteral(".part")), QStringList());
        verifyResourceRecord(QStringLiteral("publish_reused"), SegmentUrl, QStringLiteral("info"));
        QVERIFY(cacheRecords(QStringLiteral("publish_complete")).isEmpty());
    }

    void publishingEvictsOldestUnleasedFirst_data()
    {
        QTest::addColumn<bool>("oldestLeased");
        QTest::newRow("nothing leased") << false;
        QTest::newRow("oldest copy leased") << true;
    }

    // 1 GiB of copies; 10 MB incoming must free at least 10,000,000 bytes. The oldest copy is
    // 1 MiB, then two of 12 MiB written at the same time, of which the larger name goes first.
    void publishingEvictsOldestUnleasedFirst()
    {
        QFETCH(bool, oldestLeased);
        const LogRecorder recorder;
        const QString oldest = url(1);
        QString tieFirst = url(2);
        QString tieSecond = url(3);
        // Names are hashes, so which of the two is larger is not visible from the URLs. Both paths
        // share the root, so comparing paths compares the names, and after the swap tieFirst holds
        // the one that must go first.
        if (temporaryPath(tieFirst) < temporaryPath(tieSecond))
            std::swap(tieFirst, tieSecond);
        const QString newer = url(4);
        const QString newest = url(5);
        QVERIFY(placeCopy(oldest, 1 * MiB, 7200));
        QVERIFY(placeCopy(tieFirst, 12 * MiB, 3600));
        QVERIFY(placeCopy(tieSecond, 12 * MiB, 3600));
        QVERIFY(placeCopy(newer, 6 * MiB, 1800));
        // Fills the budget to the byte: 1 + 12 + 12 + 6 MiB are 31 MiB, and this copy takes the
        // rest of the 1 GiB.
        QVERIFY(placeCopy(newest, GiB - 31 * MiB, 60));
        ResourceCache cache(settings());
        QCOMPARE(cache.temporaryBytes(), GiB);
        ResourceCache::TemporaryLease lease;
        if (oldestLeased)
            lease = cache.leaseTemporary(oldest);

        // The 1 MiB of the oldest copy (1,048,576 bytes) is too little for the 10,000,000
        // incoming, so the next 12 MiB go as well, 13,631,488 in all. With the oldest leased, 12
        // MiB (12,582,912 bytes) is already enough, and eviction stops there.
        QVERIFY(cache.publishTempFile(url(6), stageSparse(cache, url(6), 10000000)));

        const QStringList evicted = oldestLeased ? QStringList{tieFirst} : QStringList{oldest, tieFirst};
        for (const QString &key : {oldest, tieFirst, tieSecond, newer, newest}) {
            const bool gone = evicted.contains(key);
            QCOMPARE(QFileInfo::exists(cache.getTempPath(key)), !gone);
            // A copy and its marker go together; a marker left alone would outlive the file it
            // vouches for.
            QCOMPARE(QFileInfo::exists(markerOf(cache.getTempPath(key))), !gone);
        }
        QVERIFY(cache.exists(url(6)));

        const qint64 freed = oldestLeased ? 12 * MiB : 13 * MiB;
        const QList<LogLineParser::Record> cleanups = cacheRecords(QStringLiteral("cleanup_complete"));
        QCOMPARE(cleanups.size(), 1);
        QCOMPARE(cleanups.constFirst().value(QStringLiteral("deleted")), QString::number(evicted.size()));
        // The file masks long numbers; the byte counts are read as they were handed to the log.
        const QList<LogRecorder::Record> handed = recorder.withEvent(QStringLiteral("cleanup_complete"));
        QCOMPARE(handed.size(), 1);
        // The count is the one after eviction and before the new copy: the 10,000,000 incoming
        // bytes are not in it.
        QCOMPARE(handed.constFirst().field(QStringLiteral("temporary_bytes")), QString::number(GiB - freed));
        QCOMPARE(handed.constFirst().field(QStringLiteral("free_bytes")), QString::number(5 * GiB + freed));
    }

    void leasedCopiesOnlyMakePublishFail()
    {
        // Two halves fill the budget exactly, so with both leased there is nothing to evict for
        // the third file. The publish must fail, consume its staging file and leave both copies
        // complete.
        QVERIFY(placeCopy(url(1), GiB / 2, 120));
        QVERIFY(placeCopy(url(2), GiB / 2, 60));
        ResourceCache cache(settings());
        const ResourceCache::TemporaryLease first = cache.leaseTemporary(url(1));
        const ResourceCache::TemporaryLease second = cache.leaseTemporary(url(2));
        const QString staging = stageSparse(cache, url(3), 10000000);

        QVERIFY(!cache.publishTempFile(url(3), staging));

        QVERIFY(!QFileInfo::exists(staging));
        QVERIFY(!QFileInfo::exists(cache.getTempPath(url(3))));
        QVERIFY(!cache.exists(url(3)));
        QVERIFY(cache.exists(url(1)));
        QVERIFY(cache.exists(url(2)));
        verifyResourceRecord(QStringLiteral("publish_failed"), url(3), QStringLiteral("warning"),
                             QStringLiteral("rename"));
    }

    void nestedLeasesProtectUntilBothEnd()
    {
        QVERIFY(placeCopy(url(1), GiB, 60));
        ResourceCache cache(settings());
        // Held by pointer so that each lease can be ended at a chosen moment by reset().
        auto first = std::make_unique<ResourceCache::TemporaryLease>(cache.leaseTemporary(url(1)));
        auto second = std::make_unique<ResourceCache::TemporaryLease>(cache.leaseTemporary(url(1)));
        QCOMPARE(first->path(), cache.getTempPath(url(1)));

        // A single byte is enough to need an eviction, because the leased copy alone fills the
        // whole budget. Each attempt uses a new URL, so none of them can succeed by finding a copy
        // of its own key.
        QVERIFY(!cache.publishTempFile(url(2), stage(cache, url(2), "a")));
        first.reset();
        // One of the two leases has ended, yet the copy stays protected: leases on a key are
        // counted, not switched on and off.
        QVERIFY(!cache.publishTempFile(url(3), stage(cache, url(3), "b")));
        QVERIFY(cache.exists(url(1)));
        second.reset();
        QVERIFY(cache.publishTempFile(url(4), stage(cache, url(4), "c")));
        QVERIFY(!cache.exists(url(1)));
    }

    void movedFromLeaseReleasesNothing()
    {
        QVERIFY(placeCopy(url(1), GiB, 60));
        ResourceCache cache(settings());
        auto movedFrom = std::make_unique<ResourceCache::TemporaryLease>(cache.leaseTemporary(url(1)));
        const auto holder = std::make_unique<ResourceCache::TemporaryLease>(std::move(*movedFrom));
        QVERIFY(!movedFrom->isActive());
        QVERIFY(holder->isActive());

        // Destroys the emptied object while the holder still has the lease. If it released the key
        // again, the publish below would evict the copy.
        movedFrom.reset();

        QVERIFY(!cache.publishTempFile(url(2), stage(cache, url(2), "a")));
        QVERIFY(cache.exists(url(1)));
    }

    void assigningIntoALeaseReleasesItsCopy()
    {
        QVERIFY(placeCopy(url(1), GiB / 2, 120));
        QVERIFY(placeCopy(url(2), GiB / 2, 60));
        ResourceCache cache(settings());
        ResourceCache::TemporaryLease target = cache.leaseTemporary(url(1));
        ResourceCache::TemporaryLease source = cache.leaseTemporary(url(2));

        // The target held url(1), so assigning over it must end that lease and take over the one
        // on url(2). The one-byte publish then shows both effects: url(1) can be evicted and
        // url(2) cannot.
        target = std::move(source);

        QVERIFY(!source.isActive());
        QCOMPARE(target.path(), cache.getTempPath(url(2)));
        QVERIFY(cache.publishTempFile(url(3), stage(cache, url(3), "a")));
        QVERIFY(!cache.exists(url(1)));
        QVERIFY(cache.exists(url(2)));
    }

    // Floor

    // A volume of fixed capacity: what the folder's files take is not available.
    void freeSpaceFloorEvictsFarUnderTheBudget()
    {
        const QString root = cacheRoot();
        // 1084 MiB in total. With ten copies of 10 MiB in the folder, 984 MiB remain available, 40
        // MiB short of the 1 GiB floor.
        const qint64 capacity = GiB - 40 * MiB + 100 * MiB;
        ResourceCache cache(
            settings([root, capacity](const QString &) { return capacity - bytesOfFilesIn(root); }));
        // Index 0 is the oldest at 1000 seconds, and each later copy is one second younger, so the
        // order of eviction is the order of the indexes. The copies arrive after the cache opened,
        // and the clean-up's own listing finds them.
        for (int index = 0; index < 10; ++index)
            QVERIFY(placeCopy(url(index), 10 * MiB, 1000 - index));
        QCOMPARE(cache.availableBytes(), GiB - 40 * MiB);

        cache.runCleanup();

        // Four evictions of 10 MiB raise the available 984 MiB to 1024 MiB, exactly the floor, so
        // indexes 0 to 3 go and the clean-up stops. The 100 MiB of copies were far within the
        // budget; only the floor was at work.
        for (int index = 0; index < 10; ++index)
            QCOMPARE(cache.exists(url(index)), index >= 4);
        QCOMPARE(cache.temporaryBytes(), 60 * MiB);
        const QList<LogLineParser::Record> cleanups = cacheRecords(QStringLiteral("cleanup_complete"));
        QCOMPARE(cleanups.size(), 1);
        QCOMPARE(cleanups.constFirst().value(QStringLiteral("deleted")), QStringLiteral("4"));
    }

    void unreadableVolumeEvictsEverythingUnleasedAndRefusesPublishing()
    {
        ResourceCache cache(settings([](const QString &) { return qint64(0); }));
        for (int index = 0; index < 3; ++index)
            QVERIFY(placeCopy(url(index), 10 * MiB, 100 - index));
        // The leased copy is the middle one by age, so its survival cannot be put down to the
        // order of eviction.
        const ResourceCache::TemporaryLease lease = cache.leaseTemporary(url(1));
        // Even zero incoming bytes are refused, since the volume is below the floor before
        // anything is added.
        QVERIFY(!cache.canAcceptTemporary(0));

        cache.runCleanup();

        QVERIFY(!cache.exists(url(0)));
        QVERIFY(cache.exists(url(1)));
        QVERIFY(!cache.exists(url(2)));
        const QString staging = stage(cache, url(5), "x");
        QVERIFY(!cache.publishTempFile(url(5), staging));
        QVERIFY(!QFileInfo::exists(staging));
        QVERIFY(!QFileInfo::exists(cache.getTempPath(url(5))));
        verifyResourceRecord(QStringLiteral("publish_failed"), url(5), QStringLiteral("warning"),
                             QStringLiteral("rename"));
    }

    void canAcceptTemporaryUsesTheSettings_data()
    {
        QTest::addColumn<qint64>("available");
        QTest::addColumn<qint64>("incoming");
        QTest::addColumn<bool>("accepted");
        // 600 bytes in use, a budget of 1000 and a floor of 500.
        QTest::newRow("within the budget") << qint64(100000) << qint64(400) << true;
        // 600 + 400 is exactly the budget of 1000 and fits; one byte more makes 1001 and does not.
        QTest::newRow("over the budget") << qint64(100000) << qint64(401) << false;
        QTest::newRow("down to the floor") << qint64(800) << qint64(300) << true;
        // 800 - 300 leaves exactly the floor of 500 and is accepted; 301 would leave 499. The
        // budget plays no part in these two rows, as 600 + 301 is only 901.
        QTest::newRow("below the floor") << qint64(800) << qint64(301) << false;
    }

    void canAcceptTemporaryUsesTheSettings()
    {
        QFETCH(qint64, available);
        QFETCH(qint64, incoming);
        QFETCH(bool, accepted);
        ResourceCache::Settings small = settings([available](const QString &) { return available; });
        small.temporaryBudgetBytes = 1000;
        small.minimumFreeBytes = 500;
        // Has to exist before the cache opens: the test runs no clean-up, so a copy placed later
        // would not be in the 600 bytes in use.
        QVERIFY(placeCopy(url(1), 600, 0));
        ResourceCache cache(small);

        QCOMPARE(cache.canAcceptTemporary(incoming), accepted);
    }

    void temporaryBytesCountsOnlyCopiesDirectlyInTheRoot()
    {
        // The only file that should count. Everything placed after it resembles a temporary copy
        // in one respect only: a permanent copy's suffix, a staging suffix, a nested folder, or a
        // folder with a matching name. Each decoy file is 10,000 bytes, so counting one by mistake
        // would show at once in the total.
        QVERIFY(placeCopy(url(1), 600, 0));
        QVERIFY(makeSparseFile(cacheRoot() + QLatin1Char('/') + sha256Hex(url(2)) + QStringLiteral(".enc"),
                               10000));
        QVERIFY(makeSparseFile(temporaryPath(url(3)) + QStringLiteral(".part"), 10000));
        QVERIFY(QDir(cacheRoot()).mkpath(QStringLiteral("nested")));
        QVERIFY(makeSparseFile(cacheRoot() + QStringLiteral("/nested/x.cache.enc"), 10000));
        QVERIFY(QDir(cacheRoot()).mkdir(QStringLiteral("folder.cache.enc")));

        ResourceCache cache(settings());
        // Tests the count taken when the cache opens; the clean-up further down makes a listing of
        // its own, which must agree.
        QCOMPARE(cache.temporaryBytes(), qint64(600));
        // The same after a clean-up's listing.
        cache.runCleanup();
        QCOMPARE(cache.temporaryBytes(), qint64(600));
    }

    // Incomplete copies

    void invalidatedCopyIsReplacedByTheNextPublish()
    {
        ResourceCache cache(settings());
        QVERIFY(cache.publishTempFile(SegmentUrl, stage(cache, SegmentUrl, "old bytes")));

        // Takes away the copy's completeness but not the file, which stays at its path. The next
        // publish must therefore replace the old bytes, where a complete copy would have been
        // reused.
        cache.invalidateTemp(SegmentUrl);

        QVERIFY(!cache.exists(SegmentUrl));
        QVERIFY(QFileInfo::exists(cache.getTempPath(SegmentUrl)));
        QVERIFY(cache.publishTempFile(SegmentUrl, stage(cache, SegmentUrl, "new bytes")));
        QVERIFY(cache.exists(SegmentUrl));
        QCOMPARE(readFile(cache.getTempPath(SegmentUrl)), QByteArray("new bytes"));
        // Both publishes have to be logged as complete; a publish_reused record would mean that
        // the invalidated bytes had been kept.
        QCOMPARE(cacheRecords(QStringLiteral("publish_complete")).size(), 2);
        QVERIFY(cacheRecords(QStringLiteral("publish_reused")).isEmpty());
    }

    void unmarkedCopyIsStillEvictedByAge()
    {
        // Without a marker the copy is not complete, yet its half GiB still fills the budget
        // together with url(2). Being the older one, it has to make room for the one byte
        // published below.
        QVERIFY(placeCopy(url(1), GiB / 2, 120, false));
        QVERIFY(placeCopy(url(2), GiB / 2, 60));
        ResourceCache cache(settings());

        QVERIFY(cache.publishTempFile(url(3), stage(cache, url(3), "a")));

        // Looks at the file itself, because exists() can be false while the file is still there,
        // as it is after invalidateTemp().
        QVERIFY(!QFileInfo::exists(cache.getTempPath(url(1))));
        QVERIFY(cache.exists(url(2)));
    }

    // Something in the way (as root, permissions cannot make a write fail)

    void obstacleFailsPublishing_data()
    {
        // The suffix is appended to the temporary path: none puts the obstacle where the copy
        // belongs, ".complete" where its marker belongs. The second column names the stage that
        // must then appear in the log.
        QTest::addColumn<QString>("obstacleSuffix");
        QTest::addColumn<QString>("failedStage");
        QTest::newRow("folder at the temporary path") << QString() << QStringLiteral("rename");
        QTest::newRow("folder at the marker path") << QStringLiteral(".complete") << QStringLiteral("marker");
    }

    void obstacleFailsPublishing()
    {
        QFETCH(QString, obstacleSuffix);
        QFETCH(QString, failedStage);
        ResourceCache cache(settings());
        const QString temporary = cache.getTempPath(SegmentUrl);
        QVERIFY(QDir().mkdir(temporary + obstacleSuffix));
        const QString staging = stage(cache, SegmentUrl, "bytes");

        QVERIFY(!cache.publishTempFile(SegmentUrl, staging));

        QVERIFY(!QFileInfo::exists(staging));
        QVERIFY(!cache.exists(SegmentUrl));
        // With the marker blocked, the staged file may already have been moved into place, so the
        // failure must take it away again and leave no unmarked copy. In the other row the
        // obstacle itself is at that path, so the check would not apply.
        if (!obstacleSuffix.isEmpty())
            QVERIFY(!QFileInfo::exists(temporary));
        QCOMPARE(entriesContaining(cacheRoot(), QStringLiteral(".part")), QStringList());
        verifyResourceRecord(QStringLiteral("publish_failed"), SegmentUrl, QStringLiteral("warning"),
                             failedStage);
    }

    // Staging clean-up

    void staleStagingFiles_data()
    {
        // The rows lie on both sides of an age limit between 47 and 49 hours. It applies to
        // ".part" and ".prefetch-" files; ".playlist-" and ".download-" files stay even after a
        // year.
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("ageHours");
        QTest::addColumn<bool>("removed");
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString part = QLatin1Char('.') + uuid + QStringLiteral(".part");
        QTest::newRow("segment download, 49 h") << part << 49 << true;
        QTest::newRow("segment download, 47 h") << part << 47 << false;
        QTest::newRow("prefetch, 49 h") << QStringLiteral(".prefetch-") + uuid << 49 << true;
        QTest::newRow("prefetch, 47 h") << QStringLiteral(".prefetch-") + uuid << 47 << false;
        QTest::newRow("playlist, 49 h") << QStringLiteral(".playlist-") + uuid << 49 << false;
        QTest::newRow("playlist, a year") << QStringLiteral(".playlist-") + uuid << 24 * 365 << false;
        QTest::newRow("download, 49 h") << QStringLiteral(".download-") + uuid << 49 << false;
        QTest::newRow("download, a year") << QStringLiteral(".download-") + uuid << 24 * 365 << false;
    }

    void staleStagingFiles()
    {
        QFETCH(QString, suffix);
        QFETCH(int, ageHours);
        QFETCH(bool, removed);
        ResourceCache cache(settings());
        const QString path = cache.getTempPath(SegmentUrl) + suffix;
        QVERIFY(writeFile(path, "partial"));
        QVERIFY(setModified(path, m_now.addSecs(-3600 * ageHours)));

        cache.runCleanup();

        QCOMPARE(QFileInfo::exists(path), !removed);
        const QList<LogLineParser::Record> cleanups = cacheRecords(QStringLiteral("cleanup_complete"));
        // A clean-up writes its record even when it deleted nothing; the count is then 0.
        QCOMPARE(cleanups.size(), 1);
        QCOMPARE(cleanups.constFirst().value(QStringLiteral("deleted")), QString::number(removed ? 1 : 0));
    }

    void stagingFileBeingPublishedIsNotStale()
    {
        ResourceCache cache(settings());
        const QString staging = stage(cache, SegmentUrl, "slow download");
        // At 49 hours a clean-up would delete this file as stale, as the rows above show.
        // Publishing it must still deliver its bytes, so the clean-up that belongs to a publish
        // may not take the publish's own staging file.
        QVERIFY(setModified(staging, m_now.addSecs(-3600 * 49)));

        QVERIFY(cache.publishTempFile(SegmentUrl, staging));

        QCOMPARE(readFile(cache.getTempPath(SegmentUrl)), QByteArray("slow download"));
    }

    // Timer

    void timerCleansUpWithoutPublishing_data()
    {
        QTest::addColumn<bool>("madeOnAWorkerThread");
        QTest::newRow("made on the application thread") << false;
        QTest::newRow("made on a worker thread that ends") << true;
    }

    void timerCleansUpWithoutPublishing()
    {
        QFETCH(bool, madeOnAWorkerThread);
        ResourceCache::Settings fast = settings();
        // A short first delay and a short period, so that both kinds of timed clean-up happen
        // within the test.
        fast.firstCleanupDelayMs = 50;
        fast.cleanupPeriodMs = 200;
        fast.now = [] { return QDateTime::currentDateTime(); };
        QVERIFY(QDir().mkpath(cacheRoot()));
        const QString first = cacheRoot() + QStringLiteral("/first.part");
        QVERIFY(writeFile(first, "stale"));
        QVERIFY(setModified(first, m_now.addDays(-3)));

        // Declared outside the branches so that the cache outlives the worker thread that may have
        // made it.
        std::unique_ptr<ResourceCache> cache;
        if (madeOnAWorkerThread) {
            const std::unique_ptr<QThread> worker(
                QThread::create([&cache, fast] { cache = std::make_unique<ResourceCache>(fast); }));
            worker->start();
            QVERIFY(worker->wait(10000));
            // A timer needs the event loop of the thread its object lives in. The worker has ended
            // by now, so the cache must have moved itself to the application thread or it would
            // never clean up.
            QCOMPARE(cache->thread(), QThread::currentThread());
        } else {
            cache = std::make_unique<ResourceCache>(fast);
        }

        // The QTRY macros keep processing events while they wait, which is what lets the cache's
        // timer fire on this thread.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(first), 60000);
        // Created only after the first file is gone, so a later clean-up has to remove it. That
        // shows that the timer repeats and does not fire just once.
        const QString second = cacheRoot() + QStringLiteral("/second.prefetch-x");
        QVERIFY(writeFile(second, "stale"));
        QVERIFY(setModified(second, m_now.addDays(-3)));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(second), 60000);
        QVERIFY(cacheRecords(QStringLiteral("publish_complete")).isEmpty());
    }

    // Committing

    void commit_data()
    {
        // The contents identify the source of the permanent copy afterwards: "new" came from the
        // temporary copy, "old" was there before, "grown" came from the partial copy. A folder in
        // place of a file makes the move fail without relying on permissions.
        QTest::addColumn<QString>("temporary"); // "file", "folder" or ""
        QTest::addColumn<bool>("marked");
        QTest::addColumn<QString>("permanent");         // "file", "folder" (not empty) or ""
        QTest::addColumn<QByteArray>("permanentAfter"); // empty: no permanent copy
        QTest::addColumn<bool>("temporaryRemains");
        QTest::addColumn<bool>("partial"); // a download's partial copy holding "grown"

        QTest::newRow("marked copy") << "file" << true << "" << QByteArray("new") << false << false;
        QTest::newRow("replaces an old permanent copy")
            << "file" << true << "file" << QByteArray("new") << false << false;
        // Committing does not ask for the marker, unlike reuse by a publish.
        QTest::newRow("unmarked copy an earlier single-file download grew")
            << "file" << false << "" << QByteArray("new") << false << false;
        QTest::newRow("only a permanent copy")
            << "" << false << "file" << QByteArray("old") << false << false;
        QTest::newRow("neither copy") << "" << false << "" << QByteArray() << false << false;
        // The move must fail without having removed the old permanent copy first. The resource is
        // then not reported as lacking, although its newer temporary copy could not be moved.
        QTest::newRow("failed move keeps the old permanent copy")
            << "folder" << true << "file" << QByteArray("old") << true << false;
        QTest::newRow("failed move, no permanent copy")
            << "folder" << true << "" << QByteArray() << true << false;
        QTest::newRow("failed move keeps the temporary copy")
            << "file" << true << "folder" << QByteArray() << true << false;
        QTest::newRow("a download's partial copy")
            << "" << false << "" << QByteArray("grown") << false << true;
        // All three copies exist: the partial one becomes permanent, replaces the old copy, and
        // the temporary copy is deleted with its marker.
        QTest::newRow("a partial copy wins over a temporary copy, which goes")
            << "file" << true << "file" << QByteArray("grown") << false << true;
    }

    void commit()
    {
        QFETCH(QString, temporary);
        QFETCH(bool, marked);
        QFETCH(QString, permanent);
        QFETCH(QByteArray, permanentAfter);
        QFETCH(bool, temporaryRemains);
        QFETCH(bool, partial);
        ResourceCache cache(settings());
        const QString temporaryPath = cache.getTempPath(SegmentUrl);
        const QString permanentPath = cache.getPermanentPath(SegmentUrl);
        if (partial)
            QVERIFY(writeFile(cache.getPartialPath(SegmentUrl), "grown"));
        if (temporary == QLatin1String("file"))
            QVERIFY(writeFile(temporaryPath, "new"));
        if (temporary == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(temporaryPath));
        if (marked)
            QVERIFY(writeFile(markerOf(temporaryPath), {}));
        if (permanent == QLatin1String("file"))
            QVERIFY(writeFile(permanentPath, "old"));
        if (permanent == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(permanentPath + QStringLiteral("/inside")));

        const QStringList missing = cache.commitToPermanent({SegmentUrl});

        // A committed resource is simply one with a permanent copy at the end, wherever it came
        // from. Only a resource without one is returned in the list and logged as commit_failed.
        const bool committed = !permanentAfter.isEmpty();
        QCOMPARE(missing, committed ? QStringList() : QStringList{SegmentUrl});
        QCOMPARE(QFileInfo(permanentPath).isFile(), committed);
        if (committed)
            QCOMPARE(readFile(permanentPath), permanentAfter);
        QCOMPARE(QFileInfo::exists(temporaryPath), temporaryRemains);
        // The marker shares the fate of the temporary copy: it goes when the copy is moved or
        // dropped and stays when the copy stays.
        QCOMPARE(QFileInfo::exists(markerOf(temporaryPath)), temporaryRemains && marked);
        QVERIFY(!QFileInfo::exists(cache.getPartialPath(SegmentUrl)));
        // "new" is 3 bytes, which must still be counted when the move failed. A folder at the
        // temporary path counts as nothing.
        QCOMPARE(cache.temporaryBytes(), temporaryRemains && temporary == QLatin1String("file") ? 3 : 0);
        if (committed) {
            QVERIFY(cacheRecords(QStringLiteral("commit_failed")).isEmpty());
        } else {
            verifyResourceRecord(QStringLiteral("commit_failed"), SegmentUrl, QStringLiteral("warning"));
        }
        const QList<LogLineParser::Record> completes = cacheRecords(QStringLiteral("commit_complete"));
        // The closing record is written even if the resource failed, and its count is that of the
        // URLs passed in, not of the files moved.
        QCOMPARE(completes.size(), 1);
        QCOMPARE(completes.constFirst().value(QStringLiteral("resources")), QStringLiteral("1"));
        QCOMPARE(completes.constFirst().value(QStringLiteral("level")), QStringLiteral("info"));
    }

    void commitCountsAndReportsEveryListedUrl()
    {
        // Three different starting points in one call: url(1) has a temporary copy, url(2) is
        // already permanent and url(3) has nothing. Only the last one is reported, while the
        // record counts all three.
        ResourceCache cache(settings());
        QVERIFY(cache.publishTempFile(url(1), stage(cache, url(1), "one")));
        QVERIFY(writeFile(cache.getPermanentPath(url(2)), "two"));
        // url(3): its copy was evicted before the commit.

        const QStringList missing = cache.commitToPermanent({url(1), url(2), url(3)});

        QCOMPARE(missing, QStringList{url(3)});
        QVERIFY(cache.isPermanent(url(1)));
        QVERIFY(cache.isPermanent(url(2)));
        verifyResourceRecord(QStringLiteral("commit_failed"), url(3), QStringLiteral("warning"));
        const QList<LogLineParser::Record> completes = cacheRecords(QStringLiteral("commit_complete"));
        QCOMPARE(completes.size(), 1);
        QCOMPARE(completes.constFirst().value(QStringLiteral("resources")), QStringLiteral("3"));
    }

    // A download's own files

    // A download publishes each finished resource straight to its permanent copy: no budget, no
    // floor and no eviction apply, and the staging file is consumed whatever happens.
    void publishPermanentFile_data()
    {
        QTest::addColumn<QString>("before"); // "", "permanent", "temporary" or "obstacle"
        QTest::addColumn<bool>("published");
        QTest::addColumn<QByteArray>("permanentAfter");
        QTest::newRow("no copy yet") << "" << true << QByteArray("staged");
        QTest::newRow("a permanent copy stays") << "permanent" << true << QByteArray("old");
        QTest::newRow("a temporary copy beside it goes") << "temporary" << true << QByteArray("staged");
        QTest::newRow("a folder in the way") << "obstacle" << false << QByteArray();
    }

    void publishPermanentFile()
    {
        QFETCH(QString, before);
        QFETCH(bool, published);
        QFETCH(QByteArray, permanentAfter);
        // A bystander of 500 bytes that any eviction would take first, since it is an hour old and
        // has no lease.
        QVERIFY(placeCopy(url(1), 500, 3600));
        if (before == QLatin1String("temporary"))
            QVERIFY(placeCopy(SegmentUrl, 700, 0));
        // A volume far short of the floor: a temporary publish would evict and fail.
        ResourceCache cache(settings([](const QString &) { return qint64(0); }));
        const QString permanentPath = cache.getPermanentPath(SegmentUrl);
        if (before == QLatin1String("permanent"))
            QVERIFY(writeFile(permanentPath, "old"));
        // The inner folder makes the obstacle non-empty, so it cannot be cleared away as an empty
        // folder either.
        if (before == QLatin1String("obstacle"))
            QVERIFY(QDir().mkpath(permanentPath + QStringLiteral("/inside")));
        const QString staging = cache.getTempPath(SegmentUrl) + QStringLiteral(".download-1");
        QVERIFY(writeFile(staging, "staged"));

        QCOMPARE(cache.publishPermanentFile(SegmentUrl, staging), published);

        QVERIFY(!QFileInfo::exists(staging));
        QCOMPARE(QFileInfo(permanentPath).isFile(), published);
        if (published)
            QCOMPARE(readFile(permanentPath), permanentAfter);
        // Holds in every row, the failing one included: wherever a temporary copy existed, the new
        // permanent copy has made it redundant.
        QVERIFY(!QFileInfo::exists(cache.getTempPath(SegmentUrl)));
        QVERIFY(!QFileInfo::exists(markerOf(cache.getTempPath(SegmentUrl))));
        // Nothing else was evicted for it.
        QVERIFY(cache.exists(url(1)));
        // Only the bystander is left in the count. In the row with a temporary copy, its 700 bytes
        // must have been subtracted when it was deleted.
        QCOMPARE(cache.temporaryBytes(), 500);
        if (!published)
            verifyResourceRecord(QStringLiteral("publish_failed"), SegmentUrl, QStringLiteral("warning"),
                                 QStringLiteral("rename"));
    }

    // The file a download grows is no temporary copy: it counts toward no budget and no eviction
    // takes it. One an earlier version grew unmarked at the temporary path is taken over; a
    // complete temporary copy is not.
    void partialCopyIsTheDownloadsAlone_data()
    {
        QTest::addColumn<QString>("earlier"); // "", "unmarked" or "marked"
        QTest::addColumn<QByteArray>("partialAfter");
        QTest::newRow("nothing yet") << "" << QByteArray();
        // placeCopy() makes a sparse file, which reads back as zeros. 700 of them show that the
        // file was moved as a whole and not started afresh.
        QTest::newRow("an earlier version's unmarked copy") << "unmarked" << QByteArray(700, '\0');
        QTest::newRow("a complete temporary copy") << "marked" << QByteArray();
    }

    void partialCopyIsTheDownloadsAlone()
    {
        QFETCH(QString, earlier);
        QFETCH(QByteArray, partialAfter);
        if (!earlier.isEmpty())
            QVERIFY(placeCopy(SegmentUrl, 700, 3600, earlier == QLatin1String("marked")));
        QVERIFY(placeCopy(url(1), 500, 7200));
        // Captured by reference so that the test can make the volume run short later on. It is
        // declared before the cache, which keeps it alive for as long as the cache can ask.
        qint64 available = 5 * GiB;
        ResourceCache cache(settings([&available](const QString &) { return available; }));

        // Unlike getPartialPath(), which only names the file, this call may move an unmarked copy
        // from the temporary path to the partial one.
        const QString partial = cache.takePartialPath(SegmentUrl);

        QCOMPARE(partial, cache.getPartialPath(SegmentUrl));
        // For the rows with nothing to take over there is no file, which readFile() also returns
        // as empty bytes.
        QCOMPARE(readFile(partial), partialAfter);
        QCOMPARE(QFileInfo::exists(cache.getTempPath(SegmentUrl)), earlier == QLatin1String("marked"));
        if (partialAfter.isEmpty())
            QVERIFY(writeFile(partial, "grown"));
        const QByteArray grown = readFile(partial);
        // A marked copy stays temporary, and 700 + 500 give 1200. An unmarked one has become the
        // partial copy and left the count, so only the 500 of url(1) remain.
        QCOMPARE(cache.temporaryBytes(), earlier == QLatin1String("marked") ? 1200 : 500);

        // Short of the floor, a publish evicts every temporary copy it may, and fails.
        available = 0;
        QVERIFY(!cache.publishTempFile(url(2), stage(cache, url(2), "new")));
        QVERIFY(!cache.exists(url(1)));
        QCOMPARE(cache.temporaryBytes(), 0);
        QCOMPARE(readFile(partial), grown);
        // The failed publish and a clean-up of its own must both pass over the partial copy,
        // although the volume is still short of the floor.
        cache.runCleanup();
        QCOMPARE(readFile(partial), grown);
    }

    // Deleting

    void deleteResources_data()
    {
        QTest::addColumn<bool>("withFiles");
        QTest::newRow("no files") << false;
        QTest::newRow("temporary copy, marker, partial and permanent copy") << true;
    }

    void deleteResources()
    {
        QFETCH(bool, withFiles);
        // Supplies the function that deletes files already moved aside, and notes the thread of
        // each deletion. Passing true lets deletions through at once. It is declared before the
        // cache, so it outlives the background work that calls it.
        RemovalGate gate(true);
        ResourceCache::Settings withGate = settings();
        withGate.removeMovedFile = gate.remove();
        ResourceCache cache(withGate);
        if (withFiles) {
            QVERIFY(placeCopy(SegmentUrl, 10, 0));
            QVERIFY(writeFile(cache.getPermanentPath(SegmentUrl), "offline"));
            QVERIFY(writeFile(cache.getPartialPath(SegmentUrl), "grown"));
        }
        QVERIFY(cache.publishTempFile(url(1), stage(cache, url(1), "other")));
        // Counted after the publish, which logs records of its own, so the last check shows that
        // the deletion itself writes none.
        const qsizetype recordsBefore = cacheRecords().size();

        cache.deleteResources({SegmentUrl});

        QVERIFY(!QFileInfo::exists(cache.getTempPath(SegmentUrl)));
        QVERIFY(!QFileInfo::exists(markerOf(cache.getTempPath(SegmentUrl))));
        QVERIFY(!QFileInfo::exists(cache.getPermanentPath(SegmentUrl)));
        QVERIFY(!QFileInfo::exists(cache.getPartialPath(SegmentUrl)));
        QCOMPARE(readFile(cache.getTempPath(url(1))), QByteArray("other"));
        QVERIFY(cache.exists(url(1)));
        // The files leave their paths at once but are deleted in the background, so the folder can
        // be expected to be empty only after this wait.
        QVERIFY(cache.waitForRemovals(Patience));
        QCOMPARE(entriesContaining(cache.beingRemovedFolder(), QString()), QStringList());
        // The copy, the partial and the permanent copy, each deleted off the caller's thread.
        const std::vector<std::thread::id> threads = gate.threads();
        // Three and not four, because the marker does not pass through the gate.
        QCOMPARE(threads.size(), withFiles ? 3U : 0U);
        for (const std::thread::id &thread : threads)
            QVERIFY(thread != std::this_thread::get_id());
        QCOMPARE(cacheRecords().size(), recordsBefore);
    }

    // Until the files of a deleted download are gone, the room they hold counts as free: the
    // volume gets it back soon, and a download that needs it must not be refused meanwhile. An
    // unreadable volume stays unreadable.
    void deletedFilesCountAsFreeUntilGone_data()
    {
        QTest::addColumn<qint64>("volumeBytes");
        QTest::newRow("a readable volume") << 3 * GiB;
        QTest::newRow("an unreadable volume") << qint64(0);
    }

    void deletedFilesCountAsFreeUntilGone()
    {
        QFETCH(qint64, volumeBytes);
        // Starts closed: files moved aside stay on disk until open(), which holds the in-between
        // state still long enough to be measured.
        RemovalGate gate;
        // The reported figure does not react to deletions, so any change in availableBytes() below
        // comes from the cache's own arithmetic.
        ResourceCache::Settings withGate = settings([volumeBytes](const QString &) { return volumeBytes; });
        withGate.removeMovedFile = gate.remove();
        QVERIFY(placeCopy(SegmentUrl, 4000, 0));
        ResourceCache cache(withGate);
        QVERIFY(writeFile(cache.getPermanentPath(SegmentUrl), QByteArray(70000, 'p')));
        QVERIFY(writeFile(cache.getPartialPath(SegmentUrl), QByteArray(9000, 'g')));
        QCOMPARE(cache.temporaryBytes(), 4000);

        cache.deleteResources({SegmentUrl});

        QCOMPARE(cache.temporaryBytes(), 0);
        // 4,000 + 70,000 + 9,000 = 83,000 bytes are waiting to be deleted and are added to the
        // volume's figure. A reading of 0 means unreadable, and adding to it would turn it into a
        // seemingly valid number.
        QCOMPARE(cache.availableBytes(), volumeBytes > 0 ? volumeBytes + 83000 : 0);
        QCOMPARE(bytesOfFilesIn(cache.beingRemovedFolder()), 83000);
        gate.open();
        QVERIFY(cache.waitForRemovals(Patience));
        // Once the files are gone the addition has to end, since a real volume would by then
        // include their room in its own figure.
        QCOMPARE(cache.availableBytes(), volumeBytes);
        QCOMPARE(bytesOfFilesIn(cache.beingRemovedFolder()), 0);
    }

    // Where nothing can be moved out of the way the caller deletes the files itself, as it
    // always did, and a new copy of the key is made as before.
    void filesThatCannotBeMovedAreDeletedAtOnce()
    {
        QVERIFY(QDir().mkpath(cacheRoot()));
        // A regular file where the cache keeps its folder of files being removed, so that folder
        // cannot be created and nothing can be moved into it.
        QVERIFY(writeFile(cacheRoot() + QStringLiteral("/being-removed"), "in the way"));
        RemovalGate gate(true);
        ResourceCache::Settings withGate = settings();
        withGate.removeMovedFile = gate.remove();
        ResourceCache cache(withGate);
        QVERIFY(cache.publishTempFile(SegmentUrl, stage(cache, SegmentUrl, "copy")));
        QVERIFY(writeFile(cache.getPermanentPath(SegmentUrl), "offline"));
        const qsizetype recordsBefore = cacheRecords().size();

        cache.deleteResources({SegmentUrl});

        QVERIFY(!QFileInfo::exists(cache.getTempPath(SegmentUrl)));
        QVERIFY(!QFileInfo::exists(cache.getPermanentPath(SegmentUrl)));
        QVERIFY(cache.waitForRemovals(Patience));
        // The gate was never called, so the files were not handed to the background but deleted
        // directly.
        QVERIFY(gate.threads().empty());
        QCOMPARE(cacheRecords().size(), recordsBefore);
        QVERIFY(cache.publishTempFile(SegmentUrl, stage(cache, SegmentUrl, "again")));
        QCOMPARE(readFile(cache.getActivePath(SegmentUrl)), QByteArray("again"));
    }

    // The start sweeps what a quit or a crash left being removed, in the cache's own folder
    // alone, and the first clean-up's record counts the files it deleted. A link in the folder's
    // place is removed and logged, whatever it points to keeps every byte, and the next deletion
    // goes through a real folder of the cache.
    void theStartSweepsOnlyTheCachesOwnFolder_data()
    {
        QTest::addColumn<bool>("link");
        QTest::addColumn<int>("leftoverFiles");
        // Four files: three directly in the folder and one two levels down, so the sweep has to go
        // into subfolders, and folders themselves are not counted.
        QTest::newRow("leftovers of an earlier run") << false << 4;
        QTest::newRow("a link to a folder of files") << true << 0;
    }

    void theStartSweepsOnlyTheCachesOwnFolder()
    {
        QFETCH(bool, link);
        QFETCH(int, leftoverFiles);
        const QString bin = cacheRoot() + QStringLiteral("/being-removed");
        const QString elsewhere = m_folder->filePath(QStringLiteral("elsewhere"));
        // In the link row the same files are put into the outside folder, so following the link
        // would destroy something that the test can notice.
        const QString filled = link ? elsewhere : bin;
        QVERIFY(QDir().mkpath(filled + QStringLiteral("/1f-0-torn/inner")));
        QVERIFY(writeFile(filled + QStringLiteral("/1f-0-torn/inner/segment.enc"), "in a folder"));
        for (int index = 0; index < 3; ++index)
            QVERIFY(writeFile(filled + QStringLiteral("/2e-%1-segment.enc").arg(index),
                              QByteArray(900 + index, 'x')));
        const QMap<QString, QByteArray> before = FolderContents::of(elsewhere);
        if (link) {
            // The other row creates the root along with the files in it. Here nothing has created
            // it yet, and symlink() fails if the parent folder does not exist.
            QVERIFY(QDir().mkpath(cacheRoot()));
            QVERIFY(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(bin).constData()) ==
                    0);
        }
        RemovalGate gate(true);
        ResourceCache::Settings withGate = settings();
        withGate.removeMovedFile = gate.remove();

        ResourceCache cache(withGate);
        // The sweep runs in the background. Waiting for it first ensures that the clean-up's
        // record can include every file it deleted.
        QVERIFY(cache.waitForRemovals(Patience));
        cache.runCleanup();

        const QList<LogLineParser::Record> cleanups = cacheRecords(QStringLiteral("cleanup_complete"));
        QCOMPARE(cleanups.size(), 1);
        QCOMPARE(cleanups.constFirst().value(QStringLiteral("deleted")), QString::number(leftoverFiles));
        QCOMPARE(FolderContents::of(elsewhere), before);
        QCOMPARE(cacheRecords(QStringLiteral("removal_folder_link")).size(), link ? 1 : 0);
        QVERIFY(!QFileInfo(bin).isSymLink());

        QVERIFY(writeFile(cache.getPermanentPath(SegmentUrl), "offline"));
        QVERIFY(writeFile(cache.getPartialPath(SegmentUrl), "grown"));
        // The sweep at the start may already have passed files through the gate, so the next
        // deletion is measured as a difference: one permanent and one partial copy make 2.
        const std::size_t deletionsBefore = gate.threads().size();
        cache.deleteResources({SegmentUrl});
        QVERIFY(cache.waitForRemovals(Patience));
        QVERIFY(!QFileInfo::exists(cache.getPermanentPath(SegmentUrl)));
        QVERIFY(!QFileInfo::exists(cache.getPartialPath(SegmentUrl)));
        QCOMPARE(gate.threads().size() - deletionsBefore, 2U);
        // The link must have been replaced by a real folder. Otherwise the two files would have
        // been moved into the outside folder, which the last comparison would reveal.
        QVERIFY(QFileInfo(bin).isDir() && !QFileInfo(bin).isSymLink());
        QCOMPARE(entriesContaining(bin, QString()), QStringList());
        QCOMPARE(FolderContents::of(elsewhere), before);
    }

    // Two lectures that share one URL (a course-wide key URI) hold two files under their vault
    // keys; neither can overwrite, reuse or delete the other's.
    void vaultKeysKeepLecturesApart()
    {
        ResourceCache cache(settings());
        const QString keyUri = QStringLiteral("https://media.example/keys/course-9.key");
        const QString first = ResourceCache::vaultKey(QStringLiteral("lecture-1"), keyUri);
        const QString second = ResourceCache::vaultKey(QStringLiteral("lecture-2"), keyUri);

        QVERIFY(cache.publishTempFile(first, stage(cache, first, "under the IV of lecture 1")));
        QVERIFY(cache.publishTempFile(second, stage(cache, second, "under the IV of lecture 2")));
        // Had the URL alone decided the file, the second publish would have found the first
        // lecture's copy and reused it.
        QVERIFY(cacheRecords(QStringLiteral("publish_reused")).isEmpty());
        QCOMPARE(cache.commitToPermanent({first, second}), QStringList());
        // The bare URL is a third key of its own and has no copy, although two vault keys contain
        // it.
        QVERIFY(!cache.exists(keyUri));

        cache.deleteResources({first});

        QVERIFY(!cache.exists(first));
        QVERIFY(cache.isPermanent(second));
        QCOMPARE(readFile(cache.getActivePath(second)), QByteArray("under the IV of lecture 2"));
    }

    // Records

    void recordsCarryTheirLevelAndFlags_data()
    {
        // The row name is the event.
        QTest::addColumn<QString>("level");
        QTest::addColumn<bool>("detailedOnly");
        QTest::addColumn<QStringList>("fields");

        // Fields are compared as an ordered list with keys(), and the lists here are alphabetical.
        // A new field has to be entered at its sorted place.
        const QStringList publishFields{"duration_ms", "resource_fp"};
        QTest::newRow("publish_complete") << "info" << true << publishFields;
        QTest::newRow("publish_reused") << "info" << true << publishFields;
        QTest::newRow("publish_failed") << "warning" << false << publishFields + QStringList{"stage"};
        QTest::newRow("cleanup_complete")
            << "info" << true << QStringList{"deleted", "duration_ms", "free_bytes", "temporary_bytes"};
        QTest::newRow("commit_complete") << "info" << false << QStringList{"duration_ms", "resources"};
        QTest::newRow("commit_failed") << "warning" << false << QStringList{"resource_fp"};
    }

    void recordsCarryTheirLevelAndFlags()
    {
        const QString event = QString::fromLatin1(QTest::currentDataTag());
        QFETCH(QString, level);
        QFETCH(bool, detailedOnly);
        QFETCH(QStringList, fields);
        // Created before the cache so that it sees every record from the start, as handed to the
        // log, including the level and the detailed-only flag.
        const LogRecorder recorder;
        ResourceCache cache(settings());
        // These four calls must between them produce every event in the table: a new copy, a
        // reused one, a failure because the staging file does not exist, and a commit with nothing
        // to commit. Nothing calls runCleanup(), so cleanup_complete has to come out of these
        // calls as well.
        QVERIFY(cache.publishTempFile(url(1), stage(cache, url(1), "a")));
        QVERIFY(cache.publishTempFile(url(1), stage(cache, url(1), "b")));
        QVERIFY(!cache.publishTempFile(url(2), cacheRoot() + QStringLiteral("/never-written.part")));
        QCOMPARE(cache.commitToPermanent({url(3)}), QStringList{url(3)});

        const QList<LogRecorder::Record> records = recorder.withEvent(event);
        QVERIFY(!records.isEmpty());
        for (const LogRecorder::Record &record : records) {
            QCOMPARE(record.category, QStringLiteral("cache"));
            QCOMPARE(record.level, level);
            QCOMPARE(record.detailedOnly, detailedOnly);
            QCOMPARE(record.fields.keys(), fields);
        }
    }

    // Threads

    void concurrentPublishersAndCleanup()
    {
        constexpr int Publishers = 4;
        constexpr int UrlsEach = 200;
        // With 100 GiB free and 800 tiny files, neither floor nor budget is near. Nothing may be
        // evicted, so any copy found absent at the end points to a race.
        ResourceCache cache(settings([](const QString &) { return 100 * GiB; }));
        std::atomic<int> failedPublishes{0};
        std::atomic<int> finishedPublishers{0};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int publisher = 0; publisher < Publishers; ++publisher) {
            // The loop variable is captured by value because it changes while the threads start;
            // the counters are shared by reference and therefore atomic. Each thread has its own
            // range of URLs, for example 200 to 399 for publisher 1.
            threads.emplace_back(QThread::create([&, publisher] {
                for (int index = 0; index < UrlsEach; ++index) {
                    const QString key = url(publisher * UrlsEach + index);
                    // The bytes are the key itself, so a file that ended up under another key's
                    // name would be caught by the comparison at the end.
                    if (!cache.publishTempFile(key, stage(cache, key, key.toUtf8())))
                        ++failedPublishes;
                }
                ++finishedPublishers;
            }));
        }
        threads.emplace_back(QThread::create([&] {
            // Keeps cleaning until the last publisher is done, so clean-ups overlap with the
            // publishing from beginning to end. The lease may be for a URL that has not been
            // published yet, which must do no harm.
            for (int round = 0; finishedPublishers.load() < Publishers; ++round) {
                const ResourceCache::TemporaryLease lease =
                    cache.leaseTemporary(url(round % (Publishers * UrlsEach)));
                cache.runCleanup();
                // The mutex is not fair: without a pause this thread would take it back at once
                // and starve the publishers.
                QThread::msleep(1);
            }
        }));
        for (const auto &thread : threads)
            thread->start();
        for (const auto &thread : threads)
            QVERIFY(thread->wait(240000));

        QCOMPARE(failedPublishes.load(), 0);
        QCOMPARE(entriesContaining(cacheRoot(), QStringLiteral(".part")), QStringList());
        for (int index = 0; index < Publishers * UrlsEach; ++index) {
            QVERIFY2(cache.exists(url(index)), qPrintable(url(index)));
            QCOMPARE(readFile(cache.getTempPath(url(index))), url(index).toUtf8());
        }
    }

    // Leases taken and ended on several threads at once, which meet only in the cache: once all
    // have ended, nothing is left protected.
    void leasesOnManyThreadsAllEnd()
    {
        constexpr int Threads = 4;
        constexpr int Rounds = 2000;
        QVERIFY(placeCopy(url(1), GiB, 60));
        ResourceCache cache(settings());
        std::vector<std::unique_ptr<QThread>> threads;
        for (int thread = 0; thread < Threads; ++thread) {
            threads.emplace_back(QThread::create([&cache, thread] {
                for (int round = 0; round < Rounds; ++round) {
                    // One key is contended by all four threads and one belongs to each thread
                    // alone, url(2) to url(5), for which no copy exists. Both leases end with
                    // every round, 8,000 of them on url(1) in total.
                    const ResourceCache::TemporaryLease shared = cache.leaseTemporary(url(1));
                    const ResourceCache::TemporaryLease own = cache.leaseTemporary(url(2 + thread));
                }
            }));
        }
        for (const auto &thread : threads)
            thread->start();
        for (const auto &thread : threads)
            QVERIFY(thread->wait(60000));

        // The copy of url(1) fills the budget, so even one byte fits only if it can be evicted. A
        // single lost release among the threads would leave it protected and make this publish
        // fail.
        QVERIFY(cache.publishTempFile(url(9), stage(cache, url(9), "c")));
        QVERIFY(!cache.exists(url(1)));
    }

    // The process-wide object

    void processExitsCleanly_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("firstUse");
        const QString eventLoop = QStringLiteral("event-loop");
        const QString noEventLoop = QStringLiteral("no-event-loop");
        const QString mainThread = QStringLiteral("main-thread");
        const QString workerThread = QStringLiteral("worker-thread");
        // The four rows combine two ways of ending with two threads of first use, since both could
        // affect how the process-wide object is destroyed.
        QTest::newRow("quits its event loop") << eventLoop << mainThread;
        QTest::newRow("returns without an event loop") << noEventLoop << mainThread;
        QTest::newRow("first used on a worker thread, quits") << eventLoop << workerThread;
        QTest::newRow("first used on a worker thread, returns") << noEventLoop << workerThread;
    }

    void processExitsCleanly()
    {
        QFETCH(QString, ending);
        QFETCH(QString, firstUse);
        // The object lives until its process ends, so its end can be observed only from outside.
        // The sandbox gives the probe a data folder of its own, away from the user's.
        const ProcessSandbox sandbox;
        QVERIFY(sandbox.isValid());
        QProcess probe;
        probe.setProcessEnvironment(sandbox.environment());
        // The path of the probe program comes from the build through this macro; the two arguments
        // select the row's ending and thread.
        probe.start(QStringLiteral(QUORIN_RESOURCE_CACHE_EXIT_PROBE), {ending, firstUse});
        QVERIFY(probe.waitForFinished(60000));

        // A crash would show here and not in the exit code. The error output must be empty too,
        // because Qt reports timers and objects destroyed on the wrong thread there as warnings
        // and the process still ends with 0.
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.readAllStandardError(), QByteArray());
        QCOMPARE(probe.exitCode(), 0);
        const QString root = sandbox.dataHome() + QStringLiteral("/quorin/desktop/downloads/cache");
        // The probe prints the root it used, which proves that the process-wide cache follows the
        // application's data location and not a path fixed elsewhere.
        QCOMPARE(QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed(),
                 QStringLiteral("root=") + root);
        QCOMPARE(QFileInfo(root).permissions() & 0x7077, OwnerOnlyFolder);
        QCOMPARE(QFileInfo(QFileInfo(root).absolutePath()).permissions() & 0x7077, OwnerOnlyFolder);
    }
};

// Provides a QCoreApplication, enough for timers and event processing, so the tests run without a
// display. The moc output is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(tst_ResourceCache)
#include "tst_ResourceCache.moc"
