// Tries a lecture video of the sample platform as the client plays it: signs in with the sample
// account, reads lecture r-1001 of course c-101, attaches it through the stream controller and the
// local proxy to an offscreen media player, and prints once a second the position, the decoded
// frames, the buffering flag and the buffered range, and any playback failure. With --quality it
// switches to that rendition (or "Auto") after 3 s and prints each restore stage and the outcome.
// Usage: playback_client <API base URL ending in /api/v1/> [--quality <label>]
#include "app/Endpoints.h"
#include "learning/CourseController.h"
#include "media/HlsManifest.h"
#include "net/NetworkManager.h"
#include "playback/StreamController.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/InMemoryKeychain.h"
#include "testsupport/LogRecorder.h"

#include <QGuiApplication>
#include <QMediaPlayer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTextStream>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

namespace {

QTextStream out(stdout);

bool waitFor(QObject *sender, const char *signal)
{
    QSignalSpy spy(sender, signal);
    return spy.wait(10000);
}

// The URL of a resource anywhere in the outline; empty when it is not listed.
QString resourceUrl(const QVariantList &sections, const QString &resourceId)
{
    for (const QVariant &entry : sections) {
        const QVariantMap section = entry.toMap();
        for (const QVariant &item : section.value(QStringLiteral("content")).toList()) {
            if (item.toMap().value(QStringLiteral("id")).toString() == resourceId)
                return item.toMap().value(QStringLiteral("url")).toString();
        }
        const QString nested = resourceUrl(section.value(QStringLiteral("children")).toList(), resourceId);
        if (!nested.isEmpty())
            return nested;
    }
    return {};
}

QString rangesText(const QVariantList &ranges)
{
    QStringList parts;
    for (const QVariant &range : ranges) {
        const QVariantMap map = range.toMap();
        parts.append(QStringLiteral("%1-%2")
                         .arg(map.value(QStringLiteral("startMs")).toLongLong())
                         .arg(map.value(QStringLiteral("endMs")).toLongLong()));
    }
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QLatin1Char(','));
}

// The media playlist of the rendition labelled so in the master playlist; empty when none is.
QString renditionUrl(NetworkManager *manager, const QString &masterUrl, const QString &label)
{
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(masterUrl)};
    manager->applyRequestHeaders(request, true);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    if (!waitFor(reply.get(), SIGNAL(finished())) || reply->error() != QNetworkReply::NoError)
        return {};
    const HlsManifest::Result manifest = HlsManifest::parse(reply->readAll(), QUrl(masterUrl));
    for (const HlsVariant &variant : manifest.variants) {
        if (variant.label.compare(label, Qt::CaseInsensitive) == 0)
            return variant.url.toString();
    }
    return {};
}

} // namespace

int main(int argc, char *argv[])
{
    const bool withQuality = argc == 4 && QByteArray(argv[2]) == "--quality";
    if (argc != 2 && !withQuality) {
        QTextStream(stderr) << "usage: playback_client <API base URL> [--quality <label>]\n";
        return 2;
    }
    const QString quality = withQuality ? QString::fromLocal8Bit(argv[3]) : QString();
    // The player draws offscreen through GStreamer; the platform's media and API answer with the
    // test authority's certificate.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
    qputenv("QUORIN_API_BASE_URL", argv[1]);
    if (qEnvironmentVariableIsEmpty("QUORIN_CA_FILE"))
        qputenv("QUORIN_CA_FILE", quorin::test::FixtureServer::certificateAuthorityFile().toLocal8Bit());
    QGuiApplication application(argc, argv);
    quorin::Endpoints::instance().installCertificateAuthority();

    quorin::test::InMemoryKeychain keychain;
    keychain.installAsNative();
    NetworkManager *manager = NetworkManager::instance();
    manager->login(QStringLiteral("+201012345678"), QStringLiteral("quorin-demo"), QString());
    if (!waitFor(manager, SIGNAL(loginSuccess())))
        return 1;

    CourseController course(manager);
    course.setCourseId(QStringLiteral("c-101"));
    course.fetchCourse();
    if (!waitFor(&course, SIGNAL(courseLoaded())))
        return 1;
    const QString url = resourceUrl(course.sections(), QStringLiteral("r-1001"));
    if (url.isEmpty())
        return 1;
    out << "lecture r-1001: " << url << Qt::endl;

    QMediaPlayer player;
    QVideoSink sink;
    player.setVideoSink(&sink);
    int frames = 0;
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink,
                     [&frames](const QVideoFrame &frame) { frames += frame.isValid(); });
    StreamController *controller = StreamController::instance();
    bool failed = false;
    QObject::connect(controller, &StreamController::playbackFailure, &application,
                     [&failed](const QString &code, const QString &provenance, const QString &message) {
                         out << "failure " << code << " (" << provenance << "): " << message << Qt::endl;
                         failed = true;
                     });
    quorin::test::LogRecorder recorder;
    qsizetype recordsShown = 0;
    int restoreOutcome = withQuality ? -1 : 1; // -1 waiting, 0 failed, 1 completed
    bool selected = false;
    QObject::connect(controller, &StreamController::restorationCompleted, &application,
                     [&](qlonglong positionMs) {
                         out << "restore completed at " << positionMs << " ms, rendition "
                             << controller->playingRendition() << Qt::endl;
                         if (restoreOutcome < 0 && selected)
                             restoreOutcome = 1;
                     });
    QObject::connect(controller, &StreamController::restorationFallbackToStart, &application,
                     [] { out << "restore fell back to the start" << Qt::endl; });
    const auto showRestoreStages = [&] {
        const QList<quorin::test::LogRecorder::Record> records =
            recorder.withEvent(QStringLiteral("restore_stage"));
        for (; recordsShown < records.size(); ++recordsShown) {
            const quorin::test::LogRecorder::Record &record = records.at(recordsShown);
            out << "restore_stage " << record.field(QStringLiteral("stage")) << " target "
                << record.field(QStringLiteral("target_ms")) << " observed "
                << record.field(QStringLiteral("observed_ms")) << Qt::endl;
        }
    };
    QTimer stageWatch;
    QObject::connect(&stageWatch, &QTimer::timeout, &application, showRestoreStages);
    stageWatch.start(20);
    controller->attachStream(&player, url, QStringLiteral("r-1001"));
    if (withQuality) {
        QTimer::singleShot(3000, &application, [&] {
            const bool automatic = quality.compare(QLatin1String("Auto"), Qt::CaseInsensitive) == 0;
            const QString target = automatic ? url : renditionUrl(manager, url, quality);
            if (target.isEmpty()) {
                out << "no rendition labelled " << quality << Qt::endl;
                restoreOutcome = 0;
                application.quit();
                return;
            }
            out << "selecting " << quality << " at " << player.position() << " ms" << Qt::endl;
            selected = true;
            controller->selectQuality(&player, quality, target, QStringLiteral("r-1001"));
            // Auto on the stream already playing switches nothing.
            if (!controller->restoring() && restoreOutcome < 0)
                restoreOutcome = 1;
        });
    }

    int seconds = 0;
    qint64 furthest = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &application, [&] {
        ++seconds;
        furthest = qMax(furthest, player.position());
        out << seconds << "s position " << player.position() << " ms, frames " << frames << ", buffering "
            << (controller->buffering() ? "yes" : "no") << ", buffered " << rangesText(controller->ranges())
            << Qt::endl;
        if (failed || seconds >= 30 || player.mediaStatus() == QMediaPlayer::EndOfMedia)
            application.quit();
    });
    ticker.start(1000);
    application.exec();
    showRestoreStages();
    controller->abortStream(&player, QStringLiteral("stop"));
    player.stop();
    if (withQuality)
        out << "quality switch " << (restoreOutcome == 1 ? "completed" : "did not complete") << Qt::endl;
    const bool played = !failed && furthest > 3000 && frames > 0 && restoreOutcome == 1;
    out << (played ? "played" : "did not play") << Qt::endl;
    return played ? 0 : 1;
}
