// What a short view of a long lecture costs the student's connection: a 600 s AES-128 master of
// three renditions (made by bench/make-long-lecture) is opened, played for a few seconds and left,
// and the bytes and segments the origin sent are counted in its own log. Beside it, on the same
// stream, a bare QMediaPlayer plays the master straight from a plain-HTTP origin for the same view:
// its own read-ahead is the anchor. Through the proxy, the lecture is opened as the lecture page
// opens it (the stream controller attaches the master and discovers its qualities at once), and
// the segments are split into those the player asked for and those the proxy prefetched.
//
// Usage: short_view_bench [--seconds N] [--runs R]
//   --seconds N   the view: played until the position passes N seconds (default 10)
//   --runs R      views of each kind, each from an origin of its own, so nothing is cached (default 3)
// Prints figures only, never a gate: the first view, the median and the worst.
#include "ProxySignalLog.h"
#include "ProxyTestSession.h"
#include "app/DiagnosticLogger.h"
#include "hlsproxy/HlsProxyServer.h"
#include "playback/StreamController.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/RealPlayerEnvironment.h"

#include <QGuiApplication>
#include <QMap>
#include <QMediaPlayer>
#include <QRegularExpression>
#include <QTest>
#include <QVideoSink>
#include <algorithm>
#include <cstdio>
#include <vector>

using quorin::test::FixtureServer;

namespace {

const QString kFolder = QStringLiteral("/lecture/");
const QString kMaster = QStringLiteral("/lecture/master.m3u8");
constexpr qint64 SegmentMs = 2000;

struct Options
{
    qint64 seconds = 10;
    int runs = 3;
};

Options parse(const QStringList &arguments)
{
    Options options;
    for (qsizetype at = 0; at + 1 < arguments.size(); ++at) {
        const qint64 value = arguments.at(at + 1).toLongLong();
        if (arguments.at(at) == QLatin1String("--seconds") && value > 0)
            options.seconds = value;
        else if (arguments.at(at) == QLatin1String("--runs") && value > 0)
            options.runs = int(value);
    }
    return options;
}

// One view: what the origin sent, and where playback stood when the view ended.
struct View
{
    qint64 bytes = 0;
    int segments = 0;
    QMap<QString, int> segmentsPerRendition;
    // The furthest segment fetched, as media time past the position the view ended at.
    qint64 furthestAheadMs = 0;
    qint64 endedAtMs = 0;
    // Through the proxy: segments the player's requests fetched, and those prefetched.
    int demanded = 0;
    int prefetched = 0;
    bool played = false;
};

// Every segment request the origin logged, by rendition, and the furthest one.
void countSegments(const FixtureServer &origin, View &view)
{
    static const QRegularExpression segment(QStringLiteral(R"(^/lecture/(\w+)/segment(\d+)\.ts$)"));
    qint64 furthestEndMs = 0;
    for (const FixtureServer::Request &request : origin.requests()) {
        const QRegularExpressionMatch match = segment.match(QString::fromUtf8(request.path));
        if (!match.hasMatch())
            continue;
        ++view.segments;
        ++view.segmentsPerRendition[match.captured(1)];
        furthestEndMs = std::max(furthestEndMs, (match.captured(2).toLongLong() + 1) * SegmentMs);
    }
    view.bytes = origin.bytesSent();
    view.furthestAheadMs = std::max<qint64>(0, furthestEndMs - view.endedAtMs);
}

// Runs the event loop until the origin has taken no request for a second: what was in flight when
// the view ended is counted, nothing that a later view asks for.
void settle(const FixtureServer &origin)
{
    qsizetype seen = -1;
    for (int quiet = 0; quiet < 4;) {
        QTest::qWait(250);
        const qsizetype now = origin.requests().size();
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }
}

bool playsPast(QMediaPlayer &player, qint64 positionMs, const std::function<bool()> &failed)
{
    // Bounded only so that a view that never plays ends.
    return QTest::qWaitFor(
               [&] {
                   return player.position() >= positionMs || failed() ||
                          player.error() != QMediaPlayer::NoError;
               },
               120000) &&
           player.position() >= positionMs;
}

View bareView(const QString &folder, qint64 seconds)
{
    FixtureServer origin{FixtureServer::Transport::PlainHttp};
    origin.serveDirectory(kFolder, folder);
    View view;
    if (!origin.listen())
        return view;
    QMediaPlayer player;
    QVideoSink sink;
    player.setVideoSink(&sink);
    player.setSource(origin.url(kMaster));
    player.play();
    view.played = playsPast(player, seconds * 1000, [] { return false; });
    view.endedAtMs = player.position();
    player.stop();
    player.setSource(QUrl());
    settle(origin);
    countSegments(origin, view);
    return view;
}

View proxyView(const QString &folder, qint64 seconds)
{
    FixtureServer origin;
    origin.serveDirectory(kFolder, folder);
    View view;
    if (!origin.listen())
        return view;
    HlsProxyServer *proxy = HlsProxyServer::instance();
    QObject counting;
    QObject::connect(proxy, &HlsProxyServer::segmentTransfer, &counting,
                     [&view](const QString &, qlonglong, qlonglong, bool cacheHit) {
                         if (!cacheHit)
                             ++view.demanded;
                     });
    QObject::connect(proxy, &HlsProxyServer::prefetchTransfer, &counting,
                     [&view](const QString &, qlonglong, qlonglong) { ++view.prefetched; });
    StreamController controller{StreamControllerSettings{}};
    QMediaPlayer player;
    QVideoSink sink;
    player.setVideoSink(&sink);
    QString failure;
    QObject::connect(&controller, &StreamController::playbackFailure, &counting,
                     [&failure](const QString &code) { failure = code; });
    const QString master = origin.url(kMaster).toString();
    controller.attachStream(&player, master, QStringLiteral("bench-short-view"));
    controller.discoverQualities(master);
    view.played = playsPast(player, seconds * 1000, [&failure] { return !failure.isEmpty(); });
    view.endedAtMs = player.position();
    controller.abortStream(&player, QStringLiteral("navigation"));
    settle(origin);
    countSegments(origin, view);
    return view;
}

qint64 medianOf(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values.at(values.size() / 2);
}

void print(const char *label, const std::vector<View> &views)
{
    std::vector<qint64> bytes;
    std::vector<qint64> segments;
    const View *worst = nullptr;
    for (const View &view : views) {
        bytes.push_back(view.bytes);
        segments.push_back(view.segments);
        if (!worst || view.bytes > worst->bytes)
            worst = &view;
    }
    const auto line = [](const char *what, const View &view) {
        QStringList renditions;
        for (auto it = view.segmentsPerRendition.cbegin(); it != view.segmentsPerRendition.cend(); ++it)
            renditions.append(QStringLiteral("%1 %2").arg(it.key()).arg(it.value()));
        std::printf("    %-7s %8.2f MB  %4d segments (%s), furthest %5.1f s ahead of %5.1f s", what,
                    double(view.bytes) / 1e6, view.segments,
                    qPrintable(renditions.join(QStringLiteral(", "))), double(view.furthestAheadMs) / 1000,
                    double(view.endedAtMs) / 1000);
        if (view.demanded || view.prefetched)
            std::printf("; player %d, prefetch %d", view.demanded, view.prefetched);
        std::printf("%s\n", view.played ? "" : "  (did not play through)");
    };
    std::printf("  %s\n", label);
    line("first", views.front());
    line("worst", *worst);
    std::printf("    median  %8.2f MB  %4lld segments\n", double(medianOf(bytes)) / 1e6, medianOf(segments));
}

} // namespace

int main(int argc, char **argv)
{
    quorin::test::prepareRealPlayerEnvironment();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const Options options = parse(application.arguments());
    const QString folder = QStringLiteral(QUORIN_BENCH_LECTURE);
    if (!QFile::exists(folder + QStringLiteral("/master.m3u8"))) {
        std::printf("short_view_bench: no lecture at %s\n", qPrintable(folder));
        return 1;
    }
    DiagnosticLogger::initialize();
    if (!ProxySignalLog::trustingServer() || !ProxyTestSession::prepareVault()) {
        std::printf("short_view_bench: the proxy or the vault did not start\n");
        return 1;
    }

    std::vector<View> bare;
    std::vector<View> proxied;
    for (int run = 0; run < options.runs; ++run) {
        bare.push_back(bareView(folder, options.seconds));
        proxied.push_back(proxyView(folder, options.seconds));
    }
    std::printf("A %lld s view of a 600 s lecture of three renditions, 2 s segments (GStreamer, real time, "
                "origin on loopback), %d views each\n",
                options.seconds, options.runs);
    print("bare player, plain copy of the stream (anchor)", bare);
    print("stream controller and proxy, opened as the lecture page opens it", proxied);
    return 0;
}
