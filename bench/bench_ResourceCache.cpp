// Times ResourceCache::publishTempFile in a cache folder that already holds 0, 20,000 and 60,000
// permanent copies: the offline vault of a student with up to 50 downloaded lectures. Publishing
// is what the proxy and the prefetch pool do for every segment, under the cache's one mutex, so
// its cost must follow the work, not the size of the vault. Baseline: the empty cache.
// Target: with 60,000 permanent copies, the median and the 99th percentile within 1.2 times the
// empty cache's.
#include "bench/BenchTiming.h"
#include "bench/BenchWatchdog.h"
#include "media/ResourceCache.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Rounds = 201;
constexpr qint64 SegmentBytes = 4096;
constexpr double TargetRatio = 1.2;

struct Figures
{
    double medianUs = 0;
    double p99Us = 0;
    double openMs = 0;
};

QString url(int index)
{
    return QStringLiteral("https://media.example/course/lecture/720p/segment-%1.ts").arg(index);
}

bool writeSparse(const QString &path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(size);
}

double percentile(std::vector<double> samples, double fraction)
{
    std::sort(samples.begin(), samples.end());
    const auto index = std::size_t(fraction * double(samples.size() - 1) + 0.5);
    return samples[std::min(index, samples.size() - 1)];
}

// The vault lies on disk before the cache opens, as it does when the client starts.
bool writeVault(const QString &root, int permanentCopies)
{
    if (!QDir().mkpath(root))
        return false;
    for (int index = 0; index < permanentCopies; ++index) {
        const QString path = root + QLatin1Char('/') +
                             ResourceCache::hashUrl(QStringLiteral("lecture-%1").arg(index / 1200) +
                                                    QChar(u'\0') + url(index)) +
                             QStringLiteral(".enc");
        if (!writeSparse(path, SegmentBytes))
            return false;
    }
    return true;
}

// A segment as the proxy stages it; empty when it could not be written.
QString stage(const ResourceCache &cache, const QString &key)
{
    const QString staging = cache.getTempPath(key) + QLatin1Char('.') +
                            QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".part");
    return writeSparse(staging, SegmentBytes) ? staging : QString();
}

bool run(int permanentCopies, Figures &figures)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        return false;
    ResourceCache::Settings settings = ResourceCache::Settings::production();
    settings.root = folder.filePath(QStringLiteral("cache"));
    // The volume's real free space must not decide the figures.
    settings.availableBytes = [](const QString &) { return qint64(1) << 50; };
    if (!writeVault(settings.root, permanentCopies))
        return false;

    QElapsedTimer opening;
    opening.start();
    ResourceCache cache(settings);
    // The first publish waits for whatever the cache does when it opens; it is timed apart.
    if (!cache.publishTempFile(url(permanentCopies), stage(cache, url(permanentCopies))))
        return false;
    figures.openMs = double(opening.nsecsElapsed()) / 1e6;

    std::vector<double> publishes;
    publishes.reserve(Rounds);
    for (int round = 1; round <= Rounds; ++round) {
        const QString key = url(permanentCopies + round);
        const QString staging = stage(cache, key);
        if (staging.isEmpty())
            return false;
        bool published = false;
        publishes.push_back(
            quorin::bench::elapsedMs([&] { published = cache.publishTempFile(key, staging); }));
        if (!published)
            return false;
    }
    figures.medianUs = quorin::bench::median(publishes) * 1000.0;
    figures.p99Us = percentile(publishes, 0.99) * 1000.0;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // A run that hangs ends with a failure (every wait of the run lies within this).
    const quorin::bench::Watchdog watchdog("bench_ResourceCache", std::chrono::minutes(30));
    QCoreApplication application(argc, argv);
    Figures empty;
    for (const int permanentCopies : {0, 20000, 60000}) {
        Figures figures;
        if (!run(permanentCopies, figures)) {
            std::fprintf(stderr, "could not prepare or publish with %d permanent copies\n", permanentCopies);
            return 1;
        }
        if (permanentCopies == 0)
            empty = figures;
        const double medianRatio = figures.medianUs / empty.medianUs;
        const double p99Ratio = figures.p99Us / empty.p99Us;
        std::printf("%6d permanent copies: publishTempFile median %9.1f us (%.2fx empty), p99 %9.1f us "
                    "(%.2fx empty), opening and first publish %8.1f ms%s\n",
                    permanentCopies, figures.medianUs, medianRatio, figures.p99Us, p99Ratio, figures.openMs,
                    permanentCopies == 60000 ? (medianRatio <= TargetRatio && p99Ratio <= TargetRatio
                                                    ? "  [target <= 1.2x: met]"
                                                    : "  [target <= 1.2x: missed]")
                                             : "");
        std::fflush(stdout);
    }
    return 0;
}
