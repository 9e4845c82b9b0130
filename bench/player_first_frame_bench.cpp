// The lecture page's way to its first picture: the real page, offscreen, on the playback test
// set-up's parts (the stream controller, the loopback proxy and GStreamer), playing the AES-128
// master from an in-process HTTPS fixture origin. Each run times the push of the page to the
// session's open (the surface loads asynchronously) and the open to the first decoded frame, with
// the proxy's cache empty (a new lecture each run) and warm (the same lecture again), then a seek
// of the paused lecture to the next frame. Beside it, in the same run, a bare QMediaPlayer plays
// the same master straight from a plain-HTTP origin, as hls_proxy_bench does, and through the
// proxy alone (a session registered as the controller registers one, the same TLS origin and
// cache). The page's goal, printed as a ratio (at most 1), is an open to its first frame within
// three times the bare player's plus the proxy's own. Medians of five runs; prints figures only,
// never a gate.
#include "bench/BenchTiming.h"
#include "bench/QmlBenchScene.h"
#include "hlsproxy/HlsProxyServer.h"
#include "hlsproxy/ProxySessionFactory.h"
#include "media/CryptoManager.h"
#include "testsupport/FixturePaths.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/PlayerTestSetup.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <QVideoFrame>
#include <QVideoSink>
#include <cstdio>
#include <vector>

using quorin::test::FixtureServer;

namespace {

constexpr int kRuns = 5;
constexpr int kTimeoutMs = 60000;
const QString kMaster = QStringLiteral("/media/playback/master/master.m3u8");

struct PageRun
{
    double pushToOpenMs = -1;
    double openToFrameMs = -1;
    double seekToFrameMs = -1;
};

// Milliseconds from the start of the timer to the first valid frame the sink shows; -1 when none
// came in time.
double untilFrame(QVideoSink *sink, const QElapsedTimer &timer)
{
    double at = -1;
    QEventLoop loop;
    QObject::connect(sink, &QVideoSink::videoFrameChanged, &loop, [&](const QVideoFrame &frame) {
        if (frame.isValid() && at < 0) {
            at = double(timer.nsecsElapsed()) / 1e6;
            loop.quit();
        }
    });
    QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return at;
}

class Bench
{
public:
    explicit Bench(QQuickWindow *scene)
        : m_scene(scene)
    {
    }

    [[nodiscard]] QQuickItem *page() const { return m_scene->property("page").value<QQuickItem *>(); }

    PageRun runPage(const QString &lectureId, bool seekAfterwards)
    {
        PageRun run;
        QElapsedTimer timer;
        QEventLoop opened;
        QTimer::singleShot(kTimeoutMs, &opened, &QEventLoop::quit);
        timer.start();
        QMetaObject::invokeMethod(m_scene, "openLecture", Q_ARG(QVariant, kMaster),
                                  Q_ARG(QVariant, lectureId));
        QQuickItem *lecturePage = page();
        if (!lecturePage)
            return run;
        // The page's open names the session's generation it left.
        QObject::connect(lecturePage, SIGNAL(openedGenerationChanged()), &opened, SLOT(quit()));
        opened.exec();
        run.pushToOpenMs = double(timer.nsecsElapsed()) / 1e6;
        QVideoSink *sink = sinkOf(lecturePage);
        if (!sink)
            return run;
        QElapsedTimer fromOpen;
        fromOpen.start();
        run.openToFrameMs = untilFrame(sink, fromOpen);
        if (seekAfterwards)
            run.seekToFrameMs = seekToFrame(lecturePage, sink);
        QMetaObject::invokeMethod(m_scene, "leave");
        if (!QTest::qWaitFor([this] { return page() == nullptr; }, kTimeoutMs))
            std::printf("player_first_frame_bench: the page did not leave\n");
        return run;
    }

    // Paused a second in, a seek half-way: the frame the seek brings.
    double seekToFrame(QQuickItem *lecturePage, QVideoSink *sink)
    {
        auto *player = lecturePage->property("mediaPlayer").value<QMediaPlayer *>();
        if (!player || !QTest::qWaitFor([player] { return player->position() > 1000; }, kTimeoutMs))
            return -1;
        QMetaObject::invokeMethod(m_scene, "togglePlayback");
        if (!QTest::qWaitFor([player] { return player->playbackState() == QMediaPlayer::PausedState; },
                             kTimeoutMs))
            return -1;
        QTest::qWait(300);
        QElapsedTimer timer;
        timer.start();
        QMetaObject::invokeMethod(m_scene, "seek", Q_ARG(QVariant, qlonglong(6000)));
        return untilFrame(sink, timer);
    }

    // A bare player through the proxy alone: its own session, registered as the stream controller
    // registers one, for the lecture's master on the page's origin.
    static double proxyFirstFrameMs(const QString &masterUrl, const QString &lectureId)
    {
        HlsProxyServer *server = HlsProxyServer::instance();
        quorin::ProxySessionFactory::Request request;
        request.playlistUrl = masterUrl;
        request.lectureId = lectureId;
        request.generation = 1;
        request.masterIv = CryptoManager::instance()->getOrCreateMasterIv(lectureId);
        request.firstVariantOnly = true;
        const std::optional<quorin::ProxySessionFactory::Session> session =
            quorin::ProxySessionFactory::create(*server, request);
        if (!session)
            return -1;
        const double at = bareFirstFrameMs(QUrl(session->loopbackUrl));
        server->unregisterSession(session->sessionId, QStringLiteral("navigation"));
        return at;
    }

    // setSource() and play() to the first frame of a bare player.
    static double bareFirstFrameMs(const QUrl &source)
    {
        QMediaPlayer player;
        QVideoSink sink;
        player.setVideoSink(&sink);
        QElapsedTimer timer;
        timer.start();
        player.setSource(source);
        player.play();
        const double at = untilFrame(&sink, timer);
        player.stop();
        player.setSource(QUrl());
        return at;
    }

private:
    static QVideoSink *sinkOf(QQuickItem *lecturePage)
    {
        auto *surface = lecturePage->property("loadedPlayerItem").value<QQuickItem *>();
        QObject *output = surface ? surface->property("videoOutput").value<QObject *>() : nullptr;
        return output ? output->property("videoSink").value<QVideoSink *>() : nullptr;
    }

    QQuickWindow *m_scene;
};

double medianOf(const std::vector<PageRun> &runs, double PageRun::*figure)
{
    std::vector<double> values;
    for (const PageRun &run : runs) {
        if (run.*figure >= 0)
            values.push_back(run.*figure);
    }
    return values.empty() ? -1 : quorin::bench::median(values);
}

double sumMedian(const std::vector<PageRun> &runs)
{
    std::vector<double> values;
    for (const PageRun &run : runs) {
        if (run.pushToOpenMs >= 0 && run.openToFrameMs >= 0)
            values.push_back(run.pushToOpenMs + run.openToFrameMs);
    }
    return values.empty() ? -1 : quorin::bench::median(values);
}

void printPage(const char *label, const std::vector<PageRun> &runs, double bare, double proxy)
{
    const double total = sumMedian(runs);
    const double openToFrame = medianOf(runs, &PageRun::openToFrameMs);
    const double goal = 3 * bare + proxy;
    std::printf("  %s\n", label);
    std::printf("    runs (push -> open + open -> frame)");
    for (const PageRun &run : runs)
        std::printf(" %.0f+%.0f", run.pushToOpenMs, run.openToFrameMs);
    std::printf("\n");
    std::printf("    push -> open                        %8.1f ms\n", medianOf(runs, &PageRun::pushToOpenMs));
    std::printf("    open -> first frame                 %8.1f ms\n",
                medianOf(runs, &PageRun::openToFrameMs));
    std::printf("    push -> first frame                 %8.1f ms\n", total);
    std::printf("    page / bare player                  %8.2f\n",
                bare > 0 && total > 0 ? total / bare : 0.0);
    std::printf("    open -> frame / (3 x bare + proxy)  %8.2f   (goal: at most 1; %.1f ms)\n",
                goal > 0 && openToFrame > 0 ? openToFrame / goal : 0.0, goal);
}

} // namespace

int main(int argc, char **argv)
{
    // Its own folders: the set-up writes preferences, learning records and a vault.
    QTemporaryDir home;
    quorin::bench::useOwnFolders(home);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
        qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
    // GStreamer's own debug output would print the loopback URLs, which carry session ids.
    qunsetenv("GST_DEBUG");
    QGuiApplication application(argc, argv);
    quorin::test::PlayerTestSetup setup;
    setup.applicationAvailable();
    FixtureServer plainOrigin{FixtureServer::Transport::PlainHttp};
    plainOrigin.serveDirectory(QStringLiteral("/media/"), quorin::test::FixturePaths::mediaFolder());
    if (!plainOrigin.listen()) {
        std::printf("player_first_frame_bench: the plain origin did not start\n");
        return 1;
    }
    int status = 0;
    {
        QQmlApplicationEngine engine;
        setup.qmlEngineAvailable(&engine);
        engine.load(QUrl::fromLocalFile(QStringLiteral(QUORIN_BENCH_SCENE)));
        auto *scene = engine.rootObjects().isEmpty()
                          ? nullptr
                          : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        if (!scene) {
            std::printf("player_first_frame_bench: the scene did not load\n");
            status = 1;
        } else {
            Bench bench(scene);
            std::vector<PageRun> cold, warm;
            QString lecture;
            for (int run = 0; run < kRuns; ++run) {
                lecture = QUuid::createUuid().toString(QUuid::WithoutBraces);
                cold.push_back(bench.runPage(lecture, true));
            }
            // The same lecture again: its playlists, key and segments are in the proxy's cache.
            for (int run = 0; run < kRuns; ++run)
                warm.push_back(bench.runPage(lecture, false));
            std::vector<double> bare, proxyCold, proxyWarm;
            for (int run = 0; run < kRuns; ++run)
                bare.push_back(Bench::bareFirstFrameMs(plainOrigin.url(kMaster)));
            QVariant master;
            QMetaObject::invokeMethod(scene, "fixtureUrl", Q_RETURN_ARG(QVariant, master),
                                      Q_ARG(QVariant, kMaster));
            QString proxyLecture;
            for (int run = 0; run < kRuns; ++run) {
                proxyLecture = QUuid::createUuid().toString(QUuid::WithoutBraces);
                proxyCold.push_back(Bench::proxyFirstFrameMs(master.toString(), proxyLecture));
            }
            for (int run = 0; run < kRuns; ++run)
                proxyWarm.push_back(Bench::proxyFirstFrameMs(master.toString(), proxyLecture));
            const double bareMedian = quorin::bench::median(bare);
            const double proxyColdMedian = quorin::bench::median(proxyCold);
            const double proxyWarmMedian = quorin::bench::median(proxyWarm);

            std::printf(
                "lecture page to its first frame (AES-128 master, %d runs each, GStreamer, median ms)\n",
                kRuns);
            printPage("page, proxy cache empty (TLS origin)", cold, bareMedian, proxyColdMedian);
            printPage("page, proxy cache warm", warm, bareMedian, proxyWarmMedian);
            std::printf("  bare QMediaPlayer, plain-HTTP origin   %8.1f ms\n", bareMedian);
            std::printf("  bare QMediaPlayer through the proxy    %8.1f ms cold, %.1f ms warm\n",
                        proxyColdMedian, proxyWarmMedian);
            std::printf("  seek of the paused page -> next frame  %8.1f ms\n",
                        medianOf(cold, &PageRun::seekToFrameMs));
        }
    }
    setup.cleanupTestCase();
    return status;
}
