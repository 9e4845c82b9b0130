// Times the course page offscreen against the simplest thing that does the same job: a column of
// plain rows (a rectangle with two texts), made the same way (a repeater in a column in a
// flickable), to the next frame drawn. Three figures for a 60-row and a 500-row branch: the real
// page presenting the branch (moving to it from a one-lecture branch), the plain rows, and the
// real resource tiles made the plain rows' way; with the page/plain ratio and each row's cost.
// Then one keystroke of a search in the large sample course's shape (300 lectures and PDFs in
// five parts of five units), from the key to the first frame that shows its rows. Prints medians
// beside the goals (a 60-row branch within 100 ms, a tile at most 3 plain rows, a keystroke within
// 16 ms); never fails on a time. Beside each time to the frame, in brackets, the processor time the
// GUI thread spent meanwhile: on a busy machine the first waits for the processor, the second not.
#include "bench/BenchTiming.h"
#include "bench/BenchWatchdog.h"
#include "bench/QmlBenchScene.h"
#include "testsupport/NamedObjectFinder.h"
#include "testsupport/QuizPageTestSetup.h"

#include <QGuiApplication>
#include <QJSValue>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTextStream>
#include <functional>
#include <time.h>
#include <vector>

namespace {

// The 500-row rounds take seconds each before tiles are cheap: fewer of them.
constexpr int kRounds = 15;
constexpr int kLargeRounds = 5;
constexpr int kSearchRounds = 9;
const QString kSearchQuery = QStringLiteral("notes");

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// One measurement: milliseconds of the clock and of the GUI thread's processor time.
struct Timing
{
    double wallMs = -1;
    double cpuMs = -1;
};

struct Samples
{
    std::vector<double> wall;
    std::vector<double> cpu;

    void add(const Timing &timing)
    {
        if (timing.wallMs < 0)
            return;
        wall.push_back(timing.wallMs);
        cpu.push_back(timing.cpuMs);
    }
    [[nodiscard]] bool empty() const { return wall.empty(); }
    [[nodiscard]] Timing median() const
    {
        return empty() ? Timing{} : Timing{quorin::bench::median(wall), quorin::bench::median(cpu)};
    }
};

// From the action until the first frame drawn once done() holds; -1 when none comes. A frame
// counts whenever it is drawn, also one drawn within the action (a key's delivery runs the event
// loop once).
Timing untilFrame(QQuickWindow &window, const std::function<void()> &action,
                  const std::function<bool()> &done)
{
    QElapsedTimer timer;
    Timing timing;
    double cpuStart = 0;
    const QMetaObject::Connection connection =
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
            if (timing.wallMs < 0 && done()) {
                timing.wallMs = double(timer.nsecsElapsed()) / 1e6;
                timing.cpuMs = threadCpuMs() - cpuStart;
            }
        });
    timer.start();
    cpuStart = threadCpuMs();
    action();
    if (timing.wallMs < 0 && !QTest::qWaitFor([&] { return timing.wallMs >= 0; }, 10000))
        timing = {};
    QObject::disconnect(connection);
    return timing;
}

Timing untilNextFrame(QQuickWindow &window, const std::function<void()> &action)
{
    return untilFrame(window, action, [] { return true; });
}

QString shown(const Timing &timing, double divisor = 1)
{
    return QStringLiteral("%1 (%2)")
        .arg(timing.wallMs / divisor, 0, 'f', 3)
        .arg(timing.cpuMs / divisor, 0, 'f', 3);
}

QString ratio(const Timing &numerator, const Timing &denominator)
{
    return QStringLiteral("%1 (%2)")
        .arg(numerator.wallMs / denominator.wallMs, 0, 'f', 1)
        .arg(numerator.cpuMs / denominator.cpuMs, 0, 'f', 1);
}

void settle(QQuickWindow &window)
{
    // Whatever the last change left to draw is drawn before the next round starts.
    QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
    window.requestUpdate();
    frames.wait(1000);
    QTest::qWait(20);
}

class Bench
{
public:
    Bench(QQuickWindow &window, QTextStream &out)
        : m_window(window)
        , m_out(out)
    {
    }

    [[nodiscard]] QQuickItem *page() const { return m_window.property("page").value<QQuickItem *>(); }

    // Read in place: the snapshot's rows hold outline nodes, which link parents and children, and
    // a conversion of the snapshot to variants would walk them all.
    [[nodiscard]] int rowCount() const
    {
        QQuickItem *current = page();
        return current ? current->property("presentationSnapshot")
                             .value<QJSValue>()
                             .property(QStringLiteral("modelIds"))
                             .property(QStringLiteral("length"))
                             .toInt()
                       : 0;
    }

    [[nodiscard]] bool pageReady(int rows) const
    {
        QQuickItem *current = page();
        return current && rows == rowCount() && !current->property("restoringView").toBool() &&
               !current->property("branchReplacing").toBool();
    }

    bool open(const char *opener, int firstRows)
    {
        QMetaObject::invokeMethod(&m_window, opener);
        if (!QTest::qWaitFor([&] { return pageReady(firstRows); }, 60000)) {
            m_out << "course_page_bench: the course did not open (" << rowCount() << " rows, restoring "
                  << page()->property("restoringView").toBool() << ", replacing "
                  << page()->property("branchReplacing").toBool() << ")\n";
            return false;
        }
        settle(m_window);
        return true;
    }

    void select(const char *id)
    {
        QMetaObject::invokeMethod(&m_window, "selectBranch", Q_ARG(QVariant, QString::fromLatin1(id)));
    }

    // The page moving from its one-lecture branch to the given one; -1 when it did not.
    Timing pageMs(const char *branch, int rows, int rounds)
    {
        Samples samples;
        for (int round = 0; round < rounds; ++round) {
            select("small");
            settle(m_window);
            // Without the small branch shown first, the round would time a choice that changes
            // nothing.
            if (rowCount() == rows)
                return {};
            const Timing timing = untilNextFrame(m_window, [&] { select(branch); });
            if (rowCount() == rows)
                samples.add(timing);
            settle(m_window);
        }
        return samples.median();
    }

    Timing anchorMs(const char *kind, int rows, int rounds)
    {
        QMetaObject::invokeMethod(&m_window, "showAnchor", Q_ARG(QVariant, QString::fromLatin1(kind)));
        settle(m_window);
        Samples samples;
        for (int round = 0; round < rounds; ++round) {
            QMetaObject::invokeMethod(&m_window, "setAnchorRows", Q_ARG(QVariant, 0));
            settle(m_window);
            samples.add(untilNextFrame(m_window, [&] {
                QMetaObject::invokeMethod(&m_window, "setAnchorRows", Q_ARG(QVariant, rows));
            }));
        }
        QMetaObject::invokeMethod(&m_window, "setAnchorRows", Q_ARG(QVariant, 0));
        QMetaObject::invokeMethod(&m_window, "showPage");
        settle(m_window);
        return samples.median();
    }

    // Each keystroke of the query typed into the empty search field, to the first frame after
    // the page has applied it; the field is emptied (untimed) between rounds. The first keystroke,
    // which starts the search, apart from the later ones, which change a running search.
    struct Keystrokes
    {
        Samples first;
        Samples later;
    };

    Keystrokes keystrokeMs()
    {
        Keystrokes samples;
        auto *field = qobject_cast<QQuickItem *>(
            quorin::test::findNamedObject(page(), QStringLiteral("sectionSearchField")));
        if (!field)
            return samples;
        const auto applied = [this](const QString &query) {
            return [this, query] {
                QQuickItem *current = page();
                return current->property("sectionQuery").toString() == query &&
                       !current->property("branchReplacing").toBool();
            };
        };
        for (int round = 0; round < kSearchRounds; ++round) {
            field->forceActiveFocus();
            for (qsizetype letter = 0; letter < kSearchQuery.size(); ++letter) {
                const QString query = kSearchQuery.left(letter + 1);
                const Timing timing = untilFrame(
                    m_window, [&] { QTest::keyClick(&m_window, kSearchQuery.at(letter).toLatin1()); },
                    applied(query));
                (letter == 0 ? samples.first : samples.later).add(timing);
                settle(m_window);
            }
            field->setProperty("text", QString());
            if (!QTest::qWaitFor(applied(QString()), 10000))
                break;
            settle(m_window);
        }
        return samples;
    }

    void printBranch(int rows, const Timing &page, const Timing &plain, const Timing &tiles)
    {
        m_out << rows << "-row branch: page " << shown(page) << " ms, " << rows << " plain rows "
              << shown(plain) << " ms, page/plain " << ratio(page, plain) << "; " << rows << " tiles "
              << shown(tiles) << " ms: a tile " << shown(tiles, rows) << " ms, a plain row "
              << shown(plain, rows) << " ms, tile/plain " << ratio(tiles, plain) << "\n";
    }

private:
    QQuickWindow &m_window;
    QTextStream &m_out;
};

} // namespace

// "course_page_bench branches" or "course_page_bench search" runs one part; no argument runs both.
int main(int argc, char **argv)
{
    // A run that hangs ends with a failure (every wait of the run lies within this).
    const quorin::bench::Watchdog watchdog("course_page_bench", std::chrono::minutes(30));
    quorin::bench::useHeadlessQuick();
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const bool branches = arguments.isEmpty() || arguments.contains(QStringLiteral("branches"));
    const bool search = arguments.isEmpty() || arguments.contains(QStringLiteral("search"));
    quorin::test::QuizPageTestSetup setup;
    setup.applicationAvailable();
    QQmlApplicationEngine engine;
    QQuickWindow *window = quorin::bench::loadScene(setup, engine, QStringLiteral(QUORIN_BENCH_SCENE));
    QTextStream out(stdout);
    if (!window) {
        out << "course_page_bench: the scene did not load\n";
        return 1;
    }
    Bench bench(*window, out);
    if (branches) {
        if (!bench.open("openBranches", 501))
            return 1;
        const Timing page60 = bench.pageMs("b60", 61, kRounds);
        const Timing page500 = bench.pageMs("b500", 501, kLargeRounds);
        const Timing plain60 = bench.anchorMs("plain", 60, kRounds);
        const Timing plain500 = bench.anchorMs("plain", 500, kLargeRounds);
        const Timing tiles60 = bench.anchorMs("tile", 60, kRounds);
        const Timing tiles500 = bench.anchorMs("tile", 500, kLargeRounds);
        const auto missing = [](const Timing &timing) { return timing.wallMs < 0; };
        if (missing(page60) || missing(page500) || missing(plain60) || missing(plain500) ||
            missing(tiles60) || missing(tiles500)) {
            out << "course_page_bench: no frames\n";
            return 1;
        }
        bench.printBranch(60, page60, plain60, tiles60);
        bench.printBranch(500, page500, plain500, tiles500);
    }
    if (search) {
        // The first part of five, with its own ten items and five units of ten: 66 rows.
        if (!bench.open("openLargeCourse", 66))
            return 1;
        const auto keystrokes = bench.keystrokeMs();
        if (keystrokes.first.empty() || keystrokes.later.empty()) {
            out << "course_page_bench: the search did not answer\n";
            return 1;
        }
        out << "search keystroke in the 300-resource course: the first " << shown(keystrokes.first.median())
            << " ms, a later one " << shown(keystrokes.later.median()) << " ms\n";
    }
    out << "goals: a 60-row branch within 100 ms, tile/plain at most 3, a keystroke within 16 ms; medians of "
        << kRounds << " rounds (" << kLargeRounds << " for 500 rows, " << kSearchRounds << " searches)\n";
    return 0;
}
