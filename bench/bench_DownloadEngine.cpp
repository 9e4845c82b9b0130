// Times the download engine writing a lecture from the sample platform into the offline vault,
// beside curl fetching the same URLs from the same platform in the same run and writing them to
// files on the vault's volume, as the vault writes its own: an HLS lecture of 300 segments
// (102 MB) against curl one GET at a time and four at once (the engine's own number of
// transfers), and an MP4 lecture of 100 MiB against one curl GET. Every figure is the median of
// its rounds, beside the first round (the warm-up, left out of the median), the slowest and the
// machine's load while they ran; a round that failed is dropped and said so. curl discarding what
// it reads, and a Qt GET that reads and discards (the client's own network stack without the
// vault), are printed too; neither is an anchor. The Qt GET of the same rounds checks each curl
// anchor (bench/AnchorCheck.h): a curl far slower than it failed, and its ratio gets no verdict. While the
// manager downloads, the CPU time of the application's thread and the longest delay of a 10 ms timer on it
// are measured: encryption and writing run on that thread.
//
// The platform runs as its own process (the built quorin-sample-server) over a media folder this
// program writes, so neither the engine nor curl shares a process with the server.
// Usage: bench_DownloadEngine [hls|mp4]   (one lecture alone; both by default)
#include "bench/AnchorCheck.h"
#include "bench/BenchTiming.h"
#include "bench/BenchWatchdog.h"
#include "bench/EventLoopGapProbe.h"
#include "bench/MachineLoad.h"
#include "bench/SamplePlatformProcess.h"
#include "downloads/DownloadManager.h"
#include "media/CryptoManager.h"
#include "media/MediaTransferCoordinator.h"
#include "media/ResourceCache.h"
#include "testsupport/FixturePaths.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/InMemoryKeychain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <vector>

using quorin::test::FixtureServer;

namespace {

constexpr qint64 FileBytes = 100LL * 1024 * 1024;
constexpr int Segments = 300;
constexpr qint64 SegmentBytes = 340000; // 300 of them: 102 MB
constexpr int Rounds = 5;
constexpr int Parallel = 4;
constexpr int TimeoutMs = 600000;
constexpr double Goal = 0.8;

struct Run
{
    bool succeeded = false;
    double seconds = 0;
    double longestTimerDelayMs = 0;
    // CPU time the application's thread spent while the run went on.
    double threadCpuMs = 0;
    // Cores of the machine kept busy meanwhile, this program's included.
    double busyCores = -1;
    QString failure;
};

double threadCpuMs()
{
    rusage usage = {};
    if (::getrusage(RUSAGE_THREAD, &usage) != 0)
        return 0;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// The median of the rounds that succeeded, and what became of the others.
struct Series
{
    explicit Series(const char *seriesName)
        : name(seriesName)
    {
    }

    const char *name;
    std::vector<double> seconds;
    std::vector<double> delays;
    std::vector<double> cpuMs;
    std::vector<double> loads;
    QStringList dropped;
    // The warm-up round: the first use of the lecture's URLs by this program; -1 when it failed.
    double firstSeconds = -1;

    void addFirst(const Run &run) { firstSeconds = run.succeeded ? run.seconds : -1; }
    void add(const Run &run)
    {
        if (run.busyCores >= 0)
            loads.push_back(run.busyCores);
        if (!run.succeeded) {
            dropped.append(run.failure);
            return;
        }
        seconds.push_back(run.seconds);
        delays.push_back(run.longestTimerDelayMs);
        cpuMs.push_back(run.threadCpuMs);
    }
    [[nodiscard]] bool usable() const { return !seconds.empty(); }
    [[nodiscard]] double medianSeconds() const { return usable() ? quorin::bench::median(seconds) : 0; }
    [[nodiscard]] double longestDelay() const
    {
        return delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end());
    }
    [[nodiscard]] double worstSeconds() const
    {
        return seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end());
    }
    [[nodiscard]] QString load() const
    {
        if (loads.empty())
            return QStringLiteral("load unknown");
        return QStringLiteral("load %1 of %2 cores")
            .arg(quorin::bench::median(loads), 0, 'f', 1)
            .arg(quorin::bench::MachineLoad::cores());
    }
};

void writeRandomFile(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// Below "/media/bench/": a path of the platform that wants no sign-in, so curl needs none either.
void writeLectures(const QString &mediaFolder)
{
    const QString folder = mediaFolder + QStringLiteral("/bench");
    writeRandomFile(folder + QStringLiteral("/lecture.mp4"), FileBytes);
    QByteArray playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:0\n";
    for (int index = 0; index < Segments; ++index) {
        const QString name = QStringLiteral("seg%1.ts").arg(index, 3, 10, QLatin1Char('0'));
        writeRandomFile(folder + QStringLiteral("/hls/") + name, SegmentBytes);
        playlist += "#EXTINF:4.0,\n" + name.toLatin1() + '\n';
    }
    QFile file(folder + QStringLiteral("/hls/index.m3u8"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(playlist + "#EXT-X-ENDLIST\n");
}

Run downloadIntoVault(DownloadManager &manager, const QString &lectureId, const QString &url)
{
    Run run;
    QEventLoop loop;
    QObject context;
    QObject::connect(&manager, &DownloadManager::downloadCompleted, &context, [&](const QString &id) {
        if (id == lectureId) {
            run.succeeded = true;
            loop.quit();
        }
    });
    QObject::connect(&manager, &DownloadManager::downloadFailed, &context,
                     [&](const QString &id, const AppFailure &failure) {
                         if (id != lectureId)
                             return;
                         run.failure = failure.userMessage;
                         loop.quit();
                     });
    QTimer::singleShot(TimeoutMs, &loop, [&] {
        run.failure = QStringLiteral("no end within the time-out");
        loop.quit();
    });
    quorin::bench::EventLoopGapProbe probe;
    const double cpuBefore = threadCpuMs();
    const quorin::bench::MachineLoad load;
    QElapsedTimer clock;
    clock.start();
    manager.startDownload(QStringLiteral("c-bench"), lectureId, url, QStringLiteral("Bench lecture"),
                          QStringLiteral("VIDEO"));
    if (!run.succeeded && run.failure.isEmpty())
        loop.exec();
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.threadCpuMs = threadCpuMs() - cpuBefore;
    run.busyCores = load.busyCores();
    run.longestTimerDelayMs = probe.longestDelayMs();
    manager.deleteDownload(lectureId);
    return run;
}

enum class CurlOutput { Files, Discarded };

// curl fetching the URLs, each written to a file of its own in the given folder (on the vault's
// volume), or discarded: one connection reused for one at a time, or that many transfers at once,
// each started without waiting to learn whether the server multiplexes. The files go once the run
// is timed.
Run curlFetch(const QStringList &urls, int parallel, const QString &folder, CurlOutput output)
{
    Run run;
    const QString config = folder + QStringLiteral("/curl.config");
    QDir written(folder + QStringLiteral("/curl-output"));
    written.removeRecursively();
    QDir().mkpath(written.path());
    {
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            run.failure = QStringLiteral("no curl configuration");
            return run;
        }
        for (qsizetype index = 0; index < urls.size(); ++index) {
            const QString target = output == CurlOutput::Files ? written.filePath(QString::number(index))
                                                               : QStringLiteral("/dev/null");
            file.write("url = \"" + urls.at(index).toUtf8() + "\"\noutput = \"" + target.toUtf8() + "\"\n");
        }
    }
    // In parallel mode curl draws its meter even when told to be silent.
    QStringList arguments{
        QStringLiteral("--silent"),     QStringLiteral("--no-progress-meter"),
        QStringLiteral("--show-error"), QStringLiteral("--fail"),
        QStringLiteral("--cacert"),     quorin::test::FixturePaths::certificateAuthorityFile(),
        QStringLiteral("--config"),     config};
    if (parallel > 1)
        arguments += {QStringLiteral("--parallel"), QStringLiteral("--parallel-immediate"),
                      QStringLiteral("--parallel-max"), QString::number(parallel)};
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const quorin::bench::MachineLoad load;
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"), arguments);
    const bool finished = curl.waitForFinished(TimeoutMs);
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.busyCores = load.busyCores();
    written.removeRecursively();
    run.succeeded = finished && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
    if (!run.succeeded)
        run.failure = curl.error() == QProcess::FailedToStart
                          ? QStringLiteral("curl could not be started")
                          : QStringLiteral("curl ended with %1").arg(curl.exitCode());
    return run;
}

// Qt GETs that read and discard, at most `parallel` in flight.
Run qtGets(QNetworkAccessManager &network, const QStringList &urls, int parallel)
{
    Run run;
    QEventLoop loop;
    int next = 0;
    int running = 0;
    int failures = 0;
    std::function<void()> startNext = [&] {
        while (running < parallel && next < urls.size()) {
            QNetworkReply *reply = network.get(QNetworkRequest(QUrl(urls.at(next++))));
            ++running;
            QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] { reply->readAll(); });
            QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply] {
                reply->readAll();
                failures += reply->error() == QNetworkReply::NoError ? 0 : 1;
                reply->deleteLater();
                --running;
                if (running == 0 && next >= urls.size())
                    loop.quit();
                else
                    startNext();
            });
        }
    };
    const quorin::bench::MachineLoad load;
    QElapsedTimer clock;
    clock.start();
    startNext();
    loop.exec();
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.busyCores = load.busyCores();
    run.succeeded = failures == 0;
    if (!run.succeeded)
        run.failure = QStringLiteral("%1 GETs failed").arg(failures);
    return run;
}

void printSeries(const Series &series, double bytes)
{
    if (!series.usable()) {
        std::printf("  %-44s no round succeeded\n", series.name);
    } else {
        std::printf("  %-44s %7.3f s  %7.1f MB/s   (first %.3f s, worst %.3f s; %s)", series.name,
                    series.medianSeconds(), bytes / 1e6 / series.medianSeconds(), series.firstSeconds,
                    series.worstSeconds(), qPrintable(series.load()));
        if (!series.delays.empty() && series.longestDelay() > 0)
            std::printf("\n  %-44s (application thread busy %.0f ms; longest 10 ms timer delay %.1f ms)", "",
                        quorin::bench::median(series.cpuMs), series.longestDelay());
        std::printf("\n");
    }
    if (!series.dropped.isEmpty())
        std::printf("  %-44s dropped %lld of %d rounds: %s\n", "", qlonglong(series.dropped.size()), Rounds,
                    qPrintable(series.dropped.join(QStringLiteral("; "))));
}

double paceMBps(const Series &series, double bytes)
{
    return series.usable() ? bytes / 1e6 / series.medianSeconds() : 0;
}

// The engine's pace as a share of its anchor's, judged only when the anchor keeps pace with the
// plain Qt GET of the same rounds.
void printShare(const char *what, const Series &engine, const Series &anchor, const Series &reference,
                double bytes)
{
    if (!engine.usable() || !anchor.usable())
        return;
    const double share = anchor.medianSeconds() / engine.medianSeconds();
    const QString referenceName = QString::fromLatin1(reference.name).remove(QStringLiteral(" (no anchor)"));
    const quorin::bench::AnchorCheck check(QString::fromLatin1(anchor.name), paceMBps(anchor, bytes),
                                           referenceName, paceMBps(reference, bytes));
    std::printf("  %-44s %.2f of its pace (goal %.1f: %s)\n", what, share, Goal,
                qPrintable(check.verdict(share, Goal)));
}

} // namespace

int main(int argc, char *argv[])
{
    // A run that hangs ends with a failure (every wait of the run lies within this).
    const quorin::bench::Watchdog watchdog("bench_DownloadEngine", std::chrono::minutes(30));
    QCoreApplication application(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "bench_DownloadEngine: no temporary folder\n");
        return 1;
    }
    // The lectures served, the vault's copies and curl's.
    const qint64 needed = 5 * (FileBytes + Segments * SegmentBytes);
    const qint64 available = QStorageInfo(folder.path()).bytesAvailable();
    if (available < needed) {
        std::printf("bench_DownloadEngine: needs %.1f GiB free on the volume of %s, which has %.1f GiB\n",
                    double(needed) / (1 << 30), qPrintable(folder.path()), double(available) / (1 << 30));
        return 2;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        std::fprintf(stderr, "bench_DownloadEngine: curl is needed for the anchor\n");
        return 2;
    }

    quorin::test::InMemoryKeychain keychain;
    keychain.installAsNative();
    CryptoManager::instance()->init();
    if (!CryptoManager::instance()->hasSecureVault()) {
        std::fprintf(stderr, "bench_DownloadEngine: the vault did not open\n");
        return 1;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(FixtureServer::certificateAuthority());
    QSslConfiguration::setDefaultConfiguration(configuration);

    const QString media = folder.filePath(QStringLiteral("media"));
    writeLectures(media);
    const quorin::bench::SamplePlatformProcess platform(QStringLiteral(QUORIN_SAMPLE_SERVER), media);
    if (!platform.listening()) {
        std::fprintf(stderr, "bench_DownloadEngine: the sample platform did not start\n");
        return 1;
    }
    const QString fileUrl = platform.url(QStringLiteral("/media/bench/lecture.mp4"));
    const QString playlistUrl = platform.url(QStringLiteral("/media/bench/hls/index.m3u8"));
    QStringList hlsUrls{playlistUrl};
    for (int index = 0; index < Segments; ++index)
        hlsUrls.append(
            platform.url(QStringLiteral("/media/bench/hls/seg%1.ts").arg(index, 3, 10, QLatin1Char('0'))));

    ResourceCache::Settings settings = ResourceCache::Settings::production();
    settings.root = folder.filePath(QStringLiteral("cache"));
    QDir().mkpath(settings.root);
    ResourceCache cache(settings);
    DownloadManager::Configuration managerConfiguration;
    managerConfiguration.cache = &cache;
    managerConfiguration.transferCoordinator = MediaTransferCoordinator::instance();
    DownloadManager manager(managerConfiguration);
    QNetworkAccessManager network;

    Series hlsVault{"vault download, engine's 4 transfers"};
    Series hlsCurlOne{"curl to files, one at a time"};
    Series hlsCurlFour{"curl to files, 4 at once"};
    Series hlsCurlDiscarded{"curl to /dev/null, 4 at once (no anchor)"};
    Series hlsQtOne{"Qt GET, one at a time (no anchor)"};
    Series hlsQt{"Qt GET, 4 at once (no anchor)"};
    Series fileVault{"vault download"};
    Series fileCurl{"curl to a file"};
    Series fileCurlDiscarded{"curl to /dev/null (no anchor)"};
    Series fileQt{"Qt GET (no anchor)"};
    // A first round of each warms the platform's and the system's caches; it is printed as the
    // first use, not counted in the median. "hls" or "mp4" as the argument measures that lecture
    // alone.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const bool hls = !arguments.contains(QStringLiteral("mp4"));
    const bool mp4 = !arguments.contains(QStringLiteral("hls"));
    const QString scratch = folder.path();
    for (int round = -1; round < Rounds; ++round) {
        const auto add = [round](Series &series, const Run &run) {
            if (round >= 0)
                series.add(run);
            else
                series.addFirst(run);
        };
        if (hls) {
            add(hlsCurlOne, curlFetch(hlsUrls, 1, scratch, CurlOutput::Files));
            add(hlsCurlFour, curlFetch(hlsUrls, Parallel, scratch, CurlOutput::Files));
            add(hlsCurlDiscarded, curlFetch(hlsUrls, Parallel, scratch, CurlOutput::Discarded));
            add(hlsQtOne, qtGets(network, hlsUrls, 1));
            add(hlsQt, qtGets(network, hlsUrls, Parallel));
            add(hlsVault,
                downloadIntoVault(manager, QStringLiteral("bench-hls-%1").arg(round + 1), playlistUrl));
        }
        if (mp4) {
            add(fileCurl, curlFetch({fileUrl}, 1, scratch, CurlOutput::Files));
            add(fileCurlDiscarded, curlFetch({fileUrl}, 1, scratch, CurlOutput::Discarded));
            add(fileQt, qtGets(network, {fileUrl}, 1));
            add(fileVault,
                downloadIntoVault(manager, QStringLiteral("bench-mp4-%1").arg(round + 1), fileUrl));
        }
    }

    std::printf("From the sample platform, median of %d rounds after a warm-up round (the first)\n", Rounds);
    if (hls) {
        const double hlsBytes = double(Segments * SegmentBytes);
        std::printf("HLS lecture, %d segments, %.0f MB:\n", Segments, hlsBytes / 1e6);
        for (const Series *series :
             {&hlsCurlOne, &hlsCurlFour, &hlsCurlDiscarded, &hlsQtOne, &hlsQt, &hlsVault})
            printSeries(*series, hlsBytes);
        printShare("vault download against curl to files, one at a time:", hlsVault, hlsCurlOne, hlsQtOne,
                   hlsBytes);
        printShare("vault download against curl to files, 4 at once:", hlsVault, hlsCurlFour, hlsQt,
                   hlsBytes);
    }
    if (mp4) {
        std::printf("MP4 lecture, %.0f MiB:\n", double(FileBytes) / (1 << 20));
        for (const Series *series : {&fileCurl, &fileCurlDiscarded, &fileQt, &fileVault})
            printSeries(*series, double(FileBytes));
        printShare("vault download against curl to a file:", fileVault, fileCurl, fileQt, double(FileBytes));
    }
    return 0;
}
