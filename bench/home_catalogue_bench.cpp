// Times the home page over a heavy learner's data, offscreen: 300 enrollments, 50 recent records
// and a stored snapshot of every course. Two figures, each beside the same figure for the 300 cards
// in one ungrouped grid in the same run: the creation of the page until every course card has been
// placed by its grid, and the re-evaluation that one change of the learning-progress store (its
// revision raised) starts, every card reading its percentage again. Prints medians beside the
// goals (creation within the responsiveness tracker's 250 ms "slow" line, a change within one
// 16.7 ms frame); never fails on a time.
#include "bench/BenchTiming.h"
#include "bench/BenchWatchdog.h"
#include "bench/QmlBenchScene.h"
#include "net/UserIdentityController.h"
#include "testsupport/HomeTestSetup.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTextStream>
#include <vector>

namespace {

constexpr int kCreationRounds = 9;
constexpr int kChangeRounds = 31;
constexpr int kCourses = 300;

struct Figures
{
    double creationMs = -1;
    double changeMs = -1;
};

// The course cards in the page's item tree.
void collectCourseCards(QQuickItem *item, QList<QQuickItem *> &cards)
{
    if (item->objectName().startsWith(QLatin1String("courseCard-")))
        cards.append(item);
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        collectCourseCards(child, cards);
}

QList<QQuickItem *> courseCards(QQuickItem *page)
{
    QList<QQuickItem *> cards;
    collectCourseCards(page, cards);
    return cards;
}

bool allPlaced(const QList<QQuickItem *> &cards)
{
    for (QQuickItem *card : cards) {
        if (!card->property("placementAnimated").toBool())
            return false;
    }
    return true;
}

// Milliseconds from the page's creation until its grids have placed every card; -1 on failure.
double timeCreation(QQuickWindow &window)
{
    QElapsedTimer timer;
    timer.start();
    QMetaObject::invokeMethod(&window, "openHome");
    auto *page = window.property("page").value<QQuickItem *>();
    if (!page)
        return -1;
    const QList<QQuickItem *> cards = courseCards(page);
    if (cards.size() != kCourses)
        return -1;
    while (!allPlaced(cards)) {
        if (timer.elapsed() > 20000)
            return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

Figures measure(QQuickWindow &window, bool grouped, QTextStream &out)
{
    Figures figures;
    QMetaObject::invokeMethod(&window, "prepare", Q_ARG(QVariant, grouped));
    UserIdentityController *identity = UserIdentityController::instance();
    if (!QTest::qWaitFor(
            [identity] { return !identity->loading() && identity->enrollments().size() == kCourses; },
            20000)) {
        out << "home_catalogue_bench: the profile did not load\n";
        return figures;
    }

    std::vector<double> creations;
    for (int round = 0; round < kCreationRounds; ++round) {
        const double ms = timeCreation(window);
        if (ms >= 0)
            creations.push_back(ms);
        QTest::qWait(50);
        if (round + 1 < kCreationRounds) {
            QMetaObject::invokeMethod(&window, "closeHome");
            QTest::qWait(50);
        }
    }
    QTest::qWait(200);
    std::vector<double> changes;
    for (int round = 0; round < kChangeRounds; ++round) {
        changes.push_back(quorin::bench::elapsedMs(
            [&] { QMetaObject::invokeMethod(&window, "bumpRevision", Q_ARG(QVariant, round)); }));
        QTest::qWait(20);
    }
    QMetaObject::invokeMethod(&window, "closeHome");
    QTest::qWait(50);
    if (!creations.empty())
        figures.creationMs = quorin::bench::median(creations);
    figures.changeMs = quorin::bench::median(changes);
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    // A run that hangs ends with a failure (every wait of the run lies within this).
    const quorin::bench::Watchdog watchdog("home_catalogue_bench", std::chrono::minutes(30));
    quorin::bench::useHeadlessQuick();
    QGuiApplication application(argc, argv);
    quorin::test::HomeTestSetup setup;
    setup.applicationAvailable();
    QQmlApplicationEngine engine;
    QQuickWindow *window = quorin::bench::loadScene(setup, engine, QStringLiteral(QUORIN_BENCH_SCENE));
    QTextStream out(stdout);
    if (!window) {
        out << "home_catalogue_bench: the scene did not load\n";
        return 1;
    }
    QMetaObject::invokeMethod(window, "recordActivity");

    const Figures grouped = measure(*window, true, out);
    const Figures single = measure(*window, false, out);
    setup.cleanupTestCase();
    if (grouped.creationMs < 0 || single.creationMs < 0) {
        out << "home_catalogue_bench: the page never placed its cards\n";
        return 1;
    }
    out << "creation until the grids are laid out: " << grouped.creationMs << " ms in 20 groups, "
        << single.creationMs << " ms in one ungrouped grid (goal: within 250 ms), medians of "
        << kCreationRounds << " rounds\n";
    out << "every card re-evaluated after one revision change: " << grouped.changeMs << " ms in 20 groups, "
        << single.changeMs << " ms in one ungrouped grid (goal: within 16.7 ms), medians of " << kChangeRounds
        << " rounds\n";
    return 0;
}
