/*
 * Plays fixture HLS streams in a real QMediaPlayer and checks what the player, the stream
 * controller, the proxy and the origin each saw. Each test puts a playlist URL on the origin,
 * hands the player to the controller to attach, and then polls until playback advances or an error
 * or failure signal arrives. One test compares the origin's request log with segment times read
 * from the playlists on disk, one follows play, pause and seek through the proxy's state, and one
 * starts from a position and checks which rendition was requested. The proxy is started once for
 * the whole run, while the media origin is opened and closed around each test.
 */
#include "StreamTestRig.h"
#include "hlsproxy/HlsProxyServer.h"
#include "media/HlsPrefetchPolicy.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/MediaFixtures.h"
#include "testsupport/RealPlayerEnvironment.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QJsonObject>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>
#include <limits>

using quorin::test::FixtureServer;
using quorin::test::MediaFixtures;

namespace {

// Where each segment of a media playlist starts on its timeline, by file name.
QHash<QString, qint64> segmentStarts(const QString &playlistPath)
{
    // Sums the EXTINF durations in playlist order: entries of 6 s, 4.5 s and 6 s give starts of 0,
    // 6000 and 10500 ms. A name listed twice keeps its last start, and a file that can't be opened
    // gives an empty hash, which the caller notices because its lookup then yields -1.
    QHash<QString, qint64> starts;
    QFile playlist(playlistPath);
    if (!playlist.open(QIODevice::ReadOnly))
        return starts;
    qint64 atMs = 0;
    qint64 durationMs = 0;
    for (const QByteArray &raw : playlist.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("#EXTINF:")) {
            // The tag is 8 characters long and a title may follow the comma, so
            // "#EXTINF:5.967,intro" gives 5967. Text that isn't a number counts as 0.
            durationMs = qRound64(line.mid(8).split(',').value(0).toDouble() * 1000);
        } else if (!line.isEmpty() && !line.startsWith('#')) {
            // The start is stored before the duration is added, otherwise the hash would hold end
            // times. Other tags between EXTINF and the file name match neither branch and leave
            // the duration as it was.
            starts.insert(QString::fromUtf8(line), atMs);
            atMs += durationMs;
        }
    }
    return starts;
}

} // namespace

// A real media player plays a fixture lecture that the stream controller attaches through the
// proxy, and the controller's commands and telemetry follow what the player does.
class tst_StreamHlsPlayback : public QObject, protected StreamTestRig
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(startProxy(Records::Detailed)); }

    void init() { QVERIFY(openMediaOrigin()); }

    // Runs even when a test stopped at a failed check; by then the test's own player, sink and
    // spies have been destroyed.
    void cleanup() { QVERIFY(closeMediaOrigin()); }

    // A student opens a 600 s lecture as the lecture page opens it, watches 10 s and leaves. The
    // origin sends what the player itself asked for and, ahead of where it played, no more than the
    // prefetch window: counted in the origin's own log, segment by segment and byte by byte.
    void aShortViewFetchesWhatItNeeds()
    {
        const QDir lecture(QStringLiteral(QUORIN_LONG_LECTURE));
        QVERIFY(lecture.exists(QStringLiteral("master.m3u8")));
        origin->serveDirectory(QStringLiteral("/lecture/"), lecture.path());
        QMediaPlayer player;
        QVideoSink sink;
        player.setVideoSink(&sink);
        // Both spies exist before the attach, so a failure during start-up is recorded as well.
        QSignalSpy errors(&player, &QMediaPlayer::errorOccurred);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        const QString master = origin->url(QStringLiteral("/lecture/master.m3u8")).toString();

        controller->attachStream(&player, master, QStringLiteral("lec-long-view"));
        controller->discoverQualities(master);
        // Errors and failures end the wait too, so a broken start is reported at once by the two
        // checks below instead of after 120 s.
        QTRY_VERIFY2_WITH_TIMEOUT(player.position() >= 10000 || !errors.isEmpty() || !failures.isEmpty(),
                                  "never played 10 s: at " + QByteArray::number(player.position()), 120000);
        QCOMPARE(errors.size(), 0);
        QCOMPARE(failures.size(), 0);
        const qint64 viewedMs = player.position();
        // Read before the abort, because the wait below needs this id to recognise the end of this
        // very session.
        const QString lastSession = controller->proxySessionId();
        controller->abortStream(&player, QStringLiteral("navigation"));
        // Its teardown has aborted whatever prefetch still ran: the origin's log is complete.
        QTRY_VERIFY_WITH_TIMEOUT(proxyLog->stoppedSessions.contains(lastSession), 60000);
        QVERIFY(ProxySignalLog::waitUntilIdle(server, 60000));

        // The widest window prefetch may take at this rate, and the furthest the player itself got.
        const qint64 windowMs =
            HlsPrefetchPolicy::budget(1.0, 100, false, std::numeric_limits<qint64>::max() / 4, 1, true)
                .targetHeadroomMs;
        // Stays 0 when nothing was recorded, which leaves the limit to the viewed time plus the
        // window.
        qint64 playerReachMs = 0;
        for (const ProxySignalLog::Reach &reach : std::as_const(proxyLog->reached))
            playerReachMs = std::max(playerReachMs, std::get<4>(reach));
        // The player's own reading may run further ahead than the prefetch window, so the larger
        // bound counts. With 10200 ms viewed, a window of 30000 ms and a reach of 36000 ms, the
        // limit is 40200 ms.
        const qint64 limitMs = std::max(viewedMs + windowMs, playerReachMs);

        // Filled on the first segment of a rendition, so each playlist is parsed once however many
        // segments were requested.
        QHash<QString, QHash<QString, qint64>> starts; // rendition folder -> file -> start
        qint64 allowedBytes = 0;
        int segments = 0;
        for (const FixtureServer::Request &request : origin->requests()) {
            // Turns a request path back into a path below the fixture folder:
            // "/lecture/v0/seg3.ts" becomes "v0/seg3.ts". A path that matches no file there has
            // size 0 and fails the check below.
            const QString path = QString::fromUtf8(request.path).mid(QStringLiteral("/lecture/").size());
            const qint64 size = QFileInfo(lecture.filePath(path)).size();
            QVERIFY2(size > 0, qPrintable(path));
            // Anything but a segment has no place on the timeline, so it only adds to the byte
            // allowance.
            if (!path.endsWith(QLatin1String(".ts"))) {
                allowedBytes += size;
                continue;
            }
            const QString rendition = path.section(u'/', 0, 0);
            if (!starts.contains(rendition))
                starts.insert(rendition,
                              segmentStarts(lecture.filePath(rendition + QStringLiteral("/index.m3u8"))));
            // The part after the rendition folder must equal the playlist's own line. The default
            // of -1 tells an unlisted segment from the first one, which starts at 0.
            const qint64 startMs = starts.value(rendition).value(path.section(u'/', 1), -1);
            QVERIFY2(startMs >= 0, qPrintable(path));
            // Only the start is compared, so a segment may end past the limit: with a limit of
            // 40200 ms, one starting at 40000 passes and one at 44000 fails.
            QVERIFY2(startMs < limitMs,
                     qPrintable(QStringLiteral("%1 starts at %2 ms; viewed %3 ms, window %4 ms, "
                                               "the player reached %5 ms")
                                    .arg(path)
                                    .arg(startMs)
                                    .arg(viewedMs)
                                    .arg(windowMs)
                                    .arg(playerReachMs)));
            allowedBytes += size;
            ++segments;
        }
        // With no segment in the log the loop's checks would pass without having tested anything.
        QVERIFY(segments > 0);
        // Each request's bytes once, at most: nothing fetched twice in full, nothing past the limit.
        QVERIFY2(origin->bytesSent() <= allowedBytes,
                 qPrintable(
                     QStringLiteral("%1 bytes sent, %2 allowed").arg(origin->bytesSent()).arg(allowedBytes)));
        qInfo("A %.1f s view fetched %d segments, %.2f MB from the origin (window %lld s, the player reached "
              "%.1f s)",
              double(viewedMs) / 1000, segments, double(origin->bytesSent()) / 1e6, windowMs / 1000,
              double(playerReachMs) / 1000);
    }

    void playsPausesAndSeeks()
    {
        // A missing key turns into an empty object and then an empty string, which the check on
        // the playlist name catches.
        const QJsonObject fixture =
            MediaFixtures::entry(QStringLiteral("playback")).value(QStringLiteral("master")).toObject();
        const QString playlist = fixture.value(QStringLiteral("playlist")).toString();
        QVERIFY(!playlist.isEmpty());

        QMediaPlayer player;
        QVideoSink sink;
        player.setVideoSink(&sink);
        int validFrames = 0;
        // Adds 1 for a valid frame and 0 for an invalid one, so the count shows that pictures
        // arrive and not merely that the position moves.
        connect(&sink, &QVideoSink::videoFrameChanged, this,
                [&](const QVideoFrame &frame) { validFrames += frame.isValid(); });
        QSignalSpy errors(&player, &QMediaPlayer::errorOccurred);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        bool proxySawPlaying = false;

        controller->attachStream(&player, origin->url(QStringLiteral("/media/") + playlist).toString(),
                                 QStringLiteral("lecture-master"));
        const QString sessionId = controller->proxySessionId();
        QVERIFY(!sessionId.isEmpty());
        // An unset state counts as not playing. Every call also latches proxySawPlaying, so one
        // playing sample is remembered after the state changes.
        const auto proxyPlaying = [&] {
            const std::optional<bool> playing = server->playbackState(sessionId).playing;
            proxySawPlaying = proxySawPlaying || playing.value_or(false);
            return playing.value_or(false);
        };

        // The macro evaluates this expression again at each poll, so the comma operator samples
        // the proxy every time and discards the result; only the player's position and frames
        // decide. The outer parentheses keep that comma from splitting the macro's arguments.
        QTRY_VERIFY2_WITH_TIMEOUT(((void)proxyPlaying(), player.position() > 3000 && validFrames > 50) ||
                                      !errors.isEmpty() || !failures.isEmpty(),
                                  "at " + QByteArray::number(player.position()) + " ms with " +
                                      QByteArray::number(validFrames) + " frames",
                                  90000);
        QCOMPARE(errors.size(), 0);
        QCOMPARE(failures.size(), 0);
        QVERIFY(validFrames > 50);
        QTRY_VERIFY_WITH_TIMEOUT(controller->bufferedRangeKnown(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(proxyPlaying(), 60000);
        QVERIFY(proxySawPlaying);
        int firstFrames = 0;
        for (const auto &record : playbackRecords(QStringLiteral("cold_start_milestone")))
            firstFrames += record.field(QStringLiteral("milestone")) == QLatin1String("first_decoded_frame");
        QCOMPARE(firstFrames, 1);

        controller->pause(&player);
        // An unset optional doesn't equal false, so the proxy must actually report the pause;
        // knowing nothing isn't enough.
        QTRY_COMPARE_WITH_TIMEOUT(server->playbackState(sessionId).playing, std::optional<bool>(false),
                                  60000);
        QVERIFY(!controller->intended());

        controller->seek(&player, 6000);
        controller->play(&player);
        const int framesBefore = validFrames;
        // Playback moves on while this polls, so the position gets a tolerance, 3500 to 8500 ms,
        // and must lie within it at the same poll that sees enough new frames.
        QTRY_VERIFY2_WITH_TIMEOUT(validFrames > framesBefore + 10 && qAbs(player.position() - 6000) <= 2500,
                                  "at " + QByteArray::number(player.position()) + " ms with " +
                                      QByteArray::number(validFrames - framesBefore) +
                                      " frames since the seek",
                                  60000);
        QTRY_VERIFY_WITH_TIMEOUT(proxyPlaying(), 60000);
        QCOMPARE(errors.size(), 0);
        QCOMPARE(failures.size(), 0);
        player.stop();

        // GStreamer's HTTP elements took the libsoup the client loaded (2.4), not libsoup 3, whose
        // teardown of a stream mid-read crashed now and then.
        QFile maps(QStringLiteral("/proc/self/maps"));
        // Linux lists the files mapped into this process here. It is read after playback, once the
        // libraries the player needed have been loaded.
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
        // Dropping the last path section leaves the master's folder: "a/b/master.m3u8" gives
        // "/media/a/b/".
        const QString folder = QStringLiteral("/media/") + playlist.section(u'/', 0, -2) + u'/';
        QString firstVariant;
        for (const QByteArray &line : MediaFixtures::readFile(playlist).split('\n')) {
            // In a master playlist the first line that is neither blank nor a tag names the first
            // variant, so "v0/index.m3u8" gives the folder ending in "v0/".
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
        QTRY_VERIFY2_WITH_TIMEOUT(!completed.isEmpty() || !errors.isEmpty() || !failures.isEmpty(),
                                  "the restore never completed: at " + QByteArray::number(player.position()),
                                  90000);
        QCOMPARE(failures.size(), 0);
        QCOMPARE(errors.size(), 0);
        // Frames shown before the restore completed must not count, since the picture has to keep
        // coming after it.
        const int framesAtRestore = validFrames;
        QTRY_VERIFY2_WITH_TIMEOUT(
            validFrames > framesAtRestore + 10 || !failures.isEmpty(),
            QByteArray::number(validFrames - framesAtRestore) + " frames since the restore", 60000);
        QCOMPARE(failures.size(), 0);
        QVERIFY2(qAbs(player.position() - 8000) <= 2500, QByteArray::number(player.position()).constData());

        int segments = 0;
        for (const FixtureServer::Request &request : origin->requests()) {
            // The master and the key are left out because they don't have to lie in a variant's
            // folder. Whatever else was requested below the master's folder, variant playlists as
            // well as segments, must belong to the first variant.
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
    // Comes before the application object, so that the prepared environment is already in place
    // when Qt starts up.
    quorin::test::prepareRealPlayerEnvironment();
    QGuiApplication application(argc, argv);
    tst_StreamHlsPlayback test;
    // The result becomes the exit code, and it is 0 only when no test failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_StreamHlsPlayback.moc"
