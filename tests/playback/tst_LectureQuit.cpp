// A quit while a lecture is on show, through the client's own start-up and shutdown
// (lecture_quit_probe): the window closed, or SIGTERM. The quit writes where the student last asked
// to be, as a leave does, and a second start of the client, reading the store afresh, opens the
// lecture there: after a paused seek the player has landed on, after two seeks made while the line
// is cut (the first given, its media waiting on the line; the second kept), and after a seek the
// playing player has landed on since the last checkpoint. And a quit while the worker of a stream let
// go at a leave still runs ends that worker and its stream before the application object goes. The
// lectures come through a line the test cuts and mends: the AES-128 HLS lecture through the proxy
// and the long MP4 lecture online, its origin sending nothing past a third of it before a seek asks
// for more.
#include "testsupport/FixturePaths.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/LogLineParser.h"
#include "testsupport/ProcessSandbox.h"
#include "testsupport/ThrottledRelay.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <functional>
#include <memory>

using quorin::test::FixturePaths;
using quorin::test::FixtureServer;
using quorin::test::LogLineParser;
using quorin::test::ProcessSandbox;
using quorin::test::ThrottledRelay;

namespace {

// 60 s, AES-128 HLS.
const QString kLongHls = QStringLiteral("/media/playback/long/index.m3u8");
// 96 s, a single file.
const QString kLongMp4 = QStringLiteral("playback/mp4/lecture-long.mp4");
// Twice the HLS lecture's bit rate: it plays on smoothly, and holds little ahead when the line is cut.
constexpr qint64 kHlsLineRate = 600000;
// How near the target a player that landed on a seek stands.
constexpr qint64 kLandingToleranceMs = 1000;
// Ends only a run that failed.
constexpr int kRunBoundMs = 600000;

struct ProbeRun
{
    bool finished = false;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QMap<QString, QString> reports;
    QString output;
    // What the run logged, in order.
    QList<LogLineParser::Record> records;

    [[nodiscard]] bool endedCleanly() const
    {
        return finished && exitStatus == QProcess::NormalExit && exitCode == 0;
    }

    [[nodiscard]] QString described() const
    {
        return QStringLiteral("finished %1, exit status %2, code %3, failed step: %4\n%5")
            .arg(finished)
            .arg(int(exitStatus))
            .arg(exitCode)
            .arg(reports.value(QStringLiteral("failed"), QStringLiteral("none")), output);
    }

    // The positions the stream controller logged with the event (the streams log their own seeks).
    [[nodiscard]] QList<qint64> positionsOf(const QString &event) const
    {
        QList<qint64> positions;
        for (const LogLineParser::Record &record : LogLineParser::withEvent(records, event)) {
            if (record.value(QStringLiteral("category")) == QLatin1String("playback"))
                positions.append(record.value(QStringLiteral("position_ms")).toLongLong());
        }
        return positions;
    }

    [[nodiscard]] qint64 report(const char *key) const
    {
        bool known = false;
        const qint64 value = reports.value(QLatin1String(key)).toLongLong(&known);
        return known ? value : -1;
    }
};

using ReportHandler = std::function<void(const QString &key, const QString &value, QProcess &probe)>;

QString logPath(const ProcessSandbox &sandbox)
{
    return sandbox.dataHome() + QStringLiteral("/quorin/desktop/diagnostics/quorin.log");
}

QList<LogLineParser::Record> recordsFrom(const QString &path, qint64 offset)
{
    QList<LogLineParser::Record> records;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return records;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const LogLineParser::Record record = LogLineParser::parse(line);
        if (record.valid)
            records.append(record);
    }
    return records;
}

} // namespace

class tst_LectureQuit : public QObject
{
    Q_OBJECT

    FixtureServer m_server;
    std::unique_ptr<ThrottledRelay> m_line;

    [[nodiscard]] QString lineUrl(const QString &path) const
    {
        QUrl url = m_server.url(path);
        url.setPort(m_line->port());
        return url.toString();
    }

    // The lecture of the kind, its line as the rows want it.
    [[nodiscard]] QString lectureUrl(const QString &kind) const
    {
        if (kind == QLatin1String("HLS")) {
            m_line->setRate(kHlsLineRate);
            return lineUrl(kLongHls);
        }
        m_line->setRate(0);
        return lineUrl(QStringLiteral("/media/") + kLongMp4);
    }

    // The probe runs while this event loop serves its lecture; the handler hears each report as it
    // comes.
    [[nodiscard]] ProbeRun runProbe(const ProcessSandbox &sandbox, const QString &steps,
                                    const QString &quitBy, const QString &url,
                                    const ReportHandler &onReport = {}) const
    {
        QProcessEnvironment environment = sandbox.environment();
        environment.insert(QStringLiteral("QUORIN_API_BASE_URL"),
                           m_server.url(QStringLiteral("/api/v1/")).toString());
        environment.insert(QStringLiteral("QUORIN_CA_FILE"), FixtureServer::certificateAuthorityFile());
        environment.insert(QStringLiteral("QUORIN_QUIT_STEPS"), steps);
        environment.insert(QStringLiteral("QUORIN_QUIT_BY"), quitBy);
        environment.insert(QStringLiteral("QUORIN_QUIT_LECTURE_URL"), url);
        const qint64 logStart = QFileInfo(logPath(sandbox)).size();

        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(QUORIN_LECTURE_QUIT_PROBE));
        ProbeRun run;
        QByteArray pending;
        const auto readReports = [&] {
            pending += probe.readAllStandardOutput();
            for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
                const QString line = QString::fromLocal8Bit(pending.left(end));
                pending.remove(0, end + 1);
                run.output += line + QLatin1Char('\n');
                const qsizetype equals = line.indexOf(QLatin1Char('='));
                if (equals <= 0)
                    continue;
                const QString key = line.left(equals);
                const QString value = line.mid(equals + 1);
                run.reports.insert(key, value);
                if (onReport)
                    onReport(key, value, probe);
            }
        };
        run.finished = QTest::qWaitFor(
            [&] {
                readReports();
                return probe.state() == QProcess::NotRunning;
            },
            kRunBoundMs);
        if (!run.finished) {
            probe.kill();
            probe.waitForFinished();
        }
        readReports();
        run.exitStatus = probe.exitStatus();
        run.exitCode = probe.exitCode();
        run.output += QString::fromLocal8Bit(probe.readAllStandardError());
        run.records = recordsFrom(logPath(sandbox), logStart);
        return run;
    }

    static void addPlaceRows()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("scene");
        for (const char *kind : {"HLS", "MP4"}) {
            QTest::addRow("%s, a paused seek landed", kind)
                << QString::fromLatin1(kind) << QStringLiteral("landed");
            QTest::addRow("%s, paused, two seeks in an outage", kind)
                << QString::fromLatin1(kind) << QStringLiteral("outage");
            QTest::addRow("%s, playing, a seek since the last checkpoint", kind)
                << QString::fromLatin1(kind) << QStringLiteral("playing");
        }
    }

    // The quit writes the last place asked, and a second start opens the lecture there.
    void checkTheQuitKeepsTheLastPlace(const QString &quitBy)
    {
        QFETCH(QString, kind);
        QFETCH(QString, scene);
        ProcessSandbox sandbox;
        QVERIFY(sandbox.isValid());
        const QString url = lectureUrl(kind);
        const ProbeRun quitting = runProbe(
            sandbox, scene, quitBy, url, [this](const QString &key, const QString &value, QProcess &probe) {
                if (key == QLatin1String("cut")) {
                    m_line->cut();
                    probe.write("go\n");
                } else if (key == QLatin1String("quit") && value == QLatin1String("ready")) {
                    ::kill(pid_t(probe.processId()), SIGTERM);
                }
            });
        QVERIFY2(quitting.endedCleanly(), qPrintable(quitting.described()));
        QVERIFY2(!LogLineParser::withEvent(quitting.records, QStringLiteral("shutdown")).isEmpty(),
                 "the quit ran the shutdown");
        if (quitBy == QLatin1String("sigterm"))
            QVERIFY2(
                !LogLineParser::withEvent(quitting.records, QStringLiteral("termination_signal")).isEmpty(),
                "the client took the signal itself");

        const QList<qint64> given = quitting.positionsOf(QStringLiteral("seek"));
        const QList<qint64> kept = quitting.positionsOf(QStringLiteral("seek_kept"));
        QVERIFY2(given.size() == 1, qPrintable(QStringLiteral("seeks given: %1").arg(given.size())));
        qint64 target = given.first();
        const qint64 shown = quitting.report("shown");
        if (scene == QLatin1String("outage")) {
            QVERIFY2(
                !LogLineParser::withEvent(quitting.records, QStringLiteral("transport_outage")).isEmpty(),
                "the outage noted before the second seek");
            QVERIFY2(kept.size() == 1, qPrintable(QStringLiteral("seeks kept: %1").arg(kept.size())));
            target = kept.first();
            QVERIFY2(target > given.first(), "the second seek heads past the first");
            QCOMPARE(shown, target);
        } else {
            QVERIFY2(kept.isEmpty(), qPrintable(QStringLiteral("seeks kept: %1").arg(kept.size())));
        }
        // Where the stop found the player: a playing player plays on until then.
        const QList<qint64> stops = quitting.positionsOf(QStringLiteral("stream_aborted"));

        m_line->mend();
        const ProbeRun reopening = runProbe(sandbox, QStringLiteral("reopen"), QString(), url);
        QVERIFY2(reopening.endedCleanly(), qPrintable(reopening.described()));
        const qint64 written = reopening.report("resume_position");
        const QString place =
            QStringLiteral("written %1, last asked %2, shown %3, the stream stopped at %4")
                .arg(written)
                .arg(target)
                .arg(shown)
                .arg(stops.isEmpty() ? QStringLiteral("no stop") : QString::number(stops.last()));
        if (scene == QLatin1String("outage")) {
            QVERIFY2(written == target, qPrintable(place));
        } else if (scene == QLatin1String("landed")) {
            QVERIFY2(qAbs(written - target) <= kLandingToleranceMs, qPrintable(place));
            QVERIFY2(qAbs(shown - target) <= kLandingToleranceMs, qPrintable(place));
        } else {
            QVERIFY2(written >= target - kLandingToleranceMs, qPrintable(place));
            QVERIFY2(!stops.isEmpty() && written <= stops.last(), qPrintable(place));
        }
        QCOMPARE(reopening.report("restored_at"), written);
    }

    void checkTheQuitEndsTheWorkersLetGo(const QString &quitBy)
    {
        ProcessSandbox sandbox;
        QVERIFY(sandbox.isValid());
        const ProbeRun run =
            runProbe(sandbox, QStringLiteral("leave"), quitBy, lectureUrl(QStringLiteral("MP4")));
        QVERIFY2(run.endedCleanly(), qPrintable(run.described()));
        QVERIFY2(run.reports.value(QStringLiteral("let_go_stream_waits_for_its_worker")) ==
                     QLatin1String("true"),
                 "the stream let go still waited for its worker as the quit began");
        QVERIFY2(run.reports.value(QStringLiteral("let_go_stream_deleted_at_application_end")) ==
                     QLatin1String("true"),
                 "the stream let go was still there at the application object's end");
        QVERIFY2(run.report("worker_threads_at_application_end") == 0,
                 qPrintable(QStringLiteral("worker threads at the application object's end: %1")
                                .arg(run.report("worker_threads_at_application_end"))));
        QVERIFY2(run.reports.value(QStringLiteral("let_go_stream_deleted_after_main")) ==
                     QLatin1String("true"),
                 "the stream let go was still there after the start-up returned");
        QVERIFY2(run.report("worker_threads_after_main") == 0,
                 qPrintable(QStringLiteral("worker threads after the start-up returned: %1")
                                .arg(run.report("worker_threads_after_main"))));
        QVERIFY2(
            LogLineParser::withEvent(run.records, QStringLiteral("stream_workers_outlived_quit")).isEmpty(),
            "a worker outlived the quit's wait");
        QVERIFY2(!LogLineParser::withEvent(run.records, QStringLiteral("shutdown")).isEmpty(),
                 "the quit ran the shutdown");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        m_server.serveDirectory(QStringLiteral("/media/"), FixturePaths::mediaFolder());
        const QString mp4 = FixturePaths::mediaFile(kLongMp4);
        m_server.setHandler(QStringLiteral("/media/") + kLongMp4,
                            FixtureServer::fileServedUpTo(mp4, "video/mp4", QFileInfo(mp4).size() / 3));
        m_server.setResponse(QStringLiteral("/api/v1/desktop/client-config"),
                             FixtureServer::Response::json("{}"));
        m_line = std::make_unique<ThrottledRelay>(m_server.port());
        QVERIFY(m_line->listen());
    }

    void cleanup()
    {
        m_line->mend();
        m_line->setRate(0);
    }

    void cleanupTestCase() { m_line.reset(); }

    void aClosedWindowKeepsTheLastPlace_data() { addPlaceRows(); }
    void aClosedWindowKeepsTheLastPlace() { checkTheQuitKeepsTheLastPlace(QStringLiteral("close")); }

    void aSigtermKeepsTheLastPlace_data() { addPlaceRows(); }
    void aSigtermKeepsTheLastPlace() { checkTheQuitKeepsTheLastPlace(QStringLiteral("sigterm")); }

    void aQuitEndsTheWorkersOfStreamsLetGo_data()
    {
        QTest::addColumn<QString>("quitBy");
        QTest::newRow("window closed") << QStringLiteral("close");
        QTest::newRow("SIGTERM") << QStringLiteral("own-sigterm");
    }

    void aQuitEndsTheWorkersOfStreamsLetGo()
    {
        QFETCH(QString, quitBy);
        checkTheQuitEndsTheWorkersLetGo(quitBy);
    }
};

QTEST_GUILESS_MAIN(tst_LectureQuit)

#include "tst_LectureQuit.moc"
