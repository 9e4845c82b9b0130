/*
 * Runs a stream controller against a scripted player and a local origin server, and checks what
 * reaches the player when an MP4 lecture starts, fails, switches quality, stops or is retried. A
 * test sets the origin's answer, or stores an encrypted file for offline play, then calls the
 * controller and waits on the event loop for the player's source, a failure signal or a closed
 * port. The controller, the origin and the download facts are shared through the fixture and
 * renewed around every test and data row, while the lecture bytes are made once and only read. The
 * player is a local of the test, so it is gone before cleanup destroys the controller.
 */
#include "ScriptedPlayer.h"
#include "StreamTestRig.h"
#include "media/CryptoManager.h"
#include "media/ResourceCache.h"
#include "playback/SecureMediaStream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>

using quorin::test::FixtureServer;
using quorin::test::LoopbackHttpClient;
using Facts = StreamSourceChoice::DownloadFacts;
using Response = FixtureServer::Response;

namespace {

// Anchored at both ends, so an extra path, a second query item or a token of another length fails
// the match. The port is left open, as it differs from stream to stream.
const QRegularExpression
    kMediaUrl(QStringLiteral(R"(^http://127\.0\.0\.1:\d+/media\.mp4\?token=[A-Za-z0-9_-]{43}$)"));

// The fixed seed gives the same bytes on every run, so a mismatch can be reproduced. The buffer
// starts uninitialised and is filled in whole 32-bit words, so size must be a multiple of four: 2
// * 1024 * 1024 bytes are 524288 words with nothing left over.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / qsizetype(sizeof(quint32)));
    return bytes;
}

} // namespace

// MP4 lectures through the controller: online over the stream's loopback endpoint, offline from
// the vault as the player's source device, and the stream's failures as playback failures.
class tst_Mp4StreamControl : public QObject, protected StreamTestRig
{
    Q_OBJECT

    QByteArray m_file;

    // The retry delay is cut to 20 ms so that rows whose failure comes after retries don't spend
    // their time waiting. It has to be set before makeController receives the settings.
    void makeMp4Controller()
    {
        StreamControllerSettings settings = handSettings();
        settings.secureStream.retryDelayMs = 20;
        makeController(settings);
    }

private Q_SLOTS:
    // Qt Test calls this once before the tests, and skips them if it fails. The lecture bytes are
    // built here because making 2 MiB again for every row would gain nothing: the tests compare
    // against them and don't change them.
    void initTestCase()
    {
        QVERIFY(startProxy(Records::Detailed));
        m_file = randomBytes(2 * 1024 * 1024, 61);
    }

    // Runs before every test function and every data row. The download facts are emptied so that a
    // lecture stored by one test can't make a later one play offline.
    void init()
    {
        QVERIFY(openOrigin());
        downloads.clear();
        makeMp4Controller();
    }

    // Runs after failed tests too. The controller goes first, so that no stream of its own is
    // still asking the origin for data when that closes.
    void cleanup()
    {
        controller.reset();
        QVERIFY(closeOrigin());
    }

    void anOnlineLecturePlaysOverItsLoopbackEndpoint()
    {
        origin->setResponse(QStringLiteral("/lecture.mp4"), Response(200, m_file));
        ScriptedPlayer player;
        const QString url = origin->url(QStringLiteral("/lecture.mp4")).toString();

        controller->attachStream(&player, url, QStringLiteral("lec-online"));

        // The source isn't expected as soon as attachStream returns, so the test polls for it
        // while the event loop runs. A non-empty source is the sign that the endpoint has been
        // handed to the player.
        QTRY_VERIFY_WITH_TIMEOUT(!player.source().isEmpty(), 60000);
        QVERIFY2(kMediaUrl.match(player.source().toString()).hasMatch(),
                 qPrintable(player.source().toString()));
        const auto attached = playbackRecords(QStringLiteral("stream_attached"));
        QCOMPARE(attached.size(), 1);
        QCOMPARE(attached.first().field(QStringLiteral("kind")), QStringLiteral("direct"));
        QCOMPARE(attached.first().field(QStringLiteral("session_fp")), QStringLiteral("none"));
        QCOMPARE(attached.first().fields.value(QStringLiteral("file_size")).toLongLong(),
                 qint64(m_file.size()));
        const auto answer = getAsThePlayer(player.source());
        QCOMPARE(answer.status(), 200);
        QVERIFY(answer.body == m_file);
        // The endpoint must fetch the lecture in ranges: a plain GET for the whole file at the
        // origin fails the test, even though the player received the right bytes.
        for (const auto &request : origin->requests(QStringLiteral("/lecture.mp4")))
            QVERIFY(request.header("Range").startsWith("bytes=") || request.method == "HEAD");
    }

    void abortingClosesTheEndpoint()
    {
        origin->setResponse(QStringLiteral("/lecture.mp4"), Response(200, m_file));
        ScriptedPlayer player;
        controller->attachStream(&player, origin->url(QStringLiteral("/lecture.mp4")).toString(),
                                 QStringLiteral("lec-abort"));
        QTRY_VERIFY_WITH_TIMEOUT(!player.source().isEmpty(), 60000);
        // Taken before the abort, because letting go of a stream empties the player's source, and
        // the port could not be read from it afterwards.
        const quint16 port = quint16(player.source().port());

        controller->abortStream(&player, QStringLiteral("user"));

        QTRY_VERIFY_WITH_TIMEOUT(LoopbackHttpClient::refuses(port), 60000);
    }

    // Whatever takes an MP4 stream down (a quality switch, a shown failure, a stop), the player
    // lets go of the stream's endpoint first: stopped, then without a source, while the endpoint
    // still answers. Closed under a reading player, the endpoint meets a reconnection that is
    // refused, which the player reports as an error once the next stream plays. Except where the
    // player's read may wait on the network, which would hold the stop: an online lecture that
    // failed has its stream ended first, and the player stopped once, all the same.
    void thePlayerLetsGoBeforeTheEndpointCloses_data()
    {
        // Two kinds times three ways down give six rows. Of these, just the online failure expects
        // the stream to end before the player lets go; the offline failure expects the player
        // first, since !offline is false there.
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<bool>("streamEndsFirst");
        for (const bool offline : {false, true}) {
            const QByteArray kind = offline ? "offline, " : "online, ";
            QTest::newRow(kind + "a quality switch") << QStringLiteral("switch") << offline << false;
            QTest::newRow(kind + "a failure") << QStringLiteral("failure") << offline << !offline;
            QTest::newRow(kind + "a stop") << QStringLiteral("stop") << offline << false;
        }
    }

    void thePlayerLetsGoBeforeTheEndpointCloses()
    {
        QFETCH(QString, how);
        QFETCH(bool, offline);
        QFETCH(bool, streamEndsFirst);
        const QString url = origin->url(QStringLiteral("/lecture.mp4")).toString();
        origin->setResponse(QStringLiteral("/lecture.mp4"), Response(200, m_file));
        if (offline)
            QVERIFY(storeInVault(QStringLiteral("lec-1"), url, m_file));
        ScriptedPlayer player;
        controller->attachStream(&player, url, QStringLiteral("lec-1"));
        QTRY_VERIFY_WITH_TIMEOUT(!player.source().isEmpty(), 60000);
        // A guarded pointer, because the stream may be deleted while the test still looks at it.
        // It then turns null, which the checks below read as ended.
        QPointer<SecureMediaStream> stream = controller->latestSecureStream();
        QVERIFY(stream);
        const quint16 port = quint16(player.source().port());
        // These are filled in by the player's callback, since the order of the two events can be
        // seen only at the moment the source is cleared; afterwards both have happened in either
        // order.
        bool letGo = false;
        bool endedFirst = false;
        bool answeredWhenLetGo = false;
        player.onSetSource = [&](const QUrl &source) {
            // The first clearing is the one that counts. Setting a real URL, as a switch does for
            // its next stream, is passed over, and a later clearing can't overwrite what was
            // recorded.
            if (!source.isEmpty() || letGo)
                return;
            letGo = true;
            endedFirst = !stream || stream->readState().aborted;
            // Makes a real request from inside the callback, while the player is letting go, so a
            // 200 proves that the endpoint still serves at that instant. A stream that is already
            // deleted counts as not answering.
            answeredWhenLetGo = stream && getAsThePlayer(stream->loopbackUrl()).status() == 200;
        };

        // The switch asks for the same URL again, so what changes is the stream and not the
        // lecture. The failure is reported through invokeMethod with the stream as context, which
        // runs the lambda on the stream's own thread, and it passes the generation the stream has
        // at that time.
        if (how == u"switch")
            controller->selectQuality(&player, QStringLiteral("720p"), url, QStringLiteral("lec-1"), 1000);
        else if (how == u"failure")
            QMetaObject::invokeMethod(stream.data(), [s = stream.data()] {
                s->reportNetworkFailure(503, 0, s->readState().generation, true, QString());
            });
        else
            controller->abortStream(&player, QStringLiteral("stop"));
        QTRY_VERIFY_WITH_TIMEOUT(letGo, 60000);

        QCOMPARE(endedFirst, streamEndsFirst);
        // An ended stream's endpoint closes on its own thread, whenever that comes.
        if (!streamEndsFirst)
            QVERIFY(answeredWhenLetGo);
        // Exactly one stop, whichever side went first: a second one would mean that two paths both
        // took the same stream down.
        QCOMPARE(player.commandsNamed(QStringLiteral("stop")).size(), 1);
        // Then the stream ends, and its endpoint with it.
        QTRY_VERIFY_WITH_TIMEOUT(!stream || stream->readState().aborted, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(LoopbackHttpClient::refuses(port), 60000);
    }

    // Pairs an origin answer with the failure the controller must report. The status alone doesn't
    // decide: a 403 is terminal with the course_access_denied header, yet retryable with another
    // value. Terminal and retryable aren't opposites either, as the 410 row expects both to be
    // false.
    void failures_data()
    {
        QTest::addColumn<Response>("answer");
        QTest::addColumn<bool>("closedPort");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("provenance");
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<bool>("retryable");

        QTest::newRow("404") << Response(404) << false << "source_unavailable"
                             << "upstream_backend" << true << false;
        QTest::newRow("403 course access denied")
            << Response(403).withHeader("X-Quorin-Error-Code", "course_access_denied") << false
            << "access_denied"
            << "upstream_backend" << true << false;
        QTest::newRow("403 other") << Response(403).withHeader("X-Quorin-Error-Code", "OTHER") << false
                                   << "upstream_retryable"
                                   << "upstream_backend" << false << true;
        QTest::newRow("503 three times") << Response(503) << false << "upstream_retryable"
                                         << "upstream_backend" << false << true;
        QTest::newRow("410") << Response(410) << false << "player_error"
                             << "upstream_backend" << false << false;
        // The empty Response is a filler for the column; with closedPort set, the test doesn't
        // hand it to the origin.
        QTest::newRow("closed port") << Response() << true << "upstream_retryable"
                                     << "network_transport" << false << true;
    }

    void failures()
    {
        QFETCH(Response, answer);
        QFETCH(bool, closedPort);
        QFETCH(QString, code);
        QFETCH(QString, provenance);
        QFETCH(bool, terminal);
        QFETCH(bool, retryable);
        QString url = origin->url(QStringLiteral("/lecture.mp4")).toString();
        if (closedPort) {
            // The server lives only until the end of this block. Its URL outlasts it, so by the
            // time the stream is attached the port has lost its listener, while the fixture's
            // origin stays open.
            FixtureServer gone;
            QVERIFY(gone.listen());
            url = gone.url(QStringLiteral("/lecture.mp4")).toString();
        } else {
            origin->setResponse(QStringLiteral("/lecture.mp4"), answer);
        }
        ScriptedPlayer player;
        // The spy must be connected before attachStream, or an early failure would be missed.
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);

        controller->attachStream(&player, url, QStringLiteral("lec-failing"));

        // wait() counts signals that arrive while it runs, so the failure has to come through the
        // event loop and not from within attachStream.
        QVERIFY(failures.wait(60000));
        QCOMPARE(failures.first().at(0).toString(), code);
        QCOMPARE(failures.first().at(1).toString(), provenance);
        QCOMPARE(failures.first().at(3).toBool(), terminal);
        QCOMPARE(failures.first().at(4).toBool(), retryable);
        QVERIFY(player.commands.contains(QStringLiteral("stop")));
        // One record for the whole failure, even where the origin was asked more than once.
        QCOMPARE(playbackRecords(QStringLiteral("classified_source_failure")).size(), 1);
        QVERIFY(player.source().isEmpty());
    }

    void aLectureDownloadedInAChosenQualityPlaysOfflineFromItsStoredFile()
    {
        const QString lecture = QStringLiteral("lec-offline");
        // The player asks for one URL while the stored file belongs to another. The vault path and
        // the item's IV are both derived from the rendition's URL, so looking the file up by the
        // requested URL would give a different key.
        const QString resourceUrl = QStringLiteral("https://media.example/lecture.mp4");
        const QString renditionUrl = QStringLiteral("https://media.example/720/lecture.mp4");
        const QString path =
            ResourceCache::instance()->getPermanentPath(ResourceCache::vaultKey(lecture, renditionUrl));
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray iv =
            CryptoManager::itemIv(CryptoManager::instance()->getOrCreateMasterIv(lecture), renditionUrl);
        // The encrypted bytes have the same length as the lecture, which is why the count written
        // can be compared with m_file. Encryption starts at offset 0, the start of the file.
        QVERIFY(file.write(CryptoManager::instance()->processChunk(m_file, 0, iv)) == m_file.size());
        file.close();
        // Ties the lecture to the rendition that was stored. It must be in place before
        // attachStream, when the controller chooses the source.
        downloads.insert(lecture, Facts{true, false, renditionUrl, {}});
        ScriptedPlayer player;

        controller->attachStream(&player, resourceUrl, lecture);

        // Over the stream's own loopback endpoint, as an online stream: never as a device, whose
        // reads Qt 6.4 may reorder around a seek.
        QTRY_VERIFY_WITH_TIMEOUT(!player.source().isEmpty(), 60000);
        QVERIFY2(kMediaUrl.match(player.source().toString()).hasMatch(),
                 qPrintable(player.source().toString()));
        QVERIFY(player.sourceDevice() == nullptr);
        QCOMPARE(player.commandsNamed(QStringLiteral("setSourceDevice")).size(), 0);
        const auto whole = getAsThePlayer(player.source());
        QCOMPARE(whole.status(), 200);
        QVERIFY(whole.body == m_file);
        const QUrl ranged = player.source();
        // Sent by hand to add a Range header. The query goes along fully encoded because it
        // carries the token. From byte 100, the 2097152-byte lecture leaves 2097052 bytes, and
        // decryption has to start in the middle of the file to return them.
        const auto tail = LoopbackHttpClient::exchange(
            quint16(ranged.port()),
            LoopbackHttpClient::getHead(ranged.path() + u'?' + ranged.query(QUrl::FullyEncoded),
                                        {QByteArrayLiteral("Range: bytes=100-")}));
        QCOMPARE(tail.status(), 206);
        QVERIFY(tail.body == m_file.mid(100));
        const auto attached = playbackRecords(QStringLiteral("stream_attached"));
        QCOMPARE(attached.size(), 1);
        QCOMPARE(attached.first().field(QStringLiteral("kind")), QStringLiteral("offline_direct"));
        QCOMPARE(origin->totalRequestCount(), 0);
        // The file was written by the test itself under the vault's permanent path, so the test
        // takes it away again.
        QVERIFY(QFile::remove(path));
    }

    // A stream goes once its player no longer reads it: replaced by a switch or another lecture,
    // ended by an abort, or never handed to the player because the next one came first.
    void replacedStreamsGo_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("ten quality switches") << "switches";
        QTest::newRow("another lecture before the first was ready") << "unready";
        QTest::newRow("an abort") << "abort";
    }

    void replacedStreamsGo()
    {
        QFETCH(QString, how);
        origin->setResponse(QStringLiteral("/360.mp4"), Response(200, m_file));
        origin->setResponse(QStringLiteral("/720.mp4"), Response(200, m_file));
        Response held(200, m_file);
        held.held = true;
        origin->setResponse(QStringLiteral("/held.mp4"), held);
        ScriptedPlayer player;
        // Guarded pointers watch the streams without owning them, so an entry turns null when its
        // stream is deleted.
        QList<QPointer<SecureMediaStream>> built;
        // Returns a result instead of checking it, because QVERIFY leaves only the function it
        // stands in; the caller's QVERIFY is what ends the test.
        const auto announced = [&player] {
            return QTest::qWaitFor(
                [&player] { return kMediaUrl.match(player.source().toString()).hasMatch(); }, 20000);
        };

        if (how == QLatin1String("unready")) {
            controller->attachStream(&player, origin->url(QStringLiteral("/held.mp4")).toString(),
                                     QStringLiteral("lec-held"));
            built.append(controller->latestSecureStream());
            // Waits until the first stream's request has reached the origin, where the answer is
            // held. The second lecture thus replaces a stream that is still waiting and has not
            // been given to the player.
            QTRY_VERIFY_WITH_TIMEOUT(origin->requestCount(QStringLiteral("/held.mp4")) >= 1, 60000);
            controller->attachStream(&player, origin->url(QStringLiteral("/360.mp4")).toString(),
                                     QStringLiteral("lec-next"));
            built.append(controller->latestSecureStream());
            QVERIFY(announced());
        } else {
            controller->attachStream(&player, origin->url(QStringLiteral("/360.mp4")).toString(),
                                     QStringLiteral("lec-1"));
            built.append(controller->latestSecureStream());
            QVERIFY(announced());
        }
        if (how == QLatin1String("switches")) {
            // Odd rounds take 720 and even ones 360, so every switch changes the rendition,
            // starting from the 360 already playing. The label is cut from the path: characters 1
            // to 3 of "/720.mp4" plus "p" give "720p".
            for (int index = 1; index <= 10; ++index) {
                const QString path = index % 2 == 1 ? QStringLiteral("/720.mp4") : QStringLiteral("/360.mp4");
                controller->selectQuality(&player, path.mid(1, 3) + u'p', origin->url(path).toString(),
                                          QStringLiteral("lec-1"), 0);
                QVERIFY(announced());
                built.append(controller->latestSecureStream());
            }
        }
        if (how == QLatin1String("abort"))
            controller->abortStream(&player, QStringLiteral("stop"));

        // Ten switches build eleven streams and the unready case two, with one left in either
        // case; an abort builds one and leaves none. Deletion may come later than the call that
        // caused it, so the count is polled.
        const qsizetype kept = how == QLatin1String("abort") ? 0 : 1;
        QTRY_VERIFY_WITH_TIMEOUT(std::count_if(built.cbegin(), built.cend(),
                                               [](const auto &stream) { return !stream.isNull(); }) == kept,
                                 60000);
        // The survivor must be the newest stream and still running; the count alone would also
        // accept an old one.
        if (kept == 1)
            QVERIFY(!built.constLast().isNull() && !built.constLast()->readState().aborted);
        // The held answer of the stream that was never ready goes with it.
        origin->release(QStringLiteral("/held.mp4"));
    }

    // A failed stream stays, stopped, for the retry the failure offers; the retry's stream takes
    // its place.
    void aFailedStreamStaysUntilItsRetry()
    {
        origin->setResponse(QStringLiteral("/lecture.mp4"), Response(404));
        ScriptedPlayer player;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        controller->attachStream(&player, origin->url(QStringLiteral("/lecture.mp4")).toString(),
                                 QStringLiteral("lec-failing"));
        const QPointer<SecureMediaStream> failed = controller->latestSecureStream();
        QVERIFY(failures.wait(60000));
        // Delivers what the failure has queued, so that the check below sees the stream after
        // those events have run. A failed stream deleted by one of them would show up as null.
        QCoreApplication::sendPostedEvents();
        QVERIFY(failed && failed->readState().aborted);

        origin->setResponse(QStringLiteral("/lecture.mp4"), Response(200, m_file));
        // The retry takes only the player, so the URL and the lecture come from what the
        // controller kept of the failed attempt. The origin's answer is changed first, or the
        // retry would meet the 404 again.
        controller->retryStream(&player);
        QTRY_VERIFY_WITH_TIMEOUT(failed.isNull(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(kMediaUrl.match(player.source().toString()).hasMatch(), 60000);
        QVERIFY(controller->latestSecureStream() && !controller->latestSecureStream()->readState().aborted);
    }

    // The player is held by pointer so that it can be destroyed in mid-test while the controller
    // lives on. No abort is called: the controller has to notice the loss itself and close the
    // endpoint. The port is read first, as the source goes with the player.
    void destroyingThePlayerEndsItsStream()
    {
        origin->setResponse(QStringLiteral("/lecture.mp4"), Response(200, m_file));
        auto player = std::make_unique<ScriptedPlayer>();
        controller->attachStream(player.get(), origin->url(QStringLiteral("/lecture.mp4")).toString(),
                                 QStringLiteral("lec-destroyed"));
        QTRY_VERIFY_WITH_TIMEOUT(!player->source().isEmpty(), 60000);
        const quint16 port = quint16(player->source().port());

        player.reset();

        QTRY_VERIFY_WITH_TIMEOUT(LoopbackHttpClient::refuses(port), 60000);
    }
};

// Supplies main() with an application object, which the event loop waits above depend on. The moc
// output is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(tst_Mp4StreamControl)
#include "tst_Mp4StreamControl.moc"
