/*
 * Checks how DownloadManager turns stored download records into tasks and back into stored text.
 * Typically a test builds JSON records with DownloadRecordsFixture, marks the resources that count
 * as cached, stores the list and only then makes a manager, because making it is what loads the
 * list. The test then compares the manager's answers, the text it saves and the logged events with
 * what it expects. The store and the cache outlive a single test, so init() clears the fixture's
 * data before each test function and each data row.
 */
#include "app/DiagnosticLogger.h"
#include "app/PreferencesStore.h"
#include "downloads/DownloadManager.h"
#include "media/ResourceCache.h"
#include "tests/downloads/DownloadRecordsFixture.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/LogRecorder.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using quorin::test::DownloadRecordsFixture;
using quorin::test::FixtureServer;
using quorin::test::LogRecorder;

namespace {

QStringList lectureIds(const QVariantList &rows)
{
    return DownloadRecordsFixture::lectureIds(rows);
}

// A record an older version wrote: no media segment count, stored as damaged, five resources of
// which three are media segments, one in capitals and one with a query.
QJsonObject legacyRecord()
{
    // The record starts with no media segments because its whole resource list is replaced below.
    // The count the reader has to find is 3, from seg-1.ts, SEG2.TS and seg-3.ts?token=abc;
    // index.m3u8 and key.bin count only as resources.
    QJsonObject record = DownloadRecordsFixture::hlsRecord(QStringLiteral("lec-legacy"), 0);
    const QString folder = QStringLiteral("https://media.example/media/lec-legacy/");
    record.insert(QStringLiteral("resourceUrls"),
                  QJsonArray{folder + QStringLiteral("index.m3u8"), folder + QStringLiteral("key.bin"),
                             folder + QStringLiteral("seg-1.ts"), folder + QStringLiteral("SEG2.TS"),
                             folder + QStringLiteral("seg-3.ts?token=abc")});
    // Without these two fields the reader has to count the segments from the URLs and take the
    // finished resources from currentChunk, where 5 stands for indexes 0 to 4.
    record.remove(QStringLiteral("hlsMediaSegments"));
    record.remove(QStringLiteral("completedChunks"));
    record.insert(QStringLiteral("currentChunk"), 5);
    record.insert(QStringLiteral("totalChunks"), 5);
    // Set so that a test can see whether loading clears the flag: it goes when all five resources
    // are cached and stays when one is missing.
    record.insert(QStringLiteral("damaged"), true);
    return record;
}

// The record as the manager reads it: its lecture's one task, saved back.
QJsonObject savedRecord(DownloadManager &manager)
{
    manager.saveMetadata();
    const QJsonArray records = DownloadRecordsFixture::storedRecords();
    // Any count other than one gives an empty object, whose fields read as JSON defaults, so this
    // helper fits only tests that store a single task.
    return records.size() == 1 ? records.first().toObject() : QJsonObject();
}

// The records as the store's file holds them, read through a copy: this process's settings
// objects would also show changes still waiting to be written.
QString recordsOnDisk(const QString &storePath)
{
    // A new folder for each call gives the copy a path QSettings has no cached values for. The
    // folder is deleted on return, after the text has been read.
    const QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("copy.conf"));
    // A store that cannot be copied gives a text no saved JSON list can equal, so a comparison
    // fails visibly.
    if (!QFile::copy(storePath, copy))
        return QStringLiteral("(no store)");
    return QSettings(copy, quorin::PreferencesStore::format())
        .value(QStringLiteral("OfflineDownloads"))
        .toString();
}

QList<int> savedIndexes(const QJsonObject &record)
{
    // The stored order is kept, so comparing this list also checks that the indexes were saved
    // sorted.
    QList<int> list;
    for (const QJsonValue index : record.value(QStringLiteral("completedChunks")).toArray())
        list.append(index.toInt());
    return list;
}

} // namespace

class tst_DownloadMetadata : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { DiagnosticLogger::initialize(); }
    void cleanupTestCase() { DiagnosticLogger::shutdown(); }
    void init() { DownloadRecordsFixture::clear(); }

    void savedRecordsKeepEveryField()
    {
        // Three media segments give this record four resources, indexes 0 to 3, which is why index
        // 3 is valid below.
        QJsonObject hls = DownloadRecordsFixture::hlsRecord(QStringLiteral("lec-b"), 3);
        hls.insert(QStringLiteral("courseTitle"), QStringLiteral("Geometry"));
        hls.insert(QStringLiteral("type"), QStringLiteral("PDF"));
        hls.insert(
            QStringLiteral("qualityChoices"),
            QJsonArray{QJsonObject{{QStringLiteral("label"), QStringLiteral("720p")},
                                   {QStringLiteral("url"), QStringLiteral("https://media.example/720.m3u8")},
                                   {QStringLiteral("fileSizeBytes"), 5000},
                                   {QStringLiteral("sizeKnown"), true}}});
        hls.insert(QStringLiteral("localFilePath"), QStringLiteral("/kept/as/read.mp4"));
        // This number does not fit in 32 bits, so narrowing a byte count to int anywhere between
        // reading and saving would change it.
        hls.insert(QStringLiteral("totalBytes"), 123456789012LL);
        hls.insert(QStringLiteral("downloadedBytes"), 42);
        hls.insert(QStringLiteral("watermarkEnabled"), false);
        hls.insert(QStringLiteral("isShareable"), true);
        // Out of order and without index 1: the save must sort the list to 0, 2, 3 and leave the
        // gap open. The counter set next, 3, is the number of indexes and not the highest one.
        hls.insert(QStringLiteral("completedChunks"), QJsonArray{3, 0, 2});
        hls.insert(QStringLiteral("currentChunk"), 3);
        const QJsonObject file = DownloadRecordsFixture::fileRecord(QStringLiteral("lec-a"));
        const QJsonObject course = DownloadRecordsFixture::fileRecord(QStringLiteral("lec-c"));
        // The resources the record counts are the ones in the cache.
        DownloadRecordsFixture::makePermanent(hls, {0, 2, 3});
        // Both files count as finished, and a finished file without its cached copy would load as
        // damaged and no longer match its record.
        for (const QJsonObject &record : {file, course})
            DownloadRecordsFixture::makeAllPermanent(record);
        // Stored as lec-c, lec-b, lec-a, so finding them saved as a, b, c shows an order by
        // lecture id and not by arrival.
        DownloadRecordsFixture::storeRecords({course, hls, file});

        const auto manager = DownloadRecordsFixture::makeManager();
        manager->saveMetadata();

        const QString text = DownloadRecordsFixture::storedText();
        // The list is saved as compact JSON; a line break would mean the indented form.
        QVERIFY(!text.contains(QLatin1Char('\n')));
        const QJsonArray records = DownloadRecordsFixture::storedRecords();
        QCOMPARE(records.size(), 3);
        QJsonObject expected = hls;
        expected.insert(QStringLiteral("completedChunks"), QJsonArray{0, 2, 3});
        QCOMPARE(records.at(0).toObject(), file);
        QCOMPARE(records.at(1).toObject(), expected);
        QCOMPARE(records.at(2).toObject(), course);
        // The comparison with the fixture's record cannot notice a field that both sides lack or
        // gained together. The fixed count makes this test fail when the set of fields changes, so
        // that a new field gets a value here.
        QCOMPARE(records.at(1).toObject().size(), 21);
        QCOMPARE(records.at(1).toObject().value(QStringLiteral("completedChunks")).toArray(),
                 (QJsonArray{0, 2, 3}));
        // The IV is stored as base64 text. Decoded, it must be the sixteen bytes 00 to 0f, and
        // getIV() must hand out the same bytes.
        const QByteArray iv = QByteArray::fromBase64(
            records.at(1).toObject().value(QStringLiteral("iv")).toString().toLatin1());
        QCOMPARE(iv, QByteArray::fromHex("000102030405060708090a0b0c0d0e0f"));
        QCOMPARE(manager->getIV(QStringLiteral("lec-b")), iv);
        QCOMPARE(lectureIds(manager->allDownloads()),
                 (QStringList{QStringLiteral("lec-a"), QStringLiteral("lec-b"), QStringLiteral("lec-c")}));

        // Saving is repeatable: neither a second save nor a second manager that loads and saves
        // the list may change the text.
        manager->saveMetadata();
        QCOMPARE(DownloadRecordsFixture::storedText(), text);
        DownloadRecordsFixture::makeManager()->saveMetadata();
        QCOMPARE(DownloadRecordsFixture::storedText(), text);
    }

    void readerRebuildsWhatCanBeTrusted_data()
    {
        // The permanent column holds the resource indexes put in the cache before loading; the
        // columns after it are what the manager must report, save or log. An HLS fixture record
        // made with n segments lists n + 1 resources, so 4 segments give totalChunks 5.
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QList<int>>("permanent");
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<int>("mediaSegments");
        QTest::addColumn<int>("totalChunks");
        QTest::addColumn<QList<int>>("completed");
        QTest::addColumn<bool>("migrated");

        const QList<int> allFive{0, 1, 2, 3, 4};
        // With everything cached the stored damaged flag is dropped, the three segments are
        // counted and the migration is logged.
        QTest::newRow("legacy record, every resource permanent")
            << legacyRecord() << allFive << false << 3 << 5 << allFive << true;
        // Index 4, the segment with the query, is not cached. The record stays damaged with a
        // segment count of 0 and is not migrated, yet the old counter of 5 still gives indexes 0
        // to 4.
        QTest::newRow("legacy record, one resource missing")
            << legacyRecord() << QList<int>{0, 1, 2, 3} << true << 0 << 5 << allFive << false;

        // A list of five resources contradicts a segment count of 0, so the record loads as
        // damaged even though all five are cached.
        QJsonObject noSegments = DownloadRecordsFixture::hlsRecord(QStringLiteral("lec"), 4);
        noSegments.insert(QStringLiteral("hlsMediaSegments"), 0);
        QTest::newRow("resource list without media segments")
            << noSegments << allFive << true << 0 << 5 << allFive << false;
        // No index is counted, so a missing copy is expected and is no damage. The row after this
        // one counts index 0 as done, and there the same empty cache means damage.
        QJsonObject unfinishedFile = DownloadRecordsFixture::fileRecord(QStringLiteral("lec"));
        unfinishedFile.insert(QStringLiteral("downloadedBytes"), 400);
        unfinishedFile.insert(QStringLiteral("currentChunk"), 0);
        unfinishedFile.insert(QStringLiteral("completedChunks"), QJsonArray{});
        QTest::newRow("single file not yet permanent")
            << unfinishedFile << QList<int>{} << false << 0 << 1 << QList<int>{} << false;
        QTest::newRow("finished single file whose copy is gone")
            << DownloadRecordsFixture::fileRecord(QStringLiteral("lec")) << QList<int>{} << true << 0 << 1
            << QList<int>{0} << false;
        // All four resources are counted as done but index 3 is not cached. The task is damaged,
        // and its indexes stay as recorded instead of shrinking to what the cache holds.
        QJsonObject finishedHls = DownloadRecordsFixture::hlsRecord(QStringLiteral("lec"), 3);
        QTest::newRow("finished HLS download with a resource gone")
            << finishedHls << QList<int>{0, 1, 2} << true << 3 << 4 << QList<int>{0, 1, 2, 3} << false;

        // Only four of the five resources are counted, so this download had not finished. Index 2
        // is missing from the cache and is simply dropped, which leaves 0, 1, 3 and no damage.
        QJsonObject cutShort = DownloadRecordsFixture::hlsRecord(QStringLiteral("lec"), 4);
        cutShort.insert(QStringLiteral("hlsMediaSegments"), 3);
        cutShort.insert(QStringLiteral("completedChunks"), QJsonArray{0, 1, 2, 3});
        QTest::newRow("download cut short keeps its permanent resources")
            << cutShort << QList<int>{0, 1, 3} << false << 3 << 5 << QList<int>{0, 1, 3} << false;

        // Here the segment count of 0 comes with an empty resource list, so nothing contradicts it
        // and the record is not damaged.
        QJsonObject beforePlaylist = DownloadRecordsFixture::hlsRecord(QStringLiteral("lec"), 0);
        for (const char *key : {"resourceUrls", "completedChunks"})
            beforePlaylist.insert(QLatin1String(key), QJsonArray{});
        for (const char *key : {"currentChunk", "totalChunks"})
            beforePlaylist.insert(QLatin1String(key), 0);
        QTest::newRow("playlist never arrived")
            << beforePlaylist << QList<int>{} << false << 0 << 0 << QList<int>{} << false;

        // Without a list of indexes, a currentChunk of 4 means the first four of the six
        // resources, indexes 0 to 3.
        QJsonObject counted = DownloadRecordsFixture::hlsRecord(QStringLiteral("lec"), 5);
        counted.remove(QStringLiteral("completedChunks"));
        counted.insert(QStringLiteral("currentChunk"), 4);
        QTest::newRow("no indexes: the first currentChunk")
            << counted << QList<int>{0, 1, 2, 3} << false << 5 << 6 << QList<int>{0, 1, 2, 3} << false;
        // The counter of 9 is even larger than the list of six resources. It is ignored because
        // indexes are present, and the save replaces it with 2, the number of indexes.
        QJsonObject listed = DownloadRecordsFixture::hlsRecord(QStringLiteral("lec"), 5);
        listed.insert(QStringLiteral("completedChunks"), QJsonArray{5, 1});
        listed.insert(QStringLiteral("currentChunk"), 9);
        QTest::newRow("indexes win over the counter")
            << listed << QList<int>{1, 5} << false << 5 << 6 << QList<int>{1, 5} << false;
        // Six resources allow indexes 0 to 5, so 7 and -1 are dropped and 0 and 1 remain.
        QJsonObject outside = listed;
        outside.insert(QStringLiteral("completedChunks"), QJsonArray{0, 1, 7, -1});
        QTest::newRow("indexes outside the list are dropped")
            << outside << QList<int>{0, 1} << false << 5 << 6 << QList<int>{0, 1} << false;

        // The process ended before the progress save counted the last resources it stored: what
        // is in the cache counts from the start, not only once the download is resumed.
        QJsonObject unsaved = DownloadRecordsFixture::hlsRecord(QStringLiteral("lec"), 4);
        // Only index 0 was counted but the cache holds 0, 1 and 2, so the saved counter must rise
        // from 1 to 3.
        unsaved.insert(QStringLiteral("completedChunks"), QJsonArray{0});
        unsaved.insert(QStringLiteral("currentChunk"), 1);
        QTest::newRow("stored resources the last save did not count")
            << unsaved << QList<int>{0, 1, 2} << false << 4 << 5 << QList<int>{0, 1, 2} << false;
    }

    void readerRebuildsWhatCanBeTrusted()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QList<int>, permanent);
        QFETCH(bool, damaged);
        QFETCH(int, mediaSegments);
        QFETCH(int, totalChunks);
        QFETCH(QList<int>, completed);
        QFETCH(bool, migrated);
        // The cache has to be filled before the manager is made, because loading compares the
        // record with what the cache holds.
        DownloadRecordsFixture::makePermanent(record, permanent);
        DownloadRecordsFixture::storeRecords({record});
        // Recording starts ahead of the manager, since a migration is logged while the records
        // load.
        const LogRecorder log;

        const auto manager = DownloadRecordsFixture::makeManager();

        const QString lectureId = record.value(QStringLiteral("lectureId")).toString();
        QCOMPARE(manager->isDamaged(lectureId), damaged);
        QVERIFY(!manager->isDownloading(lectureId));
        // This holds for each row, finished or not: a loaded task is listed as paused and does not
        // run.
        QCOMPARE(manager->allDownloads().first().toMap().value(QStringLiteral("isPaused")), QVariant(true));
        const QJsonObject saved = savedRecord(*manager);
        QCOMPARE(saved.value(QStringLiteral("hlsMediaSegments")).toInt(), mediaSegments);
        QCOMPARE(saved.value(QStringLiteral("totalChunks")).toInt(), totalChunks);
        QCOMPARE(savedIndexes(saved), completed);
        // The counter is always saved as the number of completed indexes, whatever value was read.
        QCOMPARE(saved.value(QStringLiteral("currentChunk")).toInt(), completed.size());
        const QList<LogRecorder::Record> migrations =
            log.withEvent(QStringLiteral("legacy_metadata_migrated"));
        QCOMPARE(migrations.size(), migrated ? 1 : 0);
        if (migrated) {
            QCOMPARE(migrations.first().category, QStringLiteral("download"));
            QCOMPARE(migrations.first().level, QStringLiteral("info"));
            QCOMPARE(migrations.first().field(QStringLiteral("lecture_fp")),
                     DiagnosticLogger::fingerprint(lectureId));
            // Fixed numbers are enough because only the legacy record migrates: three media
            // segments among five resources.
            QCOMPARE(migrations.first().field(QStringLiteral("media_segments")), QStringLiteral("3"));
            QCOMPARE(migrations.first().field(QStringLiteral("resources")), QStringLiteral("5"));
        }
    }

    void valuesOfTheWrongTypeReadAsTheirDefaults()
    {
        QJsonObject record = DownloadRecordsFixture::fileRecord(QStringLiteral("lec"));
        // A text is not converted to a bool, so this field falls back to true although the text
        // spells the opposite. In the same way the number 1 below does not make the lecture
        // shareable.
        record.insert(QStringLiteral("watermarkEnabled"), QStringLiteral("false"));
        record.insert(QStringLiteral("isShareable"), 1);
        record.remove(QStringLiteral("type"));
        // A fraction is still a number, so it is cut to 12 and not replaced by a default.
        record.insert(QStringLiteral("totalBytes"), 12.7);
        DownloadRecordsFixture::storeRecords({record});

        const auto manager = DownloadRecordsFixture::makeManager();

        const QJsonObject saved = savedRecord(*manager);
        QCOMPARE(saved.value(QStringLiteral("watermarkEnabled")), QJsonValue(true));
        QCOMPARE(saved.value(QStringLiteral("isShareable")), QJsonValue(false));
        QCOMPARE(saved.value(QStringLiteral("type")), QJsonValue(QStringLiteral("VIDEO")));
        // toInteger() returns 0 for a number with a fraction, so getting 12 also shows that a
        // whole number was saved.
        QCOMPARE(saved.value(QStringLiteral("totalBytes")).toInteger(), 12);
        QCOMPARE(manager->getType(QStringLiteral("lec")), QStringLiteral("VIDEO"));
    }

    void onlyRecordsNamingALectureBecomeTasks()
    {
        QJsonObject first = DownloadRecordsFixture::fileRecord(QStringLiteral("a"));
        first.insert(QStringLiteral("title"), QStringLiteral("first"));
        QJsonObject second = first;
        second.insert(QStringLiteral("title"), QStringLiteral("second"));
        // The number and the empty object name no lecture and become no task. The last two entries
        // share the lecture id a and so one task, in which the later record wins.
        DownloadRecordsFixture::storeRecords({1, QJsonObject(), first, second});

        const auto manager = DownloadRecordsFixture::makeManager();

        const QVariantList rows = manager->allDownloads();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().toMap().value(QStringLiteral("lectureId")), QVariant(QStringLiteral("a")));
        QCOMPARE(rows.first().toMap().value(QStringLiteral("title")), QVariant(QStringLiteral("second")));
    }

    void emptyTextGivesNoTasks()
    {
        // A store without text is not a damaged one: it reads as a successful load with nothing
        // logged, and a save may replace it with an empty list.
        DownloadRecordsFixture::storeText(QString());
        const LogRecorder log;
        // Set before the manager is made, so that a Qt warning given while loading fails the test
        // too.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));

        const auto manager = DownloadRecordsFixture::makeManager();

        QVERIFY(manager->allDownloads().isEmpty());
        QCOMPARE(manager->recordsReading(), DownloadManager::RecordsReading::Read);
        QVERIFY(log.records().isEmpty());
        manager->saveMetadata();
        QCOMPARE(DownloadRecordsFixture::storedText(), QStringLiteral("[]"));
    }

    // Records that cannot be read are no empty list: the stored value stays as it was through a
    // whole run, its downloads' files stay in the vault, the failure is logged and the vault says
    // so, and no download is added whose record could not be kept until the student starts a new
    // list.
    void unparsableRecordsAreKept_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("reason");

        const QJsonObject record = DownloadRecordsFixture::hlsRecord(QStringLiteral("lec-kept"), 3);
        const QString text =
            QString::fromUtf8(QJsonDocument(QJsonArray{record}).toJson(QJsonDocument::Compact));
        // Cutting seven characters off the end takes the closing bracket with it, so the text no
        // longer parses.
        QTest::newRow("cut short") << QVariant(text.left(text.size() - 7)) << QStringLiteral("not_json");
        QString flipped = text;
        // The first colon stands between a name and its value, so a semicolon there makes the
        // whole list invalid JSON.
        flipped[text.indexOf(QLatin1Char(':'))] = QLatin1Char(';');
        QTest::newRow("one byte flipped") << QVariant(flipped) << QStringLiteral("not_json");
        // This text parses, so it gets a reason of its own: the top level has to be an array.
        QTest::newRow("an object, not a list")
            << QVariant(QStringLiteral("{}")) << QStringLiteral("not_a_list");
        QTest::newRow("a value that is no text")
            << QVariant(QVariantList{QStringLiteral("a"), 1}) << QStringLiteral("not_json");
    }

    void unparsableRecordsAreKept()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, reason);
        const QJsonObject record = DownloadRecordsFixture::hlsRecord(QStringLiteral("lec-kept"), 3);
        // The files are put in the cache so that the loop at the end can show that the manager
        // removes nothing it has no readable record for.
        DownloadRecordsFixture::makeAllPermanent(record);
        {
            const auto store = quorin::PreferencesStore::open();
            store->setValue(QStringLiteral("OfflineDownloads"), value);
        }
        // The reference is read back from the store and not taken from the test data, because a
        // settings file may return a value in another type than it was given.
        const QVariant before = quorin::PreferencesStore::open()->value(QStringLiteral("OfflineDownloads"));
        const LogRecorder log;
        {
            // The interval of 0 and the end of this scope, which destroys the manager, let the
            // saves requested below take effect before the stored value is compared.
            const auto manager = DownloadRecordsFixture::makeManager(0);
            QVERIFY(manager->allDownloads().isEmpty());
            QCOMPARE(manager->recordsReading(), DownloadManager::RecordsReading::Damaged);
            QSignalSpy failed(manager.get(), &DownloadManager::downloadFailed);
            manager->startDownload(QStringLiteral("c-1"), QStringLiteral("lec-new"),
                                   QStringLiteral("https://media.example/new.mp4"), QStringLiteral("New"),
                                   QStringLiteral("VIDEO"));
            // No event loop runs in between, so the refusal has to be emitted from within
            // startDownload().
            QCOMPARE(failed.size(), 1);
            QCOMPARE(failed.first().at(1).value<AppFailure>().userMessage,
                     QStringLiteral("Your list of offline downloads was damaged. Start a new list in the "
                                    "offline vault to change your downloads again."));
            QVERIFY(manager->allDownloads().isEmpty());
            manager->saveMetadata();
            manager->scheduleMetadataSave();
        }
        QCOMPARE(quorin::PreferencesStore::open()->value(QStringLiteral("OfflineDownloads")), before);
        const QList<LogRecorder::Record> records =
            log.withEvent(QStringLiteral("download_records_unreadable"));
        // One event for the whole run: neither the refused download nor the two save requests may
        // log the failure again.
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().level, QStringLiteral("warning"));
        QCOMPARE(records.first().field(QStringLiteral("reason")), reason);
        // Three media segments make four resources, and each must still have its file.
        for (int index = 0; index < 4; ++index)
            QVERIFY(QFileInfo::exists(ResourceCache::instance()->getPermanentPath(ResourceCache::vaultKey(
                QStringLiteral("lec-kept"),
                record.value(QStringLiteral("resourceUrls")).toArray().at(index).toString()))));
    }

    // Entries that are no download record stay unlisted and go back as they were read; the
    // downloads beside them are listed and saved as ever.
    void entriesThatAreNoRecordAreWrittenBack()
    {
        const QJsonObject record = DownloadRecordsFixture::fileRecord(QStringLiteral("lec-a"));
        const QJsonObject nameless{{QStringLiteral("title"), QStringLiteral("no lecture")}};
        DownloadRecordsFixture::storeRecords({1, nameless, record});
        const LogRecorder log;

        const auto manager = DownloadRecordsFixture::makeManager();
        QCOMPARE(lectureIds(manager->allDownloads()), QStringList{QStringLiteral("lec-a")});
        // A third state beside Read and Damaged: the list itself parsed and only some of its
        // entries were unusable.
        QCOMPARE(manager->recordsReading(), DownloadManager::RecordsReading::SomeUnreadable);
        const QList<LogRecorder::Record> kept = log.withEvent(QStringLiteral("download_records_kept"));
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().field(QStringLiteral("unreadable")), QStringLiteral("2"));

        // The record already has a course title, so this call must leave it alone.
        manager->setCourseTitleIfMissing(QStringLiteral("lec-a"), QStringLiteral("ignored: it has one"));
        manager->saveMetadata();
        const QJsonArray saved = DownloadRecordsFixture::storedRecords();
        QCOMPARE(saved.size(), 3);
        // The readable record is saved first and the entries kept aside follow in the order they
        // were read, the number before the nameless object.
        QCOMPARE(saved.at(0).toObject().value(QStringLiteral("lectureId")).toString(),
                 QStringLiteral("lec-a"));
        QCOMPARE(saved.at(1), QJsonValue(1));
        QCOMPARE(saved.at(2).toObject(), nameless);
    }

    // A full disk cuts no record short: the file keeps the records that last landed, which is
    // what a restart reads, and the next save that fits writes the change.
    void aFailedSaveKeepsTheLastRecords()
    {
        QJsonObject untitled = DownloadRecordsFixture::fileRecord(QStringLiteral("lec-1"));
        // The title has to be missing, or setCourseTitleIfMissing() would change nothing and there
        // would be no save to fail.
        untitled.insert(QStringLiteral("courseTitle"), QString());
        DownloadRecordsFixture::storeRecords(
            {untitled, DownloadRecordsFixture::fileRecord(QStringLiteral("lec-2"))});
        const QString before = DownloadRecordsFixture::storedText();
        const auto manager = DownloadRecordsFixture::makeManager();
        const QString storePath = quorin::PreferencesStore::open()->fileName();
        const QString longTitle(8192, QLatin1Char('A'));
        {
            // The limit leaves 1024 bytes above the store's present size while the new title alone
            // adds 8192, so the changed list cannot be written.
            const quorin::test::FileSizeLimit limit(rlim_t(QFileInfo(storePath).size()) + 1024);
            QVERIFY(limit.active());
            manager->setCourseTitleIfMissing(QStringLiteral("lec-1"), longTitle);
        }
        QCOMPARE(recordsOnDisk(storePath), before);

        // The limit ended with its scope. The title was not on disk, so this save can only take it
        // from the manager, which must have kept it after the failed write.
        manager->saveMetadata();

        const QJsonArray landed = QJsonDocument::fromJson(recordsOnDisk(storePath).toUtf8()).array();
        QCOMPARE(landed.size(), 2);
        QCOMPARE(landed.at(0).toObject().value(QStringLiteral("courseTitle")).toString(), longTitle);
    }

    // Loading starts nothing: a request of the test's own, answered after anything the manager
    // might have sent, is the only one the media origin sees.
    void loadedTasksWaitForTheUser()
    {
        FixtureServer origin;
        QVERIFY(origin.listen());
        origin.setResponse(QStringLiteral("/barrier"), FixtureServer::Response(200, "ok"));
        // The trailing slash is cut off because the result is used as the base to which the
        // fixture adds its own paths.
        const QString base = origin.url(QStringLiteral("/")).toString().chopped(1);
        QJsonObject unfinished = DownloadRecordsFixture::hlsRecord(QStringLiteral("lec-hls"), 4, base);
        // Two of five resources are done here and none of the file below, so both tasks have work
        // left that loading could wrongly start.
        unfinished.insert(QStringLiteral("completedChunks"), QJsonArray{0, 1});
        QJsonObject file = DownloadRecordsFixture::fileRecord(QStringLiteral("lec-file"), base);
        file.insert(QStringLiteral("downloadedBytes"), 300);
        file.insert(QStringLiteral("currentChunk"), 0);
        file.insert(QStringLiteral("completedChunks"), QJsonArray{});
        DownloadRecordsFixture::makePermanent(unfinished, {0, 1});
        DownloadRecordsFixture::storeRecords({unfinished, file});

        const auto manager = DownloadRecordsFixture::makeManager();

        for (const QString &lectureId : {QStringLiteral("lec-hls"), QStringLiteral("lec-file")}) {
            QVERIFY(!manager->isDownloading(lectureId));
            QVERIFY(!manager->isDownloaded(lectureId));
        }
        QNetworkAccessManager network;
        QNetworkRequest barrier(origin.url(QStringLiteral("/barrier")));
        barrier.setSslConfiguration(FixtureServer::clientConfiguration());
        const std::unique_ptr<QNetworkReply> reply(network.get(barrier));
        // Waiting runs the event loop, which gives work the manager might have queued its chance
        // to reach the origin before the requests are counted.
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 60000);
        QCOMPARE(origin.totalRequestCount(), 1);
        QCOMPARE(origin.requests().first().path, QByteArray("/barrier"));
    }

    // A progress save waits at most one interval from the first unsaved change: a second request
    // within the interval does not put the write off.
    void progressSaveIsNotPutOff()
    {
        DownloadRecordsFixture::storeRecords({DownloadRecordsFixture::fileRecord(QStringLiteral("lec"))});
        constexpr int interval = 3000;
        const auto manager = DownloadRecordsFixture::makeManager(interval);
        // Emptied only after the manager has loaded its task, so a record that turns up in the
        // store again must come from the timed save.
        DownloadRecordsFixture::storeText(QStringLiteral("[]"));
        QTimer *saveTimer = nullptr;
        // The save timer is found by its single-shot setting among the manager's direct children.
        // A second single-shot child timer would make this choice ambiguous, as the last one found
        // is used.
        for (QTimer *timer : manager->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
            saveTimer = timer->isSingleShot() ? timer : saveTimer;
        QVERIFY(saveTimer);

        manager->scheduleMetadataSave();
        // 1800 of the 3000 ms pass before the second request.
        QTest::qWait(interval * 6 / 10);
        manager->scheduleMetadataSave();

        // About 40% of the interval is left; a restarted timer would have all of it. A coarse
        // timer may be put off by up to 5% of its interval.
        QVERIFY(saveTimer->remainingTime() <= interval / 2);
        QTRY_COMPARE_WITH_TIMEOUT(DownloadRecordsFixture::storedRecords().size(), 1, interval * 3);
        // Once the change is written the timer rests until the next request.
        QVERIFY(!saveTimer->isActive());
    }
};

// Timers and network replies need an event loop but no GUI, so a core application is enough. The
// moc file is included below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(tst_DownloadMetadata)
#include "tst_DownloadMetadata.moc"
