#pragma once

#include "downloads/DownloadTask.h"

#include <QJsonArray>
#include <QJsonObject>
#include <functional>
#include <memory>

// One task as the offline records keep it: a JSON object of the 21 persisted fields. Reading
// rebuilds what can be trusted of a task from what is stored and from which of its resources
// have a permanent copy in the cache.
class DownloadRecord
{
public:
    struct Reading
    {
        // Null when the element names no lecture.
        std::unique_ptr<DownloadTask> task;
        // A record of an older version whose media segments were counted from its resources.
        bool migrated = false;
    };

    // Whether the lecture's resource with this URL has its permanent copy.
    using PermanenceCheck = std::function<bool(const QString &lectureId, const QString &url)>;

    [[nodiscard]] static QJsonObject write(const DownloadTask &task);
    [[nodiscard]] static Reading read(const QJsonValue &element, const PermanenceCheck &isPermanent);
    // The vault keys of the files the records name: every resource of every record that names a
    // lecture, whether or not its file is there.
    [[nodiscard]] static QStringList vaultKeysOf(const QJsonArray &records);
    // The resources of an HLS resource list whose path names a media segment (".ts", ".m4s").
    [[nodiscard]] static int countMediaSegments(const QStringList &resourceUrls);
};
