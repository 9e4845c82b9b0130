// Tries a lecture video of the sample platform as the client plays it: signs in with the sample
// account, reads lecture r-1001 of course c-101 (or the lecture --lecture names), attaches it
// through the stream controller to an offscreen media player (an HLS lecture through the local
// proxy, an MP4 lecture through its secure stream), and prints once a second the position, the
// decoded frames, the buffering flag and the buffered range, and any playback failure. With --quality it
// switches to that rendition (or "Auto") after 3 s and prints each restore stage and the outcome.
// With --auto it discovers the lecture's qualities as the player does at once, and prints the
// quality label the player shows and each rendition Auto quality moves to. With --headphones it
// prints whether the audio goes to headphones, and every change of that. It prints the kind of each
// stream attached ("hls", "direct" for an MP4 read online, "offline_direct" for one read from the
// vault). With --client-data it reads the download records, the offline vault and the keychain
// where the desktop client keeps them (HOME, the XDG folders and the Secret Service of its
// environment, as scripts/run-demo sets them up with QUORIN_DEMO_PLAYBACK), so that a lecture the
// client downloaded plays from the vault; otherwise it keeps to test folders and an in-memory
// keychain, and never reads the vault. It ends with "played" once the lecture got past 3 s with its
// picture moving as its clock ran, else with "did not play".
// Usage: playback_client <API base URL ending in /api/v1/> [--lecture <id>] [--quality <label>] [--auto]
//        [--headphones] [--client-data]
#include "app/DiagnosticLogger.h"
#include "app/Endpoints.h"
#include "learning/CourseController.h"
#include "media/CryptoManager.h"
#include "media/HlsManifest.h"
#include "net/NetworkManager.h"
#include "playback/HeadphoneMonitor.h"
#include "playback/StreamController.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/InMemoryKeychain.h"
#include "testsupport/LogRecorder.h"

#include <QAudioDevice>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>
#include <memory>
#include <optional>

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

void showHeadphoneRoute()
{
    HeadphoneMonitor *monitor = HeadphoneMonitor::instance();
    const auto show = [monitor](const char *what) {
        out << what << " \"" << QMediaDevices::defaultAudioOutput().description()
            << "\": " << (monitor->activeRouteIsHeadphones() ? "headphones" : "not headphones")
            << ", required-headphone video " << (monitor->permitsRequiredVideo() ? "allowed" : "refused")
            << Qt::endl;
    };
    show("audio route");
    QObject::connect(monitor, &HeadphoneMonitor::activeRouteChanged, monitor,
                     [show] { show("audio route changed to"); });
}

// context: lives no longer than the recorder.
void watchAutoQuality(StreamController *controller, const quorin::test::LogRecorder &recorder,
                      QObject *context)
{
    QObject::connect(controller, &StreamController::qualitiesReady, controller,
                     [controller](const QString &, const QVariantList &qualities) {
                         QStringList labels;
                         for (const QVariant &entry : qualities)
                             labels.append(entry.toMap().value(QStringLiteral("label")).toString());
                         out << "qualities " << labels.join(QStringLiteral(", ")) << "; shown as \""
                             << controller->qualityDisplayLabel() << "\"" << Qt::endl;
                         // The start switch follows the list.
                         QTimer::singleShot(0, controller, [controller] {
                             if (!controller->pendingRendition().isEmpty())
                                 out << "auto start: " << controller->pendingRendition() << Qt::endl;
                         });
                     });
    QObject::connect(controller, &StreamController::qualityDiscoveryFailed, controller,
                     [](const QString &, const QString &message) {
                         out << "quality discovery failed: " << message << Qt::endl;
                     });
    QObject::connect(controller, &StreamController::qualityStateChanged, controller, [controller] {
        out << "quality shown as \"" << controller->qualityDisplayLabel() << "\"" << Qt::endl;
    });
    auto *watch = new QTimer(context);
    auto shown = std::make_shared<qsizetype>(0);
    QObject::connect(watch, &QTimer::timeout, controller, [&recorder, shown] {
        const QList<quorin::test::LogRecorder::Record> steps =
            recorder.withEvent(QStringLiteral("auto_quality_recommendation"));
        for (; *shown < steps.size(); ++*shown) {
            const quorin::test::LogRecorder::Record &step = steps.at(*shown);
            out << "auto step to " << step.field(QStringLiteral("variant")) << " ("
                << step.field(QStringLiteral("bandwidth")) << " bit/s), buffered ahead "
                << step.field(QStringLiteral("buffered_ahead_ms")) << " ms" << Qt::endl;
        }
    });
    watch->start(100);
}

} // namespace

int main(int argc, char *argv[])
{
    bool withQuality = false;
    bool withAuto = false;
    bool withHeadphones = false;
    bool withClientData = false;
    QString quality;
    QString lecture = QStringLiteral("r-1001");
    bool withLecture = false;
    bool usable = argc >= 2;
    for (int index = 2; usable && index < argc; ++index) {
        const QByteArray option(argv[index]);
        if (option == "--quality" && index + 1 < argc && !withQuality) {
            withQuality = true;
            quality = QString::fromLocal8Bit(argv[++index]);
        } else if (option == "--lecture" && index + 1 < argc && !withLecture) {
            withLecture = true;
            lecture = QString::fromLocal8Bit(argv[++index]);
        } else if (option == "--auto") {
            withAuto = true;
        } else if (option == "--headphones") {
            withHeadphones = true;
        } else if (option == "--client-data") {
            withClientData = true;
        } else {
            usable = false;
        }
    }
    if (!usable) {
        QTextStream(stderr)
            << "usage: playback_client <API base URL> [--lecture <id>] [--quality <label>] [--auto] "
               "[--headphones] [--client-data]\n";
        return 2;
    }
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
    std::optional<quorin::test::InMemoryKeychain> keychain;
    if (withClientData) {
        // The desktop client's names place its settings (the download records), its vault and its
        // log; the keychain is the environment's, which holds the vault's key.
        QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
        QCoreApplication::setApplicationName(QStringLiteral("desktop"));
        // The network manager made below starts the vault, as the client's does.
        CryptoManager::installStartHook();
    } else {
        // Test mode keeps the diagnostics log's file out of the user's own data folder.
        QStandardPaths::setTestModeEnabled(true);
        keychain.emplace().installAsNative();
    }
    // The restore stages and Auto steps are read from the diagnostics log, which only records
    // once started.
    DiagnosticLogger::initialize();
    NetworkManager *manager = NetworkManager::instance();
    manager->login(QStringLiteral("+201012345678"), QStringLiteral("quorin-demo"), QString());
    if (!waitFor(manager, SIGNAL(loginSuccess())))
        return 1;

    CourseController course(manager);
    course.setCourseId(QStringLiteral("c-101"));
    course.fetchCourse();
    if (!waitFor(&course, SIGNAL(courseLoaded())))
        return 1;
    const QString url = resourceUrl(course.sections(), lecture);
    if (url.isEmpty())
        return 1;
    out << "lecture " << lecture << ": " << url << Qt::endl;
    if (withClientData) {
        CryptoManager *vault = CryptoManager::instance();
        // The key is read on a pool thread; a downloaded lecture opens only once it is in.
        (void)QTest::qWaitFor(
            [vault] {
                const CryptoManager::VaultState state = vault->vaultState();
                return state != CryptoManager::Uninitialized && state != CryptoManager::Initializing;
            },
            10000);
        out << "offline vault " << (vault->hasSecureVault() ? "ready" : "not ready") << Qt::endl;
    }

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
    qsizetype attachmentsShown = 0;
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
        const QList<quorin::test::LogRecorder::Record> attachments =
            recorder.withEvent(QStringLiteral("stream_attached"));
        for (; attachmentsShown < attachments.size(); ++attachmentsShown)
            out << "stream attached: " << attachments.at(attachmentsShown).field(QStringLiteral("kind"))
                << Qt::endl;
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
    if (withHeadphones)
        showHeadphoneRoute();
    if (withAuto)
        watchAutoQuality(controller, recorder, &stageWatch);
    controller->attachStream(&player, url, lecture);
    // Before the first frame, as the video player asks once it knows the lecture is HLS.
    if (withAuto)
        controller->discoverQualities(url);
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
            controller->selectQuality(&player, quality, target, lecture);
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
    // A clock running over a frozen picture is no playback: the sample lectures show 25 frames a
    // second, and at least a fifth of them must have been shown for the time played.
    const bool pictureKeptUp = frames > 0 && frames >= furthest * 5 / 1000;
    if (!pictureKeptUp)
        out << "the picture stood still: " << frames << " frames over " << furthest << " ms" << Qt::endl;
    const bool played = !failed && furthest > 3000 && pictureKeptUp && restoreOutcome == 1;
    out << (played ? "played" : "did not play") << Qt::endl;
    DiagnosticLogger::shutdown();
    return played ? 0 : 1;
}
