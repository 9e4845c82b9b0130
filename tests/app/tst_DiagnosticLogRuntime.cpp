/*
 * Drives the process-wide logger through its whole life: start, logging from one or more threads,
 * shutdown, and then a look at what reached the file. Records take two ways out of log(), one
 * through a queue to the writer and one to the remote callback, and the tests compare both. Since
 * the logger's state is static and the detailed window is stored in the preferences, init() resets
 * it before each test. The file is read after shutdown(), which writes what is still queued. A
 * stalled pipe in place of the file gives a full queue, and a child process covers the fatal
 * message and the console.
 */
#include "app/DiagnosticLogger.h"
#include "app/PreferencesStore.h"
#include "testsupport/LogLineParser.h"
#include "testsupport/StalledPipe.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>
#include <vector>

using quorin::test::LogLineParser;
using quorin::test::StalledPipe;

// Without a minimum level in the declaration, debug messages are enabled unless logging rules say
// otherwise. The debug row thus tests the logger's own filter and not Qt's.
Q_LOGGING_CATEGORY(probeCategory, "quorin.probe")

namespace {

// Preferences key that holds the end of the detailed window in milliseconds since the epoch; 0
// stands for no window.
const QString kDetailedUntilKey = QStringLiteral("diagnostics/detailedUntilUtcMs");
// An upper bound, not a delay: waitUntilWritten() returns earlier once the queue has been written.
constexpr std::chrono::seconds kWriteTimeout{10};

// One call of the remote callback. forwardToList() fills it by position, so the member order must
// follow the callback's parameters; category, level and event share a type, and a swap would still
// compile.
struct ForwardedRecord
{
    QString category;
    QString level;
    QString event;
    QVariantMap fields;
    bool detailedOnly = false;
};

QList<LogLineParser::Record> writtenRecords()
{
    return LogLineParser::parseFile(DiagnosticLogger::logFilePath());
}

// Every record of the current file and its rotations, oldest first.
QList<LogLineParser::Record> recordsOfAllFiles()
{
    QList<LogLineParser::Record> records;
    // Rotation moves .1 to .2 and so on, so the highest number is the oldest and the unnumbered
    // file comes last.
    for (int number = 4; number >= 1; --number)
        records += LogLineParser::parseFile(DiagnosticLogger::logFilePath() + QLatin1Char('.') +
                                            QString::number(number));
    return records + writtenRecords();
}

QStringList events(const QList<LogLineParser::Record> &records)
{
    QStringList names;
    for (const auto &record : records)
        names.append(record.event());
    return names;
}

// Fixes the category to app and defaults to a plain record without fields, for tests that are
// about something else.
void logRecord(const QString &level, const QString &event, const QVariantMap &fields = {},
               bool detailedOnly = false)
{
    DiagnosticLogger::log(QStringLiteral("app"), level, event, fields, detailedOnly);
}

} // namespace

class tst_DiagnosticLogRuntime : public QObject
{
    Q_OBJECT

private:
    // Has no lock. Tests read it straight after log(), so they rely on the callback running inside
    // the logging call and not on the writer thread.
    QList<ForwardedRecord> m_forwarded;

    // Set this before initialize() to see diagnostics_started as well, or later to leave earlier
    // records out. The callback captures this test object, which is why cleanup() takes it out
    // again.
    void forwardToList()
    {
        DiagnosticLogger::setRemoteSink([this](const QString &category, const QString &level,
                                               const QString &event, const QVariantMap &fields,
                                               bool detailedOnly) {
            m_forwarded.append({category, level, event, fields, detailedOnly});
        });
    }

    [[nodiscard]] QStringList forwardedEvents() const
    {
        QStringList names;
        for (const auto &record : m_forwarded)
            names.append(record.event);
        return names;
    }

private Q_SLOTS:
    // Runs before each test and each data row. The logger is stopped first, so that no writer has
    // the file open while its folder is removed.
    void init()
    {
        DiagnosticLogger::shutdown();
        DiagnosticLogger::setRemoteSink({});
        // The window outlives shutdown() in the preferences; without this reset, one test could
        // leave detailed mode on for the next.
        DiagnosticLogger::setDetailedUntil(QDateTime());
        qunsetenv("QUORIN_DIAGNOSTICS");
        qunsetenv("QUORIN_LOG_CONSOLE");
        m_forwarded.clear();
        // Also succeeds when the folder does not exist yet, as removeRecursively() returns true
        // then.
        QVERIFY(QDir(QFileInfo(DiagnosticLogger::logFilePath()).absolutePath()).removeRecursively());
    }

    // Qt Test calls this after a failed check too, when the test function has returned early and
    // the logger may still be running.
    void cleanup()
    {
        DiagnosticLogger::shutdown();
        DiagnosticLogger::setRemoteSink({});
        qunsetenv("QUORIN_DIAGNOSTICS");
    }

    // Calls before initialize() and after shutdown() must leave no trace: no file, no forwarded
    // record and no dropped count.
    void logOutsideTheRunningLogIsIgnored()
    {
        forwardToList();
        DiagnosticLogger::log(QStringLiteral("app"), QStringLiteral("info"), QStringLiteral("before_start"));
        // Looked up before initialize(), because the start-up record creates the file.
        QVERIFY(!QFileInfo::exists(DiagnosticLogger::logFilePath()));
        QVERIFY(m_forwarded.isEmpty());

        DiagnosticLogger::initialize();
        logRecord(QStringLiteral("info"), QStringLiteral("while_running"));
        DiagnosticLogger::shutdown();
        DiagnosticLogger::log(QStringLiteral("app"), QStringLiteral("info"), QStringLiteral("after_stop"));

        QCOMPARE(events(writtenRecords()),
                 QStringList({QStringLiteral("diagnostics_started"), QStringLiteral("while_running"),
                              QStringLiteral("diagnostics_stopping")}));
        QCOMPARE(forwardedEvents(),
                 QStringList({QStringLiteral("diagnostics_started"), QStringLiteral("while_running"),
                              QStringLiteral("diagnostics_stopping")}));
        // The two ignored calls are not counted as drops; the count is for records refused while
        // the log runs.
        QCOMPARE(DiagnosticLogger::droppedCount(), quint64(0));
    }

    // A second initialize() on a running log must do nothing. A restart would show as a second
    // diagnostics_started record.
    void secondInitializeKeepsTheFirstWriter()
    {
        DiagnosticLogger::initialize();
        DiagnosticLogger::initialize();
        DiagnosticLogger::shutdown();

        const auto records = writtenRecords();
        const auto started = LogLineParser::withEvent(records, QStringLiteral("diagnostics_started"));
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.first().value(QStringLiteral("category")), QStringLiteral("app"));
        QCOMPARE(started.first().value(QStringLiteral("level")), QStringLiteral("info"));
        QCOMPARE(started.first().value(QStringLiteral("verbose")), QStringLiteral("false"));
        // init() cleared the window, which is stored as 0 and therefore printed as the start of
        // the epoch.
        QCOMPARE(started.first().value(QStringLiteral("detailed_until_utc")),
                 QStringLiteral("1970-01-01T00:00:00Z"));
        QCOMPARE(records.last().event(), QStringLiteral("diagnostics_stopping"));
        QCOMPARE(records.last().value(QStringLiteral("dropped")), QStringLiteral("0"));
    }

    void detailedOnlyRecords_data()
    {
        // An empty variable means it is left unset, and 0 seconds means that the window is not
        // touched. A negative number puts the end of the window in the past.
        QTest::addColumn<QByteArray>("diagnosticsVariable");
        QTest::addColumn<int>("windowSeconds");
        QTest::addColumn<bool>("written");
        QTest::newRow("detailed mode off") << QByteArray() << 0 << false;
        QTest::newRow("verbose variable") << QByteArray("VERBOSE") << 0 << true;
        QTest::newRow("other variable value") << QByteArray("on") << 0 << false;
        QTest::newRow("window open") << QByteArray() << 3600 << true;
        QTest::newRow("window over") << QByteArray() << -3600 << false;
    }

    void detailedOnlyRecords()
    {
        QFETCH(QByteArray, diagnosticsVariable);
        QFETCH(int, windowSeconds);
        QFETCH(bool, written);

        // Set before initialize(), because the start-up record already reports the mode as
        // verbose.
        if (!diagnosticsVariable.isEmpty())
            qputenv("QUORIN_DIAGNOSTICS", diagnosticsVariable);
        forwardToList();
        DiagnosticLogger::initialize();
        // Opened only after the start, to show that a running log picks up the change.
        if (windowSeconds != 0)
            DiagnosticLogger::setDetailedUntil(QDateTime::currentDateTimeUtc().addSecs(windowSeconds));
        QCOMPARE(DiagnosticLogger::detailed(), written);
        logRecord(QStringLiteral("debug"), QStringLiteral("detail_probe"), {{QStringLiteral("step"), 1}},
                  true);
        logRecord(QStringLiteral("info"), QStringLiteral("plain_probe"));
        DiagnosticLogger::shutdown();

        const auto records = writtenRecords();
        QCOMPARE(LogLineParser::withEvent(records, QStringLiteral("detail_probe")).size(), written ? 1 : 0);
        QCOMPARE(LogLineParser::withEvent(records, QStringLiteral("plain_probe")).size(), 1);
        // File and callback follow the same filter: a detailed-only record that is not written is
        // not forwarded either.
        QCOMPARE(forwardedEvents().contains(QStringLiteral("detail_probe")), written);
        // The flag travels with the record, so a receiver can tell the two kinds apart.
        for (const auto &record : std::as_const(m_forwarded))
            QCOMPARE(record.detailedOnly, record.event == QLatin1String("detail_probe"));
        const auto started = LogLineParser::withEvent(records, QStringLiteral("diagnostics_started"));
        // Only the variable counts here. In the "window open" row the window was opened after this
        // record was made, so it still says false.
        QCOMPARE(started.first().value(QStringLiteral("verbose")),
                 diagnosticsVariable == "VERBOSE" ? QStringLiteral("true") : QStringLiteral("false"));
    }

    // The window can be set while the log is stopped. It is kept as milliseconds since the epoch
    // and shows up in the next start-up record.
    void detailedWindowIsStored()
    {
        const QDateTime until = QDateTime::currentDateTimeUtc().addSecs(3600);
        DiagnosticLogger::setDetailedUntil(until);
        // Read through the preferences and not through the logger, which proves that the value was
        // stored and not just remembered.
        QCOMPARE(quorin::PreferencesStore::open()->value(kDetailedUntilKey).toLongLong(),
                 until.toMSecsSinceEpoch());
        QCOMPARE(DiagnosticLogger::detailedUntil(), until);
        QVERIFY(DiagnosticLogger::detailed());

        DiagnosticLogger::initialize();
        DiagnosticLogger::shutdown();
        const auto started =
            LogLineParser::withEvent(writtenRecords(), QStringLiteral("diagnostics_started"));
        // Qt::ISODate has no milliseconds, so the record shows whole seconds while the stored
        // value above is exact.
        QCOMPARE(started.first().value(QStringLiteral("detailed_until_utc")), until.toString(Qt::ISODate));
        QCOMPARE(started.first().value(QStringLiteral("verbose")), QStringLiteral("true"));

        DiagnosticLogger::setDetailedUntil(QDateTime());
        // Clearing writes 0 and keeps the key; it does not remove the entry.
        QVERIFY(quorin::PreferencesStore::open()->contains(kDetailedUntilKey));
        QCOMPARE(quorin::PreferencesStore::open()->value(kDetailedUntilKey).toLongLong(), qint64(0));
        QCOMPARE(DiagnosticLogger::detailedUntil(), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
        QVERIFY(!DiagnosticLogger::detailed());
    }

    void qtMessagesAreRecorded_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("level");
        // An empty level means that no record is expected. The fatal type is not among the rows,
        // since it would end the test process; consoleEchoAndFatal() covers it in a child.
        QTest::newRow("debug is detailed-only") << int(QtDebugMsg) << QString();
        QTest::newRow("info") << int(QtInfoMsg) << QStringLiteral("info");
        QTest::newRow("warning") << int(QtWarningMsg) << QStringLiteral("warning");
        QTest::newRow("critical") << int(QtCriticalMsg) << QStringLiteral("critical");
    }

    // Once initialize() has run, messages from Qt's logging macros land in the log as event
    // "message" under category qt, with the Qt category in a field of its own.
    void qtMessagesAreRecorded()
    {
        QFETCH(int, type);
        QFETCH(QString, level);

        DiagnosticLogger::initialize();
        QVERIFY(DiagnosticLogger::waitUntilWritten(kWriteTimeout));
        // Each message type has its own macro, so the type has to be turned into a branch.
        switch (QtMsgType(type)) {
        case QtDebugMsg:
            qCDebug(probeCategory, "open /home/u/x.txt failed");
            break;
        case QtInfoMsg:
            qCInfo(probeCategory, "open /home/u/x.txt failed");
            break;
        case QtWarningMsg:
            qCWarning(probeCategory, "open /home/u/x.txt failed");
            break;
        default:
            qCCritical(probeCategory, "open /home/u/x.txt failed");
            break;
        }
        QVERIFY(DiagnosticLogger::waitUntilWritten(kWriteTimeout));
        DiagnosticLogger::shutdown();
        // Sent after the stop, so it must not reach the file; the count of one below would catch
        // it.
        qCWarning(probeCategory, "after the log stopped");

        const auto messages = LogLineParser::withEvent(writtenRecords(), QStringLiteral("message"));
        QCOMPARE(messages.size(), level.isEmpty() ? 0 : 1);
        if (level.isEmpty())
            return;
        const auto &message = messages.first();
        QCOMPARE(message.value(QStringLiteral("category")), QStringLiteral("qt"));
        QCOMPARE(message.value(QStringLiteral("level")), level);
        QCOMPARE(message.value(QStringLiteral("qt_category")), QStringLiteral("quorin.probe"));
        QCOMPARE(message.value(QStringLiteral("message")), QStringLiteral("open [redacted-path] failed"));
    }

    // Fills the queue while the writer is stuck, so that exactly one record is refused, then lets
    // everything flow and checks order and count.
    void fullQueueDropsAndReportsTheCount()
    {
        // init() has removed the folder, and the pipe needs it to exist before the logger starts.
        QVERIFY(QDir().mkpath(QFileInfo(DiagnosticLogger::logFilePath()).absolutePath()));
        StalledPipe pipe(DiagnosticLogger::logFilePath());
        QVERIFY(pipe.isValid());
        // If a check fails halfway, shutdown() would wait for a writer that is stuck on the pipe,
        // so draining has to start first. The guard is declared after the pipe and thus runs
        // before the pipe is destroyed.
        const auto release = qScopeGuard([&pipe] {
            pipe.startDraining();
            DiagnosticLogger::shutdown();
        });
        DiagnosticLogger::initialize();
        QTRY_VERIFY_WITH_TIMEOUT(pipe.openedByWriter(), 60000); // the writer holds "diagnostics_started"

        // The writer has already taken the start-up record out of the queue, so these 2048 records
        // fill it exactly. Started any earlier, the loop could lose one to the record still
        // waiting.
        for (int index = 0; index < 2048; ++index) {
            DiagnosticLogger::log(QStringLiteral("app"), QStringLiteral("info"), QStringLiteral("queued"),
                                  {{QStringLiteral("index"), index}});
        }
        QCOMPARE(DiagnosticLogger::droppedCount(), quint64(0));

        // Set only now, so that the list holds nothing but the record that is about to be refused.
        forwardToList();
        const QVariantMap fields = {{QStringLiteral("course_id"), QStringLiteral("123")},
                                    {QStringLiteral("note"), QStringLiteral("/home/u/x.txt")}};
        DiagnosticLogger::log(QStringLiteral("api"), QStringLiteral("warning"),
                              QStringLiteral("Dropped Event /home/u/x"), fields);
        QCOMPARE(DiagnosticLogger::droppedCount(), quint64(1));
        // The record is forwarded although the queue refused it; the callback does not depend on
        // the file.
        QCOMPARE(m_forwarded.size(), 1);
        QCOMPARE(m_forwarded.first().category, QStringLiteral("api"));
        QCOMPARE(m_forwarded.first().level, QStringLiteral("warning"));
        QCOMPARE(m_forwarded.first().event, QStringLiteral("Dropped Event [redacted-path]"));
        // The event name arrives masked, but the fields arrive just as the caller passed them,
        // course_id included.
        QCOMPARE(m_forwarded.first().fields, fields);
        QVERIFY(!m_forwarded.first().detailedOnly);

        pipe.startDraining();
        // A full queue would drop the closing record too: let the reader empty it first.
        QVERIFY(DiagnosticLogger::waitUntilWritten(kWriteTimeout));
        DiagnosticLogger::shutdown();
        QList<LogLineParser::Record> records;
        // The text ends in a line feed, so split() gives an empty last piece, which is skipped.
        for (const QByteArray &line : pipe.finishDraining().split('\n')) {
            if (!line.isEmpty())
                records.append(LogLineParser::parse(QString::fromUtf8(line)));
        }

        // 1 start-up record, 2048 queued ones and 1 closing record; the refused one is missing.
        QCOMPARE(records.size(), 2050);
        QCOMPARE(records.first().event(), QStringLiteral("diagnostics_started"));
        for (int index = 0; index < 2048; ++index) {
            // Index 0 is the start-up record, hence the shift by one. Matching the number field
            // proves that the queue keeps its order.
            QCOMPARE(records.at(index + 1).event(), QStringLiteral("queued"));
            QCOMPARE(records.at(index + 1).value(QStringLiteral("index")), QString::number(index));
        }
        QCOMPARE(records.last().event(), QStringLiteral("diagnostics_stopping"));
        QCOMPARE(records.last().value(QStringLiteral("dropped")), QStringLiteral("1"));
    }

    void consoleEchoAndFatal_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("console");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("echoed");
        QTest::newRow("warning echoed")
            << QStringLiteral("warning") << QStringLiteral("1") << QStringLiteral("warning")
            << QStringLiteral("open [redacted-path] failed") << true;
        QTest::newRow("warning not echoed")
            << QStringLiteral("warning") << QStringLiteral("0") << QStringLiteral("warning")
            << QStringLiteral("open [redacted-path] failed") << false;
        QTest::newRow("fatal") << QStringLiteral("fatal") << QStringLiteral("1") << QStringLiteral("fatal")
                               << QStringLiteral("unrecoverable state in [redacted-path]") << true;
    }

    // Runs a probe program in a process of its own, because a fatal message ends the process and
    // standard error has to be captured.
    void consoleEchoAndFatal()
    {
        QFETCH(QString, mode);
        QFETCH(QString, console);
        QFETCH(QString, level);
        QFETCH(QString, message);
        QFETCH(bool, echoed);

        QTemporaryDir data;
        QVERIFY(data.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Sends the child's log into the temporary folder; the check on logPath below confirms
        // that it took effect.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        environment.insert(QStringLiteral("QUORIN_LOG_CONSOLE"), console);
        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.setWorkingDirectory(data.path());
        // The macro comes from the build and must expand to a string literal, as QStringLiteral
        // accepts nothing else.
        probe.start(QStringLiteral(QUORIN_DIAGNOSTIC_LOG_PROBE), {mode});
        QVERIFY(probe.waitForFinished(60000));

        const bool fatal = mode == QLatin1String("fatal");
        // qFatal() aborts the process, which QProcess reports as a crash. The exit code has a
        // meaning only after a normal exit, so it is checked only then.
        QCOMPARE(probe.exitStatus(), fatal ? QProcess::CrashExit : QProcess::NormalExit);
        if (!fatal)
            QCOMPARE(probe.exitCode(), 0);
        const QString standardError = QString::fromLocal8Bit(probe.readAllStandardError());
        // The line break is part of the search, so the message must end its line on the console.
        QCOMPARE(standardError.contains(message + QLatin1Char('\n')), echoed);
        // Holds for all rows: whether echoed or not, the raw path must not show up on the console.
        QVERIFY(!standardError.contains(QLatin1String("/home/u")));

        // The probe prints the path of its log file to standard output; trimmed() takes off the
        // line break.
        const QString logPath = QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed();
        QVERIFY(logPath.startsWith(data.path()));
        const auto messages =
            LogLineParser::withEvent(LogLineParser::parseFile(logPath), QStringLiteral("message"));
        // In the fatal row this shows that the record reached the file before the process went
        // down.
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().value(QStringLiteral("level")), level);
        QCOMPARE(messages.first().value(QStringLiteral("message")), message);
    }

    // Four threads keep logging while the callback is swapped and the log is stopped. How many
    // records get through depends on timing, so the test checks what must hold in any case: whole
    // lines, the start-up record first and no growth after the stop.
    void producersRaceShutdown()
    {
        std::atomic<bool> stop{false};
        std::atomic<qint64> calls{0};
        std::atomic<qint64> forwarded{0};
        const auto forward = [&forwarded](const QString &, const QString &, const QString &,
                                          const QVariantMap &, bool) { forwarded.fetch_add(1); };
        DiagnosticLogger::setRemoteSink(forward);
        DiagnosticLogger::initialize();

        std::vector<std::thread> producers;
        for (int producer = 0; producer < 4; ++producer) {
            producers.emplace_back([&stop, &calls, producer] {
                while (!stop.load()) {
                    DiagnosticLogger::log(QStringLiteral("race"), QStringLiteral("info"),
                                          QStringLiteral("race_record"),
                                          {{QStringLiteral("producer"), producer},
                                           {QStringLiteral("note"), QStringLiteral("/home/u/x.txt")}});
                    calls.fetch_add(1);
                }
            });
        }
        // Destroying a std::thread that is still joinable ends the program, and a failed check
        // returns early. The guard is declared last, so it joins the threads before the vector and
        // the counters go away.
        const auto joinProducers = qScopeGuard([&] {
            stop = true;
            for (auto &producer : producers)
                producer.join();
        });

        QTRY_VERIFY_WITH_TIMEOUT(calls.load() > 2000, 60000);
        // Takes the callback out and puts it back while producers are using it, which exercises
        // the switch under load.
        DiagnosticLogger::setRemoteSink({});
        DiagnosticLogger::setRemoteSink(forward);
        DiagnosticLogger::shutdown();
        const qint64 sizeAtShutdown = QFileInfo(DiagnosticLogger::logFilePath()).size();
        const qint64 callsAtShutdown = calls.load();
        // calls rises only after log() has returned, so at most four counted calls can have begun
        // before the count was read. With 5000 calls at that point the wait lasts until more than
        // 7000, nearly all of them begun after the stop.
        QTRY_VERIFY_WITH_TIMEOUT(calls.load() > callsAtShutdown + 2000, 60000);
        QCOMPARE(QFileInfo(DiagnosticLogger::logFilePath()).size(), sizeAtShutdown);

        const auto records = recordsOfAllFiles();
        QVERIFY(!records.isEmpty());
        // A line torn or mixed with another thread's text would fail to parse.
        for (const auto &record : records)
            QVERIFY(record.valid);
        QCOMPARE(records.first().event(), QStringLiteral("diagnostics_started"));
        QVERIFY(!LogLineParser::withEvent(records, QStringLiteral("race_record")).isEmpty());
        QVERIFY(forwarded.load() > 0);
    }
};

QTEST_GUILESS_MAIN(tst_DiagnosticLogRuntime)
#include "tst_DiagnosticLogRuntime.moc"
