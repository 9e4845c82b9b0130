// Runs the client's start-up with a bare window, attaches an HLS stream through the process-wide
// stream controller to a scripted player that is never deleted (with "attached"; with "idle" it
// only makes the controller), then quits through the start-up's shutdown path. It prints the
// player's commands as "commands=…" and the log's path as "log=…". tst_StreamControllerCore reads
// what the process printed and logged on the way out.
#include "ScriptedPlayer.h"
#include "app/DiagnosticLogger.h"
#include "app/startup/StartupSequence.h"
#include "playback/StreamController.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 3)
        return 3;
    const bool attach = QByteArray(argv[1]) == "attached";
    const QUrl root = QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2]));
    // Never deleted: the shutdown path, not the player's destruction, must stop the stream.
    auto *player = new ScriptedPlayer;
    int childArgc = 1;
    return quorin::runApplication(childArgc, argv, root, [attach, player](QQmlApplicationEngine &) {
        StreamController *controller = StreamController::instance();
        if (attach) {
            controller->attachStream(player, QStringLiteral("https://localhost:9/lecture/master.m3u8"),
                                     QStringLiteral("lec-exit"));
        }
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [player] {
            // Connected after the shutdown handler, so this runs once the stream is down.
            std::printf("commands=%s\nlog=%s\n", qPrintable(player->commands.join(QLatin1Char(','))),
                        qPrintable(DiagnosticLogger::logFilePath()));
            std::fflush(stdout);
        });
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    });
}
