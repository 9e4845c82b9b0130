#pragma once

#include "downloads/DownloadManager.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace quorin::test {

// The offline records and the cache as a returning user's computer holds them: records written
// into the settings store by hand, permanent copies made where the cache looks for them, and
// managers built over the process's own store and cache folder.
class DownloadRecordsFixture
{
public:
    // An HLS record: the media playlist followed by media segments "seg-N.ts", all of the list
    // counted as complete, with its media segments counted.
    [[nodiscard]] static QJsonObject
    hlsRecord(const QString &lectureId, int mediaSegments,
              const QString &origin = QStringLiteral("https://media.example"));
    // A single-file record of a finished MP4 download of 1000 bytes.
    [[nodiscard]] static QJsonObject
    fileRecord(const QString &lectureId, const QString &origin = QStringLiteral("https://media.example"));

    static void storeText(const QString &text);
    static void storeRecords(const QJsonArray &records);
    [[nodiscard]] static QString storedText();
    [[nodiscard]] static QJsonArray storedRecords();
    // One lecture's stored record, or an empty object; and the resources it lists.
    [[nodiscard]] static QJsonObject storedRecord(const QString &lectureId);
    [[nodiscard]] static QStringList storedResourceUrls(const QString &lectureId);
    // The lecture ids of the manager's rows, or of records, in their order.
    [[nodiscard]] static QStringList lectureIds(const QVariantList &rows);
    [[nodiscard]] static QStringList lectureIds(const QJsonArray &records);
    // The manager's vault row of one lecture, or an empty map.
    [[nodiscard]] static QVariantMap rowOf(const DownloadManager &manager, const QString &lectureId);

    // Makes the permanent copy of one lecture's resource, or of the given indexes of a record.
    static void makePermanent(const QString &lectureId, const QString &url);
    static void makePermanent(const QJsonObject &record, const QList<int> &indexes);
    static void makeAllPermanent(const QJsonObject &record);
    static void removePermanent(const QString &lectureId, const QString &url);
    // Makes the file a single-file record's download grows, holding that many bytes.
    static void makePartial(const QJsonObject &record, qint64 bytes);

    // An empty store and cache, for the next test.
    static void clear();
    // The manager's searches of the vault's files run on the pool and answer through the event
    // loop: once both are done, every answer given so far has been taken.
    static void settleSearches();

    [[nodiscard]] static DownloadManager::Configuration configuration(int saveIntervalMs = 2000);
    [[nodiscard]] static std::unique_ptr<DownloadManager> makeManager(int saveIntervalMs = 2000);
};

} // namespace quorin::test
