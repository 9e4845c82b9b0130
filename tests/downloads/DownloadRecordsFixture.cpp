/*
 * Builds download records as JSON, keeps them as one text in the settings store, and makes or
 * removes the cache files that belong to them. A record from hlsRecord() or fileRecord() can go
 * both to storeRecords() and to the file helpers, which work out the cache paths from its lecture
 * id and its list of resources. The functions are static and keep nothing themselves: what they
 * share is the settings store and the process-wide cache, which clear() resets between tests.
 * makeManager() then builds a manager over that same cache.
 */
#include "tests/downloads/DownloadRecordsFixture.h"

#include "app/PreferencesStore.h"
#include "media/MediaTransferCoordinator.h"
#include "media/ResourceCache.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QThreadPool>

namespace quorin::test {

namespace {

// Holds the whole array of records as one text, so each store replaces what was there before.
const QString kRecordsKey = QStringLiteral("OfflineDownloads");

// Keeps the order and number of entries, so an index here is the index used in "completedChunks".
// A record without the list gives an empty one.
QStringList resourceUrls(const QJsonObject &record)
{
    QStringList urls;
    for (const QJsonValue url : record.value(QStringLiteral("resourceUrls")).toArray())
        urls.append(url.toString());
    return urls;
}

} // namespace

QJsonObject DownloadRecordsFixture::hlsRecord(const QString &lectureId, int mediaSegments,
                                              const QString &origin)
{
    const QString folder = origin + QStringLiteral("/media/") + lectureId + QLatin1Char('/');
    // The playlist takes index 0, which puts segment N at index N + 1. Two segments give three
    // URLs, completed chunks 0, 1 and 2, a chunk count of 3 and a media segment count of 2.
    QJsonArray urls{folder + QStringLiteral("index.m3u8")};
    QJsonArray completed{0};
    for (int segment = 0; segment < mediaSegments; ++segment) {
        urls.append(folder + QStringLiteral("seg-%1.ts").arg(segment));
        completed.append(segment + 1);
    }
    return QJsonObject{
        {QStringLiteral("courseId"), QStringLiteral("c-1")},
        {QStringLiteral("courseTitle"), QStringLiteral("Algebra")},
        {QStringLiteral("lectureId"), lectureId},
        {QStringLiteral("url"), folder + QStringLiteral("index.m3u8")},
        {QStringLiteral("title"), QStringLiteral("Lecture ") + lectureId},
        {QStringLiteral("type"), QStringLiteral("VIDEO")},
        {QStringLiteral("masterUrl"), folder + QStringLiteral("master.m3u8")},
        {QStringLiteral("qualityChoices"), QJsonArray{}},
        {QStringLiteral("localFilePath"), QString()},
        {QStringLiteral("iv"), QStringLiteral("AAECAwQFBgcICQoLDA0ODw==")},
        {QStringLiteral("totalBytes"), 0},
        {QStringLiteral("downloadedBytes"), 0},
        {QStringLiteral("isHls"), true},
        {QStringLiteral("currentChunk"), int(urls.size())},
        {QStringLiteral("totalChunks"), int(urls.size())},
        {QStringLiteral("hlsMediaSegments"), mediaSegments},
        {QStringLiteral("damaged"), false},
        {QStringLiteral("watermarkEnabled"), true},
        {QStringLiteral("isShareable"), false},
        {QStringLiteral("completedChunks"), completed},
        {QStringLiteral("resourceUrls"), urls},
    };
}

QJsonObject DownloadRecordsFixture::fileRecord(const QString &lectureId, const QString &origin)
{
    const QString url = origin + QStringLiteral("/media/") + lectureId + QStringLiteral(".mp4");
    // Starts from an HLS record without segments to share the course and title fields; insert()
    // then replaces the values that differ for a single file.
    QJsonObject record = hlsRecord(lectureId, 0, origin);
    record.insert(QStringLiteral("url"), url);
    record.insert(QStringLiteral("masterUrl"), QString());
    record.insert(QStringLiteral("isHls"), false);
    record.insert(QStringLiteral("totalBytes"), 1000);
    record.insert(QStringLiteral("downloadedBytes"), 1000);
    // The file is the one resource, so one chunk of one is done and its index is 0.
    record.insert(QStringLiteral("currentChunk"), 1);
    record.insert(QStringLiteral("totalChunks"), 1);
    record.insert(QStringLiteral("completedChunks"), QJsonArray{0});
    record.insert(QStringLiteral("resourceUrls"), QJsonArray{url});
    return record;
}

void DownloadRecordsFixture::storeText(const QString &text)
{
    // Takes the text as it is, so a test can also store something that isn't valid JSON.
    const std::unique_ptr<QSettings> store = PreferencesStore::open();
    store->setValue(kRecordsKey, text);
    // Writes the change out now, so that other settings objects and other processes can see it.
    store->sync();
}

void DownloadRecordsFixture::storeRecords(const QJsonArray &records)
{
    storeText(QString::fromUtf8(QJsonDocument(records).toJson(QJsonDocument::Compact)));
}

QString DownloadRecordsFixture::storedText()
{
    // Opens the store anew for each read; a key that isn't there gives an empty string.
    return PreferencesStore::open()->value(kRecordsKey).toString();
}

QJsonArray DownloadRecordsFixture::storedRecords()
{
    // Empty text, broken JSON and JSON that is no array all come out as an empty array, so a test
    // that must tell them apart needs storedText().
    return QJsonDocument::fromJson(storedText().toUtf8()).array();
}

QJsonObject DownloadRecordsFixture::storedRecord(const QString &lectureId)
{
    // With two records of one lecture, the first is returned.
    for (const QJsonValue record : storedRecords()) {
        if (record.toObject().value(QStringLiteral("lectureId")).toString() == lectureId)
            return record.toObject();
    }
    return {};
}

QStringList DownloadRecordsFixture::storedResourceUrls(const QString &lectureId)
{
    return resourceUrls(storedRecord(lectureId));
}

QStringList DownloadRecordsFixture::lectureIds(const QVariantList &rows)
{
    QStringList ids;
    // A row without an id adds an empty string, so positions still match the rows.
    for (const QVariant &row : rows)
        ids.append(row.toMap().value(QStringLiteral("lectureId")).toString());
    return ids;
}

QStringList DownloadRecordsFixture::lectureIds(const QJsonArray &records)
{
    QStringList ids;
    for (const QJsonValue record : records)
        ids.append(record.toObject().value(QStringLiteral("lectureId")).toString());
    return ids;
}

QVariantMap DownloadRecordsFixture::rowOf(const DownloadManager &manager, const QString &lectureId)
{
    for (const QVariant &row : manager.allDownloads()) {
        if (row.toMap().value(QStringLiteral("lectureId")).toString() == lectureId)
            return row.toMap();
    }
    return {};
}

void DownloadRecordsFixture::makePermanent(const QString &lectureId, const QString &url)
{
    // The content is plain placeholder text that replaces any earlier copy. It serves tests that
    // ask whether a copy exists, not those that decrypt it.
    QFile copy(ResourceCache::instance()->getPermanentPath(ResourceCache::vaultKey(lectureId, url)));
    if (copy.open(QIODevice::WriteOnly))
        copy.write("encrypted copy");
}

void DownloadRecordsFixture::makePermanent(const QJsonObject &record, const QList<int> &indexes)
{
    const QStringList urls = resourceUrls(record);
    // The indexes must lie within the record's "resourceUrls", as at() doesn't allow others. For
    // an HLS record, 0 is the playlist and 1 is seg-0.ts.
    for (const int index : indexes)
        makePermanent(record.value(QStringLiteral("lectureId")).toString(), urls.at(index));
}

void DownloadRecordsFixture::makeAllPermanent(const QJsonObject &record)
{
    for (const QString &url : resourceUrls(record))
        makePermanent(record.value(QStringLiteral("lectureId")).toString(), url);
}

void DownloadRecordsFixture::removePermanent(const QString &lectureId, const QString &url)
{
    QFile::remove(ResourceCache::instance()->getPermanentPath(ResourceCache::vaultKey(lectureId, url)));
}

void DownloadRecordsFixture::makePartial(const QJsonObject &record, qint64 bytes)
{
    // Only the first resource counts, which is the whole file in a record from fileRecord().
    const QString url = resourceUrls(record).value(0);
    QFile partial(ResourceCache::instance()->getPartialPath(
        ResourceCache::vaultKey(record.value(QStringLiteral("lectureId")).toString(), url)));
    if (partial.open(QIODevice::WriteOnly))
        partial.write(QByteArray(bytes, 'x'));
}

void DownloadRecordsFixture::clear()
{
    const std::unique_ptr<QSettings> store = PreferencesStore::open();
    // Removes the records alone; other settings in the store stay.
    store->remove(kRecordsKey);
    store->sync();
    (void)ResourceCache::instance()->removeAll();
}

void DownloadRecordsFixture::settleSearches()
{
    // The order matters: once the pool is idle, its workers have posted their answers, and the
    // next two calls deliver them. The wait runs no events, so call this from the thread that owns
    // the manager. Work that an answer starts on the pool isn't waited for.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

DownloadManager::Configuration DownloadRecordsFixture::configuration(int saveIntervalMs)
{
    // Fields not set here keep their defaults. The cache and the coordinator are process-wide
    // objects that the configuration only points to.
    DownloadManager::Configuration configuration;
    configuration.cache = ResourceCache::instance();
    configuration.transferCoordinator = MediaTransferCoordinator::instance();
    configuration.saveIntervalMs = saveIntervalMs;
    return configuration;
}

std::unique_ptr<DownloadManager> DownloadRecordsFixture::makeManager(int saveIntervalMs)
{
    // The caller owns the manager. A second one made after the first is destroyed meets the same
    // store and cache, as after a restart.
    return std::make_unique<DownloadManager>(configuration(saveIntervalMs));
}

} // namespace quorin::test
