/*
 * Turns a download task into the JSON object kept in the settings store and back, so that a list
 * of downloads outlives the process. Writing copies the task's fields as they stand. Reading first
 * takes the fields leniently, falling back to defaults on a wrong type, then decides against the
 * files that really exist whether the download is whole, resumable or damaged. The caller supplies
 * that check on the files as a callback, so nothing here opens the vault. The key extraction goes
 * through the same reading, so an element that yields no task yields no keys either.
 */
#include "downloads/DownloadRecord.h"

#include "downloads/DownloadManager.h"
#include "media/ResourceCache.h"

#include <QJsonArray>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A JSON number truncated toward zero; anything else, or a number out of range, is 0.
qint64 wholeNumber(const QJsonValue &value)
{
    // Of a fraction, toInteger gives back the default passed to it, so the smallest qint64 serves
    // as the sign that the slower path through double is needed: 12.7 comes out as 12 and -12.7 as
    // -12.
    if (!value.isDouble())
        return 0;
    constexpr qint64 kNotWhole = std::numeric_limits<qint64>::min();
    const qint64 whole = value.toInteger(kNotWhole);
    if (whole != kNotWhole)
        return whole;
    const double truncated = std::trunc(value.toDouble());
    // The limit lies a little below 2^63, about 9.22e18, because converting a double outside the
    // range of qint64 is undefined behaviour. A stored 1e300 ends here as 0.
    if (!std::isfinite(truncated) || std::abs(truncated) >= 9.2e18)
        return 0;
    return qint64(truncated);
}

// Clamps instead of narrowing, which could wrap: 3000000000 becomes 2147483647, not a negative
// count.
int counter(const QJsonValue &value)
{
    const qint64 whole = wholeNumber(value);
    return int(std::clamp<qint64>(whole, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

QString text(const QJsonObject &object, const QString &key)
{
    return object.value(key).toString();
}

// A value of another type counts as absent too: the string "true" or the number 1 gives the
// default.
bool flag(const QJsonObject &object, const QString &key, bool absent)
{
    const QJsonValue value = object.value(key);
    return value.isBool() ? value.toBool() : absent;
}

// An element that is no string becomes an empty string instead of being dropped, so that the later
// ones keep their positions: the completed indexes refer to places in this list.
QStringList texts(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue element : value.toArray())
        list.append(element.toString());
    return list;
}

// A QSet has no dependable order; sorting makes equal sets write equal text.
QJsonArray sortedIndexes(const QSet<int> &indexes)
{
    QList<int> sorted(indexes.begin(), indexes.end());
    std::sort(sorted.begin(), sorted.end());
    QJsonArray array;
    for (const int index : sorted)
        array.append(index);
    return array;
}

QJsonArray qualityChoicesJson(const QVariantList &choices)
{
    QJsonArray array;
    for (const QVariant &choice : choices)
        array.append(QJsonObject::fromVariantMap(choice.toMap()));
    return array;
}

void readTexts(const QJsonObject &object, DownloadTask &task)
{
    task.courseId = text(object, QStringLiteral("courseId"));
    task.courseTitle = text(object, QStringLiteral("courseTitle"));
    task.lectureId = text(object, QStringLiteral("lectureId"));
    task.url = text(object, QStringLiteral("url"));
    task.title = text(object, QStringLiteral("title"));
    const QJsonValue type = object.value(QStringLiteral("type"));
    // Only a missing type, or one that is no string, becomes VIDEO; a stored empty string stays
    // empty.
    task.type = type.isString() ? type.toString() : QStringLiteral("VIDEO");
    task.masterUrl = text(object, QStringLiteral("masterUrl"));
    task.qualityChoices = DownloadManager::normalizeQualityChoices(
        object.value(QStringLiteral("qualityChoices")).toArray().toVariantList());
    task.localFilePath = text(object, QStringLiteral("localFilePath"));
    task.iv = QByteArray::fromBase64(text(object, QStringLiteral("iv")).toLatin1());
}

void readCounters(const QJsonObject &object, DownloadTask &task)
{
    task.totalBytes = wholeNumber(object.value(QStringLiteral("totalBytes")));
    task.downloadedBytes = wholeNumber(object.value(QStringLiteral("downloadedBytes")));
    // Nothing is transferring for a task just read, and the record holds no paused state, so each
    // one starts paused.
    task.paused = true;
    task.isHls = flag(object, QStringLiteral("isHls"), false);
    // Provisional: it stands in for a missing list of completed indexes, and the reading replaces
    // it at the end with the size of the final set.
    task.currentChunk = counter(object.value(QStringLiteral("currentChunk")));
    task.totalChunks = counter(object.value(QStringLiteral("totalChunks")));
    task.resourceUrls = texts(object.value(QStringLiteral("resourceUrls")));
    task.hlsMediaSegments = counter(object.value(QStringLiteral("hlsMediaSegments")));
}

// The stored indexes that name a resource of the list; with none stored, the first currentChunk.
// Indexes outside the list would let the counters reach the total with resources never fetched.
QSet<int> storedCompletedChunks(const QJsonObject &object, const DownloadTask &task)
{
    const QJsonArray stored = object.value(QStringLiteral("completedChunks")).toArray();
    QSet<int> completed;
    const auto keep = [&completed, &task](int index) {
        if (index >= 0 && index < task.resourceUrls.size())
            completed.insert(index);
    };
    // An empty array is treated like a missing one. With three resources, a currentChunk of 5
    // gives {0, 1, 2}, while a stored [0, 2, 2, 7] gives {0, 2}. The task's resource list and
    // currentChunk must be read before this is called.
    if (stored.isEmpty()) {
        for (int index = 0; index < task.currentChunk; ++index)
            keep(index);
    } else {
        for (const QJsonValue element : stored)
            keep(counter(element));
    }
    return completed;
}

QSet<int> allIndexes(int count)
{
    QSet<int> indexes;
    for (int index = 0; index < count; ++index)
        indexes.insert(index);
    return indexes;
}

} // namespace

// The key names must stay equal to those the reading looks up, since a misspelt one silently reads
// as a default. hlsMediaSegments is written even when it is 0: its presence is what keeps a record
// from being taken for one to migrate.
QJsonObject DownloadRecord::write(const DownloadTask &task)
{
    return QJsonObject{
        {QStringLiteral("courseId"), task.courseId},
        {QStringLiteral("courseTitle"), task.courseTitle},
        {QStringLiteral("lectureId"), task.lectureId},
        {QStringLiteral("url"), task.url},
        {QStringLiteral("title"), task.title},
        {QStringLiteral("type"), task.type},
        {QStringLiteral("masterUrl"), task.masterUrl},
        {QStringLiteral("qualityChoices"), qualityChoicesJson(task.qualityChoices)},
        {QStringLiteral("localFilePath"), task.localFilePath},
        {QStringLiteral("iv"), QString::fromLatin1(task.iv.toBase64())},
        {QStringLiteral("totalBytes"), task.totalBytes},
        {QStringLiteral("downloadedBytes"), task.downloadedBytes},
        {QStringLiteral("isHls"), task.isHls},
        {QStringLiteral("currentChunk"), task.currentChunk},
        {QStringLiteral("totalChunks"), task.totalChunks},
        {QStringLiteral("hlsMediaSegments"), task.hlsMediaSegments},
        {QStringLiteral("damaged"), task.damaged},
        {QStringLiteral("watermarkEnabled"), task.watermarkEnabled},
        {QStringLiteral("isShareable"), task.isShareable},
        {QStringLiteral("completedChunks"), sortedIndexes(task.completedChunks)},
        {QStringLiteral("resourceUrls"), QJsonArray::fromStringList(task.resourceUrls)},
    };
}

QStringList DownloadRecord::vaultKeysOf(const QJsonArray &records)
{
    // Keys depend only on the lecture id and the URLs, so the check can answer no without a look
    // at the vault. The damage and progress worked out from that answer mean nothing and are
    // dropped with the task.
    const auto noCopyNeeded = [](const QString &, const QString &) { return false; };
    QStringList keys;
    for (const QJsonValue element : records) {
        const Reading record = read(element, noCopyNeeded);
        if (!record.task)
            continue;
        for (const QString &url : std::as_const(record.task->resourceUrls))
            keys.append(ResourceCache::vaultKey(record.task->lectureId, url));
    }
    return keys;
}

// Without a lecture id there is nothing to file a task under, so the reading comes back with a
// null task, which the caller must test for. The order of the steps matters: damage is judged from
// the completed indexes as stored, and only then are these replaced by what the files show.
DownloadRecord::Reading DownloadRecord::read(const QJsonValue &element, const PermanenceCheck &isPermanent)
{
    Reading reading;
    const QJsonObject object = element.toObject();
    if (!element.isObject() || text(object, QStringLiteral("lectureId")).isEmpty())
        return reading;
    auto task = std::make_unique<DownloadTask>();
    readTexts(object, *task);
    readCounters(object, *task);
    // Holds the task pointer by reference, so it must not be called once the task has been moved
    // into the reading.
    const auto permanent = [&isPermanent, &task](const QString &url) {
        return isPermanent(task->lectureId, url);
    };
    // all_of is true for an empty list, hence the separate test: a download with no known
    // resources has no complete copy.
    const bool allPermanent = !task->resourceUrls.isEmpty() &&
                              std::all_of(task->resourceUrls.cbegin(), task->resourceUrls.cend(), permanent);

    const int mediaSegments = countMediaSegments(task->resourceUrls);
    // An HLS record without a segment count is accepted as finished if every resource has its file
    // and at least one is a media segment. The count is then taken from the URLs, and a stored
    // damaged flag is overruled. Failing that, the count stays 0 and the record is damaged as soon
    // as totalChunks is 1 or more.
    reading.migrated = task->isHls && !object.contains(QStringLiteral("hlsMediaSegments")) &&
                       !task->resourceUrls.isEmpty() && allPermanent && mediaSegments >= 1;
    if (reading.migrated) {
        task->hlsMediaSegments = mediaSegments;
        task->damaged = false;
    }
    task->watermarkEnabled = flag(object, QStringLiteral("watermarkEnabled"), true);
    task->isShareable = flag(object, QStringLiteral("isShareable"), false);
    task->completedChunks = storedCompletedChunks(object, *task);
    if (!reading.migrated) {
        // A download cut short keeps what reached its files and resumes from there. One that was
        // finished must still have every file it finished with: the user deleted some, or a new
        // vault key emptied the folder, and only a new download brings them back. A resource list
        // known to hold no media segment cannot be played at all.
        const bool finished =
            task->totalChunks >= 1 && task->completedChunks.size() >= qsizetype(task->totalChunks);
        task->damaged = flag(object, QStringLiteral("damaged"), false) ||
                        (task->isHls && task->totalChunks >= 1 && task->hlsMediaSegments < 1) ||
                        (finished && !allPermanent);
    }
    if (reading.migrated) {
        task->totalChunks = int(task->resourceUrls.size());
        task->completedChunks = allIndexes(task->totalChunks);
    } else if (task->isHls && !task->damaged) {
        // The resources in the cache are the ones done, whether or not the last progress save
        // counted them: a process ended between two saves loses no progress that reached a file.
        task->completedChunks.clear();
        // If the record says {0, 1} and the files of 0, 1, 2 and 4 exist, the set becomes {0, 1,
        // 2, 4}. A damaged download or a single file keeps its stored set.
        for (int index = 0; index < task->resourceUrls.size(); ++index) {
            if (permanent(task->resourceUrls.at(index)))
                task->completedChunks.insert(index);
        }
    }
    // A count of finished resources, not the next index to fetch, as the set may have gaps: {0, 1,
    // 2, 4} gives 4.
    task->currentChunk = int(task->completedChunks.size());
    reading.task = std::move(task);
    return reading;
}

int DownloadRecord::countMediaSegments(const QStringList &resourceUrls)
{
    return int(std::count_if(resourceUrls.cbegin(), resourceUrls.cend(), [](const QString &url) {
        // Only the path is compared, so a query does not hide the ending, and case does not
        // matter: "seg1.TS?v=2" counts. Playlists, keys and .mp4 resources do not.
        const QString path = QUrl(url).path(QUrl::FullyDecoded).toLower();
        return path.endsWith(QLatin1String(".ts")) || path.endsWith(QLatin1String(".m4s"));
    }));
}
