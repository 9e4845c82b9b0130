/*
 * Starts the client as a separate probe process inside a throwaway sandbox and judges it from
 * outside: by its exit, by the key=value lines it prints, by its diagnostics log and by the files
 * it leaves. A test first puts settings, session files or fixture responses in place, then runs
 * the probe, and reads the stored files only once the process has ended. runProbe carries the
 * test's wishes to the probe through environment variables and gathers the answers into a
 * ProbeRun. Two runs in one sandbox share what is on disk, which is how the tests of a next start
 * work. Tests share no state with each other, since each makes its own sandbox.
 */
#include "app/Endpoints.h"
#include "app/StoreText.h"
#include "quiz/QuizDomain.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/GlibcMalloc.h"
#include "testsupport/JwtMaker.h"
#include "testsupport/LogLineParser.h"
#include "testsupport/ProcessSandbox.h"
#include "testsupport/WatchedFifo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/stat.h>

using quorin::test::FixtureServer;
using quorin::test::LogLineParser;
using quorin::test::ProcessSandbox;

namespace {

// Compared with the font the probe reports for the application, so a change of the client's font
// family has to be made here too.
const QString kQuorinFamily = QStringLiteral("IBM Plex Sans Arabic");
// Serves both as the key a response is registered under and as the key its requests are counted
// by, so the two cannot drift apart.
const QString kClientConfigRoute = QStringLiteral("/api/v1/desktop/client-config");
// Stands on both sides of the check: the fixture server sends it, and the probe's support_url
// report must give it back.
const QString kServedSupportLink = QStringLiteral("https://t.me/quorin_news");

// The response body holds this one key and nothing else, so a client that came to need a second
// key at start would have to be given it here.
QByteArray clientConfig()
{
    return QJsonDocument(QJsonObject{{QStringLiteral("telegramSupportUrl"), kServedSupportLink}})
        .toJson(QJsonDocument::Compact);
}

// What one finished probe left behind. The defaults are those of a failed run (not finished,
// crashed, exit code -1), so a ProbeRun that was never filled cannot pass for a good one.
struct ProbeRun
{
    bool finished = false;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    // Holds the text before the first equals sign of a printed line against the text after it. A
    // key printed twice keeps its last value. value() gives an empty string for a missing key, so
    // a test that expects an empty report asks contains() first where the difference matters.
    QMap<QString, QString> reports;
    // The whole log, parsed after the process ended. inOrder reads positions in this list as the
    // order of events.
    QList<LogLineParser::Record> records;
    // Everything the probe wrote to standard error, Qt's own warnings included when they go there.
    QString errors;
};

QString startupDocument(const char *name)
{
    // The folder macro must expand to a string literal: it is joined to the slash at compile time.
    // startupDocument("ItemRoot.qml") gives that folder followed by /ItemRoot.qml.
    return QStringLiteral(QUORIN_STARTUP_QML_DIR "/") + QLatin1String(name);
}

// The first run picks its animation speed from the machine's processor count (slow machines
// start with reduced motion). Store the full speed, as a returning user's preferences hold it,
// so what a run reports does not depend on the machine the test runs on.
void storeFullAnimationSpeed(const ProcessSandbox &sandbox)
{
    // QSettings writes its pending changes in its destructor, so the value is on disk when this
    // function returns, and a probe started afterwards finds it.
    QSettings preferences(sandbox.configHome() + QStringLiteral("/quorin/desktop.conf"),
                          QSettings::IniFormat);
    // A speed the test has stored itself is left as it is.
    if (!preferences.contains(QStringLiteral("animationSpeedMultiplier")))
        preferences.setValue(QStringLiteral("animationSpeedMultiplier"), 1.0);
}

// The environment of a probe whose backend is the fixture server.
QProcessEnvironment backendEnvironment(const FixtureServer &backend)
{
    // Starts empty and holds just the two variables below. runProbe lays it over the sandbox's
    // environment, so it adds to that one and does not replace it.
    QProcessEnvironment environment;
    // The path ends in the same /api/v1/ prefix that the registered routes begin with. A response
    // registered without the prefix would not be the one the client asks for.
    environment.insert(QStringLiteral("QUORIN_API_BASE_URL"),
                       backend.url(QStringLiteral("/api/v1/")).toString());
    environment.insert(QStringLiteral("QUORIN_CA_FILE"), FixtureServer::certificateAuthorityFile());
    return environment;
}

// The event loop runs while the probe does, so a fixture server of the test can answer it.
ProbeRun runProbe(const ProcessSandbox &sandbox, const QString &root = {}, const QString &change = {},
                  const QStringList &arguments = {}, const QString &signedInUser = {},
                  const QProcessEnvironment &extra = {})
{
    // Begins with the sandbox's variables and not with those of the test process. The three probe
    // variables are set even when they are empty, so a value already present under one of those
    // names cannot leak into the run.
    QProcessEnvironment environment = sandbox.environment();
    environment.insert(QStringLiteral("QUORIN_PROBE_ROOT"), root);
    environment.insert(QStringLiteral("QUORIN_PROBE_CHANGE"), change);
    environment.insert(QStringLiteral("QUORIN_PROBE_SIGNED_IN_USER"), signedInUser);
    // Comes last because insert() replaces variables of the same name: what a test passes in extra
    // wins over everything set above.
    environment.insert(extra);
    QProcess probe;
    probe.setProcessEnvironment(environment);
    // start() returns before the process is up. Output is buffered by QProcess until it is read
    // below.
    probe.start(QStringLiteral(QUORIN_STARTUP_PROBE), arguments);

    ProbeRun run;
    // Gives the run two minutes and returns as soon as the process is gone. True means only that
    // it no longer runs, which a crash satisfies as well, so tests look at the exit code or the
    // reports too.
    run.finished = QTest::qWaitFor([&probe] { return probe.state() == QProcess::NotRunning; }, 120000);
    if (!run.finished) {
        // The kill is only a request to the system. Waiting for the end makes the exit status and
        // the output read below those of a process that is really over, and keeps QProcess from
        // being destroyed while its child runs.
        probe.kill();
        probe.waitForFinished();
    }
    run.exitStatus = probe.exitStatus();
    run.exitCode = probe.exitCode();
    run.errors = QString::fromLocal8Bit(probe.readAllStandardError());
    // Reading after the end gives the complete output in one piece, so no line can be cut in two.
    const QStringList lines = QString::fromLocal8Bit(probe.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // Only the first equals sign divides. "title=Quorin Desktop" has it at 5, giving the key
        // "title" and the value "Quorin Desktop", and a value that holds further equals signs,
        // such as a URL with a query, stays whole.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Drops lines without an equals sign (-1) and lines that start with one (0), so stray
        // output never becomes a report with an empty key.
        if (equals > 0)
            run.reports.insert(line.left(equals), line.mid(equals + 1));
    }
    // Parsed only now that the process has ended, so that the records of the shutdown, which come
    // last, are in the file.
    run.records = LogLineParser::parseFile(sandbox.dataHome() +
                                           QStringLiteral("/quorin/desktop/diagnostics/quorin.log"));
    return run;
}

// The permission bits of a file or folder in octal, or "missing".
QString modeOf(const QString &path)
{
    // stat() follows symbolic links, so the mode is that of the target. encodeName turns the path
    // into the bytes the file system uses.
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("missing");
    // The mask removes the file type and keeps the permission, set-id and sticky bits: a regular
    // file's 0100600 becomes "600". The text has no leading zero, so expected values are written
    // as "700" or "644".
    return QString::number(status.st_mode & 07777, 8);
}

// Returns the first position at or after from, or -1. The result must not go to records.at()
// unchecked: the tests first establish that the event is there, mostly through inOrder.
int indexOfEvent(const QList<LogLineParser::Record> &records, const QString &event, int from = 0)
{
    // A from equal to the list's size runs no step and gives -1, which is what inOrder relies on
    // when its last match was the final record.
    for (int index = from; index < records.size(); ++index) {
        if (records.at(index).event() == event)
            return index;
    }
    return -1;
}

// The events appear in this order, with any other records between them.
bool inOrder(const QList<LogLineParser::Record> &records, const QStringList &events)
{
    // The earliest match is taken for each event, which leaves the longest rest of the log for
    // those after it, so no later choice could succeed where this one fails. An empty list of
    // events is in order.
    int next = 0;
    for (const QString &event : events) {
        const int found = indexOfEvent(records, event, next);
        if (found < 0)
            return false;
        // Goes one past the match, so a single record cannot stand for two events. With the log a,
        // c, b the list {a, b} matches at 0 and 2, while {b, a} finds b at 2 and then searches
        // from 3 and fails.
        next = found + 1;
    }
    return true;
}

// Used for the message of a failed order check, which then shows the sequence the log really had.
QStringList eventNames(const QList<LogLineParser::Record> &records)
{
    QStringList names;
    for (const auto &record : records)
        names.append(record.event());
    return names;
}

} // namespace

// Qt Test calls a slot ending in _data before the test it is named after, then runs that test once
// for each row. QVERIFY and QCOMPARE leave the function they stand in when they fail, so the
// checks sit in these slots and not in the helpers above, which return values.
class tst_StartupSequence : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The baseline the other tests vary: the default root document, no change while running,
    // nobody signed in and no backend given.
    void normalRunQuitsCleanly()
    {
        ProcessSandbox sandbox;
        QVERIFY(sandbox.isValid());
        storeFullAnimationSpeed(sandbox);
        const ProbeRun run = runProbe(sandbox);
        QVERIFY(run.finished);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);

        // A report the probe did not print reads as an empty string, so each of these comparisons
        // also fails when its line is missing.
        QCOMPARE(run.reports.value(QStringLiteral("root_is_window")), QStringLiteral("true"));
        QCOMPARE(run.reports.value(QStringLiteral("title")), QStringLiteral("Quorin Desktop"));
        QCOMPARE(run.reports.value(QStringLiteral("window_icon_set")), QStringLiteral("true"));
        QCOMPARE(run.reports.value(QStringLiteral("font_registered")), QStringLiteral("true"));
        QCOMPARE(run.reports.value(QStringLiteral("application_font")), kQuorinFamily);
        QCOMPARE(run.reports.value(QStringLiteral("organization")), QStringLiteral("quorin"));
        // The expected host is taken from the Endpoints of the test process and not spelled out,
        // so this check follows a changed website address by itself.
        QCOMPARE(run.reports.value(QStringLiteral("organization_domain")),
                 quorin::Endpoints::instance().websiteUrl().host());
        QCOMPARE(run.reports.value(QStringLiteral("application")), QStringLiteral("desktop"));
        QCOMPARE(run.reports.value(QStringLiteral("display_name")), QStringLiteral("Quorin Desktop"));
        // The project version CMake declares, and no other.
        QCOMPARE(run.reports.value(QStringLiteral("version")), QStringLiteral(QUORIN_EXPECTED_VERSION));
        // A sandbox with nothing stored is a fresh installation.
        QCOMPARE(run.reports.value(QStringLiteral("fresh_installation")), QStringLiteral("true"));
        // The paths arrive joined by commas in one report. Splitting them makes contains() compare
        // whole entries; searched as plain text, "qrc:/" would already be found inside
        // "qrc:/qt/qml".
        const QStringList importPaths =
            run.reports.value(QStringLiteral("import_paths")).split(QLatin1Char(','));
        QVERIFY(importPaths.contains(QStringLiteral("qrc:/")));
        QVERIFY(importPaths.contains(QStringLiteral("qrc:/qt/qml")));
        // Asked before the comparison below: with both reports missing, two empty strings would
        // compare equal. The user's value itself may be empty.
        QVERIFY(run.reports.contains(QStringLiteral("identity_user")));
        QCOMPARE(run.reports.value(QStringLiteral("progress_user")),
                 run.reports.value(QStringLiteral("identity_user")));
        QCOMPARE(run.reports.value(QStringLiteral("ui_language")), QStringLiteral("en"));
        // Holds on every machine only because the full speed was stored before the run.
        QCOMPARE(run.reports.value(QStringLiteral("reduced_motion")), QStringLiteral("false"));
        QCOMPARE(run.reports.value(QStringLiteral("controllers_shared")), QStringLiteral("true"));
        // 1, Checking: the first release check has begun and waits for its answer.
        QCOMPARE(run.reports.value(QStringLiteral("update_state")), QStringLiteral("1"));

        const auto &records = run.records;
        // Has to pass before the records are picked out below, since at() must not be given the -1
        // of an event that is not there.
        QVERIFY2(inOrder(records, {QStringLiteral("diagnostics_started"), QStringLiteral("startup"),
                                   QStringLiteral("root_created"), QStringLiteral("shutdown")}),
                 qPrintable(eventNames(records).join(QLatin1Char(' '))));
        // inOrder allows other records after its last event, so the final record is checked by
        // itself.
        QCOMPARE(records.last().event(), QStringLiteral("diagnostics_stopping"));
        const auto startup = records.at(indexOfEvent(records, QStringLiteral("startup")));
        QCOMPARE(startup.value(QStringLiteral("category")), QStringLiteral("app"));
        // qVersion() is the Qt the test runs with, so the probe has to load the same Qt library.
        QCOMPARE(startup.value(QStringLiteral("qt_version")), QString::fromLatin1(qVersion()));
        // Qt's offscreen platform plugin draws into memory, so a window can be created on a
        // machine without a display.
        QCOMPARE(startup.value(QStringLiteral("platform")), QStringLiteral("offscreen"));
        const auto rootCreated = records.at(indexOfEvent(records, QStringLiteral("root_created")));
        QCOMPARE(rootCreated.value(QStringLiteral("category")), QStringLiteral("qml"));
        QCOMPARE(rootCreated.value(QStringLiteral("level")), QStringLiteral("info"));
        QCOMPARE(rootCreated.value(QStringLiteral("root_count")), QStringLiteral("1"));
        // Set by the conversion on the left of the && and read on its right, so the order of the
        // two operands matters. A missing or non-numeric duration converts to 0, which passes the
        // first half; the flag then makes the check fail.
        bool numeric = false;
        QVERIFY(rootCreated.value(QStringLiteral("duration_ms")).toLongLong(&numeric) >= 0 && numeric);
        // -1 is the wanted answer here: the failure event must not occur anywhere in the log.
        QCOMPARE(indexOfEvent(records, QStringLiteral("root_creation_failed")), -1);

        // The start-up's mapping threshold holds in the running client: a large block freed does
        // not pull later ones into an arena.
#if QUORIN_GLIBC_MALLOC
        QCOMPARE(run.reports.value(QStringLiteral("large_block_mapped")), QStringLiteral("true"));
#else
        // Stands last on purpose: without this allocator the checks above have already run and can
        // still fail the test, and only the mapping check is passed over.
        QSKIP(QUORIN_NO_GLIBC_MALLOC_REASON);
#endif
    }

    // Shows that the signed-in user reaches the progress store at start, that an old history entry
    // is dropped, and that a position changed during the run is on disk afterwards.
    void aReturningUserIsHandedToTheProgressStore()
    {
        ProcessSandbox sandbox;
        QVERIFY(sandbox.isValid());
        storeFullAnimationSpeed(sandbox);
        const QString file = sandbox.configHome() + QStringLiteral("/quorin/desktop.conf");
        // The position starts at 0, so the 4242 expected at the end can only have been put there
        // by the run.
        const QVariantMap opened{{QStringLiteral("r_id"), QStringLiteral("r-1")},
                                 {QStringLiteral("title"), QStringLiteral("Lecture one")},
                                 {QStringLiteral("r_type"), QStringLiteral("VIDEO")},
                                 {QStringLiteral("url"), QStringLiteral("https://media.example/r-1.m3u8")},
                                 {QStringLiteral("positionMs"), qint64(0)},
                                 {QStringLiteral("watermarkEnabled"), true},
                                 {QStringLiteral("isShareable"), false},
                                 {QStringLiteral("timestamp"), QStringLiteral("2024-05-01T10:00:00Z")}};
        {
            // The block ends the store's life before the probe starts. Its destructor writes the
            // file; left open, the values might still sit in this process while the client reads.
            QSettings store(file, QSettings::IniFormat);
            // An entry under a key that names no user. The run must remove that key, and must
            // report one recent item, the lecture stored for u-42, and not two.
            store.setValue(QStringLiteral("recentHistory"),
                           QVariantList{QVariantMap{{QStringLiteral("r_id"), QStringLiteral("h-1")}}});
            store.setValue(QStringLiteral("learningActivity/u-42"), QVariantList{opened});
        }

        // The user given here has to be the one in the learningActivity key above, or the stored
        // list would belong to somebody else.
        const ProbeRun run = runProbe(sandbox, {}, QStringLiteral("progress"), {}, QStringLiteral("u-42"));

        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.reports.value(QStringLiteral("identity_user")), QStringLiteral("u-42"));
        QCOMPARE(run.reports.value(QStringLiteral("progress_user")), QStringLiteral("u-42"));
        QCOMPARE(run.reports.value(QStringLiteral("progress_recent")), QStringLiteral("1"));
        // Constructed after the probe ended, so that it reads the file as the shutdown left it.
        const QSettings stored(file, QSettings::IniFormat);
        QVERIFY(!stored.contains(QStringLiteral("recentHistory")));
        // The checkpoint waited on a 10-second timer; the shutdown's flush wrote it.
        const QVariantList records = stored.value(QStringLiteral("learningActivity/u-42")).toList();
        // Checked before first(), which must not be called on an empty list.
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().toMap().value(QStringLiteral("positionMs")), QVariant(qint64(4242)));
    }

    // Both signals have to lead to the same orderly end. The name column is the text expected in
    // the log, written out next to the number.
    void politeStopRunsTheShutdown_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QString>("signalName");
        QTest::newRow("SIGTERM") << int(SIGTERM) << QStringLiteral("SIGTERM");
        QTest::newRow("SIGINT") << int(SIGINT) << QStringLiteral("SIGINT");
    }

    // A session logout or a system shutdown sends SIGTERM; the checkpoint still in memory must
    // reach the disk through the ordinary shutdown.
    void politeStopRunsTheShutdown()
    {
        // The type given to QFETCH has to be the one its column was declared with, hence the int
        // casts of the signal numbers in the rows.
        QFETCH(int, signalNumber);
        QFETCH(QString, signalName);
        ProcessSandbox sandbox;
        QVERIFY(sandbox.isValid());
        storeFullAnimationSpeed(sandbox);
        const QString file = sandbox.configHome() + QStringLiteral("/quorin/desktop.conf");
        {
            // The same kind of stored activity as in the test above, again at position 0 so that a
            // written checkpoint can be told from the old value.
            QSettings store(file, QSettings::IniFormat);
            store.setValue(QStringLiteral("learningActivity/u-42"),
                           QVariantList{QVariantMap{
                               {QStringLiteral("r_id"), QStringLiteral("r-1")},
                               {QStringLiteral("title"), QStringLiteral("Lecture one")},
                               {QStringLiteral("r_type"), QStringLiteral("VIDEO")},
                               {QStringLiteral("positionMs"), qint64(0)},
                               {QStringLiteral("timestamp"), QStringLiteral("2024-05-01T10:00:00Z")}}});
        }
        // runProbe is of no use here because it returns only after the process has ended, and this
        // test has to act while it runs. The environment is therefore built by hand.
        QProcessEnvironment environment = sandbox.environment();
        environment.insert(QStringLiteral("QUORIN_PROBE_CHANGE"), QStringLiteral("progress-until-signal"));
        environment.insert(QStringLiteral("QUORIN_PROBE_SIGNED_IN_USER"), QStringLiteral("u-42"));
        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(QUORIN_STARTUP_PROBE));
        // Each read empties the process's buffer, and the marker may arrive split over two reads.
        // Collecting the pieces lets contains() find it all the same.
        QByteArray output;
        // Stops on either of two outcomes: the probe says it is waiting, or it has ended early.
        // Without the second, a probe that died at start would hold the test for the full two
        // minutes.
        QVERIFY(QTest::qWaitFor(
            [&] {
                output += probe.readAllStandardOutput();
                return output.contains("waiting_for_signal=true") || probe.state() == QProcess::NotRunning;
            },
            120000));
        // Tells the two outcomes of the wait apart. It must come before the signal: processId() is
        // 0 for a process that has ended, and kill() with 0 signals the caller's whole process
        // group, the test itself included.
        QCOMPARE(probe.state(), QProcess::Running);

        // The 0 returned by kill() says that the signal was sent, not that the client acted on it;
        // that is what the wait below is for.
        QCOMPARE(::kill(pid_t(probe.processId()), signalNumber), 0);

        // The result is kept and checked only after the clean-up, because a failing QVERIFY
        // returns at once and would leave the process running.
        const bool ended = QTest::qWaitFor([&probe] { return probe.state() == QProcess::NotRunning; }, 60000);
        if (!ended) {
            probe.kill();
            probe.waitForFinished();
        }
        QVERIFY(ended);
        // A process ended by the signal's default action shows up as CrashExit. NormalExit with
        // code 0 means that the client caught the signal and left in the ordinary way.
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        const QSettings stored(file, QSettings::IniFormat);
        const QVariantList records = stored.value(QStringLiteral("learningActivity/u-42")).toList();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().toMap().value(QStringLiteral("positionMs")), QVariant(qint64(4242)));
        // Read here directly, from the same place runProbe uses.
        const auto log = LogLineParser::parseFile(sandbox.dataHome() +
                                                  QStringLiteral("/quorin/desktop/diagnostics/quorin.log"));
        QVERIFY2(inOrder(log, {QStringLiteral("termination_signal"), QStringLiteral("shutdown")}),
                 qPrintable(eventNames(log).join(QLatin1Char(' '))));
        // The order check above has found the event, so the index is valid.
        QCOMPARE(
            log.at(indexOfEvent(log, QStringLiteral("termination_signal"))).value(QStringLiteral("signal")),
            signalName);
    }

    // A progress save still waiting on its timer is written when the application quits, while
    // the settings store and the log still work.
    void aPendingDownloadSaveIsWrittenAtExit()
    {
        ProcessSandbox sandbox;
        QVERIFY(sandbox.isValid());
        storeFullAnimationSpeed(sandbox);
        const QString file = sandbox.configHome() + QStringLiteral("/quorin/desktop.conf");
        // Two entries, so that both the number and the order of the saved list can be compared.
        const QJsonArray tasks{QJsonObject{{QStringLiteral("lectureId"), QStringLiteral("lec-1")}},
                               QJsonObject{{QStringLiteral("lectureId"), QStringLiteral("lec-2")}}};
        {
            QSettings store(file, QSettings::IniFormat);
            // The list is kept as one string of JSON text, not as a list of QSettings values. The
            // check at the end has to decode it the same way.
            store.setValue(QStringLiteral("OfflineDownloads"),
                           QString::fromUtf8(QJsonDocument(tasks).toJson(QJsonDocument::Compact)));
        }

        const ProbeRun run = runProbe(sandbox, {}, QStringLiteral("downloads"));

        QVERIFY(run.finished);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        // The only test that demands an empty standard error: a message printed while the save
        // runs during the exit fails it.
        QCOMPARE(run.errors, QString());
        const QSettings stored(file, QSettings::IniFormat);
        // A missing value or text that is no JSON gives a null document, whose array is empty, so
        // the size check below catches both.
        const QJsonArray saved =
            QJsonDocument::fromJson(stored.value(QStringLiteral("OfflineDownloads")).toString().toUtf8())
                .array();
        QCOMPARE(saved.size(), 2);
        QCOMPARE(saved.at(0).toObject().value(QStringLiteral("lectureId")).toString(),
                 QStringLiteral("lec-1"));
        QCOMPARE(saved.at(1).toObject().value(QStringLiteral("lectureId")).toString(),
                 QStringLiteral("lec-2"));
    }

    // The settings file is taken away while the client runs, to be put back (a sync tool, a
    // restore), and is not back when the client quits: a theme and a PDF's stroke chosen meanwhile
    // make no file while it is away, and go into a new file as the client quits; the file put
    // aside is not written.
    void changesWaitingForAFileGoneAreWrittenAtExit()
    {
        // Follows each of the two settings through both files: "light" and 1 are stored before the
        // run, "dark" and 3 have to be in the new file, and the file moved aside must still hold
        // "light" and 1.
        ProcessSandbox sandbox;
        QVERIFY(sandbox.isValid());
        storeFullAnimationSpeed(sandbox);
        const QString file = sandbox.configHome() + QStringLiteral("/quorin/desktop.conf");
        {
            QSettings store(file, QSettings::IniFormat);
            store.setValue(QStringLiteral("themeMode"), QStringLiteral("light"));
            // The slash puts the value in a group of its own, so the test covers a grouped key as
            // well as a plain one.
            store.setValue(QStringLiteral("annotations_A/annotationsJson"), QStringLiteral("[{\"s\":1}]"));
        }

        const ProbeRun run = runProbe(sandbox, {}, QStringLiteral("settings-gone"));

        QVERIFY(run.finished);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        // Compared with "false" and not just with being other than "true": a probe that never got
        // as far as reporting gives an empty string and fails.
        QCOMPARE(run.reports.value(QStringLiteral("file_made_while_away")), QStringLiteral("false"));
        const QSettings stored(file, QSettings::IniFormat);
        QCOMPARE(stored.value(QStringLiteral("themeMode")).toString(), QStringLiteral("dark"));
        QCOMPARE(stored.value(QStringLiteral("annotations_A/annotationsJson")).toString(),
                 QStringLiteral("[{\"s\":3}]"));
        // The moved file lies beside the store under its name with .away added. Its old values
        // show that nothing was written through to it after the move.
        const QSettings away(file + QStringLiteral(".away"), QSettings::IniFormat);
        QCOMPARE(away.value(QStringLiteral("themeMode")).toString(), QStringLiteral("light"));
        QCOMPARE(away.value(QStringLiteral("annotations_A/annotationsJson")).toString(),
                 QStringLiteral("[{\"s\":1}]"));
        QVERIFY2(inOrder(run.records, {QStringLiteral("startup"), QStringLiteral("shutdown")}),
                 qPrintable(eventNames(run.records).join(QLatin1Char(' '))));
    }

    // A stored session asks for the client configuration once, at start, and takes its link.
    void storedSessionFetchesTheClientConfigurationOnce()
    {
        ProcessSandbox sandbox;
        QVERIFY(sandbox.isValid());
        FixtureServer backend;
        // The server lives in this process and answers from its event loop. It must listen before
        // the run, and it gets its turns while runProbe waits.
        QVERIFY(backend.listen());
        backend.setResponse(kClientConfigRoute, FixtureServer::Response::json(clientConfig()));

        const ProbeRun run = runProbe(sandbox, {}, QStringLiteral("client-config"), {},
                                      QStringLiteral("u-42"), backendEnvironment(backend));

        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.reports.value(QStringLiteral("support_url")), kServedSupportLink);
        // Also secures the constFirst() below, which needs at least one request.
        QCOMPARE(backend.requestCount(kClientConfigRoute), 1);
        const FixtureServer::Request asked = backend.requests(kClientConfigRoute).constFirst();
        QCOMPARE(asked.method, QByteArray("GET"));
        // Checks that a bearer token is sent, without comparing the token itself.
        QVERIFY(asked.header("Authorization").startsWith("Bearer "));
    }

    // The client ended while a quiz submission was owed (the student pressed Submit without a
    // connection). The next start, as that student, sends it for its attempt without the quiz
    // being opened, once, marks the attempt's file as the server answered, and says so once.
    void aSubmissionOwedWhenTheClientEndedGoesAtStart()
    {
        ProcessSandbox sandbox;
        QVERIFY(sandbox.isValid());
        FixtureServer backend;
        QVERIFY(backend.listen());
        backend.setResponse(kClientConfigRoute, FixtureServer::Response::json(clientConfig()));
        // The attempt as the client last knew it: still open, at revision 3. The stored submission
        // names the same number as its base revision.
        const QJsonObject open{{QStringLiteral("id"), QStringLiteral("a1")},
                               {QStringLiteral("status"), QStringLiteral("ACTIVE")},
                               {QStringLiteral("revision"), 3},
                               {QStringLiteral("answers"), QJsonArray()}};
        // Used twice: stored in the session as the submission owed, and compared at the end with
        // what the server received.
        const QJsonObject body{{QStringLiteral("baseRevision"), 3},
                               {QStringLiteral("answers"), QJsonArray()}};
        // insert() replaces the status in this copy, while open keeps ACTIVE for the session file.
        // The final check can therefore tell the server's answer from what was stored.
        QJsonObject submitted = open;
        submitted.insert(QStringLiteral("status"), QStringLiteral("SUBMITTED"));
        submitted.insert(QStringLiteral("submittedAt"), QStringLiteral("2024-05-01T10:30:00.000Z"));
        const QString submitRoute = QStringLiteral("/api/v1/attempts/a1/submit");
        backend.setResponse(submitRoute, FixtureServer::Response::json(QJsonDocument(submitted).toJson()));
        // QuizDomain derives the file name from the data folder, user, quiz and attempt. The user
        // has to be the one the probe signs in, and the folder the client's own below the data
        // home.
        const QString file =
            QuizDomain::sessionPath(sandbox.dataHome() + QStringLiteral("/quorin/desktop"),
                                    QStringLiteral("u-42"), QStringLiteral("q"), QStringLiteral("a1"));
        // The requested flag together with the stored body is what makes a submission owed.
        // pending and answers are empty, so there is no answer left to save besides it.
        QVERIFY(QuizDomain::saveSession(file, {{QStringLiteral("schemaVersion"), 1},
                                               {QStringLiteral("quizId"), QStringLiteral("q")},
                                               {QStringLiteral("quizTitle"), QStringLiteral("Energy")},
                                               {QStringLiteral("attemptId"), QStringLiteral("a1")},
                                               {QStringLiteral("attempt"), open},
                                               {QStringLiteral("answers"), QJsonObject()},
                                               {QStringLiteral("pending"), QJsonObject()},
                                               {QStringLiteral("submissionRequested"), true},
                                               {QStringLiteral("submission"), body}}));

        const ProbeRun run = runProbe(sandbox, {}, QStringLiteral("first-snackbar"), {},
                                      QStringLiteral("u-42"), backendEnvironment(backend));

        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        // The title between the quotation marks comes from quizTitle in the stored session, not
        // from the server, whose answer holds none.
        QCOMPARE(run.reports.value(QStringLiteral("snackbar_message")),
                 QStringLiteral("Your answers to “Energy” were submitted."));
        QCOMPARE(run.reports.value(QStringLiteral("snackbar_severity")), QStringLiteral("success"));
        // One request in the whole run: a second one would mean that the submission was sent again
        // after its answer.
        QCOMPARE(backend.requestCount(submitRoute), 1);
        const FixtureServer::Request sent = backend.requests(submitRoute).constFirst();
        QCOMPARE(sent.method, QByteArray("POST"));
        // Compared as parsed objects, so the order of the keys and the white space of the sent
        // text do not matter.
        QCOMPARE(QJsonDocument::fromJson(sent.body).object(), body);
        const QJsonObject marked = QuizDomain::loadSession(file);
        // A key missing from the file gives an undefined value, which is not equal to false. The
        // flag has to be there and be cleared.
        QCOMPARE(marked.value(QStringLiteral("submissionRequested")), QJsonValue(false));
        QCOMPARE(marked.value(QStringLiteral("attempt")).toObject().value(QStringLiteral("status")),
                 QJsonValue(QStringLiteral("SUBMITTED")));
    }

    // Signed out, the client opens on the sign-in page and asks nothing of the configuration
    // until a sign-in succeeds; then it asks once.
    void signInFetchesTheClientConfigurationOnce()
    {
        ProcessSandbox sandbox;
        QVERIFY(sandbox.isValid());
        storeFullAnimationSpeed(sandbox);
        FixtureServer backend;
        QVERIFY(backend.listen());
        backend.setResponse(kClientConfigRoute, FixtureServer::Response::json(clientConfig()));
        // The login answers with an access token made for u-7 and a refresh token. No user is
        // passed to runProbe, so a signed-in state can come only from this answer.
        const QJsonObject tokens{
            {QStringLiteral("accessToken"),
             QString::fromLatin1(quorin::test::JwtMaker::expiringIn(3600, QStringLiteral("u-7")))},
            {QStringLiteral("refreshToken"), QStringLiteral("refresh-7")}};
        backend.setResponse(
            QStringLiteral("/api/v1/auth/login"),
            FixtureServer::Response::json(QJsonDocument(tokens).toJson(QJsonDocument::Compact)));

        const ProbeRun run =
            runProbe(sandbox, {}, QStringLiteral("sign-in"), {}, {}, backendEnvironment(backend));

        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.reports.value(QStringLiteral("sign_in_page_shown")), QStringLiteral("true"));
        QCOMPARE(run.reports.value(QStringLiteral("signed_in")), QStringLiteral("true"));
        QCOMPARE(run.reports.value(QStringLiteral("support_url")), kServedSupportLink);
        // With exactly one request, the position found for this route in the list below is the
        // only one it has.
        QCOMPARE(backend.requestCount(kClientConfigRoute), 1);
        // Nothing before the sign-in: the page asked for the institutions alone.
        QStringList paths;
        for (const FixtureServer::Request &request : backend.requests())
            paths.append(QString::fromUtf8(request.path));
        // indexOf gives the first position of each path in the order the requests came in, so the
        // sign-in has to stand before the configuration. On failure the message lists every path
        // asked for.
        QVERIFY2(paths.indexOf(QStringLiteral("/api/v1/auth/login")) <
                     paths.indexOf(QString(kClientConfigRoute)),
                 qPrintable(paths.join(QLatin1Char(' '))));
    }

    // Builds the damaged files as raw bytes, each with the number of downloads still listed, the
    // notice expected and the theme stored afterwards. The first three rows are written by hand;
    // the loop at the end makes two for each kind of damage, one in each language.
    void damagedSettingsAreKeptAsideAndSaidOnce_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("downloadsListed");
        // What the notice says, %1 standing for the copy's name, and the theme the store then holds.
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("theme");

        // %1 stays in the text, because the copy's name is known only once the probe has reported
        // it. The test fills it in.
        const QString unknown =
            QStringLiteral("Some of your settings could not be read and are back to their "
                           "defaults. A copy of the damaged settings file was kept as %1.");
        // The data starts with a zero byte, so its length has to come from sizeof, less one for
        // the terminator. Built from the pointer alone, the QByteArray would end at that first
        // byte and be empty.
        static constexpr char kGarbage[] = "\x00\x13garbage [ settings = \xff\xfe";
        QTest::newRow("no store at all")
            << QByteArray(kGarbage, sizeof kGarbage - 1) << 0 << unknown << QStringLiteral("system");
        // The same two records go into every store below, so the expected count is 2 unless a row
        // damages the list itself.
        const QString records = QString::fromUtf8(
            QJsonDocument(QJsonArray{QJsonObject{{QStringLiteral("lectureId"), QStringLiteral("lec-1")}},
                                     QJsonObject{{QStringLiteral("lectureId"), QStringLiteral("lec-2")}}})
                .toJson(QJsonDocument::Compact));
        // One byte of the theme's line: the download records beside it are still listed.
        QByteArray damagedByte;
        {
            // QSettings itself writes this file, in a folder that is removed when the block ends.
            // The inner block closes the store first, so that readAll() sees everything, and
            // damagedByte keeps the bytes beyond the folder's life.
            QTemporaryDir scratch;
            const QString path = scratch.filePath(QStringLiteral("store.conf"));
            {
                QSettings store(path, QSettings::IniFormat);
                store.setValue(QStringLiteral("OfflineDownloads"), records);
                store.setValue(QStringLiteral("language"), QStringLiteral("en"));
                store.setValue(QStringLiteral("themeMode"), QStringLiteral("dark"));
            }
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // With its equals sign gone the line is no longer a key with a value. "dark" is lost
            // and the row expects the theme to be back at "system".
            damagedByte = file.readAll().replace("themeMode=", "themeMode<");
        }
        QTest::newRow("one damaged byte")
            << damagedByte << 2
            << QStringLiteral("Some of your settings could not be read and are back to their defaults: your "
                              "preferences. A copy of the damaged settings file was kept as %1.")
            << QStringLiteral("system");
        // A value of the file this release writes edited by hand, in Arabic: every value read, and the
        // notice says only that a copy was kept.
        QByteArray handEdited =
            quorin::StoreText::written({{QStringLiteral("OfflineDownloads"), records},
                                        {QStringLiteral("language"), QStringLiteral("ar")},
                                        {QStringLiteral("themeMode"), QStringLiteral("dark")}});
        // "light" is a theme the client knows, so no setting is lost: the row expects "light" to
        // stay and the notice to name no lost area.
        handEdited.replace("themeMode=dark", "themeMode=light");
        QTest::newRow("a value edited by hand, in Arabic")
            << handEdited << 2
            << QString::fromUtf8("لم يكن ملف إعداداتك كما حفظه Quorin، لكن كل إعداد فيه قُرئ. احتُفظ بنسخة منه "
                                 "باسم %1.")
            << QStringLiteral("light");

        // Every line of this release's file reads, but a value of it is none its owner takes: a
        // record of the list that is no download's, a theme that is no theme, an activity that is no
        // list. The notice names what the owner lost, in either language.
        const QVariantList activity{QVariantMap{{QStringLiteral("r_id"), QStringLiteral("r-1")},
                                                {QStringLiteral("title"), QStringLiteral("Motion")}}};
        // Indexed by the bool of the loop below: false, as 0, picks the English text and true, as
        // 1, the Arabic one. The lists in area follow the same order. %2 takes the area and %1 the
        // name of the copy.
        const QStringList notTakenSaid{
            QStringLiteral("Some of your settings could not be read and are back to their defaults: %2. A "
                           "copy of the damaged settings file was kept as %1."),
            QString::fromUtf8("تعذّرت قراءة بعض إعداداتك فعادت إلى قيمها الافتراضية: %2. احتُفظ بنسخة من ملف "
                              "الإعدادات التالف باسم %1.")};
        // One kind of damage per entry: the text to find, the text put in its place and what is
        // expected then. In each pair both texts have the same length, so the file keeps its size.
        // The backslashes are doubled because the stored text itself holds escapes.
        const struct
        {
            const char *what;
            QByteArray value;
            QByteArray damagedValue;
            // 1 for the damaged record, since the text searched for ends in lec-2 and so hits the
            // second download alone; the first is still listed.
            int listed;
            QStringList area;
            // What the store holds after the run, not what the client shows: a theme the client
            // does not take stays in the file as "d~rk".
            QString theme;
        } notTaken[] = {
            {"a record of the list damaged into no download's",
             "\\\"lectureId\\\":\\\"lec-2",
             "\\\"lectureIe\\\":\\\"lec-2",
             1,
             {QStringLiteral("your list of offline downloads"),
              QString::fromUtf8("قائمة تنزيلاتك دون اتصال")},
             QStringLiteral("dark")},
            {"the theme damaged into no theme",
             "themeMode=dark",
             "themeMode=d~rk",
             2,
             {QStringLiteral("your preferences"), QString::fromUtf8("تفضيلاتك")},
             QStringLiteral("d~rk")},
            {"the learning activity damaged into no list",
             "@Variant(\\0\\0\\0\\t\\0\\0\\0\\x1",
             "@Variant(\\0\\0\\0\\t\\0\\0\\0\\x9",
             2,
             {QStringLiteral("your learning progress"), QString::fromUtf8("تقدّمك في التعلّم")},
             QStringLiteral("dark")},
        };
        // The names are bound to the struct's fields by position, so a field that is added or
        // moved has to be followed here.
        for (const auto &[what, value, damagedValue, listed, area, storedTheme] : notTaken) {
            for (const bool arabic : {false, true}) {
                // Written anew for each language, because the language is itself a value in the
                // file and decides which text the notice uses.
                const QByteArray written = quorin::StoreText::written(
                    {{QStringLiteral("OfflineDownloads"), records},
                     {QStringLiteral("language"), arabic ? QStringLiteral("ar") : QStringLiteral("en")},
                     {QStringLiteral("themeMode"), QStringLiteral("dark")},
                     {QStringLiteral("learningActivity/u-42"), activity}});
                QByteArray damaged = written;
                const qsizetype at = damaged.indexOf(value);
                // Replaces just the first place found. If the text is not there, at is -1 and
                // damaged stays as it was written.
                if (at >= 0)
                    damaged.replace(at, value.size(), damagedValue);
                // A row whose text was not found gets an empty store, which the test reports
                // before it runs anything. Both markers are given to arg() in one call: %1 is
                // replaced by "%1" and so survives for the copy's name, while %2 takes the area. A
                // call with the area alone would fill %1, the lowest marker.
                QTest::addRow("%s, in %s", what, arabic ? "Arabic" : "English")
                    << (at >= 0 ? damaged : QByteArray()) << listed
                    << notTakenSaid.at(arabic).arg(QStringLiteral("%1"), area.at(arabic)) << storedTheme;
            }
        }
    }

    // A settings file that does not read as written is kept aside under another name, the client
    // starts with what read of it and defaults for the rest, keeps the student signed in and the
    // downloads listed, saves again, and says what did not read, or only that the copy was kept,
    // once, until the student closes the notice.
    void damagedSettingsAreKeptAsideAndSaidOnce()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, downloadsListed);
        QFETCH(QString, said);
        QFETCH(QString, theme);
        // Catches a row whose damage could not be made. Otherwise an undamaged or empty file would
        // be tested under the name of a damaged one.
        QVERIFY2(!stored.isEmpty(), "the damage found no place in the text");
        ProcessSandbox sandbox;
        QVERIFY(sandbox.isValid());
        const QString folder = sandbox.configHome() + QStringLiteral("/quorin");
        const QString file = folder + QStringLiteral("/desktop.conf");
        // QFile does not create missing folders as QSettings does.
        QVERIFY(QDir().mkpath(folder));
        {
            // Written as plain bytes, because QSettings could not produce a damaged file. Leaving
            // the block closes it, which brings the buffered bytes to the disk before the probe
            // starts.
            QFile storedFile(file);
            QVERIFY(storedFile.open(QIODevice::WriteOnly));
            QCOMPARE(storedFile.write(stored), stored.size());
        }

        const ProbeRun first =
            runProbe(sandbox, {}, QStringLiteral("first-snackbar"), {}, QStringLiteral("u-42"));
        QVERIFY(first.finished);
        QCOMPARE(first.exitCode, 0);
        // The name is chosen during the run, so the test takes it from the report, checks its
        // beginning and uses it for everything below.
        const QString kept = first.reports.value(QStringLiteral("unreadable_preferences_file"));
        QVERIFY2(kept.startsWith(QStringLiteral("desktop.conf.unreadable-")), qPrintable(kept));
        QFile keptFile(folder + QLatin1Char('/') + kept);
        QVERIFY(keptFile.open(QIODevice::ReadOnly));
        // The copy has to match byte for byte, the damage included.
        QCOMPARE(keptFile.readAll(), stored);
        // The name stands between U+2066 and U+2069, which isolate it as left-to-right text.
        // Without them the Latin file name and its punctuation could be shown out of order inside
        // the Arabic sentence.
        QCOMPARE(first.reports.value(QStringLiteral("snackbar_message")),
                 said.arg(QChar(0x2066) + kept + QChar(0x2069)));
        QCOMPARE(first.reports.value(QStringLiteral("snackbar_severity")), QStringLiteral("warning"));
        QCOMPARE(first.reports.value(QStringLiteral("snackbar_until_dismissed")), QStringLiteral("true"));
        QCOMPARE(first.reports.value(QStringLiteral("identity_user")), QStringLiteral("u-42"));
        QCOMPARE(first.reports.value(QStringLiteral("downloads_listed")), QString::number(downloadsListed));
        const auto setAside =
            LogLineParser::withEvent(first.records, QStringLiteral("preferences_set_aside"));
        QCOMPARE(setAside.size(), 1);
        // The log names the file as it is, its date unmasked.
        QCOMPARE(setAside.first().value(QStringLiteral("kept_as")), kept);
        // The new store took the first run's preferences.
        QCOMPARE(QSettings(file, QSettings::IniFormat).value(QStringLiteral("themeMode")).toString(), theme);

        // The next start reads its store: nothing is kept aside, so nothing is said.
        const ProbeRun second = runProbe(sandbox, {}, {}, {}, QStringLiteral("u-42"));
        QVERIFY(second.finished);
        QCOMPARE(second.exitCode, 0);
        // Asked first, because a missing report would read as the same empty string the next line
        // expects.
        QVERIFY(second.reports.contains(QStringLiteral("unreadable_preferences_file")));
        QCOMPARE(second.reports.value(QStringLiteral("unreadable_preferences_file")), QString());
        // The pattern would also match a second copy or a lock file left behind. The list is
        // sorted by name, and the store comes first because its name is the beginning of the
        // copy's.
        QCOMPARE(QDir(folder).entryList({QStringLiteral("desktop.conf*")}, QDir::Files),
                 (QStringList{QStringLiteral("desktop.conf"), kept}));
    }

    // An owner that reads its value once the first page stands, and does not take it, has the notice
    // say so in its place, where it said every value read: nothing else waits behind it.
    void theNoticeSaysWhatAnOwnerReadingLaterDidNotTake()
    {
        ProcessSandbox sandbox;
        QVERIFY(sandbox.isValid());
        const QString folder = sandbox.configHome() + QStringLiteral("/quorin");
        QVERIFY(QDir().mkpath(folder));
        QByteArray stored =
            quorin::StoreText::written({{QStringLiteral("language"), QStringLiteral("en")},
                                        {QStringLiteral("themeMode"), QStringLiteral("dark")}});
        // The same edit as in the row edited by hand: each value still reads, so the run begins
        // with the milder notice.
        stored.replace("themeMode=dark", "themeMode=light");
        {
            QFile storedFile(folder + QStringLiteral("/desktop.conf"));
            QVERIFY(storedFile.open(QIODevice::WriteOnly));
            QCOMPARE(storedFile.write(stored), stored.size());
        }
        // Names a key that the probe is to treat as not taken. It belongs to one course view, and
        // the second notice counts it among the preferences.
        QProcessEnvironment notTaken;
        notTaken.insert(QStringLiteral("QUORIN_PROBE_NOT_TAKEN"), QStringLiteral("courseView/u-42/c-101"));

        const ProbeRun run =
            runProbe(sandbox, {}, QStringLiteral("first-snackbar"), {}, QStringLiteral("u-42"), notTaken);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        // Wrapped in the isolating characters once, since both messages carry the same name.
        const QString kept =
            QChar(0x2066) + run.reports.value(QStringLiteral("unreadable_preferences_file")) + QChar(0x2069);
        QCOMPARE(run.reports.value(QStringLiteral("snackbar_message")),
                 QStringLiteral("Your settings file was not as Quorin saved it, but every setting in it was "
                                "read. A copy of it was kept as %1.")
                     .arg(kept));
        QCOMPARE(
            run.reports.value(QStringLiteral("snackbar_message_after_not_taken")),
            QStringLiteral("Some of your settings could not be read and are back to their defaults: your "
                           "preferences. A copy of the damaged settings file was kept as %1.")
                .arg(kept));
        // The second text has replaced the first in its notice. Had it been queued as a notice of
        // its own, one would be waiting here.
        QCOMPARE(run.reports.value(QStringLiteral("snackbars_waiting")), QStringLiteral("0"));
    }

    // The place is relative to the configuration folder. The second column is the reason expected
    // in the log; left empty, it says that the store stays usable.
    void aFifoWhereQtLooksHoldsNothingUp_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("unreadable");
        QTest::newRow("the settings file")
            << QStringLiteral("quorin/desktop.conf") << QStringLiteral("not_a_file");
        QTest::newRow("the organisation's file") << QStringLiteral("quorin.conf") << QString();
        QTest::newRow("the lock file")
            << QStringLiteral("quorin/desktop.conf.lock") << QStringLiteral("lock_not_a_file");
    }

    // A FIFO where Qt would look for the settings store is never opened: the client starts, shows
    // its window and quits. In the settings file's place, or as the lock Qt takes to write it, it
    // makes the store unreadable: the client says so, starts signed out and writes nothing there;
    // as the organisation's file, which the client never reads, it changes nothing.
    void aFifoWhereQtLooksHoldsNothingUp()
    {
        QFETCH(QString, place);
        QFETCH(QString, unreadable);
        ProcessSandbox sandbox;
        QVERIFY(sandbox.isValid());
        const QString folder = sandbox.configHome() + QStringLiteral("/quorin");
        // Needed by the two rows whose FIFO lies inside this folder, since a FIFO cannot be made
        // in a folder that is not there.
        QVERIFY(QDir().mkpath(folder));
        // Opening a FIFO to read blocks until someone opens it to write. A client that opened it
        // would hang, and the run would not finish in its time.
        quorin::test::WatchedFifo fifo(sandbox.configHome() + u'/' + place);
        QVERIFY(fifo.made());

        const ProbeRun run = runProbe(sandbox, {}, {}, {}, QStringLiteral("u-42"));
        QVERIFY(run.finished);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        // Counts openings for reading, so one that did not hold the client up would be noticed
        // too.
        QCOMPARE(fifo.readersMet(), 0);
        QCOMPARE(run.reports.value(QStringLiteral("root_is_window")), QStringLiteral("true"));
        QVERIFY2(inOrder(run.records, {QStringLiteral("startup"), QStringLiteral("root_created"),
                                       QStringLiteral("shutdown")}),
                 qPrintable(eventNames(run.records).join(QLatin1Char(' '))));
        const auto unreadableRecords =
            LogLineParser::withEvent(run.records, QStringLiteral("preferences_unreadable"));
        // The organisation's file alone takes this branch: the store works, so the user is signed
        // in and nothing is logged. The checks after it are for an unusable store.
        if (unreadable.isEmpty()) {
            QCOMPARE(unreadableRecords.size(), 0);
            QCOMPARE(run.reports.value(QStringLiteral("identity_user")), QStringLiteral("u-42"));
            return;
        }
        QCOMPARE(run.reports.value(QStringLiteral("identity_user")), QString());
        QCOMPARE(unreadableRecords.size(), 1);
        QCOMPARE(unreadableRecords.first().value(QStringLiteral("reason")), unreadable);
        // QDir::System is needed to list a FIFO at all, and Hidden to show files whose names begin
        // with a dot. The FIFO has to be the only entry: no settings file, lock or temporary file
        // was made beside it.
        QCOMPARE(
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{QFileInfo(place).fileName()});
    }

    // Both runs use one sandbox, so the second finds what the first stored. No settings are
    // written beforehand, as they would stand in the way of a first run on an empty store.
    void secondRunIsNoFreshInstallation()
    {
        ProcessSandbox sandbox;
        QVERIFY(sandbox.isValid());
        const ProbeRun first = runProbe(sandbox);
        QCOMPARE(first.reports.value(QStringLiteral("fresh_installation")), QStringLiteral("true"));
        const ProbeRun second = runProbe(sandbox);
        QVERIFY(second.finished);
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(second.reports.value(QStringLiteral("fresh_installation")), QStringLiteral("false"));
        // The identity is settled before telemetry and the "startup" record.
        QVERIFY(
            inOrder(first.records, {QStringLiteral("diagnostics_started"),
                                    QStringLiteral("device_identity_resolved"), QStringLiteral("startup")}) ||
            inOrder(first.records, {QStringLiteral("diagnostics_started"),
                                    QStringLiteral("device_identity_fallback"), QStringLiteral("startup")}));
    }

    void preferencesStoreIsPrivateAfterAFirstRun_data()
    {
        QTest::addColumn<bool>("writtenByAnEarlierVersion");
        QTest::newRow("nothing stored yet") << false;
        // An earlier version left the store readable by everyone; the value stays, the modes go.
        QTest::newRow("world-readable store of an earlier version") << true;
    }

    // The row with an earlier store shows that the modes are tightened on what exists, the other
    // that they are right on what the run creates.
    void preferencesStoreIsPrivateAfterAFirstRun()
    {
        QFETCH(bool, writtenByAnEarlierVersion);

        ProcessSandbox sandbox;
        QVERIFY(sandbox.isValid());
        const QString folder = sandbox.configHome() + QStringLiteral("/quorin");
        const QString file = folder + QStringLiteral("/desktop.conf");
        if (writtenByAnEarlierVersion) {
            QVERIFY(QDir().mkpath(folder));
            // The temporary store is destroyed at the end of this statement and writes the file
            // then, so the file exists when its permissions are set below.
            QSettings(file, QSettings::IniFormat).setValue(QStringLiteral("language"), QStringLiteral("ar"));
            // Gives the folder mode 755, open to everyone for reading, against the 700 expected
            // after the run.
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                      QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                      QFileDevice::ExeOther));
            QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadGroup | QFileDevice::ReadOther));
            // Confirms the starting point, so that the 600 found after the run is the client's
            // work.
            QCOMPARE(modeOf(file), QStringLiteral("644"));
        }

        const ProbeRun run = runProbe(sandbox);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(modeOf(folder), QStringLiteral("700"));
        QCOMPARE(modeOf(file), QStringLiteral("600"));
        // The run wrote its first-run preferences through the store, and kept what was there.
        const QSettings stored(file, QSettings::IniFormat);
        // The test never stores a theme, so finding "system" shows that the run wrote to the store
        // after its modes were tightened or while they were.
        QCOMPARE(stored.value(QStringLiteral("themeMode")).toString(), QStringLiteral("system"));
        QCOMPARE(run.reports.value(QStringLiteral("ui_language")),
                 writtenByAnEarlierVersion ? QStringLiteral("ar") : QStringLiteral("en"));
    }

    // Each row names the document to load, the change to make while the client runs and the one
    // report to look at. An empty root means the client's own document.
    void settingsChangesReachTheRunningApplication_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("expected");
        QTest::newRow("language") << QString() << QStringLiteral("language")
                                  << QStringLiteral("ui_language_after") << QStringLiteral("ar");
        // Speed 0 has to count as reduced motion, while the 0.5 of the next row does not. Both
        // rows ask for the same change and differ in the report they read.
        QTest::newRow("speed 0 with a window")
            << QString() << QStringLiteral("animation") << QStringLiteral("reduced_motion_at_zero")
            << QStringLiteral("true");
        QTest::newRow("speed 0.5 with a window")
            << QString() << QStringLiteral("animation") << QStringLiteral("reduced_motion_at_half")
            << QStringLiteral("false");
        // Repeats the two speeds with a root that is no window, since the change must reach the
        // application there as well.
        QTest::newRow("speed 0 with an item root")
            << startupDocument("ItemRoot.qml") << QStringLiteral("animation")
            << QStringLiteral("reduced_motion_at_zero") << QStringLiteral("true");
        QTest::newRow("speed 0.5 with an item root")
            << startupDocument("ItemRoot.qml") << QStringLiteral("animation")
            << QStringLiteral("reduced_motion_at_half") << QStringLiteral("false");
    }

    void settingsChangesReachTheRunningApplication()
    {
        QFETCH(QString, root);
        QFETCH(QString, change);
        QFETCH(QString, report);
        QFETCH(QString, expected);

        ProcessSandbox sandbox;
        storeFullAnimationSpeed(sandbox);
        const ProbeRun run = runProbe(sandbox, root, change);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.reports.value(report), expected);
        // Confirms that the document asked for was the one loaded; without this an ignored root
        // would go unnoticed.
        QCOMPARE(run.reports.value(QStringLiteral("root_is_window")),
                 root.isEmpty() ? QStringLiteral("true") : QStringLiteral("false"));
        // An item root has no window title, so the report is empty. reduced_motion is the state
        // before the change and follows from the full speed stored above.
        if (!root.isEmpty()) {
            QCOMPARE(run.reports.value(QStringLiteral("title")), QString());
            QCOMPARE(run.reports.value(QStringLiteral("reduced_motion")), QStringLiteral("false"));
        }
    }

    // A document that cannot be loaded must end the client by itself, with a failing exit code,
    // and still take it through the shutdown.
    void brokenRootDocumentEndsTheProcess()
    {
        ProcessSandbox sandbox;
        const ProbeRun run = runProbe(sandbox, startupDocument("BrokenRoot.qml"));
        QVERIFY(run.finished);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        // Only the low eight bits of an exit code reach the parent process on Unix, so a client
        // that returns -1 is seen here with 255.
        QCOMPARE(run.exitCode, 255);
        // The report is there in a normal run; its absence shows that the run ended before
        // reaching that point.
        QVERIFY(!run.reports.contains(QStringLiteral("update_state")));

        const auto &records = run.records;
        QVERIFY2(inOrder(records, {QStringLiteral("root_created"), QStringLiteral("root_creation_failed"),
                                   QStringLiteral("shutdown")}),
                 qPrintable(eventNames(records).join(QLatin1Char(' '))));
        // The event is logged for a failed load as well. The level and the count tell the two
        // apart: info and 1 in the normal run, critical and 0 here.
        const auto rootCreated = records.at(indexOfEvent(records, QStringLiteral("root_created")));
        QCOMPARE(rootCreated.value(QStringLiteral("level")), QStringLiteral("critical"));
        QCOMPARE(rootCreated.value(QStringLiteral("root_count")), QStringLiteral("0"));
        const auto failures = LogLineParser::withEvent(records, QStringLiteral("root_creation_failed"));
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().value(QStringLiteral("level")), QStringLiteral("critical"));
        QCOMPARE(records.last().event(), QStringLiteral("diagnostics_stopping"));
    }

    // The option counts wherever it stands among the arguments, but only in its exact spelling.
    // With other letter case the client starts as usual.
    void verificationOption_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("verifies");
        QTest::newRow("among other arguments")
            << QStringList{QStringLiteral("--another-option"), QStringLiteral("--verify-svg-assets")} << true;
        QTest::newRow("other letter case") << QStringList{QStringLiteral("--Verify-Svg-Assets")} << false;
    }

    void verificationOption()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, verifies);

        ProcessSandbox sandbox;
        const ProbeRun run = runProbe(sandbox, {}, {}, arguments);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        // One comparison for both rows: a run that verifies prints no reports, and a run that does
        // not must print some.
        QCOMPARE(run.reports.isEmpty(), verifies);
        // Verifying leaves nothing in the sandbox, neither settings nor log. The other row has to
        // show exactly one ordinary start.
        if (verifies)
            QCOMPARE(sandbox.files(), QStringList());
        else
            QCOMPARE(LogLineParser::withEvent(run.records, QStringLiteral("startup")).size(), 1);
    }
};

// Creates a QCoreApplication, which gives the event loop that QProcess, qWaitFor and the fixture
// server need. No GUI is wanted in this process, since the windows belong to the probe. The moc
// file is included after it because the class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(tst_StartupSequence)
#include "tst_StartupSequence.moc"
