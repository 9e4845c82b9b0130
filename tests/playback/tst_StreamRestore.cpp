#include "ScriptedPlayer.h"
#include "StreamTestRig.h"
#include "app/DiagnosticLogger.h"
#include "hlsproxy/HlsProxyServer.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

// Switching a player's stream and bringing it back to where the user was: the old proxy session
// ends before the new one starts, and the restore seeks, waits for playback to move and ends in
// the play or pause state the user wanted.
class tst_StreamRestore : public QObject, protected StreamTestRig
{
    Q_OBJECT

private:
    QString masterUrl() const { return origin->url(QStringLiteral("/master.m3u8")).toString(); }
    QString otherUrl() const { return origin->url(QStringLiteral("/other.m3u8")).toString(); }

    // A round trip through the proxy thread, then everything posted back.
    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            waitForProxyThread();
            QCoreApplication::sendPostedEvents();
        }
    }

    // The proxy reports the segment the player asked for, as it does on its thread.
    void reachSegment(qint64 startMs, qint64 endMs)
    {
        const QString session = controller->proxySessionId();
        const quint64 generation = controller->streamGeneration();
        QMetaObject::invokeMethod(
            server,
            [this, session, generation, startMs, endMs] {
                Q_EMIT server->segmentReached(session, generation, QStringLiteral("r"), startMs, endMs);
            },
            Qt::BlockingQueuedConnection);
        QCoreApplication::sendPostedEvents();
    }

    static void loaded(ScriptedPlayer &player, qint64 durationMs)
    {
        player.setReadStatus(QMediaPlayer::LoadedMedia);
        player.setReadDuration(durationMs);
        player.setReadSeekable(true);
    }

    QStringList stages() const
    {
        QStringList names;
        for (const auto &record : playbackRecords(QStringLiteral("restore_stage")))
            names.append(record.field(QStringLiteral("stage")));
        return names;
    }

    qsizetype indexOf(const QString &event, const QString &sessionId) const
    {
        const auto records = recorder->records();
        const QString fingerprint = DiagnosticLogger::fingerprint(sessionId);
        for (qsizetype index = 0; index < records.size(); ++index) {
            if (records.at(index).event == event &&
                records.at(index).field(QStringLiteral("session_fp")) == fingerprint)
                return index;
        }
        return -1;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startProxy(Records::Detailed)); }

    void init()
    {
        QVERIFY(openOrigin());
        StreamControllerSettings settings = handSettings();
        settings.readinessTimeoutMs = 60000;
        settings.stageTimeoutMs = 60000;
        settings.advancementTimeoutMs = 60000;
        settings.restoreDeadlineMs = 600000;
        makeController(settings);
    }

    void cleanup()
    {
        controller.reset();
        QVERIFY(closeOrigin());
    }

    void aSwitchWaitsForTheOldSessionToStop()
    {
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));
        const QString old = controller->proxySessionId();
        controller->switchStream(&player, otherUrl(), QStringLiteral("lec-1"), 5000);

        const auto switches = playbackRecords(QStringLiteral("quality_switch"));
        QCOMPARE(switches.size(), 1);
        const auto raised = playbackRecords(QStringLiteral("restore_generation_changed"));
        QCOMPARE(raised.size(), 1);
        QCOMPARE(raised.first().fields.value(QStringLiteral("generation")).toULongLong(), 2ULL);
        QVERIFY(controller->proxySessionId().isEmpty());
        settle();

        const QString fresh = controller->proxySessionId();
        QVERIFY(!fresh.isEmpty() && fresh != old);
        QVERIFY(indexOf(QStringLiteral("session_stopped"), old) >= 0);
        QVERIFY(indexOf(QStringLiteral("session_started"), fresh) >
                indexOf(QStringLiteral("session_stopped"), old));
        QCOMPARE(controller->attachedSourceUrl(), otherUrl());
        QCOMPARE(controller->restoreTarget(), qint64(5000));
    }

    void aSecondSwitchDuringTheWaitReplacesTheTarget()
    {
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));
        const int started = int(recorder->withEvent(QStringLiteral("session_started")).size());
        controller->switchStream(&player, masterUrl(), QStringLiteral("lec-1"), 5000);
        controller->switchStream(&player, otherUrl(), QStringLiteral("lec-1"), 8000);
        settle();

        QCOMPARE(int(recorder->withEvent(QStringLiteral("session_started")).size()), started + 1);
        QCOMPARE(controller->attachedSourceUrl(), otherUrl());
        QCOMPARE(controller->restoreTarget(), qint64(8000));
    }

    void aSwitchWithoutASessionBeginsOnTheNextTurn()
    {
        ScriptedPlayer player;
        controller->switchStream(&player, masterUrl(), QStringLiteral("lec-1"), 3000);
        QVERIFY(controller->proxySessionId().isEmpty());
        QCoreApplication::sendPostedEvents();
        QVERIFY(!controller->proxySessionId().isEmpty());
        QCOMPARE(controller->restoreTarget(), qint64(3000));
    }

    void aFixedQualitySwitchesAtTheStablePosition()
    {
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));
        QSignalSpy quality(controller.get(), &StreamController::qualityStateChanged);
        controller->selectQuality(&player, QStringLiteral("720p"), otherUrl(), QStringLiteral("lec-1"),
                                  12000);
        QVERIFY(!controller->autoQualityOn());
        QCOMPARE(controller->requestedQuality(), QStringLiteral("720p"));
        QCOMPARE(quality.size(), 1);
        settle();
        QCOMPARE(controller->attachedSourceUrl(), otherUrl());
        QCOMPARE(controller->restoreTarget(), qint64(12000));
    }

    void autoOnThePlayingStreamDoesNotSwitch_data()
    {
        QTest::addColumn<QString>("label");
        QTest::newRow("lower") << "auto";
        QTest::newRow("upper") << "AUTO";
    }

    void autoOnThePlayingStreamDoesNotSwitch()
    {
        QFETCH(QString, label);
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));
        controller->selectQuality(&player, QStringLiteral("720p"), otherUrl(), QStringLiteral("lec-1"), 0);
        settle();
        controller->selectQuality(&player, label, otherUrl(), QStringLiteral("lec-1"), 0);
        QVERIFY(controller->autoQualityOn());
        QCOMPARE(controller->requestedQuality(), QStringLiteral("Auto"));
        QCOMPARE(playbackRecords(QStringLiteral("quality_switch")).size(), 1);
    }

    void theSeekTarget_data()
    {
        QTest::addColumn<qint64>("target");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<QStringList>("seeks");
        QTest::newRow("start") << qint64(0) << qint64(60000) << QStringList{};
        QTest::newRow("inside") << qint64(30000) << qint64(60000) << QStringList{"setPosition:30000"};
        QTest::newRow("past the end") << qint64(90000) << qint64(60000) << QStringList{"setPosition:60000"};
    }

    void theSeekTarget()
    {
        QFETCH(qint64, target);
        QFETCH(qint64, duration);
        QFETCH(QStringList, seeks);
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), target);
        player.commands.clear();
        loaded(player, duration);
        QCOMPARE(player.commandsNamed(QStringLiteral("setPosition")), seeks);
        QCOMPARE(stages(), (QStringList{"readiness", "seek_issued", "seek_confirmed"}));
    }

    void aResumedRestoreCompletesWhenPlaybackMoves()
    {
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 60000);
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        loaded(player, 120000);
        QVERIFY(player.commands.contains(QStringLiteral("play")));
        player.showFrame();
        player.setReadPosition(60010);
        QCOMPARE(completed.size(), 0); // not more than 20 ms past the base
        player.setReadPosition(60030);
        QCOMPARE(completed.size(), 0); // the source was not reached
        reachSegment(58000, 64000);
        player.showFrame();
        player.setReadPosition(60050);
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed.first().first().toLongLong(), 60000LL);
        QCOMPARE(stages(),
                 (QStringList{"readiness", "seek_issued", "seek_confirmed", "advancement", "complete"}));
        QVERIFY(!controller->restoring());
        QVERIFY(controller->intended());
        QCOMPARE(playbackRecords(QStringLiteral("quality_switch_complete")).size(), 1);
    }

    void aPausedRestorePausesOnce()
    {
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"), 0);
        controller->pause(&player);
        player.commands.clear();
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        reachSegment(0, 6000);
        loaded(player, 60000);
        player.showFrame();
        player.setReadPosition(100);
        // A paused player reports nothing more; the sampling tick sees the state.
        sampleAfter(100);
        QCOMPARE(player.commandsNamed(QStringLiteral("pause")).size(), 1);
        QCOMPARE(completed.size(), 1);
        QVERIFY(!controller->intended());
    }
};

QTEST_MAIN(tst_StreamRestore)
#include "tst_StreamRestore.moc"
