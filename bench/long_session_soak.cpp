// A long session in minutes: the real course page, lecture page and PDF viewer, offscreen, on the
// real stream controller, loopback proxy, GStreamer player, PDF controller and download manager,
// against the sample platform run as its own process over 600 s lectures. Each round opens a
// document and draws a pen stroke on it, opens an HLS lecture, lets it play, switches its quality
// and leaves it; every other round also plays an MP4 lecture (the ranged stream and its worker
// thread), every third downloads a lecture into the vault and removes it. Between rounds, with no
// lecture or document open, it samples resident memory, threads, descriptors by kind and glibc's
// arenas; at the end it prints that curve, the growth of each after the run's first tenth, the
// growth of resident memory after ten minutes over whole cycles of the client's trims (the goal:
// the cycles' peaks and medians within 10 %) with its swing, the round times (first, median,
// worst), the GUI thread's stalls and the threads started, with the machine's load. Prints figures
// only, never a gate.
//
// After ten minutes the client's resident memory is a sawtooth: it climbs between trims and drops
// at each, five minutes apart. One sample against another says where the two fell on their teeth,
// so growth is read over whole cycles, from one trim to the next (MemoryCycles): the trend of their
// peaks and of their medians. A run without trims is read over five-minute windows instead.
//
// It also prints the processor time the whole process spent per round (system time and page faults
// apart): what the ways of giving memory back cost in battery and smoothness, beside the GUI
// thread's stalls.
//
// The client's ways of giving memory back apply as in the client: its start-up's malloc settings
// (MallocTuning) and its trim of the arenas once lectures and documents have been left
// (MemoryReturn, on the same controllers' leaves). The options take them away or change them, so
// that each candidate can be measured against the session without it:
//
//   long_session_soak [--minutes M] [--settle-seconds S] [--arenas N|default]
//                     [--mmap-threshold BYTES|default] [--trim-threshold BYTES|default] [--no-trim]
//                     [--trim-spacing S] [--no-pool] [--as-before] [--side-by-side [--also "OPTIONS"]...]
//
// --as-before is glibc's own thresholds without trims or the pool of large buffers: malloc as it
// was before either. The thresholds and the trims' spacing are the client's unless given; --no-pool
// frees the large buffers a lecture gives up at once instead of keeping them for the next
// (LargeBufferPool).
// --side-by-side runs this configuration (the client's measures unless the options above change
// them) and --as-before (and each --also, a run with those options) at the same time, each in a process of
// its own with its own sample platform, passes on each run's output and prints their figures side by side,
// with the client's measures against
// --as-before beside the goals: processor time per round within 1.1 times, GUI stalls over 50 ms
// within 1.2 times, resident memory's cycle peaks and medians within 10 % after ten minutes (two
// whole cycles after the tenth minute need a run of about 25 minutes).
// GLIBC_TUNABLES (glibc.malloc.arena_max and the like) apply where an option says default.
#include "app/LargeBufferPool.h"
#include "app/MallocTuning.h"
#include "app/startup/MemoryReturn.h"
#include "bench/BenchTiming.h"
#include "bench/BenchWatchdog.h"
#include "bench/MachineLoad.h"
#include "bench/MemoryCycles.h"
#include "bench/ProcessFootprint.h"
#include "bench/QmlBenchScene.h"
#include "bench/SameSettingsSpread.h"
#include "bench/SamplePlatformProcess.h"
#include "bench/SideBySideRuns.h"
#include "media/CryptoManager.h"
#include "playback/HeadphoneMonitor.h"
#include "playback/StreamController.h"
#include "tests/sample-server/SamplePlatformSession.h"
#include "testsupport/RealPlaybackParts.h"
#include "testsupport/RealPlayerEnvironment.h"
#include "testsupport/ShellTestSetup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointF>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

using quorin::bench::ProcessFootprint;

namespace {

std::atomic<qint64> threadsStarted{0};

// Threads started, by the library that holds their start routine (Qt's threads start in Qt Core,
// GStreamer's in GLib, the decoders' in their codec library).
class ThreadOrigins
{
public:
    void note(void *(*start)(void *))
    {
        Dl_info info{};
        const char *path = dladdr(reinterpret_cast<void *>(start), &info) != 0 && info.dli_fname
                               ? info.dli_fname
                               : "unknown";
        const char *slash = std::strrchr(path, '/');
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_counts[std::string(slash ? slash + 1 : path)] += 1;
    }

    std::map<std::string, qint64> counts() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_counts;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, qint64> m_counts;
};

ThreadOrigins &threadOrigins()
{
    static ThreadOrigins origins;
    return origins;
}

} // namespace

// Every thread of the process, Qt's, GStreamer's, the decoders' and glibc's own, starts here
// first: the count of threads started over the run, beside those alive at each sample.
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                              void *argument)
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    const int result = next(thread, attributes, start, argument);
    if (result == 0) {
        threadsStarted.fetch_add(1, std::memory_order_relaxed);
        threadOrigins().note(start);
    }
    return result;
}

namespace {

constexpr int kStepTimeoutMs = 60000;
constexpr int kDownloadTimeoutMs = 180000;
// A step that sees no progress for this long has hung: the program says where and ends.
constexpr int kHangSeconds = 300;
constexpr int kHlsPlayMs = 6000;
constexpr int kAfterSwitchPlayMs = 3000;
constexpr int kMp4PlayMs = 4000;
constexpr int kFinalSettleMs = 15000;

// The sample course's lectures of the master playlist that need no headphones, its MP4 lectures,
// a small document and the 24 MiB one, and the two lectures downloaded in turn (HLS, MP4).
const QStringList kHlsLectures{QStringLiteral("r-1001"), QStringLiteral("r-1042"), QStringLiteral("r-1032"),
                               QStringLiteral("r-1008"), QStringLiteral("r-1010"), QStringLiteral("r-1014"),
                               QStringLiteral("r-1015"), QStringLiteral("r-1019"), QStringLiteral("r-1020"),
                               QStringLiteral("r-1024"), QStringLiteral("r-1027")};
const QStringList kMp4Lectures{QStringLiteral("r-1006"), QStringLiteral("r-1012"), QStringLiteral("r-1017"),
                               QStringLiteral("r-1022"), QStringLiteral("r-1030")};
const QStringList kDocuments{QStringLiteral("r-1002"), QStringLiteral("r-1046")};
const QStringList kDownloads{QStringLiteral("r-1042"), QStringLiteral("r-1003")};

struct Options
{
    double minutes = 10;
    int settleMs = 3000;
    MallocTuning::Settings malloc = MallocTuning::clientSettings();
    bool trimAfterLeave = true;
    bool pool = true;
    // At least this long between two trims.
    int trimSpacingMs = int(quorin::MemoryReturn::kClientSpacing.count());
    // The options of malloc and the trims given, for the first run of a side-by-side comparison.
    QStringList own;
    // Runs the client's measures and --as-before (and each --also) in processes of their own at once.
    bool sideBySide = false;
    QStringList also;
    // What every run of a side-by-side comparison is given.
    QStringList common;
    bool valid = true;
};

// A byte count, or "default": glibc's own (0).
int bytesOrDefault(const QString &value)
{
    return value == QLatin1String("default") ? 0 : value.toInt();
}

Options parseOptions(const QStringList &arguments)
{
    Options options;
    for (int index = 1; index < arguments.size(); ++index) {
        const QString &name = arguments.at(index);
        const QString value = index + 1 < arguments.size() ? arguments.at(index + 1) : QString();
        if (name == QLatin1String("--minutes")) {
            options.minutes = value.toDouble();
            options.common += {name, value};
            ++index;
        } else if (name == QLatin1String("--settle-seconds")) {
            options.settleMs = int(value.toDouble() * 1000);
            options.common += {name, value};
            ++index;
        } else if (name == QLatin1String("--arenas")) {
            options.malloc.arenaLimit = bytesOrDefault(value);
            options.own += {name, value};
            ++index;
        } else if (name == QLatin1String("--no-trim")) {
            options.trimAfterLeave = false;
            options.own += name;
        } else if (name == QLatin1String("--no-pool")) {
            options.pool = false;
            options.own += name;
        } else if (name == QLatin1String("--mmap-threshold")) {
            options.malloc.mmapThresholdBytes = bytesOrDefault(value);
            options.own += {name, value};
            ++index;
        } else if (name == QLatin1String("--trim-threshold")) {
            options.malloc.trimThresholdBytes = bytesOrDefault(value);
            options.own += {name, value};
            ++index;
        } else if (name == QLatin1String("--trim-spacing")) {
            options.trimSpacingMs = int(value.toDouble() * 1000);
            options.own += {name, value};
            ++index;
        } else if (name == QLatin1String("--as-before")) {
            options.malloc.mmapThresholdBytes = 0;
            options.malloc.trimThresholdBytes = 0;
            options.trimAfterLeave = false;
            options.pool = false;
            options.own += name;
        } else if (name == QLatin1String("--side-by-side")) {
            options.sideBySide = true;
        } else if (name == QLatin1String("--also")) {
            options.also.append(value);
            ++index;
        } else {
            options.valid = false;
        }
    }
    options.valid = options.valid && options.minutes > 0 && options.settleMs >= 0 &&
                    options.trimSpacingMs >= 0 && options.malloc.arenaLimit >= 0 &&
                    options.malloc.mmapThresholdBytes >= 0 && options.malloc.trimThresholdBytes >= 0;
    return options;
}

// The shell's set-up with the real playback parts, the sample platform of another process as the
// backend, and the offline vault ready before the first round.
class SoakSetup : public quorin::test::ShellTestSetup
{
public:
    explicit SoakSetup(QUrl platformBase)
        : m_platformBase(std::move(platformBase))
    {
    }

    // As the client's start-up has it follow the leaves of its controllers.
    void returnMemoryAfterLeaves(quorin::MemoryReturn &memoryReturn)
    {
        memoryReturn.followLeaves(*m_parts.streamController(downloadManager()), *pdfController());
    }

    void release()
    {
        m_parts.releaseStreamController();
        cleanupTestCase();
    }

protected:
    void registerControllers() override
    {
        ShellTestSetup::registerControllers();
        if (!QTest::qWaitFor([] { return CryptoManager::instance()->hasSecureVault(); }, 30000))
            qFatal("long_session_soak: the offline vault did not become ready");
    }
    void registerStreamController() override
    {
        registerProgramSingleton("StreamController", m_parts.streamController(downloadManager()));
    }
    void registerHeadphoneMonitor() override
    {
        registerProgramSingleton("HeadphoneMonitor", m_parts.headphoneMonitor());
    }
    [[nodiscard]] QUrl backendApiBase() const override
    {
        return m_platformBase.resolved(QUrl(QStringLiteral("/api/v1/")));
    }

private:
    QUrl m_platformBase;
    quorin::test::RealPlaybackParts m_parts;
};

// What the run is doing, as the GUI thread names it: the step of the round and the round, so that
// each stall of the GUI thread can be set beside the work that was under way.
class RunPhase
{
public:
    // Each name is a literal: it outlives the run.
    void setPart(const char *part) { m_part = part; }
    void set(const char *what)
    {
        m_what = what;
        if (!m_named.empty())
            m_named.append(" > ");
        m_named.append(what);
    }
    // The steps named since the last call: the work a stall held the thread for may span several.
    [[nodiscard]] std::string takeNamed() { return std::exchange(m_named, std::string()); }
    void setRound(int round) { m_round = round; }
    [[nodiscard]] const char *part() const { return m_part; }
    [[nodiscard]] const char *what() const { return m_what; }
    [[nodiscard]] int round() const { return m_round; }

private:
    const char *m_part = "start";
    const char *m_what = "starting";
    std::string m_named;
    int m_round = 0;
};

// The GUI thread's stalls: a 10 ms timer of its own that comes late by more than 50 ms notes
// when and by how much, in which step of which round, so that stalls can be set beside the trims
// that ran meanwhile and, by the system's monotonic clock, beside a profiler's record of the thread.
class GuiStallProbe
{
public:
    struct Stall
    {
        double endSeconds = 0;
        double ms = 0;
        // When the timer was due, by CLOCK_MONOTONIC (what `perf record -k CLOCK_MONOTONIC` stamps).
        double dueMonotonicSeconds = 0;
        int round = 0;
        // The step named at the tick before the stall, and at the tick that ended it: the work that
        // held the thread began in the first and is named by the second when a step began meanwhile.
        const char *part = "";
        const char *phaseBefore = "";
        const char *phase = "";
        // Every step named while the thread was held, in order.
        std::string stepsMeanwhile;
    };

    GuiStallProbe(const QElapsedTimer &clock, RunPhase &phase)
        : m_clock(clock)
        , m_phase(phase)
    {
        m_timer.setInterval(kTickMs);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_last = seconds();
        m_lastMonotonic = monotonicSeconds();
        m_lastPhase = m_phase.what();
        m_timer.start();
    }

    [[nodiscard]] double seconds() const { return double(m_clock.nsecsElapsed()) / 1e9; }
    [[nodiscard]] const std::vector<Stall> &stalls() const { return m_stalls; }

private:
    static constexpr int kTickMs = 10;

    static double monotonicSeconds()
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    }

    void tick()
    {
        const double now = seconds();
        const double lateMs = (now - m_last) * 1000.0 - kTickMs;
        if (lateMs > 50) {
            m_stalls.push_back({now, lateMs, m_lastMonotonic + kTickMs / 1000.0, m_phase.round(),
                                m_phase.part(), m_lastPhase, m_phase.what(), m_phase.takeNamed()});
        }
        (void)m_phase.takeNamed();
        m_last = now;
        m_lastMonotonic = monotonicSeconds();
        m_lastPhase = m_phase.what();
    }

    const QElapsedTimer &m_clock;
    RunPhase &m_phase;
    QTimer m_timer;
    double m_last = 0;
    double m_lastMonotonic = 0;
    const char *m_lastPhase = "";
    std::vector<Stall> m_stalls;
};

// A trim as the GUI thread learnt of it: when it ended (its report arrives queued), how long it
// ran on its pool thread and the processor time it spent there.
struct TrimSpan
{
    double endSeconds = 0;
    double ms = 0;
    double processorMs = 0;
};

// The client's trims, as the GUI thread learns of them.
class TrimLog : public QObject
{
public:
    TrimLog(quorin::MemoryReturn &memoryReturn, const QElapsedTimer &clock)
    {
        connect(&memoryReturn, &quorin::MemoryReturn::trimmed, this,
                [this, &clock](double ms, double processorMs) {
                    m_spans.push_back({double(clock.nsecsElapsed()) / 1e9, ms, processorMs});
                });
    }

    [[nodiscard]] const std::vector<TrimSpan> &spans() const { return m_spans; }

private:
    std::vector<TrimSpan> m_spans;
};

struct Sample
{
    double seconds = 0;
    int round = 0;
    ProcessFootprint footprint;
    qint64 started = 0;
};

struct Tally
{
    int hlsLectures = 0;
    int mp4Lectures = 0;
    int qualitySwitches = 0;
    int documents = 0;
    int strokes = 0;
    int downloads = 0;
    QStringList failures;
    // Seconds from a tap on a tile to a lecture playing past its start, or a document shown.
    std::vector<double> lectureOpenSeconds;
    std::vector<double> documentOpenSeconds;
};

class Soak
{
public:
    Soak(QQuickWindow *scene, quorin::bench::Watchdog &watch, RunPhase &phase)
        : m_scene(scene)
        , m_watch(watch)
        , m_phase(phase)
    {
    }

    bool openCourse()
    {
        call("openCourse", {QStringLiteral("c-101")});
        return waitFor(
            "the course shows", [this] { return flag("courseReady"); }, kStepTimeoutMs);
    }

    void round(int index)
    {
        m_phase.setRound(index + 1);
        m_phase.setPart("document");
        document(kDocuments.at(index % kDocuments.size()));
        m_phase.setPart("HLS lecture");
        hlsLecture(kHlsLectures.at(index % kHlsLectures.size()));
        if (index % 2 == 1) {
            m_phase.setPart("MP4 lecture");
            mp4Lecture(kMp4Lectures.at((index / 2) % kMp4Lectures.size()));
        }
        if (index % 3 == 2) {
            m_phase.setPart("download");
            download(kDownloads.at((index / 3) % kDownloads.size()));
        }
        m_phase.setPart("between rounds");
    }

    // Names the step for the watchdog and for the stalls that fall in it.
    void step(const char *what)
    {
        m_phase.set(what);
        m_watch.step(what);
    }

    void settle(int milliseconds)
    {
        step("settling");
        QTest::qWait(milliseconds);
    }

    [[nodiscard]] const Tally &tally() const { return m_tally; }
    [[nodiscard]] const QMap<QString, int> &firstLectureThreads() const { return m_firstLectureThreads; }
    [[nodiscard]] const QMap<QString, int> &lastLectureThreads() const { return m_lastLectureThreads; }

private:
    void document(const QString &resourceId)
    {
        step("opening a document");
        QElapsedTimer opening;
        opening.start();
        call("openResource", {resourceId});
        if (!waitFor(
                "the document shows", [this] { return flag("documentReady"); }, kStepTimeoutMs))
            return backToCourse();
        m_tally.documentOpenSeconds.push_back(double(opening.nsecsElapsed()) / 1e9);
        ++m_tally.documents;
        step("drawing a pen stroke");
        const QPointF middle = call("beginPenStroke").toPointF();
        QTest::mousePress(m_scene, Qt::LeftButton, {}, middle.toPoint());
        for (int step = 1; step <= 12; ++step)
            QTest::mouseMove(m_scene, (middle + QPointF(step * 8, step * 3)).toPoint(), 10);
        QTest::mouseRelease(m_scene, Qt::LeftButton, {}, (middle + QPointF(96, 36)).toPoint(), 10);
        if (waitFor(
                "the stroke is saved", [this] { return flag("penStrokeSaved"); }, kStepTimeoutMs))
            ++m_tally.strokes;
        call("endPenStroke");
        backToCourse();
    }

    void hlsLecture(const QString &resourceId)
    {
        if (!openLecture(resourceId))
            return;
        ++m_tally.hlsLectures;
        play(kHlsPlayMs);
        if (m_firstLectureThreads.isEmpty())
            m_firstLectureThreads = ProcessFootprint::threadNames();
        m_lastLectureThreads = ProcessFootprint::threadNames();
        step("switching quality");
        waitFor(
            "the lecture's qualities are known",
            [this] { return call("qualityCount").toInt() > 0 || !flag("videoShown"); }, kStepTimeoutMs);
        if (call("switchQuality").toBool()) {
            // The switch begins with a restore; it has landed once the lecture plays on from it.
            QTest::qWait(500);
            if (waitFor(
                    "the lecture plays after the switch", [this] { return flag("lecturePlaying"); },
                    kStepTimeoutMs))
                ++m_tally.qualitySwitches;
            play(kAfterSwitchPlayMs);
        }
        backToCourse();
    }

    void mp4Lecture(const QString &resourceId)
    {
        if (!openLecture(resourceId))
            return;
        ++m_tally.mp4Lectures;
        play(kMp4PlayMs);
        backToCourse();
    }

    bool openLecture(const QString &resourceId)
    {
        step("opening a lecture");
        QElapsedTimer opening;
        opening.start();
        call("openResource", {resourceId});
        if (waitFor(
                "the lecture plays", [this] { return flag("lecturePlaying"); }, kStepTimeoutMs)) {
            m_tally.lectureOpenSeconds.push_back(double(opening.nsecsElapsed()) / 1e9);
            return true;
        }
        backToCourse();
        return false;
    }

    void play(int milliseconds)
    {
        step("playing");
        QTest::qWait(milliseconds);
    }

    void download(const QString &resourceId)
    {
        step("downloading");
        const QString quality = call("startDownload", {resourceId}).toString();
        if (quality.isEmpty()) {
            m_tally.failures.append(QStringLiteral("no quality offered for ") + resourceId);
            return;
        }
        if (waitFor(
                "the download completes", [&] { return call("downloaded", {resourceId}).toBool(); },
                kDownloadTimeoutMs))
            ++m_tally.downloads;
        call("removeDownload", {resourceId});
        waitFor(
            "the download is removed", [&] { return !call("downloaded", {resourceId}).toBool(); },
            kStepTimeoutMs);
    }

    // Leaves whatever page is on top of the course by its own way back.
    void backToCourse()
    {
        step("leaving");
        for (int attempt = 0; attempt < 3 && !flag("courseOnTop"); ++attempt) {
            call("leaveTop");
            waitFor(
                "the course shows again", [this] { return flag("courseOnTop"); }, kStepTimeoutMs);
        }
    }

    bool waitFor(const char *what, const std::function<bool()> &condition, int timeoutMs)
    {
        step(what);
        if (QTest::qWaitFor(condition, timeoutMs))
            return true;
        m_tally.failures.append(QString::fromLatin1(what) + QStringLiteral(": not in time"));
        return false;
    }

    // A property of the scene, or what a function of it of that name answers.
    bool flag(const char *name)
    {
        const QMetaObject *meta = m_scene->metaObject();
        for (int index = meta->methodOffset(); index < meta->methodCount(); ++index) {
            if (meta->method(index).name() == name)
                return call(name).toBool();
        }
        return m_scene->property(name).toBool();
    }

    QVariant call(const char *function, const QVariantList &arguments = {})
    {
        QVariant result;
        switch (arguments.size()) {
        case 0:
            QMetaObject::invokeMethod(m_scene, function, Q_RETURN_ARG(QVariant, result));
            break;
        default:
            QMetaObject::invokeMethod(m_scene, function, Q_RETURN_ARG(QVariant, result),
                                      Q_ARG(QVariant, arguments.first()));
            break;
        }
        return result;
    }

    QQuickWindow *m_scene;
    quorin::bench::Watchdog &m_watch;
    RunPhase &m_phase;
    Tally m_tally;
    QMap<QString, int> m_firstLectureThreads;
    QMap<QString, int> m_lastLectureThreads;
};

double mib(qint64 kib)
{
    return double(kib) / 1024.0;
}

void printHeader()
{
    std::printf("%8s %5s %8s %8s %7s %8s", "time s", "round", "RSS MiB", "anon MiB", "threads", "started");
    for (const QString &kind : ProcessFootprint::descriptorKinds())
        std::printf(" %7s", qPrintable(kind));
    std::printf(" %6s %9s %9s\n", "arenas", "arena MiB", "free MiB");
}

void printSample(const Sample &sample)
{
    const ProcessFootprint &footprint = sample.footprint;
    std::printf("%8.0f %5d %8.1f %8.1f %7d %8lld", sample.seconds, sample.round, mib(footprint.rssKiB),
                mib(footprint.rssAnonKiB), footprint.threads, static_cast<long long>(sample.started));
    for (const QString &kind : ProcessFootprint::descriptorKinds())
        std::printf(" %7d", footprint.descriptors.value(kind));
    std::printf(" %6d %9.1f %9.1f\n", footprint.arenas, double(footprint.arenaBytes) / 1048576.0,
                double(footprint.arenaFreeBytes) / 1048576.0);
}

double growthPercent(double from, double to)
{
    return from > 0 ? (to - from) / from * 100.0 : 0;
}

constexpr double kFirstMinutesSeconds = 600;
constexpr double kCycleGoalPercent = 10;

// Resident memory after ten minutes, by whole cycles from one of the client's trims to the next
// (five minutes at least; five-minute windows in a run without trims).
quorin::bench::MemoryCycles memoryCycles(const std::vector<Sample> &samples,
                                         const std::vector<TrimSpan> &trims)
{
    std::vector<quorin::bench::MemoryCycles::Point> points;
    for (const Sample &each : samples)
        points.push_back({each.seconds, mib(each.footprint.rssKiB)});
    std::vector<double> trimEnds;
    for (const TrimSpan &trim : trims)
        trimEnds.push_back(trim.endSeconds);
    return quorin::bench::MemoryCycles(
        std::move(points), trimEnds, kFirstMinutesSeconds,
        std::chrono::duration<double>(quorin::MemoryReturn::kClientSpacing).count());
}

void printCycles(const quorin::bench::MemoryCycles &cycles)
{
    const auto lowest = cycles.lowest();
    const auto highest = cycles.highest();
    if (!lowest || !highest)
        return;
    std::printf("  RSS after ten minutes, by whole cycle (%s):\n",
                cycles.byTrims() ? "from one of the client's trims to the next"
                                 : "five-minute windows, no trims");
    std::printf("    %5s %8s %8s %7s %9s %9s %9s\n", "cycle", "from s", "to s", "samples", "lowest", "median",
                "peak MiB");
    int number = 0;
    for (const quorin::bench::MemoryCycles::Cycle &cycle : cycles.cycles()) {
        std::printf("    %5d %8.0f %8.0f %7d %9.1f %9.1f %9.1f\n", ++number, cycle.startSeconds,
                    cycle.endSeconds, cycle.samples, cycle.lowest, cycle.median, cycle.peak);
    }
    std::printf("  RSS swing after ten minutes: lowest %.1f MiB (at %.0f s), highest %.1f MiB (at %.0f s)\n",
                lowest->mib, lowest->seconds, highest->mib, highest->seconds);
    const auto peaks = cycles.peakGrowthPercent();
    const auto medians = cycles.medianGrowthPercent();
    if (peaks && medians) {
        std::printf(
            "  RSS trend over %zu whole cycles: peaks %+.1f %%, medians %+.1f %% (goal: within %.0f %%): "
            "%s\n",
            cycles.cycles().size(), *peaks, *medians, kCycleGoalPercent,
            qPrintable(cycles.verdict(kCycleGoalPercent)));
    } else {
        std::printf("  RSS trend over whole cycles: %s\n", qPrintable(cycles.verdict(kCycleGoalPercent)));
    }
}

// From the first sample at or after a tenth of the run to the last; resident memory after ten
// minutes by whole cycles.
void printGrowth(const std::vector<Sample> &samples, const std::vector<TrimSpan> &trims)
{
    const double tenth = samples.back().seconds / 10.0;
    auto from = samples.begin();
    while (from != samples.end() && from->seconds < tenth)
        ++from;
    if (from == samples.end())
        return;
    const ProcessFootprint &a = from->footprint;
    const ProcessFootprint &b = samples.back().footprint;
    std::printf("growth from %.0f s (the first tenth) to %.0f s (the end)\n", from->seconds,
                samples.back().seconds);
    std::printf("  RSS          %8.1f -> %8.1f MiB   %+6.1f %%   (one sample to another: where each fell on "
                "the sawtooth of trims)\n",
                mib(a.rssKiB), mib(b.rssKiB), growthPercent(double(a.rssKiB), double(b.rssKiB)));
    std::printf("  RSS anonymous%8.1f -> %8.1f MiB   %+6.1f %%\n", mib(a.rssAnonKiB), mib(b.rssAnonKiB),
                growthPercent(double(a.rssAnonKiB), double(b.rssAnonKiB)));
    std::printf("  threads      %8d -> %8d\n", a.threads, b.threads);
    std::printf("  descriptors  %8d -> %8d  (", a.descriptorCount(), b.descriptorCount());
    for (const QString &kind : ProcessFootprint::descriptorKinds())
        std::printf(" %s %d->%d", qPrintable(kind), a.descriptors.value(kind), b.descriptors.value(kind));
    std::printf(" )\n");
    std::printf("  arenas       %8d -> %8d   holding %.1f -> %.1f MiB, of it free %.1f -> %.1f MiB\n",
                a.arenas, b.arenas, double(a.arenaBytes) / 1048576.0, double(b.arenaBytes) / 1048576.0,
                double(a.arenaFreeBytes) / 1048576.0, double(b.arenaFreeBytes) / 1048576.0);
    // A session's first ten minutes fill what is bounded (caches, the proxy's retired sessions);
    // the cycles after them show what grows.
    printCycles(memoryCycles(samples, trims));
}

void printThreadNames(const char *when, const QMap<QString, int> &names)
{
    int total = 0;
    for (const int count : names)
        total += count;
    std::printf("threads while %s plays: %d (", when, total);
    for (auto name = names.cbegin(); name != names.cend(); ++name)
        std::printf(" %s x%d", qPrintable(name.key()), name.value());
    std::printf(" )\n");
}

bool overlapsTrim(const GuiStallProbe::Stall &stall, const std::vector<TrimSpan> &trims)
{
    const double stallStart = stall.endSeconds - stall.ms / 1000.0;
    return std::any_of(trims.begin(), trims.end(), [&](const TrimSpan &trim) {
        const double trimStart = trim.endSeconds - trim.ms / 1000.0;
        return stallStart <= trim.endSeconds && stall.endSeconds >= trimStart;
    });
}

// "HLS lecture: the lecture plays", the name a stall's work is counted under.
std::string phaseName(const GuiStallProbe::Stall &stall)
{
    std::string name(stall.part);
    return name.append(": ").append(stall.phase);
}

// A figure's name is one word.
std::string figureName(const std::string &phase)
{
    std::string name = "stalls_in:" + phase;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

// Every stall of the GUI thread with its time (the run's clock and the system's monotonic one),
// round and step, and a sum by step; the longest stall, and the longest that overlapped a trim.
void printStalls(const std::vector<GuiStallProbe::Stall> &stalls, const std::vector<TrimSpan> &trims)
{
    double longest = 0;
    double duringTrim = 0;
    int overlapping = 0;
    struct Sum
    {
        int count = 0;
        double ms = 0;
        double longest = 0;
    };
    std::map<std::string, Sum> byPhase;
    std::printf("GUI thread stalls over 50 ms (run s, monotonic s when due, round, ms, step):\n");
    for (const GuiStallProbe::Stall &stall : stalls) {
        longest = std::max(longest, stall.ms);
        const bool trimmed = overlapsTrim(stall, trims);
        if (trimmed) {
            duringTrim = std::max(duringTrim, stall.ms);
            ++overlapping;
        }
        const std::string name = phaseName(stall);
        Sum &sum = byPhase[name];
        sum.count += 1;
        sum.ms += stall.ms;
        sum.longest = std::max(sum.longest, stall.ms);
        // Steps named while the thread was held: the work began in the one before them.
        std::string steps;
        if (!stall.stepsMeanwhile.empty())
            steps.append(" (from ")
                .append(stall.phaseBefore)
                .append(" through ")
                .append(stall.stepsMeanwhile)
                .append(")");
        std::printf("  stall %8.2f %14.3f %4d %7.0f  %s%s%s\n", stall.endSeconds - stall.ms / 1000.0,
                    stall.dueMonotonicSeconds, stall.round, stall.ms, name.c_str(), steps.c_str(),
                    trimmed ? " [a trim ran]" : "");
    }
    std::printf("GUI thread stalls by step (count, total ms, longest ms):\n");
    for (const auto &[name, sum] : byPhase) {
        std::printf("  %5d %8.0f %7.0f  %s\n", sum.count, sum.ms, sum.longest, name.c_str());
        quorin::bench::reportFigure(figureName(name).c_str(), sum.count);
    }
    std::printf("GUI thread stalls over 50 ms: %zu, the longest %.0f ms; %d of them while a trim ran, the "
                "longest %.0f ms\n",
                stalls.size(), longest, overlapping, duringTrim);
}

void printSpread(const char *what, const std::vector<double> &values, const char *unit)
{
    if (values.empty()) {
        std::printf("%s: none\n", what);
        return;
    }
    std::printf("%s: %zu, first %.1f %s, median %.1f %s, worst %.1f %s\n", what, values.size(),
                values.front(), unit, quorin::bench::median(values), unit,
                *std::max_element(values.begin(), values.end()), unit);
}

// The processor time and page faults of the whole process (every thread, the trims' included).
struct ProcessorUse
{
    double userSeconds = 0;
    double systemSeconds = 0;
    qint64 minorFaults = 0;
    qint64 majorFaults = 0;

    static ProcessorUse now()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const auto secondsOf = [](const timeval &value) {
            return double(value.tv_sec) + double(value.tv_usec) / 1e6;
        };
        return {secondsOf(usage.ru_utime), secondsOf(usage.ru_stime), qint64(usage.ru_minflt),
                qint64(usage.ru_majflt)};
    }

    [[nodiscard]] ProcessorUse since(const ProcessorUse &start) const
    {
        return {userSeconds - start.userSeconds, systemSeconds - start.systemSeconds,
                minorFaults - start.minorFaults, majorFaults - start.majorFaults};
    }
};

void printProcessorUse(const ProcessorUse &rounds, int roundCount)
{
    if (roundCount <= 0)
        return;
    const double perRound = (rounds.userSeconds + rounds.systemSeconds) / roundCount;
    std::printf(
        "processor time per round %.2f s (user %.2f s, system %.2f s); page faults per round %.0f minor, "
        "%.1f major\n",
        perRound, rounds.userSeconds / roundCount, rounds.systemSeconds / roundCount,
        double(rounds.minorFaults) / roundCount, double(rounds.majorFaults) / roundCount);
    using quorin::bench::reportFigure;
    reportFigure("rounds", roundCount);
    reportFigure("processor_s_per_round", perRound);
    reportFigure("system_s_per_round", rounds.systemSeconds / roundCount);
    reportFigure("minor_faults_per_round", double(rounds.minorFaults) / roundCount);
}

// What a run beside others reports of its memory: the growth from the first tenth, and after ten
// minutes by whole cycles, with the swing.
void reportGrowth(const std::vector<Sample> &samples, const std::vector<TrimSpan> &trims)
{
    using quorin::bench::reportFigure;
    const double tenth = samples.back().seconds / 10.0;
    const auto fromTenth = std::find_if(samples.begin(), samples.end(),
                                        [tenth](const Sample &each) { return each.seconds >= tenth; });
    const double end = mib(samples.back().footprint.rssKiB);
    reportFigure("rss_end_mib", end);
    if (fromTenth != samples.end())
        reportFigure("rss_growth_from_tenth_pct", growthPercent(double(fromTenth->footprint.rssKiB),
                                                                double(samples.back().footprint.rssKiB)));
    const auto afterTen = std::find_if(samples.begin(), samples.end(), [](const Sample &each) {
        return each.seconds >= kFirstMinutesSeconds;
    });
    if (afterTen != samples.end())
        reportFigure("rss_ten_minutes_mib", mib(afterTen->footprint.rssKiB));
    const quorin::bench::MemoryCycles cycles = memoryCycles(samples, trims);
    reportFigure("rss_cycles", double(cycles.cycles().size()));
    if (const auto lowest = cycles.lowest())
        reportFigure("rss_swing_low_mib", lowest->mib);
    if (const auto highest = cycles.highest())
        reportFigure("rss_swing_high_mib", highest->mib);
    if (!cycles.cycles().empty()) {
        reportFigure("rss_first_cycle_peak_mib", cycles.cycles().front().peak);
        reportFigure("rss_last_cycle_peak_mib", cycles.cycles().back().peak);
    }
    if (const auto peaks = cycles.peakGrowthPercent())
        reportFigure("rss_cycle_peak_growth_pct", *peaks);
    if (const auto medians = cycles.medianGrowthPercent())
        reportFigure("rss_cycle_median_growth_pct", *medians);
}

// Each run's resident memory after ten minutes over whole cycles, against the goal.
void printCycleVerdicts(const std::vector<quorin::bench::SideBySideRuns::Run> &all)
{
    using Runs = quorin::bench::SideBySideRuns;
    std::printf("RSS after ten minutes over whole cycles (goal: peaks and medians within %.0f %%):\n",
                kCycleGoalPercent);
    for (const Runs::Run &run : all) {
        const auto reported = [&run](const char *name) -> std::optional<double> {
            const QString key = QString::fromLatin1(name);
            return run.figures.contains(key) ? std::optional<double>(run.figures.value(key)) : std::nullopt;
        };
        const auto peaks = reported("rss_cycle_peak_growth_pct");
        const auto medians = reported("rss_cycle_median_growth_pct");
        std::printf("  %s: %.0f whole cycles", qPrintable(run.label), reported("rss_cycles").value_or(0));
        if (peaks && medians)
            std::printf(", peaks %+.1f %%, medians %+.1f %%", *peaks, *medians);
        if (const auto low = reported("rss_swing_low_mib"), high = reported("rss_swing_high_mib");
            low && high)
            std::printf(", swing %.1f to %.1f MiB", *low, *high);
        std::printf(": %s\n",
                    qPrintable(quorin::bench::MemoryCycles::verdictOf(int(reported("rss_cycles").value_or(0)),
                                                                      peaks, medians, kCycleGoalPercent)));
    }
}

// The figures of each run side by side, and the client's measures against glibc's defaults (the
// first run against the second) beside the goals.
void printComparison(const quorin::bench::SideBySideRuns &runs, const QString &load)
{
    using Runs = quorin::bench::SideBySideRuns;
    const std::vector<Runs::Run> &all = runs.runs();
    std::printf("\nside by side (%s):\n%-34s", qPrintable(load), "");
    for (const Runs::Run &run : all)
        std::printf(" %22s", qPrintable(run.label.left(22)));
    std::printf("\n");
    const auto row = [&all](const char *label, const char *name, const char *format) {
        std::printf("%-34s", label);
        for (const Runs::Run &run : all) {
            if (run.figures.contains(QString::fromLatin1(name)))
                std::printf(format, Runs::figure(run, QString::fromLatin1(name)));
            else
                std::printf(" %22s", "-");
        }
        std::printf("\n");
    };
    row("rounds", "rounds", " %22.0f");
    row("processor time per round, s", "processor_s_per_round", " %22.2f");
    row("  of it system time, s", "system_s_per_round", " %22.2f");
    row("minor page faults per round", "minor_faults_per_round", " %22.0f");
    row("GUI stalls over 50 ms", "stalls", " %22.0f");
    row("GUI stalls over 50 ms per round", "stalls_per_round", " %22.2f");
    row("RSS at ten minutes, MiB", "rss_ten_minutes_mib", " %22.1f");
    row("RSS at the end, MiB", "rss_end_mib", " %22.1f");
    row("RSS growth from the first tenth, %", "rss_growth_from_tenth_pct", " %+22.1f");
    row("RSS lowest after ten minutes, MiB", "rss_swing_low_mib", " %22.1f");
    row("RSS highest after ten minutes, MiB", "rss_swing_high_mib", " %22.1f");
    row("whole cycles after ten minutes", "rss_cycles", " %22.0f");
    row("RSS first cycle's peak, MiB", "rss_first_cycle_peak_mib", " %22.1f");
    row("RSS last cycle's peak, MiB", "rss_last_cycle_peak_mib", " %22.1f");
    row("RSS trend of cycle peaks, %", "rss_cycle_peak_growth_pct", " %+22.1f");
    row("RSS trend of cycle medians, %", "rss_cycle_median_growth_pct", " %+22.1f");
    row("trims' processor time, s", "trim_processor_s", " %22.2f");
    row("a lecture's tile to playing, median s", "lecture_open_median_s", " %22.2f");
    // The stalls by the step they fell in, each step's count per run and its name last.
    std::set<QString> phases;
    for (const Runs::Run &run : all) {
        for (auto figure = run.figures.cbegin(); figure != run.figures.cend(); ++figure) {
            if (figure.key().startsWith(QLatin1String("stalls_in:")))
                phases.insert(figure.key());
        }
    }
    if (!phases.empty())
        std::printf("GUI stalls over 50 ms by step:\n");
    for (const QString &phase : phases) {
        std::printf("%-34s", "");
        for (const Runs::Run &run : all)
            std::printf(" %22.0f", run.figures.value(phase, 0));
        std::printf(
            "  %s\n",
            qPrintable(
                phase.mid(int(std::strlen("stalls_in:"))).replace(QLatin1Char('_'), QLatin1Char(' '))));
    }
    printCycleVerdicts(all);
    if (all.size() < 2)
        return;
    const Runs::Run &before = all.at(1);
    // A second run of glibc's defaults (--also "--as-before") shows how far chance alone moves
    // each figure.
    const auto again = std::find_if(all.begin() + 2, all.end(), [](const Runs::Run &run) {
        return run.label == QLatin1String("--as-before");
    });
    const auto spreadOf = [&](const char *name) {
        return quorin::bench::SameSettingsSpread(
            Runs::figure(before, QString::fromLatin1(name)),
            again == all.end() ? 0.0 : Runs::figure(*again, QString::fromLatin1(name)));
    };
    for (std::size_t index = 0; index < all.size(); ++index) {
        if (index == 1)
            continue;
        const Runs::Run &run = all.at(index);
        const auto ratio = [&](const char *name) {
            const double a = Runs::figure(run, QString::fromLatin1(name));
            const double b = Runs::figure(before, QString::fromLatin1(name));
            return a >= 0 && b > 0 ? a / b : -1.0;
        };
        std::printf(
            "%s against %s: processor time per round %.2fx (goal: at most 1.1x), GUI stalls over 50 ms per "
            "round %.2fx (goal: at most 1.2x), minor page faults %.2fx, system time %.2fx\n",
            qPrintable(run.label), qPrintable(before.label), ratio("processor_s_per_round"),
            ratio("stalls_per_round"), ratio("minor_faults_per_round"), ratio("system_s_per_round"));
        if (again == all.end() || &run == &*again)
            continue;
        std::printf(
            "  processor time per round: %s; GUI stalls over 50 ms per round: %s\n",
            qPrintable(spreadOf("processor_s_per_round").verdict(ratio("processor_s_per_round"), 1.1)),
            qPrintable(spreadOf("stalls_per_round").verdict(ratio("stalls_per_round"), 1.2)));
    }
    if (again == all.end())
        std::printf(
            "(--also \"--as-before\" adds a second run of glibc's defaults: how far chance alone moves "
            "each figure)\n");
}

// The client's measures, --as-before and each --also, in processes of their own at the same time.
int runSideBySide(const Options &options)
{
    quorin::bench::SideBySideRuns runs;
    // This configuration: the client's measures unless options change them.
    runs.add(options.own.isEmpty() ? QStringLiteral("client's measures") : options.own.join(QLatin1Char(' ')),
             options.common + options.own);
    runs.add(QStringLiteral("as before"), options.common + QStringList{QStringLiteral("--as-before")});
    for (const QString &extra : options.also)
        runs.add(extra, options.common + extra.split(QLatin1Char(' '), Qt::SkipEmptyParts));
    std::printf("long session soak: %zu runs side by side, %.1f minutes each\n", runs.runs().size(),
                options.minutes);
    std::fflush(stdout);
    const quorin::bench::MachineLoad load;
    // Each run's own watchdog ends a hung step; this only bounds a run that never reaches one.
    const auto limit = std::chrono::milliseconds(qint64((options.minutes + 30) * 60 * 1000));
    const bool allWell = runs.runAll(limit);
    printComparison(runs, load.text());
    return allWell ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int index = 0; index < argc; ++index)
        arguments.append(QString::fromLocal8Bit(argv[index]));
    const Options options = parseOptions(arguments);
    if (!options.valid) {
        std::fprintf(
            stderr,
            "usage: long_session_soak [--minutes M] [--settle-seconds S] [--arenas N|default] "
            "[--mmap-threshold BYTES|default] [--trim-threshold BYTES|default] [--no-trim] "
            "[--trim-spacing S] [--no-pool] [--as-before] [--side-by-side [--also \"OPTIONS\"]...]\n");
        return 2;
    }
    if (options.sideBySide) {
        QCoreApplication application(argc, argv);
        return runSideBySide(options);
    }
    // As the client's start-up does, before any other thread.
    MallocTuning::apply(options.malloc);
    if (!options.pool)
        quorin::LargeBufferPool::shared().setLimit(0);
    QTemporaryDir home;
    quorin::bench::useOwnFolders(home);
    quorin::bench::useHeadlessQuick();
    quorin::test::prepareRealPlayerEnvironment();
    QGuiApplication application(argc, argv);

    if (!QDir(QStringLiteral(QUORIN_SOAK_MEDIA)).exists(QStringLiteral("master/master.m3u8"))) {
        std::printf("long_session_soak: no lectures in %s\n", QUORIN_SOAK_MEDIA);
        return 1;
    }
    // Tokens that outlast the run: a refresh is not what is measured here.
    quorin::bench::SamplePlatformProcess platform(
        QStringLiteral(QUORIN_SAMPLE_SERVER), QStringLiteral(QUORIN_SOAK_MEDIA),
        {QStringLiteral("--access-token-lifetime"), QStringLiteral("86400")});
    if (!platform.listening()) {
        std::printf("long_session_soak: the sample platform did not start\n");
        return 1;
    }
    SoakSetup setup(platform.base());
    setup.applicationAvailable();
    if (!quorin::test::SamplePlatformSession::signIn(quorin::test::SamplePlatformSession::kPassword)) {
        std::printf("long_session_soak: the sample account did not sign in\n");
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    const auto seconds = [&clock] { return double(clock.nsecsElapsed()) / 1e9; };
    std::unique_ptr<quorin::MemoryReturn> memoryReturn;
    std::unique_ptr<TrimLog> trims;
    if (options.trimAfterLeave) {
        memoryReturn = std::make_unique<quorin::MemoryReturn>();
        memoryReturn->setSpacing(std::chrono::milliseconds(options.trimSpacingMs));
        setup.returnMemoryAfterLeaves(*memoryReturn);
        trims = std::make_unique<TrimLog>(*memoryReturn, clock);
    }

    int status = 0;
    {
        QQmlApplicationEngine engine;
        QQuickWindow *scene = quorin::bench::loadScene(setup, engine, QStringLiteral(QUORIN_BENCH_SCENE));
        if (!scene) {
            std::printf("long_session_soak: the scene did not load\n");
            status = 1;
        } else {
            // A hung stop or wait ends the run with a failure instead of holding it for ever.
            quorin::bench::Watchdog watch("long_session_soak", std::chrono::seconds(kHangSeconds));
            RunPhase phase;
            Soak soak(scene, watch, phase);
            quorin::bench::MachineLoad load;
            clock.restart();
            const GuiStallProbe stalls(clock, phase);
            std::vector<Sample> samples;
            const auto sample = [&](int round) {
                phase.set("sampling the footprint");
                samples.push_back({seconds(), round, ProcessFootprint::now(), threadsStarted.load()});
            };
            if (!soak.openCourse()) {
                std::printf("long_session_soak: the sample course did not open\n");
                status = 1;
            } else {
                const QString glibcs = QStringLiteral("glibc's default");
                std::printf(
                    "long session soak: %.1f minutes, arenas %s, mmap threshold %s, trim threshold %s, trim "
                    "after a leave %s (at least %d s apart), large buffers kept %s, %d s to settle before "
                    "each "
                    "sample\n",
                    options.minutes,
                    qPrintable(options.malloc.arenaLimit > 0 ? QString::number(options.malloc.arenaLimit)
                                                             : glibcs),
                    qPrintable(options.malloc.mmapThresholdBytes > 0
                                   ? QString::number(options.malloc.mmapThresholdBytes)
                                   : glibcs),
                    qPrintable(options.malloc.trimThresholdBytes > 0
                                   ? QString::number(options.malloc.trimThresholdBytes)
                                   : glibcs),
                    options.trimAfterLeave ? "on" : "off", options.trimSpacingMs / 1000,
                    options.pool ? "on" : "off", options.settleMs / 1000);
                printHeader();
                sample(0);
                printSample(samples.back());
                std::vector<double> roundSeconds;
                const ProcessorUse roundsStart = ProcessorUse::now();
                const double budget = options.minutes * 60;
                for (int round = 0; seconds() < budget; ++round) {
                    const double start = seconds();
                    soak.round(round);
                    soak.settle(options.settleMs);
                    roundSeconds.push_back(seconds() - start);
                    sample(round + 1);
                    printSample(samples.back());
                    std::fflush(stdout);
                }
                const ProcessorUse roundsUse = ProcessorUse::now().since(roundsStart);
                soak.settle(kFinalSettleMs);
                sample(int(roundSeconds.size()));
                std::printf("after %d s more without a lecture:\n", kFinalSettleMs / 1000);
                printSample(samples.back());

                const Tally &tally = soak.tally();
                std::printf(
                    "\n%zu rounds in %.1f minutes (%s): %d HLS lectures with %d quality switches, %d MP4 "
                    "lectures, %d documents with %d pen strokes, %d downloads\n",
                    roundSeconds.size(), seconds() / 60, qPrintable(load.text()), tally.hlsLectures,
                    tally.qualitySwitches, tally.mp4Lectures, tally.documents, tally.strokes,
                    tally.downloads);
                if (!tally.failures.isEmpty())
                    std::printf("steps that failed (%lld): %s\n", qlonglong(tally.failures.size()),
                                qPrintable(tally.failures.join(QStringLiteral("; "))));
                printSpread("round time", roundSeconds, "s");
                printSpread("a lecture's tile to its playing", tally.lectureOpenSeconds, "s");
                printSpread("a document's tile to its page shown", tally.documentOpenSeconds, "s");
                const std::vector<TrimSpan> noTrims;
                const std::vector<TrimSpan> &trimSpans = trims ? trims->spans() : noTrims;
                std::vector<double> trimMs, trimProcessorMs;
                for (const TrimSpan &trim : trimSpans) {
                    trimMs.push_back(trim.ms);
                    trimProcessorMs.push_back(trim.processorMs);
                }
                printSpread("trims", trimMs, "ms");
                printSpread("trims' processor time", trimProcessorMs, "ms");
                printStalls(stalls.stalls(), trimSpans);
                printProcessorUse(roundsUse, int(roundSeconds.size()));
                quorin::bench::reportFigure("stalls", double(stalls.stalls().size()));
                quorin::bench::reportFigure(
                    "stalls_per_round",
                    roundSeconds.empty() ? 0 : double(stalls.stalls().size()) / double(roundSeconds.size()));
                double trimProcessorSeconds = 0;
                for (const double ms : trimProcessorMs)
                    trimProcessorSeconds += ms / 1000.0;
                quorin::bench::reportFigure("trim_processor_s", trimProcessorSeconds);
                if (!tally.lectureOpenSeconds.empty())
                    quorin::bench::reportFigure("lecture_open_median_s",
                                                quorin::bench::median(tally.lectureOpenSeconds));
                qint64 peak = 0;
                for (const Sample &each : samples)
                    peak = std::max(peak, each.footprint.rssKiB);
                std::printf("peak RSS between rounds %.1f MiB; threads started over the run %lld\n",
                            mib(peak), static_cast<long long>(threadsStarted.load()));
                std::printf("threads started, by the library of their start routine:");
                for (const auto &[library, count] : threadOrigins().counts())
                    std::printf(" %s %lld", library.c_str(), static_cast<long long>(count));
                std::printf("\n");
                printThreadNames("the first lecture", soak.firstLectureThreads());
                printThreadNames("the last lecture", soak.lastLectureThreads());
                printGrowth(samples, trimSpans);
                reportGrowth(samples, trimSpans);
            }
            watch.step("closing");
        }
    }
    setup.release();
    return status;
}
