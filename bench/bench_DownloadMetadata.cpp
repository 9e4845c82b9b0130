// What the offline records cost the GUI thread for a full offline library: 50 HLS downloads of
// 1,200 resources each, URLs of about 100 characters, every resource's permanent copy present.
//
// - saveMetadata, which runs every 2 s while anything downloads, set against the floor: the same
//   array serialised with QJsonDocument and written with QSaveFile (target: at most 3 times).
// - loadMetadata at start, which also asks the cache for every resource's permanent copy.

#include "app/PreferencesStore.h"
#include "bench/BenchTiming.h"
#include "bench/BenchWatchdog.h"
#include "downloads/DownloadManager.h"
#include "media/MediaTransferCoordinator.h"
#include "media/ResourceCache.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>

namespace {

// Together 50 x 1,200 = 60,000 resource URLs, with one file on disk for each. kTasks also decides
// the exit status at the end of main.
constexpr int kTasks = 50;
constexpr int kResources = 1200;
constexpr int kRounds = 15;

// The same pair of numbers gives the same URL, which taskRecord relies on when it repeats resource
// 0 as the record's own url. Task 8, resource 3 gives course-1 (8 % 7), lecture-0008 and
// segment-00003. With these counts the zero padding keeps every URL the same length.
QString resourceUrl(int task, int resource)
{
    return QStringLiteral("https://media-origin.example.org/courses/course-%1/lectures/lecture-%2/720p/"
                          "segment-%3.ts?sig=0123456789")
        .arg(task % 7)
        .arg(task, 4, 10, QLatin1Char('0'))
        .arg(resource, 5, 10, QLatin1Char('0'));
}

// The record of a finished download: completedChunks lists every index from 0 to 1,199, and
// currentChunk equals totalChunks.
QJsonObject taskRecord(int task)
{
    const QString lectureId = QStringLiteral("lecture-%1").arg(task, 4, 10, QLatin1Char('0'));
    QJsonArray urls;
    QJsonArray completed;
    for (int resource = 0; resource < kResources; ++resource) {
        urls.append(resourceUrl(task, resource));
        completed.append(resource);
    }
    return QJsonObject{
        {QStringLiteral("courseId"), QStringLiteral("course-%1").arg(task % 7)},
        {QStringLiteral("courseTitle"), QStringLiteral("Mathematics for the secondary certificate")},
        {QStringLiteral("lectureId"), lectureId},
        {QStringLiteral("url"), resourceUrl(task, 0)},
        {QStringLiteral("title"), QStringLiteral("Lecture %1: the week's topic").arg(task)},
        {QStringLiteral("type"), QStringLiteral("VIDEO")},
        {QStringLiteral("iv"), QStringLiteral("AAECAwQFBgcICQoLDA0ODw==")},
        {QStringLiteral("isHls"), true},
        {QStringLiteral("currentChunk"), kResources},
        {QStringLiteral("totalChunks"), kResources},
        {QStringLiteral("hlsMediaSegments"), kResources - 1},
        {QStringLiteral("completedChunks"), completed},
        {QStringLiteral("resourceUrls"), urls}};
}

// Takes the lecture id and URLs back out of the records, so each vault key is made from the very
// strings that get stored. One byte is enough for a copy to exist. Each QFile closes at the end of
// its pass, so open files don't pile up.
void makePermanentCopies(const QJsonArray &records)
{
    for (const QJsonValue record : records) {
        const QString lectureId = record[QStringLiteral("lectureId")].toString();
        for (const QJsonValue url : record[QStringLiteral("resourceUrls")].toArray()) {
            QFile copy(ResourceCache::instance()->getPermanentPath(
                ResourceCache::vaultKey(lectureId, url.toString())));
            if (copy.open(QIODevice::WriteOnly))
                copy.write("x");
        }
    }
}

// Hands over the same cache instance that makePermanentCopies wrote through, so lookups during
// loading meet those files.
DownloadManager::Configuration configuration()
{
    DownloadManager::Configuration configuration;
    configuration.cache = ResourceCache::instance();
    configuration.transferCoordinator = MediaTransferCoordinator::instance();
    return configuration;
}

} // namespace

int main(int argc, char *argv[])
{
    // A run that hangs ends with a failure (every wait of the run lies within this).
    const quorin::bench::Watchdog watchdog("bench_DownloadMetadata", std::chrono::minutes(30));
    // Declared before the application and the manager, so the folder is removed only after both
    // are destroyed.
    const QTemporaryDir home;
    // Qt's standard paths on Linux follow these variables, so they are set before anything asks
    // for a settings or data folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    const QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
    QCoreApplication::setApplicationName(QStringLiteral("desktop"));

    QJsonArray records;
    for (int task = 0; task < kTasks; ++task)
        records.append(taskRecord(task));
    makePermanentCopies(records);
    {
        // The inner scope ends the settings object before the manager is built, after sync() has
        // written the value out. The records are stored as one string of compact JSON, not as a
        // nested value.
        const std::unique_ptr<QSettings> store = quorin::PreferencesStore::open();
        store->setValue(QStringLiteral("OfflineDownloads"),
                        QString::fromUtf8(QJsonDocument(records).toJson(QJsonDocument::Compact)));
        store->sync();
    }

    std::unique_ptr<DownloadManager> manager;
    // A single measurement, not a median. The manager outlives the lambda because the saves below
    // work on the records it loaded.
    const double loadMs = quorin::bench::elapsedMs(
        [&manager] { manager = std::make_unique<DownloadManager>(configuration()); });
    const double saveMs = quorin::bench::medianMs(kRounds, [&manager] { manager->saveMetadata(); });
    const QString floorPath = home.filePath(QStringLiteral("floor.json"));
    // Building the document from the array is part of the timed work. Without commit() QSaveFile
    // would discard what was written and leave floor.json untouched.
    const double floorMs = quorin::bench::medianMs(kRounds, [&records, &floorPath] {
        QSaveFile file(floorPath);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QJsonDocument(records).toJson(QJsonDocument::Compact));
            (void)file.commit();
        }
    });

    QTextStream out(stdout);
    out << "offline records: " << kTasks << " HLS tasks of " << kResources << " resources, "
        << QFile(floorPath).size() / 1024 << " KiB of JSON\n";
    out << "loadMetadata (construction, permanent copies present): " << loadMs << " ms\n";
    out << "saveMetadata, median of " << kRounds << ": " << saveMs << " ms\n";
    out << "floor (QJsonDocument compact + QSaveFile), median: " << floorMs << " ms\n";
    out << "saveMetadata / floor: " << saveMs / floorMs << " (target: at most 3)\n";
    // Only the number of loaded downloads decides the exit status; a ratio above the target is
    // printed but doesn't fail the run.
    return manager->allDownloads().size() == kTasks ? 0 : 1;
}
