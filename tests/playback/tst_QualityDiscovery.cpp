#include "../net/ProcessWideSession.h"
#include "ScriptedPlayer.h"
#include "StreamTestRig.h"
#include "media/HlsManifest.h"
#include "net/NetworkManager.h"
#include "testsupport/FixturePaths.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTest>

namespace {

using quorin::test::FixturePaths;
using quorin::test::FixtureServer;
using quorin::test::ProcessWideSession;

QByteArray masterOf(const QList<int> &heights)
{
    QByteArray body = "#EXTM3U\n#EXT-X-VERSION:3\n";
    for (const int height : heights) {
        body += "#EXT-X-STREAM-INF:BANDWIDTH=" + QByteArray::number(height * 2000) +
                ",RESOLUTION=" + QByteArray::number(height * 16 / 9) + "x" + QByteArray::number(height) +
                "\n" + QByteArray::number(height) + "p/index.m3u8\n";
    }
    return body;
}

const QByteArray kMediaPlaylist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n"
                                  "#EXTINF:4.0,\nsegment0.ts\n#EXT-X-ENDLIST\n";

FixtureServer::Response playlist(const QByteArray &body)
{
    FixtureServer::Response response;
    response.body = body;
    response.headers.emplaceBack(QByteArray("Content-Type"), QByteArray("application/vnd.apple.mpegurl"));
    return response;
}

// A valid master padded with comment lines to exactly the size asked.
QByteArray masterOfSize(qsizetype size)
{
    QByteArray body = masterOf({360});
    const QByteArray line = "#" + QByteArray(1022, 'x') + "\n";
    while (body.size() + line.size() <= size)
        body += line;
    if (body.size() < size)
        body += "#" + QByteArray(size - body.size() - 2, 'y') + "\n";
    return body;
}

} // namespace

// Where the video player's quality list comes from: the master playlist fetched with the media
// request rules, parsed, and answered once per call with its renditions tallest first, or with
// the reason there are none.
class tst_QualityDiscovery : public QObject, protected StreamTestRig
{
    Q_OBJECT

private:
    ProcessWideSession account;

    QString url(const QString &path) const { return origin->url(path).toString(); }

    // Answers once: the signal's arguments, or an empty list when none came.
    struct Answers
    {
        explicit Answers(StreamController *controller)
            : ready(controller, &StreamController::qualitiesReady)
            , failed(controller, &StreamController::qualityDiscoveryFailed)
        {
        }
        [[nodiscard]] bool waitForCount(int count) const
        {
            return QTest::qWaitFor([this, count] { return ready.count() + failed.count() >= count; }, 20000);
        }
        QSignalSpy ready;
        QSignalSpy failed;
    };

    static QStringList labelsOf(const QVariantList &qualities)
    {
        QStringList labels;
        for (const QVariant &entry : qualities)
            labels.append(entry.toMap().value(QStringLiteral("label")).toString());
        return labels;
    }

private Q_SLOTS:
    void initTestCase()
    {
        account.initTestCase();
        QVERIFY(startProxy());
    }

    void init()
    {
        account.init();
        QVERIFY(openOrigin());
        downloads.clear();
        makeController();
    }

    void cleanup()
    {
        controller.reset();
        QVERIFY(closeOrigin());
    }

    void emptyUrlSendsNothing()
    {
        origin->setResponse(QStringLiteral("/master.m3u8"), playlist(masterOf({360})));
        Answers answers(controller.get());
        controller->discoverQualities(QString());
        // The barrier: a discovery made after it, answered; anything of the first came before.
        controller->discoverQualities(url(QStringLiteral("/master.m3u8")));
        QVERIFY(answers.waitForCount(1));
        QCOMPARE(answers.ready.count(), 1);
        QCOMPARE(answers.failed.count(), 0);
        QCOMPARE(answers.ready.first().at(0).toString(), url(QStringLiteral("/master.m3u8")));
        QCOMPARE(origin->totalRequestCount(), 1);
    }

    void listsRenditionsTallestFirst()
    {
        QVERIFY(account.signIn(QStringLiteral("u-1")));
        origin->setResponse(QStringLiteral("/master.m3u8"), playlist(masterOf({1080, 360, 720})));
        const QString master = url(QStringLiteral("/master.m3u8"));
        Answers answers(controller.get());
        controller->discoverQualities(master);
        QVERIFY(answers.waitForCount(1));
        QCOMPARE(answers.failed.count(), 0);
        QCOMPARE(answers.ready.count(), 1);
        QCOMPARE(answers.ready.first().at(0).toString(), master);
        const QVariantList qualities = answers.ready.first().at(1).toList();
        QCOMPARE(labelsOf(qualities), (QStringList{"Auto", "1080p", "720p", "360p"}));
        const QStringList urls{master, url("/1080p/index.m3u8"), url("/720p/index.m3u8"),
                               url("/360p/index.m3u8")};
        for (qsizetype index = 0; index < qualities.size(); ++index) {
            const QVariantMap entry = qualities.at(index).toMap();
            QCOMPARE(entry.keys(), (QStringList{"label", "url"}));
            QCOMPARE(entry.value(QStringLiteral("url")).toString(), urls.at(index));
        }

        const QList<FixtureServer::Request> sent = origin->requests(QStringLiteral("/master.m3u8"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().header("Accept"),
                 QByteArray("application/vnd.apple.mpegurl, application/x-mpegURL;q=0.9, */*;q=0.5"));
        QCOMPARE(sent.first().header("Accept-Encoding"), QByteArray("identity"));
        const QString bearer = NetworkManager::instance()->mediaAuthenticationSnapshot().authorization;
        QVERIFY(bearer.startsWith(QLatin1String("Bearer ")));
        QCOMPARE(sent.first().header("Authorization"), bearer.toUtf8());
    }

    void listsTheFixtureMaster()
    {
        origin->serveDirectory(QStringLiteral("/media/"), FixturePaths::mediaFolder());
        const QString master = url(QStringLiteral("/media/master/master.m3u8"));
        Answers answers(controller.get());
        controller->discoverQualities(master);
        QVERIFY(answers.waitForCount(1));
        QCOMPARE(answers.ready.count(), 1);
        const QVariantList qualities = answers.ready.first().at(1).toList();
        QCOMPARE(labelsOf(qualities), (QStringList{"Auto", "480p", "360p", "240p"}));
        QCOMPARE(qualities.at(3).toMap().value(QStringLiteral("url")).toString(),
                 url(QStringLiteral("/media/master/240p/index.m3u8")));
    }

    void failuresAnswerOnce_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("media playlist")
            << kMediaPlaylist << 200 << QStringLiteral("No video qualities were found.");
        QTest::newRow("not a playlist")
            << QByteArray("<html>sign in</html>") << 200 << QStringLiteral("Missing EXTM3U header");
        // A stream entry without its URI line leaves the master without variants.
        QTest::newRow("stream entry without URI")
            << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\n") << 200
            << QStringLiteral("Master playlist has no variants");
        QTest::newRow("404") << QByteArray("gone") << 404 << QString();
    }

    void failuresAnswerOnce()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, message);
        FixtureServer::Response response = playlist(body);
        response.status = status;
        origin->setResponse(QStringLiteral("/master.m3u8"), response);
        const QString master = url(QStringLiteral("/master.m3u8"));
        if (message.isEmpty()) {
            // The text the network layer itself gives for this answer.
            QNetworkAccessManager plain;
            QNetworkReply *reply = plain.get(QNetworkRequest(QUrl(master)));
            QVERIFY(QTest::qWaitFor([reply] { return reply->isFinished(); }, 20000));
            message = reply->errorString();
            QVERIFY(!message.isEmpty());
            delete reply;
        }
        Answers answers(controller.get());
        controller->discoverQualities(master);
        QVERIFY(answers.waitForCount(1));
        // A second discovery as a barrier: the first answered only once.
        origin->setResponse(QStringLiteral("/other.m3u8"), playlist(masterOf({360})));
        controller->discoverQualities(url(QStringLiteral("/other.m3u8")));
        QVERIFY(answers.waitForCount(2));
        QCOMPARE(answers.failed.count(), 1);
        QCOMPARE(answers.ready.count(), 1);
        QCOMPARE(answers.failed.first().at(0).toString(), master);
        QCOMPARE(answers.failed.first().at(1).toString(), message);
    }

    void playlistSizeLimit_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<qint64>("stallAfter");
        QTest::addColumn<bool>("parsed");
        QTest::newRow("at the limit") << HlsManifest::MaximumPlaylistBytes << qint64(-1) << true;
        QTest::newRow("one byte over") << HlsManifest::MaximumPlaylistBytes + 1 << qint64(-1) << false;
        // An answer that never ends: only reading as it arrives sees the limit passed.
        QTest::newRow("over the limit, then silence")
            << 3 * HlsManifest::MaximumPlaylistBytes << qint64(HlsManifest::MaximumPlaylistBytes + 1)
            << false;
    }

    void playlistSizeLimit()
    {
        QFETCH(qsizetype, size);
        QFETCH(qint64, stallAfter);
        QFETCH(bool, parsed);
        const QByteArray body = masterOfSize(size);
        QCOMPARE(body.size(), size);
        FixtureServer::Response response = playlist(body);
        if (stallAfter >= 0) {
            response.omitContentLength = true;
            response.stallAfterBodyBytes = stallAfter;
        }
        origin->setResponse(QStringLiteral("/master.m3u8"), response);
        Answers answers(controller.get());
        controller->discoverQualities(url(QStringLiteral("/master.m3u8")));
        QVERIFY(answers.waitForCount(1));
        if (parsed) {
            QCOMPARE(answers.ready.count(), 1);
            QCOMPARE(labelsOf(answers.ready.first().at(1).toList()), (QStringList{"Auto", "360p"}));
            return;
        }
        QCOMPARE(answers.failed.count(), 1);
        // The parser's own words, not a time-out's.
        QCOMPARE(answers.failed.first().at(1).toString(), QStringLiteral("Playlist exceeds the 2 MiB limit"));
    }

    void plainHttpGetsNoBearer()
    {
        QVERIFY(account.signIn(QStringLiteral("u-1")));
        QVERIFY(!NetworkManager::instance()->mediaAuthenticationSnapshot().authorization.isEmpty());
        FixtureServer plain(FixtureServer::Transport::PlainHttp);
        QVERIFY(plain.listen());
        plain.setResponse(QStringLiteral("/master.m3u8"), playlist(masterOf({360})));
        const QString master = plain.url(QStringLiteral("/master.m3u8")).toString();
        QVERIFY(master.startsWith(QLatin1String("http://")));
        Answers answers(controller.get());
        controller->discoverQualities(master);
        QVERIFY(answers.waitForCount(1));
        QCOMPARE(answers.ready.count(), 1);
        const QList<FixtureServer::Request> sent = plain.requests(QStringLiteral("/master.m3u8"));
        QCOMPARE(sent.size(), 1);
        QVERIFY(!sent.first().hasHeader("Authorization"));
        QCOMPARE(sent.first().header("Accept-Encoding"), QByteArray("identity"));
    }

    void onlyTheAutoMasterTouchesAutoState()
    {
        const QString autoMaster = url(QStringLiteral("/auto.m3u8"));
        const QString other = url(QStringLiteral("/other.m3u8"));
        FixtureServer::Response delayed = playlist(masterOf({360, 720}));
        delayed.held = true;
        origin->setResponse(QStringLiteral("/auto.m3u8"), delayed);
        origin->setResponse(QStringLiteral("/other.m3u8"), playlist(masterOf({240, 480, 1080})));
        ScriptedPlayer player;
        controller->attachStream(&player, autoMaster, QStringLiteral("lec-1"));
        QCOMPARE(controller->autoMaster(), autoMaster);

        Answers answers(controller.get());
        controller->discoverQualities(autoMaster);
        controller->discoverQualities(other);
        QVERIFY(answers.waitForCount(1));
        QCOMPARE(answers.ready.first().at(0).toString(), other);
        QVERIFY(controller->adaptiveRenditions().isEmpty());
        QCOMPARE(controller->adaptiveRenditionIndex(), -1);

        origin->release(QStringLiteral("/auto.m3u8"));
        QVERIFY(answers.waitForCount(2));
        QCOMPARE(answers.ready.at(1).at(0).toString(), autoMaster);
        QCOMPARE(labelsOf(answers.ready.at(1).at(1).toList()), (QStringList{"Auto", "720p", "360p"}));
        QCOMPARE(controller->adaptiveRenditions().size(), 2);
        QCOMPARE(controller->adaptiveRenditions().first().label, QStringLiteral("360p"));
    }
};

QTEST_MAIN(tst_QualityDiscovery)
#include "tst_QualityDiscovery.moc"
