#include "app/PreferencesStore.h"
#include "app/SettingsFileCodec.h"
#include "app/SettingsTextCheck.h"
#include "app/StoreReturnWatch.h"
#include "app/ValuesNotTaken.h"
#include "downloads/DownloadManager.h"
#include "media/ResourceCache.h"
#include "tests/downloads/DownloadEngineHarness.h"
#include "tests/downloads/DownloadRecordsFixture.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/LogRecorder.h"
#include "testsupport/MediaFixtures.h"
#include "testsupport/StoreObstacle.h"
#include "testsupport/StoreObstacleRows.h"
#include "testsupport/WatchedFifo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <optional>

using quorin::PreferencesStore;
using quorin::test::DownloadEngineHarness;
using quorin::test::DownloadRecordsFixture;
using quorin::test::LogRecorder;
using quorin::test::MediaFixtures;

namespace {

const QString kFileLecture = QStringLiteral("lec-a");
const QString kHlsLecture = QStringLiteral("lec-b");
const QString kNewLecture = QStringLiteral("lec-c");
const QString kFilePath = QStringLiteral("mp4/lecture.mp4");
const QString kHlsPath = QStringLiteral("aes/index.m3u8");
const QString kNewPath = QStringLiteral("clear/index.m3u8");
const QByteArray kRecordsLine = "OfflineDownloads=";
// The tokens an earlier release kept in the store, and the user its profile was cached for.
const QByteArray kAccessToken =
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1LTEwMDEifQ.q8Vw3ZtN0pLr5XkD2mYc7HbF1sGj9QeA4u";
const QByteArray kRefreshToken = "rt-7f3c91d2a4b84e06b5c1f0e9d8a7c6b5";
const QByteArray kProfileDigest = "3f2a9c0d5e7b41a6c8d2e9f0b1a7c3d5e6f8091a2b3c4d5e6f708192a3b4c5d6";
const QString kProfile =
    QStringLiteral("profileCache/") + QString::fromLatin1(kProfileDigest) + QLatin1Char('/');

QString storePath()
{
    return PreferencesStore::open()->fileName();
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Puts damaged text in the store's place, with a time of its own: Qt reads a settings file again
// only when its size or time changed, and a letter changed keeps the size.
void replaceStore(const QByteArray &text)
{
    static qint64 replacements = 0;
    QFile file(storePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
    QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-86400 + ++replacements),
                             QFileDevice::FileModificationTime));
}

QFileInfoList keptCopies()
{
    const QFileInfo store(storePath());
    return QDir(store.absolutePath())
        .entryInfoList({store.fileName() + QStringLiteral(".unreadable-*")}, QDir::Files | QDir::Hidden);
}

bool aKeptCopyHolds(const QByteArray &text)
{
    const QFileInfoList copies = keptCopies();
    return std::any_of(copies.cbegin(), copies.cend(), [&text](const QFileInfo &copy) {
        return contentOf(copy.absoluteFilePath()).contains(text);
    });
}

QStringList lectureIds(const QVariantList &rows)
{
    return DownloadRecordsFixture::lectureIds(rows);
}

QStringList storedLectureIds()
{
    return DownloadRecordsFixture::lectureIds(DownloadRecordsFixture::storedRecords());
}

// The records' value as the store's file holds it, read past any store object of this process.
QVariant recordsValueOnDisk()
{
    QSettings::SettingsMap values;
    (void)quorin::SettingsFileCodec::parse(contentOf(storePath()), values);
    return values.value(QStringLiteral("OfflineDownloads"));
}

// What a lecture's downloaded resources are, as its record listed them before any damage.
struct Downloaded
{
    QStringList urls;
    QStringList files;
    qint64 bytes = 0;
};

} // namespace

class tst_DownloadRecordsRecovery : public QObject
{
    Q_OBJECT

    DownloadEngineHarness m_harness;
    QHash<QString, Downloaded> m_downloaded;

    QString urlOf(const QString &relativePath) { return m_harness.mediaUrl(relativePath); }

    void download(DownloadManager &manager, const QString &lectureId, const QString &path,
                  const QString &title)
    {
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        manager.startDownload(QStringLiteral("c-1"), lectureId, urlOf(path), title, QStringLiteral("VIDEO"),
                              QString(), {}, QStringLiteral("Physics"), true, false);
        QTRY_VERIFY_WITH_TIMEOUT(completed.contains(QVariantList{lectureId}), 60000);
        QVERIFY(manager.isDownloaded(lectureId));
    }

    // A finished MP4 and a finished AES-128 HLS lecture, as a student downloads them, and the
    // store the client leaves at exit.
    void downloadBoth(const QString &hlsTitle)
    {
        DownloadManager &manager = m_harness.manager();
        download(manager, kFileLecture, kFilePath, QStringLiteral("Kinematics"));
        download(manager, kHlsLecture, kHlsPath, hlsTitle);
        m_harness.destroyManager();
        for (const QString &lectureId : {kFileLecture, kHlsLecture}) {
            Downloaded downloaded;
            downloaded.urls = DownloadRecordsFixture::storedResourceUrls(lectureId);
            for (const QString &url : std::as_const(downloaded.urls)) {
                const QString file = DownloadEngineHarness::permanentPath(lectureId, url);
                downloaded.files.append(file);
                downloaded.bytes += QFileInfo(file).size();
            }
            QVERIFY(!downloaded.files.isEmpty());
            m_downloaded.insert(lectureId, downloaded);
        }
        QCOMPARE(m_downloaded.value(kFileLecture).files.size() + m_downloaded.value(kHlsLecture).files.size(),
                 6);
    }

    // The damage done to the records' line; returns the damaged text as it lies in the file.
    QByteArray damage(const QString &kind)
    {
        QByteArray text = contentOf(storePath());
        const qsizetype start = text.indexOf("\n" + kRecordsLine) + 1;
        const qsizetype end = text.indexOf('\n', start);
        if (start <= 0 || end < 0)
            return {};
        QByteArray line = text.mid(start, end - start);
        const auto replace = [&line](const QByteArray &from, const QByteArray &to) {
            const qsizetype at = line.indexOf(from);
            if (at >= 0)
                line.replace(at, from.size(), to);
            return at >= 0;
        };
        bool done = false;
        if (kind == QLatin1String("opening quote"))
            done = replace("=\"[", "=[");
        else if (kind == QLatin1String("closing quote"))
            done = line.endsWith('"') && (line.chop(1), true);
        else if (kind == QLatin1String("cut in a record"))
            done = line.indexOf(kHlsLecture.toUtf8()) > 0 &&
                   (line.truncate(line.indexOf(kHlsLecture.toUtf8())), true);
        else if (kind == QLatin1String("a record's colon"))
            done = replace("\\\"lectureId\\\":\\\"lec-a\\\"", "\\\"lectureId\\\"\\\"lec-a\\\"");
        else if (kind == QLatin1String("a control byte in the name"))
            done = replace(kRecordsLine, "OfflineD\x01wnloads=");
        else if (kind == QLatin1String("a letter of the name"))
            done = replace(kRecordsLine, "OfflineDownloabs=");
        else if (kind == QLatin1String("the equals sign"))
            done = replace(kRecordsLine + '"', "OfflineDownloads\"");
        else if (kind == QLatin1String("the line zeroed"))
            done = (line.fill('\0'), true);
        else if (kind == QLatin1String("a letter of the first record's link made a line feed"))
            done = replace("/media/", "/med\na/");
        if (kind == QLatin1String("the root's lines in a group named after a damaged header")) {
            // As an earlier release wrote back a store whose "[General]" read as "[Gen\x01ral]":
            // without the check this one writes after the lines.
            text.truncate(quorin::SettingsTextCheck::read(text).linesEnd);
            const qsizetype header = text.indexOf("[General]\n");
            if (header < 0)
                return {};
            replaceStore(text.left(header) + "[Gen%01ral]" + text.mid(header + 9));
            return "[Gen%01ral]";
        }
        if (kind == QLatin1String("the file cut in its first record")) {
            const qsizetype cut = text.indexOf(kFileLecture.toUtf8(), start);
            replaceStore(text.left(cut));
            return text.mid(start, cut - start);
        }
        if (!done)
            return {};
        replaceStore(text.left(start) + line + text.mid(end));
        return line;
    }

    // A start of the client: the store's damage set aside as start-up does, then the manager.
    DownloadManager &start()
    {
        if (m_harness.hasManager())
            m_harness.destroyManager();
        (void)PreferencesStore::setAsideDamaged();
        DownloadManager &manager = m_harness.manager();
        DownloadRecordsFixture::settleSearches();
        return manager;
    }

    // Two starts in a row read the list whole: both downloads list and play, and nothing is offered
    // or removed.
    void verifyBothReadAtTwoStarts()
    {
        const QStringList both{kFileLecture, kHlsLecture};
        for (int later = 1; later <= 2; ++later) {
            DownloadManager &manager = start();
            QCOMPARE(manager.recordsReading(), DownloadManager::RecordsReading::Read);
            verifyListedPlay(manager, both);
            QCOMPARE(manager.unlistedFileCount(), 0);
            manager.removeUnlistedFiles();
            QVERIFY(ResourceCache::instance()->waitForRemovals(std::chrono::seconds(60)));
            verifyFilesOnDisk(both, true);
        }
    }

    QString storePathOnceBothAreDownloaded()
    {
        downloadBoth(QStringLiteral("Waves"));
        return storePath();
    }

    // A start with something else in the store's place: nothing is listed, and the list is said
    // unreadable. Null when the obstacle did not stand.
    DownloadManager *startWithTheStoreAway(const quorin::test::StoreObstacle &obstacle)
    {
        if (!obstacle.standing())
            return nullptr;
        DownloadManager *manager = &start();
        if (manager->recordsReading() != DownloadManager::RecordsReading::Unreadable ||
            !manager->allDownloads().isEmpty())
            return nullptr;
        return manager;
    }

    void verifyPlays(DownloadManager &manager, const QString &lectureId, const QString &folder)
    {
        QVERIFY2(manager.isDownloaded(lectureId), qPrintable(lectureId));
        const QStringList urls = lectureId == kNewLecture
                                     ? DownloadRecordsFixture::storedResourceUrls(lectureId)
                                     : m_downloaded.value(lectureId).urls;
        int segments = 0;
        for (const QString &url : urls) {
            const QString name = QUrl(url).fileName();
            if (!name.endsWith(QLatin1String(".ts")) && !name.endsWith(QLatin1String(".mp4")))
                continue;
            ++segments;
            QCOMPARE(DownloadEngineHarness::decryptedPermanent(lectureId, url),
                     MediaFixtures::readFile(folder + QLatin1Char('/') + name));
        }
        QVERIFY(segments >= 1);
    }

    static QString folderOf(const QString &lectureId)
    {
        if (lectureId == kFileLecture)
            return QStringLiteral("mp4");
        return lectureId == kHlsLecture ? QStringLiteral("aes") : QStringLiteral("clear");
    }

    void verifyListedPlay(DownloadManager &manager, const QStringList &listed)
    {
        QCOMPARE(lectureIds(manager.allDownloads()), listed);
        for (const QString &lectureId : listed)
            verifyPlays(manager, lectureId, folderOf(lectureId));
    }

    void verifyFilesOnDisk(const QStringList &lectureIds, bool onDisk)
    {
        for (const QString &lectureId : lectureIds) {
            for (const QString &file : m_downloaded.value(lectureId).files)
                QVERIFY2(QFileInfo::exists(file) == onDisk, qPrintable(lectureId + QLatin1Char(' ') + file));
        }
    }

    void verifyNothingIsAdded(DownloadManager &manager)
    {
        m_harness.clearEvents();
        const QByteArray store = contentOf(storePath());
        manager.startDownload(QStringLiteral("c-1"), kNewLecture, urlOf(kNewPath), QStringLiteral("Optics"),
                              QStringLiteral("VIDEO"), QString(), {}, QStringLiteral("Physics"), true, false);
        QCOMPARE(m_harness.failures(),
                 QStringList{
                     QStringLiteral("failed:lec-c:Your list of offline downloads was damaged. Start a new "
                                    "list in the offline vault to change your downloads again.:retryable")});
        QVERIFY(!lectureIds(manager.allDownloads()).contains(kNewLecture));
        QVERIFY(m_harness.server().requests(QStringLiteral("/media/") + kNewPath).isEmpty());
        QCOMPARE(contentOf(storePath()), store);
        m_harness.clearEvents();
    }

    void verifyNewDownloadWorks(DownloadManager &manager)
    {
        download(manager, kNewLecture, kNewPath, QStringLiteral("Optics"));
        verifyPlays(manager, kNewLecture, folderOf(kNewLecture));
        QVERIFY(storedLectureIds().contains(kNewLecture));
    }

    // The student's Remove: the offer ends, and the lost files go, for good.
    void removeOffered(DownloadManager &manager, const QStringList &lost)
    {
        manager.removeUnlistedFiles();
        QCOMPARE(manager.unlistedFileCount(), 0);
        QVERIFY(ResourceCache::instance()->waitForRemovals(std::chrono::seconds(60)));
        verifyFilesOnDisk(lost, false);
    }

    qsizetype fileCount(const QStringList &lectureIds) const
    {
        qsizetype count = 0;
        for (const QString &lectureId : lectureIds)
            count += m_downloaded.value(lectureId).files.size();
        return count;
    }

    qint64 byteCount(const QStringList &lectureIds) const
    {
        qint64 bytes = 0;
        for (const QString &lectureId : lectureIds)
            bytes += m_downloaded.value(lectureId).bytes;
        return bytes;
    }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }

    void init()
    {
        m_downloaded.clear();
        for (const QFileInfo &copy : keptCopies())
            QVERIFY(QFile::remove(copy.absoluteFilePath()));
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
        // A test that failed midway may leave an object in the store's place.
        const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                             QStringLiteral("/quorin/desktop.conf");
        if (QFileInfo(path).isDir())
            QDir(path).removeRecursively();
    }

    // The records' line damaged in each way a disk or a crash damages it. Every download the
    // damage did not touch is listed and plays; where some were lost, nothing is added and
    // nothing written or deleted, start after start, until the student starts a new list; then
    // downloads work again, and the files of the lost downloads that no record names any more (in
    // the text, the store or the copy kept aside) are counted and offered, and go only on the
    // student's word, while the damaged text stays in the kept copy.
    void damagedListLeavesAWayOn_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("hlsTitle");
        QTest::addColumn<DownloadManager::RecordsReading>("reading");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("lost");
        // The lost downloads whose files the offer counts: not those of a record the store's file
        // or the copy kept aside of it still holds whole, under any name.
        QTest::addColumn<QStringList>("offered");

        const QString title = QStringLiteral("Waves");
        const QStringList both{kFileLecture, kHlsLecture};
        const QStringList none;
        using Reading = DownloadManager::RecordsReading;
        QTest::newRow("a quote lost at the start")
            << QStringLiteral("opening quote") << title << Reading::Read << both << none << none;
        QTest::newRow("a quote lost at the end")
            << QStringLiteral("closing quote") << title << Reading::Read << both << none << none;
        // The check tells that the line is the list's alone: the semicolon is in its value.
        QTest::newRow("a quote lost at the start, a semicolon in a later title")
            << QStringLiteral("opening quote") << QStringLiteral("Limits; continuity") << Reading::Read
            << both << none << none;
        QTest::newRow("the line cut in the middle of a record")
            << QStringLiteral("cut in a record") << title << Reading::Damaged << QStringList{kFileLecture}
            << QStringList{kHlsLecture} << QStringList{kHlsLecture};
        QTest::newRow("the file cut in its first record")
            << QStringLiteral("the file cut in its first record") << title << Reading::Damaged << none << both
            << both;
        QTest::newRow("a record's own text damaged")
            << QStringLiteral("a record's colon") << title << Reading::Damaged << QStringList{kHlsLecture}
            << QStringList{kFileLecture} << QStringList{kFileLecture};
        // The piece of the list after the line feed starts as a token's name could ("a/mp4/…"):
        // it is the list's all the same, and the record it holds whole is listed.
        QTest::newRow("a letter of the first record's link made a line feed")
            << QStringLiteral("a letter of the first record's link made a line feed") << title
            << Reading::Damaged << QStringList{kHlsLecture} << QStringList{kFileLecture}
            << QStringList{kFileLecture};
        QTest::newRow("a control byte in the name")
            << QStringLiteral("a control byte in the name") << title << Reading::Lost << none << both << none;
        // The records stay in the file under a name no reader asks for: their files stay too.
        QTest::newRow("a letter of the name changed")
            << QStringLiteral("a letter of the name") << title << Reading::Lost << none << both << none;
        QTest::newRow("the = lost") << QStringLiteral("the equals sign") << title << Reading::Lost << none
                                    << both << none;
        QTest::newRow("the line zeroed")
            << QStringLiteral("the line zeroed") << title << Reading::Lost << none << both << both;
        QTest::newRow("the root's lines in a group named after a damaged header")
            << QStringLiteral("the root's lines in a group named after a damaged header") << title
            << Reading::Lost << none << both << none;
    }

    void damagedListLeavesAWayOn()
    {
        QFETCH(QString, kind);
        QFETCH(QString, hlsTitle);
        QFETCH(DownloadManager::RecordsReading, reading);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, lost);
        QFETCH(QStringList, offered);
        downloadBoth(hlsTitle);
        const QByteArray damaged = damage(kind);
        QVERIFY2(!damaged.isEmpty(), "the damage found no place in the store");

        QSignalSpy noted(quorin::ValuesNotTaken::instance(), &quorin::ValuesNotTaken::noted);
        DownloadManager *manager = &start();
        QCOMPARE(manager->recordsReading(), reading);
        // A list that read whole, or none at all, was taken; a damaged one was not, and what is said
        // of the damaged file names it, though the store read the list's line.
        QCOMPARE(noted.size(), reading == DownloadManager::RecordsReading::Damaged ? 1 : 0);
        if (!noted.isEmpty())
            QCOMPARE(noted.first().first().toString(), QStringLiteral("OfflineDownloads"));
        verifyListedPlay(*manager, listed);
        verifyFilesOnDisk(lost, true);
        if (reading == DownloadManager::RecordsReading::Read) {
            verifyNewDownloadWorks(*manager);
            return;
        }
        verifyNothingIsAdded(*manager);
        QCOMPARE(manager->unlistedFileCount(), 0);
        const QByteArray storeAfterStart = contentOf(storePath());
        const QFileInfoList copiesAfterStart = keptCopies();
        for (int later = 2; later <= 3; ++later) {
            manager = &start();
            QCOMPARE(manager->recordsReading(), reading);
            verifyListedPlay(*manager, listed);
            verifyFilesOnDisk(lost, true);
            verifyNothingIsAdded(*manager);
            QCOMPARE(contentOf(storePath()), storeAfterStart);
            QCOMPARE(keptCopies(), copiesAfterStart);
        }

        QSignalSpy readingChanged(manager, &DownloadManager::recordsReadingChanged);
        QSignalSpy unlistedChanged(manager, &DownloadManager::unlistedFilesChanged);
        manager->startNewRecordsList();
        QCOMPARE(manager->recordsReading(), DownloadManager::RecordsReading::Read);
        QCOMPARE(readingChanged.size(), 1);
        QCOMPARE(storedLectureIds(), listed);
        QVERIFY(aKeptCopyHolds(damaged));
        if (offered.isEmpty()) {
            DownloadRecordsFixture::settleSearches();
            QCOMPARE(unlistedChanged.size(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(unlistedChanged.size(), 1, 60000);
        }
        QCOMPARE(manager->unlistedFileCount(), fileCount(offered));
        QCOMPARE(manager->unlistedFileBytes(), byteCount(offered));
        verifyFilesOnDisk(lost, true);
        verifyListedPlay(*manager, listed);
        verifyNewDownloadWorks(*manager);
        verifyFilesOnDisk(lost, true);

        removeOffered(*manager, offered);
        for (const QString &lectureId : lost) {
            if (!offered.contains(lectureId))
                verifyFilesOnDisk({lectureId}, true);
        }
        verifyListedPlay(*manager, listed + QStringList{kNewLecture});
        QVERIFY(aKeptCopyHolds(damaged));

        // Once the student acted, nothing of it comes back.
        for (int later = 1; later <= 2; ++later) {
            manager = &start();
            QCOMPARE(manager->recordsReading(), DownloadManager::RecordsReading::Read);
            QCOMPARE(manager->unlistedFileCount(), 0);
            verifyListedPlay(*manager, listed + QStringList{kNewLecture});
        }
        QVERIFY(m_harness.failures().isEmpty());
    }

    // The root's header damaged at a letter or its bracket, by a byte that is not UTF-8, a control
    // character or DEL: the lines under it are the root's, so the list reads whole, every
    // download is listed and plays, nothing is offered for removal, and a copy of the damaged
    // text is kept aside; the store is written back with its "[General]", and downloads work.
    void aDamagedRootHeaderCostsNoDownload_data()
    {
        QTest::addColumn<qsizetype>("at");
        QTest::addColumn<char>("byte");

        const std::pair<const char *, qsizetype> places[] = {
            {"its second byte", 1}, {"a middle letter", 4}, {"its last letter", 7}, {"its last byte", 8}};
        const std::pair<const char *, char> bytes[] = {{"0xFF", '\xff'}, {"0x01", '\x01'}, {"DEL", '\x7f'}};
        for (const auto &[place, at] : places) {
            for (const auto &[byteName, byte] : bytes)
                QTest::addRow("%s at %s", byteName, place) << at << byte;
        }
    }

    void aDamagedRootHeaderCostsNoDownload()
    {
        QFETCH(qsizetype, at);
        QFETCH(char, byte);
        downloadBoth(QStringLiteral("Waves"));
        QByteArray text = contentOf(storePath());
        const qsizetype header = text.indexOf("[General]\n");
        QVERIFY(header >= 0);
        QByteArray damagedHeader("[General]");
        damagedHeader[at] = byte;
        text.replace(header, 9, damagedHeader);
        replaceStore(text);

        verifyBothReadAtTwoStarts();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(aKeptCopyHolds(damagedHeader));
        QVERIFY(contentOf(storePath()).contains("[General]\n" + kRecordsLine));
        // No group named after the damaged header.
        QVERIFY(!contentOf(storePath()).contains("[Gen%"));
        verifyNewDownloadWorks(m_harness.manager());
        QVERIFY(m_harness.failures().isEmpty());
    }

    // The line break between "[General]" and the list damaged into a letter ("J", the line feed
    // with one bit changed), a "*" (another), a byte that is no text, or a CR: in the store this
    // release writes, whose check finds the header and the list as written, and in an earlier
    // release's, where the rules take any byte right after a header's bracket before a name for a
    // damaged line break. The list reads whole, every download lists and plays, nothing is offered
    // or removed, and a copy of the damaged text is kept aside before the store is written again.
    void aBrokenLineBreakAfterTheRootsHeaderCostsNoDownload_data()
    {
        QTest::addColumn<char>("byte");
        QTest::addColumn<bool>("checked");

        const std::pair<const char *, char> bytes[] = {{"J", 'J'},   {"*", '*'},    {"0x8A", '\x8a'},
                                                       {"VT", '\v'}, {"NUL", '\0'}, {"CR", '\r'}};
        for (const auto &[name, byte] : bytes) {
            QTest::addRow("%s, the store as this release writes it", name) << byte << true;
            QTest::addRow("%s, an earlier release's store", name) << byte << false;
        }
    }

    void aBrokenLineBreakAfterTheRootsHeaderCostsNoDownload()
    {
        QFETCH(char, byte);
        QFETCH(bool, checked);
        downloadBoth(QStringLiteral("Waves"));
        QByteArray text = contentOf(storePath());
        if (!checked)
            text.truncate(quorin::SettingsTextCheck::read(text).linesEnd);
        QVERIFY(text.startsWith("[General]\n" + kRecordsLine));
        text[9] = byte;
        replaceStore(text);

        verifyBothReadAtTwoStarts();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(aKeptCopyHolds(QByteArray("[General]") + byte + kRecordsLine));
        QVERIFY(contentOf(storePath()).startsWith("[General]\n" + kRecordsLine));
        verifyNewDownloadWorks(m_harness.manager());
        QVERIFY(m_harness.failures().isEmpty());
    }

    // An earlier release's store, as the student's computer holds it: the lines alone, without the
    // check, the sign-in tokens beside the list, and the profile it cached, whose enrolments name
    // the course and the media origin the records name.
    QByteArray earlierReleasesStore()
    {
        QByteArray text = contentOf(storePath());
        text.truncate(quorin::SettingsTextCheck::read(text).linesEnd);
        QSettings::SettingsMap values;
        if (!quorin::SettingsFileCodec::parse(text, values).isEmpty())
            return {};
        values.insert(QStringLiteral("accessToken"), QString::fromLatin1(kAccessToken));
        values.insert(QStringLiteral("refreshToken"), QString::fromLatin1(kRefreshToken));
        const QJsonArray enrollments{QJsonObject{
            {QStringLiteral("courseId"), QStringLiteral("c-1")},
            {QStringLiteral("course"),
             QJsonObject{{QStringLiteral("id"), QStringLiteral("c-1")},
                         {QStringLiteral("title"), QStringLiteral("Physics")},
                         {QStringLiteral("imageUrl"), urlOf(QStringLiteral("images/physics.png"))}}}}};
        values.insert(kProfile + QStringLiteral("enrollments"),
                      QJsonDocument(enrollments).toJson(QJsonDocument::Compact));
        values.insert(kProfile + QStringLiteral("fullName"), QStringLiteral("Sara Adel"));
        return quorin::SettingsFileCodec::serialize(values);
    }

    // The three bytes of an earlier release's store that once cost the whole list, and then every
    // file of it: the line break between the list and the access token's line run into a letter
    // ("J", the line feed with a bit changed) or a "*", and an "=" in place of the first byte of
    // the cached profile's line, which shares text with the list. Only what may be the token is
    // withheld: the list reads whole, both downloads are listed and play, nothing is offered or
    // removed, and neither the store nor the copy kept aside holds the damaged token's line. The
    // tokens of a store whose token lines damage did not reach stay, and the student signed in.
    void aDamagedLineBesideTheListOfAnEarlierReleaseCostsNoDownload_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QByteArray>("damaged");
        QTest::addColumn<bool>("tokensKept");

        const QByteArray profileLine = "[profileCache]\n" + kProfileDigest + "\\enrollments=";
        QByteArray profileDamaged = profileLine;
        profileDamaged[profileLine.indexOf(kProfileDigest)] = '=';
        QTest::newRow("the line break before the token made J")
            << QByteArray("\"\naccessToken=") << QByteArray("\"JaccessToken=") << false;
        QTest::newRow("the line break before the token made *")
            << QByteArray("\"\naccessToken=") << QByteArray("\"*accessToken=") << false;
        QTest::newRow("the first byte of the cached profile's line made =")
            << profileLine << profileDamaged << true;
    }

    void aDamagedLineBesideTheListOfAnEarlierReleaseCostsNoDownload()
    {
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, damaged);
        QFETCH(bool, tokensKept);
        const QStringList both{kFileLecture, kHlsLecture};
        downloadBoth(QStringLiteral("Waves"));
        QByteArray text = earlierReleasesStore();
        QVERIFY2(text.contains("[General]\n" + kRecordsLine) && text.count(written) == 1,
                 "the store has no such place");
        const qsizetype listAt = text.indexOf(kRecordsLine);
        const QByteArray list = text.mid(listAt, text.indexOf('\n', listAt) - listAt);
        text.replace(written, damaged);
        replaceStore(text);

        DownloadManager *manager = &start();
        QCOMPARE(manager->recordsReading(), DownloadManager::RecordsReading::Read);
        verifyListedPlay(*manager, both);
        DownloadRecordsFixture::settleSearches();
        QCOMPARE(manager->unlistedFileCount(), 0);
        manager->removeUnlistedFiles();
        QVERIFY(ResourceCache::instance()->waitForRemovals(std::chrono::seconds(60)));
        verifyFilesOnDisk(both, true);
        QCOMPARE(keptCopies().size(), 1);
        // The copy holds the list as written, and all but the bytes that may be a token.
        QVERIFY(aKeptCopyHolds(list));
        QCOMPARE(aKeptCopyHolds(damaged), tokensKept);
        for (const QByteArray &token : {kAccessToken, kRefreshToken})
            QVERIFY2(!aKeptCopyHolds(token), token.constData());
        const auto store = PreferencesStore::open();
        QCOMPARE(store->value(QStringLiteral("accessToken")).toByteArray(),
                 tokensKept ? kAccessToken : QByteArray());
        QCOMPARE(store->value(QStringLiteral("refreshToken")).toByteArray(),
                 tokensKept ? kRefreshToken : QByteArray());

        manager = &start();
        QCOMPARE(manager->recordsReading(), DownloadManager::RecordsReading::Read);
        verifyListedPlay(*manager, both);
        verifyNewDownloadWorks(*manager);
        QVERIFY(m_harness.failures().isEmpty());
    }

    // Kept on the student's word: the files stay, the offer ends, and no later start brings back
    // the offer or the lost list.
    void keptFilesStayAndAreNotOfferedAgain()
    {
        downloadBoth(QStringLiteral("Waves"));
        QVERIFY(!damage(QStringLiteral("the line zeroed")).isEmpty());
        DownloadManager *manager = &start();
        QCOMPARE(manager->recordsReading(), DownloadManager::RecordsReading::Lost);
        manager->startNewRecordsList();
        DownloadRecordsFixture::settleSearches();
        QCOMPARE(manager->unlistedFileCount(), 6);

        manager->keepUnlistedFiles();
        QCOMPARE(manager->unlistedFileCount(), 0);
        QCOMPARE(manager->unlistedFileBytes(), 0);
        for (int later = 1; later <= 2; ++later) {
            manager = &start();
            QCOMPARE(manager->recordsReading(), DownloadManager::RecordsReading::Read);
            QCOMPARE(manager->unlistedFileCount(), 0);
            verifyFilesOnDisk({kFileLecture, kHlsLecture}, true);
        }
        verifyNewDownloadWorks(*manager);
        QCOMPARE(storedLectureIds(), QStringList{kNewLecture});
        QVERIFY(m_harness.failures().isEmpty());
    }

    // The files of a lost list stay offered until the student answers: a quit before the answer,
    // however early, brings the offer back at every start, where the new list once said "No
    // downloads yet" and kept the files for good; Remove then takes the lost files alone, never
    // those of a download listed on the new list since.
    void anUnansweredOfferOutlivesAQuit_data()
    {
        QTest::addColumn<bool>("beforeTheSearch");
        QTest::newRow("quit once the offer is shown") << false;
        QTest::newRow("quit before the search has answered") << true;
    }

    void anUnansweredOfferOutlivesAQuit()
    {
        QFETCH(bool, beforeTheSearch);
        const QStringList both{kFileLecture, kHlsLecture};
        downloadBoth(QStringLiteral("Waves"));
        QVERIFY(!damage(QStringLiteral("the line zeroed")).isEmpty());
        DownloadManager *manager = &start();
        QCOMPARE(manager->recordsReading(), DownloadManager::RecordsReading::Lost);
        manager->startNewRecordsList();
        QCOMPARE(manager->recordsReading(), DownloadManager::RecordsReading::Read);
        if (!beforeTheSearch) {
            DownloadRecordsFixture::settleSearches();
            QCOMPARE(manager->unlistedFileCount(), fileCount(both));
            verifyNewDownloadWorks(*manager);
        }

        for (int later = 1; later <= 2; ++later) {
            manager = &start();
            QCOMPARE(manager->recordsReading(), DownloadManager::RecordsReading::Read);
            QCOMPARE(manager->unlistedFileCount(), fileCount(both));
            QCOMPARE(manager->unlistedFileBytes(), byteCount(both));
            if (beforeTheSearch && later == 1)
                verifyNewDownloadWorks(*manager);
            verifyFilesOnDisk(both, true);
        }

        removeOffered(*manager, both);
        verifyListedPlay(*manager, {kNewLecture});
        manager = &start();
        QCOMPARE(manager->unlistedFileCount(), 0);
        verifyListedPlay(*manager, {kNewLecture});
        QVERIFY(m_harness.failures().isEmpty());
    }

    // A lost lecture downloaded again before the student answers takes its files back: the offer
    // stops counting them, what it says is what Remove takes, and the removal of the others leaves
    // them, so the lecture plays. The file's keys are known when its download starts, an HLS
    // lecture's once its playlist is read; a download asked for before the search answered is
    // taken from what the search found.
    void aLostLectureDownloadedAgainLeavesTheOffer_data()
    {
        QTest::addColumn<QString>("damageKind");
        QTest::addColumn<QString>("again");
        QTest::addColumn<bool>("beforeTheAnswer");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QStringList>("listed");

        const QString both = QStringLiteral("the line zeroed");
        QTest::newRow("HLS, one of two lost lectures")
            << both << kHlsLecture << false << QStringList{kFileLecture} << QStringList{kHlsLecture};
        QTest::newRow("MP4, one of two lost lectures")
            << both << kFileLecture << false << QStringList{kHlsLecture} << QStringList{kFileLecture};
        QTest::newRow("MP4, asked for before the search answered")
            << both << kFileLecture << true << QStringList{kHlsLecture} << QStringList{kFileLecture};
        QTest::newRow("HLS, the only lost lecture: the offer ends")
            << QStringLiteral("cut in a record") << kHlsLecture << false << QStringList()
            << QStringList{kFileLecture, kHlsLecture};
    }

    void aLostLectureDownloadedAgainLeavesTheOffer()
    {
        QFETCH(QString, damageKind);
        QFETCH(QString, again);
        QFETCH(bool, beforeTheAnswer);
        QFETCH(QStringList, left);
        QFETCH(QStringList, listed);
        downloadBoth(QStringLiteral("Waves"));
        QVERIFY(!damage(damageKind).isEmpty());
        DownloadManager &manager = start();
        manager.startNewRecordsList();
        if (!beforeTheAnswer) {
            DownloadRecordsFixture::settleSearches();
            QVERIFY(manager.unlistedFileCount() > fileCount(left));
        }

        LogRecorder log;
        download(manager, again, again == kHlsLecture ? kHlsPath : kFilePath, QStringLiteral("Waves"));
        DownloadRecordsFixture::settleSearches();
        QCOMPARE(manager.unlistedFileCount(), fileCount(left));
        QCOMPARE(manager.unlistedFileBytes(), byteCount(left));
        if (left.isEmpty())
            QVERIFY(!PreferencesStore::open()->contains(QStringLiteral("OfflineDownloadsOffer")));

        manager.removeUnlistedFiles();
        QVERIFY(ResourceCache::instance()->waitForRemovals(std::chrono::seconds(60)));
        const QList<LogRecorder::Record> removed = log.withEvent(QStringLiteral("unlisted_files_removed"));
        QCOMPARE(removed.size(), left.isEmpty() ? 0 : 1);
        if (!left.isEmpty()) {
            QCOMPARE(removed.constFirst().fields.value(QStringLiteral("files")).toLongLong(),
                     fileCount(left));
            QCOMPARE(removed.constFirst().fields.value(QStringLiteral("bytes")).toLongLong(),
                     byteCount(left));
        }
        verifyFilesOnDisk(left, false);
        verifyFilesOnDisk({again}, true);
        verifyListedPlay(start(), listed);
        QCOMPARE(m_harness.manager().unlistedFileCount(), 0);
        QVERIFY(m_harness.failures().isEmpty());
    }

    // A new list that cannot be kept is no new list: the failure is said, the stored text stays
    // as it was, the state stays for the next start, and nothing lands later; once the disk has
    // room, the same click works.
    void aNewListThatCannotBeWrittenChangesNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("limitFromStart");
        QTest::addColumn<int>("bytesOverStore");
        QTest::addColumn<DownloadManager::RecordsReading>("reading");
        QTest::addColumn<QString>("message");

        // A record damaged inside is news to the store: nothing kept a copy of it before.
        QTest::newRow("no copy of the damaged list can be kept")
            << QStringLiteral("a record's colon") << true << -1 << DownloadManager::RecordsReading::Damaged
            << QStringLiteral("A new list could not be started: a copy of the damaged one could not be "
                              "kept. Free some disk space and try again.");
        // The start kept the damaged line aside; the new list makes the store longer.
        QTest::newRow("the new list cannot be written")
            << QStringLiteral("the equals sign") << false << 4 << DownloadManager::RecordsReading::Lost
            << QStringLiteral("A new list could not be started: it could not be saved. Free some disk space "
                              "and try again.");
    }

    void aNewListThatCannotBeWrittenChangesNothing()
    {
        QFETCH(QString, kind);
        QFETCH(bool, limitFromStart);
        QFETCH(int, bytesOverStore);
        QFETCH(DownloadManager::RecordsReading, reading);
        QFETCH(QString, message);
        downloadBoth(QStringLiteral("Waves"));
        const QByteArray damaged = damage(kind);
        QVERIFY(!damaged.isEmpty());
        DownloadManager *manager = nullptr;
        QByteArray store;
        QVariant recordsBefore;
        {
            std::optional<quorin::test::FileSizeLimit> limit;
            if (limitFromStart)
                limit.emplace(rlim_t(QFileInfo(storePath()).size() + bytesOverStore));
            manager = &start();
            QCOMPARE(manager->recordsReading(), reading);
            store = contentOf(storePath());
            if (!limit)
                limit.emplace(rlim_t(QFileInfo(storePath()).size() + bytesOverStore));
            QVERIFY(limit->active());
            recordsBefore = recordsValueOnDisk();
            QSignalSpy failed(manager, &DownloadManager::recordsListFailed);
            manager->startNewRecordsList();
            QCOMPARE(failed.size(), 1);
            QCOMPARE(failed.first().first().value<AppFailure>().userMessage, message);
        }
        QCOMPARE(manager->recordsReading(), reading);
        QCOMPARE(contentOf(storePath()), store);
        {
            // Another key written now writes the store as the failed list left it.
            const auto other = PreferencesStore::open();
            other->setValue(QStringLiteral("themeMode"), QStringLiteral("dark"));
            other->sync();
        }
        QCOMPARE(recordsValueOnDisk(), recordsBefore);
        manager = &start();
        QCOMPARE(manager->recordsReading(), reading);

        manager->startNewRecordsList();
        QCOMPARE(manager->recordsReading(), DownloadManager::RecordsReading::Read);
        QVERIFY(aKeptCopyHolds(damaged));
        verifyNewDownloadWorks(*manager);
    }

    // The store's file is there but cannot be opened (a file another user left; tests run as root,
    // who opens any file, so another object takes its place): the list is said to be unreadable,
    // never "No downloads yet", nor lost while the vault holds the downloads' files. Nothing is
    // listed, added, offered, written or removed, start after start; once the file opens again
    // every download is listed and plays.
    void aStoreThatCannotBeOpenedIsSaidUnreadable_data()
    {
        QTest::addColumn<QString>("object");
        QTest::newRow("a folder in its place") << QStringLiteral("folder");
        QTest::newRow("a socket in its place") << QStringLiteral("socket");
        QTest::newRow("a FIFO in its place") << QStringLiteral("FIFO");
        QTest::newRow("a file in its folder's place") << QStringLiteral("file for the folder");
    }

    // The store is put aside and something else stands in its place: nothing is listed, offered
    // or written, and nothing waits on what stands there. Once the store is back as it was, with
    // the same size and time, what it holds is listed and plays.
    void aStoreThatCannotBeOpenedIsSaidUnreadable()
    {
        QFETCH(QString, object);
        const QStringList both{kFileLecture, kHlsLecture};
        downloadBoth(QStringLiteral("Waves"));
        const QString path = storePath();
        const QByteArray stored = contentOf(path);
        const QString storeFolder = QFileInfo(path).absolutePath();
        const bool folderAway = object == QLatin1String("file for the folder");
        const QString taken = folderAway ? storeFolder : path;
        const QString away = taken + QStringLiteral(".away");
        const QDateTime modified = QFileInfo(path).lastModified();
        QVERIFY(QDir().rename(taken, away));
        std::optional<QLocalServer> socket;
        std::optional<quorin::test::WatchedFifo> fifo;
        if (object == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        } else if (object == QLatin1String("socket")) {
            socket.emplace();
            QVERIFY2(socket->listen(path), qPrintable(socket->errorString()));
        } else if (object == QLatin1String("FIFO")) {
            fifo.emplace(path);
            QVERIFY(fifo->made());
        } else {
            QFile file(storeFolder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QDir folder = QFileInfo(storeFolder).absoluteDir();
        const auto entriesOf = [](const QDir &dir) {
            return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        };
        const QStringList entries = entriesOf(folder);
        const QStringList storeEntries = folderAway ? QStringList() : entriesOf(QDir(storeFolder));

        DownloadManager *manager = nullptr;
        for (int later = 1; later <= 2; ++later) {
            manager = &start();
            QCOMPARE(manager->recordsReading(), DownloadManager::RecordsReading::Unreadable);
            QCOMPARE(lectureIds(manager->allDownloads()), QStringList());
            QCOMPARE(manager->unlistedFileCount(), 0);
            m_harness.clearEvents();
            QSignalSpy listFailed(manager, &DownloadManager::recordsListFailed);
            manager->startDownload(QStringLiteral("c-1"), kNewLecture, urlOf(kNewPath),
                                   QStringLiteral("Optics"), QStringLiteral("VIDEO"), QString(), {},
                                   QStringLiteral("Physics"), true, false);
            QCOMPARE(m_harness.failures(),
                     QStringList{QStringLiteral("failed:lec-c:No download can be added while your list of "
                                                "offline downloads cannot be read.:retryable")});
            // No new list mends a store that cannot be read.
            manager->startNewRecordsList();
            manager->removeUnlistedFiles();
            QCOMPARE(manager->recordsReading(), DownloadManager::RecordsReading::Unreadable);
            QVERIFY(listFailed.isEmpty());
            QVERIFY(m_harness.server().requests(QStringLiteral("/media/") + kNewPath).isEmpty());
            verifyFilesOnDisk(both, true);
            QCOMPARE(entriesOf(folder), entries);
            if (!folderAway)
                QCOMPARE(entriesOf(QDir(storeFolder)), storeEntries);
            if (object == QLatin1String("folder"))
                QCOMPARE(entriesOf(QDir(path)), QStringList{QStringLiteral("inside")});
            if (fifo)
                QCOMPARE(fifo->readersMet(), 0);
        }
        m_harness.destroyManager();
        m_harness.clearEvents();

        // It comes back as it was: what it holds is listed and plays, and downloads work.
        socket.reset();
        fifo.reset();
        if (object == QLatin1String("folder"))
            QVERIFY(QDir(path).removeRecursively());
        if (folderAway)
            QVERIFY(QFile::remove(storeFolder));
        QVERIFY(QDir().rename(away, taken));
        QCOMPARE(contentOf(path), stored);
        QCOMPARE(QFileInfo(path).lastModified(), modified);
        manager = &start();
        QCOMPARE(manager->recordsReading(), DownloadManager::RecordsReading::Read);
        QCOMPARE(manager->unlistedFileCount(), 0);
        verifyListedPlay(*manager, both);
        verifyNewDownloadWorks(*manager);
        QCOMPARE(m_harness.failures(), QStringList());
    }

    void aStoreThatComesBackInTheSameRunIsListedAgain_data() { quorin::test::addStoreObstacleRows(); }

    // The store cannot be read when the manager starts and comes back in the same run: the next
    // download the student starts reads the list again first, so every download it holds is
    // listed and plays, and the new one joins them in the file.
    void aStoreThatComesBackInTheSameRunIsListedAgain()
    {
        QFETCH(QString, object);
        quorin::test::StoreObstacle obstacle(storePathOnceBothAreDownloaded(),
                                             quorin::test::StoreObstacle::kindNamed(object));
        DownloadManager *manager = startWithTheStoreAway(obstacle);
        QVERIFY2(manager, "the store was read though something else stood in its place");

        QVERIFY(obstacle.bringBack());
        verifyNewDownloadWorks(*manager);
        QCOMPARE(manager->recordsReading(), DownloadManager::RecordsReading::Read);
        QStringList stored = storedLectureIds();
        stored.sort();
        QCOMPARE(stored, (QStringList{kFileLecture, kHlsLecture, kNewLecture}));
        verifyPlays(*manager, kFileLecture, folderOf(kFileLecture));
        verifyPlays(*manager, kHlsLecture, folderOf(kHlsLecture));
        QCOMPARE(manager->unlistedFileCount(), 0);
        QCOMPARE(obstacle.readersMet(), 0);
    }

    // The store cannot be read when the manager starts; what stood in its place is taken away, and
    // the file is put back a while later from a copy (cp -p). The moment with no file is no store
    // that came back empty: nothing is listed from it nor written to it, and once the copy is there
    // the store's watch lists every download it holds, they play, and a new one joins them.
    void aFileGoneAMomentIsNoEmptyList_data() { quorin::test::addStoreObstacleRows(); }

    void aFileGoneAMomentIsNoEmptyList()
    {
        QFETCH(QString, object);
        quorin::test::StoreObstacle obstacle(storePathOnceBothAreDownloaded(),
                                             quorin::test::StoreObstacle::kindNamed(object));
        DownloadManager *manager = startWithTheStoreAway(obstacle);
        QVERIFY2(manager, "the store was read though something else stood in its place");
        auto *look = quorin::StoreReturnWatch::instance()->findChild<QTimer *>(QStringLiteral("lookTimer"));
        QVERIFY(look && look->isActive());

        QVERIFY(obstacle.takeAway());
        QMetaObject::invokeMethod(look, "timeout");
        QCOMPARE(manager->recordsReading(), DownloadManager::RecordsReading::Unreadable);
        QCOMPARE(lectureIds(manager->allDownloads()), QStringList());
        QVERIFY2(!QFileInfo::exists(storePath()), "a file was made while none was there");

        QVERIFY(obstacle.putBackACopy());
        QMetaObject::invokeMethod(look, "timeout");
        QCOMPARE(manager->recordsReading(), DownloadManager::RecordsReading::Read);
        DownloadRecordsFixture::settleSearches();
        verifyListedPlay(*manager, {kFileLecture, kHlsLecture});
        verifyNewDownloadWorks(*manager);
        QStringList stored = storedLectureIds();
        stored.sort();
        QCOMPARE(stored, (QStringList{kFileLecture, kHlsLecture, kNewLecture}));
        QCOMPARE(manager->unlistedFileCount(), 0);
        QCOMPARE(obstacle.readersMet(), 0);
    }

    // A download removed while the settings file is away a moment (taken away to be put back, as a
    // sync tool or a restore does, after the list was read from it): the list cannot be written
    // over a file that is not there, so the removal is refused and said before any of its files
    // goes, and nothing is made in the file's place. Once the file is back the download is still
    // listed and plays, not damaged, at the next start too; the same removal then lands and stays.
    void aRemovalWhileTheFileIsAwayTakesNothing()
    {
        const QString path = storePathOnceBothAreDownloaded();
        const QStringList both{kFileLecture, kHlsLecture};
        DownloadManager *manager = &start();
        verifyListedPlay(*manager, both);
        {
            QSignalSpy removalFailed(manager, &DownloadManager::removalFailed);
            quorin::test::StoreObstacle away(path, quorin::test::StoreObstacle::Kind::Nothing);
            QVERIFY(away.standing());
            manager->deleteDownload(kHlsLecture);
            QCOMPARE(removalFailed.size(), 1);
            QCOMPARE(removalFailed.first().first().toString(), kHlsLecture);
            QCOMPARE(removalFailed.first().last().value<AppFailure>().code,
                     QStringLiteral("DOWNLOAD_REMOVAL_FAILED"));
            QVERIFY2(!QFileInfo::exists(path), "a file was made while none was there");
            QCOMPARE(lectureIds(manager->allDownloads()), both);
            QVERIFY(ResourceCache::instance()->waitForRemovals(std::chrono::seconds(60)));
            verifyFilesOnDisk(both, true);
            QVERIFY(away.bringBack());
        }
        (void)quorin::StoreReturnWatch::instance()->lookNow();
        QCOMPARE(storedLectureIds(), both);
        verifyListedPlay(*manager, both);
        QVERIFY(!manager->isDamaged(kHlsLecture));

        manager = &start();
        verifyListedPlay(*manager, both);
        QVERIFY(!manager->isDamaged(kHlsLecture));
        QSignalSpy removalFailed(manager, &DownloadManager::removalFailed);
        manager->deleteDownload(kHlsLecture);
        QVERIFY(removalFailed.isEmpty());
        QVERIFY(ResourceCache::instance()->waitForRemovals(std::chrono::seconds(60)));
        verifyFilesOnDisk({kHlsLecture}, false);
        manager = &start();
        verifyListedPlay(*manager, {kFileLecture});
        QCOMPARE(storedLectureIds(), QStringList{kFileLecture});
    }

    // The manager read a list that lacks a download (its record was lost from the file), and the
    // student puts back a copy of the file that holds it while the client runs. The next write
    // reads the copy first: the download it lists joins the list and plays, a download removed
    // since the manager read is not listed again, and the file holds the new download beside them.
    void anotherFileInThePlaceIsReadBeforeTheListIsWritten()
    {
        downloadBoth(QStringLiteral("Waves"));
        const QString backup = storePath() + QStringLiteral(".backup");
        QVERIFY(QFile::copy(storePath(), backup));
        QJsonArray fileLectureOnly;
        for (const QJsonValue record : DownloadRecordsFixture::storedRecords()) {
            if (record.toObject().value(QStringLiteral("lectureId")).toString() == kFileLecture)
                fileLectureOnly.append(record);
        }
        QCOMPARE(fileLectureOnly.size(), 1);
        QCOMPARE(PreferencesStore::writeValues(
                     {{QStringLiteral("OfflineDownloads"),
                       QString::fromUtf8(QJsonDocument(fileLectureOnly).toJson(QJsonDocument::Compact))}}),
                 PreferencesStore::Write::Written);
        DownloadManager *manager = &start();
        verifyListedPlay(*manager, {kFileLecture});
        manager->deleteDownload(kFileLecture);
        QCOMPARE(lectureIds(manager->allDownloads()), QStringList());
        QCOMPARE(storedLectureIds(), QStringList());

        QVERIFY(::rename(QFile::encodeName(backup).constData(), QFile::encodeName(storePath()).constData()) ==
                0);
        QCOMPARE(storedLectureIds().size(), 2);
        verifyNewDownloadWorks(*manager);
        QStringList stored = storedLectureIds();
        stored.sort();
        QCOMPARE(stored, (QStringList{kHlsLecture, kNewLecture}));
        verifyListedPlay(*manager, {kHlsLecture, kNewLecture});
        QCOMPARE(manager->recordsReading(), DownloadManager::RecordsReading::Read);
    }

    // What the offer counts: a download's permanent and partial copies that no listed key
    // names, in the cache's own folder; never a temporary copy, a marker, a staging file, what
    // lies in a folder below, nor a file of a key listed at the time of the removal.
    void onlyFilesOfDownloadsNoRecordNamesAreOffered()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        ResourceCache::Settings settings;
        settings.root = folder.path();
        ResourceCache cache(settings);
        const QString listed =
            ResourceCache::vaultKey(QStringLiteral("lec-1"), QStringLiteral("https://m/a.ts"));
        const QString lost =
            ResourceCache::vaultKey(QStringLiteral("lec-2"), QStringLiteral("https://m/b.ts"));
        const auto write = [](const QString &path, qsizetype bytes) {
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(QByteArray(bytes, 'x')), bytes);
        };
        write(cache.getPermanentPath(listed), 10);
        write(cache.getPartialPath(listed), 20);
        write(cache.getPermanentPath(lost), 300);
        write(cache.getPartialPath(lost), 4000);
        write(cache.getTempPath(lost), 1);
        write(cache.getTempPath(lost) + QStringLiteral(".complete"), 0);
        write(cache.getTempPath(lost) + QStringLiteral(".download-1"), 1);
        write(folder.filePath(QStringLiteral("notes.enc")), 1);
        write(folder.filePath(QStringLiteral("below/") + QFileInfo(cache.getPermanentPath(lost)).fileName()),
              1);

        const ResourceCache::DownloadFiles found =
            ResourceCache::downloadFilesOutside(cache.root(), {listed});
        QStringList expected{cache.getPermanentPath(lost), cache.getPartialPath(lost)};
        expected.sort();
        QCOMPARE(found.paths, expected);
        QCOMPARE(found.bytes, 4300);

        const QStringList outside{folder.filePath(QStringLiteral("notes.enc")),
                                  cache.getPermanentPath(listed)};
        cache.deleteDownloadFilesOutside(found.paths + outside, {listed, lost});
        QVERIFY(cache.waitForRemovals(std::chrono::seconds(60)));
        for (const QString &path : expected + outside)
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        cache.deleteDownloadFilesOutside(found.paths + outside, {listed});
        QVERIFY(cache.waitForRemovals(std::chrono::seconds(60)));
        for (const QString &path : expected)
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        for (const QString &path : outside)
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    }
};

QTEST_GUILESS_MAIN(tst_DownloadRecordsRecovery)
#include "tst_DownloadRecordsRecovery.moc"
