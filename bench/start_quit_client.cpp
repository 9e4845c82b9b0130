// The client as the start/quit bench runs it: the client's own start-up sequence and window, with
// the bench's moments brought about and said on standard output as "reached=<moment>" lines:
// "window" once the window has drawn its first frame, "home" once the home page shows. With
// QUORIN_QUIT_MOMENT "lecture" it then opens the lecture QUORIN_QUIT_LECTURE_URL as the course
// page opens it and says "lecture" once it plays; with "download" it starts downloading that
// lecture as the course page does and says "download" once bytes have come. It ends as the client
// does, on a signal or a closed window.
#include "app/startup/StartupSequence.h"
#include "downloads/DownloadManager.h"
#include "testsupport/NamedObjectFinder.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

void say(const char *moment)
{
    std::printf("reached=%s\n", moment);
    std::fflush(stdout);
}

// Calls check on every turn of a 20 ms poll until it returns true.
void pollUntil(std::function<bool()> check)
{
    auto *poll = new QTimer(qApp);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, check = std::move(check)] {
        if (check())
            poll->deleteLater();
    });
    poll->start();
}

QObject *rootOf(QQmlApplicationEngine &engine)
{
    const QList<QObject *> roots = engine.rootObjects();
    return roots.isEmpty() ? nullptr : roots.first();
}

bool shows(QObject *object)
{
    auto *item = qobject_cast<QQuickItem *>(object);
    return item && item->isVisible() && item->opacity() > 0;
}

const QString kLectureId = QStringLiteral("r-1003");
const QString kCourseId = QStringLiteral("c-101");
const QString kLectureTitle = QStringLiteral("Worked example: free fall");

// The lecture page pushed as the course page pushes it; "lecture" once its player plays on.
void openLecture(QQmlApplicationEngine &engine, QObject *stack, const QString &url)
{
    const QVariantMap properties{{QStringLiteral("videoUrl"), url},
                                 {QStringLiteral("lectureId"), kLectureId},
                                 {QStringLiteral("courseId"), kCourseId},
                                 {QStringLiteral("sectionId"), QStringLiteral("s-101")},
                                 {QStringLiteral("videoTitle"), kLectureTitle},
                                 {QStringLiteral("courseTitle"), QStringLiteral("Foundations of Physics")},
                                 {QStringLiteral("watermarkEnabled"), true},
                                 {QStringLiteral("initialPositionMs"), 0}};
    QQmlComponent component(&engine);
    component.setData(
        "import QtQml\nimport QtMultimedia\nimport Quorin\n"
        "QtObject {\n"
        "  readonly property bool playing: VideoPlaybackSession.player !== null"
        " && VideoPlaybackSession.player.playbackState === MediaPlayer.PlayingState"
        " && VideoPlaybackSession.player.position > 0\n"
        "  function open(stack, properties) {"
        " stack.push(\"qrc:/qt/qml/Quorin/ui/components/QuorinVideoPlayer.qml\", properties) }\n"
        "}",
        QUrl());
    QObject *session = component.create();
    if (!session) {
        std::fprintf(stderr, "start_quit_client: %s\n", qPrintable(component.errorString()));
        return;
    }
    QMetaObject::invokeMethod(session, "open", Q_ARG(QVariant, QVariant::fromValue(stack)),
                              Q_ARG(QVariant, properties));
    // Gone with the engine: an object of its documents must not outlive it.
    session->setParent(&engine);
    pollUntil([session] {
        if (!session->property("playing").toBool())
            return false;
        say("lecture");
        return true;
    });
}

// A download of the lecture as the course page starts one; "download" once bytes have come.
void startDownload(const QString &url)
{
    DownloadManager *downloads = DownloadManager::instance();
    pollUntil([downloads, url] {
        if (!downloads->canDownload())
            return false;
        auto said = std::make_shared<bool>(false);
        QObject::connect(downloads, &DownloadManager::progressChanged, qApp,
                         [said](const QString &lectureId, double progress) {
                             if (*said || lectureId != kLectureId || progress <= 0)
                                 return;
                             *said = true;
                             say("download");
                         });
        // A download an earlier round left, paused or done, would send nothing.
        downloads->deleteDownload(kLectureId);
        downloads->startDownload(kCourseId, kLectureId, url, kLectureTitle, QStringLiteral("VIDEO"));
        return true;
    });
}

void bringAboutTheMoment(QQmlApplicationEngine &engine)
{
    QObject *root = rootOf(engine);
    auto *window = qobject_cast<QQuickWindow *>(root);
    if (!window)
        return;
    auto firstFrame = std::make_shared<QMetaObject::Connection>();
    *firstFrame = QObject::connect(
        window, &QQuickWindow::frameSwapped, qApp,
        [firstFrame] {
            QObject::disconnect(*firstFrame);
            say("window");
        },
        Qt::QueuedConnection);
    const QByteArray moment = qgetenv("QUORIN_QUIT_MOMENT");
    const QString lectureUrl = qEnvironmentVariable("QUORIN_QUIT_LECTURE_URL");
    pollUntil([&engine, root, moment, lectureUrl] {
        if (!shows(quorin::test::findNamedObject(root, QStringLiteral("homePage"))))
            return false;
        say("home");
        if (moment == "lecture")
            openLecture(engine, quorin::test::findNamedObject(root, QStringLiteral("stackView")), lectureUrl);
        else if (moment == "download")
            startDownload(lectureUrl);
        return true;
    });
}

} // namespace

int main(int argc, char *argv[])
{
    return quorin::runApplication(argc, argv, QUrl(QStringLiteral("qrc:/qt/qml/Quorin/ui/screens/Main.qml")),
                                  bringAboutTheMoment);
}
