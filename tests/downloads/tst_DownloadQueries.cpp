/*
 * Checks what a DownloadManager answers about downloads that already exist, and whether the vault
 * lets new ones start. A typical test writes JSON records to the store, puts matching files in the
 * cache, makes a manager over both, then compares its per-lecture queries with the rows it lists.
 * The two sources are meant to differ in places, since a query may look at the files while a row
 * relies on saved counters. The readiness tests at the end drive the process-wide CryptoManager
 * through an in-memory keychain, so the order of those tests and of their data rows matters.
 */
#include "downloads/DownloadManager.h"
#include "media/CryptoManager.h"
#include "media/ResourceCache.h"
#include "net/HardwareCrypto.h"
#include "net/NetworkManager.h"
#include "tests/downloads/DownloadRecordsFixture.h"
#include "testsupport/InMemoryKeychain.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <thread>

using quorin::test::DownloadRecordsFixture;
using quorin::test::InMemoryKeychain;

namespace {

// Gives an empty map unless the manager lists exactly one download, so a missing or extra row
// reads as false, 0.0 or an invalid value in the comparisons that follow.
QVariantMap onlyRow(const DownloadManager &manager)
{
    const QVariantList rows = manager.allDownloads();
    return rows.size() == 1 ? rows.first().toMap() : QVariantMap();
}

// Starts from the fixture's single-file record and takes its finished state away: no chunk counts
// as complete, and the byte counters are the caller's. It creates no file, so downloadedBytes may
// disagree on purpose with what the cache holds.
QJsonObject unfinishedFile(const QString &lectureId, qint64 totalBytes, qint64 downloadedBytes)
{
    QJsonObject record = DownloadRecordsFixture::fileRecord(lectureId);
    record.insert(QStringLiteral("totalBytes"), totalBytes);
    record.insert(QStringLiteral("downloadedBytes"), downloadedBytes);
    record.insert(QStringLiteral("currentChunk"), 0);
    record.insert(QStringLiteral("completedChunks"), QJsonArray{});
    return record;
}

// The records go into the store before the manager is made, so that it starts from them. Cache
// files a test needs from the beginning must be in place before this call.
std::unique_ptr<DownloadManager> managerOver(const QJsonArray &records)
{
    DownloadRecordsFixture::storeRecords(records);
    return DownloadRecordsFixture::makeManager();
}

} // namespace

class tst_DownloadQueries : public QObject
{
    Q_OBJECT

    InMemoryKeychain m_keychain;

private Q_SLOTS:
    // Installed once, before the first test, so that the vault tests can hold or fail the keychain
    // reads made by CryptoManager::init().
    void initTestCase() { m_keychain.installAsNative(); }
    // Qt Test runs this before every test and every data row, which is why the rows can all reuse
    // the id "lec" without meeting each other's records.
    void init() { DownloadRecordsFixture::clear(); }

    void unknownLectureHasNoDownload()
    {
        // The list holds another lecture, so the answers below come from not finding this id
        // rather than from an empty list.
        const auto manager = managerOver({DownloadRecordsFixture::fileRecord(QStringLiteral("known"))});
        const QString unknown = QStringLiteral("unknown");
        QVERIFY(!manager->isDownloaded(unknown));
        QVERIFY(!manager->isDamaged(unknown));
        QVERIFY(!manager->isDownloading(unknown));
        QVERIFY(!manager->isHlsDownload(unknown));
        QCOMPARE(manager->getProgress(unknown), 0.0);
        QCOMPARE(manager->playbackUrl(unknown), QString());
        QCOMPARE(manager->getLocalFilePath(unknown), QString());
        QCOMPARE(manager->getIV(unknown), QByteArray());
        // The type has a default where the other text queries give an empty string.
        QCOMPARE(manager->getType(unknown), QStringLiteral("VIDEO"));
    }

    // Each row gives a record, the indexes of the resources whose files are put in the cache, and
    // two sets of expected answers: downloaded and progress for the queries, rowDownloaded and
    // rowProgress for the listed row.
    void progressAndCompleteness_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QList<int>>("permanent");
        QTest::addColumn<bool>("downloaded");
        QTest::addColumn<double>("progress");
        QTest::addColumn<bool>("rowDownloaded");
        QTest::addColumn<double>("rowProgress");
        // A negative value means that no partial file is made. In the first row the file holds 250
        // of 1000 bytes, so the progress is 0.25, where the saved count of 600 would have given
        // 0.6.
        QTest::addColumn<qint64>("partialBytes");

        // The bytes its file holds count, not the progress last saved.
        QTest::newRow("single file, a quarter")
            << unfinishedFile(QStringLiteral("lec"), 1000, 600) << QList<int>{} << false << 0.25 << false
            << 0.25 << qint64(250);
        // The record still claims 250 of 1000 bytes, but without a partial file there is nothing
        // to resume from, so both answers fall to 0.0.
        QTest::newRow("single file, its file gone")
            << unfinishedFile(QStringLiteral("lec"), 1000, 250) << QList<int>{} << false << 0.0 << false
            << 0.0 << qint64(-1);
        // With a byte total, a chunk total and a URL list that are all zero or empty there is
        // nothing to divide by, and the progress must still come out as 0.0.
        QJsonObject beforeList = unfinishedFile(QStringLiteral("lec"), 0, 0);
        beforeList.insert(QStringLiteral("totalChunks"), 0);
        beforeList.insert(QStringLiteral("resourceUrls"), QJsonArray{});
        QTest::newRow("resource list unknown")
            << beforeList << QList<int>{} << false << 0.0 << false << 0.0 << qint64(-1);
        // The row above already took its copy of the record, so changing it here affects only the
        // next one. With no resource to look up in the cache, the saved counters decide: 500 of
        // 1000 is 0.5.
        beforeList.insert(QStringLiteral("totalBytes"), 1000);
        beforeList.insert(QStringLiteral("downloadedBytes"), 500);
        QTest::newRow("resource list unknown, bytes known")
            << beforeList << QList<int>{} << false << 0.5 << false << 0.5 << qint64(-1);
        QJsonObject withoutLength = DownloadRecordsFixture::fileRecord(QStringLiteral("lec"));
        // A total of 0 must not read as no progress: the finished resource, present in the cache
        // as index 0, makes the download complete.
        withoutLength.insert(QStringLiteral("totalBytes"), 0);
        QTest::newRow("single file served without a length")
            << withoutLength << QList<int>{0} << true << 1.0 << true << 1.0 << qint64(-1);
        // The argument 11 gives 12 resources in all, so three finished ones are 3 / 12 = 0.25.
        QJsonObject quarter = DownloadRecordsFixture::hlsRecord(QStringLiteral("lec"), 11);
        quarter.insert(QStringLiteral("completedChunks"), QJsonArray{0, 1, 2});
        QTest::newRow("HLS, 3 of 12")
            << quarter << QList<int>{0, 1, 2} << false << 0.25 << false << 0.25 << qint64(-1);
        // All four files are present, yet the flag wins: the queries answer not downloaded and
        // 0.0. The row keeps counting finished chunks, 2 of 4, and shows 0.5.
        QJsonObject damaged = DownloadRecordsFixture::hlsRecord(QStringLiteral("lec"), 3);
        damaged.insert(QStringLiteral("damaged"), true);
        damaged.insert(QStringLiteral("completedChunks"), QJsonArray{0, 1});
        QTest::newRow("damaged") << damaged << QList<int>{0, 1, 2, 3} << false << 0.0 << false << 0.5
                                 << qint64(-1);
        const QJsonObject complete = DownloadRecordsFixture::hlsRecord(QStringLiteral("lec"), 3);
        QTest::newRow("HLS complete")
            << complete << QList<int>{0, 1, 2, 3} << true << 1.0 << true << 1.0 << qint64(-1);
    }

    void progressAndCompleteness()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QList<int>, permanent);
        QFETCH(qint64, partialBytes);
        // Files are placed before the manager exists, so it finds the cache in this state from its
        // first look.
        DownloadRecordsFixture::makePermanent(record, permanent);
        if (partialBytes >= 0)
            DownloadRecordsFixture::makePartial(record, partialBytes);

        const auto manager = managerOver({record});

        QTEST(manager->isDownloaded(QStringLiteral("lec")), "downloaded");
        QTEST(manager->getProgress(QStringLiteral("lec")), "progress");
        QTEST(onlyRow(*manager).value(QStringLiteral("isDownloaded")).toBool(), "rowDownloaded");
        QTEST(onlyRow(*manager).value(QStringLiteral("progress")).toDouble(), "rowProgress");
        // A record without the key reads as false, so the damaged row alone expects true here.
        QCOMPARE(manager->isDamaged(QStringLiteral("lec")), record.value(QStringLiteral("damaged")).toBool());
    }

    // The row judges from the counters; the query also asks the cache.
    void aMissingCopyUndoesTheDownloadButNotTheRow()
    {
        const QJsonObject record = DownloadRecordsFixture::hlsRecord(QStringLiteral("lec"), 3);
        DownloadRecordsFixture::makeAllPermanent(record);
        const auto manager = managerOver({record});
        QVERIFY(manager->isDownloaded(QStringLiteral("lec")));

        // Taken from the cache without telling the manager, so the changed answer below shows that
        // isDownloaded() looks again on each call and keeps no earlier result.
        DownloadRecordsFixture::removePermanent(QStringLiteral("lec"),
                                                QStringLiteral("https://media.example/media/lec/seg-1.ts"));

        QVERIFY(!manager->isDownloaded(QStringLiteral("lec")));
        QCOMPARE(onlyRow(*manager).value(QStringLiteral("isDownloaded")), QVariant(true));
    }

    // Two finished lectures whose resources have the same URLs, each with its own copies.
    static QJsonArray twoLecturesSharingUrls()
    {
        QJsonObject first = DownloadRecordsFixture::hlsRecord(QStringLiteral("lec-1"), 2);
        QJsonObject second = first;
        // Only the id changes and the URLs stay equal, so the lecture is all that sets one set of
        // copies apart from the other.
        second.insert(QStringLiteral("lectureId"), QStringLiteral("lec-2"));
        DownloadRecordsFixture::makeAllPermanent(first);
        DownloadRecordsFixture::makeAllPermanent(second);
        return {first, second};
    }

    // One course's key file or one PDF in two sections: each lecture keeps its own copy.
    void lecturesSharingAResourceKeepTheirOwnCopies()
    {
        const QJsonArray records = twoLecturesSharingUrls();
        const QJsonObject second = records.at(1).toObject();
        const auto manager = managerOver(records);
        QVERIFY(manager->isDownloaded(QStringLiteral("lec-1")));

        // Removal names both the lecture and the URL. Every URL here is also one of lec-1's, whose
        // files must survive.
        for (const QJsonValue url : second.value(QStringLiteral("resourceUrls")).toArray())
            DownloadRecordsFixture::removePermanent(QStringLiteral("lec-2"), url.toString());

        QVERIFY(manager->isDownloaded(QStringLiteral("lec-1")));
        QVERIFY(!manager->isDownloaded(QStringLiteral("lec-2")));
    }

    // Playback found a file of a finished download that does not decrypt (its stored key, say):
    // the download is damaged at once, its repair is offered in the vault, and the record says
    // so at the next start. Another lecture holding a copy of the same URL keeps its own.
    void aCopyFoundDamagedDamagesItsDownload()
    {
        const QJsonArray records = twoLecturesSharingUrls();
        const QJsonObject first = records.at(0).toObject();
        const auto manager = managerOver(records);
        QVERIFY(manager->isDownloaded(QStringLiteral("lec-1")));
        QSignalSpy changed(manager.get(), &DownloadManager::downloadsChanged);
        // One bad resource out of the list is enough to damage the whole download.
        const QString url = first.value(QStringLiteral("resourceUrls")).toArray().at(1).toString();
        // The key is built from the lecture and the URL together, so the report points at lec-1's
        // copy and not at lec-2's copy of the same address.
        const QString copy = ResourceCache::vaultKey(QStringLiteral("lec-1"), url);

        // On whatever thread reads the file: the proxy's own.
        std::thread reader([copy] { ResourceCache::instance()->reportDamaged(copy); });
        reader.join();

        // wait() counts only signals that come after it starts, and the reader has already been
        // joined. The change must therefore arrive through this thread's event loop and not from
        // inside reportDamaged().
        QVERIFY(changed.wait(60000));
        QVERIFY(manager->isDamaged(QStringLiteral("lec-1")));
        QVERIFY(!manager->isDownloaded(QStringLiteral("lec-1")));
        QCOMPARE(DownloadRecordsFixture::rowOf(*manager, QStringLiteral("lec-1"))
                     .value(QStringLiteral("isDamaged")),
                 QVariant(true));
        QCOMPARE(
            DownloadRecordsFixture::storedRecord(QStringLiteral("lec-1")).value(QStringLiteral("damaged")),
            QJsonValue(true));
        // Being marked as damaged does not delete the file; the copy stays where it was.
        QVERIFY(QFileInfo::exists(ResourceCache::instance()->getPermanentPath(copy)));
        QVERIFY(!manager->isDamaged(QStringLiteral("lec-2")));
        QVERIFY(manager->isDownloaded(QStringLiteral("lec-2")));

        // A copy that belongs to no download changes nothing.
        ResourceCache::instance()->reportDamaged(ResourceCache::vaultKey(QStringLiteral("other"), url));
        // Drops the signals left from lec-1's damage. Running the pending events then delivers
        // whatever is still queued for this thread, and none of it may announce a change.
        changed.clear();
        QCoreApplication::processEvents();
        QVERIFY(changed.isEmpty());
    }

    void rowsHoldTheTaskAsStored()
    {
        QJsonObject record = DownloadRecordsFixture::fileRecord(QStringLiteral("lec"));
        // Two stored choices give one in the row: "Auto" is left out, while " 720p " is trimmed
        // and its fileSize of 5000 becomes fileSizeBytes with sizeKnown set.
        record.insert(QStringLiteral("qualityChoices"),
                      QJsonArray{QJsonObject{{QStringLiteral("label"), QStringLiteral("Auto")},
                                             {QStringLiteral("url"), QStringLiteral("https://a/auto.m3u8")}},
                                 QJsonObject{{QStringLiteral("label"), QStringLiteral(" 720p ")},
                                             {QStringLiteral("url"), QStringLiteral("https://a/720.mp4")},
                                             {QStringLiteral("fileSize"), 5000}}});
        const auto manager = managerOver({record});

        const QVariantMap row = onlyRow(*manager);

        QStringList keys = row.keys();
        keys.sort();
        // The whole key set is compared, so adding or dropping a key in the row means changing
        // this list too.
        QCOMPARE(keys, (QStringList{"courseId", "courseTitle", "isDamaged", "isDownloaded", "isPaused",
                                    "isShareable", "lectureId", "masterUrl", "progress", "qualityChoices",
                                    "title", "type", "url", "watermarkEnabled"}));
        QCOMPARE(row.value(QStringLiteral("qualityChoices")).toList(),
                 (QVariantList{QVariantMap{{QStringLiteral("label"), QStringLiteral("720p")},
                                           {QStringLiteral("url"), QStringLiteral("https://a/720.mp4")},
                                           {QStringLiteral("fileSizeBytes"), qint64(5000)},
                                           {QStringLiteral("sizeKnown"), true}}}));
        QCOMPARE(manager->allDownloads(), manager->allDownloads());
    }

    void courseTitleIsFilledOnlyWhenMissing()
    {
        QJsonObject untitled = DownloadRecordsFixture::fileRecord(QStringLiteral("untitled"));
        untitled.insert(QStringLiteral("courseTitle"), QString());
        const QJsonObject titled = DownloadRecordsFixture::fileRecord(QStringLiteral("titled"));
        const auto manager = managerOver({titled, untitled});
        // The raw text is kept, so the refused calls below are shown to leave the stored list
        // exactly as it was.
        const QString before = DownloadRecordsFixture::storedText();
        QSignalSpy changes(manager.get(), &DownloadManager::downloadsChanged);

        // Three calls that must neither write nor signal: a title of spaces only, a lecture that
        // already has a title, and a lecture that is not in the list.
        manager->setCourseTitleIfMissing(QStringLiteral("untitled"), QStringLiteral("   "));
        manager->setCourseTitleIfMissing(QStringLiteral("titled"), QStringLiteral("Geometry"));
        manager->setCourseTitleIfMissing(QStringLiteral("nobody"), QStringLiteral("Geometry"));
        QCOMPARE(changes.size(), 0);
        QCOMPARE(DownloadRecordsFixture::storedText(), before);

        manager->setCourseTitleIfMissing(QStringLiteral("untitled"), QStringLiteral("  Algebra  "));
        QCOMPARE(changes.size(), 1);
        const QJsonArray stored = DownloadRecordsFixture::storedRecords();
        // The titled record does not carry the "Geometry" offered above, and the untitled one has
        // its new title without the surrounding spaces, still in second place.
        QCOMPARE(stored.at(0).toObject().value(QStringLiteral("courseTitle")).toString(),
                 QStringLiteral("Algebra"));
        QCOMPARE(stored.at(1).toObject().value(QStringLiteral("courseTitle")).toString(),
                 QStringLiteral("Algebra"));
        QCOMPARE(stored.at(1).toObject().value(QStringLiteral("lectureId")).toString(),
                 QStringLiteral("untitled"));
    }

    // Run in order: the vault starts uninitialised in this process and is then driven through
    // its states.
    void vaultReadiness_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("initializing");
        QTest::addColumn<bool>("canDownload");
        QTest::addColumn<QString>("reason");
        // Expected in every row but the failed one: while the vault has not failed, the manager
        // passes on the platform's own reason, even when downloads are possible.
        const QString platform = HardwareCrypto::unavailableReason();
        // A vault nobody has started yet already counts as initializing, so it answers just like
        // one whose key is being read.
        QTest::newRow("uninitialized") << "none" << true << false << platform;
        QTest::newRow("initializing") << "hold" << true << false << platform;
        QTest::newRow("ready") << "init" << false << true << platform;
        // A failure ends the initializing state and gives this fixed sentence, not the keychain's
        // own error text.
        QTest::newRow("failed") << "fail" << false << false
                                << "The operating system secure vault is unavailable. Unlock it and retry.";
        QTest::newRow("ready again") << "init" << false << true << platform;
    }

    void vaultReadiness()
    {
        QFETCH(QString, step);
        // The manager is new for each row, but CryptoManager is one instance for the process, so
        // each row starts from the state the previous one left.
        const auto manager = DownloadRecordsFixture::makeManager();
        std::thread starting;
        if (step == QLatin1String("hold")) {
            // Holding the read of the master key stops init() halfway. It runs on a second thread
            // so that this one stays free to look at the state in between.
            m_keychain.holdCopies(CryptoManager::masterKeyItem());
            starting = std::thread([] { CryptoManager::instance()->init(); });
            // Without this wait the checks could run before the other thread has reached the
            // keychain.
            QTRY_COMPARE_WITH_TIMEOUT(m_keychain.heldCopies(), 1, 60000);
        } else if (step == QLatin1String("fail")) {
            // The fault has to be set before init(). The vault was ready in the row before, so
            // this also shows that a new init() can take it from ready to failed.
            m_keychain.fail(InMemoryKeychain::Operation::Copy, QStringLiteral("The keyring is locked"));
            CryptoManager::instance()->init();
            // Cleared at once, or the init() of the "ready again" row would fail as well.
            m_keychain.clearFaults();
        } else if (step == QLatin1String("init")) {
            CryptoManager::instance()->init();
        }

        QTEST(manager->vaultInitializing(), "initializing");
        QTEST(manager->canDownload(), "canDownload");
        QTEST(manager->offlineDownloadsUnavailableReason(), "reason");
        // Only the "hold" row has a thread. The copies are released first because init() is
        // waiting on them, and join() would otherwise never return.
        if (starting.joinable()) {
            m_keychain.releaseCopies();
            starting.join();
        }
    }

    void readinessIsAnnouncedOnTheApplicationThread()
    {
        const auto manager = DownloadRecordsFixture::makeManager();
        QList<QThread *> threads;
        connect(manager.get(), &DownloadManager::canDownloadChanged, this,
                [&threads] { threads.append(QThread::currentThread()); });

        // The thread has ended before anything is recorded: the slot runs on this object's thread,
        // so its calls arrive only while the wait below runs the event loop.
        std::thread([] { CryptoManager::instance()->init(); }).join();

        QTRY_VERIFY_WITH_TIMEOUT(threads.size() >= 2, 60000); // Initializing, then ready
        // The expected list is as long as the recorded one and filled with this thread, so every
        // entry is checked however many announcements came.
        QCOMPARE(threads, QList<QThread *>(threads.size(), QThread::currentThread()));

        // A second manager, this time given the network manager to follow. One
        // hardwareCryptoChanged must give exactly one canDownloadChanged, and at once, since no
        // event loop runs between the two lines.
        DownloadManager::Configuration configuration = DownloadRecordsFixture::configuration();
        configuration.networkManager = NetworkManager::instance();
        DownloadManager following(configuration);
        QSignalSpy announced(&following, &DownloadManager::canDownloadChanged);
        Q_EMIT NetworkManager::instance()->hardwareCryptoChanged();
        QCOMPARE(announced.size(), 1);
    }
};

// Runs with a QCoreApplication and no window system, which still provides the event loop that the
// waits above depend on.
QTEST_GUILESS_MAIN(tst_DownloadQueries)
#include "tst_DownloadQueries.moc"
