/*
 * Drives DownloadManager through whole HLS downloads against a local fixture server, then checks
 * the requests the server saw, the stored records and the decrypted bytes on disk. Tests publish a
 * playlist and its segments, start a download, wait on a signal or on a polled state, and compare
 * the result with the bodies that were served. Special server answers are set between publishing
 * and starting, because publishing sets the answer for each path it creates. The harness supplies
 * the server, manager and event log and is set up and cleaned up around each test, while the
 * resource cache and transfer coordinator are reached through shared instances.
 */
#include "downloads/DownloadManager.h"
#include "media/CryptoManager.h"
#include "media/MediaTransferCoordinator.h"
#include "media/ResourceCache.h"
#include "tests/downloads/DownloadEngineHarness.h"
#include "tests/downloads/DownloadRecordsFixture.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

using quorin::test::DownloadEngineHarness;
using quorin::test::DownloadRecordsFixture;
using quorin::test::FixtureServer;
using quorin::test::MediaFixtures;

namespace {

const QString kLecture = QStringLiteral("lec-1");
// The playlist request's Accept header must equal this text byte for byte, so even a change of
// order, spacing or weight fails the comparison.
const QByteArray kPlaylistAccept = "application/vnd.apple.mpegurl, application/x-mpegURL;q=0.9, */*;q=0.5";

// Returns once every timer of this interval started before the call has fired.
void passTimersOf(int intervalMs)
{
    bool passed = false;
    QTimer::singleShot(intervalMs, [&passed] { passed = true; });
    QTRY_VERIFY_WITH_TIMEOUT(passed, 60000);
}

} // namespace

// Qt Test runs the private slots that return void and take no arguments, once per row where a
// matching _data slot exists. Helpers with parameters are not run as tests, including
// stagedSegment, which stands among the slots.
class tst_HlsDownload : public QObject
{
    Q_OBJECT

    DownloadEngineHarness m_harness;
    // The synthetic lectures' segment bodies by path.
    QHash<QString, QByteArray> m_segments;

    FixtureServer &server() { return m_harness.server(); }

    // Only the URL and lecture id vary between tests. Two downloads in one test need different
    // ids, since records, vault keys and permanent paths are all looked up by lecture id.
    void start(DownloadManager &manager, const QString &url, const QString &lectureId = kLecture)
    {
        manager.startDownload(QStringLiteral("c-1"), lectureId, url, QStringLiteral("Lecture"),
                              QStringLiteral("VIDEO"), QString(), {}, QStringLiteral("Algebra"), true, false);
    }

    // A lecture of random segments: its playlist at "/lists/<name>.m3u8", the segments at
    // "/seg/<name>-<n>.ts". Returns the playlist's URL.
    QString synthesise(const QString &name, int segments, qsizetype segmentBytes,
                       const FixtureServer::Response &options = FixtureServer::Response())
    {
        // No key line is written, so a synthetic lecture's resources are the playlist and its
        // segments alone: three segments make four chunks in the stored record.
        QByteArray playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n";
        for (int index = 0; index < segments; ++index) {
            const QString path = QStringLiteral("/seg/%1-%2.ts").arg(name).arg(index);
            // The options shape the segment answers only, for instance their speed or being held;
            // status and body are overwritten here. The playlist below is answered without them,
            // so a test can stall the segments and still have the playlist arrive.
            FixtureServer::Response answer = options;
            answer.status = 200;
            // The seed comes from the path, so segments of equal size still differ in content and
            // a mix-up between two of them shows when the bytes are compared.
            answer.body = DownloadEngineHarness::randomBytes(segmentBytes, quint32(qHash(path)));
            answer.withHeader("Content-Type", "video/mp2t");
            server().setResponse(path, answer);
            // Kept as the reference for verifySyntheticLecture, and as the source from which tests
            // build altered answers for a path. A later change of the server's answer leaves this
            // copy as it was.
            m_segments.insert(path, answer.body);
            playlist += "#EXTINF:2.0,\n" + server().url(path).toString().toUtf8() + '\n';
        }
        playlist += "#EXT-X-ENDLIST\n";
        const QString path = QStringLiteral("/lists/%1.m3u8").arg(name);
        // This replaces whatever answer the path had before. A test that wants a different
        // playlist or segment answer must therefore set it after calling synthesise, or it is
        // lost.
        server().setResponse(path, FixtureServer::Response(200, playlist, "application/vnd.apple.mpegurl"));
        return server().url(path).toString();
    }

    // Gives the same absolute URL that synthesise wrote into the playlist. Stored files are found
    // by lecture and URL together, so the text has to match exactly.
    QString segmentUrl(const QString &name, int index)
    {
        return server().url(QStringLiteral("/seg/%1-%2.ts").arg(name).arg(index)).toString();
    }

    // Decrypts each segment's permanent file and compares it with the body served for it. A
    // mismatch returns from this helper only and not from the calling test, so statements after
    // the call still run. The cache parameter is for a lecture stored outside the shared instance.
    void verifySyntheticLecture(const QString &lectureId, const QString &name, int segments,
                                ResourceCache *cache = ResourceCache::instance())
    {
        for (int index = 0; index < segments; ++index) {
            const QString path = QStringLiteral("/seg/%1-%2.ts").arg(name).arg(index);
            QCOMPARE(
                DownloadEngineHarness::decryptedPermanent(*cache, lectureId, server().url(path).toString()),
                m_segments.value(path));
        }
    }

    // Polls the harness's record of failures and looks at the latest one only, by substring, so a
    // different failure arriving afterwards would hide the expected one. The result has to be
    // wrapped in QVERIFY, as a timeout alone does not fail the test.
    [[nodiscard]] bool waitForFailure(const QString &message)
    {
        return QTest::qWaitFor(
            [&] {
                const QStringList failures = m_harness.failures();
                return !failures.isEmpty() && failures.last().contains(message);
            },
            30000);
    }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }
    void init()
    {
        m_harness.init();
        // The same names, such as "p" and "w", are used by several tests, so bodies from an
        // earlier one must not serve as the reference for the next.
        m_segments.clear();
    }
    void cleanup()
    {
        m_harness.cleanup();
        // The coordinator is shared by all tests. A test that failed while buffering was switched
        // on would otherwise leave the downloads of the following tests waiting.
        MediaTransferCoordinator::instance()->setPlaybackBuffering(false);
        // Checked after the harness is cleaned up and after every test, so a job that ends without
        // giving back its permit fails the test that caused it, not a later one that runs short.
        QVERIFY(DownloadEngineHarness::offlinePermitsAllFree());
    }

    void downloadsEveryResourceOnce()
    {
        const QString playlist = m_harness.mediaUrl(QStringLiteral("aes/index.m3u8"));
        DownloadManager &manager = m_harness.manager();
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        start(manager, playlist);
        QVERIFY(completed.wait(60000));

        // The playlist has to come first, as the other URLs are known only from its text. It is
        // also the request whose Accept and Authorization headers are compared.
        const QList<FixtureServer::Request> requests = server().requests();
        QCOMPARE(requests.first().path, QByteArray("/media/aes/index.m3u8"));
        QCOMPARE(requests.first().header("Accept"), kPlaylistAccept);
        QCOMPARE(requests.first().header("Authorization"), "Bearer " + m_harness.accessToken());

        const int segments =
            MediaFixtures::entry(QStringLiteral("aes")).value(QStringLiteral("segments")).toInt();
        // The order is part of the check: playlist, then key, then segments by index. Segment
        // numbers are padded to three digits, so index 7 becomes segment007.ts.
        QStringList expected{playlist, m_harness.mediaUrl(QStringLiteral("aes/key.bin"))};
        for (int index = 0; index < segments; ++index)
            expected.append(
                m_harness.mediaUrl(QStringLiteral("aes/segment%1.ts").arg(index, 3, 10, QLatin1Char('0'))));
        QCOMPARE(DownloadRecordsFixture::storedResourceUrls(kLecture), expected);
        // This count covers media segments alone. The playlist and key are resources too, which
        // makes the list of stored URLs two entries longer than this number.
        QCOMPARE(
            DownloadRecordsFixture::storedRecord(kLecture).value(QStringLiteral("hlsMediaSegments")).toInt(),
            segments);
        // mid(1) leaves out the playlist, so the key and each segment must have been requested
        // exactly once. The key counts once although all the segments share it.
        for (const QString &url : expected.mid(1))
            QCOMPARE(server().requestCount(QUrl(url).path()), 1);

        const QStringList events = m_harness.events();
        // Only the last three events are compared, since the number of progress events before them
        // is not fixed. Listeners must see the change and full progress before completion is
        // announced.
        QCOMPARE(events.mid(events.size() - 3),
                 (QStringList{"changed", "progress:1", "completed:" + kLecture}));
        QVERIFY(m_harness.failures().isEmpty());
        for (const QString &url : expected) {
            // Turns a URL back into a fixture file name: "/media/aes/key.bin" becomes
            // "aes/key.bin". The stored copy must decrypt to exactly that file.
            const QString relative = QUrl(url).path().mid(QStringLiteral("/media/").size());
            QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, url),
                     MediaFixtures::readFile(relative));
        }
        QVERIFY(DownloadEngineHarness::stagingFiles().isEmpty());
        QVERIFY(manager.isDownloaded(kLecture));
    }

    // One segment of 600 KiB is sent through a 64 KiB write window, at least ten pieces: nine full
    // ones make 576 KiB and 24 KiB remain. Encryption has to continue at the right offset from
    // piece to piece, or the decrypted file differs from the body.
    void largeSegmentInSmallReadsDecryptsExactly()
    {
        FixtureServer::Response trickle;
        trickle.writeWindowBytes = 64 * 1024;
        const QString playlist = synthesise(QStringLiteral("big"), 1, 600 * 1024, trickle);
        DownloadManager &manager = m_harness.manager();
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        start(manager, playlist);
        QVERIFY(completed.wait(60000));
        verifySyntheticLecture(kLecture, QStringLiteral("big"), 1);
    }

    // Sixteen segments are on offer, and 64 KiB at 512 KiB per second keeps each one busy for
    // about 125 ms, long enough to overlap. The peak must be exactly 4: a limit kept per lecture
    // could reach 8, and transfers run one by one would stay at 1.
    void twoLecturesShareFourTransfers()
    {
        FixtureServer::Response slow;
        slow.bytesPerSecond = 512 * 1024;
        // Tracking is switched on before either download starts, so that the peak covers their
        // first segment requests as well.
        server().trackInFlight(QStringLiteral("/seg/"));
        const QString first = synthesise(QStringLiteral("a"), 8, 64 * 1024, slow);
        const QString second = synthesise(QStringLiteral("b"), 8, 64 * 1024, slow);
        DownloadManager &manager = m_harness.manager();
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        start(manager, first, QStringLiteral("a"));
        start(manager, second, QStringLiteral("b"));
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 2, 60000);
        QCOMPARE(server().maxRequestsInFlight(QStringLiteral("/seg/")), 4);
        verifySyntheticLecture(QStringLiteral("a"), QStringLiteral("a"), 8);
        verifySyntheticLecture(QStringLiteral("b"), QStringLiteral("b"), 8);
    }

    // Buffering playback holds back the segment jobs but not the playlist request. The test shows
    // that the playlist is fetched and recorded, that nothing more is requested, and that
    // switching buffering off is enough for the lecture to complete without another start.
    void bufferingPlaybackHoldsTheJobsBack()
    {
        const QString playlist = synthesise(QStringLiteral("held"), 3, 1000);
        MediaTransferCoordinator::instance()->setPlaybackBuffering(true);
        DownloadManager &manager = m_harness.manager();
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        start(manager, playlist);
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(QStringLiteral("/lists/held.m3u8")), 1, 60000);
        // Four chunks are the playlist and three segments. Once this number is stored the playlist
        // has been parsed, so the silence that follows is due to the hold and not to jobs that do
        // not exist yet.
        QTRY_COMPARE_WITH_TIMEOUT(
            DownloadRecordsFixture::storedRecord(kLecture).value(QStringLiteral("totalChunks")).toInt(), 4,
            60000);
        // An absence cannot be waited for, so the event loop runs for three rounds of 100 ms in
        // which a segment request could show up.
        for (int poll = 0; poll < 3; ++poll)
            passTimersOf(100);
        QCOMPARE(server().requestCount(QStringLiteral("/lists/held.m3u8")), 1);
        QCOMPARE(server().totalRequestCount(), 1);

        MediaTransferCoordinator::instance()->setPlaybackBuffering(false);
        QVERIFY(completed.wait(60000));
        verifySyntheticLecture(kLecture, QStringLiteral("held"), 3);
    }

    // Follows the permits through three ways a job can end. Completion is checked first with a
    // lecture of its own, then six held segments keep jobs running so that pause and delete meet
    // them in mid-transfer.
    void permitsComeBackAfterCompletionPauseAndDelete()
    {
        FixtureServer::Response held;
        held.held = true;
        const QString playlist = synthesise(QStringLiteral("p"), 6, 1000, held);
        const QString done = synthesise(QStringLiteral("d"), 2, 1000);
        DownloadManager &manager = m_harness.manager();
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        start(manager, done, QStringLiteral("done"));
        QVERIFY(completed.wait(60000));
        QVERIFY(DownloadEngineHarness::offlinePermitsAllFree());

        start(manager, playlist);
        // Six segments are wanted but only four requests are open, so the permits are all in use
        // when the pause comes.
        QTRY_COMPARE_WITH_TIMEOUT(server().requestsInFlight(), 4, 60000);
        QVERIFY(!DownloadEngineHarness::offlinePermitsAllFree());
        QTRY_VERIFY_WITH_TIMEOUT(!DownloadEngineHarness::stagingFiles().isEmpty(), 60000);
        manager.pauseDownload(kLecture);
        // Checked directly after the call, with no waiting: pauseDownload must have returned the
        // permits and removed the staging files by the time it returns. The same is asked of
        // deleteDownload below.
        QVERIFY(DownloadEngineHarness::offlinePermitsAllFree());
        QVERIFY(DownloadEngineHarness::stagingFiles().isEmpty());
        QVERIFY(m_harness.failures().isEmpty());

        manager.resumeDownload(kLecture);
        QTRY_COMPARE_WITH_TIMEOUT(server().requestsInFlight(), 4, 60000);
        manager.deleteDownload(kLecture);
        QVERIFY(DownloadEngineHarness::offlinePermitsAllFree());
        QVERIFY(DownloadEngineHarness::stagingFiles().isEmpty());
    }

    // A pause drops the partly transferred segment but keeps what was already published. After
    // resuming, only the segment that was missing is requested again.
    void pausedJobsLeaveNoStagingAndPublishedResourcesCount()
    {
        const QString playlist = synthesise(QStringLiteral("r"), 3, 5000);
        FixtureServer::Response held(200, m_segments.value(QStringLiteral("/seg/r-1.ts")), "video/mp2t");
        held.held = true;
        server().setResponse(QStringLiteral("/seg/r-1.ts"), held);
        DownloadManager &manager = m_harness.manager();
        start(manager, playlist);
        // Three of the four chunks can finish: the playlist, r-0 and r-2. With r-1 held, its job
        // is the one still running and the one that owns the staging file seen next.
        QTRY_COMPARE_WITH_TIMEOUT(DownloadRecordsFixture::storedRecord(kLecture)
                                      .value(QStringLiteral("completedChunks"))
                                      .toArray()
                                      .size(),
                                  3, 60000);
        QVERIFY(!DownloadEngineHarness::stagingFiles().isEmpty());
        manager.pauseDownload(kLecture);
        QVERIFY(DownloadEngineHarness::stagingFiles().isEmpty());

        // Clearing the log makes the counts below cover the resumed download alone. The release
        // must come before the resume, so that the new request for r-1 is answered at once.
        server().clearLog();
        server().release(QStringLiteral("/seg/r-1.ts"));
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        manager.resumeDownload(kLecture);
        QVERIFY(completed.wait(60000));
        QCOMPARE(server().totalRequestCount(), 1);
        QCOMPARE(server().requestCount(QStringLiteral("/seg/r-1.ts")), 1);
        verifySyntheticLecture(kLecture, QStringLiteral("r"), 3);
    }

    // A segment is stored only whole: an empty answer, or a part of it, is asked for again.
    void unusableSegmentAnswersAreRetried_data()
    {
        // The segment is 3000 bytes long. The second row sends 1500 bytes and says so, while the
        // third sends the same 1500 bytes under a range that claims all 3000, so there the header
        // disagrees with the body.
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QByteArray>("contentRange");
        QTest::newRow("empty body") << 200 << qint64(0) << QByteArray();
        QTest::newRow("first half as a part") << 206 << qint64(1500) << QByteArray("bytes 0-1499/3000");
        QTest::newRow("first half, a part claiming all")
            << 206 << qint64(1500) << QByteArray("bytes 0-2999/3000");
    }

    void unusableSegmentAnswersAreRetried()
    {
        QFETCH(int, status);
        QFETCH(qint64, bytes);
        QFETCH(QByteArray, contentRange);
        const QString playlist = synthesise(QStringLiteral("e"), 2, 3000);
        const QByteArray segment = m_segments.value(QStringLiteral("/seg/e-1.ts"));
        FixtureServer::Response unusable(status, segment.left(bytes), "video/mp2t");
        if (!contentRange.isEmpty())
            unusable.withHeader("Content-Range", contentRange);
        // The first request gets the unusable answer and the next one the whole segment. Exactly
        // two requests therefore mean that the first answer was rejected and that one retry was
        // enough.
        server().setResponses(QStringLiteral("/seg/e-1.ts"),
                              {unusable, FixtureServer::Response(200, segment, "video/mp2t")});
        DownloadManager &manager = m_harness.manager();
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        start(manager, playlist);
        QVERIFY(completed.wait(60000));
        QCOMPARE(server().requestCount(QStringLiteral("/seg/e-1.ts")), 2);
        verifySyntheticLecture(kLecture, QStringLiteral("e"), 2);
    }

    // What a segment's staging file holds while its job waits: the plaintext, by the lecture's IV.
    QByteArray stagedSegment(DownloadManager &manager, const QString &url)
    {
        // A staging file is named after the resource's temporary file, followed by ".download-"
        // and a varying ending, so it has to be found by pattern.
        const QString prefix =
            QFileInfo(ResourceCache::instance()->getTempPath(ResourceCache::vaultKey(kLecture, url)))
                .fileName() +
            QStringLiteral(".download-");
        const QStringList staged =
            QDir(ResourceCache::instance()->root()).entryList({prefix + QLatin1Char('*')}, QDir::Files);
        // Anything but exactly one match gives an empty result, which callers read as nothing
        // being held yet.
        if (staged.size() != 1)
            return {};
        QFile file(QDir(ResourceCache::instance()->root()).filePath(staged.first()));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // The IV is derived from the lecture's IV and the resource's URL, and offset 0 fits
        // because the file is read from its beginning. A wrong URL would give noise instead of a
        // prefix of the segment.
        return CryptoManager::instance()->processChunk(file.readAll(), 0,
                                                       CryptoManager::itemIv(manager.getIV(kLecture), url));
    }

    // A segment is stored only whole, whatever the origin sends: a part that names no range is
    // refused before a byte of it is written, and a body that ended with its connection is stored
    // only once the origin says nothing follows it. Meanwhile the lecture is not downloaded and
    // nothing but a prefix of the segment is held; then the segment completes byte for byte.
    void segmentsThatDoNotSayTheyAreWholeAreNotStored_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QByteArray>("waitingRange");
        // Zero or more is the exact number of bytes that must be staged. -1 sets no size, and -2
        // ties the expected Range header to whatever was staged. An empty waitingRange matches any
        // header, since every text starts with the empty one.
        QTest::addColumn<qint64>("staged");

        QTest::newRow("206 naming neither range nor length, carrying the whole segment")
            << QStringLiteral("part without range") << QByteArray() << qint64(-1);
        QTest::newRow("no length, connection reset mid-body")
            << QStringLiteral("reset") << QByteArray() << qint64(-2);
        // All 3000 bytes arrived, but without a length that proves nothing. The next request must
        // ask for what follows, and byte 3000 is the first one after offsets 0 to 2999.
        QTest::newRow("no length, connection closed at the end")
            << QStringLiteral("close") << QByteArray("bytes=3000-") << qint64(3000);
    }

    void segmentsThatDoNotSayTheyAreWholeAreNotStored()
    {
        QFETCH(QString, answer);
        QFETCH(QByteArray, waitingRange);
        QFETCH(qint64, staged);
        const QString playlist = synthesise(QStringLiteral("w"), 2, 3000);
        const QString path = QStringLiteral("/seg/w-1.ts");
        const QString url = segmentUrl(QStringLiteral("w"), 1);
        const QByteArray segment = m_segments.value(path);
        int answered = 0;
        server().setHandler(path, [&](const FixtureServer::Request &) {
            FixtureServer::Response response(200, segment, "video/mp2t");
            // Only the first answer is faulty. Later ones are held until the test releases them,
            // which keeps the client waiting in its second request while its state is examined.
            if (++answered > 1) {
                // The origin as it should be, once the test lets it answer.
                response.held = true;
                return response;
            }
            response.omitContentLength = true;
            if (answer == QLatin1String("part without range")) {
                response.status = 206;
            } else if (answer == QLatin1String("reset")) {
                response.dropAfterBodyBytes = 1500;
                response.resetAtClose = true;
            }
            return response;
        });
        DownloadManager &manager = m_harness.manager();
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        start(manager, playlist);
        // The second request shows that the client has dealt with the first answer and decided
        // against storing it. The checks up to the release all look at this waiting state.
        QTRY_COMPARE_WITH_TIMEOUT(answered, 2, 60000);

        QVERIFY(completed.isEmpty());
        QVERIFY(!manager.isDownloaded(kLecture));
        QVERIFY(!QFileInfo::exists(DownloadEngineHarness::permanentPath(kLecture, url)));
        // The latest request tells how the client means to go on. If a reset left 1200 bytes
        // staged, it must ask for "bytes=1200-"; if nothing was staged, it must send no Range
        // header at all.
        const QByteArray waiting = server().requests(path).last().header("Range");
        QVERIFY2(waiting.startsWith(waitingRange), waiting.constData());
        const QByteArray held = stagedSegment(manager, url);
        if (staged >= 0)
            QCOMPARE(held.size(), staged);
        // A reset may come before any byte reached the client: the segment is then asked for again.
        if (staged == -2)
            QCOMPARE(waiting,
                     held.isEmpty() ? QByteArray() : "bytes=" + QByteArray::number(held.size()) + '-');
        // This holds for every row, whatever the size: the staged bytes must be the beginning of
        // the segment, and an empty staging result passes as the empty prefix.
        QCOMPARE(held, segment.left(held.size()));

        server().release(path);
        QVERIFY(completed.wait(60000));
        QVERIFY(manager.isDownloaded(kLecture));
        verifySyntheticLecture(kLecture, QStringLiteral("w"), 2);
    }

    // An origin that ignores ranges and sends no length cannot confirm an end: two whole bodies
    // of the same size can.
    void segmentWithoutRangesOrLengthIsStoredOnTwoEqualBodies()
    {
        const QString playlist = synthesise(QStringLiteral("n"), 2, 3000);
        // With range support off, a request for the bytes after the end cannot be answered as
        // such. Only n-1 also loses its length; n-0 keeps the answer that synthesise gave it.
        server().setRangeSupport(false);
        FixtureServer::Response whole(200, m_segments.value(QStringLiteral("/seg/n-1.ts")), "video/mp2t");
        whole.omitContentLength = true;
        server().setResponse(QStringLiteral("/seg/n-1.ts"), whole);
        DownloadManager &manager = m_harness.manager();
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        start(manager, playlist);
        QVERIFY(completed.wait(60000));
        // Each whole body, and a request for what follows it.
        QCOMPARE(server().requestCount(QStringLiteral("/seg/n-1.ts")), 4);
        verifySyntheticLecture(kLecture, QStringLiteral("n"), 2);
    }

    // A media playlist that ended with its connection and lacks its end tag may have been cut
    // after any segment: it is not taken.
    void playlistCutWithoutItsEndIsNotTaken()
    {
        const QString playlist = synthesise(QStringLiteral("p"), 3, 1000);
        // The text is well formed and names one segment of three, but it has no end tag. With the
        // length left out below, nothing in the answer tells a cut playlist from a complete one.
        const QByteArray text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" +
                                segmentUrl(QStringLiteral("p"), 0).toUtf8() + '\n';
        FixtureServer::Response cut(200, text, "application/vnd.apple.mpegurl");
        cut.omitContentLength = true;
        server().setResponses(QStringLiteral("/lists/p.m3u8"), {cut});
        DownloadManager &manager = m_harness.manager();
        start(manager, playlist);
        QVERIFY(waitForFailure(QStringLiteral("The video playlist could not be downloaded.")));
        QVERIFY(!manager.isDownloading(kLecture));
        // No request for the segment it did name shows that the cut playlist was not acted upon
        // even in part.
        QCOMPARE(server().requestCount(QStringLiteral("/seg/p-0.ts")), 0);
    }

    void segmentRejectionsRefreshTheSignInOnce_data()
    {
        QTest::addColumn<int>("rejections");
        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
    }

    // With two rejections the answers are 401, 401, 200: three requests for the segment but still
    // a single refresh. The second 401 is met by asking again and not by renewing the token once
    // more, and the last request must carry the renewed token.
    void segmentRejectionsRefreshTheSignInOnce()
    {
        QFETCH(int, rejections);
        const QString playlist = synthesise(QStringLiteral("u"), 2, 3000);
        QList<FixtureServer::Response> answers(rejections, FixtureServer::Response(401));
        answers.append(
            FixtureServer::Response(200, m_segments.value(QStringLiteral("/seg/u-1.ts")), "video/mp2t"));
        server().setResponses(QStringLiteral("/seg/u-1.ts"), answers);
        const QByteArray renewed = m_harness.net().tokenExpiringIn(7200);
        m_harness.net().answerRefresh(renewed, QStringLiteral("refresh-2"));
        DownloadManager &manager = m_harness.manager();
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        start(manager, playlist);
        QVERIFY(completed.wait(60000));
        QCOMPARE(m_harness.net().requestsTo(QStringLiteral("auth/refresh")).size(), 1);
        const QList<FixtureServer::Request> requests = server().requests(QStringLiteral("/seg/u-1.ts"));
        QCOMPARE(requests.size(), rejections + 1);
        QCOMPARE(requests.last().header("Authorization"), "Bearer " + renewed);
        QVERIFY(m_harness.failures().isEmpty());
        verifySyntheticLecture(kLecture, QStringLiteral("u"), 2);
    }

    // The three segments meet different fates: m-0 is held, m-1 is missing and m-2 is answered
    // normally. The 404 fails the lecture while the job for m-0 is still running, and that job may
    // still finish its work.
    void missingSegmentStopsTheTaskWhileRunningJobsPublish()
    {
        const QString playlist = synthesise(QStringLiteral("m"), 3, 3000);
        FixtureServer::Response held(200, m_segments.value(QStringLiteral("/seg/m-0.ts")), "video/mp2t");
        held.held = true;
        server().setResponse(QStringLiteral("/seg/m-0.ts"), held);
        server().setResponse(QStringLiteral("/seg/m-1.ts"), FixtureServer::Response(404));
        DownloadManager &manager = m_harness.manager();
        start(manager, playlist);
        QVERIFY(waitForFailure(QStringLiteral("The video source is unavailable.")));
        QVERIFY(m_harness.failures().last().endsWith(QLatin1String(":final")));
        QVERIFY(!manager.isDownloading(kLecture));

        // Released only after the failure was reported, so the file that appears was published by
        // a job that outlived its task.
        server().release(QStringLiteral("/seg/m-0.ts"));
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(DownloadEngineHarness::permanentPath(kLecture, segmentUrl("m", 0))), 60000);
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, segmentUrl("m", 0)),
                 m_segments.value(QStringLiteral("/seg/m-0.ts")));
        // One request means the 404 was not retried, and one failure means the late publication
        // did not cause a second report.
        QCOMPARE(server().requestCount(QStringLiteral("/seg/m-1.ts")), 1);
        QCOMPARE(m_harness.failures().size(), 1);
    }

    // The last column also decides the request counts. Playlists that arrive but cannot be used
    // mark the lecture as damaged after one request; the one rejected with 401 does not, and is
    // asked for twice with one token refresh in between.
    void unusablePlaylistsAreReported_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("damaged");
        QTest::newRow("master playlist") << "/media/master/master.m3u8"
                                         << "Select a video quality before downloading." << true;
        QTest::newRow("not a playlist") << "/bad/index.m3u8"
                                        << "The video playlist is invalid or unsupported." << true;
        QTest::newRow("rejected twice") << "/denied/index.m3u8"
                                        << "The video playlist could not be downloaded." << false;
    }

    void unusablePlaylistsAreReported()
    {
        QFETCH(QString, path);
        QFETCH(QString, message);
        QFETCH(bool, damaged);
        server().setResponse(QStringLiteral("/bad/index.m3u8"),
                             FixtureServer::Response(200, "<html></html>", "text/html"));
        server().setResponse(QStringLiteral("/denied/index.m3u8"), FixtureServer::Response(401));
        m_harness.net().answerRefresh(m_harness.net().tokenExpiringIn(7200), QStringLiteral("refresh-2"));
        DownloadManager &manager = m_harness.manager();
        QSignalSpy failed(&manager, &DownloadManager::downloadFailed);
        start(manager, server().url(path).toString());
        QVERIFY(failed.wait(60000));
        QCOMPARE(failed.size(), 1);
        // The signal carries the failure as its second argument. It must be retryable in all three
        // rows, even where the lecture is marked as damaged.
        const AppFailure failure = failed.first().at(1).value<AppFailure>();
        QCOMPARE(failure.userMessage, message);
        QVERIFY(failure.retryable);
        QCOMPARE(manager.isDamaged(kLecture), damaged);
        QVERIFY(!manager.isDownloading(kLecture));
        QCOMPARE(m_harness.net().requestsTo(QStringLiteral("auth/refresh")).size(), damaged ? 0 : 1);
        QCOMPARE(server().requestCount(path), damaged ? 1 : 2);
    }

    // Pausing while the playlist request is still open must count neither as a failure nor as
    // damage, although that request ends without a usable playlist.
    void pauseDuringThePlaylistReportsNothing()
    {
        const QString playlist = synthesise(QStringLiteral("w"), 2, 2000);
        FixtureServer::Response held(200, "", "application/vnd.apple.mpegurl");
        held.held = true;
        server().setResponse(QStringLiteral("/lists/w.m3u8"), held);
        DownloadManager &manager = m_harness.manager();
        start(manager, playlist);
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(QStringLiteral("/lists/w.m3u8")), 1, 60000);
        manager.pauseDownload(kLecture);
        // Gives late results of the abandoned request time to arrive, so that a failure reported
        // after the pause would be seen by the next two checks.
        QVERIFY(m_harness.net().settle(m_harness.network()));
        QVERIFY(m_harness.failures().isEmpty());
        QVERIFY(!manager.isDamaged(kLecture));

        // Publishing the lecture again replaces the held, empty playlist with the real one. It has
        // to happen before the resume, which requests the playlist anew.
        synthesise(QStringLiteral("w"), 2, 2000);
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        manager.resumeDownload(kLecture);
        QVERIFY(completed.wait(60000));
        QVERIFY(m_harness.failures().isEmpty());
        verifySyntheticLecture(kLecture, QStringLiteral("w"), 2);
    }

    // The lecture's segments add up to 12 MiB while the temporary budget is 4 MiB, so the download
    // can complete only if that budget does not limit what is kept permanently.
    void lectureLargerThanTheTemporaryBudgetCompletes()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        ResourceCache::Settings settings = ResourceCache::Settings::production();
        settings.root = folder.path();
        settings.temporaryBudgetBytes = 4 * 1024 * 1024;
        settings.minimumFreeBytes = 0;
        ResourceCache cache(settings);
        const QString playlist = synthesise(QStringLiteral("large"), 12, 1024 * 1024);
        DownloadManager::Configuration configuration = m_harness.configuration();
        configuration.cache = &cache;
        {
            // The configuration holds a plain pointer to the local cache, so the manager lives in
            // an inner scope and is gone before the cache is. The checks after the scope then rely
            // on the files alone.
            DownloadManager manager(configuration);
            QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
            start(manager, playlist);
            QVERIFY(completed.wait(60000));
            QVERIFY(manager.isDownloaded(kLecture));
        }
        verifySyntheticLecture(kLecture, QStringLiteral("large"), 12, &cache);
        QVERIFY(QFileInfo::exists(cache.getPermanentPath(ResourceCache::vaultKey(kLecture, playlist))));
    }

    // Holding l-2 keeps the task open while the published copy of l-0 is deleted behind its back.
    // When the last segment arrives the loss must be noticed: the lecture fails instead of being
    // reported as downloaded.
    void lostPermanentCopyIsFetchedAgain()
    {
        const QString playlist = synthesise(QStringLiteral("l"), 3, 3000);
        FixtureServer::Response held(200, m_segments.value(QStringLiteral("/seg/l-2.ts")), "video/mp2t");
        held.held = true;
        server().setResponse(QStringLiteral("/seg/l-2.ts"), held);
        DownloadManager &manager = m_harness.manager();
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        start(manager, playlist);
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(DownloadEngineHarness::permanentPath(kLecture, segmentUrl("l", 0))), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(DownloadEngineHarness::permanentPath(kLecture, segmentUrl("l", 1))), 60000);
        QVERIFY(QFile::remove(DownloadEngineHarness::permanentPath(kLecture, segmentUrl("l", 0))));
        server().release(QStringLiteral("/seg/l-2.ts"));
        QVERIFY(waitForFailure(QStringLiteral("Failed to write to cache")));
        QVERIFY(completed.isEmpty());
        QVERIFY(!manager.isDownloading(kLecture));
        QVERIFY(!manager.isDownloaded(kLecture));

        server().clearLog();
        manager.resumeDownload(kLecture);
        QVERIFY(completed.wait(60000));
        // The resumed download makes one request, for l-0. The playlist, l-1 and l-2 still have
        // their permanent copies and are not fetched again.
        QCOMPARE(server().totalRequestCount(), 1);
        QCOMPARE(server().requestCount(QStringLiteral("/seg/l-0.ts")), 1);
        verifySyntheticLecture(kLecture, QStringLiteral("l"), 3);
    }

    void fullDiskStopsTheTaskAtOnce()
    {
        const QString playlist = synthesise(QStringLiteral("f"), 3, 1024 * 1024);
        DownloadManager &manager = m_harness.manager();
        // Files may grow to 512 KiB, so each 1 MiB segment fails partway while the short playlist
        // still fits. The limit is held by pointer because it has to be lifted in the middle of
        // the test.
        auto limit = std::make_unique<quorin::test::FileSizeLimit>(512 * 1024);
        QVERIFY(limit->active());
        start(manager, playlist);
        QVERIFY(waitForFailure(QStringLiteral("The disk is full: this download needs ")));
        QVERIFY(!manager.isDownloading(kLecture));
        // Segment requests sent just before the stop may still be on their way to the server:
        // count only after a round trip behind them.
        QVERIFY(m_harness.net().settle(m_harness.network()));
        const int requests = server().totalRequestCount();
        // Five retry intervals pass so that a retry, if one were scheduled, would have shown up.
        // The count taken before already includes the first settling request, so only the second
        // one may be added.
        passTimersOf(DownloadEngineHarness::FastRetryMs * 5);
        QVERIFY(m_harness.net().settle(m_harness.network()));
        QCOMPARE(server().totalRequestCount(), requests + 1); // the settling request alone
        QCOMPARE(m_harness.failures().size(), 1);
        QVERIFY(DownloadEngineHarness::stagingFiles().isEmpty());
        // The playlist itself was small enough to be kept.
        QVERIFY(QFileInfo::exists(DownloadEngineHarness::permanentPath(kLecture, playlist)));
        // The limit has to go before the resume, or the segments would run into it again.
        limit.reset();

        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        manager.resumeDownload(kLecture);
        QVERIFY(completed.wait(60000));
        verifySyntheticLecture(kLecture, QStringLiteral("f"), 3);
    }

    // Both renditions name the same key URL, yet each lecture keeps its own copy, as files are
    // stored by lecture and URL. Deleting one lecture must leave every resource of the other
    // readable, the shared key included.
    void renditionsSharingAKeyStayApart()
    {
        const QString low = m_harness.mediaUrl(QStringLiteral("master/240p/index.m3u8"));
        const QString high = m_harness.mediaUrl(QStringLiteral("master/360p/index.m3u8"));
        const QString key = m_harness.mediaUrl(QStringLiteral("master/key.bin"));
        DownloadManager &manager = m_harness.manager();
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        start(manager, low, QStringLiteral("low"));
        start(manager, high, QStringLiteral("high"));
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 2, 60000);
        QVERIFY(DownloadRecordsFixture::storedResourceUrls(QStringLiteral("low")).contains(key));
        QVERIFY(DownloadRecordsFixture::storedResourceUrls(QStringLiteral("high")).contains(key));
        const QByteArray keyBytes = MediaFixtures::readFile(QStringLiteral("master/key.bin"));
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(QStringLiteral("low"), key), keyBytes);
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(QStringLiteral("high"), key), keyBytes);

        manager.deleteDownload(QStringLiteral("low"));
        QVERIFY(manager.isDownloaded(QStringLiteral("high")));
        for (const QString &url : DownloadRecordsFixture::storedResourceUrls(QStringLiteral("high"))) {
            const QString relative = QUrl(url).path().mid(QStringLiteral("/media/").size());
            QCOMPARE(DownloadEngineHarness::decryptedPermanent(QStringLiteral("high"), url),
                     MediaFixtures::readFile(relative));
        }
    }

    // Both files have staging names for the same URL, but only the first belongs to the lecture
    // whose record is stored. Loading must remove that one and leave the file of a lecture it has
    // no record of.
    void leftoverStagingFilesGoAtLoading()
    {
        QJsonObject record = DownloadRecordsFixture::hlsRecord(kLecture, 2);
        DownloadRecordsFixture::storeRecords({record});
        const QString url = record.value(QStringLiteral("resourceUrls")).toArray().at(1).toString();
        const QString ours =
            DownloadEngineHarness::temporaryPath(kLecture, url) + QStringLiteral(".download-1234");
        const QString others = DownloadEngineHarness::temporaryPath(QStringLiteral("other"), url) +
                               QStringLiteral(".download-5678");
        // Nothing has been downloaded in this test, so the cache folder may not exist yet, and
        // opening the files below would fail without it.
        QVERIFY(QDir().mkpath(ResourceCache::instance()->root()));
        for (const QString &path : {ours, others}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // The manager is created only after the record and both files are in place, because the
        // clean-up happens while it loads. The results are checked at once, without running the
        // event loop.
        const auto manager = DownloadRecordsFixture::makeManager();
        QVERIFY(!QFileInfo::exists(ours));
        QVERIFY(QFileInfo::exists(others));
    }
};

// Starts the tests with a core application, which provides the event loop that signals, timers and
// network traffic need without requiring a display. The moc include after it is needed because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_HlsDownload)
#include "tst_HlsDownload.moc"
