/*
 * Plays fixture streams with a real media player through the loopback proxy and then checks what
 * each side saw. Every test registers a session for a playlist on the origin, lets the player run
 * on the session's loopback URL, and stops at the first failed expectation on errors, position or
 * frames. Afterwards the playlists are fetched again with a plain HTTP client to see that they
 * don't reveal the source, and two tests also read the origin's request list to see what the proxy
 * fetched. The proxy is started once and shared, while the origin is opened and closed around each
 * test.
 */
#include "ProxySignalLog.h"
#include "ProxyTestRig.h"
#include "ProxyTestSession.h"
#include "RealPlayerRun.h"
#include "app/DiagnosticLogger.h"
#include "hlsproxy/HlsProxyServer.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/LoopbackHttpClient.h"
#include "testsupport/MediaFixtures.h"
#include "testsupport/RealPlayerEnvironment.h"

#include <QGuiApplication>
#include <QJsonObject>
#include <QTest>
#include <QUuid>
#include <memory>

using quorin::test::FixtureServer;
using quorin::test::LoopbackHttpClient;
using quorin::test::MediaFixtures;

namespace {

// The loopback URLs a rewritten playlist lists (child playlists or chunks).
QList<QUrl> listedUrls(const QByteArray &playlist)
{
    // Only whole lines that are loopback URLs are taken, so a URL inside a tag, such as the URI of
    // EXT-X-MEDIA, isn't listed. Trimming removes the carriage return of a CRLF playlist.
    QList<QUrl> urls;
    for (const QByteArray &line : playlist.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith("http://127.0.0.1:"))
            urls.append(QUrl(QString::fromLatin1(trimmed)));
    }
    return urls;
}

QString targetOf(const QUrl &url)
{
    return url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded);
}

} // namespace

// A real player plays fixture media that only the proxy may fetch from the HTTPS origin.
class tst_HlsProxyPlayback : public QObject, protected ProxyTestRig
{
    Q_OBJECT

private:
private Q_SLOTS:
    void initTestCase() { QVERIFY(startProxy()); }

    void init()
    {
        QVERIFY(openOrigin());
        origin->serveDirectory(QStringLiteral("/media/"), MediaFixtures::path(QStringLiteral(".")));
    }

    void cleanup() { QVERIFY(closeOrigin(30000)); }

    void playsThroughTheProxy_data()
    {
        QTest::addColumn<QString>("entry");
        // Empty for a media playlist. For a master it is the ending by which the requests for its
        // child playlists are recognised at the origin.
        QTest::addColumn<QString>("variantPath");

        QTest::newRow("AES-128 media playlist without IV") << QStringLiteral("aesSequence") << QString();
        QTest::newRow("master of AES-128 renditions")
            << QStringLiteral("master") << QStringLiteral("/index.m3u8");
    }

    void playsThroughTheProxy()
    {
        QFETCH(QString, entry);
        QFETCH(QString, variantPath);
        const QJsonObject fixture = MediaFixtures::entry(QStringLiteral("playback")).value(entry).toObject();
        const QString playlistPath = fixture.value(QStringLiteral("playlist")).toString();
        const QString keyPath = fixture.value(QStringLiteral("keyFile")).toString();
        // Missing fixture entries come back as empty strings. An empty key path would make the
        // later comparison of keys meaningless.
        QVERIFY(!playlistPath.isEmpty() && !keyPath.isEmpty());

        ProxyTestSession session(server, origin->url(QStringLiteral("/media/") + playlistPath).toString(),
                                 QUuid::createUuid().toString(QUuid::WithoutBraces));
        QVERIFY(session.isRegistered());

        // The two limits return in the checks below: a position beyond 3000 ms and more than 50
        // valid frames. The callback reports whether the proxy has logged a failure by then.
        const auto played = quorin::test::RealPlayerRun::play(session.loopbackUrl(), 3000, 50,
                                                              [&] { return !proxyLog->failures.isEmpty(); });
        QCOMPARE(played.errors, 0);
        QCOMPARE(proxyLog->failures.size(), 0);
        QVERIFY(played.positionMs > 3000);
        QVERIFY(played.validFrames > 50);

        // The playlists at the player's URLs name nothing upstream.
        const LoopbackHttpClient::Answer top =
            LoopbackHttpClient::get(server->port(), targetOf(session.loopbackUrl()));
        QCOMPARE(top.status(), 200);
        // Holds the top playlist and, for a master, each child, so that the search for upstream
        // names covers all that the player can read.
        QList<QByteArray> playlists{top.body};
        if (!variantPath.isEmpty()) {
            const QList<QUrl> variants = listedUrls(top.body);
            // A master with a single rendition would leave the rewriting of several child URLs
            // untested.
            QVERIFY(variants.size() >= 2);
            for (const QUrl &variant : variants) {
                const LoopbackHttpClient::Answer child =
                    LoopbackHttpClient::get(server->port(), targetOf(variant));
                QCOMPARE(child.status(), 200);
                playlists.append(child.body);
            }
        }
        for (const QByteArray &playlist : std::as_const(playlists)) {
            QVERIFY(!playlist.contains("https:"));
            QVERIFY(!playlist.contains("localhost"));
        }

        // The key the player read is the session's, not the source's, which was fetched once.
        const QByteArray playerKey = LoopbackHttpClient::fetchPlaybackKey(
            server->port(), session.target(QStringLiteral("/key.bin"), QString()));
        // An AES-128 key is 16 bytes long. The length is checked first, because an empty answer
        // would also differ from the source's key.
        QCOMPARE(playerKey.size(), 16);
        QVERIFY(playerKey != MediaFixtures::readFile(keyPath));
        // Still one request, although the playlists and the key have been read again since the
        // player finished.
        QCOMPARE(origin->requestCount(QStringLiteral("/media/") + keyPath), 1);

        // Only the proxy reached the origin: every request carries the session's credentials.
        const QList<FixtureServer::Request> requests = origin->requests();
        // With an empty list the loop below would pass without having checked anything.
        QVERIFY(!requests.isEmpty());
        int segments = 0;
        int variantPlaylists = 0;
        for (const FixtureServer::Request &request : requests) {
            QCOMPARE(request.header("Authorization"), session.info().authorization);
            segments += request.path.endsWith(".ts") ? 1 : 0;
            // The test for an empty variantPath is needed because endsWith() is true for an empty
            // suffix, which would count each request as a variant playlist.
            variantPlaylists +=
                !variantPath.isEmpty() && request.path.endsWith(variantPath.toLatin1()) ? 1 : 0;
        }
        // Two segments show that playback went past the first one.
        QVERIFY(segments >= 2);
        if (!variantPath.isEmpty())
            QVERIFY(variantPlaylists >= 1);
    }

    // GStreamer 1.22 plays fragmented MP4 through the proxy, which hands it over in clear.
    void playsFragmentedMp4()
    {
        const QString playlistPath =
            MediaFixtures::entry(QStringLiteral("fmp4")).value(QStringLiteral("playlist")).toString();
        QVERIFY(!playlistPath.isEmpty());
        ProxyTestSession session(server, origin->url(QStringLiteral("/media/") + playlistPath).toString(),
                                 QUuid::createUuid().toString(QUuid::WithoutBraces));
        QVERIFY(session.isRegistered());

        const auto played = quorin::test::RealPlayerRun::play(session.loopbackUrl(), 3000, 50,
                                                              [&] { return !proxyLog->failures.isEmpty(); });
        QCOMPARE(played.errors, 0);
        QCOMPARE(proxyLog->failures.size(), 0);
        QVERIFY(played.positionMs > 3000);
        QVERIFY(played.validFrames > 50);

        const LoopbackHttpClient::Answer playlist =
            LoopbackHttpClient::get(server->port(), targetOf(session.loopbackUrl()));
        QCOMPARE(playlist.status(), 200);
        // The player gets these parts unencrypted, so a key line would make it decrypt clear data.
        // The initialization section has to be rewritten too, or the player would turn to the
        // origin for it.
        QVERIFY(!playlist.body.contains("#EXT-X-KEY"));
        QVERIFY(playlist.body.contains("#EXT-X-MAP:URI=\"http://127.0.0.1:"));
        QVERIFY(!playlist.body.contains("https:"));
    }

    // The sound of a stream whose audio is a rendition of its own reaches the player through the
    // proxy too: the master's EXT-X-MEDIA line names a playlist of the session.
    void playsTheAudioRendition()
    {
        const QJsonObject fixture =
            MediaFixtures::entry(QStringLiteral("playback")).value(QStringLiteral("audioMaster")).toObject();
        const QString playlistPath = fixture.value(QStringLiteral("playlist")).toString();
        const QString audioPlaylist = fixture.value(QStringLiteral("audioPlaylist")).toString();
        QVERIFY(!playlistPath.isEmpty() && !audioPlaylist.isEmpty());
        ProxyTestSession session(server, origin->url(QStringLiteral("/media/") + playlistPath).toString(),
                                 QUuid::createUuid().toString(QUuid::WithoutBraces));
        QVERIFY(session.isRegistered());

        const auto played = quorin::test::RealPlayerRun::play(session.loopbackUrl(), 3000, 50,
                                                              [&] { return !proxyLog->failures.isEmpty(); });
        QCOMPARE(played.errors, 0);
        QCOMPARE(proxyLog->failures.size(), 0);
        QVERIFY(played.validFrames > 50);
        // Valid frames alone would also be reached by a player that dropped the sound, so the
        // audio is checked separately.
        QVERIFY(played.hasAudio);

        // The audio came from the rendition's own segments, fetched by the proxy.
        const QString audioFolder = QStringLiteral("/media/") + audioPlaylist.section(u'/', 0, -2) + u'/';
        // The folder is the playlist's path without its last part: "a/b/audio.m3u8" gives
        // "/media/a/b/". Asking for the .ts ending as well leaves out the playlist, which lies in
        // the same folder.
        int audioSegments = 0;
        for (const FixtureServer::Request &request : origin->requests())
            audioSegments += request.path.startsWith(audioFolder.toLatin1()) && request.path.endsWith(".ts");
        QVERIFY(audioSegments >= 2);

        const LoopbackHttpClient::Answer top =
            LoopbackHttpClient::get(server->port(), targetOf(session.loopbackUrl()));
        QCOMPARE(top.status(), 200);
        QVERIFY(top.body.contains("#EXT-X-MEDIA:"));
        QVERIFY(!top.body.contains("https:"));
        QVERIFY(!top.body.contains("localhost"));
        // A URI attribute copied unchanged from the source would end in ".m3u8" right before its
        // closing quote.
        QVERIFY(!top.body.contains(".m3u8\""));
    }
};

// Written out because the player needs a QGuiApplication, and the environment has to be prepared
// before that is constructed, as Qt reads its platform settings then. The test object is declared
// after the application and so is destroyed before it.
int main(int argc, char **argv)
{
    quorin::test::prepareRealPlayerEnvironment();
    QGuiApplication application(argc, argv);
    tst_HlsProxyPlayback test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_HlsProxyPlayback.moc"
