// The PDF viewer's pen layer, offscreen, on the viewer tests' set-up over the five-page fixture
// (a local file): one repaint of the layer with 100, 500 and 2000 stored strokes of 100 points on
// the visible pages, beside a plain Canvas of the same size stroking the same points from an array
// mapped once beforehand (goal: at most 3 times that), both also against a 16.7 ms frame; one pen
// move at stroke lengths of 100, 1000 and 4000 points over 500 stored strokes, beside that repaint
// alone; and saving a stroke through the annotation store and the settings write over 100 and 500
// stored strokes, beside a bare JSON parse and compact write of the same text. Each repaint is timed
// from the request to the canvas's painted signal. Medians; prints figures only, never a gate.
#include "bench/BenchTiming.h"
#include "bench/BenchWatchdog.h"
#include "bench/QmlBenchScene.h"
#include "testsupport/FixturePaths.h"
#include "testsupport/PdfViewerTestSetup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRounds = 7;
constexpr int kTimeoutMs = 20000;
constexpr double kFrameMs = 1000.0 / 60.0;

class Bench
{
public:
    explicit Bench(QQuickWindow *scene)
        : m_scene(scene)
    {
    }

    QVariant call(const char *method, const QVariant &first = {}, const QVariant &second = {})
    {
        QVariant result;
        if (!first.isValid())
            QMetaObject::invokeMethod(m_scene, method, Q_RETURN_ARG(QVariant, result));
        else if (!second.isValid())
            QMetaObject::invokeMethod(m_scene, method, Q_RETURN_ARG(QVariant, result),
                                      Q_ARG(QVariant, first));
        else
            QMetaObject::invokeMethod(m_scene, method, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, first),
                                      Q_ARG(QVariant, second));
        return result;
    }

    bool open(const QString &path)
    {
        call("openViewer", path);
        return QTest::qWaitFor([this] { return call("ready").toBool(); }, kTimeoutMs);
    }

    // Milliseconds from the call to the canvas's painted signal; -1 when none came in time.
    double untilPainted(const char *canvasProperty, const char *method)
    {
        QObject *canvas = m_scene->property(canvasProperty).value<QObject *>();
        if (!canvas)
            return -1;
        QEventLoop loop;
        const QMetaObject::Connection connection =
            QObject::connect(canvas, SIGNAL(painted()), &loop, SLOT(quit()));
        QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        call(method);
        loop.exec();
        const double at = double(timer.nsecsElapsed()) / 1e6;
        QObject::disconnect(connection);
        return at < kTimeoutMs ? at : -1;
    }

    double medianPaint(const char *canvasProperty, const char *method)
    {
        std::vector<double> samples;
        for (int round = 0; round < kRounds; ++round)
            samples.push_back(untilPainted(canvasProperty, method));
        return quorin::bench::median(std::move(samples));
    }

private:
    QQuickWindow *m_scene;
};

void printRatio(const char *label, double value, double baseline)
{
    std::printf("    %-44s %8.2f ms  (%.2f x, %.2f frames)\n", label, value,
                baseline > 0 ? value / baseline : 0.0, value / kFrameMs);
}

} // namespace

int main(int argc, char **argv)
{
    // A run that hangs ends with a failure (every wait of the run lies within this).
    const quorin::bench::Watchdog watchdog("pdf_annotation_bench", std::chrono::minutes(30));
    // Its own folders: the set-up writes preferences, learning records and a vault.
    QTemporaryDir home;
    quorin::bench::useOwnFolders(home);
    quorin::bench::useHeadlessQuick();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QGuiApplication application(argc, argv);
    quorin::test::PdfViewerTestSetup setup;
    setup.applicationAvailable();
    int status = 0;
    {
        QQmlApplicationEngine engine;
        QQuickWindow *scene = quorin::bench::loadScene(setup, engine, QStringLiteral(QUORIN_BENCH_SCENE));
        Bench bench(scene);
        const QString file =
            QDir(quorin::test::FixturePaths::mediaFolder()).filePath(QStringLiteral("pdf/five-pages.pdf"));
        if (!scene || !bench.open(file)) {
            std::printf("pdf_annotation_bench: the viewer did not open %s\n", qPrintable(file));
            status = 1;
        } else {
            std::printf("One repaint, request to painted (%d rounds, median ms; a frame is %.1f ms)\n",
                        kRounds, kFrameMs);
            for (const int count : {100, 500, 2000}) {
                bench.call("prepareStrokes", count, 100);
                const double plain = bench.medianPaint("plainCanvas", "repaintPlain");
                const double layer = bench.medianPaint("layerCanvas", "repaintLayer");
                std::printf("  %d strokes of 100 points\n", count);
                std::printf("    %-44s %8.2f ms  (%.2f frames)\n", "plain Canvas, points mapped beforehand",
                            plain, plain / kFrameMs);
                printRatio("pen layer (goal <= 3 x the plain canvas)", layer, plain);
            }

            std::printf("One pen move (continueInput) over 500 stored strokes, to painted\n");
            bench.call("prepareStrokes", 500, 100);
            const double repaintAlone = bench.medianPaint("layerCanvas", "repaintLayer");
            std::printf("    %-44s %8.2f ms\n", "repaint alone", repaintAlone);
            for (const int length : {100, 1000, 4000}) {
                bench.call("beginStroke", length);
                const double move = bench.medianPaint("layerCanvas", "moveOnce");
                bench.call("endStroke");
                printRatio(qPrintable(QStringLiteral("move, stroke of %1 points").arg(length)), move,
                           repaintAlone);
            }
            bench.call("prepareStrokes", 0, 0);

            std::printf("saveStroke through the store and the settings write (%d rounds, median ms)\n",
                        kRounds);
            for (const int count : {100, 500}) {
                std::vector<double> saves, bare;
                for (int round = 0; round < kRounds; ++round) {
                    const QString json = bench.call("seedStore", count).toString();
                    saves.push_back(quorin::bench::elapsedMs([&bench] { bench.call("saveOne"); }));
                    bare.push_back(quorin::bench::elapsedMs([&json] {
                        const QByteArray text =
                            QJsonDocument::fromJson(json.toUtf8()).toJson(QJsonDocument::Compact);
                        Q_UNUSED(text);
                    }));
                    // Let the layer's repaint of the new list pass before the next round.
                    QTest::qWait(20);
                }
                const double save = quorin::bench::median(std::move(saves));
                const double parse = quorin::bench::median(std::move(bare));
                std::printf("  %d stored strokes\n", count);
                std::printf("    %-44s %8.2f ms\n", "QJsonDocument parse + compact toJson", parse);
                printRatio("saveStroke", save, parse);
            }
            bench.call("leave");
            QTest::qWait(50);
        }
    }
    setup.cleanupTestCase();
    return status;
}
