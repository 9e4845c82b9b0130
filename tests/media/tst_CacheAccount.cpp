/*
 * Checks that the account a cache keeps of its temporary copies and staging files stays equal to a
 * fresh listing of its folder. Helpers write files of a chosen size and age, through the cache or
 * straight into the folder, and the tests then compare the two accounts and the byte total. Each
 * test function gets a new folder and a fixed current time, which settings() hands to the cache.
 * Files of an earlier run must be placed before the cache is constructed, because its account
 * starts from what it finds there.
 */
#include "app/DiagnosticLogger.h"
#include "media/CacheAccount.h"
#include "media/ResourceCache.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>
#include <atomic>
#include <memory>
#include <vector>

namespace {

constexpr qint64 CopyBytes = 1000;

QString url(int index)
{
    return QStringLiteral("https://media.example/v/segment-%1.ts").arg(index);
}

bool writeFile(const QString &path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(size);
}

// ReadWrite keeps the content, where WriteOnly alone would truncate the file to zero bytes. An
// empty path, which is what stage() returns on failure, cannot be opened and gives false.
bool setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime);
}

// The fresh UUID gives each call its own name, so threads can stage files at the same time without
// meeting.
QString stagingPath(const ResourceCache &cache, const QString &key)
{
    return cache.getTempPath(key) + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::WithoutBraces) +
           QStringLiteral(".part");
}

QString stage(const ResourceCache &cache, const QString &key, qint64 size = CopyBytes)
{
    const QString path = stagingPath(cache, key);
    return writeFile(path, size) ? path : QString();
}

// What differs, for a failure message worth reading.
QByteArray difference(const CacheAccount &account, const CacheAccount &listing)
{
    QStringList lines;
    lines.append(
        QStringLiteral("bytes %1 / listed %2").arg(account.temporaryBytes()).arg(listing.temporaryBytes()));
    // A path the listing lacks yields {-1, -1}, which differs from the account's entry, so one
    // comparison reports both missing and changed copies.
    for (auto copy = account.copies().cbegin(); copy != account.copies().cend(); ++copy) {
        if (listing.copies().value(copy.key(), {-1, -1}) != copy.value())
            lines.append(QStringLiteral("account only or changed: ") + copy.key());
    }
    for (auto copy = listing.copies().cbegin(); copy != listing.copies().cend(); ++copy) {
        if (!account.copies().contains(copy.key()))
            lines.append(QStringLiteral("listed only: ") + copy.key());
    }
    if (account.stagingFiles() != listing.stagingFiles())
        lines.append(QStringLiteral("staging files differ"));
    return lines.join(QLatin1Char('\n')).toUtf8();
}

} // namespace

// In a test function: the cache's account equals a listing of its folder made now.
#define VERIFY_ACCOUNT_MATCHES_FOLDER(cache)                                                                 \
    do {                                                                                                     \
        const CacheAccount account = (cache).account();                                                      \
        const CacheAccount listing = CacheAccount::fromListing(cacheRoot());                                 \
        QVERIFY2(account == listing, difference(account, listing).constData());                              \
    } while (false)

class tst_CacheAccount : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    // Taken once per test and copied into the cache's clock by settings(), so the ages given to
    // files do not drift while the test runs.
    QDateTime m_now;

    QString cacheRoot() const { return m_folder->filePath(QStringLiteral("cache")); }

    // A budget of ten copies, a roomy volume, a fixed "now" and the timers far away.
    ResourceCache::Settings settings() const
    {
        ResourceCache::Settings settings = ResourceCache::Settings::production();
        settings.root = cacheRoot();
        settings.temporaryBudgetBytes = 10 * CopyBytes;
        // About a trillion bytes free, so the budget of 10000 bytes is the limit that decides
        // about evictions.
        settings.availableBytes = [](const QString &) { return qint64(1) << 40; };
        // One hour, so that within a test the clean-ups that run are the ones it asks for.
        settings.firstCleanupDelayMs = 3600000;
        settings.cleanupPeriodMs = 3600000;
        settings.now = [now = m_now] { return now; };
        return settings;
    }

    // File times are coarse: copies published in a row would share one, and eviction among
    // equals goes by name. Each copy is made the given number of seconds old instead.
    bool publishAged(ResourceCache &cache, int index, qint64 ageSecs, qint64 size = CopyBytes) const
    {
        const QString staging = stage(cache, url(index), size);
        return setModified(staging, m_now.addSecs(-ageSecs)) && cache.publishTempFile(url(index), staging);
    }

    QString pathOf(const QString &key, const QString &suffix) const
    {
        return cacheRoot() + QLatin1Char('/') + ResourceCache::hashUrl(key) + suffix;
    }

    // A vault and what a crash left, on disk before the cache opens.
    bool placeEarlierRun() const
    {
        if (!QDir().mkpath(cacheRoot()))
            return false;
        // Names ending in plain .enc are not temporary copies: these 20000 bytes stay out of the
        // temporary total.
        for (int index = 0; index < 20; ++index) {
            if (!writeFile(pathOf(QStringLiteral("vault-%1").arg(index), QStringLiteral(".enc")), CopyBytes))
                return false;
        }
        // At two hours old this is the oldest copy in the folder, hence the first candidate for
        // eviction unless it is leased. The one-hour-old .part file outlives a clean-up, the
        // prefetch file of three days ago does not, and the playlist file counts neither as a copy
        // nor as a staging file.
        const QString temporary = pathOf(url(100), QStringLiteral(".cache.enc"));
        const QString crashed = pathOf(url(101), QStringLiteral(".cache.enc.crashed.part"));
        const QString prefetch = pathOf(url(102), QStringLiteral(".cache.enc.prefetch-crashed"));
        return writeFile(temporary, CopyBytes) && writeFile(temporary + QStringLiteral(".complete"), 0) &&
               setModified(temporary, m_now.addSecs(-7200)) && writeFile(crashed, 300) &&
               setModified(crashed, m_now.addSecs(-3600)) && writeFile(prefetch, 200) &&
               setModified(prefetch, m_now.addDays(-3)) &&
               writeFile(pathOf(url(103), QStringLiteral(".cache.enc.playlist-x")), 100);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
        QCoreApplication::setApplicationName(QStringLiteral("desktop"));
        DiagnosticLogger::initialize();
    }

    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        m_now = QDateTime::currentDateTime();
    }

    // Runs after the test function has returned, so a cache declared there is gone before its
    // folder is deleted.
    void cleanup() { m_folder.reset(); }

    void listingSortsTheFolder()
    {
        QVERIFY(placeEarlierRun());
        // A file with a matching name one level down and a folder named like a copy must both stay
        // out of the listing.
        QVERIFY(QDir(cacheRoot()).mkpath(QStringLiteral("nested")));
        QVERIFY(writeFile(cacheRoot() + QStringLiteral("/nested/x.cache.enc"), CopyBytes));
        QVERIFY(QDir(cacheRoot()).mkdir(QStringLiteral("folder.cache.enc")));

        const CacheAccount listing = CacheAccount::fromListing(cacheRoot());

        QCOMPARE(listing.copies().keys(), QStringList{pathOf(url(100), QStringLiteral(".cache.enc"))});
        QCOMPARE(listing.temporaryBytes(), CopyBytes);
        // File names are hashes, so the order of the two paths is not known in advance; both lists
        // are sorted before comparing.
        QStringList staging = listing.stagingFiles().keys();
        staging.sort();
        QStringList expected{pathOf(url(101), QStringLiteral(".cache.enc.crashed.part")),
                             pathOf(url(102), QStringLiteral(".cache.enc.prefetch-crashed"))};
        expected.sort();
        QCOMPARE(staging, expected);
    }

    // Publishing (new, reused, over an invalidated copy, refused), leases, evictions, commits,
    // deletions and a clean-up that removes a stale staging file: after each, the account is
    // what a listing of the folder finds.
    void accountFollowsEveryOperation()
    {
        QVERIFY(placeEarlierRun());
        ResourceCache cache(settings());
        VERIFY_ACCOUNT_MATCHES_FOLDER(cache);
        QCOMPARE(cache.temporaryBytes(), CopyBytes);

        // The copies are 3600 down to 3595 seconds old, so index 0 is the oldest of the six.
        // Together with the earlier copy they make 7000 bytes.
        for (int index = 0; index < 6; ++index)
            QVERIFY(publishAged(cache, index, 3600 - index));
        VERIFY_ACCOUNT_MATCHES_FOLDER(cache);
        QCOMPARE(cache.temporaryBytes(), 7 * CopyBytes);

        // The valid copy of url(0) is reused and the 10 staged bytes are not counted. Once url(1)
        // is invalidated, its 1000 bytes are replaced by 2000, which takes the total from 7000 to
        // 8000.
        QVERIFY(cache.publishTempFile(url(0), stage(cache, url(0), 10)));
        cache.invalidateTemp(url(1));
        QVERIFY(publishAged(cache, 1, 1000, 2 * CopyBytes));
        VERIFY_ACCOUNT_MATCHES_FOLDER(cache);
        QCOMPARE(cache.temporaryBytes(), 8 * CopyBytes);

        // Full: each publish evicts, the leased oldest copy excepted.
        const ResourceCache::TemporaryLease lease = cache.leaseTemporary(url(100));
        // Copies 6 and 7 fill the budget from 8000 to 10000 bytes. Copies 8, 9, 10 and 11 then
        // push out 0, 2, 3 and 4, the oldest without a lease; 1 stays because it was published
        // again with an age of 1000 seconds.
        for (int index = 6; index < 12; ++index)
            QVERIFY(publishAged(cache, index, 100 - index));
        QVERIFY(cache.exists(url(100)));
        for (int index = 0; index < 6; ++index)
            QCOMPARE(cache.exists(url(index)), index == 1 || index == 5);
        VERIFY_ACCOUNT_MATCHES_FOLDER(cache);
        QCOMPARE(cache.temporaryBytes(), 10 * CopyBytes);

        // url(50) was never published and is handed back as not committed. The two committed
        // copies leave the temporary total, and deletion removes url(100) although its lease is
        // still held: 10000 - 2000 - 2000 = 6000.
        QCOMPARE(cache.commitToPermanent({url(10), url(11), url(50)}), QStringList{url(50)});
        cache.deleteResources({url(9), url(100)});
        VERIFY_ACCOUNT_MATCHES_FOLDER(cache);
        QCOMPARE(cache.temporaryBytes(), 6 * CopyBytes);

        // Larger than the budget: everything is evicted, and still it does not fit.
        QVERIFY(!cache.publishTempFile(url(20), stage(cache, url(20), 11 * CopyBytes)));
        VERIFY_ACCOUNT_MATCHES_FOLDER(cache);
        QCOMPARE(cache.temporaryBytes(), qint64(0));

        cache.runCleanup();
        QVERIFY(!QFileInfo::exists(pathOf(url(102), QStringLiteral(".cache.enc.prefetch-crashed"))));
        QVERIFY(QFileInfo::exists(pathOf(url(101), QStringLiteral(".cache.enc.crashed.part"))));
        VERIFY_ACCOUNT_MATCHES_FOLDER(cache);

        const ResourceCache::Removal removal = cache.removeAll();
        QCOMPARE(removal.failed, 0);
        VERIFY_ACCOUNT_MATCHES_FOLDER(cache);
        QCOMPARE(cache.temporaryBytes(), qint64(0));
    }

    void cleanupCorrectsChangesBehindTheCache_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<qint64>("bytesAfter");
        // Three copies of 1000 bytes are there first. Removing one leaves 2000, adding one of 1500
        // gives 4500, rewriting one to 5000 gives 7000, and a staging file does not count towards
        // the temporary total.
        QTest::newRow("copy removed") << "remove" << 2 * CopyBytes;
        QTest::newRow("copy added") << "add" << 4 * CopyBytes + 500;
        QTest::newRow("copy rewritten") << "rewrite" << 3 * CopyBytes + 4000;
        QTest::newRow("staging file added") << "staging" << 3 * CopyBytes;
    }

    void cleanupCorrectsChangesBehindTheCache()
    {
        QFETCH(QString, change);
        QFETCH(qint64, bytesAfter);
        ResourceCache cache(settings());
        for (int index = 0; index < 3; ++index)
            QVERIFY(cache.publishTempFile(url(index), stage(cache, url(index))));
        const QString changed = cache.getTempPath(url(change == QLatin1String("add") ? 7 : 1));
        if (change == QLatin1String("remove"))
            QVERIFY(QFile::remove(changed));
        if (change == QLatin1String("add"))
            QVERIFY(writeFile(changed, CopyBytes + 500));
        if (change == QLatin1String("rewrite"))
            QVERIFY(writeFile(changed, CopyBytes + 4000));
        if (change == QLatin1String("staging"))
            QVERIFY(writeFile(stagingPath(cache, url(8)), 50));
        // The cache does not notice the change by itself: until the clean-up it still reports 3000
        // bytes.
        QVERIFY(cache.account() != CacheAccount::fromListing(cacheRoot()));
        QCOMPARE(cache.temporaryBytes(), 3 * CopyBytes);

        cache.runCleanup();

        VERIFY_ACCOUNT_MATCHES_FOLDER(cache);
        QCOMPARE(cache.temporaryBytes(), bytesAfter);
    }

    // A clean-up lists the folder without the lock while others publish and evict: what they
    // change meanwhile must not be undone by what the listing saw before.
    void cleanupsBesidePublishersKeepTheAccountTrue()
    {
        constexpr int Publishers = 3;
        constexpr int UrlsEach = 150;
        ResourceCache::Settings busy = settings();
        // Room for 40 of the 450 copies published, so publishing has to evict.
        busy.temporaryBudgetBytes = 40 * CopyBytes;
        QVERIFY(QDir().mkpath(cacheRoot()));
        // These empty vault files lengthen each folder listing, which gives publishers time to
        // change the folder while a clean-up is reading it.
        for (int index = 0; index < 3000; ++index)
            QVERIFY(writeFile(pathOf(QStringLiteral("vault-%1").arg(index), QStringLiteral(".enc")), 0));
        ResourceCache cache(busy);
        std::atomic<int> failed{0};
        std::atomic<int> finished{0};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int publisher = 0; publisher < Publishers; ++publisher) {
            threads.emplace_back(QThread::create([&, publisher] {
                for (int index = 0; index < UrlsEach; ++index) {
                    // Each publisher has its own range of 150 indexes, so no two threads publish
                    // the same key.
                    const QString key = url(publisher * UrlsEach + index);
                    if (!cache.publishTempFile(key, stage(cache, key)))
                        ++failed;
                    // Indexes 0, 10, 20 and so on delete 0, 5, 10: a copy this thread published
                    // earlier or just now, which eviction may already have removed.
                    if (index % 10 == 0)
                        cache.deleteResources({url(publisher * UrlsEach + index / 2)});
                }
                ++finished;
            }));
        }
        int cleanups = 0;
        threads.emplace_back(QThread::create([&] {
            while (finished.load() < Publishers) {
                cache.runCleanup();
                ++cleanups;
            }
        }));
        for (const auto &thread : threads)
            thread->start();
        for (const auto &thread : threads)
            QVERIFY(thread->wait(240000));

        QCOMPARE(failed.load(), 0);
        // Without a single clean-up the comparison below would prove nothing about them. It is
        // made after all threads have ended, so the folder holds still.
        QVERIFY(cleanups > 0);
        VERIFY_ACCOUNT_MATCHES_FOLDER(cache);
        QVERIFY(cache.temporaryBytes() <= busy.temporaryBudgetBytes);
    }
};

QTEST_GUILESS_MAIN(tst_CacheAccount)
#include "tst_CacheAccount.moc"
