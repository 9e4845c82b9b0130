// The lecture page's way to its first picture: the real page, offscreen, on the playback test
// set-up's parts (the stream controller, the loopback proxy and GStreamer), playing the AES-128
// master from an in-process HTTPS fixture origin. Each run times the push of the page to the
// session's open (the surface loads asynchronously) and the open to the first decoded frame, with
// the proxy's cache empty (a new lecture each run) and warm (the same lecture again), then a seek
// of the paused lecture to the next frame.
//
// The first lecture of a process pays for what the process sets up once; the runs after it do not.
// Every part therefore runs in a fresh process of its own, and the first open is printed beside the
// median of the later ones: once as the client opened it before (no warm-up), and once for each
// lead the student may give the start-up's lecture warm-up: the first lecture opened 0, 1 and 3 s
// after a page of lectures showed (the warm-up starts then), with the time from that intent to the
// warm-up's end and the GUI thread's longest turn while its preload ran on its thread (what the page
// that showed the lectures meets first) and while its steps on the GUI thread ran, beside the
// longest turn of the process without a warm-up, quiet for 3 s after its later lectures.
// The goal, printed as a ratio (at most 1), is a first open within twice a later one. The variants run in
// alternating rounds (--rounds, 6 by default), each in a fresh process; the rounds after the first skip the
// anchors and the proxy's warm cache.
//
// Beside it, the anchor: a bare QMediaPlayer playing the rendition the page plays (360p: Auto
// starts the page there) straight from a plain-HTTP origin, as hls_proxy_bench does, first in a
// fresh process of its own (its first use) and then again (its median), and, in the page's process
// after the pages, through the proxy alone (a session registered as the controller registers one,
// the same TLS origin and cache). The page's later opens aim at their first frame within three
// times the bare player's plus the proxy's own, also printed as a ratio.
//
// The GStreamer plugin registry is the build folder's, as the tests' is: a fresh home's empty
// registry has GStreamer load every installed plugin to write it, seconds a student pays once after
// installing, not once per process. Every wait has an outer limit (bench/BenchWatchdog.h): a run
// that hangs ends with a failure and the stacks of its threads. Prints figures only; never a gate.
//
// Then the idle client's resident memory: the client's own start-up and window (its sign-in page,
// no backend) in a process of its own, at its first frame + 1.4 s and once idle after 15 s, beside
// a minimal Qt Quick Controls window idle as long (goal: idle within 1.05 times its memory at the
// first sample), and beside the client as it was before the warm-up waited for intent: its warm-up
// started 1.5 s after the first frame (--as-before: the bench tells the intent then), with where
// that warm-up's growth lies: libraries' written pages, malloc's arenas in use, the rest.
//
// Usage: player_first_frame_bench [--rounds N]; one part alone (what a profiler should watch):
// player_first_frame_bench page [--no-warm-up | --after-intent MS] [--first-and-later] | bare |
// idle-client [--as-before] | idle-minimal
#include "app/LectureIntent.h"
#include "app/MallocTuning.h"
#include "app/startup/LectureWarmUp.h"
#include "app/startup/StartupSequence.h"
#include "bench/BenchTiming.h"
#include "bench/BenchWatchdog.h"
#include "bench/MachineLoad.h"
#include "bench/ProcessFootprint.h"
#include "bench/QmlBenchScene.h"
#include "hlsproxy/HlsProxyServer.h"
#include "hlsproxy/ProxySessionFactory.h"
#include "media/CryptoManager.h"
#include "testsupport/FixturePaths.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/InMemoryKeychain.h"
#include "testsupport/PlayerTestSetup.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QPointer>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <QVideoFrame>
#include <QVideoSink>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using quorin::test::FixtureServer;

namespace {

constexpr const char *kBenchName = "player_first_frame_bench";
constexpr int kRuns = 5;
// Each wait of a run is bounded by this; the watchdog's limit of a step lies beyond it.
constexpr int kTimeoutMs = 60000;
constexpr auto kStepLimit = 120s;
// A part in its own process: every step of it bounded, so the whole is too.
constexpr auto kPartLimit = 15min;
const QString kMaster = QStringLiteral("/media/playback/master/master.m3u8");
const QString kRendition = QStringLiteral("/media/playback/master/360p/index.m3u8");

quorin::bench::Watchdog *watchdog = nullptr;

void step(const std::string &what, std::chrono::seconds limit = kStepLimit)
{
    if (watchdog)
        watchdog->step(what, limit);
}

// A figure for the whole run's summary, read back from the part's output by the first process.
void report(const char *name, double value)
{
    std::printf("figure %s %.1f\n", name, value);
}

struct PageRun
{
    double pushToOpenMs = -1;
    double openToFrameMs = -1;
    double seekToFrameMs = -1;

    [[nodiscard]] double totalMs() const
    {
        return pushToOpenMs >= 0 && openToFrameMs >= 0 ? pushToOpenMs + openToFrameMs : -1;
    }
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

double medianOf(const std::vector<double> &values)
{
    std::vector<double> valid;
    for (double value : values) {
        if (value >= 0)
            valid.push_back(value);
    }
    return valid.empty() ? -1 : quorin::bench::median(valid);
}

double medianOf(const std::vector<PageRun> &runs, double (PageRun::*figure)() const)
{
    std::vector<double> values;
    for (const PageRun &run : runs)
        values.push_back((run.*figure)());
    return medianOf(values);
}

double medianOf(const std::vector<PageRun> &runs, double PageRun::*figure)
{
    std::vector<double> values;
    for (const PageRun &run : runs)
        values.push_back(run.*figure);
    return medianOf(values);
}

// setSource() and play() to the first frame of a bare player, then its stop.
double bareFirstFrameMs(const QUrl &source, const std::string &what)
{
    QMediaPlayer player;
    QVideoSink sink;
    player.setVideoSink(&sink);
    QElapsedTimer timer;
    timer.start();
    step(what + ": the first frame");
    player.setSource(source);
    player.play();
    const double at = untilFrame(&sink, timer);
    step(what + ": the stop");
    player.stop();
    player.setSource(QUrl());
    return at;
}

// The GUI thread's longest time without turning its event loop (nested loops included), from a
// 5 ms tick, in phases: each take() gives the longest since the previous one.
class TurnWatch
{
public:
    TurnWatch()
    {
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(5);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, double(m_sinceTick.nsecsElapsed()) / 1e6);
            m_sinceTick.restart();
        });
        m_sinceTick.start();
        m_tick.start();
    }

    double take() { return std::exchange(m_longest, 0.0); }

private:
    QTimer m_tick;
    QElapsedTimer m_sinceTick;
    double m_longest = 0;
};

class PagePart
{
public:
    explicit PagePart(QQuickWindow *scene)
        : m_scene(scene)
    {
    }

    [[nodiscard]] QQuickItem *page() const { return m_scene->property("page").value<QQuickItem *>(); }

    PageRun runPage(const QString &lectureId, bool seekAfterwards, const std::string &what)
    {
        PageRun run;
        QElapsedTimer timer;
        QEventLoop opened;
        QTimer::singleShot(kTimeoutMs, &opened, &QEventLoop::quit);
        step(what + ": the push");
        timer.start();
        QMetaObject::invokeMethod(m_scene, "openLecture", Q_ARG(QVariant, kMaster),
                                  Q_ARG(QVariant, lectureId));
        QQuickItem *lecturePage = page();
        if (!lecturePage)
            return run;
        // The page's open names the session's generation it left.
        QObject::connect(lecturePage, SIGNAL(openedGenerationChanged()), &opened, SLOT(quit()));
        step(what + ": the open");
        opened.exec();
        run.pushToOpenMs = double(timer.nsecsElapsed()) / 1e6;
        QVideoSink *sink = sinkOf(lecturePage);
        if (!sink)
            return run;
        QElapsedTimer fromOpen;
        fromOpen.start();
        step(what + ": the first frame");
        run.openToFrameMs = untilFrame(sink, fromOpen);
        if (seekAfterwards)
            run.seekToFrameMs = seekToFrame(lecturePage, sink, what);
        step(what + ": the leave");
        QMetaObject::invokeMethod(m_scene, "leave");
        if (!QTest::qWaitFor([this] { return page() == nullptr; }, kTimeoutMs))
            std::printf("%s: the page did not leave\n", kBenchName);
        return run;
    }

    // Paused a second in, a seek half-way: the frame the seek brings.
    double seekToFrame(QQuickItem *lecturePage, QVideoSink *sink, const std::string &what)
    {
        step(what + ": the seek");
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
        const double at = bareFirstFrameMs(QUrl(session->loopbackUrl), "the bare player through the proxy");
        server->unregisterSession(session->sessionId, QStringLiteral("navigation"));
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

void printPageRuns(const char *label, const PageRun &first, const std::vector<PageRun> &later, double bare,
                   double proxy)
{
    const double openToFrame = medianOf(later, &PageRun::openToFrameMs);
    const double goal = 3 * bare + proxy;
    std::printf("  %s\n", label);
    std::printf("    runs (push -> open + open -> frame)");
    if (first.totalMs() >= 0)
        std::printf(" first %.0f+%.0f, then", first.pushToOpenMs, first.openToFrameMs);
    for (const PageRun &run : later)
        std::printf(" %.0f+%.0f", run.pushToOpenMs, run.openToFrameMs);
    std::printf("\n");
    std::printf("    push -> open (median)               %8.1f ms\n",
                medianOf(later, &PageRun::pushToOpenMs));
    std::printf("    open -> first frame (median)        %8.1f ms\n", openToFrame);
    std::printf("    push -> first frame (median)        %8.1f ms\n", medianOf(later, &PageRun::totalMs));
    std::printf("    open -> frame / (3 x bare + proxy)  %8.2f   (goal: at most 1; %.1f ms)\n",
                goal > 0 && openToFrame > 0 ? openToFrame / goal : 0.0, goal);
}

// After the later lectures: the same lecture again from the proxy's warm cache, the bare player
// and the proxy alone, the anchors of the later lectures.
void runAnchors(PagePart &part, QQuickWindow &scene, FixtureServer &plainOrigin, const QString &lecture,
                const PageRun &first, const std::vector<PageRun> &cold)
{
    std::vector<PageRun> warmCache;
    // The same lecture again: its playlists, key and segments are in the proxy's cache.
    for (int run = 0; run < kRuns; ++run)
        warmCache.push_back(part.runPage(lecture, false, "lecture " + std::to_string(run + 2) + " again"));
    std::vector<double> bare, proxyCold, proxyWarm;
    for (int run = 0; run < kRuns; ++run)
        bare.push_back(bareFirstFrameMs(plainOrigin.url(kRendition), "the bare player"));
    QVariant master;
    QMetaObject::invokeMethod(&scene, "fixtureUrl", Q_RETURN_ARG(QVariant, master), Q_ARG(QVariant, kMaster));
    QString proxyLecture;
    for (int run = 0; run < kRuns; ++run) {
        proxyLecture = QUuid::createUuid().toString(QUuid::WithoutBraces);
        proxyCold.push_back(PagePart::proxyFirstFrameMs(master.toString(), proxyLecture));
    }
    for (int run = 0; run < kRuns; ++run)
        proxyWarm.push_back(PagePart::proxyFirstFrameMs(master.toString(), proxyLecture));
    const double bareMedian = medianOf(bare);

    printPageRuns("later lectures, proxy cache empty (TLS origin)", first, cold, bareMedian,
                  medianOf(proxyCold));
    printPageRuns("later lectures, proxy cache warm", PageRun{}, warmCache, bareMedian, medianOf(proxyWarm));
    std::printf("  bare QMediaPlayer, plain-HTTP origin, warm process  %8.1f ms\n", bareMedian);
    std::printf("  bare QMediaPlayer through the proxy    %8.1f ms cold, %.1f ms warm\n", medianOf(proxyCold),
                medianOf(proxyWarm));
    std::printf("  seek of the paused page -> next frame  %8.1f ms\n",
                medianOf(cold, &PageRun::seekToFrameMs));
    report("bare_later", bareMedian);
}

// The page in this process: its first open (without a warm-up, or `intentLeadMs` after a page of
// lectures showed, the lecture warm-up starting then), the later ones, then (unless firstAndLater)
// the proxy's warm cache, the bare player and the proxy alone beside them.
int runPagePart(std::optional<int> intentLeadMs, bool firstAndLater)
{
    quorin::test::PlayerTestSetup setup;
    setup.applicationAvailable();
    FixtureServer plainOrigin{FixtureServer::Transport::PlainHttp};
    plainOrigin.serveDirectory(QStringLiteral("/media/"), quorin::test::FixturePaths::mediaFolder());
    if (!plainOrigin.listen()) {
        std::printf("%s: the plain origin did not start\n", kBenchName);
        return 1;
    }
    int status = 0;
    {
        QQmlApplicationEngine engine;
        setup.qmlEngineAvailable(&engine);
        step("the scene's load");
        engine.load(QUrl::fromLocalFile(QStringLiteral(QUORIN_BENCH_SCENE)));
        auto *scene = engine.rootObjects().isEmpty()
                          ? nullptr
                          : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        if (!scene) {
            std::printf("%s: the scene did not load\n", kBenchName);
            status = 1;
        } else {
            // As the start-up makes it: waiting for the process's intent, which the lecture page tells
            // as it opens, without a settle.
            quorin::LectureIntent &intent = *quorin::LectureIntent::instance();
            std::optional<quorin::LectureWarmUp> warm;
            QElapsedTimer sinceIntent;
            double intentToFinishedMs = -1;
            // The longest turns while the warm-up's preload ran on its thread (what the page that
            // showed the lectures meets first), then while its steps on the GUI thread ran.
            double preloadTurn = -1;
            double stepsTurn = -1;
            TurnWatch turns;
            if (intentLeadMs) {
                warm.emplace(engine, *scene, intent);
                QObject::connect(&*warm, &quorin::LectureWarmUp::preloadedElementsChanged, qApp,
                                 [&] { preloadTurn = turns.take(); });
                QObject::connect(&*warm, &quorin::LectureWarmUp::finishedChanged, qApp, [&] {
                    intentToFinishedMs = double(sinceIntent.nsecsElapsed()) / 1e6;
                    stepsTurn = turns.take();
                });
                step("the intent and its lead");
                sinceIntent.start();
                (void)turns.take();
                intent.lecturesShown();
            }
            if (intentLeadMs && *intentLeadMs > 0) {
                const QDeadlineTimer leadEnds(*intentLeadMs);
                (void)QTest::qWaitFor([&leadEnds] { return leadEnds.hasExpired(); },
                                      *intentLeadMs + kTimeoutMs);
            }
            PagePart part(scene);
            // The first lecture of the process, with the proxy's cache empty.
            const PageRun first =
                part.runPage(QUuid::createUuid().toString(QUuid::WithoutBraces), false, "the first lecture");
            if (warm) {
                // The later lectures are measured after the warm-up, not beside it.
                step("the warm-up's end");
                (void)QTest::qWaitFor([&warm] { return warm->isFinished(); }, kTimeoutMs);
                std::printf(
                    "  lecture warm-up: the first lecture opened %d ms after the intent; the warm-up "
                    "ended %.0f ms after the intent, %d pipeline elements loaded, %.1f MiB of library "
                    "pages handed back; the GUI thread's longest turn while the preload ran %.0f ms, "
                    "while the steps on the GUI thread ran %.0f ms%s%s\n",
                    *intentLeadMs, intentToFinishedMs, warm->preloadedElements(),
                    double(warm->releasedBytes()) / 1048576.0, preloadTurn, stepsTurn,
                    intentToFinishedMs > *intentLeadMs ? " (the first lecture's open among them)" : "",
                    warm->hasSteppedAside() ? "; it stepped aside for the lecture" : "");
                if (intentToFinishedMs <= *intentLeadMs) {
                    report("preload_longest_turn", preloadTurn);
                    report("steps_longest_turn", stepsTurn);
                }
                report("intent_to_warmed", intentToFinishedMs);
            }
            std::vector<PageRun> cold;
            QString lecture;
            for (int run = 0; run < kRuns; ++run) {
                lecture = QUuid::createUuid().toString(QUuid::WithoutBraces);
                cold.push_back(part.runPage(lecture, !firstAndLater, "lecture " + std::to_string(run + 2)));
            }
            if (!intentLeadMs) {
                // The anchor of the warm-up's turns: this process quiet for 3 s after its lectures
                // (not before the first: it would find more of its start-up done than a first lecture
                // opened at once does).
                step("the quiet process");
                (void)turns.take();
                const QDeadlineTimer quietEnds(3000);
                (void)QTest::qWaitFor([&quietEnds] { return quietEnds.hasExpired(); }, 3000 + kTimeoutMs);
                report("quiet_longest_turn", turns.take());
            }
            report("first_open", first.totalMs());
            report("later_open", medianOf(cold, &PageRun::totalMs));
            report("worst_later_open", [&cold] {
                double worst = -1;
                for (const PageRun &run : cold)
                    worst = std::max(worst, run.totalMs());
                return worst;
            }());
            std::printf(
                "  the first lecture of the process: push -> open %.1f ms, open -> first frame %.1f ms; "
                "later lectures, median push -> first frame %.1f ms\n",
                first.pushToOpenMs, first.openToFrameMs, medianOf(cold, &PageRun::totalMs));
            if (!firstAndLater)
                runAnchors(part, *scene, plainOrigin, lecture, first, cold);
        }
    }
    setup.cleanupTestCase();
    return status;
}

// A bare player's first use in a process of its own, then its later ones.
int runBarePart()
{
    FixtureServer plainOrigin{FixtureServer::Transport::PlainHttp};
    plainOrigin.setKeepLog(false);
    plainOrigin.serveDirectory(QStringLiteral("/media/"), quorin::test::FixturePaths::mediaFolder());
    if (!plainOrigin.listen()) {
        std::printf("%s: the plain origin did not start\n", kBenchName);
        return 1;
    }
    const double first = bareFirstFrameMs(plainOrigin.url(kRendition), "the bare player's first use");
    std::vector<double> later;
    for (int run = 0; run < kRuns; ++run)
        later.push_back(bareFirstFrameMs(plainOrigin.url(kRendition), "the bare player"));
    std::printf("  bare QMediaPlayer in a process of its own: first use %.1f ms, then median %.1f ms\n",
                first, medianOf(later));
    report("bare_first", first);
    report("bare_later", medianOf(later));
    return first >= 0 ? 0 : 1;
}

// --- Idle memory: the client's own start-up against a minimal window -------------------------

// From the window's first frame to the samples: the first at the moment the client's warm-up
// started before it waited for intent (1.5 s after the frame), just before it; the last once every
// process has been idle as long.
constexpr auto kBeforeWarmUp = 1400ms;
constexpr auto kAsBeforeWarmUp = 1500ms;
constexpr auto kIdleSample = 15s;
// After an idle warm-up has ended, before the last sample: what it leaves behind settles.
constexpr auto kAfterWarmUp = 5s;

void reportFootprint(const char *name)
{
    const quorin::bench::ProcessFootprint footprint = quorin::bench::ProcessFootprint::now();
    report((std::string(name) + "_rss").c_str(), double(footprint.rssKiB) / 1024.0);
    report((std::string(name) + "_anon").c_str(), double(footprint.rssAnonKiB) / 1024.0);
    report((std::string(name) + "_arena_free").c_str(), double(footprint.arenaFreeBytes) / 1048576.0);
    report((std::string(name) + "_arena_used").c_str(),
           double(footprint.arenaBytes - footprint.arenaFreeBytes) / 1048576.0);
    report((std::string(name) + "_libraries_written").c_str(),
           double(quorin::bench::ProcessFootprint::librariesWrittenKiB()) / 1024.0);
}

// Calls `then` once the window has drawn its first frame.
void afterFirstFrame(QQuickWindow *window, const std::function<void()> &then)
{
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        window, &QQuickWindow::frameSwapped, qApp,
        [connection, then] {
            QObject::disconnect(*connection);
            then();
        },
        Qt::QueuedConnection);
}

// The last sample once the warm-up has ended and settled, or at once when none runs.
void sampleIdleAfter(const std::shared_ptr<QElapsedTimer> &warmedAt, bool warming)
{
    const auto sample = [] {
        reportFootprint("idle_after");
        QCoreApplication::quit();
    };
    if (!warming)
        return sample();
    auto poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, warmedAt, sample] {
        if (!warmedAt->isValid() || warmedAt->elapsed() < std::chrono::milliseconds(kAfterWarmUp).count())
            return;
        poll->deleteLater();
        sample();
    });
    poll->start(100);
}

// The client's process as a student starts it, at its sign-in page: its start-up and its window,
// sampled at its first frame + 1.4 s and once idle for a while. It shows no lectures, so its
// warm-up waits; asBefore tells the intent 1.5 s after the first frame, as its warm-up started
// before it waited for one.
int runIdleClientPart(int &argc, char **argv, bool asBefore)
{
    // No keychain service here, and no backend: its requests fail at once on a closed port.
    quorin::test::InMemoryKeychain keychain;
    keychain.installAsNative();
    for (const char *variable : {"QUORIN_API_BASE_URL", "QUORIN_TELEMETRY_URL", "QUORIN_RELEASE_URL"})
        qputenv(variable, "https://127.0.0.1:9/");
    // The warm-up belongs to what goes before the client's engine; the start-up hands it over.
    auto warming = std::make_shared<QPointer<quorin::LectureWarmUp>>();
    quorin::StartupOptions options;
    options.warmUpMade = [warming](quorin::LectureWarmUp &made) { *warming = &made; };
    return quorin::runApplication(
        argc, argv, QUrl(QStringLiteral("qrc:/qt/qml/Quorin/ui/screens/Main.qml")),
        [asBefore, warming](QQmlApplicationEngine &engine) {
            const QList<QObject *> roots = engine.rootObjects();
            auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
            if (!window || !*warming) {
                std::printf("%s: the client's window or its warm-up is missing\n", kBenchName);
                QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(1); });
                return;
            }
            auto warmedAt = std::make_shared<QElapsedTimer>();
            QObject::connect(*warming, &quorin::LectureWarmUp::finishedChanged, qApp, [warmedAt, warming] {
                warmedAt->start();
                report("idle_released", double((*warming)->releasedBytes()) / 1048576.0);
            });
            afterFirstFrame(window, [warmedAt, warming, asBefore] {
                step("the idle client");
                QTimer::singleShot(kBeforeWarmUp, qApp, [] { reportFootprint("idle_before"); });
                if (asBefore)
                    QTimer::singleShot(kAsBeforeWarmUp, qApp,
                                       [] { quorin::LectureIntent::instance()->lecturesShown(); });
                QTimer::singleShot(kIdleSample, qApp, [warmedAt, warming] {
                    const bool started = *warming && (*warming)->isStarted();
                    report("idle_warm_up_started", started ? 1 : 0);
                    sampleIdleAfter(warmedAt, started);
                });
            });
        },
        options);
}

// The least a Qt Quick Controls window holds, idle, on the same platform.
int runIdleMinimalPart()
{
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nimport QtQuick.Controls\n"
                    "ApplicationWindow { width: 1280; height: 800; visible: true; title: \"Minimal\"\n"
                    "  Column { Label { text: \"A minimal window\" } Button { text: \"A button\" } } }\n");
    auto *window =
        engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window) {
        std::printf("%s: the minimal window did not load\n", kBenchName);
        return 1;
    }
    afterFirstFrame(window, [] {
        QTimer::singleShot(kIdleSample, qApp, [] {
            reportFootprint("idle_minimal");
            QCoreApplication::quit();
        });
    });
    return QGuiApplication::exec();
}

// Runs one part in a fresh process, passes its output on and keeps its figures.
bool runPart(const QStringList &arguments, const char *title, std::map<std::string, double> &figures)
{
    std::printf("%s\n", title);
    std::fflush(stdout);
    QProcess part;
    part.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    part.start(QCoreApplication::applicationFilePath(), arguments);
    step(std::string("the part \"") + title + "\"",
         std::chrono::duration_cast<std::chrono::seconds>(kPartLimit) + 60s);
    const bool ended = part.waitForFinished(int(std::chrono::milliseconds(kPartLimit).count()));
    if (!ended) {
        part.kill();
        part.waitForFinished();
    }
    static const QRegularExpression figure(QStringLiteral("^figure (\\S+) (\\S+)$"));
    for (const QByteArray &line : part.readAllStandardOutput().split('\n')) {
        const QRegularExpressionMatch match = figure.match(QString::fromUtf8(line));
        if (match.hasMatch())
            figures[match.captured(1).toStdString()] = match.captured(2).toDouble();
        else if (!line.isEmpty())
            std::printf("%s\n", line.constData());
    }
    if (!ended || part.exitStatus() != QProcess::NormalExit || part.exitCode() != 0) {
        std::printf("%s: FAILED: the part \"%s\" %s\n", kBenchName, title,
                    ended ? "failed" : "did not end within its limit");
        return false;
    }
    return true;
}

double figureOf(const std::map<std::string, double> &figures, const char *name)
{
    const auto found = figures.find(name);
    return found == figures.end() ? -1 : found->second;
}

using Figures = std::map<std::string, double>;

// One way the first lecture comes: its part's arguments and each round's figures.
struct PageVariant
{
    const char *label;
    QStringList arguments;
    std::vector<Figures> rounds;
};

double medianOfFigure(const std::vector<Figures> &rounds, const char *name)
{
    std::vector<double> values;
    for (const Figures &figures : rounds)
        values.push_back(figureOf(figures, name));
    return medianOf(values);
}

double firstOverLater(const Figures &figures)
{
    const double first = figureOf(figures, "first_open");
    const double later = figureOf(figures, "later_open");
    return first > 0 && later > 0 ? first / later : -1;
}

// Each variant over its rounds: the first lecture against the later ones of the same process.
void printPageSummary(const std::vector<PageVariant> &variants, const Figures &bare)
{
    std::printf("the first lecture of a process against the later ones (push -> first frame, ms; medians "
                "over the rounds, each ratio from one process)\n");
    for (const PageVariant &variant : variants) {
        std::vector<double> ratios;
        int within = 0;
        for (const Figures &figures : variant.rounds) {
            ratios.push_back(firstOverLater(figures));
            within += ratios.back() > 0 && ratios.back() <= 2 ? 1 : 0;
        }
        std::printf("  %-44s first %7.1f   later %7.1f   first / later %5.2f (rounds:", variant.label,
                    medianOfFigure(variant.rounds, "first_open"),
                    medianOfFigure(variant.rounds, "later_open"), medianOf(ratios));
        for (double ratio : ratios)
            std::printf(" %.2f", ratio);
        std::printf(")   within 2x in %d of %zu\n", within, variant.rounds.size());
        const auto worst = [&variant](const char *name) {
            double longest = -1;
            for (const Figures &figures : variant.rounds)
                longest = std::max(longest, figureOf(figures, name));
            return longest;
        };
        if (figureOf(variant.rounds.front(), "intent_to_warmed") >= 0)
            std::printf("  %-44s intent -> warm-up ended %7.1f ms (median); the GUI thread's longest turn, "
                        "median (worst) of the rounds it ended before the lecture: while the preload ran "
                        "%.1f (%.1f) ms, while its GUI steps ran %.1f (%.1f) ms\n",
                        "", medianOfFigure(variant.rounds, "intent_to_warmed"),
                        medianOfFigure(variant.rounds, "preload_longest_turn"), worst("preload_longest_turn"),
                        medianOfFigure(variant.rounds, "steps_longest_turn"), worst("steps_longest_turn"));
        else
            std::printf("  %-44s the GUI thread's longest turn in 3 s of a quiet process %.1f (%.1f) ms\n",
                        "", medianOfFigure(variant.rounds, "quiet_longest_turn"),
                        worst("quiet_longest_turn"));
    }
    const double bareFirst = figureOf(bare, "bare_first");
    const double bareLater = figureOf(bare, "bare_later");
    std::printf("  %-44s first %7.1f   later %7.1f   first / later %5.2f\n", "bare QMediaPlayer (anchor)",
                bareFirst, bareLater, bareLater > 0 ? bareFirst / bareLater : 0.0);
}

// Resident memory of the idle client beside a minimal window, and beside the client as it was
// with its warm-up at idle.
void printIdleSummary(const Figures &now, const Figures &asBefore, const Figures &minimal)
{
    const double window = figureOf(minimal, "idle_minimal_rss");
    std::printf("idle resident memory, MiB (anonymous; free in malloc's arenas), on the platform \"%s\"\n",
                qPrintable(QGuiApplication::platformName()));
    const auto line = [window](const char *label, const Figures &figures, const char *name) {
        const std::string prefix(name);
        const double rss = figureOf(figures, (prefix + "_rss").c_str());
        std::printf("  %-62s %7.1f (%6.1f; %5.1f)   %5.2fx the minimal window\n", label, rss,
                    figureOf(figures, (prefix + "_anon").c_str()),
                    figureOf(figures, (prefix + "_arena_free").c_str()), window > 0 ? rss / window : 0.0);
    };
    line("a minimal Qt Quick Controls window", minimal, "idle_minimal");
    line("the client, at its first frame + 1.4 s", now, "idle_before");
    line("the client, idle 15 s (no lectures shown: its warm-up waits)", now, "idle_after");
    line("the client as before, at its first frame + 1.4 s", asBefore, "idle_before");
    line("the client as before, idle after its warm-up at 1.5 s", asBefore, "idle_after");
    std::printf(
        "  the client's warm-up started while idle: %s; as before, it handed back %.1f MiB of library "
        "pages it read\n",
        figureOf(now, "idle_warm_up_started") > 0 ? "yes" : "no", figureOf(asBefore, "idle_released"));
    const double before = figureOf(now, "idle_before_rss");
    const double after = figureOf(now, "idle_after_rss");
    const double oldBefore = figureOf(asBefore, "idle_before_rss");
    const double oldAfter = figureOf(asBefore, "idle_after_rss");
    // Where the old idle warm-up's growth lay: the libraries its plugins brought hold their
    // relocated data in pages of their own, GStreamer's registry and the compiled page sit in
    // malloc's arenas.
    const auto grown = [&asBefore](const char *figure) {
        return figureOf(asBefore, (std::string("idle_after_") + figure).c_str()) -
               figureOf(asBefore, (std::string("idle_before_") + figure).c_str());
    };
    const double libraries = grown("libraries_written");
    const double inUse = grown("arena_used");
    std::printf("  as before, the warm-up added %.1f MiB: libraries' written pages %+.1f, in use in malloc's "
                "arenas %+.1f, the rest %+.1f\n",
                oldAfter - oldBefore, libraries, inUse, oldAfter - oldBefore - libraries - inUse);
    std::printf(
        "  the client idle / at its first frame + 1.4 s: %.2f now (goal: at most 1.05), %.2f as before; "
        "idle now / idle as before %.2f\n",
        before > 0 ? after / before : 0.0, oldBefore > 0 ? oldAfter / oldBefore : 0.0,
        oldAfter > 0 ? after / oldAfter : 0.0);
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

int roundsFrom(const QStringList &arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--rounds"));
    const int rounds = at >= 0 ? arguments.value(at + 1).toInt() : 6;
    return std::max(1, rounds);
}

std::optional<int> intentLeadFrom(const QStringList &arguments)
{
    if (arguments.contains(QStringLiteral("--no-warm-up")))
        return std::nullopt;
    const qsizetype at = arguments.indexOf(QStringLiteral("--after-intent"));
    return at >= 0 ? arguments.value(at + 1).toInt() : 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The lecture page with malloc set as the client's start-up sets it, first, before any thread
    // (the idle client's part goes through that start-up itself): with glibc's own settings the
    // lectures' buffers were placed and given back otherwise than in the client.
    if (argc > 1 && qstrcmp(argv[1], "page") == 0)
        MallocTuning::applyAtStartup();
    quorin::bench::Watchdog limit(kBenchName, kStepLimit);
    watchdog = &limit;
    // Its own folders: the set-up writes preferences, learning records and a vault.
    QTemporaryDir home;
    quorin::bench::useOwnFolders(home);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
        qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    quorin::bench::useGStreamerForPlayers(QUORIN_GSTREAMER_REGISTRY);
    // The client's own start-up makes its application object.
    if (argc > 1 && qstrcmp(argv[1], "idle-client") == 0)
        return runIdleClientPart(argc, argv, argc > 2 && qstrcmp(argv[2], "--as-before") == 0);
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.value(0) == QLatin1String("idle-minimal"))
        return runIdleMinimalPart();
    if (arguments.value(0) == QLatin1String("page"))
        return runPagePart(intentLeadFrom(arguments),
                           arguments.contains(QStringLiteral("--first-and-later")));
    if (arguments.value(0) == QLatin1String("bare"))
        return runBarePart();

    const int rounds = roundsFrom(arguments);
    std::printf("lecture page to its first frame (AES-128 master, %d runs each after the first, GStreamer), "
                "%d alternating rounds; load average at the start %s\n",
                kRuns, rounds, qPrintable(loadAverage()));
    std::vector<PageVariant> variants = {
        {"no warm-up", {QStringLiteral("--no-warm-up")}, {}},
        {"opened at once as the lectures show (0 s)",
         {QStringLiteral("--after-intent"), QStringLiteral("0")},
         {}},
        {"opened 1 s after the lectures show",
         {QStringLiteral("--after-intent"), QStringLiteral("1000")},
         {}},
        {"opened 3 s after the lectures show",
         {QStringLiteral("--after-intent"), QStringLiteral("3000")},
         {}},
    };
    bool passed = true;
    for (int round = 0; round < rounds; ++round) {
        const quorin::bench::MachineLoad load;
        // Alternating: each round starts with the next variant.
        for (size_t index = 0; index < variants.size(); ++index) {
            PageVariant &variant = variants[(index + size_t(round)) % variants.size()];
            QStringList part{QStringLiteral("page")};
            part << variant.arguments;
            // The first round gives the anchors too.
            if (round > 0)
                part << QStringLiteral("--first-and-later");
            const std::string title = "round " + std::to_string(round + 1) + ": " + variant.label;
            Figures figures;
            passed = runPart(part, title.c_str(), figures) && passed;
            variant.rounds.push_back(figures);
        }
        std::printf("round %d: %s, load average %s\n", round + 1, qPrintable(load.text()),
                    qPrintable(loadAverage()));
    }
    Figures bare;
    passed = runPart({QStringLiteral("bare")}, "a bare player in a process of its own", bare) && passed;
    Figures idleNow, idleAsBefore, idleMinimal;
    const quorin::bench::MachineLoad idleLoad;
    passed = runPart({QStringLiteral("idle-minimal")}, "a minimal window, idle", idleMinimal) && passed;
    passed = runPart({QStringLiteral("idle-client")}, "the client, idle", idleNow) && passed;
    passed = runPart({QStringLiteral("idle-client"), QStringLiteral("--as-before")},
                     "the client as before (its warm-up 1.5 s after its first frame), idle", idleAsBefore) &&
             passed;
    std::printf("idle parts: %s, load average %s\n", qPrintable(idleLoad.text()), qPrintable(loadAverage()));
    printPageSummary(variants, bare);
    printIdleSummary(idleNow, idleAsBefore, idleMinimal);
    return passed ? 0 : 1;
}
