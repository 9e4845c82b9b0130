/*
 * Runs the ffmpeg command line tool on each fixture playlist from disk, then through the proxy
 * with nothing cached, then through it again, and demands identical frame hashes. The run from
 * disk is the yardstick and has to succeed first. One proxy serves all rows, while the origin is
 * opened and closed around each. The proxy must be idle between the second and third run, because
 * the origin's request list is split at that point to show what the cached run still fetched. The
 * ffmpeg program has to be on the search path.
 */
#include "ProxySignalLog.h"
#include "ProxyTestRig.h"
#include "ProxyTestSession.h"
#include "hlsproxy/HlsProxyServer.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/MediaFixtures.h"

#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

using quorin::test::MediaFixtures;

namespace {

// What ffmpeg decodes, frame by frame: one line of hashes per frame after its header.
struct Decode
{
    // The defaults describe a run that failed: decode() returns them unchanged when ffmpeg can't
    // be started, and the check on finished and exitCode then fails.
    bool finished = false;
    int exitCode = -1;
    QByteArray frames;
    QByteArray errors;
};

} // namespace

// An HLS client nobody here wrote reads every fixture stream through the proxy and decodes the
// very frames it decodes from the files themselves.
class tst_HlsProxyFfmpeg : public QObject, protected ProxyTestRig
{
    Q_OBJECT

private:
    // The event loop runs while ffmpeg works: the origin answers on this thread.
    [[nodiscard]] static Decode decode(const QString &input)
    {
        QProcess ffmpeg;
        ffmpeg.setProgram(QStringLiteral("ffmpeg"));
        // The framemd5 muxer writes to standard output, because of the final "-", and errors go to
        // standard error, so the two can be read apart. Allowing all extensions keeps ffmpeg's HLS
        // reader from rejecting a URL by its ending.
        ffmpeg.setArguments({QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                             QStringLiteral("-loglevel"), QStringLiteral("error"),
                             QStringLiteral("-allowed_extensions"), QStringLiteral("ALL"),
                             QStringLiteral("-i"), input, QStringLiteral("-f"), QStringLiteral("framemd5"),
                             QStringLiteral("-")});
        // The spy is connected before the start, so it is already listening when a short run ends.
        // Its wait() keeps the event loop turning and returns false after 180 seconds.
        QSignalSpy finished(&ffmpeg, &QProcess::finished);
        ffmpeg.start();
        Decode result;
        if (!ffmpeg.waitForStarted(10000))
            return result;
        result.finished = finished.wait(180000);
        result.exitCode = ffmpeg.exitCode();
        result.frames = ffmpeg.readAllStandardOutput();
        result.errors = ffmpeg.readAllStandardError();
        return result;
    }

    // Header lines of the framemd5 output start with '#', and splitting leaves an empty piece
    // after the last line feed. Neither counts as a frame.
    [[nodiscard]] static int frameCount(const QByteArray &frames)
    {
        int count = 0;
        for (const QByteArray &line : frames.split('\n'))
            count += !line.isEmpty() && !line.startsWith('#');
        return count;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startProxy()); }

    void init()
    {
        QVERIFY(openOrigin());
        origin->serveDirectory(QStringLiteral("/media/"), MediaFixtures::path(QStringLiteral(".")));
    }

    void cleanup() { QVERIFY(closeOrigin(30000)); }

    void sameFramesAsFromDisk_data()
    {
        QTest::addColumn<QString>("playlist");

        const QJsonObject playback = MediaFixtures::entry(QStringLiteral("playback"));
        const auto playlistOf = [](const QJsonObject &entry) {
            return entry.value(QStringLiteral("playlist")).toString();
        };
        for (const char *name : {"clear", "aes", "aesSequence", "master", "fmp4"})
            QTest::newRow(name) << playlistOf(MediaFixtures::entry(QString::fromLatin1(name)));
        // These entries sit one level deeper, under "playback". The prefix in the row name keeps
        // "playback master" apart from "master" above.
        for (const char *name : {"aesSequence", "master", "audioMaster"})
            QTest::addRow("playback %s", name)
                << playlistOf(playback.value(QString::fromLatin1(name)).toObject());
    }

    void sameFramesAsFromDisk()
    {
        QFETCH(QString, playlist);
        // A fixture entry that is missing yields an empty string, not an error, so it is caught
        // here.
        QVERIFY(!playlist.isEmpty());

        const Decode fromDisk = decode(MediaFixtures::path(playlist));
        QVERIFY2(fromDisk.finished && fromDisk.exitCode == 0, fromDisk.errors.constData());
        // Without a minimum, two outputs with no frames at all would compare as equal.
        QVERIFY(frameCount(fromDisk.frames) > 50);

        // A new lecture id for each row, so the first run through the proxy finds nothing cached
        // by an earlier row.
        ProxyTestSession session(server, origin->url(QStringLiteral("/media/") + playlist).toString(),
                                 QUuid::createUuid().toString(QUuid::WithoutBraces));
        QVERIFY(session.isRegistered());
        const Decode cold = decode(session.loopbackUrl().toString());
        QVERIFY2(cold.finished && cold.exitCode == 0, cold.errors.constData());
        QCOMPARE(cold.frames, fromDisk.frames);

        // Again, now that the proxy has the segments in its cache.
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        // Taken once the proxy is idle, so no late request of the first run lands behind the mark.
        // The loop at the end looks only at requests from this index on.
        const qsizetype requestsBefore = origin->totalRequestCount();
        const Decode cached = decode(session.loopbackUrl().toString());
        QVERIFY2(cached.finished && cached.exitCode == 0, cached.errors.constData());
        QCOMPARE(cached.frames, fromDisk.frames);
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        QVERIFY(proxyLog->failures.isEmpty());
        // Only the playlists and keys go upstream again; no segment does.
        for (const auto &request : origin->requests().mid(requestsBefore))
            QVERIFY2(!request.path.endsWith(".ts") && !request.path.endsWith(".m4s"),
                     request.path.constData());
    }
};

QTEST_GUILESS_MAIN(tst_HlsProxyFfmpeg)
#include "tst_HlsProxyFfmpeg.moc"
