/*
 * Drives a real QMediaPlayer through the local HLS proxy against a fixture origin and checks what
 * the stream controller makes of it. Each test builds a player, puts signal spies on the shared
 * controller, attaches a stream, then waits on the event loop until a spy, a record or the player
 * shows the expected outcome. Positions come from the player, session ids from the controller, and
 * the order of session events from the recorded log. The proxy is started once for the class,
 * while the origin is opened and closed around each test, so responses have to be set inside the
 * test and before its attach.
 */
#include "../hlsproxy/RealPlayerRun.h"
#include "StreamTestRig.h"
#include "app/DiagnosticLogger.h"
#include "hlsproxy/HlsProxyServer.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/MediaFixtures.h"
#include "testsupport/RealPlayerEnvironment.h"

#include <QGuiApplication>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using quorin::test::FixtureServer;
using quorin::test::MediaFixtures;
using quorin::test::RealPlayer;

// A real media player through the proxy, driven by the stream controller: the position restored
// after a fresh attach and across a quality switch, a transport hiccup recovered on its own, and
// a refusal that ends playback.
//
// The position tests start on one rendition of the fixture master: GStreamer 1.22's own
// adaptive switch inside the master, after a seek, sometimes finds no decoder for the new
// rendition's caps and ends playback with an error that is not the controller's.
class tst_StreamSwitchPlayback : public QObject, protected StreamTestRig
{
    Q_OBJECT

private:
    // Allowed distance on either side of a target, since the player may already have played on
    // when its position is read. A target of 4000 accepts 1500 to 6500.
    static constexpr qint64 ToleranceMs = 2500;
    const QString lecture = QStringLiteral("lecture-master");

    // Drops the file name from the fixture's playlist path and puts the origin's media prefix in
    // front: "a/b/master.m3u8" gives "/media/a/b/". The trailing slash matters, as the callers
    // append names directly. A missing fixture entry raises no error here; it yields "/media//",
    // and requests built on it fail later.
    static QString fixtureFolder()
    {
        const QString playlist = MediaFixtures::entry(QStringLiteral("playback"))
                                     .value(QStringLiteral("master"))
                                     .toObject()
                                     .value(QStringLiteral("playlist"))
                                     .toString();
        return QStringLiteral("/media/") + playlist.section(u'/', 0, -2) + u'/';
    }
    QString masterUrl() const
    {
        return origin->url(fixtureFolder() + QStringLiteral("master.m3u8")).toString();
    }
    // The label doubles as the folder name, so it has to match the fixture's layout as well as the
    // quality name given to the controller.
    QString renditionUrl(const QString &label) const
    {
        return origin->url(fixtureFolder() + label + QStringLiteral("/index.m3u8")).toString();
    }
    // Indexes count from 0 and are padded to three digits: label "240p" and index 2 give
    // "240p/segment002.ts" under the fixture folder.
    static QString segmentPath(const QString &label, int index)
    {
        return fixtureFolder() + label + QStringLiteral("/segment%1.ts").arg(index, 3, 10, QLatin1Char('0'));
    }

    // What a failure spy caught, for the message of a check that expected none.
    static QByteArray shown(const QSignalSpy &failures)
    {
        // Reads three arguments from each caught signal, so the spy must watch a signal with at
        // least three; playbackFailure is the one passed here.
        QStringList texts;
        for (const QList<QVariant> &failure : failures)
            texts.append(failure.at(0).toString() + u'/' + failure.at(1).toString() + u'/' +
                         failure.at(2).toString());
        return texts.join(u", ").toUtf8();
    }

    // Frames keep coming and the position moves on from where it is now.
    static bool playsOn(RealPlayer &real)
    {
        // Both values are taken at the call, so only progress from now on counts. Frames and
        // position must both advance: from 40 frames at 4000 ms, it takes at least 51 frames and a
        // position above 4300. It gives up with false after 60 seconds.
        const int frames = real.validFrames;
        const qint64 position = real.player.position();
        return QTest::qWaitFor(
            [&] { return real.validFrames > frames + 10 && real.player.position() > position + 300; }, 60000);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startProxy(Records::Detailed)); }

    // Qt Test runs this before each test function and each data row, and skips the test body if it
    // fails. The matching cleanup runs even after a failed test.
    void init() { QVERIFY(openMediaOrigin()); }

    void cleanup() { QVERIFY(closeMediaOrigin()); }

    void aFreshAttachRestoresItsPosition()
    {
        RealPlayer real;
        // The spies come before the attach because a QSignalSpy records only what is emitted after
        // it is made.
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        controller->attachStream(&real.player, renditionUrl(QStringLiteral("240p")), lecture, 4000);

        // A failure ends the wait too, so a broken run reports its cause at once instead of after
        // 60 seconds. The check after it tells the two outcomes apart.
        QTRY_VERIFY2_WITH_TIMEOUT(!completed.isEmpty() || !failures.isEmpty(),
                                  "the restore never completed: " + playbackStory(), 60000);
        QVERIFY2(failures.isEmpty(), shown(failures).constData());
        QVERIFY2(qAbs(real.player.position() - 4000) <= ToleranceMs,
                 qPrintable(QString::number(real.player.position())));
        QVERIFY(playsOn(real));
        QCOMPARE(real.player.playbackState(), QMediaPlayer::PlayingState);
        QCOMPARE(real.errors, 0);
        // Checked a second time because a failure could also arrive while playsOn was waiting,
        // after the restore had completed.
        QVERIFY2(failures.isEmpty(), shown(failures).constData());
        // A failed check returns from the test before this line; the player is then ended by its
        // destructor instead.
        real.player.stop();
    }

    void aQualityChoiceKeepsThePosition()
    {
        RealPlayer real;
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        controller->attachStream(&real.player, renditionUrl(QStringLiteral("240p")), lecture, 2000);
        QTRY_VERIFY2_WITH_TIMEOUT(!completed.isEmpty() || !failures.isEmpty(),
                                  "the restore never completed: " + playbackStory(), 60000);
        QVERIFY2(failures.isEmpty(), shown(failures).constData());
        QVERIFY(playsOn(real));
        const QString oldSession = controller->proxySessionId();

        // Read before the choice is made, because the switch replaces the source and the player's
        // own position no longer tells where the viewer was.
        const qint64 switchedAt = real.player.position();
        controller->selectQuality(&real.player, QStringLiteral("360p"), renditionUrl(QStringLiteral("360p")),
                                  lecture);
        // The spy still holds the completion of the first attach, so the switch's own restore is
        // the second one.
        QTRY_VERIFY2_WITH_TIMEOUT(completed.size() == 2 || !failures.isEmpty(),
                                  "the switch's restore never completed: " + playbackStory(), 60000);
        QVERIFY2(failures.isEmpty(), shown(failures).constData());

        const QString newSession = controller->proxySessionId();
        QVERIFY2(!newSession.isEmpty(), "no proxy session after the switch");
        QVERIFY2(newSession != oldSession, "the switch kept the old proxy session");
        QCOMPARE(controller->attachedSourceUrl(), renditionUrl(QStringLiteral("360p")));
        // Establishes that the stop was recorded before its index is compared. Without this, a
        // negative index for a missing stop would let the order check below pass on a start alone.
        QVERIFY(indexOf(QStringLiteral("session_stopped"), oldSession) >= 0);
        QVERIFY(indexOf(QStringLiteral("session_started"), newSession) >
                indexOf(QStringLiteral("session_stopped"), oldSession));
        // The position the controller reports and the one the player really has are checked
        // separately, as either could be wrong alone.
        QVERIFY2(qAbs(completed.last().first().toLongLong() - switchedAt) <= ToleranceMs,
                 qPrintable(QString::number(completed.last().first().toLongLong())));
        QVERIFY2(qAbs(real.player.position() - switchedAt) <= ToleranceMs,
                 qPrintable(
                     QStringLiteral("%1 after a switch at %2").arg(real.player.position()).arg(switchedAt)));
        QCOMPARE(controller->playingRendition(), QStringLiteral("360p"));
        QVERIFY(playsOn(real));
        QCOMPARE(real.errors, 0);
        QVERIFY2(failures.isEmpty(), shown(failures).constData());
        real.player.stop();
    }

    // A seek while a quality switch is still loading, and one before a lecture's duration is known:
    // the player plays from the seek's target, and no restore times out.
    void aSeekWhileLoadingPlaysFromItsTarget_data()
    {
        QTest::addColumn<bool>("duringASwitch");
        QTest::newRow("during a quality switch") << true;
        QTest::newRow("before the duration is known") << false;
    }

    void aSeekWhileLoadingPlaysFromItsTarget()
    {
        QFETCH(bool, duringASwitch);
        constexpr qint64 TargetMs = 8000;
        RealPlayer real;
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        if (duringASwitch) {
            controller->attachStream(&real.player, renditionUrl(QStringLiteral("240p")), lecture, 0);
            QTRY_VERIFY2_WITH_TIMEOUT(!completed.isEmpty() || !failures.isEmpty(),
                                      "the restore never completed: " + playbackStory(), 60000);
            QVERIFY2(failures.isEmpty(), shown(failures).constData());
            QVERIFY(playsOn(real));
            controller->selectQuality(&real.player, QStringLiteral("360p"),
                                      renditionUrl(QStringLiteral("360p")), lecture);
            // The new stream is the player's, and still loading.
            QTRY_VERIFY_WITH_TIMEOUT(controller->attachedSourceUrl() == renditionUrl(QStringLiteral("360p")),
                                     60000);
        } else {
            // No wait follows here, so the seek comes before the event loop has had a chance to
            // load the stream.
            controller->attachStream(&real.player, renditionUrl(QStringLiteral("240p")), lecture, 0);
        }
        // These two checks guard the premise: if the stream had already loaded, the seek would be
        // an ordinary one and the case would prove nothing.
        QVERIFY(controller->restoring());
        QVERIFY(real.player.duration() <= 0);
        // In the switch row the first attach has already completed a restore, so the wait below
        // looks for growth rather than a fixed count.
        const qsizetype restoresBefore = completed.size();

        controller->seek(&real.player, TargetMs);

        QTRY_VERIFY2_WITH_TIMEOUT(completed.size() > restoresBefore || !failures.isEmpty(),
                                  "the restore never completed: " + playbackStory(), 60000);
        QVERIFY2(failures.isEmpty(), shown(failures).constData());
        // The reported target must be exactly 8000, not the place the restore began with; only the
        // player's own position gets the tolerance.
        QCOMPARE(completed.last().first().toLongLong(), TargetMs);
        QVERIFY2(qAbs(real.player.position() - TargetMs) <= ToleranceMs,
                 qPrintable(QString::number(real.player.position())));
        QVERIFY(playsOn(real));
        QCOMPARE(real.player.playbackState(), QMediaPlayer::PlayingState);
        QVERIFY(playbackRecords(QStringLiteral("restore_timeout")).isEmpty());
        QCOMPARE(real.errors, 0);
        real.player.stop();
    }

    // The first segment of each rendition fails once, before anything was delivered (so no
    // prefetch can take that answer), then plays: the failure sets a rebuild of the stream going,
    // while the proxy holds the player's request and asks again. Whichever comes first mends it:
    // the rebuild, or the segment the proxy's next try brings, which calls the rebuild off.
    void aTransportHiccupIsRecovered()
    {
        // Both renditions are set up because the master playlist leaves the choice to the player.
        // The mid(7) strips the seven characters of "/media/", turning the origin's path into one
        // relative to the fixture folder.
        for (const QString &label : {QStringLiteral("240p"), QStringLiteral("360p")}) {
            const QByteArray segment = MediaFixtures::readFile(segmentPath(label, 0).mid(7));
            QVERIFY(!segment.isEmpty());
            origin->setResponses(
                segmentPath(label, 0),
                {FixtureServer::Response(503), FixtureServer::Response(200, segment, "video/mp2t")});
        }
        RealPlayer real;
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        controller->attachStream(&real.player, masterUrl(), lecture, 0);

        // Waits for the recovery record first; playback alone would not show that the failure had
        // ever reached the controller.
        QTRY_VERIFY2_WITH_TIMEOUT(
            !playbackRecords(QStringLiteral("automatic_transport_recovery")).isEmpty() || !failures.isEmpty(),
            "no transport recovery: " + playbackStory(), 60000);
        QTRY_VERIFY2_WITH_TIMEOUT((real.player.position() > 3000 && real.validFrames > 50) ||
                                      !failures.isEmpty(),
                                  "at " + QByteArray::number(real.player.position()) + " ms with " +
                                      QByteArray::number(real.validFrames) + " frames",
                                  90000);
        QVERIFY2(failures.isEmpty(), shown(failures).constData());
        QVERIFY(!completed.isEmpty());
        // Either outcome satisfies the sum: a cleared connection cache marks the rebuild, a
        // cancelled record marks the recovery called off.
        QVERIFY(recorder->withEvent(QStringLiteral("connection_cache_cleared")).size() +
                    playbackRecords(QStringLiteral("automatic_transport_recovery_cancelled")).size() >=
                1);
        QVERIFY(playsOn(real));
        real.player.stop();
    }

    // A real QMediaPlayer announces its destruction to no one (its destructor drops its
    // connections first), so the controller must still hear of it and end the session.
    void aDestroyedPlayerEndsItsSession()
    {
        // Held by pointer so that the player can be destroyed in mid-test while the controller and
        // the spies live on.
        auto real = std::make_unique<RealPlayer>();
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        controller->attachStream(&real->player, renditionUrl(QStringLiteral("240p")), lecture, 0);
        QTRY_VERIFY2_WITH_TIMEOUT(!completed.isEmpty() || !failures.isEmpty(),
                                  "the restore never completed: " + playbackStory(), 60000);
        QVERIFY2(failures.isEmpty(), shown(failures).constData());
        // Copied while the stream is live, since the controller's own id is expected to be empty
        // once the player is gone.
        const QString live = controller->proxySessionId();
        QVERIFY(!live.isEmpty());

        // The checks below follow without a wait, so the controller has to finish its clearing
        // before the destructor returns.
        real.reset();

        QVERIFY(controller->proxySessionId().isEmpty());
        QVERIFY(controller->attachedSourceUrl().isEmpty());
        QVERIFY(!controller->intended());
        QVERIFY(server->sessionState(live) != HlsProxyServer::SessionState::Active);
    }

    void aRefusedSegmentEndsPlayback()
    {
        // Index 2 is the third segment, so the two before it are still served normally. Both
        // renditions refuse it, whichever one the player is on by then.
        for (const QString &label : {QStringLiteral("240p"), QStringLiteral("360p")})
            origin->setResponse(segmentPath(label, 2),
                                FixtureServer::Response(403, "denied", "text/plain")
                                    .withHeader("X-Quorin-Error-Code", "course_access_denied"));
        RealPlayer real;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        controller->attachStream(&real.player, masterUrl(), lecture, 0);

        QTRY_VERIFY_WITH_TIMEOUT(!failures.isEmpty(), 90000);
        // One refusal must be reported once, even though the proxy and the player could both
        // notice it.
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().at(0).toString(), QStringLiteral("access_denied"));
        QCOMPARE(failures.first().at(1).toString(), QStringLiteral("upstream_backend"));
        // Ending playback means more than a stopped player: the source, the proxy session and the
        // intention to play must all be gone.
        QCOMPARE(real.player.playbackState(), QMediaPlayer::StoppedState);
        QVERIFY(real.player.source().isEmpty());
        QVERIFY(controller->proxySessionId().isEmpty());
        QVERIFY(!controller->intended());
    }
};

int main(int argc, char **argv)
{
    // Has to run before the application object, so that what it prepares is in place when Qt
    // starts up.
    quorin::test::prepareRealPlayerEnvironment();
    QGuiApplication application(argc, argv);
    // Declared after the application, so it is destroyed first, while Qt is still running. The
    // result of qExec becomes the exit code, which is 0 when no test failed.
    tst_StreamSwitchPlayback test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_StreamSwitchPlayback.moc"
