// Times the quiz page's answer path: the real page, offscreen, on a quiz of 300 questions from an
// in-process fixture server; 200 answers chosen by key, each timed from the key to the next frame
// drawn, and how long each took to be said saved on this computer. Beside it, round for round with
// the page, the anchor: a plain list of 300 rows whose current row takes the same keys and shows
// the chosen answer. Then the same quiz with a deadline: countdown seconds, each timed from the
// controller's announcement of the new remaining time to the next frame, and the question rows
// they touched; and a plain list whose 300-integer model is replaced as often. Prints the first
// use, the median, the 95th percentile and the worst of each, and the machine's load while it was
// measured, and for the keys the medians of where their time went (the key delivered, the frame
// request, the polish, the frame drawn), beside the goals: the page's key to frame 95th percentile within 1.2
// times the keyed list's, a countdown second at most 2 ms, touching no question row. Before each key the
// window is left to settle (no frame for 100 ms), so that the frame timed is the key's own and not one of an
// animation already under way. Never fails on a time.
#include "bench/BenchTiming.h"
#include "bench/BenchWatchdog.h"
#include "bench/MachineLoad.h"
#include "bench/QmlBenchScene.h"
#include "quiz/QuizController.h"
#include "testsupport/QuizPageTestSetup.h"

#include <QAbstractItemModel>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kRounds = 200;
constexpr int kCountdownSeconds = 15;

double percentile(std::vector<double> samples, double share)
{
    std::sort(samples.begin(), samples.end());
    const auto index = std::min(samples.size() - 1, std::size_t(double(samples.size()) * share));
    return samples[index];
}

// Where the time from a key to its frame goes, in milliseconds from the key: the key's delivery
// returned (its handlers and the events they posted ran), the platform delivered the frame request
// (a frame is asked for at the first change and comes a fixed wait later), the items were polished,
// the frame was drawn.
struct FramePhases
{
    std::vector<double> handled;
    std::vector<double> requested;
    std::vector<double> polished;
    std::vector<double> drawn;
};

// Notes the first frame request the window gets: it arrives a fixed wait after the first change.
class FrameRequestClock : public QObject
{
public:
    explicit FrameRequestClock(const QElapsedTimer &clock)
        : m_clock(clock)
    {
    }
    [[nodiscard]] double firstMs() const { return m_firstMs; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest && m_firstMs < 0)
            m_firstMs = double(m_clock.nsecsElapsed()) / 1e6;
        return QObject::eventFilter(watched, event);
    }

private:
    const QElapsedTimer &m_clock;
    double m_firstMs = -1;
};

// Milliseconds from the action to the next frame the window draws; -1 when none comes. With
// phases, notes where that time went.
double untilNextFrame(QQuickWindow &window, const std::function<void()> &action,
                      FramePhases *phases = nullptr)
{
    QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
    QElapsedTimer timer;
    timer.start();
    FrameRequestClock requests(timer);
    window.installEventFilter(&requests);
    double polishedMs = -1;
    QObject context;
    QObject::connect(
        &window, &QQuickWindow::afterAnimating, &context,
        [&] {
            if (polishedMs < 0)
                polishedMs = double(timer.nsecsElapsed()) / 1e6;
        },
        Qt::DirectConnection);
    action();
    const double handledMs = double(timer.nsecsElapsed()) / 1e6;
    if (frames.isEmpty() && !frames.wait(2000))
        return -1;
    const double drawnMs = double(timer.nsecsElapsed()) / 1e6;
    window.removeEventFilter(&requests);
    if (phases) {
        phases->handled.push_back(handledMs);
        phases->requested.push_back(requests.firstMs());
        phases->polished.push_back(polishedMs);
        phases->drawn.push_back(drawnMs);
    }
    return drawnMs;
}

// Returns once the window has drawn no frame for a while: what came before the key (a move to
// another question and its animations, a save's report, a server save) is drawn and done.
void settle(QQuickWindow &window)
{
    QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
    for (int tries = 0; tries < 40; ++tries) {
        frames.clear();
        if (!frames.wait(100))
            return;
    }
}

// With the load of the machine while the figure was measured: a clock's figure is only as good as
// the cores it got.
void print(const QString &label, const std::vector<double> &samples, const quorin::bench::MachineLoad &load,
           const QString &goal = QString())
{
    QTextStream out(stdout);
    if (samples.empty()) {
        out << label << ": no frames\n";
        return;
    }
    out << label << ": first " << samples.front() << " ms, median " << quorin::bench::median(samples)
        << " ms, 95th percentile " << percentile(samples, 0.95) << " ms, worst "
        << *std::max_element(samples.begin(), samples.end()) << " ms over " << samples.size() << " rounds";
    if (!goal.isEmpty())
        out << " (goal: " << goal << ")";
    out << ", " << load.text() << "\n";
}

// Notes when the latest timer event began: a countdown second runs inside the event of the
// controller's countdown timer, and the page's bindings run before any later listener could see it.
class TimerEventClock : public QObject
{
public:
    explicit TimerEventClock(const QElapsedTimer &clock)
        : m_clock(clock)
    {
    }
    [[nodiscard]] qint64 lastStartNs() const { return m_lastStartNs; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            m_lastStartNs = m_clock.nsecsElapsed();
        return QObject::eventFilter(watched, event);
    }

private:
    const QElapsedTimer &m_clock;
    qint64 m_lastStartNs = 0;
};

struct CountdownFigures
{
    std::vector<double> samples;
    int rowChanges = 0;
};

// Milliseconds from the start of each countdown second to the next frame, and how many row changes
// of the question model those seconds caused (-1: a controller without that model).
CountdownFigures countdownSeconds(QQuickWindow &window, QuizController &controller)
{
    CountdownFigures figures;
    QElapsedTimer clock;
    clock.start();
    TimerEventClock timerEvents(clock);
    QCoreApplication::instance()->installEventFilter(&timerEvents);
    qint64 seen = controller.remainingSeconds();
    qint64 startNs = -1;
    QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
    // The timer event's start is the second's start, whichever listener of the change runs first.
    QObject context;
    QObject::connect(
        &controller, &QuizController::changed, &context,
        [&] {
            if (controller.remainingSeconds() == seen)
                return;
            seen = controller.remainingSeconds();
            frames.clear();
            startNs = timerEvents.lastStartNs();
        },
        Qt::DirectConnection);
    auto *const rows =
        qobject_cast<QAbstractItemModel *>(controller.property("questionModel").value<QObject *>());
    std::unique_ptr<QSignalSpy> rowChanges =
        rows ? std::make_unique<QSignalSpy>(rows, &QAbstractItemModel::dataChanged) : nullptr;
    while (int(figures.samples.size()) < kCountdownSeconds) {
        startNs = -1;
        if (!QTest::qWaitFor([&] { return startNs >= 0; }, 3000))
            break;
        if (frames.isEmpty() && !frames.wait(2000))
            break;
        figures.samples.push_back(double(clock.nsecsElapsed() - startNs) / 1e6);
    }
    QCoreApplication::instance()->removeEventFilter(&timerEvents);
    // Without a model, every binding that reads the questions ran again each second: all rows.
    figures.rowChanges = rowChanges ? int(rowChanges->size()) : -1;
    return figures;
}

// The medians of the phases: what the page spends beyond the list shows as a later frame request
// (work before the first change) or a longer polish and draw.
void printPhases(const QString &label, const FramePhases &phases)
{
    if (phases.drawn.empty())
        return;
    QTextStream(stdout) << label << ", medians from the key: delivered "
                        << quorin::bench::median(phases.handled) << " ms, frame request "
                        << quorin::bench::median(phases.requested) << " ms, polished "
                        << quorin::bench::median(phases.polished) << " ms, drawn "
                        << quorin::bench::median(phases.drawn) << " ms\n";
}

} // namespace

int main(int argc, char **argv)
{
    // A run that hangs ends with a failure (every wait of the run lies within this).
    const quorin::bench::Watchdog watchdog("bench_QuizPage", std::chrono::minutes(30));
    // The quiz's session file is the run's own: a file left by an earlier run (or another one at the
    // same time) would bring its answers back, and every key would choose an answer already stored.
    QTemporaryDir home;
    quorin::bench::useOwnFolders(home);
    quorin::bench::useHeadlessQuick();
    QGuiApplication application(argc, argv);
    quorin::test::QuizPageTestSetup setup;
    setup.applicationAvailable();
    QQmlApplicationEngine engine;
    QQuickWindow *window = quorin::bench::loadScene(setup, engine, QStringLiteral(QUORIN_BENCH_SCENE));
    QTextStream out(stdout);
    if (!window) {
        out << "bench_QuizPage: the scene did not load\n";
        return 1;
    }
    QMetaObject::invokeMethod(window, "openQuiz", Q_ARG(QVariant, QStringLiteral("bench")),
                              Q_ARG(QVariant, QVariant()));
    const auto page = [window] { return window->property("page").value<QQuickItem *>(); };
    const auto controller = [&page] {
        return page() ? page()->property("quizController").value<QuizController *>() : nullptr;
    };
    if (!QTest::qWaitFor([&] { return controller() && controller()->state() == QuizController::Active; },
                         20000)) {
        out << "bench_QuizPage: the quiz did not open\n";
        return 1;
    }

    // The page's rounds and the list's take turns, so that both meet the same load of the machine:
    // run one after the other, minutes apart, each met another load and their ratio said more
    // about the machine than about the page.
    quorin::bench::MachineLoad load;
    std::vector<double> page_samples;
    std::vector<double> saved_samples;
    std::vector<double> keyed_samples;
    FramePhases page_phases;
    FramePhases keyed_phases;
    for (int round = 0; round < kRounds; ++round) {
        QMetaObject::invokeMethod(window, "showQuiz");
        // As a student moves on: through the page, which brings the question's tile into view.
        QMetaObject::invokeMethod(page(), "navigateTo", Q_ARG(QVariant, round));
        page()->forceActiveFocus();
        // The move and the last answer's save are drawn and written before the key.
        settle(*window);
        if (!QTest::qWaitFor([&] { return controller()->localSave() != QuizController::Saving; }, 60000))
            qWarning("bench_QuizPage: the last answer's save did not finish in 60 s");
        settle(*window);
        const int option = round % 4;
        QElapsedTimer sinceKey;
        sinceKey.start();
        const double ms = untilNextFrame(
            *window, [&] { setup.sendKey(window, Qt::Key_A + option, QString(QChar(u'a' + option))); },
            &page_phases);
        if (ms >= 0)
            page_samples.push_back(ms);
        if (QTest::qWaitFor([&] { return controller()->localSave() == QuizController::Saved; }, 5000))
            saved_samples.push_back(double(sinceKey.nsecsElapsed()) / 1e6);

        QMetaObject::invokeMethod(window, "showKeyedBaseline");
        QMetaObject::invokeMethod(window, "chooseKeyedRow", Q_ARG(QVariant, round));
        settle(*window);
        const double keyedMs = untilNextFrame(
            *window, [&] { setup.sendKey(window, Qt::Key_A + option, QString(QChar(u'a' + option))); },
            &keyed_phases);
        if (keyedMs >= 0)
            keyed_samples.push_back(keyedMs);
    }
    out << "answers stored: " << controller()->answeredCount() << "\n";
    print(QStringLiteral("quiz page, key to frame"), page_samples, load);
    print(QStringLiteral("quiz page, key to saved on this computer"), saved_samples, load);
    print(QStringLiteral("plain list of 300 rows, key to frame"), keyed_samples, load);
    if (!page_samples.empty() && !keyed_samples.empty())
        out << "quiz page against the plain list, 95th percentiles: "
            << percentile(page_samples, 0.95) / percentile(keyed_samples, 0.95) << "x (goal: at most 1.2x)\n";
    printPhases(QStringLiteral("quiz page, key to frame"), page_phases);
    printPhases(QStringLiteral("plain list of 300 rows, key to frame"), keyed_phases);

    QMetaObject::invokeMethod(window, "showQuiz");
    QMetaObject::invokeMethod(window, "openTimedQuiz");
    if (!QTest::qWaitFor(
            [&] {
                return controller() && controller()->quizId() == QLatin1String("bench-timed") &&
                       controller()->state() == QuizController::Active &&
                       controller()->remainingSeconds() > 0;
            },
            20000)) {
        out << "bench_QuizPage: the timed quiz did not open\n";
        return 1;
    }
    QTest::qWait(200);
    load.restart();
    const CountdownFigures countdown = countdownSeconds(*window, *controller());
    print(QStringLiteral("quiz page, countdown second to frame"), countdown.samples, load,
          QStringLiteral("95th percentile at most 2 ms"));
    out << "question row changes in those seconds: " << countdown.rowChanges << " (goal: 0)\n";

    QMetaObject::invokeMethod(window, "showBaseline");
    QTest::qWait(50);
    load.restart();
    std::vector<double> baseline_samples;
    for (int round = 0; round < kRounds; ++round) {
        QTest::qWait(5);
        const double ms =
            untilNextFrame(*window, [window] { QMetaObject::invokeMethod(window, "replaceBaselineModel"); });
        if (ms >= 0)
            baseline_samples.push_back(ms);
    }
    print(QStringLiteral("list of 300 integers replaced, to frame"), baseline_samples, load);
    return 0;
}
