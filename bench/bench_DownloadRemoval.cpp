// How long removing a downloaded lecture holds the thread that asks for it: ResourceCache::
// deleteResources on a lecture's files written to disk for real (one MP4 file of 48 MiB; an HLS
// lecture of 300 segments of 256 KiB), in the cache as it ships (the files are moved into the
// "being removed" folder and deleted on the removal's own thread) beside the cache whose folder
// for that is taken by a file, which deletes them in place as the cache always did before. The
// two alternate, round by round, in one run; each line gives the machine's load. Also prints how
// long the removal's own thread took to delete what was moved. Prints figures only, never a gate.
#include "bench/BenchTiming.h"
#include "bench/BenchWatchdog.h"
#include "bench/MachineLoad.h"
#include "media/ResourceCache.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Rounds = 7;
constexpr qint64 MiB = 1024 * 1024;

struct Lecture
{
    const char *name;
    int files;
    qint64 fileBytes;
};

const Lecture Lectures[] = {{"MP4 lecture, 1 file of 48 MiB", 1, 48 * MiB},
                            {"HLS lecture, 300 segments of 256 KiB", 300, 256 * 1024}};

struct Samples
{
    std::vector<double> callerMs;
    std::vector<double> removalThreadMs;
};

QString key(int index)
{
    return ResourceCache::vaultKey(QStringLiteral("lecture-1"),
                                   QStringLiteral("https://media.example/lecture-1/720p/part-%1").arg(index));
}

// On disk, as a download that finished long ago left it: written and synced.
bool writeSynced(const QString &path, const QByteArray &block, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (qint64 written = 0; written < bytes; written += block.size()) {
        if (file.write(block) != block.size())
            return false;
    }
    return file.flush() && ::fsync(file.handle()) == 0;
}

bool measure(const Lecture &lecture, bool inPlace, const QByteArray &block, Samples &samples)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        return false;
    ResourceCache::Settings settings = ResourceCache::Settings::production();
    settings.root = folder.filePath(QStringLiteral("cache"));
    settings.availableBytes = [](const QString &) { return qint64(1) << 50; };
    settings.firstCleanupDelayMs = 3600000;
    if (!QDir().mkpath(settings.root))
        return false;
    // The folder's place taken: nothing can be moved, so everything is deleted where it lies.
    if (inPlace && !writeSynced(settings.root + QStringLiteral("/being-removed"), "x", 1))
        return false;
    ResourceCache cache(settings);
    QStringList keys;
    for (int index = 0; index < lecture.files; ++index) {
        keys.append(key(index));
        if (!writeSynced(cache.getPermanentPath(keys.last()), block, lecture.fileBytes))
            return false;
    }
    ::sync();
    samples.callerMs.push_back(quorin::bench::elapsedMs([&] { cache.deleteResources(keys); }));
    const double waitedMs =
        quorin::bench::elapsedMs([&] { (void)cache.waitForRemovals(std::chrono::minutes(5)); });
    if (!inPlace)
        samples.removalThreadMs.push_back(samples.callerMs.back() + waitedMs);
    for (const QString &removed : std::as_const(keys)) {
        if (QFile::exists(cache.getPermanentPath(removed)))
            return false;
    }
    return QDir(cache.beingRemovedFolder()).entryList(QDir::Files).isEmpty();
}

void print(const char *how, const std::vector<double> &samples)
{
    std::printf("  %-44s median %8.2f ms, worst %8.2f ms\n", how, quorin::bench::median(samples),
                *std::max_element(samples.begin(), samples.end()));
}

} // namespace

int main(int argc, char *argv[])
{
    const quorin::bench::Watchdog watchdog("bench_DownloadRemoval", std::chrono::minutes(20));
    QCoreApplication application(argc, argv);
    const QByteArray block(MiB / 4, 'v');
    for (const Lecture &lecture : Lectures) {
        Samples moved;
        Samples inPlace;
        const quorin::bench::MachineLoad load;
        for (int round = 0; round < Rounds; ++round) {
            // Alternating, so that both meet the same moments of the machine.
            for (const bool deleteInPlace : {round % 2 == 0, round % 2 != 0}) {
                if (!measure(lecture, deleteInPlace, block, deleteInPlace ? inPlace : moved)) {
                    std::fprintf(stderr, "bench_DownloadRemoval: %s could not be written or removed\n",
                                 lecture.name);
                    return 1;
                }
            }
        }
        std::printf("%s, %d rounds each, %s:\n", lecture.name, Rounds, qPrintable(load.text()));
        print("caller, deleted in place (as before):", inPlace.callerMs);
        print("caller, moved aside (as shipped):", moved.callerMs);
        print("removal's own thread, until all are gone:", moved.removalThreadMs);
        std::fflush(stdout);
    }
    return 0;
}
