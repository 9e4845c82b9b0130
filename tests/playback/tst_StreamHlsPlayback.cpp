#include "StreamTestRig.h"
#include "hlsproxy/HlsProxyServer.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/MediaFixtures.h"
#include "testsupport/RealPlayerEnvironment.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

using quorin::test::FixtureServer;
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

        // GStreamer's HTTP elements took the libsoup the client loaded (2.4), not libsoup 3, whose
        // teardown of a stream mid-read crashed now and then.
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY(mapped.contains("libsoup-2.4.so"));
        QVERIFY(!mapped.contains("libsoup-3.0.so"));
    }

    // Given the master's variants, GStreamer stepped up from the first on its own right after the
    // start, building a new decoder chain; the restore's seek landing while it was built left the
    // picture without a decoder. The player gets one rendition: the quality is the controller's.
    void aMasterAttachedAtAPositionPlaysOneRendition()
    {
        const QJsonObject fixture =
            MediaFixtures::entry(QStringLiteral("playback")).value(QStringLiteral("master")).toObject();
        const QString playlist = fixture.value(QStringLiteral("playlist")).toString();
        QVERIFY(!playlist.isEmpty());
        const QString folder = QStringLiteral("/media/") + playlist.section(u'/', 0, -2) + u'/';
        QString firstVariant;
        for (const QByteArray &line : MediaFixtures::readFile(playlist).split('\n')) {
            if (!line.trimmed().isEmpty() && !line.startsWith('#')) {
                firstVariant = folder + QString::fromUtf8(line.trimmed()).section(u'/', 0, -2) + u'/';
                break;
            }
        }
        QVERIFY(!firstVariant.isEmpty());

        QMediaPlayer player;
        QVideoSink sink;
        player.setVideoSink(&sink);
        int validFrames = 0;
        connect(&sink, &QVideoSink::videoFrameChanged, this,
                [&](const QVideoFrame &frame) { validFrames += frame.isValid(); });
        QSignalSpy errors(&player, &QMediaPlayer::errorOccurred);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);

        controller->attachStream(&player, origin->url(QStringLiteral("/media/") + playlist).toString(),
                                 QStringLiteral("lecture-master"), 8000);
        QTRY_VERIFY_WITH_TIMEOUT(!completed.isEmpty() || !errors.isEmpty() || !failures.isEmpty(), 90000);
        QCOMPARE(failures.size(), 0);
        QCOMPARE(errors.size(), 0);
        const int framesAtRestore = validFrames;
        QTRY_VERIFY_WITH_TIMEOUT(validFrames > framesAtRestore + 10 || !failures.isEmpty(), 60000);
        QCOMPARE(failures.size(), 0);
        QVERIFY2(qAbs(player.position() - 8000) <= 2500, QByteArray::number(player.position()).constData());

        int segments = 0;
        for (const FixtureServer::Request &request : origin->requests()) {
            if (!request.path.startsWith(folder.toUtf8()) || request.path.endsWith("master.m3u8") ||
                request.path.endsWith("key.bin"))
                continue;
            segments += request.path.endsWith(".ts");
            QVERIFY2(request.path.startsWith(firstVariant.toUtf8()), request.path.constData());
        }
        QVERIFY(segments > 0);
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
