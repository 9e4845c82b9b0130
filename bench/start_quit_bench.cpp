// Starts the client and quits it with Ctrl+C (SIGINT) again and again, at varied moments: around
// the window's first frame ("start"), while the start's token refresh is on its way ("refresh":
// the platform answers refreshes 1.5 s late), on the home page ("home"), with a lecture playing
// ("lecture") and with a download running ("download"), each after a random part of a second. The
// client is the client's own start-up (bench/start_quit_client.cpp) against the sample platform run
// as its own process, on the Secret Service of the session and one home for every round, signed in
// afresh before each; core dumps are on. Prints each round and then the quits, the crashes (a
// signal other than the quit's own, with the core's stacks), the quits slower than the bound
// (--slow-quit-ms, 10 s; a quit that has not ended after 60 s is a hang: its stacks are printed and
// it is killed) and the slowest quit. Exits with 1 when a round crashed or quit over the bound.
//
// Run it on a private Secret Service, under ../shared/tools/busy-run for a loaded machine:
//   QUORIN_SECRET_SERVICE_ONCE=1 testsupport/with-secret-service build/bench/start_quit_bench --rounds 30
#include "app/Endpoints.h"
#include "bench/BenchWatchdog.h"
#include "bench/SamplePlatformProcess.h"
#include "net/CredentialStore.h"
#include "testsupport/FixturePaths.h"
#include "testsupport/LogLineParser.h"
#include "testsupport/ProcessSandbox.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

namespace {

constexpr qint64 kHangMs = 60000;

struct Moment
{
    const char *name;
    // What the client says before the quit may come; empty: the client's start.
    const char *after;
    int longestDelayMs;
};

const Moment kMoments[] = {
    {"start", "", 700},           {"refresh", "window", 1000},    {"home", "home", 3000},
    {"lecture", "lecture", 2000}, {"download", "download", 1500},
};

struct Round
{
    QString moment;
    int delayMs = 0;
    bool reached = true;
    // The quit waited for a token refresh that was on its way.
    bool awaitedRefresh = false;
    qint64 quitMs = -1;
    QString outcome;
};

// The client's log records written from byte `from` of its log on, one line each: the time since
// the process started, the thread and the event.
QString recordsSince(const QString &log, qint64 from)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
        return {};
    QString text;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const quorin::test::LogLineParser::Record record =
            quorin::test::LogLineParser::parse(QString::fromUtf8(line));
        if (record.event().isEmpty())
            continue;
        text += QStringLiteral("    %1 ms  %2  %3\n")
                    .arg(record.value(QStringLiteral("mono_ms")), 8)
                    .arg(record.value(QStringLiteral("thread")), -14)
                    .arg(record.event());
    }
    return text;
}

// How often the client's log says this event so far.
qsizetype timesLogged(const QString &log, const QByteArray &event)
{
    QFile file(log);
    return file.open(QIODevice::ReadOnly) ? file.readAll().count("event=\"" + event + '"') : 0;
}

bool wait(const std::function<bool()> &done, qint64 limitMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > limitMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Signs the sample account in, as the client would, and leaves its tokens in the keychain.
bool signIn(const QUrl &base)
{
    QNetworkAccessManager network;
    QNetworkRequest request(base.resolved(QUrl(QStringLiteral("api/v1/auth/login"))));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QJsonObject body{{QStringLiteral("mobileNumber"), QStringLiteral("+201012345678")},
                           {QStringLiteral("password"), QStringLiteral("quorin-demo")},
                           {QStringLiteral("deviceId"), QStringLiteral("start-quit-bench")},
                           {QStringLiteral("deviceType"), QStringLiteral("DESKTOP")}};
    QNetworkReply *reply = network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    if (!wait([reply] { return reply->isFinished(); }, 30000))
        return false;
    const QJsonObject tokens = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    const std::unique_ptr<CredentialStore> keychain = CredentialStore::createNative();
    return keychain->write(QStringLiteral("accessToken"),
                           tokens.value(QStringLiteral("accessToken")).toString()) &&
           keychain->write(QStringLiteral("refreshToken"),
                           tokens.value(QStringLiteral("refreshToken")).toString());
}

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(120000);
    return QString::fromLocal8Bit(process.readAll());
}

// A crash leaves its core in the round's folder ("core" is the system's pattern here).
QString coreIn(const QString &folder)
{
    const QStringList cores = QDir(folder).entryList({QStringLiteral("core*")}, QDir::Files);
    return cores.isEmpty() ? QString() : QDir(folder).filePath(cores.first());
}

QString stacksOf(const QString &client, const QString &core)
{
    return run(QStringLiteral("gdb"), {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-ex"),
                                       QStringLiteral("thread apply all bt"), client, core});
}

QString stacksOfRunning(qint64 pid)
{
    return run(QStringLiteral("gdb"),
               {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-p"), QString::number(pid),
                QStringLiteral("-ex"), QStringLiteral("thread apply all bt")});
}

class Bench
{
public:
    struct Options
    {
        qint64 slowQuitMs = 10000;
        bool showLog = false;
        // A quit still running after this long has its stacks printed (0: never).
        qint64 stacksAfterMs = 0;
    };

    Bench(const quorin::test::ProcessSandbox &sandbox, const QUrl &platform, const Options &options)
        : m_sandbox(sandbox)
        , m_platform(platform)
        , m_slowQuitMs(options.slowQuitMs)
        , m_showLog(options.showLog)
        , m_stacksAfterMs(options.stacksAfterMs)
    {
    }

    Round play(const Moment &moment, int index)
    {
        Round round;
        round.moment = QString::fromLatin1(moment.name);
        round.delayMs = int(QRandomGenerator::global()->bounded(moment.longestDelayMs + 1));
        if (!signIn(m_platform)) {
            round.outcome = QStringLiteral("not signed in");
            return round;
        }
        const QString log = m_sandbox.dataHome() + QStringLiteral("/quorin/desktop/diagnostics/quorin.log");
        const qsizetype awaitedBefore = timesLogged(log, "quit_awaits_refresh");
        const qint64 logStart = QFileInfo(log).size();
        const auto showLog = qScopeGuard([&] {
            if (m_showLog || round.outcome != QLatin1String("quit"))
                std::printf("--- round %d's log:\n%s", index, qPrintable(recordsSince(log, logStart)));
        });
        const QString folder = m_rounds.filePath(QString::number(index));
        QDir().mkpath(folder);
        QProcess client;
        QProcessEnvironment environment = m_sandbox.environment();
        const QString api = m_platform.resolved(QUrl(QStringLiteral("api/v1/"))).toString();
        environment.insert(QStringLiteral("QUORIN_API_BASE_URL"), api);
        for (const char *name : {"QUORIN_TELEMETRY_URL", "QUORIN_RELEASE_URL", "QUORIN_WEBSITE_URL"})
            environment.insert(QLatin1String(name), m_platform.toString());
        environment.insert(QStringLiteral("QUORIN_CA_FILE"),
                           quorin::test::FixturePaths::certificateAuthorityFile());
        environment.insert(QStringLiteral("QT_MEDIA_BACKEND"), QStringLiteral("gstreamer"));
        environment.insert(QStringLiteral("QUORIN_QUIT_MOMENT"), round.moment);
        environment.insert(QStringLiteral("QUORIN_QUIT_LECTURE_URL"),
                           m_platform.resolved(QUrl(QStringLiteral("media/mp4/lecture.mp4"))).toString());
        client.setProcessEnvironment(environment);
        client.setWorkingDirectory(folder);
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QByteArray said;
        QObject::connect(&client, &QProcess::readyReadStandardOutput,
                         [&] { said += client.readAllStandardOutput(); });
        client.start(QStringLiteral(QUORIN_START_QUIT_CLIENT));
        if (!client.waitForStarted(30000)) {
            round.outcome = QStringLiteral("did not start");
            return round;
        }
        const QByteArray awaited = QByteArray("reached=") + moment.after;
        if (*moment.after) {
            round.reached = wait(
                [&] { return said.contains(awaited) || client.state() == QProcess::NotRunning; }, kHangMs);
            round.reached = round.reached && said.contains(awaited);
        }
        if (client.state() == QProcess::NotRunning) {
            round.outcome = QStringLiteral("ended before the quit: ") + QString::number(client.exitCode());
            return round;
        }
        wait([] { return false; }, round.delayMs);
        const auto quitAt = std::chrono::steady_clock::now();
        ::kill(pid_t(client.processId()), SIGINT);
        // The end is timed by a thread that waits for it in the kernel: this thread, as busy as
        // the machine, may notice it late.
        std::atomic<qint64> endedAfterMs{-1};
        std::thread endWatch([pid = pid_t(client.processId()), quitAt, &endedAfterMs] {
            siginfo_t info{};
            // WNOWAIT leaves the ended process for QProcess to collect.
            if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) == 0)
                endedAfterMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - quitAt)
                                   .count();
        });
        const auto joinEndWatch = qScopeGuard([&endWatch] {
            if (endWatch.joinable())
                endWatch.join();
        });
        if (m_stacksAfterMs > 0 &&
            !wait([&] { return client.state() == QProcess::NotRunning; }, m_stacksAfterMs))
            std::printf("--- round %d still quits after %lld ms; its stacks:\n%s\n", index,
                        static_cast<long long>(m_stacksAfterMs),
                        qPrintable(stacksOfRunning(client.processId())));
        if (!wait([&] { return client.state() == QProcess::NotRunning; }, kHangMs)) {
            round.outcome = QStringLiteral("hung");
            std::printf("--- round %d hung; its stacks:\n%s\n", index,
                        qPrintable(stacksOfRunning(client.processId())));
            client.kill();
            client.waitForFinished(10000);
            return round;
        }
        endWatch.join();
        // Collected before the watch looked (ECHILD): as this thread saw it.
        round.quitMs = endedAfterMs >= 0 ? qint64(endedAfterMs)
                                         : std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - quitAt)
                                               .count();
        round.awaitedRefresh = timesLogged(log, "quit_awaits_refresh") > awaitedBefore;
        const QString core = coreIn(folder);
        const bool signalled = client.exitStatus() == QProcess::CrashExit;
        // Before its handler is installed, SIGINT ends the process the default way: no crash.
        if (!core.isEmpty() || (signalled && client.exitCode() != SIGINT)) {
            round.outcome = QStringLiteral("crashed (signal %1)").arg(client.exitCode());
            if (!core.isEmpty())
                std::printf("--- round %d crashed; its stacks:\n%s\n", index,
                            qPrintable(stacksOf(QStringLiteral(QUORIN_START_QUIT_CLIENT), core)));
        } else if (signalled) {
            round.outcome = QStringLiteral("ended by the signal");
        } else if (client.exitCode() != 0) {
            round.outcome = QStringLiteral("exit %1").arg(client.exitCode());
        } else {
            round.outcome = round.quitMs > m_slowQuitMs ? QStringLiteral("slow") : QStringLiteral("quit");
        }
        return round;
    }

private:
    const quorin::test::ProcessSandbox &m_sandbox;
    QUrl m_platform;
    qint64 m_slowQuitMs;
    bool m_showLog;
    qint64 m_stacksAfterMs;
    QTemporaryDir m_rounds;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("Rounds (default 30)."),
                                          QStringLiteral("count"), QStringLiteral("30"));
    const QCommandLineOption slowOption(
        QStringLiteral("slow-quit-ms"),
        QStringLiteral("A quit slower than this fails the run (default 10000)."), QStringLiteral("ms"),
        QStringLiteral("10000"));
    const QCommandLineOption momentOption(
        QStringLiteral("moment"),
        QStringLiteral("Only this moment (start, refresh, home, lecture, download)."),
        QStringLiteral("name"));
    const QCommandLineOption logOption(
        QStringLiteral("log"), QStringLiteral("Print every round's log records (else only those of a round "
                                              "that did not quit cleanly)."));
    const QCommandLineOption stacksOption(
        QStringLiteral("stacks-after-ms"),
        QStringLiteral("Print the stacks of a quit still running after this long."), QStringLiteral("ms"),
        QStringLiteral("0"));
    parser.addOptions({roundsOption, slowOption, momentOption, logOption, stacksOption});
    parser.addHelpOption();
    parser.process(application);
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr,
                     "start_quit_bench: run it on a Secret Service (testsupport/with-secret-service)\n");
        return 2;
    }
    const int rounds = parser.value(roundsOption).toInt();
    const qint64 slowQuitMs = parser.value(slowOption).toLongLong();
    std::vector<Moment> moments;
    for (const Moment &moment : kMoments) {
        if (!parser.isSet(momentOption) || parser.values(momentOption).contains(QLatin1String(moment.name)))
            moments.push_back(moment);
    }
    if (moments.empty() || rounds < 1)
        return 2;

    // A crash leaves a core to read the stacks from.
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &unlimited);
    quorin::bench::Watchdog watchdog("start_quit_bench", std::chrono::seconds(300));
    qputenv("QUORIN_CA_FILE", quorin::test::FixturePaths::certificateAuthorityFile().toUtf8());
    quorin::Endpoints::instance().installCertificateAuthority();
    watchdog.step("the sample platform's start");
    quorin::bench::SamplePlatformProcess platform(
        QStringLiteral(QUORIN_SAMPLE_SERVER), quorin::test::FixturePaths::mediaFolder(),
        {QStringLiteral("--access-token-lifetime"), QStringLiteral("30"), QStringLiteral("--refresh-delay"),
         QStringLiteral("1500"), QStringLiteral("--lecture-media-rate"), QStringLiteral("131072")});
    if (!platform.listening()) {
        std::fprintf(stderr, "start_quit_bench: the sample platform did not start\n");
        return 2;
    }
    const quorin::test::ProcessSandbox sandbox;
    Bench bench(sandbox, platform.base(),
                {slowQuitMs, parser.isSet(logOption), parser.value(stacksOption).toLongLong()});
    std::vector<Round> played;
    for (int index = 0; index < rounds; ++index) {
        const Moment &moment = moments[size_t(index) % moments.size()];
        watchdog.step("round " + std::to_string(index) + " (" + moment.name + ")");
        const Round round = bench.play(moment, index);
        std::printf("round %3d  %-8s +%4d ms%s  quit %6lld ms%s  %s\n", index, moment.name, round.delayMs,
                    round.reached ? "" : " (moment not reached)", static_cast<long long>(round.quitMs),
                    round.awaitedRefresh ? " (took the refresh)" : "", qPrintable(round.outcome));
        std::fflush(stdout);
        played.push_back(round);
    }

    int quits = 0;
    int crashes = 0;
    int slow = 0;
    int hangs = 0;
    int unreached = 0;
    qint64 slowest = 0;
    QString slowestMoment;
    for (const Round &round : played) {
        quits += round.quitMs >= 0 ? 1 : 0;
        crashes += round.outcome.startsWith(QLatin1String("crashed")) ? 1 : 0;
        slow += round.outcome == QLatin1String("slow") ? 1 : 0;
        hangs += round.outcome == QLatin1String("hung") ? 1 : 0;
        unreached += round.reached ? 0 : 1;
        if (round.quitMs > slowest) {
            slowest = round.quitMs;
            slowestMoment = round.moment;
        }
    }
    std::printf("rounds %d, quits %d, crashes %d, quits over %lld ms %d, hangs %d, moments not reached %d, "
                "slowest quit %lld ms (%s)\n",
                rounds, quits, crashes, static_cast<long long>(slowQuitMs), slow, hangs, unreached,
                static_cast<long long>(slowest), qPrintable(slowestMoment));
    return crashes + slow + hangs > 0 ? 1 : 0;
}
