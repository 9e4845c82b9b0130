/*
 * Drives the download engine, mostly with lectures stored as one file, against a local server that
 * can stall, cut, reset or misstate its answers. A test scripts the answers, starts the download,
 * and then checks the requests the server saw, the signals the manager sent, and the encrypted
 * file on disk, decrypted and compared with the origin's bytes. What a partial file holds has to
 * be a prefix of the origin's file, since its size decides where the next ranged GET begins. Tests
 * that need another limit or their own cache build a local manager; the others use the harness's.
 */
#include "downloads/DownloadManager.h"
#include "media/CryptoManager.h"
#include "media/ResourceCache.h"
#include "tests/downloads/DownloadEngineHarness.h"
#include "testsupport/FileModes.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/Http2ResetServer.h"
#include "testsupport/MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>

using quorin::test::DownloadEngineHarness;
using quorin::test::FixtureServer;
using quorin::test::InMemoryKeychain;
using quorin::test::MediaFixtures;

namespace {

const QString kLecture = QStringLiteral("lec-1");
const QString kFilePath = QStringLiteral("/files/lecture.mp4");
const QByteArray kOfflineAccept = "video/*, application/octet-stream;q=0.9, */*;q=0.5";
// The free space the engine asks for beyond the bytes still to come: 64 MiB, which is 67108864
// bytes. It enters the disk-full message as well as the decision whether to begin, as the two
// tests on a full disk show.
constexpr qint64 kMargin = 64LL * 1024 * 1024;

using Answer = std::function<FixtureServer::Response(const FixtureServer::Request &)>;

// The first byte a ranged GET asks for; 0 without a range.
qint64 rangeStart(const FixtureServer::Request &request)
{
    // In "bytes=1000-" the dash is at index 10, so the four characters from index 6 are taken and
    // give 1000. The upper bound of the range is not read.
    const QByteArray range = request.header("Range");
    return range.startsWith("bytes=") ? range.mid(6, range.indexOf('-') - 6).toLongLong() : 0;
}

// The body in HTTP chunks of 1000 bytes, without the last, empty chunk that would end it.
QByteArray chunkedWithoutItsEnd(const QByteArray &body)
{
    // A body of 2000 bytes becomes two chunks, each headed 3e8, the hexadecimal of 1000. Without
    // the closing chunk of size 0 a client cannot take the body as finished, although 2000 bytes
    // have arrived.
    QByteArray encoded;
    for (qsizetype offset = 0; offset < body.size(); offset += 1000) {
        const QByteArray piece = body.mid(offset, 1000);
        encoded += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    return encoded;
}

// Repeats the engine's wording with the default locale and one decimal, so that the tests can
// compare whole messages. The number passed is what is still to come plus kMargin.
QString diskFullText(qint64 neededBytes)
{
    return QStringLiteral("The disk is full: this download needs %1 of free space. Free some space, then "
                          "resume it.")
        .arg(QLocale().formattedDataSize(neededBytes, 1));
}

} // namespace

// Lets the enum be a column of test data, read back with QFETCH. The macro has to stand at global
// scope, outside the namespaces.
Q_DECLARE_METATYPE(quorin::test::Http2ResetServer::ErrorCode)

class tst_SingleFileDownload : public QObject
{
    Q_OBJECT

    DownloadEngineHarness m_harness;

    FixtureServer &server() { return m_harness.server(); }
    QString fileUrl() { return m_harness.server().url(kFilePath).toString(); }

    void start(DownloadManager &manager, const QString &url)
    {
        manager.startDownload(QStringLiteral("c-1"), kLecture, url, QStringLiteral("Lecture"),
                              QStringLiteral("VIDEO"), QString(), {}, QStringLiteral("Algebra"), true, false);
    }

    [[nodiscard]] qint64 partialSize()
    {
        // A missing file gives 0, so this can be polled before the first byte is written.
        // Encryption leaves the length as it is: the size on disk equals the number of body bytes
        // stored, and the tests compare it with offsets in the body.
        return QFileInfo(DownloadEngineHarness::partialPath(kLecture, fileUrl())).size();
    }

    [[nodiscard]] bool waitForFailure(const QString &message)
    {
        // Runs the event loop for up to 20 seconds, so the transfer goes on while it waits. The
        // last failure alone is looked at, and a part of its text is enough.
        return QTest::qWaitFor(
            [&] {
                const QStringList failures = m_harness.failures();
                return !failures.isEmpty() && failures.last().contains(message);
            },
            20000);
    }

    // The first bytes of the body arrive with no length announced, then the transfer is paused:
    // the file holds exactly those bytes.
    void pauseAfter(DownloadManager &manager, const QByteArray &body, qint64 bytes)
    {
        // With no length the engine knows no total, and the stalled connection stays open after
        // the given bytes. Pausing once the file has that size fixes the offset, so a resume after
        // a pause at 1000 has to ask for bytes=1000-.
        FixtureServer::Response first(200, body, "video/mp4");
        first.omitContentLength = true;
        first.stallAfterBodyBytes = bytes;
        server().setResponse(kFilePath, first);
        start(manager, fileUrl());
        QTRY_COMPARE_WITH_TIMEOUT(partialSize(), bytes, 60000);
        manager.pauseDownload(kLecture);
    }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }
    void init() { m_harness.init(); }
    void cleanup() { m_harness.cleanup(); }

    void downloadsTheLectureIntoTheVault()
    {
        const QString url = m_harness.mediaUrl(QStringLiteral("mp4/lecture.mp4"));
        DownloadManager &manager = m_harness.manager();
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        start(manager, url);
        QVERIFY(completed.wait(60000));

        const QList<FixtureServer::Request> requests =
            server().requests(QStringLiteral("/media/mp4/lecture.mp4"));
        // One plain GET is enough: no second request for the same path is made to learn the size,
        // and without a partial file there is no Range header.
        QCOMPARE(requests.size(), 1);
        QVERIFY(!requests.first().hasHeader("Range"));
        QCOMPARE(requests.first().header("Accept"), kOfflineAccept);
        QCOMPARE(requests.first().header("Authorization"), "Bearer " + m_harness.accessToken());

        const QStringList events = m_harness.events();
        // The order matters to listeners: the list has changed and progress stands at 1 before the
        // completion is announced.
        QCOMPARE(events.mid(events.size() - 3),
                 (QStringList{"changed", "progress:1", "completed:" + kLecture}));
        QVERIFY(m_harness.failures().isEmpty());
        const QString permanent = DownloadEngineHarness::permanentPath(kLecture, url);
        QCOMPARE(quorin::test::FileModes::of(permanent), QStringLiteral("0600"));
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, url),
                 MediaFixtures::readFile(QStringLiteral("mp4/lecture.mp4")));
        // Once the lecture is complete, no name containing .cache.enc is left directly in the
        // cache root; the lecture is kept at its permanent path, readable and writable by its
        // owner alone.
        QVERIFY(
            QDir(ResourceCache::instance()->root()).entryList({QStringLiteral("*.cache.enc*")}).isEmpty());
        QVERIFY(manager.isDownloaded(kLecture));
        QCOMPARE(manager.getProgress(kLecture), 1.0);
    }

    void plainHttpOriginGetsNoBearer()
    {
        // This origin speaks plain HTTP, where the access token would travel readable. The
        // download still completes; just the Authorization header is left out.
        FixtureServer plain(FixtureServer::Transport::PlainHttp);
        QVERIFY(plain.listen());
        const QByteArray body = DownloadEngineHarness::randomBytes(5000);
        plain.setResponse(kFilePath, FixtureServer::Response(200, body, "video/mp4"));
        const QString url = plain.url(kFilePath).toString();
        DownloadManager &manager = m_harness.manager();
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        start(manager, url);
        QVERIFY(completed.wait(60000));
        QCOMPARE(plain.requests(kFilePath).size(), 1);
        QVERIFY(!plain.requests(kFilePath).first().hasHeader("Authorization"));
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, url), body);
        // The manager belongs to the harness while this server is local. Destroying the manager
        // first keeps it from living on past the origin it downloaded from.
        m_harness.destroyManager();
    }

    void droppedConnectionResumesWhereTheFileEnds()
    {
        const QByteArray body = DownloadEngineHarness::randomBytes(2000);
        FixtureServer::Response dropped(200, body, "video/mp4");
        // 1000 of the 2000 declared bytes arrive. They stay on disk, the retry asks for the rest,
        // and comparing the decrypted file with the body shows that no byte was lost or stored
        // twice at the seam.
        dropped.dropAfterBodyBytes = 1000;
        server().setResponses(kFilePath, {dropped, FixtureServer::Response(200, body, "video/mp4")});
        DownloadManager &manager = m_harness.manager();
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        start(manager, fileUrl());
        QVERIFY(completed.wait(60000));
        const QList<FixtureServer::Request> requests = server().requests(kFilePath);
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.last().header("Range"), QByteArray("bytes=1000-"));
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, fileUrl()), body);
    }

    void resumedAnswerGivesTheTotal_data()
    {
        QTest::addColumn<QByteArray>("contentRange");
        QTest::newRow("content range") << QByteArray("bytes 1000-1999/2000");
    }

    void resumedAnswerGivesTheTotal()
    {
        QFETCH(QByteArray, contentRange);
        const QByteArray body = DownloadEngineHarness::randomBytes(2000);
        DownloadManager &manager = m_harness.manager();
        pauseAfter(manager, body, 1000);
        // The first answer had no length, so the 1000 stored bytes are a share of nothing known
        // and progress stays at 0.
        QCOMPARE(manager.getProgress(kLecture), 0.0);

        FixtureServer::Response rest(206, body.mid(1000), "video/mp4");
        // The answer is held back so that the events can be cleared between the request and its
        // first byte. The first event after that then belongs to the resumed answer. Its
        // Content-Range gives 2000 as the total, and 1000 bytes on disk plus 1000 new ones make
        // the progress 1.
        rest.held = true;
        if (!contentRange.isEmpty())
            rest.withHeader("Content-Range", contentRange);
        server().setHandler(kFilePath, [rest](const FixtureServer::Request &) { return rest; });
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        manager.resumeDownload(kLecture);
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(kFilePath), 2, 60000);
        QCOMPARE(server().requests(kFilePath).last().header("Range"), QByteArray("bytes=1000-"));
        m_harness.clearEvents();
        server().release(kFilePath);
        QVERIFY(completed.wait(60000));
        // The first progress reported counts the bytes already on disk against the total.
        QVERIFY(m_harness.events().contains(QStringLiteral("progress:1")));
        QCOMPARE(m_harness.events().first(), QStringLiteral("progress:1"));
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, fileUrl()), body);
    }

    void serverErrorsAreRetriedUntilSuccess()
    {
        const QByteArray body = DownloadEngineHarness::randomBytes(3000);
        const FixtureServer::Response unavailable(503);
        // Three failures and one success make four requests. A 503 is logged as a warning and
        // tried again; the listener hears of no failure.
        server().setResponses(kFilePath, {unavailable, unavailable, unavailable,
                                          FixtureServer::Response(200, body, "video/mp4")});
        DownloadManager &manager = m_harness.manager();
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        start(manager, fileUrl());
        QVERIFY(completed.wait(60000));
        QCOMPARE(server().requestCount(kFilePath), 4);
        const auto failures = m_harness.net().logRecords(QStringLiteral("chunk_failed"));
        QCOMPARE(failures.size(), 3);
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto &record = failures.at(attempt);
            QCOMPARE(record.value(QStringLiteral("level")), QStringLiteral("warning"));
            QCOMPARE(record.value(QStringLiteral("source")), QStringLiteral("cdn"));
            QCOMPARE(record.value(QStringLiteral("classification")), QStringLiteral("network"));
            QCOMPARE(record.value(QStringLiteral("status")), QStringLiteral("503"));
            // retry_count is the number of retries already made when the try failed: 0, 1 and 2
            // for the three records.
            QCOMPARE(record.value(QStringLiteral("retry_count")), QString::number(attempt));
        }
        QVERIFY(m_harness.failures().isEmpty());
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, fileUrl()), body);
    }

    // An HTTP/2 origin may reset a stream it will not serve now (refused before any work,
    // cancelled by a proxy, a server's internal error): Qt reports most of these as a protocol
    // failure. A later try can mend them, so the file is asked again; an origin that resets every
    // try ends the download after the budget of unusable answers, and is asked no more.
    void aResetStreamIsAskedAgain_data()
    {
        QTest::addColumn<quorin::test::Http2ResetServer::ErrorCode>("code");
        QTest::addColumn<int>("resets");
        QTest::addColumn<bool>("completes");

        using Code = quorin::test::Http2ResetServer::ErrorCode;
        QTest::newRow("refused once") << Code::RefusedStream << 1 << true;
        QTest::newRow("cancelled twice") << Code::Cancel << 2 << true;
        QTest::newRow("a protocol error once") << Code::ProtocolError << 1 << true;
        QTest::newRow("an internal error once") << Code::InternalError << 1 << true;
        // 1000 stands for every stream: it is far beyond the limit of 3 set below, so the origin
        // never comes to serve the file.
        QTest::newRow("refused every time") << Code::RefusedStream << 1000 << false;
    }

    void aResetStreamIsAskedAgain()
    {
        QFETCH(quorin::test::Http2ResetServer::ErrorCode, code);
        QFETCH(int, resets);
        QFETCH(bool, completes);
        const QByteArray body = DownloadEngineHarness::randomBytes(20000);
        quorin::test::Http2ResetServer origin(body);
        QVERIFY(origin.listen());
        origin.resetNextStreams(resets, code);
        DownloadManager::Configuration configuration = m_harness.configuration();
        // The limit is lowered to 3 so that the endless case ends soon, and the row with two
        // resets still stays below it. The limit belongs to the configuration, hence a local
        // manager and spies of its own.
        configuration.unusableAnswerLimit = 3;
        DownloadManager manager(configuration);
        QSignalSpy failed(&manager, &DownloadManager::downloadFailed);
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        const QString url = origin.url(kFilePath).toString();
        start(manager, url);
        // Waiting for either outcome makes a wrong one fail in the checks at once instead of after
        // the full timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!completed.isEmpty() || !failed.isEmpty(), 60000);
        if (completes) {
            QCOMPARE(completed.size(), 1);
            QCOMPARE(origin.resetCount(), resets);
            // Each reset costs one request and the served stream is one more: two cancelled
            // streams make three requests.
            QCOMPARE(origin.requestCount(), resets + 1);
            QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, url), body);
            return;
        }
        QCOMPARE(failed.first().at(1).value<AppFailure>().userMessage,
                 QStringLiteral("The media server sent an answer this download cannot use."));
        QVERIFY(!manager.isDownloading(kLecture));
        QCOMPARE(origin.requestCount(), configuration.unusableAnswerLimit);
        // Long enough for any retry to have been sent.
        bool passed = false;
        QTimer::singleShot(DownloadEngineHarness::FastRetryMs * 5, [&passed] { passed = true; });
        // The wait keeps the event loop running, so a retry timer that was still set would fire
        // and its request would show in the count below.
        QTRY_VERIFY_WITH_TIMEOUT(passed, 60000);
        QVERIFY(m_harness.net().settle(m_harness.network()));
        QCOMPARE(origin.requestCount(), configuration.unusableAnswerLimit);
        QCOMPARE(failed.size(), 1);
    }

    void refusalsStopTheTask_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("not found") << 404 << QByteArray() << "The video source is unavailable.";
        // Both answers carry the same empty JSON object, so the message has to come from the
        // status and, in this row, from the error code in the header.
        QTest::newRow("course access denied")
            << 403 << QByteArray("COURSE_ACCESS_DENIED") << "You no longer have access to this course.";
    }

    void refusalsStopTheTask()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, code);
        QFETCH(QString, message);
        FixtureServer::Response refused(status, "{}", "application/json");
        if (!code.isEmpty())
            refused.withHeader("X-Quorin-Error-Code", code);
        server().setResponse(kFilePath, refused);
        DownloadManager &manager = m_harness.manager();
        QSignalSpy failed(&manager, &DownloadManager::downloadFailed);
        start(manager, fileUrl());
        QVERIFY(failed.wait(60000));
        const AppFailure failure = failed.first().at(1).value<AppFailure>();
        QCOMPARE(failure.userMessage, message);
        QVERIFY(!failure.retryable);
        QVERIFY(!manager.isDownloading(kLecture));

        // Long enough for any retry to have been sent.
        bool passed = false;
        QTimer::singleShot(DownloadEngineHarness::FastRetryMs * 5, [&passed] { passed = true; });
        QTRY_VERIFY_WITH_TIMEOUT(passed, 60000);
        QVERIFY(m_harness.net().settle(m_harness.network()));
        // One request in all: such a refusal is not tried again, unlike the 503 answers above.
        QCOMPARE(server().requestCount(kFilePath), 1);
        QCOMPARE(failed.size(), 1);
    }

    // A failure that no retry can mend ends the download at once, said once, whatever asked for
    // the resource: an address no request can use (refused before anything is sent, no task
    // left), and a file or a segment whose answer redirects where the engine never follows.
    // Nothing is asked again afterwards.
    void aFailureNoRetryMendsIsSaidOnce_data()
    {
        QTest::addColumn<QString>("address"); // a path of the origin, or an address of its own
        QTest::addColumn<QString>("asked");   // the path whose requests are counted
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("taskLeft");

        const QString unsupported = QStringLiteral("The download address is invalid or not supported.");
        const QString unusable = QStringLiteral("The media server sent an answer this download cannot use.");
        QTest::newRow("no address") << QString() << kFilePath << 0 << unsupported << false;
        QTest::newRow("a relative address") << "x" << kFilePath << 0 << unsupported << false;
        QTest::newRow("another scheme")
            << "ftp://localhost/files/lecture.mp4" << kFilePath << 0 << unsupported << false;
        QTest::newRow("a file redirected to another scheme") << "/files/moved.mp4"
                                                             << "/files/moved.mp4" << 1 << unusable << true;
        QTest::newRow("a segment redirected to another scheme") << "/files/redirecting.m3u8"
                                                                << "/files/moved.ts" << 1 << unusable << true;
    }

    void aFailureNoRetryMendsIsSaidOnce()
    {
        QFETCH(QString, address);
        QFETCH(QString, asked);
        QFETCH(int, requests);
        QFETCH(QString, message);
        QFETCH(bool, taskLeft);
        // All three routes are set for each row; the row's address decides which are used. The
        // playlist holds one segment with the relative name moved.ts, which resolves to
        // /files/moved.ts, the path its row counts.
        server().setResponse(QStringLiteral("/files/moved.mp4"),
                             FixtureServer::Response::redirect("ftp://localhost/files/lecture.mp4"));
        server().setResponse(QStringLiteral("/files/moved.ts"),
                             FixtureServer::Response::redirect("ftp://localhost/files/segment.ts"));
        server().setResponse(QStringLiteral("/files/redirecting.m3u8"),
                             FixtureServer::Response(200,
                                                     "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n"
                                                     "#EXTINF:4.0,\nmoved.ts\n#EXT-X-ENDLIST\n",
                                                     "application/vnd.apple.mpegurl"));
        // Just an address with a leading slash becomes a URL of the server. The others, the empty
        // one included, reach the manager as they are.
        const QString url = address.startsWith(u'/') ? server().url(address).toString() : address;
        DownloadManager &manager = m_harness.manager();
        QSignalSpy failed(&manager, &DownloadManager::downloadFailed);
        start(manager, url);
        // An address can be refused inside startDownload itself. The signal has then come before
        // wait() is called, and wait() returns true for a new emission alone, so the spy is looked
        // at first.
        QVERIFY(!failed.isEmpty() || failed.wait(20000));
        QCOMPARE(failed.first().at(0).toString(), kLecture);
        const AppFailure failure = failed.first().at(1).value<AppFailure>();
        QCOMPARE(failure.code, QStringLiteral("DOWNLOAD_FAILED"));
        QCOMPARE(failure.userMessage, message);
        QVERIFY(!failure.retryable);
        QVERIFY(!manager.isDownloading(kLecture));
        QCOMPARE(manager.allDownloads().size(), taskLeft ? 1 : 0);

        // Long enough for any retry to have been sent.
        bool passed = false;
        QTimer::singleShot(DownloadEngineHarness::FastRetryMs * 5, [&passed] { passed = true; });
        QTRY_VERIFY_WITH_TIMEOUT(passed, 60000);
        QVERIFY(m_harness.net().settle(m_harness.network()));
        QCOMPARE(server().requestCount(asked), requests);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(m_harness.failures().size(), 1);
        // A download that ends in failure must give back the permits it held, or later downloads
        // would have fewer to share.
        QVERIFY(DownloadEngineHarness::offlinePermitsAllFree());
    }

    void signInIsRefreshedOnce_data()
    {
        QTest::addColumn<int>("rejections");
        QTest::newRow("one rejection") << 1;
        QTest::newRow("two rejections") << 2;
    }

    void signInIsRefreshedOnce()
    {
        QFETCH(int, rejections);
        const QByteArray body = DownloadEngineHarness::randomBytes(3000);
        QList<FixtureServer::Response> answers(rejections, FixtureServer::Response(401));
        answers.append(FixtureServer::Response(200, body, "video/mp4"));
        server().setResponses(kFilePath, answers);
        const QByteArray renewed = m_harness.net().tokenExpiringIn(7200);
        m_harness.net().answerRefresh(renewed, QStringLiteral("refresh-2"));
        DownloadManager &manager = m_harness.manager();
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        start(manager, fileUrl());
        QVERIFY(completed.wait(60000));

        QCOMPARE(m_harness.net().requestsTo(QStringLiteral("auth/refresh")).size(), 1);
        const QList<FixtureServer::Request> requests = server().requests(kFilePath);
        // With two rejections the requests are the old token, refused, the renewed token, refused,
        // and the file asked for once more, served. The second 401 thus leads to another request
        // but to no second refresh.
        QCOMPARE(requests.size(), rejections + 1);
        QCOMPARE(requests.first().header("Authorization"), "Bearer " + m_harness.accessToken());
        QCOMPARE(requests.at(1).header("Authorization"), "Bearer " + renewed);
        QVERIFY(m_harness.failures().isEmpty());
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, fileUrl()), body);
    }

    void wholeBodyToARangedRequestStartsAgain()
    {
        const QByteArray body = DownloadEngineHarness::randomBytes(5000);
        DownloadManager &manager = m_harness.manager();
        pauseAfter(manager, body, 1000);

        m_harness.serveBytes(kFilePath, body);
        // The server now answers the ranged GET with all 5000 bytes. They have to replace the 1000
        // on disk; appended to them they would make a file of 6000.
        server().setRangeSupport(false);
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        manager.resumeDownload(kLecture);
        QVERIFY(completed.wait(60000));
        QCOMPARE(server().requests(kFilePath).last().header("Range"), QByteArray("bytes=1000-"));
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, fileUrl()), body);
    }

    void partStartingElsewhereIsNotAppended()
    {
        const QByteArray body = DownloadEngineHarness::randomBytes(2000);
        DownloadManager &manager = m_harness.manager();
        pauseAfter(manager, body, 1000);

        server().setHandler(kFilePath, [body](const FixtureServer::Request &) {
            // The request asks from byte 1000 on, but the part says it starts at 0. Its bytes are
            // right in themselves and the total fits, so the offset is the one thing that can give
            // it away.
            return FixtureServer::Response(206, body, "video/mp4")
                .withHeader("Content-Range", "bytes 0-1999/2000");
        });
        manager.resumeDownload(kLecture);
        // A chunk_failed record shows that the answer was taken in and turned down. The pause then
        // stops further tries before the file is measured.
        QTRY_VERIFY_WITH_TIMEOUT(m_harness.net().logRecords(QStringLiteral("chunk_failed")).size() >= 1,
                                 60000);
        manager.pauseDownload(kLecture);
        QCOMPARE(partialSize(), 1000);
        QCOMPARE(DownloadEngineHarness::decryptedPartial(kLecture, fileUrl()), body.left(1000));
        QVERIFY(!manager.isDownloaded(kLecture));
    }

    void folderAtTheCachePathPausesTheTask()
    {
        // A directory at the partial file's path makes opening it for writing fail. That happens
        // before anything is asked of the server, so the request count stays 0, and the task stops
        // with a failure marked retryable.
        QVERIFY(QDir().mkpath(DownloadEngineHarness::partialPath(kLecture, fileUrl())));
        m_harness.serveBytes(kFilePath, "never sent");
        DownloadManager &manager = m_harness.manager();
        start(manager, fileUrl());
        QVERIFY(
            m_harness.warned(QStringLiteral("DownloadManager: Failed to open temp cache file for writing")));
        QCOMPARE(m_harness.failures(),
                 QStringList{"failed:" + kLecture + ":Failed to write to cache:retryable"});
        QVERIFY(!manager.isDownloading(kLecture));
        QVERIFY(m_harness.net().settle(m_harness.network()));
        QCOMPARE(server().requestCount(kFilePath), 0);
    }

    void fullDiskPausesAndResumeCompletes()
    {
        const QByteArray body = DownloadEngineHarness::randomBytes(8 * 1024 * 1024);
        m_harness.serveBytes(kFilePath, body);
        DownloadManager &manager = m_harness.manager();
        // Held by pointer so that reset() can lift the limit in the middle of the test. The file
        // may grow to 4 MiB, half of the body, and the engine has to report a write beyond that as
        // a full disk.
        auto limit = std::make_unique<quorin::test::FileSizeLimit>(4 * 1024 * 1024);
        QVERIFY(limit->active());
        start(manager, fileUrl());
        QVERIFY(waitForFailure(QStringLiteral("The disk is full")));
        QVERIFY(!manager.isDownloading(kLecture));
        // The amount stored is measured, not assumed to be 4 MiB, and the checks below follow from
        // it. With exactly 4 MiB kept, the message would ask for 8 - 4 + 64 = 68 MiB.
        const qint64 kept = partialSize();
        QVERIFY(kept <= 4 * 1024 * 1024);
        // What is still to come, and the margin left beside it.
        QCOMPARE(m_harness.failures(),
                 QStringList{"failed:" + kLecture + ':' + diskFullText(body.size() - kept + kMargin) +
                             ":retryable"});
        QCOMPARE(DownloadEngineHarness::decryptedPartial(kLecture, fileUrl()), body.left(kept));
        limit.reset();

        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        manager.resumeDownload(kLecture);
        QVERIFY(completed.wait(60000));
        // With nothing kept the resume is a plain GET, and there is no Range header to compare.
        if (kept > 0)
            QCOMPARE(server().requests(kFilePath).last().header("Range"),
                     "bytes=" + QByteArray::number(kept) + '-');
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, fileUrl()), body);
    }

    // What the origin says of the file is held against the total its first answer declared: a
    // part that falls short, a part of another file, a whole body cut off and a body of no length
    // cut off all leave a file that is a prefix of the origin's and is not downloaded, and the
    // next resume goes on from there to the exact file.
    void answersShortOfTheFileNeverComplete_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("faultyRequest");
        QTest::addColumn<qint64>("kept");
        // The part starts where it should and names the right total, so its 1000 bytes are kept:
        // 1000 + 1000 = 2000. It announced 4000, and the missing 3000 keep the lecture from being
        // complete.
        QTest::newRow("part claiming the rest, sending 1000 bytes") << "claims the rest" << 2 << qint64(2000);
        QTest::newRow("part naming no range") << "no range" << 2 << qint64(1000);
        QTest::newRow("part of a file of another total") << "another total" << 2 << qint64(1000);
        // A 200 to a ranged GET begins the file anew, so the 1000 bytes already stored give way to
        // the 500 that arrived before the cut.
        QTest::newRow("whole body without a length, cut off") << "whole, cut" << 2 << qint64(500);
        // Here the first answer is itself the faulty one, so no total was ever declared: two
        // chunks of 1000 bytes come and the closing one does not.
        QTest::newRow("first answer without a length, cut off") << "no length, cut" << 1 << qint64(2000);
    }

    void answersShortOfTheFileNeverComplete()
    {
        QFETCH(QString, fault);
        QFETCH(int, faultyRequest);
        QFETCH(qint64, kept);
        const QByteArray body = DownloadEngineHarness::randomBytes(5000);
        // A whole body to a ranged GET must reach the client as the origin sent it.
        server().setRangeSupport(fault != QLatin1String("whole, cut"));
        int answered = 0;
        server().setHandler(kFilePath, [&](const FixtureServer::Request &request) {
            ++answered;
            const qint64 start = rangeStart(request);
            if (answered < faultyRequest) {
                // This answer declares its full length of 5000 and stops after 1000 bytes. It
                // fixes the total that later answers are held against.
                FixtureServer::Response first(200, body, "video/mp4");
                first.stallAfterBodyBytes = 1000;
                return first;
            }
            // The next GET after the faulty answer waits here: it shows that answer was taken in.
            if (answered > faultyRequest)
                return FixtureServer::Response::hung();
            if (fault == QLatin1String("claims the rest"))
                return FixtureServer::Response(206, body.mid(start, 1000), "video/mp4")
                    .withHeader("Content-Range", "bytes " + QByteArray::number(start) + "-4999/5000");
            if (fault == QLatin1String("no range"))
                return FixtureServer::Response(206, body.mid(start, 1000), "video/mp4");
            if (fault == QLatin1String("another total"))
                return FixtureServer::Response(206, DownloadEngineHarness::randomBytes(5000, 99), "video/mp4")
                    .withHeader("Content-Range", "bytes " + QByteArray::number(start) + "-5999/6000");
            if (fault == QLatin1String("whole, cut")) {
                FixtureServer::Response whole(200, body, "video/mp4");
                whole.omitContentLength = true;
                whole.dropAfterBodyBytes = 500;
                return whole;
            }
            FixtureServer::Response chunked(200, chunkedWithoutItsEnd(body.left(2000)), "video/mp4");
            chunked.withHeader("Transfer-Encoding", "chunked");
            chunked.omitContentLength = true;
            return chunked;
        });
        DownloadManager &manager = m_harness.manager();
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        start(manager, fileUrl());
        // The first transfer is stalled and sends nothing more; pausing drops it, and the resume
        // sends the second request, the faulty one, from offset 1000.
        if (faultyRequest == 2) {
            QTRY_COMPARE_WITH_TIMEOUT(partialSize(), 1000, 60000);
            manager.pauseDownload(kLecture);
            manager.resumeDownload(kLecture);
        }
        // One request past the faulty answer is waited for, then the pause keeps the file from
        // changing while it is examined.
        QTRY_COMPARE_WITH_TIMEOUT(answered, faultyRequest + 1, 60000);
        manager.pauseDownload(kLecture);

        QVERIFY(completed.isEmpty());
        QVERIFY(!manager.isDownloaded(kLecture));
        const QVariantMap row = manager.allDownloads().value(0).toMap();
        QCOMPARE(row.value(QStringLiteral("isDownloaded")).toBool(), false);
        QVERIFY(row.value(QStringLiteral("progress")).toDouble() < 1.0);
        QVERIFY(!QFileInfo::exists(DownloadEngineHarness::permanentPath(kLecture, fileUrl())));
        QCOMPARE(partialSize(), kept);
        QCOMPARE(DownloadEngineHarness::decryptedPartial(kLecture, fileUrl()), body.left(kept));

        server().setRangeSupport(true);
        m_harness.serveBytes(kFilePath, body);
        manager.resumeDownload(kLecture);
        QVERIFY(completed.wait(60000));
        // kept is the size left by the faulty answer, so the range shows that none of the good
        // bytes is fetched a second time.
        QCOMPARE(server().requests(kFilePath).last().header("Range"),
                 "bytes=" + QByteArray::number(kept) + '-');
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, fileUrl()), body);
        QVERIFY(manager.isDownloaded(kLecture));
    }

    // Whatever the origin sends, the file is downloaded only whole: a part that names no range is
    // refused before a byte of it is written, and a body that ended with its connection is whole
    // only once the origin says nothing follows it (Qt 6.4 reports a reset there as a clean end).
    // Until then the file is a prefix of the origin's and the lecture is not downloaded; the GETs
    // that follow complete it byte for byte.
    void answersThatDoNotSayTheyAreWholeAreNotTaken_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("waitingRequest");
        QTest::addColumn<qint64>("held");

        // Request 1 stalls at 1000 bytes, request 2 gets the doubtful part, and request 3 is the
        // one left waiting. In the last two rows the first answer is already the doubtful one, so
        // request 2 waits.
        QTest::newRow("206 naming neither range nor length, carrying the whole file")
            << QStringLiteral("part without range") << 3 << qint64(1000);
        // Its length would make a total of 1000 bytes more than the file has.
        QTest::newRow("206 naming a length but no range, carrying the whole file")
            << QStringLiteral("part with a length") << 3 << qint64(1000);
        // -1 means that the size is not fixed: a reset can discard bytes that the client had not
        // read yet, so anything from 0 to 1000 may be on disk.
        QTest::newRow("no length, connection reset mid-body") << QStringLiteral("reset") << 2 << qint64(-1);
        // All 5000 bytes arrive, yet a connection closed without a declared length does not prove
        // the end. The engine asks once more, from byte 5000.
        QTest::newRow("no length, connection closed at the end")
            << QStringLiteral("close") << 2 << qint64(5000);
    }

    void answersThatDoNotSayTheyAreWholeAreNotTaken()
    {
        QFETCH(QString, answer);
        QFETCH(int, waitingRequest);
        QFETCH(qint64, held);
        const QByteArray body = DownloadEngineHarness::randomBytes(5000);
        int answered = 0;
        server().setHandler(kFilePath, [&](const FixtureServer::Request &) {
            ++answered;
            if (answered == waitingRequest)
                return FixtureServer::Response::hung();
            FixtureServer::Response response(200, body, "video/mp4");
            response.omitContentLength = true;
            if (answer.startsWith(QLatin1String("part"))) {
                if (answered == 1) {
                    response.stallAfterBodyBytes = 1000;
                } else {
                    // The whole file, as a part of no stated range.
                    response.status = 206;
                    response.omitContentLength = answer == QLatin1String("part without range");
                }
            } else if (answer == QLatin1String("reset")) {
                response.dropAfterBodyBytes = 1000;
                response.resetAtClose = true;
            }
            return response;
        });
        DownloadManager &manager = m_harness.manager();
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        start(manager, fileUrl());
        if (answer.startsWith(QLatin1String("part"))) {
            QTRY_COMPARE_WITH_TIMEOUT(partialSize(), 1000, 60000);
            manager.pauseDownload(kLecture);
            manager.resumeDownload(kLecture);
        }
        QTRY_COMPARE_WITH_TIMEOUT(answered, waitingRequest, 60000);

        QVERIFY(completed.isEmpty());
        QVERIFY(!manager.isDownloaded(kLecture));
        QCOMPARE(manager.allDownloads().value(0).toMap().value(QStringLiteral("isDownloaded")).toBool(),
                 false);
        QVERIFY(!QFileInfo::exists(DownloadEngineHarness::permanentPath(kLecture, fileUrl())));
        const qint64 kept = partialSize();
        // The size is compared where the row knows it; for the reset, the upper bound and the
        // prefix check below have to do.
        if (held >= 0)
            QCOMPARE(kept, held);
        QVERIFY(kept <= body.size());
        QCOMPARE(DownloadEngineHarness::decryptedPartial(kLecture, fileUrl()), body.left(kept));
        // The waiting GET asks for what follows the file as it stands (all of it after a reset
        // that came before any byte).
        QCOMPARE(server().requests(kFilePath).last().header("Range"),
                 kept > 0 ? "bytes=" + QByteArray::number(kept) + '-' : QByteArray());

        manager.pauseDownload(kLecture);
        m_harness.serveBytes(kFilePath, body);
        // The server now serves the file in the ordinary way, so the kept bytes are completed or,
        // in the row that already has all 5000, merely confirmed.
        manager.resumeDownload(kLecture);
        QVERIFY(completed.wait(60000));
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, fileUrl()), body);
        QVERIFY(manager.isDownloaded(kLecture));
    }

    // An origin that ignores ranges and sends no length cannot confirm an end: two whole bodies
    // of the same size can.
    void originWithoutRangesOrLengthsCompletesOnTwoEqualBodies()
    {
        const QByteArray body = DownloadEngineHarness::randomBytes(5000);
        server().setRangeSupport(false);
        FixtureServer::Response whole(200, body, "video/mp4");
        // The first GET brings 5000 bytes with no word on whether that is all. The second asks for
        // bytes=5000- and gets the same 5000 from the start; the size matches what is stored, and
        // that settles the end. Without that comparison each whole body would only raise the same
        // question again.
        whole.omitContentLength = true;
        server().setResponse(kFilePath, whole);
        DownloadManager &manager = m_harness.manager();
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        start(manager, fileUrl());
        QVERIFY(completed.wait(60000));
        QCOMPARE(server().requestCount(kFilePath), 2);
        QCOMPARE(server().requests(kFilePath).last().header("Range"), QByteArray("bytes=5000-"));
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, fileUrl()), body);
    }

    // An origin that never sends the file it declared: after the budget of such answers the
    // download is damaged and asks no more, and its repair fetches the file again from nothing.
    void originThatNeverSendsTheFileEndsDamagedAndIsRepaired()
    {
        const QByteArray body = DownloadEngineHarness::randomBytes(5000);
        DownloadManager::Configuration configuration = m_harness.configuration();
        configuration.unusableAnswerLimit = 3;
        DownloadManager manager(configuration);
        QSignalSpy failed(&manager, &DownloadManager::downloadFailed);
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        int answered = 0;
        server().setHandler(kFilePath, [&](const FixtureServer::Request &request) {
            ++answered;
            const qint64 start = rangeStart(request);
            // The GET from 0 gives a true start and declares 5000 bytes. The ranged ones name a
            // total of 6000, so each is turned down and counts against the budget.
            if (start == 0) {
                FixtureServer::Response first(200, body, "video/mp4");
                first.stallAfterBodyBytes = 1000;
                return first;
            }
            return FixtureServer::Response(206, body.mid(start), "video/mp4")
                .withHeader("Content-Range", "bytes " + QByteArray::number(start) + "-5999/6000");
        });
        start(manager, fileUrl());
        QTRY_COMPARE_WITH_TIMEOUT(partialSize(), 1000, 60000);
        manager.pauseDownload(kLecture);
        manager.resumeDownload(kLecture);
        QVERIFY(failed.wait(60000));
        QCOMPARE(failed.first().at(1).value<AppFailure>().userMessage,
                 QStringLiteral("The media server did not send the whole file. Download it again."));
        QVERIFY(manager.isDamaged(kLecture));
        QVERIFY(!manager.isDownloading(kLecture));
        // The first, stalled answer is not counted as unusable: 1 + 3 = 4 requests, and three
        // chunk_failed records.
        QCOMPARE(answered, 1 + configuration.unusableAnswerLimit);
        QCOMPARE(m_harness.net().logRecords(QStringLiteral("chunk_failed")).size(),
                 configuration.unusableAnswerLimit);
        // The refused parts have written nothing; the 1000 good bytes are still there when the
        // download is declared damaged.
        QCOMPARE(DownloadEngineHarness::decryptedPartial(kLecture, fileUrl()), body.left(1000));
        // Long enough for any retry to have been sent.
        bool passed = false;
        QTimer::singleShot(DownloadEngineHarness::FastRetryMs * 5, [&passed] { passed = true; });
        QTRY_VERIFY_WITH_TIMEOUT(passed, 60000);
        QVERIFY(m_harness.net().settle(m_harness.network()));
        QCOMPARE(answered, 1 + configuration.unusableAnswerLimit);

        QSignalSpy qualities(&manager, &DownloadManager::damagedQualitiesReady);
        manager.resolveDamagedDownloadQualities(kLecture);
        // The answer comes within the call here, so the spy is checked without waiting. The
        // download was started without a list of choices, and its own URL is the one quality
        // offered.
        QCOMPARE(qualities.size(), 1);
        const QVariantList offered = qualities.first().at(1).toList();
        QCOMPARE(offered.size(), 1);
        QCOMPARE(offered.first().toMap().value(QStringLiteral("url")).toString(), fileUrl());
        m_harness.serveBytes(kFilePath, body);
        // The log is cleared so that first() below is the first request of the repair. It has no
        // Range header although 1000 bytes were on disk.
        server().clearLog();
        manager.replaceDamagedDownload(kLecture, fileUrl(), offered);
        QVERIFY(completed.wait(60000));
        QVERIFY(!server().requests(kFilePath).first().hasHeader("Range"));
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, fileUrl()), body);
        QVERIFY(manager.isDownloaded(kLecture));
        QVERIFY(!manager.isDamaged(kLecture));
    }

    // Without room for what is left and the margin, nothing is asked of the origin: the failure
    // says how much the download needs, and once there is room a resume completes it.
    void noRoomFailsBeforeAskingAndResumeCompletes_data()
    {
        QTest::addColumn<QString>("media");
        QTest::newRow("single file") << QStringLiteral("mp4/lecture.mp4");
        QTest::newRow("HLS") << QStringLiteral("clear/index.m3u8");
    }

    void noRoomFailsBeforeAskingAndResumeCompletes()
    {
        QFETCH(QString, media);
        const QString url = m_harness.mediaUrl(media);
        qint64 lectureBytes = 0;
        QStringList files{media};
        // For HLS the size needed covers the playlist and its segments. Lines of a playlist that
        // are neither empty nor start with # are segment names, relative to its folder, so
        // "clear/index.m3u8" gives the prefix "clear/".
        if (media.endsWith(QLatin1String(".m3u8"))) {
            const QString folder = media.section(QLatin1Char('/'), 0, 0) + QLatin1Char('/');
            for (const QByteArray &line : MediaFixtures::readFile(media).split('\n')) {
                if (!line.isEmpty() && !line.startsWith('#'))
                    files.append(folder + QString::fromUtf8(line));
            }
        }
        for (const QString &file : files)
            lectureBytes += MediaFixtures::readFile(file).size();
        // One byte less than the download needs. Setting it to the exact sum further down shows
        // that the limit itself is enough.
        qint64 available = kMargin + lectureBytes - 1;
        ResourceCache::Settings settings = ResourceCache::Settings::production();
        // The lambda holds a reference, so the later change to available takes effect without a
        // new cache. The cache is declared before the manager that points to it and is therefore
        // destroyed after it.
        settings.availableBytes = [&available](const QString &) { return available; };
        settings.firstCleanupDelayMs = 3600000;
        ResourceCache cache(settings);
        DownloadManager::Configuration configuration = m_harness.configuration();
        configuration.cache = &cache;
        DownloadManager manager(configuration);
        QSignalSpy failed(&manager, &DownloadManager::downloadFailed);
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        // The size in the choice lets the engine judge the space before an answer has told it a
        // length. The message then names lectureBytes + kMargin although just one byte is missing.
        const QVariantList choices{QVariantMap{{QStringLiteral("label"), QStringLiteral("720p")},
                                               {QStringLiteral("url"), url},
                                               {QStringLiteral("fileSizeBytes"), lectureBytes}}};
        manager.startDownload(QStringLiteral("c-1"), kLecture, url, QStringLiteral("Lecture"),
                              QStringLiteral("VIDEO"), QString(), choices, QStringLiteral("Algebra"), true,
                              false);
        QVERIFY(failed.size() == 1 || failed.wait(20000));
        QCOMPARE(failed.first().at(1).value<AppFailure>().userMessage, diskFullText(lectureBytes + kMargin));
        QVERIFY(failed.first().at(1).value<AppFailure>().retryable);
        QVERIFY(!manager.isDownloading(kLecture));
        QVERIFY(m_harness.net().settle(m_harness.network()));
        // An HLS download reads its playlist before it knows it has resources to store.
        for (const QString &file : files.mid(media.endsWith(QLatin1String(".m3u8")) ? 1 : 0))
            QCOMPARE(server().requestCount(QStringLiteral("/media/") + file), 0);

        available = kMargin + lectureBytes;
        manager.resumeDownload(kLecture);
        QVERIFY(completed.wait(60000));
        for (const QString &file : files)
            QCOMPARE(DownloadEngineHarness::decryptedPermanent(cache, kLecture, m_harness.mediaUrl(file)),
                     MediaFixtures::readFile(file));
        QCOMPARE(failed.size(), 1);
    }

    void vaultFailingMidTransferStopsWriting()
    {
        const QByteArray body = DownloadEngineHarness::randomBytes(1024 * 1024);
        FixtureServer::Response slow(200, body, "video/mp4");
        // 1 MiB at 256 KiB a second takes about four seconds, which leaves time to break the vault
        // while bytes are still coming.
        slow.bytesPerSecond = 256 * 1024;
        server().setResponse(kFilePath, slow);
        DownloadManager &manager = m_harness.manager();
        start(manager, fileUrl());
        QTRY_VERIFY_WITH_TIMEOUT(partialSize() > 0, 60000);

        InMemoryKeychain &keychain = m_harness.net().keychain();
        // init() runs while the keychain refuses the copy and leaves the vault unusable; clearing
        // the fault afterwards does not bring it back, because this test does not call init()
        // again. The transfer under way then has to stop with the same reason that
        // offlineDownloadsUnavailableReason gives.
        keychain.fail(InMemoryKeychain::Operation::Copy, QStringLiteral("The keyring is locked"));
        CryptoManager::instance()->init();
        keychain.clearFaults();
        const QString reason = manager.offlineDownloadsUnavailableReason();
        QVERIFY(waitForFailure(reason));
        QVERIFY(!manager.isDownloading(kLecture));
        const qint64 kept = partialSize();
        QVERIFY(kept < body.size());

        // The count is taken first so that the resume can be shown to send nothing. Its failure
        // comes inside resumeDownload, so the list is read without waiting, and the partial file
        // keeps its size.
        const int requests = server().requestCount(kFilePath);
        m_harness.clearEvents();
        manager.resumeDownload(kLecture);
        QCOMPARE(m_harness.failures().size(), 1);
        QVERIFY(m_harness.failures().first().contains(reason));
        QVERIFY(m_harness.net().settle(m_harness.network()));
        QCOMPARE(server().requestCount(kFilePath), requests);
        QCOMPARE(partialSize(), kept);
    }
};

QTEST_GUILESS_MAIN(tst_SingleFileDownload)
#include "tst_SingleFileDownload.moc"
