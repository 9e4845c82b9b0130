#include "../hlsproxy/RealPlayerRun.h"
#include "playback/PipelineStateProbe.h"
#include "playback/PlayerPort.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/MediaFixtures.h"
#include "testsupport/RealPlayerEnvironment.h"

#include <QGuiApplication>
#include <QTest>
#include <memory>

using quorin::test::FixtureServer;
using quorin::test::MediaFixtures;
using quorin::test::RealPlayer;

namespace {

const QString kHeld = QStringLiteral("/held.mp4");
const QString kFree = QStringLiteral("/free.mp4");

// What the player's port says once the player has handled everything so far.
bool changingOnceHandled(PlayerPort *port)
{
    QCoreApplication::processEvents();
    return port->changingState();
}

} // namespace

// The probe reads the pipeline of the player whose source it saw set, through Qt 6.4's own
// player: a change is under way exactly while the pipeline cannot finish it for want of media,
// which a seek given then would wait for.
class tst_PipelineStateProbe : public QObject
{
    Q_OBJECT

    FixtureServer server{FixtureServer::Transport::PlainHttp};

    // Held: an answer of the path waits until it is released.
    void serve(const QString &path, bool held)
    {
        const QByteArray lecture = MediaFixtures::readFile(QStringLiteral("playback/mp4/lecture.mp4"));
        server.setHandler(path, [lecture, held](const FixtureServer::Request &) {
            FixtureServer::Response response(200, lecture, "video/mp4");
            response.held = held;
            return response;
        });
    }

    // Waits until a request of the path beyond the first is held by the server.
    bool heldAgain(const QString &path, int requestsBefore)
    {
        return QTest::qWaitFor([&] { return server.requestCount(path) > requestsBefore; }, 30000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        server.setRangeSupport(true);
        QVERIFY(server.listen());
    }

    void aChangeIsUnderWayWhileThePipelineCannotFinishIt()
    {
        serve(kHeld, true);
        RealPlayer real;
        PlayerPort *port = PlayerPort::of(&real.player);
        QVERIFY(!port->changingState());

        // The first preroll: under way until the media comes.
        port->setSource(server.url(kHeld));
        QVERIFY(heldAgain(kHeld, 0));
        QVERIFY2(changingOnceHandled(port), "the first preroll was held, yet no change was under way");
        server.release(kHeld);
        QTRY_COMPARE_WITH_TIMEOUT(real.player.mediaStatus(), QMediaPlayer::LoadedMedia, 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(!port->changingState(), "the first preroll never ended", 60000);
        port->pause();
        QTRY_VERIFY2_WITH_TIMEOUT(!port->changingState(), "the pause never ended", 60000);

        // A paused seek's preroll, each time: under way until its media comes.
        for (const qint64 target : {6000, 2000, 9000}) {
            const int requestsBefore = server.requestCount(kHeld);
            server.holdAgain(kHeld);
            port->setPosition(target);
            QVERIFY2(heldAgain(kHeld, requestsBefore),
                     qPrintable(QStringLiteral("no request for %1").arg(target)));
            QVERIFY2(changingOnceHandled(port),
                     qPrintable(
                         QStringLiteral("the seek to %1 was held, yet no change was under way").arg(target)));
            server.release(kHeld);
            QTRY_VERIFY2_WITH_TIMEOUT(
                !port->changingState(),
                qPrintable(
                    QStringLiteral("the seek to %1 was released, yet its change never ended").arg(target)),
                60000);
            QCOMPARE(real.player.playbackState(), QMediaPlayer::PausedState);
        }
        port->play();
        QTRY_VERIFY2_WITH_TIMEOUT(real.player.position() > 9500,
                                  qPrintable(QStringLiteral("at %1 ms, state %2")
                                                 .arg(real.player.position())
                                                 .arg(int(real.player.playbackState()))),
                                  60000);
        QVERIFY(!port->changingState());
        port->stop();
        QCOMPARE(real.errors, 0);
    }

    // Each player's port reads its own pipeline, and a pipeline gone reads as no change.
    void eachPlayerReadsItsOwnPipeline()
    {
        serve(kHeld, true);
        serve(kFree, false);
        server.holdAgain(kHeld);
        auto held = std::make_unique<RealPlayer>();
        RealPlayer free;
        PlayerPort *heldPort = PlayerPort::of(&held->player);
        PlayerPort *freePort = PlayerPort::of(&free.player);
        const int heldBefore = server.requestCount(kHeld);
        heldPort->setSource(server.url(kHeld));
        freePort->setSource(server.url(kFree));
        QTRY_COMPARE_WITH_TIMEOUT(free.player.mediaStatus(), QMediaPlayer::LoadedMedia, 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(!freePort->changingState(), "the free player's preroll never ended", 60000);
        QVERIFY(heldAgain(kHeld, heldBefore));
        QVERIFY(changingOnceHandled(heldPort));

        // Given a source again, a player keeps its pipeline.
        freePort->setSource(QUrl());
        freePort->setSource(server.url(kFree));
        QTRY_COMPARE_WITH_TIMEOUT(free.player.mediaStatus(), QMediaPlayer::LoadedMedia, 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(!freePort->changingState(), "the free player's preroll never ended", 60000);
        QVERIFY(changingOnceHandled(heldPort));

        // A probe left with a pipeline gone reads no change.
        PipelineStateProbe probe;
        QVERIFY(!probe.changingState());
        held->player.setSource(QUrl());
        probe.capture([&] { held->player.setSource(server.url(kHeld)); });
        QVERIFY(probe.noted());
        QVERIFY(probe.changingState());
        held.reset();
        QVERIFY(!probe.changingState());
        server.release(kHeld);
        free.player.stop();
    }
};

int main(int argc, char **argv)
{
    quorin::test::prepareRealPlayerEnvironment();
    QGuiApplication application(argc, argv);
    tst_PipelineStateProbe test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_PipelineStateProbe.moc"
