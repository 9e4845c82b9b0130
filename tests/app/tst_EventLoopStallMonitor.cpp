/*
 * Feeds EventLoopStallMonitor a clock that moves only by hand and checks which late ticks it
 * reports, and how. The stall handler and the logger's remote sink both append to m_sequence, so
 * one list shows what each received and that the handler comes first. init and cleanup start and
 * stop the logger around each data row, and reportsLateTicks also reads the log file back.
 */
#include "app/DiagnosticLogger.h"
#include "app/EventLoopStallMonitor.h"
#include "testsupport/LogLineParser.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using quorin::test::LogLineParser;

class tst_EventLoopStallMonitor : public QObject
{
    Q_OBJECT

private:
    // The monitor's clock in milliseconds. Real time spent in a test never counts as lateness.
    qint64 m_now = 0;
    QStringList m_sequence; // what reached the stall handler and the log, in order

    // Both callbacks use this object's members, so a monitor must not run on after it is
    // destroyed.
    EventLoopStallMonitor *makeMonitor()
    {
        return new EventLoopStallMonitor(
            [this] { return m_now; },
            [this](qint64 stallMs) { m_sequence.append(QStringLiteral("noted %1").arg(stallMs)); }, this);
    }

private Q_SLOTS:
    void init()
    {
        m_now = 1000;
        m_sequence.clear();
        // Done before the logger starts, so that the file parsed later holds the stalls of this
        // row alone. A folder that does not exist yet counts as removed.
        QVERIFY(QDir(QFileInfo(DiagnosticLogger::logFilePath()).absolutePath()).removeRecursively());
        DiagnosticLogger::setRemoteSink([this](const QString &category, const QString &level,
                                               const QString &event, const QVariantMap &fields, bool) {
            if (event == QLatin1String("event_loop_stall")) {
                m_sequence.append(
                    QStringLiteral("logged %1 %2 %3")
                        .arg(category, level, fields.value(QStringLiteral("duration_ms")).toString()));
            }
        });
        DiagnosticLogger::initialize();
    }

    void cleanup()
    {
        DiagnosticLogger::shutdown();
        DiagnosticLogger::setRemoteSink({});
    }

    // The reported stall is the gap less 100 ms, and it must exceed 250 ms: a gap of 350 gives 250
    // and stays silent, while 351 gives 251 and is reported.
    void reportsLateTicks_data()
    {
        QTest::addColumn<QList<qint64>>("gaps");
        QTest::addColumn<QStringList>("sequence");
        QTest::newRow("350 ms") << QList<qint64>{350} << QStringList();
        QTest::newRow("351 ms") << QList<qint64>{351}
                                << QStringList{QStringLiteral("noted 251"),
                                               QStringLiteral("logged gui warning 251")};
        QTest::newRow("1100 ms") << QList<qint64>{1100}
                                 << QStringList{QStringLiteral("noted 1000"),
                                                QStringLiteral("logged gui warning 1000")};
        // The gaps are 200, 200, 0 and 300 ms late, so only the last is reported. Measured from
        // the start instead, the last tick would be 1000 ms late.
        QTest::newRow("each tick from the one before")
            << QList<qint64>{300, 300, 100, 400}
            << QStringList{QStringLiteral("noted 300"), QStringLiteral("logged gui warning 300")};
    }

    void reportsLateTicks()
    {
        QFETCH(QList<qint64>, gaps);
        QFETCH(QStringList, sequence);

        EventLoopStallMonitor *monitor = makeMonitor();
        monitor->start(); // the first tick measures from here
        for (const qint64 gap : gaps) {
            m_now += gap;
            monitor->tick();
        }
        QCOMPARE(m_sequence, sequence);

        // The log is closed before it is parsed; cleanup then calls shutdown a second time.
        DiagnosticLogger::shutdown();
        const auto stalls = LogLineParser::withEvent(
            LogLineParser::parseFile(DiagnosticLogger::logFilePath()), QStringLiteral("event_loop_stall"));
        // Each stall adds two entries to the sequence, one noted and one logged, but one line to
        // the file.
        QCOMPARE(stalls.size(), sequence.size() / 2);
        for (const auto &stall : stalls) {
            QCOMPARE(stall.value(QStringLiteral("category")), QStringLiteral("gui"));
            QCOMPARE(stall.value(QStringLiteral("level")), QStringLiteral("warning"));
            QVERIFY(sequence.contains(QStringLiteral("noted ") + stall.value(QStringLiteral("duration_ms"))));
        }
    }

    void timerDrivesTheTicks()
    {
        EventLoopStallMonitor *monitor = makeMonitor();
        monitor->start();
        // The first tick of the real timer sees a gap of 500 and reports 400. value(0) gives an
        // empty string while the list is empty, so the polling can begin before any tick.
        m_now += 500;
        QTRY_COMPARE_WITH_TIMEOUT(m_sequence.value(0), QStringLiteral("noted 400"), 60000);
    }
};

QTEST_GUILESS_MAIN(tst_EventLoopStallMonitor)
#include "tst_EventLoopStallMonitor.moc"
