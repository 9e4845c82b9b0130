// How long a seek, a choice of quality and a leave during an outage hold the GUI thread: the real
// lecture page, offscreen, on the playback test set-up's parts (the stream controller, the loopback
// proxy, the MP4 stream's endpoint and GStreamer), playing from an in-process HTTPS fixture origin
// behind a line faster than the lecture. Each round plays a lecture until it is under way with media
// in hand, cuts the line (every connection reset, every new one refused), seeks two thirds into the
// lecture, far past what was fetched, by the page's seek, waits 3 s and leaves by the page's back
// action, as a student does; the line stays cut through the leave. It then opens the lecture again,
// plays it the same way, cuts the line and chooses another quality of it in the page's menu, waits
// 3 s (the new stream asks for the lecture and tries again through the outage) and leaves. Beside
// each, the anchor: the same seek, or the same choice, with the line up, and the same lecture left
// once the player has played past where it was sent, the simplest leave of that lecture.
//
// Both kinds of lecture a student meets: the 60 s AES-128 HLS lecture through the proxy (its held
// requests), and the 96 s online MP4 lecture through its stream's endpoint (its held read). The
// other quality is the same lecture under another address: what the choice waits on is its new
// stream, which the outage leaves without a byte, not what that stream would bring.
//
// The figures are the longest delay of a 10 ms timer of the GUI thread (bench/EventLoopGapProbe.h):
// from just before the seek or the choice to 3 s after it (what it held itself, and whatever its
// failed requests set off: a rebuild of the stream, a stop of the player, the new stream's tries),
// and from just before the leave to 1 s after it (the leave's own block and whatever it left for the
// event loop). Prints, for each, the first of the process, the median, the worst, how many took half
// a second or more, and the machine's load while they ran, HLS beside MP4. Every wait has an outer
// limit (bench/BenchWatchdog.h). Prints figures only; never a gate.
//
// Usage: player_outage_leave_bench [rounds]   (5 by default)
#include "bench/BenchTiming.h"
#include "bench/BenchWatchdog.h"
#include "bench/EventLoopGapProbe.h"
#include "bench/LecturePageScene.h"
#include "bench/MachineLoad.h"
#include "bench/QmlBenchScene.h"
#include "testsupport/FixturePaths.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/FixtureServerThread.h"
#include "testsupport/MediaFixtures.h"
#include "testsupport/PlayerTestSetup.h"
#include "testsupport/ThrottledRelay.h"

#include <QGuiApplication>
#include <QJsonObject>
#include <QMediaPlayer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using quorin::test::FixtureServer;
using quorin::test::FixtureServerThread;
using quorin::test::MediaFixtures;
using quorin::test::ThrottledRelay;

namespace {

constexpr const char *kBenchName = "player_outage_leave_bench";
constexpr int kDefaultRounds = 5;
constexpr int kTimeoutMs = 120000;
constexpr auto kStepLimit = 180s;
// How long the seek or the choice of quality is watched, during the outage or with the line up; then
// comes the leave.
constexpr int kWatchAfterSeekMs = 3000;
constexpr int kWatchAfterLeaveMs = 1000;
// Played before the cut, so that the player holds media: the proxy and the stream then wait out
// the outage instead of failing.
constexpr qint64 kPlayedBeforeCutMs = 4000;
// Where the origin serves the lectures, and the same files again as the lectures' other quality.
const QString kMediaPrefix = QStringLiteral("/media/");
const QString kOtherQualityPrefix = QStringLiteral("/media-360p/");
const QString kOtherQualityLabel = QStringLiteral("360p");

quorin::bench::Watchdog *watchdog = nullptr;

void step(const std::string &what)
{
    if (watchdog)
        watchdog->step(what, kStepLimit);
}

// The GUI thread's longest gaps of one kind of step, in the order they happened, with the load
// while they ran.
struct Gaps
{
    explicit Gaps(std::string what)
        : label(std::move(what))
    {
    }

    std::string label;
    std::vector<double> ms;
    std::vector<double> busyCores;
    int failed = 0;

    void print() const
    {
        if (ms.empty()) {
            std::printf("  %-48s none (%d failed)\n", label.c_str(), failed);
            return;
        }
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const auto longOnes =
            std::count_if(sorted.cbegin(), sorted.cend(), [](double gap) { return gap >= 500.0; });
        double load = 0;
        for (const double busy : busyCores)
            load += busy;
        load /= double(busyCores.size());
        std::printf("  %-48s first %7.1f   median %7.1f   worst %7.1f ms   (%zu runs, %td of 500 ms or "
                    "more, load %.1f of %d cores",
                    label.c_str(), ms.front(), quorin::bench::median(sorted), sorted.back(), ms.size(),
                    longOnes, load, quorin::bench::MachineLoad::cores());
        if (failed > 0)
            std::printf(", %d failed", failed);
        std::printf(")\n");
    }
};

// The relay lives on a thread of its own, as a remote line does: held by the leave, a line on the
// GUI thread would starve the player of its anchor leave.
class Line
{
public:
    explicit Line(quint16 originPort)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [this, originPort] {
                m_relay = std::make_unique<ThrottledRelay>(originPort);
                m_listening = m_relay->listen();
                m_port = m_relay->port();
            },
            Qt::BlockingQueuedConnection);
    }

    ~Line()
    {
        QMetaObject::invokeMethod(
            &m_context, [this] { m_relay.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    [[nodiscard]] bool isListening() const { return m_listening; }
    [[nodiscard]] quint16 port() const { return m_port; }

    void setRate(qint64 bitsPerSecond)
    {
        run([this, bitsPerSecond] { m_relay->setRate(bitsPerSecond); });
    }
    void cut()
    {
        run([this] { m_relay->cut(); });
    }
    void mend()
    {
        run([this] { m_relay->mend(); });
    }

private:
    void run(const std::function<void()> &work)
    {
        QMetaObject::invokeMethod(&m_context, work, Qt::BlockingQueuedConnection);
    }

    QThread m_thread;
    QObject m_context;
    std::unique_ptr<ThrottledRelay> m_relay;
    bool m_listening = false;
    quint16 m_port = 0;
};

struct Lecture
{
    std::string name;
    QString path; // below the prefixes
    qint64 bitsPerSecond = 0;
};

class PageSeeksAndLeaves
{
public:
    PageSeeksAndLeaves(QQuickWindow *scene, Line &line, const Lecture &lecture)
        : m_scene(scene)
        , m_line(line)
        , m_lecture(lecture)
        , m_duringOutage{Gaps(lecture.name + ", seek during an outage"),
                         Gaps(lecture.name + ", quality during an outage"),
                         Gaps(lecture.name + ", leave during an outage")}
        , m_lineUp{Gaps(lecture.name + ", seek with the line up (anchor)"),
                   Gaps(lecture.name + ", quality with the line up (anchor)"),
                   Gaps(lecture.name + ", leave with the line up (anchor)")}
    {
    }

    void round(int index)
    {
        const std::string name = "round " + std::to_string(index + 1) + ", " + m_lecture.name;
        act(Act::Seek, true, m_duringOutage, name + ", a seek during an outage");
        act(Act::Seek, false, m_lineUp, name + ", a seek with the line up");
        act(Act::Quality, true, m_duringOutage, name + ", a quality during an outage");
        act(Act::Quality, false, m_lineUp, name + ", a quality with the line up");
    }

    enum class Rows { Seeks, Qualities, Leaves };
    void print(Rows rows) const
    {
        switch (rows) {
        case Rows::Seeks:
            m_duringOutage.seeks.print();
            m_lineUp.seeks.print();
            break;
        case Rows::Qualities:
            m_duringOutage.qualities.print();
            m_lineUp.qualities.print();
            break;
        case Rows::Leaves:
            m_duringOutage.leaves.print();
            m_lineUp.leaves.print();
            break;
        }
    }

    [[nodiscard]] int failures() const
    {
        return m_duringOutage.leaves.failed + m_lineUp.leaves.failed + m_duringOutage.qualities.failed +
               m_lineUp.qualities.failed;
    }

private:
    bool plays(qint64 pastMs, const std::string &what)
    {
        step(what);
        return QTest::qWaitFor(
            [this, pastMs] {
                QMediaPlayer *player = m_scene.player();
                return player && !m_scene.restoring() && player->position() > pastMs &&
                       player->playbackState() == QMediaPlayer::PlayingState;
            },
            kTimeoutMs);
    }

    struct Steps
    {
        Gaps seeks;
        Gaps qualities;
        Gaps leaves;
    };

    enum class Act { Seek, Quality };

    // The page's own seek, its choice of quality, or its back action, with the GUI thread's longest
    // gap from just before it until the watch ends.
    template<typename Action>
    static void watch(Gaps &gaps, int watchMs, Action act)
    {
        const quorin::bench::MachineLoad load;
        double longestMs = 0;
        {
            quorin::bench::EventLoopGapProbe probe;
            act();
            QTest::qWait(watchMs);
            longestMs = probe.longestDelayMs();
        }
        gaps.ms.push_back(longestMs);
        gaps.busyCores.push_back(load.busyCores());
    }

    [[nodiscard]] QString url(const QString &prefix) const
    {
        return QStringLiteral("https://localhost:%1%2%3").arg(m_line.port()).arg(prefix, m_lecture.path);
    }

    // The seek two thirds into the lecture, or the other quality chosen in the page's menu, then the
    // leave.
    void act(Act action, bool duringOutage, Steps &steps, const std::string &what)
    {
        m_line.mend();
        m_line.setRate(m_lecture.bitsPerSecond);
        step(what + ": the open");
        m_scene.open(url(kMediaPrefix), 0);
        Gaps &failed = action == Act::Seek ? steps.leaves : steps.qualities;
        if (!plays(kPlayedBeforeCutMs, what + ": the play"))
            return fail(failed, what);
        if (duringOutage)
            m_line.cut();
        if (action == Act::Seek) {
            const qint64 target = m_scene.player()->duration() * 2 / 3;
            step(what + ": the seek");
            watch(steps.seeks, kWatchAfterSeekMs,
                  [&] { QMetaObject::invokeMethod(m_scene.page(), "seekTo", Q_ARG(QVariant, target)); });
            if (!duringOutage && !plays(target + 500, what + ": the play past the target"))
                return fail(steps.leaves, what);
        } else {
            const qint64 from = m_scene.player()->position();
            step(what + ": the choice of quality");
            watch(steps.qualities, kWatchAfterSeekMs, [&] {
                QMetaObject::invokeMethod(m_scene.page(), "selectQuality",
                                          Q_ARG(QVariant, kOtherQualityLabel),
                                          Q_ARG(QVariant, url(kOtherQualityPrefix)));
            });
            if (!duringOutage && !plays(from + 500, what + ": the play in the other quality"))
                return fail(failed, what);
        }

        step(what + ": the leave");
        // The leave rows are those of the leave after the seek, as they always were.
        if (action == Act::Seek)
            watch(steps.leaves, kWatchAfterLeaveMs, [&] { m_scene.leave(); });
        else
            m_scene.leave();
        settle(what);
    }

    // The next lecture may open at once, as a student's click does; only the page must be gone.
    void settle(const std::string &what)
    {
        step(what + ": the page's removal");
        if (!m_scene.waitUntilLeft(kTimeoutMs))
            std::printf("%s: %s: the page did not leave\n", kBenchName, what.c_str());
    }

    void fail(Gaps &rows, const std::string &what)
    {
        std::printf("%s: %s did not come to pass\n", kBenchName, what.c_str());
        m_scene.leave();
        settle(what);
        ++rows.failed;
    }

    quorin::bench::LecturePageScene m_scene;
    Line &m_line;
    Lecture m_lecture;
    Steps m_duringOutage;
    Steps m_lineUp;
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
    const FixtureServerThread origin([](FixtureServer &server) {
        server.setKeepLog(false);
        server.serveDirectory(kMediaPrefix, quorin::test::FixturePaths::mediaFolder());
        server.serveDirectory(kOtherQualityPrefix, quorin::test::FixturePaths::mediaFolder());
    });
    if (!origin.isListening()) {
        std::printf("%s: the origin did not start\n", kBenchName);
        return 1;
    }
    Line line(quint16(QUrl(origin.url(QStringLiteral("/"))).port()));
    if (!line.isListening()) {
        std::printf("%s: the line did not start\n", kBenchName);
        return 1;
    }
    const QJsonObject playback = MediaFixtures::entry(QStringLiteral("playback"));
    const QString hls =
        playback.value(QStringLiteral("long")).toObject().value(QStringLiteral("playlist")).toString();
    const QJsonObject mp4 = playback.value(QStringLiteral("mp4")).toObject();
    const QString mp4File = mp4.value(QStringLiteral("long")).toString();
    const qint64 mp4Seconds = mp4.value(QStringLiteral("longDurationSeconds")).toInteger();
    if (hls.isEmpty() || mp4File.isEmpty() || mp4Seconds <= 0) {
        std::printf("%s: the long lectures are not among the fixtures\n", kBenchName);
        return 1;
    }
    // Twice (HLS) and three times (MP4) as fast as the lectures play.
    const Lecture hlsLecture{"HLS", hls, 600000};
    const Lecture mp4Lecture{"online MP4", mp4File,
                             3 * MediaFixtures::readFile(mp4File).size() * 8 / mp4Seconds};

    std::printf("a seek past what was fetched, or another quality chosen, during an outage, then the leave: "
                "the GUI thread's longest gap from the seek or the choice to 3 s after it, and from the "
                "leave to 1 s after it\n(60 s AES-128 HLS lecture, 96 s online MP4 lecture, %d rounds, "
                "GStreamer)\n",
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
        PageSeeksAndLeaves hlsLecturePage(scene, line, hlsLecture);
        PageSeeksAndLeaves mp4LecturePage(scene, line, mp4Lecture);
        for (int round = 0; round < roundCount; ++round) {
            hlsLecturePage.round(round);
            mp4LecturePage.round(round);
        }
        for (const auto rows : {PageSeeksAndLeaves::Rows::Seeks, PageSeeksAndLeaves::Rows::Qualities,
                                PageSeeksAndLeaves::Rows::Leaves}) {
            hlsLecturePage.print(rows);
            mp4LecturePage.print(rows);
        }
        failures = hlsLecturePage.failures() + mp4LecturePage.failures();
    }
    setup.cleanupTestCase();
    return failures == 0 ? 0 : 1;
}
