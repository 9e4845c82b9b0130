// The PDF viewer's way to its first rendered page, offscreen, on the viewer tests' set-up (the real
// PdfController over an in-process HTTPS fixture server): from the push of the viewer to its
// current page's Image.Ready, with an https address (the five-page and the 24 MiB fixtures) and
// with the same file as a local path. Beside it, in the same run and window: the PDF module's own
// viewer shape (a bare PdfMultiPageView over a bare PdfDocument) on the local file, and a plain
// QPdfDocument::load and render of page 1 at the size the view draws it. Then goToPage(250) of the
// 300-page fixture to Image.Ready, at zoom 1 and 2, beside the bare view. Medians; prints figures
// only, never a gate (the goal: the viewer's local-file figure at most 1.5 times the bare view's).
#include "bench/BenchTiming.h"
#include "bench/QmlBenchScene.h"
#include "testsupport/FixturePaths.h"
#include "testsupport/PdfViewerTestSetup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QPdfDocument>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRounds = 7;
// A view that never reports its page in this time counts as a miss; the misses are printed.
constexpr int kTimeoutMs = 10000;

class Bench
{
public:
    explicit Bench(QQuickWindow *scene)
        : m_scene(scene)
    {
    }

    // Milliseconds from the call to the first rendered page; -1 when none came in time.
    double untilRendered(const char *method, const QString &source)
    {
        QEventLoop loop;
        QObject::connect(m_scene, SIGNAL(firstPageRendered()), &loop, SLOT(quit()));
        QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        QMetaObject::invokeMethod(m_scene, method, Q_ARG(QVariant, source));
        if (!m_scene->property("rendered").toBool())
            loop.exec();
        const double at = m_scene->property("rendered").toBool() ? double(timer.nsecsElapsed()) / 1e6 : -1;
        return at;
    }

    // Milliseconds from goToPage to that page's Image.Ready, the view open on the document.
    double untilPageRendered(int page, double zoom)
    {
        QObject *view = m_scene->property("view").value<QObject *>();
        if (!view)
            return -1;
        QElapsedTimer timer;
        timer.start();
        QMetaObject::invokeMethod(m_scene, "goToPage", Q_ARG(QVariant, page), Q_ARG(QVariant, zoom));
        const bool done = QTest::qWaitFor(
            [view, page] {
                return view->property("currentPage").toInt() == page &&
                       view->property("currentPageRenderingStatus").toInt() == 1; // Image.Ready
            },
            kTimeoutMs);
        return done ? double(timer.nsecsElapsed()) / 1e6 : -1;
    }

    void leave()
    {
        QMetaObject::invokeMethod(m_scene, "leave");

        // The viewer releases its request one turn later.
        QTest::qWait(50);
    }

private:
    QQuickWindow *m_scene;
};

double medianOrNone(std::vector<double> values)
{
    const auto misses = std::erase_if(values, [](double value) { return value < 0; });
    if (misses > 0)
        std::printf("    (%d of %d rounds missed the %d ms limit)\n", int(misses),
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

} // namespace

int main(int argc, char **argv)
{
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
        if (!scene) {
            std::printf("pdf_viewer_bench: the scene did not load\n");
            status = 1;
        } else {
            Bench bench(scene);
            const QString media = quorin::test::FixturePaths::mediaFolder();
            std::printf("PDF viewer to its first rendered page (%d rounds each, median ms)\n", kRounds);
            for (const char *name : {"five-pages.pdf", "large.pdf"}) {
                const QString relative = QStringLiteral("pdf/") + QLatin1String(name);
                const QString local = QDir(media).filePath(relative);
                std::vector<double> online, viaPath, bare, plain;
                for (int round = 0; round < kRounds; ++round) {
                    online.push_back(bench.untilRendered("openOnline", QStringLiteral("/media/") + relative));
                    bench.leave();
                    viaPath.push_back(bench.untilRendered("openViewer", local));
                    bench.leave();
                    bare.push_back(bench.untilRendered("openBare", QUrl::fromLocalFile(local).toString()));
                    bench.leave();
                    plain.push_back(plainLoadAndRender(local));
                }
                const double viewer = medianOrNone(viaPath);
                const double bareView = medianOrNone(bare);
                std::printf("  %s\n", name);
                std::printf("    viewer, https address             %8.1f ms\n", medianOrNone(online));
                std::printf("    viewer, local path                %8.1f ms\n", viewer);
                std::printf("    bare PdfMultiPageView, same file  %8.1f ms\n", bareView);
                std::printf("    QPdfDocument load + render page 1 %8.1f ms\n", medianOrNone(plain));
                std::printf("    viewer / bare view (goal <= 1.5)  %8.2f\n",
                            viewer > 0 && bareView > 0 ? viewer / bareView : 0.0);
            }

            const QString many = QDir(media).filePath(QStringLiteral("pdf/three-hundred-pages.pdf"));
            std::printf("goToPage(250) of 300 pages to Image.Ready (%d rounds each, median ms)\n", kRounds);
            for (const double zoom : {1.0, 2.0}) {
                std::vector<double> viewer, bare;
                for (int round = 0; round < kRounds; ++round) {
                    if (bench.untilRendered("openViewer", many) >= 0)
                        viewer.push_back(bench.untilPageRendered(250, zoom));
                    bench.leave();
                    if (bench.untilRendered("openBare", QUrl::fromLocalFile(many).toString()) >= 0)
                        bare.push_back(bench.untilPageRendered(250, zoom));
                    bench.leave();
                }
                std::printf("  zoom %.0f: viewer %8.1f ms, bare view %8.1f ms\n", zoom, medianOrNone(viewer),
                            medianOrNone(bare));
            }
        }
    }
    setup.cleanupTestCase();
    return status;
}
