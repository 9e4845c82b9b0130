// How long leaving a lecture holds the GUI thread: the real lecture page, offscreen, on the playback
// test set-up's parts (the stream controller, the loopback proxy and GStreamer), playing the 6 s
// AES-128 master with sound from an in-process HTTPS fixture origin, left as a user leaves it. The
// leave is one call on the GUI thread (the page's back action, or the picture-in-picture window's
// close); its whole length is time the interface cannot answer.
//
// Each round leaves a lecture in each of these moments, in this order, so that leaves follow one
// another as a student's do:
// - while it plays, after a few frames (3 to 25, a different number each round);
// - before its first frame, as soon as the page has opened the session;
// - once its player has been told to play, before the first frame (the pipeline negotiates it);
// - during a position restore (the page opened at 3 s, left once the player knows the duration and
//   before the restore has landed);
// - in picture-in-picture, the page gone and the picture in a window's output, by closing it.
//
// Beside it, the anchor: a bare QMediaPlayer with its QVideoSink and QAudioOutput, playing the
// same lecture's rendition that the page plays (360p) straight from a plain-HTTP origin, stopped as
// the stream controller stops a player (stop(), then an empty source) after the same numbers of
// frames, and before its first frame. Then the same bare player with its sink made on a thread of
// its own, where Qt's GStreamer sink hands it frames without waiting for the GUI thread, as the
// page's player holds its sink (VideoFrameRelay).
//
// Prints, for each, the first leave of the process, the median, the 90th percentile, the worst and
// how many leaves took half a second or more.
// Every wait has an outer limit (bench/BenchWatchdog.h). Prints figures only; never a gate.
//
// Usage: player_leave_bench [rounds]   (15 by default)
#include "bench/BenchTiming.h"
#include "bench/BenchWatchdog.h"
#include "bench/LecturePageScene.h"
#include "bench/QmlBenchScene.h"
#include "testsupport/FixturePaths.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/FixtureServerThread.h"
#include "testsupport/PlayerTestSetup.h"

#include <QAudioOutput>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QVideoFrame>
#include <QVideoSink>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using quorin::test::FixtureServer;
using quorin::test::FixtureServerThread;

namespace {

constexpr const char *kBenchName = "player_leave_bench";
constexpr int kDefaultRounds = 15;
constexpr int kTimeoutMs = 60000;
constexpr auto kStepLimit = 120s;
const QString kMaster = QStringLiteral("/media/master/master.m3u8");
const QString kRendition = QStringLiteral("/media/master/360p/index.m3u8");
constexpr qint64 kRestoreStartMs = 3000;

quorin::bench::Watchdog *watchdog = nullptr;

void step(const std::string &what)
{
    if (watchdog)
        watchdog->step(what, kStepLimit);
}

int framesBeforeLeave(int round)
{
    return 3 + (round * 7) % 23;
}

// The leaves of one kind, in the order they happened.
struct Leaves
{
    explicit Leaves(std::string what = {})
        : label(std::move(what))
    {
    }

    std::string label;
    std::vector<double> ms;
    int missed = 0;

    void print() const
    {
        if (ms.empty()) {
            std::printf("  %-46s none (%d not reached)\n", label.c_str(), missed);
            return;
        }
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const double p90 = sorted[std::min(sorted.size() - 1, sorted.size() * 9 / 10)];
        std::printf("  %-46s first %7.1f   median %7.1f   p90 %7.1f   worst %7.1f ms   (%zu leaves",
                    label.c_str(), ms.front(), quorin::bench::median(sorted), p90, sorted.back(), ms.size());
        // A wait of Qt's that runs out shows as a leave of half a second or more; the percentiles
        // alone hide how often.
        const auto longOnes =
            std::count_if(sorted.cbegin(), sorted.cend(), [](double leave) { return leave >= 500.0; });
        if (longOnes > 0)
            std::printf(", %td of 500 ms or more", longOnes);
        if (missed > 0)
            std::printf(", %d whose moment passed before the leave", missed);
        std::printf(")\n");
    }
};

// Counts the valid frames a sink receives, on whatever thread they come.
class FrameCount
{
public:
    explicit FrameCount(QVideoSink *sink)
    {
        if (sink) {
            m_connection = QObject::connect(
                sink, &QVideoSink::videoFrameChanged, sink,
                [this](const QVideoFrame &frame) {
                    if (frame.isValid())
                        ++m_frames;
                },
                Qt::DirectConnection);
        }
    }
    ~FrameCount() { QObject::disconnect(m_connection); }
    FrameCount(const FrameCount &) = delete;
    FrameCount &operator=(const FrameCount &) = delete;

    [[nodiscard]] int frames() const { return m_frames.load(); }

    bool waitFor(int count) const
    {
        return QTest::qWaitFor([this, count] { return m_frames.load() >= count; }, kTimeoutMs);
    }

private:
    QMetaObject::Connection m_connection;
    std::atomic_int m_frames{0};
};

class PageLeaves
{
public:
    PageLeaves(QQuickWindow *scene, QString master)
        : m_scene(scene)
        , m_master(std::move(master))
    {
    }

    void round(int index)
    {
        const std::string name = "round " + std::to_string(index + 1);
        whilePlaying(framesBeforeLeave(index), name);
        beforeTheFirstFrame(name);
        startingToPlay(name);
        duringARestore(name);
        inPictureInPicture(name);
    }

    void print() const
    {
        for (const Leaves *leaves :
             {&m_playing, &m_beforeFrame, &m_startingToPlay, &m_restoring, &m_pictureInPicture})
            leaves->print();
    }

    [[nodiscard]] int failures() const { return m_failures; }

private:
    [[nodiscard]] QQuickItem *page() const { return m_scene.page(); }

    [[nodiscard]] QVideoSink *pageSink() const
    {
        QQuickItem *lecturePage = page();
        auto *surface =
            lecturePage ? lecturePage->property("loadedPlayerItem").value<QQuickItem *>() : nullptr;
        QObject *output = surface ? surface->property("videoOutput").value<QObject *>() : nullptr;
        return output ? output->property("videoSink").value<QVideoSink *>() : nullptr;
    }

    // Pushes the page and returns once it has opened the session.
    bool open(qint64 startMs, const std::string &what)
    {
        step(what + ": the open");
        m_scene.open(m_master, startMs);
        return QTest::qWaitFor(
            [this] {
                QQuickItem *lecturePage = page();
                return lecturePage && lecturePage->property("openedGeneration").toInt() > 0 && pageSink();
            },
            kTimeoutMs);
    }

    double timed(const char *method, const std::string &what)
    {
        step(what);
        const double ms =
            quorin::bench::elapsedMs([this, method] { QMetaObject::invokeMethod(m_scene.window(), method); });
        return ms;
    }

    // The next open may come at once, as a student's click on the next lecture does; only the page
    // must be gone from the stack.
    void settle(const std::string &what)
    {
        step(what + ": the page's removal");
        if (!m_scene.waitUntilLeft(kTimeoutMs))
            std::printf("%s: the page did not leave\n", kBenchName);
    }

    void whilePlaying(int frames, const std::string &what)
    {
        const std::string name = what + ", leave while playing";
        if (!open(0, name))
            return fail(name);
        FrameCount count(pageSink());
        step(name + ": the frames");
        if (!count.waitFor(frames))
            return fail(name);
        m_playing.ms.push_back(timed("leave", name + ": the leave"));
        settle(name);
    }

    void beforeTheFirstFrame(const std::string &what)
    {
        const std::string name = what + ", leave before the first frame";
        if (!open(0, name))
            return fail(name);
        FrameCount count(pageSink());
        const double ms = timed("leave", name + ": the leave");
        if (count.frames() == 0)
            m_beforeFrame.ms.push_back(ms);
        else
            ++m_beforeFrame.missed;
        settle(name);
    }

    // The player told to play and no frame shown yet: its pipeline is still negotiating its first.
    void startingToPlay(const std::string &what)
    {
        const std::string name = what + ", leave once playing before the first frame";
        if (!open(0, name))
            return fail(name);
        FrameCount count(pageSink());
        QMediaPlayer *player = m_scene.player();
        step(name + ": the play");
        if (!QTest::qWaitFor(
                [player, &count] {
                    return count.frames() > 0 ||
                           (player && player->playbackState() == QMediaPlayer::PlayingState);
                },
                kTimeoutMs))
            return fail(name);
        const bool noFrameYet = count.frames() == 0;
        const double ms = timed("leave", name + ": the leave");
        if (noFrameYet)
            m_startingToPlay.ms.push_back(ms);
        else
            ++m_startingToPlay.missed;
        settle(name);
    }

    void duringARestore(const std::string &what)
    {
        const std::string name = what + ", leave during a restore";
        if (!open(kRestoreStartMs, name))
            return fail(name);
        QMediaPlayer *player = m_scene.player();
        step(name + ": the duration");
        if (!QTest::qWaitFor([this, player] { return !restoring() || (player && player->duration() > 0); },
                             kTimeoutMs))
            return fail(name);
        const bool wasRestoring = restoring();
        const double ms = timed("leave", name + ": the leave");
        if (wasRestoring)
            m_restoring.ms.push_back(ms);
        else
            ++m_restoring.missed;
        settle(name);
    }

    void inPictureInPicture(const std::string &what)
    {
        const std::string name = what + ", close the picture-in-picture window";
        if (!open(0, name))
            return fail(name);
        FrameCount inline_(pageSink());
        step(name + ": the frames inline");
        if (!inline_.waitFor(3))
            return fail(name);
        FrameCount window(m_scene.window()->property("pictureInPictureSink").value<QVideoSink *>());
        QMetaObject::invokeMethod(m_scene.window(), "moveToPictureInPicture");
        step(name + ": the frames in the window");
        if (!window.waitFor(3))
            return fail(name);
        m_pictureInPicture.ms.push_back(timed("closePictureInPicture", name + ": the close"));
    }

    [[nodiscard]] bool restoring() const { return m_scene.restoring(); }

    void fail(const std::string &what)
    {
        std::printf("%s: %s did not come to pass\n", kBenchName, what.c_str());
        m_scene.leave();
        QMetaObject::invokeMethod(m_scene.window(), "closePictureInPicture");
        settle(what);
        ++m_failures;
    }

    quorin::bench::LecturePageScene m_scene;
    QString m_master;
    Leaves m_playing{"lecture page, leave while playing"};
    Leaves m_beforeFrame{"lecture page, leave before the first frame"};
    Leaves m_startingToPlay{"lecture page, leave once playing, no frame yet"};
    Leaves m_restoring{"lecture page, leave during a restore"};
    Leaves m_pictureInPicture{"picture-in-picture window, close"};
    int m_failures = 0;
};

// The anchor: a bare player, its sink made on the GUI thread (as a plain Qt program makes it) or on
// a thread of its own.
class BareLeaves
{
public:
    BareLeaves(QUrl source, bool sinkOnItsOwnThread)
        : m_source(std::move(source))
        , m_sinkOnItsOwnThread(sinkOnItsOwnThread)
    {
        const char *where =
            sinkOnItsOwnThread ? "its sink on a thread of its own" : "its sink on the GUI thread";
        m_playing.label = std::string("bare QMediaPlayer, ") + where + ", stop while playing";
        m_beforeFrame.label = std::string("bare QMediaPlayer, ") + where + ", stop before the first frame";
    }

    void round(int index)
    {
        const std::string name = "round " + std::to_string(index + 1) + ", the bare player";
        run(framesBeforeLeave(index), m_playing, name + " while playing");
        run(0, m_beforeFrame, name + " before its first frame");
    }

    void print() const
    {
        m_playing.print();
        m_beforeFrame.print();
    }

private:
    void run(int frames, Leaves &leaves, const std::string &what)
    {
        QThread sinkThread;
        QAudioOutput audio;
        QMediaPlayer player;
        auto *sink = new QVideoSink;
        if (m_sinkOnItsOwnThread) {
            sinkThread.start();
            sink->moveToThread(&sinkThread);
        }
        {
            FrameCount count(sink);
            player.setAudioOutput(&audio);
            player.setVideoSink(sink);
            player.setSource(m_source);
            player.play();
            step(what + ": the frames");
            if (frames == 0 || count.waitFor(frames)) {
                step(what + ": the stop");
                const double ms = quorin::bench::elapsedMs([&player] {
                    player.stop();
                    player.setSource(QUrl());
                });
                if (frames > 0 || count.frames() == 0)
                    leaves.ms.push_back(ms);
                else
                    ++leaves.missed;
            } else {
                std::printf("%s: %s: no frames\n", kBenchName, what.c_str());
            }
        }
        player.setVideoSink(nullptr);
        if (m_sinkOnItsOwnThread) {
            sinkThread.quit();
            sinkThread.wait();
        }
        delete sink;
    }

    QUrl m_source;
    bool m_sinkOnItsOwnThread;
    Leaves m_playing;
    Leaves m_beforeFrame;
};

} // namespace

int main(int argc, char **argv)
{
    quorin::bench::Watchdog limit(kBenchName, kStepLimit);
    watchdog = &limit;
    QTemporaryDir home;
    quorin::bench::useOwnFolders(home);
    quorin::bench::useHeadlessQuick();
    quorin::bench::useGStreamerForPlayers(QUORIN_GSTREAMER_REGISTRY);
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int roundCount = arguments.size() > 1 ? std::max(1, arguments.value(1).toInt()) : kDefaultRounds;

    quorin::test::PlayerTestSetup setup;
    setup.applicationAvailable();
    // Both origins answer on threads of their own, as a remote origin does: held by the leave, an
    // origin on the GUI thread would starve the pipeline that the leave waits for.
    const auto serveMedia = [](FixtureServer &server) {
        server.setKeepLog(false);
        server.serveDirectory(QStringLiteral("/media/"), quorin::test::FixturePaths::mediaFolder());
    };
    const FixtureServerThread origin(serveMedia);
    const FixtureServerThread plainOrigin(serveMedia, FixtureServer::Transport::PlainHttp);
    if (!origin.isListening() || !plainOrigin.isListening()) {
        std::printf("%s: the origins did not start\n", kBenchName);
        return 1;
    }
    std::printf("leaving a lecture: the GUI thread's block, one call (6 s AES-128 master with sound, %d "
                "rounds, GStreamer)\n",
                roundCount);
    int failures = 0;
    {
        QQmlApplicationEngine engine;
        step("the scene's load");
        QQuickWindow *scene = quorin::bench::loadScene(setup, engine, QStringLiteral(QUORIN_BENCH_SCENE));
        if (!scene) {
            std::printf("%s: the scene did not load\n", kBenchName);
            return 1;
        }
        PageLeaves page(scene, origin.url(kMaster));
        for (int round = 0; round < roundCount; ++round)
            page.round(round);
        BareLeaves bare(QUrl(plainOrigin.url(kRendition)), false);
        BareLeaves bareOwnThread(QUrl(plainOrigin.url(kRendition)), true);
        for (int round = 0; round < roundCount; ++round) {
            bare.round(round);
            bareOwnThread.round(round);
        }
        page.print();
        std::printf(" anchors\n");
        bare.print();
        bareOwnThread.print();
        failures = page.failures();
    }
    setup.cleanupTestCase();
    return failures == 0 ? 0 : 1;
}
