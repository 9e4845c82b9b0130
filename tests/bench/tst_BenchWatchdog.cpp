#include <QProcess>
#include <QTest>

// A bench's outer limit: a run caught in a wait that never ends is ended with a failure that names
// the step; a run whose steps end in time finishes as it would without it.
class tst_BenchWatchdog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aHungStepEndsTheRunWithAFailure()
    {
        QProcess run;
        run.start(QStringLiteral(QUORIN_WATCHDOG_PROBE), {QStringLiteral("hang")});
        // Ended by the probe's own one-second limit; this bound only ends a failing run.
        QVERIFY(run.waitForFinished(120000));
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 3);
        const QByteArray errors = run.readAllStandardError();
        QVERIFY2(errors.contains("bench_watchdog_probe: FAILED: the hung step did not end within 1 s"),
                 errors.constData());
        QVERIFY(!run.readAllStandardOutput().contains("finished"));
    }

    void aRunThatEndsInTimeFinishes()
    {
        QProcess run;
        run.start(QStringLiteral(QUORIN_WATCHDOG_PROBE), {QStringLiteral("finish")});
        QVERIFY(run.waitForFinished(120000));
        QCOMPARE(run.exitCode(), 0);
        QCOMPARE(run.readAllStandardOutput(), QByteArray("finished\n"));
        QCOMPARE(run.readAllStandardError(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(tst_BenchWatchdog)
#include "tst_BenchWatchdog.moc"
