// Tries a lecture video of the sample platform as the client plays it: signs in with the sample
// account, reads lecture r-1001 of course c-101, attaches it through the stream controller and the
// local proxy to an offscreen media player, and prints once a second the position, the decoded
// frames, the buffering flag and the buffered range, and any playback failure.
// Usage: playback_client <API base URL ending in /api/v1/>
#include "app/Endpoints.h"
#include "learning/CourseController.h"
#include "net/NetworkManager.h"
#include "playback/StreamController.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/InMemoryKeychain.h"

#include <QGuiApplication>
#include <QMediaPlayer>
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

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        QTextStream(stderr) << "usage: playback_client <API base URL>\n";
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
    controller->attachStream(&player, url, QStringLiteral("r-1001"));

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
    controller->abortStream(&player, QStringLiteral("stop"));
    player.stop();
    const bool played = !failed && furthest > 3000 && frames > 0;
    out << (played ? "played" : "did not play") << Qt::endl;
    return played ? 0 : 1;
}
