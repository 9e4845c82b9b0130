#include "downloads/DownloadManager.h"
#include "media/CryptoManager.h"
#include "media/ResourceCache.h"
#include "tests/downloads/DownloadEngineHarness.h"
#include "tests/downloads/DownloadRecordsFixture.h"
#include "testsupport/MediaFixtures.h"
#include "testsupport/RemovalGate.h"
#include "testsupport/SmallVolume.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <memory>

using quorin::test::DownloadEngineHarness;
using quorin::test::DownloadRecordsFixture;
using quorin::test::FixtureServer;
using quorin::test::MediaFixtures;

namespace {

const QString kFile = QStringLiteral("lec-file");
const QString kHls = QStringLiteral("lec-hls");
const QString kFilePath = QStringLiteral("/files/lecture.mp4");

// A complete copy of some other URL in the cache's temporary lifetime, published as playback does.
bool publishTemporary(ResourceCache &cache, const QString &url, qsizetype bytes)
{
    const QString staging = cache.getTempPath(url) + QStringLiteral(".prefetch-") +
                            QUuid::createUuid().toString(QUuid::WithoutBraces);
    QFile file(staging);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(bytes, 'x')) != bytes)
        return false;
    file.close();
    return cache.publishTempFile(url, staging);
}

} // namespace

// What the vault's folder holds is what the downloads say: a file that belongs to a download stays
// until the download ends, progress survives the process, and a download whose files went is
// shown damaged, not downloaded.
class tst_DownloadStorage : public QObject
{
    Q_OBJECT

    DownloadEngineHarness m_harness;

    FixtureServer &server() { return m_harness.server(); }
    QString fileUrl() { return server().url(kFilePath).toString(); }

    void start(DownloadManager &manager, const QString &lectureId, const QString &url)
    {
        manager.startDownload(QStringLiteral("c-1"), lectureId, url, QStringLiteral("Lecture"),
                              QStringLiteral("VIDEO"), QString(), {}, QStringLiteral("Algebra"), true, false);
    }

    // One MP4 and one HLS lecture downloaded whole by the harness's manager.
    void downloadBoth()
    {
        DownloadManager &manager = m_harness.manager();
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        start(manager, kFile, m_harness.mediaUrl(QStringLiteral("mp4/lecture.mp4")));
        start(manager, kHls, m_harness.mediaUrl(QStringLiteral("clear/index.m3u8")));
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 2, 60000);
        for (const QString &lectureId : {kFile, kHls}) {
            QVERIFY(manager.isDownloaded(lectureId));
            QCOMPARE(DownloadRecordsFixture::rowOf(manager, lectureId)
                         .value(QStringLiteral("isDownloaded"))
                         .toBool(),
                     true);
        }
    }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }
    void init() { m_harness.init(); }
    void cleanup() { m_harness.cleanup(); }

    // The growing file of a paused download, and of one whose process went away, is no temporary
    // copy: a publish that evicts every temporary copy it can leaves it, and the resume asks only
    // for the rest.
    void partialFileOutlivesEviction()
    {
        const QByteArray body = DownloadEngineHarness::randomBytes(40000);
        FixtureServer::Response stalled(200, body, "video/mp4");
        stalled.stallAfterBodyBytes = 15000;
        server().setResponse(kFilePath, stalled);
        qint64 available = qint64(1) << 40;
        ResourceCache::Settings settings = ResourceCache::Settings::production();
        settings.availableBytes = [&available](const QString &) { return available; };
        settings.firstCleanupDelayMs = 3600000;
        ResourceCache cache(settings);
        DownloadManager::Configuration configuration = m_harness.configuration();
        configuration.cache = &cache;
        const QString partial = DownloadEngineHarness::partialPath(kFile, fileUrl());
        const QString decoy = QStringLiteral("https://media.example/decoy.ts");

        auto manager = std::make_unique<DownloadManager>(configuration);
        start(*manager, kFile, fileUrl());
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(partial).size(), 15000, 60000);
        manager->pauseDownload(kFile);
        QVERIFY(publishTemporary(cache, decoy, 1000));
        QVERIFY(cache.exists(decoy));

        // The volume short of the floor: the next publish evicts everything it may, then fails.
        available = 0;
        QVERIFY(!publishTemporary(cache, QStringLiteral("https://media.example/next.ts"), 1000));
        QVERIFY(!cache.exists(decoy));
        QCOMPARE(QFileInfo(partial).size(), 15000);

        // As after the process went away: no manager knows the file, and it still stays.
        manager.reset();
        QVERIFY(!publishTemporary(cache, decoy, 1000));
        QCOMPARE(QFileInfo(partial).size(), 15000);
        QCOMPARE(DownloadEngineHarness::decryptedPartial(kFile, fileUrl()), body.left(15000));

        available = qint64(1) << 40;
        m_harness.serveBytes(kFilePath, body);
        server().clearLog();
        manager = std::make_unique<DownloadManager>(configuration);
        QCOMPARE(DownloadRecordsFixture::rowOf(*manager, kFile).value(QStringLiteral("progress")).toDouble(),
                 15000.0 / 40000.0);
        QSignalSpy completed(manager.get(), &DownloadManager::downloadCompleted);
        manager->resumeDownload(kFile);
        QVERIFY(completed.wait(60000));
        QCOMPARE(server().requests(kFilePath).size(), 1);
        QCOMPARE(server().requests(kFilePath).first().header("Range"), QByteArray("bytes=15000-"));
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(kFile, fileUrl()), body);
        QVERIFY(!QFileInfo::exists(partial));
    }

    // On a real volume that fills up mid-download, the transfer stops and says the disk is full;
    // the single file keeps exactly a prefix of the origin's bytes, every HLS resource stored is
    // whole and no staging file is left; once there is room the resume completes byte for byte.
    void fullVolumeKeepsWhatIsStoredWhole_data()
    {
        QTest::addColumn<bool>("hls");
        QTest::newRow("single file") << false;
        QTest::newRow("HLS") << true;
    }

    void fullVolumeKeepsWhatIsStoredWhole()
    {
        QFETCH(bool, hls);
        if (!quorin::test::SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        const QTemporaryDir folder;
        QVERIFY(folder.isValid());
        quorin::test::SmallVolume volume(folder.filePath(QStringLiteral("volume")), 64 * 1024);
        QVERIFY2(volume.mounted(), qPrintable(volume.error()));
        ResourceCache::Settings settings = ResourceCache::Settings::production();
        settings.root = volume.folder() + QStringLiteral("/downloads/cache");
        settings.firstCleanupDelayMs = 3600000;
        ResourceCache cache(settings);
        DownloadManager::Configuration configuration = m_harness.configuration();
        configuration.cache = &cache;
        // Room is asked of the volume itself, not of a margin beside it.
        configuration.freeSpaceMarginBytes = 0;

        QString url;
        QHash<QString, QByteArray> origin;
        if (hls) {
            QByteArray playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n";
            for (int index = 0; index < 6; ++index) {
                const QString path = QStringLiteral("/seg/v-%1.ts").arg(index);
                const QByteArray body = DownloadEngineHarness::randomBytes(20000, quint32(index + 1));
                server().setResponse(path, FixtureServer::Response(200, body, "video/mp2t"));
                origin.insert(server().url(path).toString(), body);
                playlist += "#EXTINF:2.0,\n" + server().url(path).toString().toUtf8() + '\n';
            }
            playlist += "#EXT-X-ENDLIST\n";
            server().setResponse(QStringLiteral("/lists/v.m3u8"),
                                 FixtureServer::Response(200, playlist, "application/vnd.apple.mpegurl"));
            url = server().url(QStringLiteral("/lists/v.m3u8")).toString();
        } else {
            // No length: nothing tells the manager beforehand that it will not fit.
            FixtureServer::Response file(200, DownloadEngineHarness::randomBytes(100000), "video/mp4");
            file.omitContentLength = true;
            server().setResponse(kFilePath, file);
            origin.insert(fileUrl(), file.body);
            url = fileUrl();
        }

        auto manager = std::make_unique<DownloadManager>(configuration);
        QSignalSpy failed(manager.get(), &DownloadManager::downloadFailed);
        QSignalSpy completed(manager.get(), &DownloadManager::downloadCompleted);
        start(*manager, kFile, url);
        QVERIFY(failed.wait(60000));
        QVERIFY(failed.last().at(1).value<AppFailure>().userMessage.startsWith(
            QStringLiteral("The disk is full")));
        QVERIFY(!manager->isDownloading(kFile));
        QVERIFY(!manager->isDownloaded(kFile));
        QVERIFY(completed.isEmpty());
        QVERIFY(QDir(cache.root()).entryList({QStringLiteral("*.download-*")}, QDir::Files).isEmpty());
        const QByteArray iv = manager->getIV(kFile);
        for (auto resource = origin.cbegin(); resource != origin.cend(); ++resource) {
            const QString key = ResourceCache::vaultKey(kFile, resource.key());
            for (const QString &path : {cache.getPermanentPath(key), cache.getPartialPath(key)}) {
                QFile stored(path);
                if (!stored.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray plain = CryptoManager::instance()->processChunk(
                    stored.readAll(), 0, CryptoManager::itemIv(iv, resource.key()));
                // A resource of a playlist is stored whole or not at all; the single file grows.
                if (hls)
                    QCOMPARE(plain, resource.value());
                else
                    QCOMPARE(plain, resource.value().left(plain.size()));
            }
        }

        QVERIFY2(volume.remount(quorin::test::SmallVolume::Mode::Writable, 1024 * 1024),
                 qPrintable(volume.error()));
        manager->resumeDownload(kFile);
        QVERIFY(completed.wait(60000));
        for (auto resource = origin.cbegin(); resource != origin.cend(); ++resource)
            QCOMPARE(DownloadEngineHarness::decryptedPermanent(cache, kFile, resource.key()),
                     resource.value());
        manager.reset();
    }

    // A student removes a lecture to make room for the next: while the removed file waits for its
    // deletion, the room it holds already counts, and the next download is not refused for it.
    void roomOfARemovedLectureServesTheNext()
    {
        if (!quorin::test::SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        const QTemporaryDir folder;
        QVERIFY(folder.isValid());
        quorin::test::SmallVolume volume(folder.filePath(QStringLiteral("volume")), 256 * 1024);
        QVERIFY2(volume.mounted(), qPrintable(volume.error()));
        quorin::test::RemovalGate gate;
        ResourceCache::Settings settings = ResourceCache::Settings::production();
        settings.root = volume.folder() + QStringLiteral("/downloads/cache");
        settings.firstCleanupDelayMs = 3600000;
        settings.removeMovedFile = gate.remove();
        ResourceCache cache(settings);
        DownloadManager::Configuration configuration = m_harness.configuration();
        configuration.cache = &cache;
        configuration.freeSpaceMarginBytes = 0;
        const QByteArray first = DownloadEngineHarness::randomBytes(150000, 1);
        const QByteArray second = DownloadEngineHarness::randomBytes(150000, 2);
        const QString firstPath = QStringLiteral("/files/first.mp4");
        const QString secondPath = QStringLiteral("/files/second.mp4");
        const QString next = QStringLiteral("lec-next");
        server().setResponse(firstPath, FixtureServer::Response(200, first, "video/mp4"));
        FixtureServer::Response held(200, second, "video/mp4");
        held.held = true;
        server().setResponse(secondPath, held);
        // The size is known before any byte arrives, so the room is weighed before the request.
        const auto startSized = [this](DownloadManager &manager, const QString &lectureId,
                                       const QString &url) {
            const QVariantList choices{QVariantMap{{QStringLiteral("label"), QStringLiteral("720p")},
                                                   {QStringLiteral("url"), url},
                                                   {QStringLiteral("fileSizeBytes"), 150000}}};
            manager.startDownload(QStringLiteral("c-1"), lectureId, url, QStringLiteral("Lecture"),
                                  QStringLiteral("VIDEO"), QString(), choices, QStringLiteral("Algebra"),
                                  true, false);
        };
        auto manager = std::make_unique<DownloadManager>(configuration);
        QSignalSpy failed(manager.get(), &DownloadManager::downloadFailed);
        QSignalSpy completed(manager.get(), &DownloadManager::downloadCompleted);
        startSized(*manager, kFile, server().url(firstPath).toString());
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 60000);

        manager->deleteDownload(kFile);
        QVERIFY(!manager->isDownloaded(kFile));
        startSized(*manager, next, server().url(secondPath).toString());
        QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty() || server().requestCount(secondPath) == 1, 60000);
        QCOMPARE(failed.size(), 0);

        gate.open();
        QVERIFY(cache.waitForRemovals(std::chrono::seconds(60)));
        server().release(secondPath);
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 2, 60000);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(cache, next, server().url(secondPath).toString()),
                 second);
        manager.reset();
    }

    // Progress reaches the records while the file grows, at most one save interval after it came.
    void progressIsSavedWhileTheFileGrows()
    {
        const QByteArray body = DownloadEngineHarness::randomBytes(10000);
        FixtureServer::Response stalled(200, body, "video/mp4");
        stalled.stallAfterBodyBytes = 4000;
        server().setResponse(kFilePath, stalled);
        DownloadManager::Configuration configuration = m_harness.configuration();
        configuration.saveIntervalMs = 10;
        DownloadManager manager(configuration);
        start(manager, kFile, fileUrl());
        QTRY_COMPARE_WITH_TIMEOUT(
            DownloadRecordsFixture::storedRecord(kFile).value(QStringLiteral("downloadedBytes")).toInteger(),
            4000, 60000);
        QCOMPARE(DownloadRecordsFixture::storedRecord(kFile).value(QStringLiteral("totalBytes")).toInteger(),
                 10000);
        manager.pauseDownload(kFile);
    }

    // Finished downloads whose files went, removed by hand or emptied with the vault's key, read
    // damaged and not downloaded, at start and when the vault empties the folder under a running
    // manager; a download whose files are all there stays downloaded.
    void rowsSayWhatIsOnDisk_data()
    {
        QTest::addColumn<QString>("loss");
        QTest::addColumn<QStringList>("damaged");
        QTest::newRow("MP4 file removed") << QStringLiteral("file") << QStringList{kFile};
        QTest::newRow("HLS segment removed") << QStringLiteral("segment") << QStringList{kHls};
        QTest::newRow("new vault key") << QStringLiteral("key") << QStringList{kFile, kHls};
    }

    void rowsSayWhatIsOnDisk()
    {
        QFETCH(QString, loss);
        QFETCH(QStringList, damaged);
        downloadBoth();
        if (loss == QLatin1String("key")) {
            DownloadManager &manager = m_harness.manager();
            QSignalSpy changed(&manager, &DownloadManager::downloadsChanged);
            QByteArray key(CryptoManager::KeyBytes, Qt::Uninitialized);
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(key.data()), key.size() / 4);
            m_harness.net().keychain().setValue(CryptoManager::masterKeyItem(),
                                                QString::fromLatin1(key.toBase64()));
            CryptoManager::instance()->init();
            QCOMPARE(CryptoManager::instance()->cacheCheck(),
                     std::optional<VaultCacheCheck::Outcome>(VaultCacheCheck::Outcome::Emptied));
            QVERIFY(changed.wait(60000));
        } else {
            m_harness.destroyManager();
            const QString lectureId = loss == QLatin1String("file") ? kFile : kHls;
            const QStringList urls = DownloadRecordsFixture::storedResourceUrls(lectureId);
            QVERIFY(QFile::remove(DownloadEngineHarness::permanentPath(lectureId, urls.last())));
        }
        DownloadManager &manager = m_harness.manager();
        for (const QString &lectureId : {kFile, kHls}) {
            const bool lost = damaged.contains(lectureId);
            const QVariantMap row = DownloadRecordsFixture::rowOf(manager, lectureId);
            QCOMPARE(row.value(QStringLiteral("isDamaged")).toBool(), lost);
            QCOMPARE(row.value(QStringLiteral("isDownloaded")).toBool(), !lost);
            QCOMPARE(manager.isDownloaded(lectureId), !lost);
            QCOMPARE(manager.isDamaged(lectureId), lost);
        }
    }
};

QTEST_GUILESS_MAIN(tst_DownloadStorage)
#include "tst_DownloadStorage.moc"
