/*
 * Tests the one stream controller a process shares, partly in this process and partly in a child.
 * The in-process tests all get the same object from StreamController::instance(), so its state
 * outlives each test, and Qt Test's declaration order matters: the starting values are checked
 * before a stream is attached. The sign-in test follows new credentials from NetworkManager into
 * the session that the controller opened in HlsProxyServer. The exit test runs a probe program to
 * its end, then judges it by exit code, printed lines and the log it names.
 */
#include "../net/ProcessWideSession.h"
#include "ScriptedPlayer.h"
#include "app/DiagnosticLogger.h"
#include "hlsproxy/HlsProxyServer.h"
#include "playback/StreamController.h"
#include "testsupport/LogLineParser.h"

#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using quorin::test::LogLineParser;

// The process-wide controller: one object, sign-in changes reaching its proxy sessions, and a
// clean exit through the start-up's shutdown path.
class tst_StreamControllerCore : public QObject
{
    Q_OBJECT

private:
    quorin::test::ProcessWideSession session;

private Q_SLOTS:
    void initTestCase() { session.initTestCase(); }
    void init() { session.init(); }

    void oneProcessWideController()
    {
        StreamController *first = StreamController::instance();
        QCOMPARE(StreamController::instance(), first);
        QCOMPARE(first->requestedQuality(), QStringLiteral("Auto"));
        QVERIFY(!first->buffering());
        QVERIFY(!first->restoring());
    }

    void restoreStageNames_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("name");
        QTest::newRow("0") << 0 << "readiness";
        QTest::newRow("1") << 1 << "seek_issued";
        QTest::newRow("2") << 2 << "seek_confirmed";
        QTest::newRow("3") << 3 << "advancement";
        QTest::newRow("4") << 4 << "complete";
        QTest::newRow("5") << 5 << "unknown";
        // 5 and -1 lie just outside the named stages 0 to 4, so the fallback is checked at both
        // ends. The column is an int so that it can hold them.
        QTest::newRow("-1") << -1 << "unknown";
    }

    void restoreStageNames()
    {
        QFETCH(int, stage);
        QFETCH(QString, name);
        QCOMPARE(StreamController::restoreStageName(StreamController::RestoreStage(stage)), name);
    }

    void aSignInReachesTheProxySessions()
    {
        StreamController *controller = StreamController::instance();
        ScriptedPlayer player;
        controller->attachStream(&player, QStringLiteral("https://localhost:9/lecture/master.m3u8"),
                                 QStringLiteral("lec-1"));
        const QString sessionId = controller->proxySessionId();
        QVERIFY(!sessionId.isEmpty());
        HlsProxyServer *server = HlsProxyServer::instance();
        // A copy from before the sign-in, the baseline for the generation and authorization checks
        // below.
        SessionInfo before;
        QVERIFY(server->getSession(sessionId, before));

        QVERIFY(session.signIn(QStringLiteral("user-7")));

        const MediaAuthSnapshot signedIn = NetworkManager::instance()->mediaAuthenticationSnapshot();
        // "Bearer " is 7 characters long, so a size above 7 means a token follows it.
        QVERIFY(signedIn.authorization.startsWith("Bearer ") && signedIn.authorization.size() > 7);
        QVERIFY(signedIn.generation > before.authGeneration);
        // Looks the session up afresh on each call, as the polling comparison below needs; a
        // single copy would never change.
        const auto current = [&] {
            SessionInfo info;
            (void)server->getSession(sessionId, info);
            return info;
        };
        // The sign-in may reach the session late, so this polls while events run. The generation
        // is then compared once, without waiting, so it must have arrived together with the
        // authorization.
        QTRY_COMPARE_WITH_TIMEOUT(current().authorization, signedIn.authorization, 60000);
        QCOMPARE(current().authGeneration, signedIn.generation);
        QVERIFY(before.authorization != signedIn.authorization);
    }

    void exitThroughTheShutdownPath_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("stream attached") << "attached";
        QTest::newRow("nothing attached") << "idle";
    }

    void exitThroughTheShutdownPath()
    {
        QFETCH(QString, mode);
        // Holds the QML file and the probe's home, and is deleted at the end of scope, so it must
        // outlive the log parsing.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString root = folder.filePath(QStringLiteral("Root.qml"));
        QFile rootFile(root);
        QVERIFY(rootFile.open(QIODevice::WriteOnly));
        rootFile.write("import QtQuick\nimport QtQuick.Window\nWindow { width: 100; height: 100 }\n");
        // Closing flushes the buffered text, so the probe finds a complete file.
        rootFile.close();
        // A home of its own, so the log read back is this run's alone.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            environment.insert(QString::fromLatin1(variable), folder.filePath(QString::fromLatin1(variable)));

        QProcess probe;
        probe.setProcessEnvironment(environment);
        // Qt's warnings normally go to stderr; merged, they are searched along with the probe's
        // own lines.
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(QStringLiteral(QUORIN_STREAM_CONTROLLER_EXIT_PROBE), {mode, root});
        QVERIFY(probe.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(probe.readAll());
        QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0, qPrintable(output));
        // Such warnings leave the exit code at 0, so only the text gives them away.
        for (const char *warning :
             {"QSocketNotifier", "Timers cannot", "QObject::killTimer", "QObject::startTimer"})
            QVERIFY2(!output.contains(QLatin1String(warning)), qPrintable(output));

        QString commands;
        QString logPath;
        for (const QString &line : output.split(QLatin1Char('\n'))) {
            // The prefix is 9 characters: "commands=stop,setSource:" yields "stop,setSource:".
            if (line.startsWith(QLatin1String("commands=")))
                commands = line.mid(9);
            if (line.startsWith(QLatin1String("log=")))
                logPath = line.mid(4);
        }
        QVERIFY2(!logPath.isEmpty(), qPrintable(output));
        const QList<LogLineParser::Record> records = LogLineParser::parseFile(logPath);
        QVERIFY(!records.isEmpty());
        QList<LogLineParser::Record> shutdownStops;
        for (const LogLineParser::Record &record :
             LogLineParser::withEvent(records, QStringLiteral("session_stopped"))) {
            if (record.value(QStringLiteral("reason")) == QLatin1String("shutdown"))
                shutdownStops.append(record);
        }
        // With nothing attached, no session may have stopped for any reason, not just for
        // shutdown.
        if (mode == QLatin1String("idle")) {
            QVERIFY(commands.isEmpty());
            QVERIFY(LogLineParser::withEvent(records, QStringLiteral("session_stopped")).isEmpty());
            return;
        }
        // Only the ending is fixed: stop first, then the source cleared. Earlier commands from
        // attaching may vary.
        QVERIFY2(commands.endsWith(QLatin1String("stop,setSource:")), qPrintable(commands));
        QCOMPARE(shutdownStops.size(), 1);
        // Logged before the log shut down.
        QVERIFY(!LogLineParser::withEvent(records, QStringLiteral("shutdown")).isEmpty());
    }
};

int main(int argc, char **argv)
{
    // Declared before the test object, so it is destroyed after it.
    QGuiApplication application(argc, argv);
    tst_StreamControllerCore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_StreamControllerCore.moc"
