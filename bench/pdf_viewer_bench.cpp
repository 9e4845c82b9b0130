// The PDF viewer's way to its first drawn page, offscreen, on the viewer tests' set-up (the real
// PdfController over an in-process HTTPS fixture server): from the push of the viewer to the first
// frame that shows page 1 rendered, with an https address (the five-page and the 24 MiB fixtures)
// and with the same file as a local path. Beside it, in the same run and window, the anchor: the
// PDF module's own viewer shape (a bare PdfMultiPageView over a bare PdfDocument) on the local
// file; and a plain QPdfDocument::load and render of page 1 at the size the view draws it. Then
// goToPage(250) of the 300-page fixture to the first frame that shows that page rendered, at zoom 1
// and 2 (the zoom set and drawn first, untimed), beside the bare view; like the viewer, the bare
// view makes its page items anew, or after a zoom Qt 6.4's view may never show the page asked for.
// Every round opens a copy of its own (and a new address), so no view is served pages an earlier
// round rendered; a first round of each kind, not counted, loads what any first use loads. Rounds
// that miss the limit are named and left out of the median. Prints figures only, never a gate (the
// goal: the viewer at most 1.5 times the bare view, for the local file and over https).
#include "bench/BenchTiming.h"
#include "bench/BenchWatchdog.h"
#include "bench/QmlBenchScene.h"
#include "testsupport/FixturePaths.h"
#include "testsupport/PdfViewerTestSetup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPdfDocument>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kRounds = 7;
// A view that never draws its page in this time counts as a miss; the misses are printed.
constexpr int kTimeoutMs = 20000;

class Bench
{
public:
    Bench(QQuickWindow *scene, const QString &copies)
        : m_scene(scene)
        , m_copies(copies)
    {
    }

    // Milliseconds from the call to the first frame that shows the awaited page; -1 when none
    // came in time.
    double untilDrawn(const std::function<void()> &call)
    {
        QSignalSpy drawn(m_scene, SIGNAL(pageDrawn()));
        QElapsedTimer timer;
        timer.start();
        call();
        if (drawn.isEmpty() && !drawn.wait(kTimeoutMs))
            return -1;
        return double(timer.nsecsElapsed()) / 1e6;
    }

    double open(const char *method, const QString &source)
    {
        return untilDrawn(
            [this, method, &source] { QMetaObject::invokeMethod(m_scene, method, Q_ARG(QVariant, source)); });
    }

    // The view open on its document: the zoom set and its pages drawn, not timed; then goToPage to
    // the first frame that shows that page.
    double goToPage(int page, double zoom)
    {
        QSignalSpy frames(m_scene, &QQuickWindow::frameSwapped);
        QMetaObject::invokeMethod(m_scene, "setZoom", Q_ARG(QVariant, zoom));
        if (!frames.wait(kTimeoutMs))
            return -1;
        settle();
        return untilDrawn(
            [this, page] { QMetaObject::invokeMethod(m_scene, "goToPage", Q_ARG(QVariant, page)); });
    }

    // Waits until no page of the shown view is being drawn.
    void settle()
    {
        (void)QTest::qWaitFor(
            [this] {
                QVariant settled;
                QMetaObject::invokeMethod(m_scene, "settled", Q_RETURN_ARG(QVariant, settled));
                return settled.toBool();
            },
            kTimeoutMs);
    }

    // Leaves the shown view once no page of it is being drawn, so no render of this round runs
    // into the next one's figure (and no document goes while it is read).
    void leave()
    {
        settle();
        QMetaObject::invokeMethod(m_scene, "leave");
        // The viewer releases its request one turn later.
        QTest::qWait(50);
    }

    // A copy of the file under a name of its own, for one round.
    QString copyOf(const QString &file)
    {
        const QString copy =
            QDir(m_copies).filePath(QStringLiteral("%1-%2").arg(++m_serial).arg(QFileInfo(file).fileName()));
        return QFile::copy(file, copy) ? copy : QString();
    }

    // The round's copies go; an open document keeps reading its own.
    void dropCopies()
    {
        QDir folder(m_copies);
        for (const QString &name : folder.entryList(QDir::Files))
            folder.remove(name);
    }

private:
    QQuickWindow *m_scene;
    QString m_copies;
    int m_serial = 0;
};

} // namespace

namespace {

// The median of the rounds that drew their page in time; the rounds dropped are printed, by name.
double medianOrNone(const char *what, std::vector<double> values)
{
    const auto misses = std::erase_if(values, [](double value) { return value < 0; });
    if (misses > 0)
        std::printf("    (%s: %d of %d rounds missed the %d ms limit and are left out)\n", what, int(misses),
                    int(misses + values.size()), kTimeoutMs);
    return values.empty() ? -1 : quorin::bench::median(std::move(values));
}

// QPdfDocument::load and render of page 1 at the size the view draws it at zoom 1.
double plainLoadAndRender(const QString &path)
{
    return quorin::bench::elapsedMs([&path] {
        QPdfDocument document;
        document.load(path);
        const QSizeF points = document.pagePointSize(0);
        (void)document.render(0, points.toSize());
    });
}

double ratio(double viewer, double anchor)
{
    return viewer > 0 && anchor > 0 ? viewer / anchor : 0.0;
}

void firstPage(Bench &bench, const QString &media, const char *name)
{
    const QString relative = QStringLiteral("pdf/") + QLatin1String(name);
    const QString file = QDir(media).filePath(relative);
    std::vector<double> online, viaPath, bare, plain;
    for (int round = 0; round <= kRounds; ++round) {
        const QString address = QStringLiteral("/media/%1?round=%2").arg(relative).arg(round);
        const double atOnline = bench.open("openOnline", address);
        bench.leave();
        const double atPath = bench.open("openViewer", bench.copyOf(file));
        bench.leave();
        const double atBare = bench.open("openBare", QUrl::fromLocalFile(bench.copyOf(file)).toString());
        bench.leave();
        const double atPlain = plainLoadAndRender(bench.copyOf(file));
        bench.dropCopies();
        // The first round loads what any first use loads: it is not counted.
        if (round == 0)
            continue;
        online.push_back(atOnline);
        viaPath.push_back(atPath);
        bare.push_back(atBare);
        plain.push_back(atPlain);
    }
    std::printf("  %s\n", name);
    const double viaHttps = medianOrNone("viewer, https address", online);
    const double viewer = medianOrNone("viewer, local path", viaPath);
    const double bareView = medianOrNone("bare view", bare);
    const double plainRender = medianOrNone("plain render", plain);
    std::printf("    viewer, https address               %8.1f ms\n", viaHttps);
    std::printf("    viewer, local path                  %8.1f ms\n", viewer);
    std::printf("    bare PdfMultiPageView, local path   %8.1f ms\n", bareView);
    std::printf("    QPdfDocument load + render page 1   %8.1f ms\n", plainRender);
    std::printf("    viewer local / bare view (goal <= 1.5)  %6.2f\n", ratio(viewer, bareView));
    std::printf("    viewer https / bare view (goal <= 1.5)  %6.2f\n", ratio(viaHttps, bareView));
}

void goToPage(Bench &bench, const QString &media)
{
    const QString file = QDir(media).filePath(QStringLiteral("pdf/three-hundred-pages.pdf"));
    std::printf("goToPage(250) of 300 pages to its first drawn frame (%d rounds each, median ms)\n", kRounds);
    for (const double zoom : {1.0, 2.0}) {
        std::vector<double> viewer, bare;
        for (int round = 0; round <= kRounds; ++round) {
            double atViewer = -1;
            if (bench.open("openViewer", bench.copyOf(file)) >= 0)
                atViewer = bench.goToPage(250, zoom);
            bench.leave();
            double atBare = -1;
            if (bench.open("openBare", QUrl::fromLocalFile(bench.copyOf(file)).toString()) >= 0)
                atBare = bench.goToPage(250, zoom);
            bench.leave();
            bench.dropCopies();
            if (round == 0)
                continue;
            viewer.push_back(atViewer);
            bare.push_back(atBare);
        }
        const double viewerMs = medianOrNone("viewer", viewer);
        const double bareMs = medianOrNone("bare view", bare);
        std::printf("  zoom %.0f: viewer %8.1f ms, bare view %8.1f ms, ratio %5.2f\n", zoom, viewerMs, bareMs,
                    ratio(viewerMs, bareMs));
    }
}

} // namespace

int main(int argc, char **argv)
{
    // A run that hangs ends with a failure (every wait of the run lies within this).
    const quorin::bench::Watchdog watchdog("pdf_viewer_bench", std::chrono::minutes(30));
    // Its own folders: the set-up writes preferences, learning records and a vault.
    QTemporaryDir home;
    quorin::bench::useOwnFolders(home);
    quorin::bench::useHeadlessQuick();
    // Each line as it is printed, also into a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QGuiApplication application(argc, argv);
    quorin::test::PdfViewerTestSetup setup;
    setup.applicationAvailable();
    int status = 0;
    {
        QQmlApplicationEngine engine;
        QQuickWindow *scene = quorin::bench::loadScene(setup, engine, QStringLiteral(QUORIN_BENCH_SCENE));
        QTemporaryDir copies;
        if (!scene || !copies.isValid()) {
            std::printf("pdf_viewer_bench: the scene did not load\n");
            status = 1;
        } else {
            Bench bench(scene, copies.path());
            const QString media = quorin::test::FixturePaths::mediaFolder();
            std::printf("PDF viewer to its first drawn page (%d rounds each, median ms)\n", kRounds);
            for (const char *name : {"five-pages.pdf", "large.pdf"})
                firstPage(bench, media, name);
            goToPage(bench, media);
        }
    }
    setup.cleanupTestCase();
    return status;
}
