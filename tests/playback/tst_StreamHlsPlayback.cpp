#include "StreamTestRig.h"
#include "hlsproxy/HlsProxyServer.h"
#include "testsupport/MediaFixtures.h"
#include "testsupport/RealPlayerEnvironment.h"

#include <QGuiApplication>
#include <QJsonObject>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

using quorin::test::MediaFixtures;

// A real media player plays a fixture lecture that the stream controller attaches through the
// proxy, and the controller's commands and telemetry follow what the player does.
class tst_StreamHlsPlayback : public QObject, protected StreamTestRig
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(startProxy(Records::Detailed)); }

    void init()
    {
        QVERIFY(openOrigin());
        origin->serveDirectory(QStringLiteral("/media/"), MediaFixtures::path(QStringLiteral(".")));
        // Production timings on the real clock.
        controller = std::make_unique<StreamController>(StreamControllerSettings{});
    }

    void cleanup()
    {
        controller.reset();
        QVERIFY(closeOrigin(30000));
    }

    void playsPausesAndSeeks()
    {
        const QJsonObject fixture =
            MediaFixtures::entry(QStringLiteral("playback")).value(QStringLiteral("master")).toObject();
        const QString playlist = fixture.value(QStringLiteral("playlist")).toString();
        QVERIFY(!playlist.isEmpty());

        QMediaPlayer player;
        QVideoSink sink;
        player.setVideoSink(&sink);
        int validFrames = 0;
        connect(&sink, &QVideoSink::videoFrameChanged, this,
                [&](const QVideoFrame &frame) { validFrames += frame.isValid(); });
        QSignalSpy errors(&player, &QMediaPlayer::errorOccurred);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        bool proxySawPlaying = false;

        controller->attachStream(&player, origin->url(QStringLiteral("/media/") + playlist).toString(),
                                 QStringLiteral("lecture-master"));
        const QString sessionId = controller->proxySessionId();
        QVERIFY(!sessionId.isEmpty());
        const auto proxyPlaying = [&] {
            const std::optional<bool> playing = server->playbackState(sessionId).playing;
            proxySawPlaying = proxySawPlaying || playing.value_or(false);
            return playing.value_or(false);
        };

        QTRY_VERIFY_WITH_TIMEOUT(((void)proxyPlaying(), player.position() > 3000 && validFrames > 50) ||
                                     !errors.isEmpty() || !failures.isEmpty(),
                                 90000);
        QCOMPARE(errors.size(), 0);
        QCOMPARE(failures.size(), 0);
        QVERIFY(validFrames > 50);
        QTRY_VERIFY_WITH_TIMEOUT(controller->bufferedRangeKnown(), 20000);
        QTRY_VERIFY(proxyPlaying());
        QVERIFY(proxySawPlaying);
        int firstFrames = 0;
        for (const auto &record : playbackRecords(QStringLiteral("cold_start_milestone")))
            firstFrames += record.field(QStringLiteral("milestone")) == QLatin1String("first_decoded_frame");
        QCOMPARE(firstFrames, 1);

        controller->pause(&player);
        QTRY_COMPARE(server->playbackState(sessionId).playing, std::optional<bool>(false));
        QVERIFY(!controller->intended());

        controller->seek(&player, 6000);
        controller->play(&player);
        const int framesBefore = validFrames;
        QTRY_VERIFY_WITH_TIMEOUT(validFrames > framesBefore + 10 && qAbs(player.position() - 6000) <= 2500,
                                 60000);
        QTRY_VERIFY(proxyPlaying());
        QCOMPARE(errors.size(), 0);
        QCOMPARE(failures.size(), 0);
        player.stop();
    }
};

int main(int argc, char **argv)
{
    quorin::test::prepareRealPlayerEnvironment();
    QGuiApplication application(argc, argv);
    tst_StreamHlsPlayback test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_StreamHlsPlayback.moc"
