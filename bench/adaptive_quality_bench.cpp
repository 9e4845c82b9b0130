// Auto quality over a whole lecture: the stream controller plays a 600 s AES-128 master of three
// renditions (made by bench/make-long-lecture) with a real QMediaPlayer through the local proxy,
// from an HTTPS fixture origin behind a link that hands its bytes over at one steady rate, shared
// by every connection. It opens the lecture as the lecture page does (the master attached, its
// qualities discovered at once) and plays it to the end, then prints how often Auto switched,
// how often playback buffered, how long the restores of the switches held playback, and how long
// each rendition played.
//
// Usage: adaptive_quality_bench [--seconds N] [--rate-kbps K] [--slow-first S]
//   --seconds N     play N seconds of the lecture (default: all of it)
//   --rate-kbps K   the link's rate (default: 2.4 times the middle rendition's BANDWIDTH, fast
//                   enough for the middle rendition and short of what a step to the top needs)
//   --slow-first S  for the first S seconds the link runs at half the middle rendition's BANDWIDTH,
//                   then at 3 times the top's: Auto must step down, then climb to the top
// Prints figures only, never a gate.
#include "ProxySignalLog.h"
#include "ProxyTestSession.h"
#include "app/DiagnosticLogger.h"
#include "bench/BenchWatchdog.h"
#include "hlsproxy/HlsProxyServer.h"
#include "media/HlsManifest.h"
#include "playback/StreamController.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/LogRecorder.h"
#include "testsupport/RealPlayerEnvironment.h"
#include "testsupport/ThrottledRelay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMap>
#include <QMediaPlayer>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>
#include <cstdio>

using quorin::test::FixtureServer;
using quorin::test::LogRecorder;
using quorin::test::ThrottledRelay;

namespace {

const QString kMaster = QStringLiteral("/lecture/master.m3u8");

struct Options
{
    qint64 seconds = 0;
    qint64 rateKbps = 0;
    qint64 slowFirstSeconds = 0;
};

Options parse(const QStringList &arguments)
{
    Options options;
    for (qsizetype at = 0; at + 1 < arguments.size(); ++at) {
        const qint64 value = arguments.at(at + 1).toLongLong();
        if (arguments.at(at) == QLatin1String("--seconds"))
            options.seconds = value;
        else if (arguments.at(at) == QLatin1String("--rate-kbps"))
            options.rateKbps = value;
        else if (arguments.at(at) == QLatin1String("--slow-first"))
            options.slowFirstSeconds = value;
    }
    return options;
}

// What the controller did while the lecture played, read from its signals on the bench's clock.
class Watch : public QObject
{
public:
    Watch(StreamController *controller, QMediaPlayer *player)
        : m_controller(controller)
        , m_player(player)
    {
        m_clock.start();
        connect(controller, &StreamController::bufferingChanged, this, &Watch::onBuffering);
        connect(controller, &StreamController::restorationActiveChanged, this, &Watch::onRestoration);
        connect(controller, &StreamController::qualityStateChanged, this, &Watch::onQuality);
        connect(controller, &StreamController::playbackFailure, this,
                [this](const QString &code) { m_failure = code; });
        connect(player, &QMediaPlayer::positionChanged, this, &Watch::onPosition);
    }

    // Buffering that a switch's restore shows is the restore's; the rest is the player starving.
    int bufferingEpisodes = 0;
    qint64 bufferingMs = 0;
    int restores = 0;
    qint64 restoringMs = 0;
    QMap<QString, qint64> playedMs;
    QStringList renditions;

    [[nodiscard]] QString failure() const { return m_failure; }
    // The furthest the lecture played; a stopped player reads 0 again.
    [[nodiscard]] qint64 reachedMs() const { return m_reachedMs; }

    void finish()
    {
        if (m_bufferingSince >= 0)
            bufferingMs += m_clock.elapsed() - m_bufferingSince;
    }

private:
    void onBuffering()
    {
        if (m_controller->buffering() && !m_controller->restoring()) {
            ++bufferingEpisodes;
            m_bufferingSince = m_clock.elapsed();
        } else if (!m_controller->buffering() && m_bufferingSince >= 0) {
            bufferingMs += m_clock.elapsed() - m_bufferingSince;
            m_bufferingSince = -1;
        }
    }

    void onRestoration()
    {
        if (m_controller->restoring()) {
            m_restoringSince = m_clock.elapsed();
            return;
        }
        if (m_restoringSince < 0)
            return;
        ++restores;
        restoringMs += m_clock.elapsed() - m_restoringSince;
        m_restoringSince = -1;
    }

    void onQuality()
    {
        const QString playing = m_controller->playingRendition();
        if (playing != m_current && !playing.isEmpty())
            renditions.append(playing);
        m_current = playing;
    }

    // Playback moving on counts for the rendition that plays; a seek back or a restore's reload
    // counts nothing.
    void onPosition(qint64 positionMs)
    {
        const qint64 step = positionMs - m_lastPositionMs;
        m_lastPositionMs = positionMs;
        if (step <= 0 || step > 2000 || m_current.isEmpty())
            return;
        playedMs[m_current] += step;
        m_reachedMs = std::max(m_reachedMs, positionMs);
    }

    StreamController *m_controller;
    QMediaPlayer *m_player;
    QElapsedTimer m_clock;
    qint64 m_bufferingSince = -1;
    qint64 m_restoringSince = -1;
    QString m_current;
    qint64 m_lastPositionMs = 0;
    qint64 m_reachedMs = 0;
    QString m_failure;
};

QList<HlsVariant> renditionsOf(const QString &folder)
{
    QFile master(folder + QStringLiteral("/master.m3u8"));
    if (!master.open(QIODevice::ReadOnly))
        return {};
    const HlsManifest::Result parsed =
        HlsManifest::parse(master.readAll(), QUrl(QStringLiteral("https://localhost") + kMaster));
    return parsed.valid && parsed.master ? parsed.variants : QList<HlsVariant>{};
}

} // namespace

int main(int argc, char **argv)
{
    quorin::test::prepareRealPlayerEnvironment();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const Options options = parse(application.arguments());
    // A run that hangs ends with a failure: the lecture plays in real time, then a margin.
    const quorin::bench::Watchdog watchdog("adaptive_quality_bench",
                                           std::chrono::seconds(std::max<qint64>(options.seconds, 600)) +
                                               std::chrono::minutes(15));
    const QString folder = QStringLiteral(QUORIN_BENCH_LECTURE);
    QList<HlsVariant> variants = renditionsOf(folder);
    if (variants.size() != 3) {
        std::printf("adaptive_quality_bench: no lecture of three renditions at %s\n", qPrintable(folder));
        return 1;
    }
    std::sort(variants.begin(), variants.end(),
              [](const HlsVariant &a, const HlsVariant &b) { return a.bandwidth < b.bandwidth; });

    DiagnosticLogger::initialize();
    HlsProxyServer *proxy = ProxySignalLog::trustingServer();
    if (!proxy || !ProxyTestSession::prepareVault()) {
        std::printf("adaptive_quality_bench: the proxy or the vault did not start\n");
        return 1;
    }
    FixtureServer origin;
    origin.setKeepLog(false);
    origin.serveDirectory(QStringLiteral("/lecture/"), folder);
    if (!origin.listen()) {
        std::printf("adaptive_quality_bench: the origin did not start\n");
        return 1;
    }
    ThrottledRelay link(origin.port());
    if (!link.listen()) {
        std::printf("adaptive_quality_bench: the link did not start\n");
        return 1;
    }
    const qint64 middle = variants.at(1).bandwidth;
    const qint64 top = variants.at(2).bandwidth;
    const qint64 steadyBps = options.rateKbps > 0 ? options.rateKbps * 1000 : middle * 24 / 10;
    const bool recovering = options.slowFirstSeconds > 0;
    link.setRate(recovering ? middle / 2 : steadyBps);

    LogRecorder recorder;
    StreamController controller{StreamControllerSettings{}};
    QMediaPlayer player;
    QVideoSink sink;
    player.setVideoSink(&sink);
    Watch watch(&controller, &player);
    const QString master = QStringLiteral("https://localhost:%1%2").arg(link.port()).arg(kMaster);

    QElapsedTimer wall;
    wall.start();
    controller.attachStream(&player, master, QStringLiteral("bench-lecture"));
    controller.discoverQualities(master);
    bool sped = false;
    const auto ended = [&] {
        if (recovering && !sped && wall.elapsed() >= options.slowFirstSeconds * 1000) {
            sped = true;
            link.setRate(top * 3);
        }
        const qint64 duration = player.duration();
        const bool atEnd = player.mediaStatus() == QMediaPlayer::EndOfMedia ||
                           (duration > 0 && player.position() >= duration - 500);
        const bool enough = options.seconds > 0 && watch.reachedMs() >= options.seconds * 1000;
        return atEnd || enough || !watch.failure().isEmpty() || player.error() != QMediaPlayer::NoError;
    };
    // Bounded only so that a run that stopped playing ends: twice the lecture, and ten minutes more.
    (void)QTest::qWaitFor(ended, int(2 * 600000 + 600000));
    watch.finish();
    const double minutes = double(watch.reachedMs()) / 60000.0;
    const auto steps = recorder.withEvent(QStringLiteral("auto_quality_recommendation"));
    player.stop();
    controller.abortStream(&player, QStringLiteral("stop"));

    std::printf("Auto quality over a lecture through a throttled origin (GStreamer, real time)\n");
    std::printf("  renditions (BANDWIDTH)     %s %lld, %s %lld, %s %lld bit/s\n",
                qPrintable(variants.at(0).label), variants.at(0).bandwidth, qPrintable(variants.at(1).label),
                middle, qPrintable(variants.at(2).label), top);
    if (recovering)
        std::printf("  link                       %lld bit/s for %lld s, then %lld bit/s\n", middle / 2,
                    options.slowFirstSeconds, top * 3);
    else
        std::printf("  link                       %lld bit/s, steady (%.2f x the middle rendition)\n",
                    steadyBps, double(steadyBps) / double(middle));
    std::printf("  played                     %.1f s of the lecture in %.1f s\n",
                double(watch.reachedMs()) / 1000, double(wall.elapsed()) / 1000);
    if (!watch.failure().isEmpty())
        std::printf("  ended by the failure       %s\n", qPrintable(watch.failure()));
    std::printf("  Auto switches              %lld (%.2f per minute)\n", qlonglong(steps.size()),
                minutes > 0 ? double(steps.size()) / minutes : 0.0);
    std::printf("  renditions in turn         %s\n",
                qPrintable(watch.renditions.join(QStringLiteral(" -> "))));
    std::printf("  buffering episodes         %d (%.1f s in all)\n", watch.bufferingEpisodes,
                double(watch.bufferingMs) / 1000);
    std::printf("  restores (the start's too) %d (%.1f s of playback held)\n", watch.restores,
                double(watch.restoringMs) / 1000);
    for (auto it = watch.playedMs.cbegin(); it != watch.playedMs.cend(); ++it)
        std::printf("  played at %-16s %.1f s\n", qPrintable(it.key()), double(it.value()) / 1000);
    return 0;
}
