// Times the course page offscreen, animations at the ordinary speed, against the simplest things
// that do the same job, to the next frame drawn:
// - a 60-row and a 500-row branch: the real page presenting the branch (moving to it from a
//   one-lecture branch), the real resource tiles in a column, rows of plain items that draw what a
//   tile shows at rest (the equal-content row), and plain rows (a rectangle with two texts), each
//   column made the page's way (a repeater in a column in a flickable); with every ratio to the
//   plain rows and what one tile is made of;
// - every keystroke of two searches in the large sample course's shape (300 lectures and PDFs in
//   five parts of five units), "notes" and "part 3", which moves to another branch, from the key
//   to the first frame that shows its rows, beside a plain ListView over the same course's rows
//   filtered by the same text.
// Prints the first use, the median and the worst of each, beside the goals (a 60-row branch within
// 100 ms, a tile at most 3 plain rows, the worst keystroke at most 3 times the list's worst); never
// fails on a time. Beside each time to the frame, in brackets, the processor time the GUI thread
// spent meanwhile: on a busy machine the first waits for the processor, the second not.
#include "bench/BenchTiming.h"
#include "bench/BenchWatchdog.h"
#include "bench/QmlBenchScene.h"
#include "testsupport/NamedObjectFinder.h"
#include "testsupport/QuizPageTestSetup.h"

#include <QGuiApplication>
#include <QJSValue>
#include <QMap>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTextStream>
#include <algorithm>
#include <functional>
#include <time.h>
#include <vector>

namespace {

// The 500-row rounds take seconds each before tiles are cheap: fewer of them.
constexpr int kRounds = 15;
constexpr int kLargeRounds = 5;
constexpr int kSearchRounds = 7;
const QStringList kSearchQueries{QStringLiteral("notes"), QStringLiteral("part 3")};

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

// The samples of one measured action over the rounds, the first round's kept apart as the first
// use (nothing of it was made or cached before).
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
    [[nodiscard]] Timing first() const { return empty() ? Timing{} : Timing{wall.front(), cpu.front()}; }
    [[nodiscard]] Timing median() const
    {
        return empty() ? Timing{} : Timing{quorin::bench::median(wall), quorin::bench::median(cpu)};
    }
    [[nodiscard]] Timing worst() const
    {
        if (empty())
            return {};
        const auto at = std::max_element(wall.begin(), wall.end()) - wall.begin();
        return {wall[std::size_t(at)], cpu[std::size_t(at)]};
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
        .arg(timing.wallMs / divisor, 0, 'f', 2)
        .arg(timing.cpuMs / divisor, 0, 'f', 2);
}

QString ratio(const Timing &numerator, const Timing &denominator)
{
    return QStringLiteral("%1 (%2)")
        .arg(numerator.wallMs / denominator.wallMs, 0, 'f', 1)
        .arg(numerator.cpuMs / denominator.cpuMs, 0, 'f', 1);
}

QString firstMedianWorst(const Samples &samples, double divisor = 1)
{
    return QStringLiteral("first %1, median %2, worst %3")
        .arg(shown(samples.first(), divisor), shown(samples.median(), divisor),
             shown(samples.worst(), divisor));
}

void settle(QQuickWindow &window)
{
    // Whatever the last change left to draw is drawn before the next round starts.
    QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
    window.requestUpdate();
    frames.wait(1000);
    QTest::qWait(20);
}

// What one object and everything it made holds: its objects by type, and how many are items.
struct Anatomy
{
    int objects = 0;
    int items = 0;
    QMap<QString, int> types;
};

void dissect(QObject *object, Anatomy &anatomy)
{
    ++anatomy.objects;
    if (qobject_cast<QQuickItem *>(object))
        ++anatomy.items;
    QString type = QString::fromLatin1(object->metaObject()->className());
    // A QML document's type carries a generated suffix: its name is enough.
    type = type.section(QStringLiteral("_QMLTYPE_"), 0, 0).section(QStringLiteral("_QML_"), 0, 0);
    ++anatomy.types[type];
    for (QObject *child : object->children())
        dissect(child, anatomy);
}

QString describe(const Anatomy &anatomy)
{
    QList<QPair<int, QString>> byCount;
    for (auto type = anatomy.types.constBegin(); type != anatomy.types.constEnd(); ++type)
        byCount.append({type.value(), type.key()});
    std::sort(byCount.begin(), byCount.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    QStringList parts;
    for (const auto &[count, type] : byCount)
        parts.append(QStringLiteral("%1 %2").arg(count).arg(type));
    return QStringLiteral("%1 objects, %2 of them items: %3")
        .arg(anatomy.objects)
        .arg(anatomy.items)
        .arg(parts.join(QStringLiteral(", ")));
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

    // Nothing of the page still moves: no transition, no scroll of its own, no header motion.
    [[nodiscard]] bool pageAtRest() const
    {
        QQuickItem *current = page();
        return current && !current->property("resourceTransitionActive").toBool() &&
               !current->property("programmaticNavigation").toBool() &&
               !current->property("restoringView").toBool();
    }

    void settlePage()
    {
        if (!QTest::qWaitFor([&] { return pageAtRest(); }, 10000))
            m_out << "course_page_bench: the page kept moving\n";
        // The header's fold and the tiles' own motions take at most an animation's length.
        QTest::qWait(300);
        settle(m_window);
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
        settlePage();
        return true;
    }

    void select(const char *id)
    {
        QMetaObject::invokeMethod(&m_window, "selectBranch", Q_ARG(QVariant, QString::fromLatin1(id)));
    }

    // The page moving from its one-lecture branch to the given one.
    Samples pageMs(const char *branch, int rows, int rounds)
    {
        Samples samples;
        for (int round = 0; round < rounds; ++round) {
            select("small");
            settlePage();
            // Without the small branch shown first, the round would time a choice that changes
            // nothing.
            if (rowCount() == rows)
                return {};
            const Timing timing = untilNextFrame(m_window, [&] { select(branch); });
            if (rowCount() == rows)
                samples.add(timing);
            settlePage();
        }
        return samples;
    }

    Samples anchorMs(const char *kind, int rows, int rounds)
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
        return samples;
    }

    // What one row of the kind is made of, at rest.
    Anatomy anatomyOf(const char *kind)
    {
        QMetaObject::invokeMethod(&m_window, "showAnchor", Q_ARG(QVariant, QString::fromLatin1(kind)));
        QMetaObject::invokeMethod(&m_window, "setAnchorRows", Q_ARG(QVariant, 1));
        settle(m_window);
        QVariant row;
        QMetaObject::invokeMethod(&m_window, "anchorRow", Q_RETURN_ARG(QVariant, row));
        Anatomy anatomy;
        if (auto *item = row.value<QQuickItem *>()) {
            dissect(item, anatomy);
            const QVariant needs = item->property("needs");
            if (needs.isValid() && needs.toInt() != 0)
                m_out << "course_page_bench: the tile measured at rest needed parts (" << needs.toInt()
                      << ": engaged " << item->property("engaged").toBool() << ", pointed at "
                      << item->property("pointerHovered").toBool() << ", focused " << item->hasActiveFocus()
                      << ")\n";
        }
        QMetaObject::invokeMethod(&m_window, "setAnchorRows", Q_ARG(QVariant, 0));
        QMetaObject::invokeMethod(&m_window, "showPage");
        settle(m_window);
        return anatomy;
    }

    // Each keystroke of each query typed into the empty field, to the first frame once the field's
    // owner shows its rows; the field is emptied (untimed) between the queries. Samples by query
    // and keystroke.
    using Keystrokes = QList<QList<Samples>>;

    Keystrokes keystrokes(QQuickItem *field, const std::function<bool(const QString &)> &applied)
    {
        Keystrokes samples(kSearchQueries.size());
        for (qsizetype query = 0; query < kSearchQueries.size(); ++query)
            samples[query].resize(kSearchQueries[query].size());
        for (int round = 0; round < kSearchRounds; ++round) {
            for (qsizetype query = 0; query < kSearchQueries.size(); ++query) {
                const QString &text = kSearchQueries[query];
                field->forceActiveFocus();
                for (qsizetype letter = 0; letter < text.size(); ++letter) {
                    const QString typed = text.left(letter + 1);
                    samples[query][letter].add(untilFrame(
                        m_window, [&] { QTest::keyClick(&m_window, text.at(letter).toLatin1()); },
                        [&] { return applied(typed); }));
                    settle(m_window);
                }
                field->setProperty("text", QString());
                if (!QTest::qWaitFor([&] { return applied(QString()); }, 10000))
                    return {};
                settle(m_window);
            }
        }
        return samples;
    }

    Keystrokes pageKeystrokes()
    {
        auto *field = qobject_cast<QQuickItem *>(
            quorin::test::findNamedObject(page(), QStringLiteral("sectionSearchField")));
        if (!field)
            return {};
        return keystrokes(field, [this](const QString &query) {
            QQuickItem *current = page();
            return current->property("sectionQuery").toString() == query &&
                   !current->property("branchReplacing").toBool();
        });
    }

    Keystrokes listKeystrokes()
    {
        QMetaObject::invokeMethod(&m_window, "showSearchAnchor");
        settle(m_window);
        auto *field = m_window.property("searchAnchorField").value<QQuickItem *>();
        if (!field)
            return {};
        // The list takes its new rows as the text changes, and lays them out before the frame.
        const Keystrokes samples = keystrokes(
            field, [field](const QString &query) { return field->property("text").toString() == query; });
        QMetaObject::invokeMethod(&m_window, "showPage");
        settle(m_window);
        return samples;
    }

    void printBranch(int rows, const Samples &page, const Samples &plain, const Samples &equal,
                     const Samples &tiles)
    {
        const Timing plainMedian = plain.median();
        m_out << rows << "-row branch, to the next frame, ms:\n"
              << "  page  " << firstMedianWorst(page) << "; page/plain " << ratio(page.median(), plainMedian)
              << "\n  tiles " << firstMedianWorst(tiles) << "; a tile " << shown(tiles.median(), rows)
              << ", tile/plain " << ratio(tiles.median(), plainMedian) << "\n  equal-content rows "
              << firstMedianWorst(equal) << "; a row " << shown(equal.median(), rows) << ", equal/plain "
              << ratio(equal.median(), plainMedian) << "\n  plain rows " << firstMedianWorst(plain)
              << "; a row " << shown(plainMedian, rows) << "\n";
    }

    void printKeystrokes(const char *what, const Keystrokes &samples)
    {
        m_out << "search keystrokes, " << what << ", ms (first, median, worst):\n";
        for (qsizetype query = 0; query < samples.size(); ++query) {
            const QString &text = kSearchQueries[query];
            for (qsizetype letter = 0; letter < samples[query].size(); ++letter)
                m_out << "  \"" << text.left(letter + 1) << "\" " << firstMedianWorst(samples[query][letter])
                      << "\n";
        }
    }

    [[nodiscard]] static Timing worstOf(const Keystrokes &samples)
    {
        Timing worst;
        for (const auto &query : samples) {
            for (const Samples &keystroke : query) {
                const Timing timing = keystroke.worst();
                if (timing.wallMs > worst.wallMs)
                    worst = timing;
            }
        }
        return worst;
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
    // The pointer leaves the window: no row is measured while pointed at.
    QTest::mouseMove(window, QPoint(window->width() - 2, 2));
    QTest::mouseMove(window, QPoint(-20, -20));
    Bench bench(*window, out);
    if (branches) {
        if (!bench.open("openBranches", 501))
            return 1;
        const Samples page60 = bench.pageMs("b60", 61, kRounds);
        const Samples page500 = bench.pageMs("b500", 501, kLargeRounds);
        const Samples plain60 = bench.anchorMs("plain", 60, kRounds);
        const Samples plain500 = bench.anchorMs("plain", 500, kLargeRounds);
        const Samples equal60 = bench.anchorMs("equal", 60, kRounds);
        const Samples equal500 = bench.anchorMs("equal", 500, kLargeRounds);
        const Samples tiles60 = bench.anchorMs("tile", 60, kRounds);
        const Samples tiles500 = bench.anchorMs("tile", 500, kLargeRounds);
        for (const Samples *samples :
             {&page60, &page500, &plain60, &plain500, &equal60, &equal500, &tiles60, &tiles500}) {
            if (samples->empty()) {
                out << "course_page_bench: no frames\n";
                return 1;
            }
        }
        bench.printBranch(60, page60, plain60, equal60, tiles60);
        bench.printBranch(500, page500, plain500, equal500, tiles500);
        out << "a tile at rest: " << describe(bench.anatomyOf("tile")) << "\n";
        out << "an equal-content row: " << describe(bench.anatomyOf("equal")) << "\n";
        out << "a plain row: " << describe(bench.anatomyOf("plain")) << "\n";
    }
    if (search) {
        // The first part of five, with its own ten items and five units of ten: 66 rows.
        if (!bench.open("openLargeCourse", 66))
            return 1;
        const auto page = bench.pageKeystrokes();
        const auto list = bench.listKeystrokes();
        if (page.isEmpty() || list.isEmpty()) {
            out << "course_page_bench: the search did not answer\n";
            return 1;
        }
        bench.printKeystrokes("the page in the 300-resource course", page);
        bench.printKeystrokes("a plain ListView over the same rows", list);
        const Timing pageWorst = Bench::worstOf(page);
        const Timing listWorst = Bench::worstOf(list);
        out << "worst keystroke: the page " << shown(pageWorst) << " ms, the list " << shown(listWorst)
            << " ms, page/list " << ratio(pageWorst, listWorst) << "\n";
    }
    out << "goals: a 60-row branch within 100 ms, tile/plain at most 3, the worst keystroke at most 3 times "
           "the "
           "list's; "
        << kRounds << " rounds (" << kLargeRounds << " for 500 rows, " << kSearchRounds
        << " of each search), animations at the ordinary speed\n";
    return 0;
}
