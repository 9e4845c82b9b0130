#include "app/PreferencesStore.h"
#include "app/StoreReturnWatch.h"
#include "downloads/DownloadManager.h"
#include "media/ResourceCache.h"
#include "tests/downloads/DownloadEngineHarness.h"
#include "tests/downloads/DownloadRecordsFixture.h"
#include "testsupport/AnotherProgramsSave.h"
#include "testsupport/MediaFixtures.h"
#include "testsupport/RefusedWriteRows.h"
#include "testsupport/SmallVolume.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTest>
#include <memory>

using quorin::PreferencesStore;
using quorin::test::DownloadEngineHarness;
using quorin::test::DownloadRecordsFixture;
using quorin::test::FixtureServer;
using quorin::test::MediaFixtures;
using quorin::test::SmallVolume;

namespace {

const QString kFileLecture = QStringLiteral("lec-a");
const QString kHlsLecture = QStringLiteral("lec-b");
const QString kNewLecture = QStringLiteral("lec-c");
const QString kDamagedLecture = QStringLiteral("lec-d");
const QString kFilePath = QStringLiteral("mp4/lecture.mp4");
const QString kHlsPath = QStringLiteral("aes/index.m3u8");
const QString kNewPath = QStringLiteral("clear/index.m3u8");
const QString kNoRoom = QStringLiteral(
    "There is no room on the disk to save your list of offline downloads. Free some space, then try again.");

QString storePath()
{
    return PreferencesStore::open()->fileName();
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString failureOf(const QSignalSpy &spy, qsizetype at)
{
    const AppFailure failure = spy.at(at).last().value<AppFailure>();
    return spy.at(at).first().toString() + QStringLiteral(": ") + failure.code + QStringLiteral(": ") +
           failure.userMessage;
}

} // namespace

// The settings store on a real volume that is full to its last byte, the rest of the client on
// another: the list of downloads reads, so every download is listed and plays; each change that
// must write the list is refused, says that the disk has no room, and reaches neither the media
// origin nor the disk; once room is made, the same changes work in the same run.
class tst_DownloadRecordsFullDisk : public QObject
{
    Q_OBJECT

    DownloadEngineHarness m_harness;
    std::unique_ptr<SmallVolume> m_volume;

    FixtureServer &server() { return m_harness.server(); }
    QString urlOf(const QString &relativePath) { return m_harness.mediaUrl(relativePath); }

    void start(DownloadManager &manager, const QString &lectureId, const QString &path)
    {
        manager.startDownload(QStringLiteral("c-1"), lectureId, urlOf(path), QStringLiteral("Lecture"),
                              QStringLiteral("VIDEO"), QString(), {}, QStringLiteral("Physics"), true, false);
    }

    void download(DownloadManager &manager, const QString &lectureId, const QString &path)
    {
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        start(manager, lectureId, path);
        QTRY_VERIFY_WITH_TIMEOUT(completed.contains(QVariantList{lectureId}), 60000);
    }

    // What the lecture's copy decrypts to is the origin's media, resource by resource.
    void verifyPlays(DownloadManager &manager, const QString &lectureId, const QString &path)
    {
        QVERIFY2(manager.isDownloaded(lectureId), qPrintable(lectureId));
        const QString folder = QFileInfo(path).path();
        int media = 0;
        for (const QString &url : DownloadRecordsFixture::storedResourceUrls(lectureId)) {
            const QString name = QUrl(url).fileName();
            if (!name.endsWith(QLatin1String(".ts")) && !name.endsWith(QLatin1String(".mp4")))
                continue;
            ++media;
            QCOMPARE(DownloadEngineHarness::decryptedPermanent(lectureId, url),
                     MediaFixtures::readFile(folder + QLatin1Char('/') + name));
        }
        QVERIFY2(media >= 1, qPrintable(lectureId));
    }

    QStringList mediaRequests()
    {
        QStringList paths;
        for (const FixtureServer::Request &request : server().requests()) {
            if (request.path.startsWith(QLatin1String("/media/")))
                paths.append(request.path);
        }
        return paths;
    }

    // The store's folder becomes a small volume of its own holding the store as it was. Empty when
    // it was mounted; else why not.
    QString putStoreOnVolume()
    {
        const QString path = storePath();
        const QByteArray text = contentOf(path);
        m_volume = std::make_unique<SmallVolume>(QFileInfo(path).absolutePath(), 256 * 1024);
        if (!m_volume->mounted())
            return QStringLiteral("a small volume could not be mounted: ") + m_volume->error();
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return QStringLiteral("the store could not be put on the volume");
        return {};
    }

    void fillVolume()
    {
        QVERIFY(m_volume->fill());
        QCOMPARE(QStorageInfo(m_volume->folder()).bytesAvailable(), 0);
    }

    // Two finished downloads whose list was cut in the second record, as a crash leaves it: the
    // first still reads, the second is lost, and both have their file in the vault.
    static std::pair<QJsonObject, QJsonObject> storeListCutInItsSecondRecord()
    {
        const QJsonObject kept = DownloadRecordsFixture::fileRecord(QStringLiteral("lec-1"));
        const QJsonObject lost = DownloadRecordsFixture::fileRecord(QStringLiteral("lec-2"));
        const QString whole =
            QString::fromUtf8(QJsonDocument(QJsonArray{kept, lost}).toJson(QJsonDocument::Compact));
        DownloadRecordsFixture::storeText(whole.left(whole.indexOf(QStringLiteral("lec-2")) + 2));
        DownloadRecordsFixture::makeAllPermanent(kept);
        DownloadRecordsFixture::makeAllPermanent(lost);
        return {kept, lost};
    }

    // One line of the store damaged in place. Returns the damaged text, which must differ in
    // length from the store's: Qt reads a file again only when its size or time changed, and the
    // time of a file rewritten within one tick of the file system's clock stays the same.
    static QByteArray damageStoreLine(const QByteArray &from, const QByteArray &to)
    {
        const QString path = storePath();
        QByteArray text = contentOf(path);
        const qsizetype at = text.indexOf(from);
        if (at < 0 || from.size() == to.size())
            return {};
        text.replace(at, from.size(), to);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size() ||
            !file.flush())
            return {};
        return text;
    }

    static QStringList keptCopies()
    {
        const QFileInfo store(storePath());
        return QDir(store.absolutePath())
            .entryList({store.fileName() + QStringLiteral(".unreadable-*")}, QDir::Files | QDir::Hidden);
    }

    // Another part of the client wrote the store first, and its change waits for room: every
    // store object opened since meets that failure as soon as it is opened.
    static void failAnotherWrite()
    {
        const auto store = PreferencesStore::open();
        store->setValue(QStringLiteral("themeMode"), QStringLiteral("dark"));
        store->sync();
        QCOMPARE(store->status(), QSettings::AccessError);
        QCOMPARE(PreferencesStore::open()->status(), QSettings::AccessError);
    }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }

    void init()
    {
        {
            const auto store = PreferencesStore::open();
            store->clear();
            store->sync();
        }
        m_harness.init();
    }

    void cleanup()
    {
        m_harness.cleanup();
        m_volume.reset();
    }

    void aFullDiskListsEveryDownloadAndRefusesChangesUntilRoomIsMade()
    {
        if (!SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        DownloadManager *manager = &m_harness.manager();
        download(*manager, kFileLecture, kFilePath);
        download(*manager, kHlsLecture, kHlsPath);
        download(*manager, kDamagedLecture, kFilePath);
        m_harness.destroyManager();
        QVERIFY(QFile::remove(DownloadEngineHarness::permanentPath(kDamagedLecture, urlOf(kFilePath))));
        const QString refused = putStoreOnVolume();
        if (!refused.isEmpty())
            QSKIP(qPrintable(refused));
        fillVolume();
        failAnotherWrite();
        const QByteArray storeBefore = contentOf(storePath());
        server().clearLog();

        manager = &m_harness.manager();
        QCOMPARE(manager->recordsReading(), DownloadManager::RecordsReading::Read);
        QCOMPARE(DownloadRecordsFixture::lectureIds(manager->allDownloads()),
                 (QStringList{kFileLecture, kHlsLecture, kDamagedLecture}));
        verifyPlays(*manager, kFileLecture, kFilePath);
        verifyPlays(*manager, kHlsLecture, kHlsPath);
        QVERIFY(manager->isDamaged(kDamagedLecture));

        QSignalSpy removalFailed(manager, &DownloadManager::removalFailed);
        QSignalSpy resolutionFailed(manager, &DownloadManager::damagedQualityResolutionFailed);
        QSignalSpy qualitiesReady(manager, &DownloadManager::damagedQualitiesReady);
        m_harness.clearEvents();
        start(*manager, kNewLecture, kNewPath);
        manager->deleteDownload(kFileLecture);
        manager->resolveDamagedDownloadQualities(kDamagedLecture);
        manager->replaceDamagedDownload(kDamagedLecture, urlOf(kFilePath), {});
        manager->resumeDownload(kDamagedLecture);
        const QString failed = QStringLiteral("failed:%1:") + kNoRoom + QStringLiteral(":retryable");
        QCOMPARE(m_harness.failures(), (QStringList{failed.arg(kNewLecture), failed.arg(kDamagedLecture),
                                                    failed.arg(kDamagedLecture)}));
        QCOMPARE(removalFailed.size(), 1);
        QCOMPARE(failureOf(removalFailed, 0),
                 kFileLecture + QStringLiteral(": DOWNLOAD_REMOVAL_FAILED: ") + kNoRoom);
        QCOMPARE(resolutionFailed.size(), 1);
        QCOMPARE(resolutionFailed.first().last().value<AppFailure>().userMessage, kNoRoom);
        QVERIFY(qualitiesReady.isEmpty());

        // Nothing was fetched, written or removed.
        QCOMPARE(mediaRequests(), QStringList());
        QCOMPARE(contentOf(storePath()), storeBefore);
        QCOMPARE(DownloadRecordsFixture::lectureIds(manager->allDownloads()),
                 (QStringList{kFileLecture, kHlsLecture, kDamagedLecture}));
        verifyPlays(*manager, kFileLecture, kFilePath);
        QVERIFY(manager->isDamaged(kDamagedLecture));

        // Room made: the same changes work, with no restart.
        QVERIFY(m_volume->makeRoom());
        download(*manager, kNewLecture, kNewPath);
        verifyPlays(*manager, kNewLecture, kNewPath);
        const QString removedFile = DownloadEngineHarness::permanentPath(kFileLecture, urlOf(kFilePath));
        manager->deleteDownload(kFileLecture);
        QVERIFY(ResourceCache::instance()->waitForRemovals(std::chrono::seconds(60)));
        QVERIFY(!QFileInfo::exists(removedFile));
        QSignalSpy completed(manager, &DownloadManager::downloadCompleted);
        manager->replaceDamagedDownload(kDamagedLecture, urlOf(kFilePath), {});
        QTRY_VERIFY_WITH_TIMEOUT(completed.contains(QVariantList{kDamagedLecture}), 60000);
        verifyPlays(*manager, kDamagedLecture, kFilePath);
        QCOMPARE(removalFailed.size(), 1);
        QCOMPARE(m_harness.failures().size(), 3);

        // What the store holds is what a start reads.
        m_harness.destroyManager();
        manager = &m_harness.manager();
        QCOMPARE(DownloadRecordsFixture::lectureIds(manager->allDownloads()),
                 (QStringList{kHlsLecture, kNewLecture, kDamagedLecture}));
        for (const QString &lectureId : {kHlsLecture, kNewLecture, kDamagedLecture})
            QVERIFY2(manager->isDownloaded(lectureId), qPrintable(lectureId));
    }

    // A download under way when the disk fills stops at its next write of the list, says why, and
    // asks the origin for nothing more; resumed on the full disk it is refused; with room made, it
    // resumes and completes.
    void aRunningDownloadStopsWhenItsProgressCannotBeSaved_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("type");
        // The file's length learnt from its answer's head, and the playlist's resources.
        QTest::newRow("MP4") << kFilePath << QByteArray("video/mp4");
        QTest::newRow("HLS") << kNewPath << QByteArray("application/vnd.apple.mpegurl");
    }

    void aRunningDownloadStopsWhenItsProgressCannotBeSaved()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, type);
        if (!SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        const QString refused = putStoreOnVolume();
        if (!refused.isEmpty())
            QSKIP(qPrintable(refused));
        const QString held = QStringLiteral("/media/") + path;
        FixtureServer::Response answer(200, MediaFixtures::readFile(path), type);
        answer.held = true;
        server().setResponse(held, answer);
        DownloadManager &manager = m_harness.manager();
        start(manager, kNewLecture, path);
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(held), 1, 60000);

        fillVolume();
        QSignalSpy failed(&manager, &DownloadManager::downloadFailed);
        server().release(held);
        QVERIFY(failed.wait(60000));
        QCOMPARE(failed.first().last().value<AppFailure>().userMessage, kNoRoom);
        QVERIFY(!manager.isDownloading(kNewLecture));
        QVERIFY(!manager.isDownloaded(kNewLecture));
        QCOMPARE(
            DownloadRecordsFixture::rowOf(manager, kNewLecture).value(QStringLiteral("isPaused")).toBool(),
            true);
        manager.resumeDownload(kNewLecture);
        QCOMPARE(failed.size(), 2);
        QCOMPARE(failed.last().last().value<AppFailure>().userMessage, kNoRoom);
        QVERIFY(m_harness.net().settle(m_harness.network()));
        QCOMPARE(mediaRequests(), QStringList{held});

        QVERIFY(m_volume->makeRoom());
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        manager.resumeDownload(kNewLecture);
        QVERIFY(completed.wait(60000));
        verifyPlays(manager, kNewLecture, path);
        QCOMPARE(failed.size(), 2);
    }

    void aStoppedDownloadsRecordReachesTheFileOnceItCanBe_data() { quorin::test::addRefusedWriteRows(); }

    // The record of a download stopped by the full disk (the file's length its answer told) waits
    // in the list. Room made, and the file as it was or as another program saved it since
    // (another key changed, or the list with a download of its own), the next write of any key
    // that lands, or the quit, writes the list over what the file holds: the stopped download as
    // the manager holds it and the other program's download beside it, each once, and the other
    // program's keys kept.
    void aStoppedDownloadsRecordReachesTheFileOnceItCanBe()
    {
        QFETCH(QString, returning);
        QFETCH(QString, next);
        if (!SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        const QString refused = putStoreOnVolume();
        if (!refused.isEmpty())
            QSKIP(qPrintable(refused));
        const QString held = QStringLiteral("/media/") + kFilePath;
        const QByteArray media = MediaFixtures::readFile(kFilePath);
        FixtureServer::Response answer(200, media, "video/mp4");
        answer.held = true;
        server().setResponse(held, answer);
        DownloadManager &manager = m_harness.manager();
        start(manager, kNewLecture, kFilePath);
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(held), 1, 60000);
        const QString length = QStringLiteral("totalBytes");
        QCOMPARE(DownloadRecordsFixture::storedRecord(kNewLecture).value(length).toInteger(), 0);

        fillVolume();
        QSignalSpy failed(&manager, &DownloadManager::downloadFailed);
        server().release(held);
        QVERIFY(failed.wait(60000));
        QCOMPARE(failed.first().last().value<AppFailure>().userMessage, kNoRoom);
        QCOMPARE(DownloadRecordsFixture::storedRecord(kNewLecture).value(length).toInteger(), 0);
        QVERIFY(m_volume->makeRoom());

        QStringList expected{kNewLecture};
        QVariantMap saved;
        if (returning == QLatin1String("another key changed")) {
            saved = {{QStringLiteral("themeMode"), QStringLiteral("light")}};
        } else if (returning == QLatin1String("the same key changed")) {
            const QJsonObject theirs = DownloadRecordsFixture::fileRecord(kFileLecture);
            DownloadRecordsFixture::makeAllPermanent(theirs);
            QJsonArray records = DownloadRecordsFixture::storedRecords();
            records.append(theirs);
            saved = {{QStringLiteral("OfflineDownloads"),
                      QString::fromUtf8(QJsonDocument(records).toJson(QJsonDocument::Compact))}};
            expected.append(kFileLecture);
        }
        if (!saved.isEmpty()) {
            saved.insert(QStringLiteral("restoredBy"), QStringLiteral("another program"));
            QVERIFY(quorin::test::AnotherProgramsSave::save(storePath(), saved));
        }
        if (next == QLatin1String("a write of another key"))
            QCOMPARE(PreferencesStore::writeValues({{QStringLiteral("volume"), QStringLiteral("3")}}),
                     PreferencesStore::Write::Written);
        else
            QVERIFY(quorin::StoreReturnWatch::instance()->lastLook());
        QTRY_COMPARE(DownloadRecordsFixture::storedRecord(kNewLecture).value(length).toInteger(),
                     media.size());
        QStringList stored = DownloadRecordsFixture::lectureIds(DownloadRecordsFixture::storedRecords());
        stored.sort();
        expected.sort();
        QCOMPARE(stored, expected);
        const auto store = PreferencesStore::open();
        QCOMPARE(store->value(QStringLiteral("themeMode")).isValid(),
                 returning == QLatin1String("another key changed"));
        QCOMPARE(store->value(QStringLiteral("restoredBy")).isValid(), !saved.isEmpty());
        QCOMPARE(DownloadRecordsFixture::lectureIds(manager.allDownloads()).contains(kFileLecture),
                 returning == QLatin1String("the same key changed"));
    }

    // The same for the progress a segment brings, which the records take within a save interval:
    // the save that fails stops the download, and the segment still held is given up.
    void aSegmentWhoseProgressCannotBeSavedStopsTheDownload()
    {
        if (!SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        const QString refused = putStoreOnVolume();
        if (!refused.isEmpty())
            QSKIP(qPrintable(refused));
        QHash<QString, QByteArray> origin;
        QByteArray playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n";
        QStringList held;
        for (int index = 0; index < 6; ++index) {
            const QString path = QStringLiteral("/seg/v-%1.ts").arg(index);
            const QByteArray body = DownloadEngineHarness::randomBytes(20000, quint32(index + 1));
            FixtureServer::Response answer(200, body, "video/mp2t");
            // The last two wait: the first the test lets through, the second stays held.
            answer.held = index >= 4;
            if (answer.held)
                held.append(path);
            server().setResponse(path, answer);
            origin.insert(server().url(path).toString(), body);
            playlist += "#EXTINF:2.0,\n" + server().url(path).toString().toUtf8() + '\n';
        }
        playlist += "#EXT-X-ENDLIST\n";
        const QString list = QStringLiteral("/lists/v.m3u8");
        server().setResponse(list, FixtureServer::Response(200, playlist, "application/vnd.apple.mpegurl"));
        DownloadManager::Configuration configuration = m_harness.configuration();
        configuration.saveIntervalMs = 10;
        DownloadManager manager(configuration);
        manager.startDownload(QStringLiteral("c-1"), kNewLecture, server().url(list).toString(),
                              QStringLiteral("Lecture"), QStringLiteral("VIDEO"), QString(), {},
                              QStringLiteral("Physics"), true, false);
        // Every resource but the two held ones is stored and recorded.
        QTRY_COMPARE_WITH_TIMEOUT(DownloadRecordsFixture::storedRecord(kNewLecture)
                                      .value(QStringLiteral("completedChunks"))
                                      .toArray()
                                      .size(),
                                  5, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(held.last()), 1, 60000);

        fillVolume();
        QSignalSpy failed(&manager, &DownloadManager::downloadFailed);
        server().release(held.first());
        QVERIFY(failed.wait(60000));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().last().value<AppFailure>().userMessage, kNoRoom);
        QVERIFY(!manager.isDownloading(kNewLecture));
        QCOMPARE(DownloadRecordsFixture::storedRecord(kNewLecture)
                     .value(QStringLiteral("completedChunks"))
                     .toArray()
                     .size(),
                 5);

        QVERIFY(m_volume->makeRoom());
        server().release(held.last());
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        manager.resumeDownload(kNewLecture);
        QVERIFY(completed.wait(60000));
        for (auto resource = origin.cbegin(); resource != origin.cend(); ++resource)
            QCOMPARE(DownloadEngineHarness::decryptedPermanent(kNewLecture, resource.key()),
                     resource.value());
        QCOMPARE(server().requestCount(held.first()), 1);
    }

    // A list damaged on a full disk says it is damaged, not unreadable: what it holds whole is
    // listed, and the new list it needs waits for room to keep a copy of it.
    void aDamagedListOnAFullDiskSaysItIsDamaged()
    {
        if (!SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        (void)storeListCutInItsSecondRecord();
        const QString refused = putStoreOnVolume();
        if (!refused.isEmpty())
            QSKIP(qPrintable(refused));
        fillVolume();
        failAnotherWrite();

        DownloadManager &manager = m_harness.manager();
        QCOMPARE(manager.recordsReading(), DownloadManager::RecordsReading::Damaged);
        QCOMPARE(DownloadRecordsFixture::lectureIds(manager.allDownloads()),
                 QStringList{QStringLiteral("lec-1")});
        QVERIFY(manager.isDownloaded(QStringLiteral("lec-1")));
        QSignalSpy listFailed(&manager, &DownloadManager::recordsListFailed);
        manager.startNewRecordsList();
        QCOMPARE(listFailed.size(), 1);
        QCOMPARE(manager.recordsReading(), DownloadManager::RecordsReading::Damaged);

        QVERIFY(m_volume->makeRoom());
        manager.startNewRecordsList();
        QCOMPARE(manager.recordsReading(), DownloadManager::RecordsReading::Read);
        DownloadRecordsFixture::settleSearches();
        QCOMPARE(manager.unlistedFileCount(), 1);
    }

    // The student's word on the files a lost list left, given on a full disk: Keep is refused,
    // with why, and the offer stays, start after start, until room is made; Remove takes the
    // files at once, and a start that finds none of them left ends the offer it could not take
    // out of the store.
    void theAnswerToTheOfferOnAFullDisk_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::newRow("Keep") << true;
        QTest::newRow("Remove") << false;
    }

    void theAnswerToTheOfferOnAFullDisk()
    {
        QFETCH(bool, keep);
        if (!SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        const auto [kept, lost] = storeListCutInItsSecondRecord();
        const QString keptFile = DownloadEngineHarness::permanentPath(
            QStringLiteral("lec-1"), kept.value(QStringLiteral("url")).toString());
        const QString lostFile = DownloadEngineHarness::permanentPath(
            QStringLiteral("lec-2"), lost.value(QStringLiteral("url")).toString());
        const QString refused = putStoreOnVolume();
        if (!refused.isEmpty())
            QSKIP(qPrintable(refused));
        DownloadManager *manager = &m_harness.manager();
        manager->startNewRecordsList();
        DownloadRecordsFixture::settleSearches();
        QCOMPARE(manager->unlistedFileCount(), 1);

        fillVolume();
        QSignalSpy answerFailed(manager, &DownloadManager::unlistedFilesAnswerFailed);
        if (keep) {
            manager->keepUnlistedFiles();
            QCOMPARE(answerFailed.size(), 1);
            QCOMPARE(answerFailed.first().first().value<AppFailure>().userMessage, kNoRoom);
            QCOMPARE(manager->unlistedFileCount(), 1);
        } else {
            manager->removeUnlistedFiles();
            QCOMPARE(manager->unlistedFileCount(), 0);
            QVERIFY(ResourceCache::instance()->waitForRemovals(std::chrono::seconds(60)));
            QVERIFY(answerFailed.isEmpty());
        }
        QCOMPARE(QFileInfo::exists(lostFile), keep);
        m_harness.destroyManager();
        manager = &m_harness.manager();
        DownloadRecordsFixture::settleSearches();
        QCOMPARE(manager->unlistedFileCount(), keep ? 1 : 0);

        QVERIFY(m_volume->makeRoom());
        if (keep) {
            manager->keepUnlistedFiles();
            QCOMPARE(manager->unlistedFileCount(), 0);
        }
        for (int later = 1; later <= 2; ++later) {
            m_harness.destroyManager();
            manager = &m_harness.manager();
            DownloadRecordsFixture::settleSearches();
            QCOMPARE(manager->unlistedFileCount(), 0);
        }
        QVERIFY(!PreferencesStore::open()->contains(QStringLiteral("OfflineDownloadsOffer")));
        QCOMPARE(QFileInfo::exists(lostFile), keep);
        QVERIFY(QFileInfo::exists(keptFile));
    }
    // One line of the settings file damaged while its disk is full at start: start-up cannot keep
    // a copy of the file, so nothing is written over it and every change is refused as for want
    // of room; once room is made the same changes work, with no restart, the damaged text kept
    // aside first. Another setting's line damaged lists every download; the list's own line lost
    // asks for a new list, which works once room is made.
    void aDamagedLineOnAFullDiskRecoversOnceRoomIsMade_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<DownloadManager::RecordsReading>("reading");
        QTest::newRow("another setting's line")
            << QByteArray("animationSpeedMultiplier=") << QByteArray("animationSpeedMultiplier<<")
            << DownloadManager::RecordsReading::Read;
        QTest::newRow("the list's own line")
            << QByteArray("OfflineDownloads=") << QByteArray("OfflineDownloads<<")
            << DownloadManager::RecordsReading::Lost;
    }

    void aDamagedLineOnAFullDiskRecoversOnceRoomIsMade()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(DownloadManager::RecordsReading, reading);
        if (!SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        DownloadManager *manager = &m_harness.manager();
        download(*manager, kFileLecture, kFilePath);
        download(*manager, kHlsLecture, kHlsPath);
        m_harness.destroyManager();
        QCOMPARE(PreferencesStore::writeValues({{QStringLiteral("animationSpeedMultiplier"), 0.5}}),
                 PreferencesStore::Write::Written);
        const QString refused = putStoreOnVolume();
        if (!refused.isEmpty())
            QSKIP(qPrintable(refused));
        const QByteArray damaged = damageStoreLine(from, to);
        QVERIFY2(!damaged.isEmpty(), "the damage found no place in the store");
        fillVolume();
        QVERIFY(PreferencesStore::setAsideDamaged().isEmpty());
        server().clearLog();

        manager = &m_harness.manager();
        DownloadRecordsFixture::settleSearches();
        QCOMPARE(manager->recordsReading(), reading);
        const bool listed = reading == DownloadManager::RecordsReading::Read;
        const QStringList both{kFileLecture, kHlsLecture};
        QCOMPARE(DownloadRecordsFixture::lectureIds(manager->allDownloads()), listed ? both : QStringList());
        QSignalSpy removalFailed(manager, &DownloadManager::removalFailed);
        QSignalSpy listFailed(manager, &DownloadManager::recordsListFailed);
        for (int attempt = 1; attempt <= 3; ++attempt) {
            if (listed)
                manager->deleteDownload(kFileLecture);
            else
                manager->startNewRecordsList();
        }
        if (listed) {
            QCOMPARE(removalFailed.size(), 3);
            for (int at = 0; at < 3; ++at)
                QCOMPARE(failureOf(removalFailed, at),
                         kFileLecture + QStringLiteral(": DOWNLOAD_REMOVAL_FAILED: ") + kNoRoom);
            verifyPlays(*manager, kFileLecture, kFilePath);
        } else {
            QCOMPARE(listFailed.size(), 3);
            for (const QList<QVariant> &failed : std::as_const(listFailed))
                QCOMPARE(
                    failed.first().value<AppFailure>().userMessage,
                    QStringLiteral("A new list could not be started: a copy of the damaged one could not "
                                   "be kept. Free some disk space and try again."));
            QCOMPARE(manager->recordsReading(), reading);
        }
        QCOMPARE(contentOf(storePath()), damaged);
        QCOMPARE(keptCopies(), QStringList());
        QCOMPARE(mediaRequests(), QStringList());

        // Room made: the same change works in the same run, over a copy of the damaged text.
        QVERIFY(m_volume->makeRoom());
        if (listed) {
            const QString removedFile = DownloadEngineHarness::permanentPath(kFileLecture, urlOf(kFilePath));
            manager->deleteDownload(kFileLecture);
            QVERIFY(ResourceCache::instance()->waitForRemovals(std::chrono::seconds(60)));
            QVERIFY(!QFileInfo::exists(removedFile));
            QCOMPARE(removalFailed.size(), 3);
        } else {
            manager->startNewRecordsList();
            QCOMPARE(listFailed.size(), 3);
            QCOMPARE(manager->recordsReading(), DownloadManager::RecordsReading::Read);
            // The copy of the damaged text still names the downloads of the list lost: none of
            // their files is offered.
            DownloadRecordsFixture::settleSearches();
            QCOMPARE(manager->unlistedFileCount(), 0);
        }
        const QStringList kept = keptCopies();
        QCOMPARE(kept.size(), 1);
        QCOMPARE(contentOf(QFileInfo(storePath()).absolutePath() + QLatin1Char('/') + kept.first()), damaged);
        download(*manager, kNewLecture, kNewPath);
        verifyPlays(*manager, kNewLecture, kNewPath);
        QVERIFY(!contentOf(storePath()).contains(to));

        // What the store holds is what a start reads.
        m_harness.destroyManager();
        manager = &m_harness.manager();
        const QStringList expected =
            listed ? QStringList{kHlsLecture, kNewLecture} : QStringList{kNewLecture};
        QCOMPARE(DownloadRecordsFixture::lectureIds(manager->allDownloads()), expected);
        QCOMPARE(manager->recordsReading(), DownloadManager::RecordsReading::Read);
    }
};

QTEST_GUILESS_MAIN(tst_DownloadRecordsFullDisk)
#include "tst_DownloadRecordsFullDisk.moc"
