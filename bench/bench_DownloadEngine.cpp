// Times the download engine writing a lecture into the offline vault: 100 MiB of random bytes as
// one MP4 file and as an HLS playlist of 50 segments of 2 MiB, served over HTTPS on loopback by a
// fixture server on a thread of its own, each downloaded by the real manager to its final commit.
// Beside them, in the same run and on the same bytes: a plain copy into the cache folder (256 KiB
// blocks, then a rename) and the network alone (GETs that discard what they read, one for the
// file, four at a time for the segments). While the manager downloads, a 10 ms timer on the
// application's thread measures its longest delay: encryption and writing run on that thread.
// Target: each vault download at least 70% of the network alone. Needs the cache's free-space
// floor plus room for the lecture and its copy on the volume of the temporary folder.
#include "bench/BenchTiming.h"
#include "downloads/DownloadManager.h"
#include "media/CryptoManager.h"
#include "media/HlsPrefetchPolicy.h"
#include "media/MediaTransferCoordinator.h"
#include "media/ResourceCache.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/InMemoryKeychain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <vector>

using quorin::test::FixtureServer;

namespace {

constexpr qint64 LectureBytes = 100LL * 1024 * 1024;
constexpr int Segments = 50;
constexpr qint64 SegmentBytes = LectureBytes / Segments;
constexpr qint64 CopyBlockBytes = 256 * 1024;
constexpr int Rounds = 3;
constexpr double TargetShare = 0.7;
constexpr int TimeoutMs = 600000;

struct Run
{
    bool succeeded = false;
    double seconds = 0;
    double longestTimerDelayMs = 0;
};

double mibPerSecond(double seconds)
{
    return seconds > 0 ? double(LectureBytes) / (1024.0 * 1024.0) / seconds : 0;
}

QByteArray randomLecture()
{
    QByteArray bytes(LectureBytes, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return bytes;
}

QByteArray playlist()
{
    QByteArray text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:0\n";
    for (int index = 0; index < Segments; ++index)
        text += "#EXTINF:4.0,\nseg" + QByteArray::number(index) + ".ts\n";
    return text + "#EXT-X-ENDLIST\n";
}

// The origin, on a thread of its own so that serving costs the application's thread nothing.
class Origin
{
public:
    explicit Origin(const QByteArray &lecture)
    {
        m_thread.start();
        m_anchor.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_anchor,
            [this, lecture] {
                m_server = std::make_unique<FixtureServer>();
                m_server->setKeepLog(false);
                m_server->setHandler(QStringLiteral("/lecture.mp4"),
                                     [lecture](const FixtureServer::Request &) {
                                         return FixtureServer::Response(200, lecture, "video/mp4");
                                     });
                m_server->setHandler(QStringLiteral("/hls/index.m3u8"), [](const FixtureServer::Request &) {
                    return FixtureServer::Response(200, playlist(), "application/vnd.apple.mpegurl");
                });
                for (int index = 0; index < Segments; ++index) {
                    const QByteArray segment = lecture.mid(index * SegmentBytes, SegmentBytes);
                    m_server->setHandler(QStringLiteral("/hls/seg%1.ts").arg(index),
                                         [segment](const FixtureServer::Request &) {
                                             return FixtureServer::Response(200, segment, "video/mp2t");
                                         });
                }
                m_listening = m_server->listen();
                m_base = m_server->url(QStringLiteral("/"));
            },
            Qt::BlockingQueuedConnection);
    }

    ~Origin()
    {
        QMetaObject::invokeMethod(
            &m_anchor, [this] { m_server.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    [[nodiscard]] bool listening() const { return m_listening; }
    [[nodiscard]] QString url(const QString &path) const { return m_base.resolved(QUrl(path)).toString(); }

private:
    QThread m_thread;
    QObject m_anchor;
    std::unique_ptr<FixtureServer> m_server;
    bool m_listening = false;
    QUrl m_base;
};

// The longest gap beyond its interval of a 10 ms timer of the application's thread.
class TimerProbe
{
public:
    TimerProbe()
    {
        m_timer.setInterval(10);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double gap = double(m_clock.nsecsElapsed()) / 1e6;
            m_clock.restart();
            m_longestMs = std::max(m_longestMs, gap - 10.0);
        });
        m_clock.start();
        m_timer.start();
    }

    [[nodiscard]] double longestDelayMs() const { return std::max(0.0, m_longestMs); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_longestMs = 0;
};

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
                         std::fprintf(stderr, "bench_DownloadEngine: %s failed: %s\n", qPrintable(id),
                                      qPrintable(failure.userMessage));
                         loop.quit();
                     });
    QTimer::singleShot(TimeoutMs, &loop, &QEventLoop::quit);
    TimerProbe probe;
    QElapsedTimer clock;
    clock.start();
    manager.startDownload(QStringLiteral("c-bench"), lectureId, url, QStringLiteral("Bench lecture"),
                          QStringLiteral("VIDEO"));
    if (!run.succeeded)
        loop.exec();
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.longestTimerDelayMs = probe.longestDelayMs();
    manager.deleteDownload(lectureId);
    return run;
}

// GETs that read and discard, at most `parallel` in flight.
Run networkAlone(QNetworkAccessManager &network, const QStringList &urls, int parallel)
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
    QElapsedTimer clock;
    clock.start();
    startNext();
    loop.exec();
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.succeeded = failures == 0;
    return run;
}

Run plainCopy(const QByteArray &lecture, const QString &folder)
{
    Run run;
    const QString staging = folder + QStringLiteral("/bench-copy.part");
    const QString target = folder + QStringLiteral("/bench-copy.bin");
    QFile::remove(target);
    QElapsedTimer clock;
    clock.start();
    QFile file(staging);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    for (qint64 offset = 0; written && offset < lecture.size(); offset += CopyBlockBytes) {
        const qint64 length = std::min(CopyBlockBytes, lecture.size() - offset);
        written = file.write(lecture.constData() + offset, length) == length;
    }
    file.close();
    run.succeeded = written && QFile::rename(staging, target);
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    QFile::remove(staging);
    QFile::remove(target);
    return run;
}

struct Series
{
    std::vector<double> seconds;
    std::vector<double> delays;
    bool succeeded = true;

    void add(const Run &run)
    {
        succeeded = succeeded && run.succeeded;
        seconds.push_back(run.seconds);
        delays.push_back(run.longestTimerDelayMs);
    }
    [[nodiscard]] double rate() const { return mibPerSecond(quorin::bench::median(seconds)); }
    [[nodiscard]] double longestDelay() const { return *std::max_element(delays.begin(), delays.end()); }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "bench_DownloadEngine: no temporary folder\n");
        return 1;
    }
    const qint64 needed = HlsPrefetchPolicy::MinimumFreeBytes + 2 * LectureBytes;
    const qint64 available = QStorageInfo(folder.path()).bytesAvailable();
    if (available < needed) {
        std::printf("bench_DownloadEngine: needs %.1f GiB free on the volume of %s, which has %.1f GiB\n",
                    double(needed) / (1 << 30), qPrintable(folder.path()), double(available) / (1 << 30));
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

    const QByteArray lecture = randomLecture();
    Origin origin(lecture);
    if (!origin.listening()) {
        std::fprintf(stderr, "bench_DownloadEngine: the origin cannot listen\n");
        return 1;
    }
    QStringList segmentUrls;
    for (int index = 0; index < Segments; ++index)
        segmentUrls.append(origin.url(QStringLiteral("/hls/seg%1.ts").arg(index)));

    ResourceCache::Settings settings = ResourceCache::Settings::production();
    settings.root = folder.filePath(QStringLiteral("cache"));
    QDir().mkpath(settings.root);
    ResourceCache cache(settings);
    DownloadManager::Configuration managerConfiguration;
    managerConfiguration.cache = &cache;
    managerConfiguration.transferCoordinator = MediaTransferCoordinator::instance();
    DownloadManager manager(managerConfiguration);
    QNetworkAccessManager network;

    Series fileVault, hlsVault, fileNetwork, hlsNetwork, copy;
    for (int round = 0; round < Rounds; ++round) {
        fileNetwork.add(networkAlone(network, {origin.url(QStringLiteral("/lecture.mp4"))}, 1));
        fileVault.add(downloadIntoVault(manager, QStringLiteral("bench-mp4-%1").arg(round),
                                        origin.url(QStringLiteral("/lecture.mp4"))));
        hlsNetwork.add(networkAlone(network, segmentUrls, 4));
        hlsVault.add(downloadIntoVault(manager, QStringLiteral("bench-hls-%1").arg(round),
                                       origin.url(QStringLiteral("/hls/index.m3u8"))));
        copy.add(plainCopy(lecture, settings.root));
    }
    if (!fileVault.succeeded || !hlsVault.succeeded || !fileNetwork.succeeded || !hlsNetwork.succeeded ||
        !copy.succeeded) {
        std::fprintf(stderr, "bench_DownloadEngine: a run failed\n");
        return 1;
    }

    std::printf("100 MiB, median of %d rounds (MiB/s)\n", Rounds);
    std::printf("  network alone, one GET:              %8.1f\n", fileNetwork.rate());
    std::printf("  network alone, 50 segments, 4 at once: %6.1f\n", hlsNetwork.rate());
    std::printf("  plain copy into the cache folder:    %8.1f\n", copy.rate());
    std::printf("  vault download, MP4:                 %8.1f  (%.0f%% of the network alone; longest 10 ms "
                "timer delay %.1f ms)\n",
                fileVault.rate(), 100.0 * fileVault.rate() / fileNetwork.rate(), fileVault.longestDelay());
    std::printf("  vault download, HLS:                 %8.1f  (%.0f%% of the network alone; longest 10 ms "
                "timer delay %.1f ms)\n",
                hlsVault.rate(), 100.0 * hlsVault.rate() / hlsNetwork.rate(), hlsVault.longestDelay());
    const bool met = fileVault.rate() >= TargetShare * fileNetwork.rate() &&
                     hlsVault.rate() >= TargetShare * hlsNetwork.rate();
    std::printf("target: each vault download at least %.0f%% of the network alone: %s\n", TargetShare * 100,
                met ? "met" : "not met");
    return 0;
}
