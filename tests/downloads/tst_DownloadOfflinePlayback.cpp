/*
 * Downloads one HLS lecture from a local origin into the vault, shuts the origin down and then
 * plays the lecture through the loopback proxy. initTestCase() does the download once, and both
 * tests rely on what it leaves in the cache. Each test registers its own proxy session with the
 * same playlist URL and lecture id. One test compares every segment with the source media, the
 * other lets a real player run; both require that the proxy reports no failure.
 */
#include "app/DiagnosticLogger.h"
#include "downloads/DownloadManager.h"
#include "hlsproxy/HlsProxyServer.h"
#include "media/MediaTransferCoordinator.h"
#include "media/ResourceCache.h"
#include "tests/hlsproxy/ProxySignalLog.h"
#include "tests/hlsproxy/ProxyTestRig.h"
#include "tests/hlsproxy/ProxyTestSession.h"
#include "tests/hlsproxy/RealPlayerRun.h"
#include "testsupport/Aes128Cbc.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/LoopbackHttpClient.h"
#include "testsupport/MediaFixtures.h"
#include "testsupport/RealPlayerEnvironment.h"
#include "testsupport/TransportStream.h"

#include <QGuiApplication>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using quorin::test::Aes128Cbc;
using quorin::test::LoopbackHttpClient;
using quorin::test::MediaFixtures;
using quorin::test::TransportStream;

namespace {

QString targetOf(const QUrl &url)
{
    // Leaves the path and query, still percent-encoded, which is the form an HTTP request line
    // needs.
    return url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded);
}

// The loopback URLs of a rewritten playlist's segments, in order.
QList<QUrl> chunkUrls(const QByteArray &playlist)
{
    QList<QUrl> urls;
    for (const QByteArray &line : playlist.split('\n')) {
        // Trimming also removes the carriage return of lines that end in CRLF.
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith("http://127.0.0.1:") && trimmed.contains("/chunk.ts?"))
            urls.append(QUrl(QString::fromLatin1(trimmed)));
    }
    return urls;
}

// The upstream segment names of a media playlist, in order.
QStringList segmentNames(const QByteArray &playlist)
{
    QStringList names;
    for (const QByteArray &line : playlist.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        // Lines starting with # are tags or comments in a media playlist, so what remains are its
        // URIs, whatever their file type.
        if (!trimmed.isEmpty() && !trimmed.startsWith('#'))
            names.append(QString::fromLatin1(trimmed));
    }
    return names;
}

} // namespace

// A lecture downloaded into the vault plays with its origin gone: the loopback proxy serves the
// playlist, the key and every segment from what the download engine stored, and a real player
// plays it.
class tst_DownloadOfflinePlayback : public QObject, protected ProxyTestRig
{
    Q_OBJECT

private:
    // The download and the proxy sessions must use the same id, or the sessions would not refer to
    // the stored lecture.
    const QString m_lectureId = QStringLiteral("offline-lecture");
    QString m_renditionPath;
    // Still names the origin after it has closed; the sessions pass it on to say which playlist
    // they mean.
    QString m_playlistUrl;

    // Drops the last path part, so a/360p/index.m3u8 gives a/360p.
    [[nodiscard]] QString renditionFolder() const { return m_renditionPath.section(u'/', 0, -2); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startProxy());
        QVERIFY(openOrigin());
        origin->serveDirectory(QStringLiteral("/media/"), MediaFixtures::path(QStringLiteral(".")));
        // The rendition lies beside the master playlist: a path such as x/master.m3u8 loses its
        // file name and becomes x/360p/index.m3u8.
        m_renditionPath = MediaFixtures::entry(QStringLiteral("playback"))
                              .value(QStringLiteral("master"))
                              .toObject()
                              .value(QStringLiteral("playlist"))
                              .toString()
                              .section(u'/', 0, -2) +
                          QStringLiteral("/360p/index.m3u8");
        QVERIFY(!MediaFixtures::readFile(m_renditionPath).isEmpty());
        m_playlistUrl = origin->url(QStringLiteral("/media/") + m_renditionPath).toString();

        DownloadManager::Configuration configuration;
        configuration.cache = ResourceCache::instance();
        configuration.transferCoordinator = MediaTransferCoordinator::instance();
        // The manager lives only as long as this function, so the tests play from what it stored
        // and not from its memory.
        DownloadManager manager(configuration);
        QVERIFY(manager.canDownload());
        // Both spies are connected before the download starts, so no early signal is missed.
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        QSignalSpy failed(&manager, &DownloadManager::downloadFailed);
        manager.startDownload(QStringLiteral("c-1"), m_lectureId, m_playlistUrl, QStringLiteral("Lecture"),
                              QStringLiteral("VIDEO"));
        // Waiting for either signal ends the wait at once when the download fails, instead of
        // running into the timeout.
        QTRY_VERIFY2_WITH_TIMEOUT(!completed.isEmpty() || !failed.isEmpty(), "the download never ended",
                                  60000);
        QCOMPARE(failed.size(), 0);
        QVERIFY(manager.isDownloaded(m_lectureId));
        QCOMPARE(manager.playbackUrl(m_lectureId), m_playlistUrl);

        // The origin goes away: from here on nothing can come from it.
        QVERIFY(closeOrigin());
        QVERIFY(openOrigin());
        origin.reset();
    }

    // A new log for each test, so the failures it counts are from that test alone.
    void init() { proxyLog = std::make_unique<ProxySignalLog>(server); }

    void cleanup() { QVERIFY(closeOrigin(30000)); }

    // What a player reads of the proxy is the origin's media, every piece from the vault.
    void servesEveryPieceFromTheVault()
    {
        ProxyTestSession session(server, m_playlistUrl, m_lectureId);
        QVERIFY(session.isRegistered());
        const LoopbackHttpClient::Answer playlist =
            LoopbackHttpClient::get(server->port(), targetOf(session.loopbackUrl()));
        QCOMPARE(playlist.status(), 200);
        const QList<QUrl> chunks = chunkUrls(playlist.body);
        const QByteArray upstream = MediaFixtures::readFile(m_renditionPath);
        QStringList segments = segmentNames(upstream);
        // Only .ts entries are compared, so that both lists count the same kind of URI and match
        // by index.
        segments.removeIf([](const QString &name) { return !name.endsWith(QLatin1String(".ts")); });
        QCOMPARE(chunks.size(), segments.size());

        const QByteArray key = LoopbackHttpClient::fetchPlaybackKey(
            server->port(), session.target(QStringLiteral("/key.bin"), QString()));
        QCOMPARE(key.size(), 16);
        const QByteArray iv = LoopbackHttpClient::keyLineIv(playlist.body);
        const QJsonObject master =
            MediaFixtures::entry(QStringLiteral("playback")).value(QStringLiteral("master")).toObject();
        const QByteArray sourceKey =
            MediaFixtures::readFile(master.value(QStringLiteral("keyFile")).toString());
        QCOMPARE(sourceKey.size(), 16);
        // Skips the five characters of IV=0x and reads 32 hex digits, which are 16 bytes. This one
        // IV is used for all segments, so the fixture playlist must state an IV that holds for the
        // whole rendition.
        const QByteArray sourceIv = QByteArray::fromHex(upstream.mid(upstream.indexOf("IV=0x") + 5, 32));
        QCOMPARE(sourceIv.size(), 16);

        for (qsizetype index = 0; index < chunks.size(); ++index) {
            const LoopbackHttpClient::Answer chunk =
                LoopbackHttpClient::get(server->port(), targetOf(chunks.at(index)));
            QCOMPARE(chunk.status(), 200);
            // The proxy's chunk is decrypted with the key and IV the proxy gave out, the source
            // segment with those of the fixture. Comparing the plain bytes works even if the two
            // sides are encrypted differently.
            const QByteArray plain = LoopbackHttpClient::decryptBody(chunk.body, key, iv);
            QVERIFY(TransportStream::hasSyncBytes(plain));
            // This local name hides the rig's origin server inside the loop.
            const QByteArray origin = Aes128Cbc::decrypt(
                MediaFixtures::readFile(renditionFolder() + u'/' + segments.at(index)), sourceKey, sourceIv);
            QVERIFY2(plain == origin, qPrintable(segments.at(index)));
        }
        QCOMPARE(proxyLog->failures.size(), 0);
    }

    void playsWithARealPlayer()
    {
        ProxyTestSession session(server, m_playlistUrl, m_lectureId);
        QVERIFY(session.isRegistered());
        const auto played = quorin::test::RealPlayerRun::play(session.loopbackUrl(), 3000, 50,
                                                              [&] { return !proxyLog->failures.isEmpty(); });
        QCOMPARE(played.errors, 0);
        QCOMPARE(proxyLog->failures.size(), 0);
        // The position has to pass three seconds, so opening the playlist without decoding any
        // media is not enough.
        QVERIFY(played.positionMs > 3000);
    }
};

int main(int argc, char **argv)
{
    // Called before the application object exists, since Qt reads platform settings from the
    // environment while constructing it. That order is why main() is written by hand.
    quorin::test::prepareRealPlayerEnvironment();
    QGuiApplication application(argc, argv);
    tst_DownloadOfflinePlayback test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_DownloadOfflinePlayback.moc"
