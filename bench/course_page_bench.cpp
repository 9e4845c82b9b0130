// Times the first presentation of a large branch by the real course page, offscreen: a course from
// the in-process fixture server whose first top-level section holds 500 lectures, the page moving
// from its one-lecture section to the large one, timed from the choice to the next frame drawn.
// Beside it, in the same run, the baseline: a column of 500 bare resource tiles created, to the
// next frame. Prints medians beside the goal (at most 1.5 times the baseline); never fails on a
// time.
#include "bench/BenchTiming.h"
#include "bench/QmlBenchScene.h"
#include "testsupport/QuizPageTestSetup.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTextStream>
#include <functional>
#include <vector>

namespace {

constexpr int kRounds = 15;

// Milliseconds from the action to the next frame the window draws; -1 when none comes.
double untilNextFrame(QQuickWindow &window, const std::function<void()> &action)
{
    QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
    QElapsedTimer timer;
    timer.start();
    action();
    if (frames.isEmpty() && !frames.wait(5000))
        return -1;
    return double(timer.nsecsElapsed()) / 1e6;
}

void settle(QQuickWindow &window)
{
    // Whatever the last change left to draw is drawn before the next round starts.
    QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
    window.requestUpdate();
    frames.wait(1000);
    QTest::qWait(20);
}

} // namespace

int main(int argc, char **argv)
{
    quorin::bench::useHeadlessQuick();
    QGuiApplication application(argc, argv);
    quorin::test::QuizPageTestSetup setup;
    setup.applicationAvailable();
    QQmlApplicationEngine engine;
    QQuickWindow *window = quorin::bench::loadScene(setup, engine, QStringLiteral(QUORIN_BENCH_SCENE));
    QTextStream out(stdout);
    if (!window) {
        out << "course_page_bench: the scene did not load\n";
        return 1;
    }
    QMetaObject::invokeMethod(window, "openCourse");
    const auto page = [window] { return window->property("page").value<QQuickItem *>(); };
    const auto rowCount = [&page] {
        return page() ? page()
                            ->property("presentationSnapshot")
                            .toMap()
                            .value(QStringLiteral("modelIds"))
                            .toList()
                            .size()
                      : 0;
    };
    if (!QTest::qWaitFor([&] { return rowCount() == 501; }, 20000)) {
        out << "course_page_bench: the course did not open\n";
        return 1;
    }

    const auto select = [window](const char *id) {
        QMetaObject::invokeMethod(window, "selectBranch", Q_ARG(QVariant, QString::fromLatin1(id)));
    };
    std::vector<double> pageSamples;
    for (int round = 0; round < kRounds; ++round) {
        select("small");
        settle(*window);
        // Without the small branch shown first, the next round would time a choice that changes
        // nothing.
        if (rowCount() == 501) {
            out << "course_page_bench: the page did not change its branch\n";
            return 1;
        }
        const double ms = untilNextFrame(*window, [&] { select("large"); });
        if (ms >= 0 && rowCount() == 501)
            pageSamples.push_back(ms);
        settle(*window);
    }

    QMetaObject::invokeMethod(window, "showBaseline");
    settle(*window);
    std::vector<double> baselineSamples;
    for (int round = 0; round < kRounds; ++round) {
        QMetaObject::invokeMethod(window, "setBaselineTiles", Q_ARG(QVariant, 0));
        settle(*window);
        const double ms = untilNextFrame(
            *window, [&] { QMetaObject::invokeMethod(window, "setBaselineTiles", Q_ARG(QVariant, 500)); });
        if (ms >= 0)
            baselineSamples.push_back(ms);
        settle(*window);
    }

    if (pageSamples.empty() || baselineSamples.empty()) {
        out << "course_page_bench: no frames\n";
        return 1;
    }
    const double pageMs = quorin::bench::median(pageSamples);
    const double baselineMs = quorin::bench::median(baselineSamples);
    out << "first presentation of a 500-row branch: " << pageMs << " ms, 500 bare tiles " << baselineMs
        << " ms, ratio " << pageMs / baselineMs << " (goal: at most 1.5), medians of " << pageSamples.size()
        << " and " << baselineSamples.size() << " rounds\n";
    return 0;
}
