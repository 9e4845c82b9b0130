/*
 * Starts a sample platform server, signs in once and compares what it sends over HTTP with the
 * fixture files on disk. Requests go through fetch() and finish(), which turn an asynchronous
 * reply into a plain Answer, so the tests read as straight sequences. The bearer that
 * initTestCase() stores is shared state that the later tests rely on. The last test puts the proxy
 * in between and walks down from master playlist to rendition to first chunk, decrypting that
 * chunk to check that the media survived.
 */
#include "hlsproxy/HlsProxyServer.h"
#include "media/HlsManifest.h"
#include "tests/hlsproxy/ProxySignalLog.h"
#include "tests/hlsproxy/ProxyTestSession.h"
#include "tests/sample-server/SamplePlatformSession.h"
#include "testsupport/LoopbackHttpClient.h"
#include "testsupport/MediaFixtures.h"
#include "testsupport/TransportStream.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <memory>

using quorin::test::LoopbackHttpClient;
using quorin::test::MediaFixtures;
using quorin::test::TransportStream;

namespace {

// What remains of a reply once finish() has scheduled the reply itself for deletion.
struct Answer
{
    // Stays -1 when the reply didn't finish in time. A reply that finished without an HTTP status,
    // such as a refused connection, gives 0 instead, so neither can pass for a real status.
    int status = -1;
    QByteArray contentType;
    QByteArray contentRange;
    QByteArray body;
};

} // namespace

// The sample platform's media origin, as the demo's player and downloads reach it: the generated
// HLS playlists and everything they list, directly and through the loopback proxy; the lectures'
// video only for a signed-in user.
class tst_SampleMediaRoutes : public QObject
{
    Q_OBJECT

private:
    quorin::test::SamplePlatformSession m_platform;
    // Declared after m_platform and therefore destroyed before it, so the client side is gone by
    // the time the server is torn down.
    QNetworkAccessManager m_network;
    // "Bearer <access token>" of the sample account.
    QByteArray m_authorization;

    [[nodiscard]] QUrl mediaUrl(const QString &relativePath) const
    {
        // The leading slash makes resolved() replace the whole path of the API base: with a base
        // path of /api/, "master/key.bin" becomes /media/master/key.bin, not
        // /api/media/master/key.bin.
        return m_platform.apiBase().resolved(QUrl(QStringLiteral("/media/") + relativePath));
    }

    Answer finish(QNetworkReply *reply)
    {
        Answer answer;
        // qWaitFor() keeps the event loop running, without which the reply would make no progress.
        // After 20 seconds the untouched Answer goes back and the caller's status comparison
        // fails.
        if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 20000))
            return answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.contentType = reply->rawHeader("Content-Type");
        answer.contentRange = reply->rawHeader("Content-Range");
        answer.body = reply->readAll();
        // The body and headers have been copied out by now; callers must not touch the reply after
        // finish() returns.
        reply->deleteLater();
        return answer;
    }

    Answer fetch(const QUrl &url, const QByteArray &authorization, const QByteArray &range = {})
    {
        QNetworkRequest request(url);
        // An empty value leaves the header out altogether, which is how the tests ask as someone
        // who is not signed in.
        if (!authorization.isEmpty())
            request.setRawHeader("Authorization", authorization);
        if (!range.isEmpty())
            request.setRawHeader("Range", range);
        return finish(m_network.get(request));
    }

    // The short form is the signed-in one. A test that wants an anonymous request has to pass an
    // empty QByteArray explicitly.
    Answer fetch(const QUrl &url) { return fetch(url, m_authorization); }

    QByteArray signIn() { return signIn(m_platform); }

    QByteArray signIn(const quorin::test::SamplePlatformSession &platform)
    {
        // No leading slash here, unlike in mediaUrl(): the login route is resolved relative to the
        // API base's own path.
        QNetworkRequest request(platform.apiBase().resolved(QUrl(QStringLiteral("auth/login"))));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        const QJsonObject credentials{
            {QStringLiteral("mobileNumber"), quorin::test::SamplePlatformSession::kNumber},
            {QStringLiteral("password"), quorin::test::SamplePlatformSession::kPassword}};
        const Answer answer = finish(m_network.post(request, QJsonDocument(credentials).toJson()));
        const QString token =
            QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("accessToken")).toString();
        // A timeout, a body that isn't JSON and a missing accessToken all end as an empty string
        // in the chain above, so callers need just one check, for an empty result.
        return token.isEmpty() ? QByteArray() : "Bearer " + token.toUtf8();
    }

    [[nodiscard]] static QString lectureRendition()
    {
        return MediaFixtures::entry(QStringLiteral("master"))
            .value(QStringLiteral("renditions"))
            .toArray()
            .first()
            .toObject()
            .value(QStringLiteral("playlist"))
            .toString();
    }

private Q_SLOTS:
    // Runs before the test functions; if it fails, Qt Test skips them. The platform must be up
    // before signIn() can post to it.
    void initTestCase()
    {
        QVERIFY2(m_platform.start(), qPrintable(m_platform.errorString()));
        m_authorization = signIn();
        QVERIFY(!m_authorization.isEmpty());
    }

    void lectureVideoWantsASignedInUser_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<int>("status");

        const QString rendition = lectureRendition();
        // Drops the last path component and puts the segment's name in its place:
        // "master/low/index.m3u8" would give "master/low/segment000.ts".
        const QString segment = rendition.section(u'/', 0, -2) + QStringLiteral("/segment000.ts");
        const QString mp4 =
            MediaFixtures::entry(QStringLiteral("mp4")).value(QStringLiteral("file")).toString();
        const QList<QPair<const char *, QString>> files{
            {"master playlist", QStringLiteral("master/master.m3u8")},
            {"rendition playlist", rendition},
            {"key", QStringLiteral("master/key.bin")},
            {"segment", segment},
            {"MP4", mp4}};
        // Five files with three callers each make fifteen rows.
        for (const auto &[name, file] : files) {
            QTest::addRow("%s, no bearer", name) << file << QByteArray() << 401;
            QTest::addRow("%s, unknown bearer", name) << file << QByteArray("Bearer not-a-token") << 401;
            // The empty authorization is not what gets sent: the test puts in m_authorization for
            // rows that expect 200.
            QTest::addRow("%s, signed in", name) << file << QByteArray() << 200;
        }
    }

    // A refusal gives away none of the file; the signed-in user gets all of it.
    void lectureVideoWantsASignedInUser()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, authorization);
        QFETCH(int, status);
        const QByteArray bytes = MediaFixtures::readFile(file);
        // The first 16 bytes serve as the probe for leaked content below. An empty probe would be
        // found in any body, and a very short one could turn up by chance.
        QVERIFY(bytes.size() >= 16);

        const Answer answer = fetch(mediaUrl(file), status == 200 ? m_authorization : authorization);
        QCOMPARE(answer.status, status);
        if (status == 200)
            QCOMPARE(answer.body, bytes);
        else
            QVERIFY(!answer.body.contains(bytes.left(16)));
    }

    // Downloads resume with a ranged GET of the lecture's files.
    void lectureVideoAnswersRanges()
    {
        const QString mp4 =
            MediaFixtures::entry(QStringLiteral("mp4")).value(QStringLiteral("file")).toString();
        const QByteArray bytes = MediaFixtures::readFile(mp4);
        // The range starts at offset 1000, which must lie inside the file for a 206 to be
        // possible.
        QVERIFY(bytes.size() > 1000);

        const Answer answer = fetch(mediaUrl(mp4), m_authorization, "bytes=1000-");
        QCOMPARE(answer.status, 206);
        // The last position is inclusive, hence size - 1. A file of 5000 bytes gives "bytes
        // 1000-4999/5000" and a body of 4000 bytes.
        QCOMPARE(answer.contentRange, QByteArray("bytes 1000-") + QByteArray::number(bytes.size() - 1) + '/' +
                                          QByteArray::number(bytes.size()));
        QCOMPARE(answer.body, bytes.mid(1000));

        // Asking for a range must not get round the sign-in: the same request without a bearer
        // gets 401, not 206.
        const Answer refused = fetch(mediaUrl(mp4), QByteArray(), "bytes=1000-");
        QCOMPARE(refused.status, 401);
    }

    void documents_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("contentType");

        QTest::newRow("with an outline")
            << QStringLiteral("pdf/outline.pdf") << QByteArray("application/pdf");
        QTest::newRow("five pages of two sizes")
            << QStringLiteral("pdf/five-pages.pdf") << QByteArray("application/pdf");
        // Expects the type to follow the content: a server that went by the .pdf extension alone
        // would fail this row.
        QTest::newRow("a web page under a PDF's name")
            << QStringLiteral("pdf/not-a-pdf.pdf") << QByteArray("text/html; charset=utf-8");
    }

    // The viewer's documents, whole, for a signed-in user only, each sent as what it is.
    void documents()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, contentType);
        const Answer answer = fetch(mediaUrl(file));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.contentType, contentType);
        QCOMPARE(answer.body, MediaFixtures::readFile(file));
        QCOMPARE(fetch(mediaUrl(file), QByteArray()).status, 401);
    }

    // A platform started to stall a document sends 42 % of it and then nothing, on an open
    // connection; its other documents go out whole.
    void stalledDocument()
    {
        // The stall is an option given at start, so this test runs a platform of its own beside
        // the shared one and signs in there for its bearer.
        quorin::test::SamplePlatformSession platform;
        SampleServer::Options options = quorin::test::SamplePlatformSession::defaultOptions();
        options.stalledDocument = QStringLiteral("five-pages.pdf");
        QVERIFY2(platform.start(options), qPrintable(platform.errorString()));
        const QByteArray authorization = signIn(platform);
        QVERIFY(!authorization.isEmpty());
        const auto urlOf = [&platform](const QString &file) {
            return platform.apiBase().resolved(QUrl(QStringLiteral("/media/pdf/") + file));
        };
        const QByteArray bytes = MediaFixtures::readFile(QStringLiteral("pdf/five-pages.pdf"));
        // Multiplying first keeps the precision: 1050 bytes give 441, whereas dividing first would
        // give 420. The result must match the server's own cut to the byte, since the received
        // data is compared exactly below.
        const qint64 sent = bytes.size() * 42 / 100;

        QNetworkRequest request(urlOf(QStringLiteral("five-pages.pdf")));
        request.setRawHeader("Authorization", authorization);
        // finish() would wait for an end that never comes, so the reply is held here. The
        // unique_ptr also frees it when a check returns early, and does so before the local
        // platform is destroyed.
        std::unique_ptr<QNetworkReply> stalled(m_network.get(request));
        // Only looks at the buffered amount and reads nothing, so the whole received part is still
        // there for the comparison at the end.
        QVERIFY(QTest::qWaitFor([&stalled, sent] { return stalled->bytesAvailable() >= sent; }, 10000));
        // A whole answer from the same platform afterwards: had more of the stalled one been sent,
        // it would have arrived first.
        const Answer other = fetch(urlOf(QStringLiteral("outline.pdf")), authorization);
        QCOMPARE(other.status, 200);
        QCOMPARE(other.body, MediaFixtures::readFile(QStringLiteral("pdf/outline.pdf")));
        QVERIFY(!stalled->isFinished());
        QCOMPARE(stalled->readAll(), bytes.left(sent));
        stalled->abort();
    }

    // Nothing outside the media folder is served, signed in or not: the authority's certificate
    // lies beside it.
    void lectureVideoStaysInTheMediaFolder()
    {
        // Without this check a 404 could simply mean that there was no such file to find.
        QVERIFY(QFile::exists(quorin::test::FixtureServer::certificateAuthorityFile()));
        QUrl url = mediaUrl(QStringLiteral("master/"));
        // From /media/master/, the first ".." leaves master and the second leaves media. With the
        // slashes encoded this is a single path segment, so there are no dot segments for a client
        // to collapse. StrictMode keeps each %2F as given; the default mode would encode the
        // percent sign again. The request is signed in, so a 401 can't stand in for the 404.
        url.setPath(url.path(QUrl::FullyEncoded) + QStringLiteral("..%2F..%2Ftls%2Fca.pem"),
                    QUrl::StrictMode);
        const Answer answer = fetch(url);
        QCOMPARE(answer.status, 404);
        QVERIFY(!answer.body.contains("BEGIN CERTIFICATE"));
    }

    void generatedPlaylists_data()
    {
        QTest::addColumn<QString>("playlist");
        const QJsonObject parameters = MediaFixtures::parameters();
        for (const char *entry : {"clear", "aes", "aesSequence", "master", "fmp4"}) {
            const QString playlist =
                parameters.value(QLatin1String(entry)).toObject().value("playlist").toString();
            QTest::newRow(entry) << playlist;
        }
        // The renditions need rows of their own because the test doesn't descend: the "master" row
        // fetches the variant playlists but doesn't parse them for their segments and keys.
        for (const QJsonValue &rendition : parameters.value(QStringLiteral("master"))
                                               .toObject()
                                               .value(QStringLiteral("renditions"))
                                               .toArray()) {
            const QString playlist = rendition.toObject().value(QStringLiteral("playlist")).toString();
            QTest::newRow(qPrintable(playlist)) << playlist;
        }
    }

    // Each playlist, and every key, segment, initialisation section and variant it names.
    void generatedPlaylists()
    {
        QFETCH(QString, playlist);
        const QUrl url = mediaUrl(playlist);
        const Answer answer = fetch(url);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.contentType, QByteArray("application/vnd.apple.mpegurl"));
        QCOMPARE(answer.body, MediaFixtures::readFile(playlist));

        const HlsManifest::Result parsed = HlsManifest::parse(answer.body, url);
        QVERIFY2(parsed.valid, qPrintable(parsed.error));
        QList<QUrl> listed;
        for (const HlsVariant &variant : parsed.variants)
            listed.append(variant.url);
        for (const HlsResource &resource : parsed.resources)
            listed.append(resource.url);
        // An empty list would let the loop below pass without checking anything.
        QVERIFY(!listed.isEmpty());
        // Ends in "/media/", so cutting its length off a listed URL leaves the fixture's relative
        // path, such as "master/key.bin". This relies on the listed URLs being absolute and under
        // that root.
        const QString mediaRoot = mediaUrl(QString()).toString();
        for (const QUrl &resource : std::as_const(listed)) {
            const QString relative = resource.toString().mid(mediaRoot.size());
            const Answer listedAnswer = fetch(resource);
            QCOMPARE(listedAnswer.status, 200);
            QCOMPARE(listedAnswer.body, MediaFixtures::readFile(relative));
        }
    }

    // The sample course's HLS lecture, through the proxy: the master, each of its renditions and
    // their first segments, which the player decrypts to MPEG-TS.
    void lectureThroughTheProxy()
    {
        HlsProxyServer *server = ProxySignalLog::trustingServer();
        QVERIFY(server && server->port() > 0);
        // The default snapshot with the sample account's real bearer put in, since the origin
        // answers 401 for the lecture's files without one.
        MediaAuthSnapshot signedIn = ProxyTestSession::defaultAuthentication();
        signedIn.authorization = m_authorization;
        const ProxyTestSession session(server, mediaUrl(QStringLiteral("master/master.m3u8")).toString(),
                                       QStringLiteral("lecture-1"), 1, signedIn);
        QVERIFY(session.isRegistered());

        const LoopbackHttpClient::Answer master = LoopbackHttpClient::get(
            server->port(), session.target(QStringLiteral("/playlist.m3u8"), session.playlistToken()));
        QCOMPARE(master.status(), 200);
        QStringList variants;
        // In a master playlist the lines that don't start with "#" are the variants' URIs.
        for (const QString &line : QString::fromUtf8(master.body).split(u'\n', Qt::SkipEmptyParts)) {
            if (!line.startsWith(u'#'))
                variants.append(line);
        }
        QCOMPARE(variants.size(), MediaFixtures::entry(QStringLiteral("master"))
                                      .value(QStringLiteral("renditions"))
                                      .toArray()
                                      .size());
        // The count comes from the "clear" fixture but is expected of every rendition of "master",
        // so the two must be generated with equal numbers of segments.
        const int segments =
            MediaFixtures::entry(QStringLiteral("clear")).value(QStringLiteral("segments")).toInt();
        // Fetched once and used for the chunks of all variants; 16 bytes is the length of an
        // AES-128 key.
        const QByteArray key = LoopbackHttpClient::fetchPlaybackKey(
            server->port(), session.target(QStringLiteral("/key.bin"), QString()));
        QCOMPARE(key.size(), 16);
        for (const QString &variant : std::as_const(variants)) {
            // The playlist lines are full URLs, while the client takes a port and a target.
            // Removing scheme and authority leaves path and query, for example
            // "/chunk.ts?token=abc".
            const LoopbackHttpClient::Answer media = LoopbackHttpClient::get(
                server->port(), QUrl(variant).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority));
            QCOMPARE(media.status(), 200);
            QCOMPARE(media.body.count("/chunk.ts?token="), segments);
            // With a single key line there is no doubt which IV belongs to the first chunk.
            QCOMPARE(media.body.count("#EXT-X-KEY:"), 1);

            QString firstChunk;
            for (const QString &line : QString::fromUtf8(media.body).split(u'\n', Qt::SkipEmptyParts)) {
                if (line.contains(QLatin1String("/chunk.ts?token="))) {
                    firstChunk = line;
                    break;
                }
            }
            const LoopbackHttpClient::Answer chunk = LoopbackHttpClient::get(
                server->port(), QUrl(firstChunk).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority));
            QCOMPARE(chunk.status(), 200);
            // The IV comes from this variant's own playlist, so it has to be read anew on each
            // pass, unlike the key.
            const QByteArray plain =
                LoopbackHttpClient::decryptBody(chunk.body, key, LoopbackHttpClient::keyLineIv(media.body));
            // A wrong key would leave noise without the sync bytes that start each transport
            // stream packet. The next check goes deeper, into the section carried by the first
            // program association packet.
            QVERIFY(TransportStream::hasSyncBytes(plain));
            QCOMPARE(TransportStream::validSectionTableId(
                         plain,
                         TransportStream::firstPacketWithPid(plain, TransportStream::ProgramAssociationPid)),
                     TransportStream::ProgramAssociationTableId);
        }
        // The session is still in scope here, so the proxy is given time to settle before the
        // session's destructor runs.
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
    }
};

// A QCoreApplication is enough: the tests need an event loop for the network, but no display. The
// .moc include has to follow because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_SampleMediaRoutes)
#include "tst_SampleMediaRoutes.moc"
