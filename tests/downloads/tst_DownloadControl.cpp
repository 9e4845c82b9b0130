/*
 * Drives a DownloadManager through its control calls (start, pause, resume, delete, vault retry
 * and a sign-out signal) and checks what becomes of rows, stored records, files, events and
 * requests. A test first scripts the fixture server to hold, stall or refuse a transfer, then
 * starts a download and waits for a visible sign that the wanted state is reached before making
 * the call it is about. That order matters: a control call made too early would meet a different
 * state. Checks that nothing further happens let the network settle before counting requests. The
 * shared harness is reset around each test.
 */
#include "app/DiagnosticLogger.h"
#include "downloads/DownloadManager.h"
#include "media/CryptoManager.h"
#include "media/ResourceCache.h"
#include "tests/downloads/DownloadEngineHarness.h"
#include "tests/downloads/DownloadRecordsFixture.h"
#include "testsupport/MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <thread>

using quorin::test::DownloadEngineHarness;
using quorin::test::DownloadRecordsFixture;
using quorin::test::FixtureServer;
using quorin::test::InMemoryKeychain;

namespace {

// Used as the default lecture id, and the path below both scripts the server and builds the url,
// so the two cannot drift apart.
const QString kLecture = QStringLiteral("lec-1");
const QString kFilePath = QStringLiteral("/files/lecture.mp4");

// Returns once every timer of this interval started before the call has fired.
void passTimersOf(int intervalMs)
{
    bool passed = false;
    QTimer::singleShot(intervalMs, Qt::CoarseTimer, [&passed] { passed = true; });
    // The wait keeps the event loop turning, so the manager's own timers and replies are handled
    // meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(passed, 60000);
}

} // namespace

// QtTest runs init() and cleanup() around each data row too, so a row never sees the server script
// or records of the row before it.
class tst_DownloadControl : public QObject
{
    Q_OBJECT

    DownloadEngineHarness m_harness;
    // Random plain bytes of the served file, 65536 long, made once and shared by the tests. Stall
    // points such as 20000 must stay below that length, or the transfer would simply finish.
    QByteArray m_body;

    FixtureServer &server() { return m_harness.server(); }
    QString fileUrl() { return m_harness.server().url(kFilePath).toString(); }

    // Starts with fixed details so that tests vary just the lecture and address; an empty url
    // stands for fileUrl(). The last two arguments are the watermark and shareable flags, here
    // true and false.
    void startFile(DownloadManager &manager, const QString &lectureId = kLecture, const QString &url = {})
    {
        manager.startDownload(QStringLiteral("c-1"), lectureId, url.isEmpty() ? fileUrl() : url,
                              QStringLiteral("Lecture"), QStringLiteral("VIDEO"), QString(), {},
                              QStringLiteral("Algebra"), true, false);
    }

    // The first bytes of the file arrive, then nothing more until the test changes the script.
    void serveStalledFile(qint64 bytes)
    {
        // The response still carries the full body, so the client knows more is to come and the
        // partial file stops at exactly the given size, which the tests can wait for.
        FixtureServer::Response stalled(200, m_body, "video/mp4");
        stalled.stallAfterBodyBytes = bytes;
        server().setResponse(kFilePath, stalled);
    }

    // Gives 0 while the file does not exist, so it can be polled from the moment a download
    // starts. The path is built from fileUrl(), which makes it fit for downloads of that address
    // and no other.
    [[nodiscard]] qint64 partialSize(const QString &lectureId = kLecture)
    {
        return QFileInfo(DownloadEngineHarness::partialPath(lectureId, fileUrl())).size();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_harness.initTestCase();
        m_body = DownloadEngineHarness::randomBytes(64 * 1024);
    }
    // The plain, complete answer is the starting point; a test that needs a held, stalled or
    // failing one replaces it before it starts the download.
    void init()
    {
        m_harness.init();
        m_harness.serveBytes(kFilePath, m_body);
    }
    void cleanup() { m_harness.cleanup(); }

    // Two ways for the vault to be unready: its start is still running on another thread, or it
    // has ended in a failure.
    void vaultNotReadyRefusesToStart_data()
    {
        QTest::addColumn<bool>("initializing");
        QTest::newRow("initializing") << true;
        QTest::newRow("failed") << false;
    }

    // Brings the vault into the row's state, checks that a start is refused with the manager's own
    // reason and without touching the network, then retries the vault and counts keychain calls to
    // see how many starts took place.
    void vaultNotReadyRefusesToStart()
    {
        QFETCH(bool, initializing);
        InMemoryKeychain &keychain = m_harness.net().keychain();
        DownloadManager &manager = m_harness.manager();
        std::thread starting;
        // Taken before either start so that the counts at the end are relative and earlier
        // keychain calls do not matter.
        const int copiesBefore = keychain.calls(InMemoryKeychain::Operation::Copy);
        if (initializing) {
            // The hold is set before the thread starts, since init() blocks inside the keychain
            // copy. One held copy then proves that the start is under way and cannot finish before
            // the test releases it.
            keychain.holdCopies(CryptoManager::masterKeyItem());
            starting = std::thread([] { CryptoManager::instance()->init(); });
            QTRY_COMPARE_WITH_TIMEOUT(keychain.heldCopies(), 1, 60000);
        } else {
            // The fault covers this one init(); it is cleared straight after so that the later
            // retry can succeed.
            keychain.fail(InMemoryKeychain::Operation::Copy, QStringLiteral("The keyring is locked"));
            CryptoManager::instance()->init();
            keychain.clearFaults();
        }
        const QString reason = manager.offlineDownloadsUnavailableReason();
        QVERIFY(!reason.isEmpty());

        // Set up before the start because the refusal is reported during the call itself: the
        // count below is read without waiting.
        QSignalSpy failed(&manager, &DownloadManager::downloadFailed);
        startFile(manager);
        QVERIFY(m_harness.warned(QStringLiteral("Download failed: ") + reason));

        QCOMPARE(failed.size(), 1);
        const AppFailure failure = failed.first().at(1).value<AppFailure>();
        QCOMPARE(failure.code, QStringLiteral("DOWNLOAD_FAILED"));
        QCOMPARE(failure.category, QStringLiteral("download"));
        QCOMPARE(failure.userMessage, reason);
        QVERIFY(failure.retryable);
        // A refused start leaves no row behind. Settling first gives a stray request the time to
        // show up before the count of 0 is taken.
        QVERIFY(manager.allDownloads().isEmpty());
        QVERIFY(m_harness.net().settle(m_harness.network()));
        QCOMPARE(server().requestCount(kFilePath), 0);

        // While one start runs, another is not begun: the keychain is asked once per start.
        QSignalSpy announced(&manager, &DownloadManager::canDownloadChanged);
        // With a start still held, this call must not add a copy, so the total ends at +1. After a
        // failed start it begins a new one: the failed copy and the retried copy make +2.
        manager.retrySecureVault();
        if (initializing) {
            // Releasing has to come before join(), as the thread is blocked in the held copy and
            // joining first would wait forever.
            keychain.releaseCopies();
            starting.join();
            QTRY_VERIFY_WITH_TIMEOUT(manager.canDownload(), 60000);
            QCOMPARE(keychain.calls(InMemoryKeychain::Operation::Copy), copiesBefore + 1);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(manager.canDownload(), 60000);
            // Waited for separately from canDownload(), so the test does not depend on which of
            // the two comes first.
            QTRY_VERIFY_WITH_TIMEOUT(!announced.isEmpty(), 60000);
            QCOMPARE(keychain.calls(InMemoryKeychain::Operation::Copy), copiesBefore + 2);
        }
    }

    // The path decides, after decoding and regardless of case: "a%2Em3u8" reads as "a.m3u8" and
    // counts, while "a.mp4?x=.m3u8" has the extension just in its query and does not.
    void recognisesHlsAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("hls");
        QTest::newRow("upper-case extension") << "https://h/v/INDEX.M3U8" << true;
        QTest::newRow("playlist in the path") << "https://h/v/Playlist/1" << true;
        QTest::newRow("encoded dot") << "https://h/v/a%2Em3u8" << true;
        QTest::newRow("extension only in the query") << "https://h/a.mp4?x=.m3u8" << false;
        QTest::newRow("file") << "https://h/a.mp4" << false;
    }

    void recognisesHlsAddresses()
    {
        QFETCH(QString, url);
        QTEST(DownloadManager::isHlsUrl(url), "hls");
    }

    // A second start for a lecture that is already running merges into the task. The empty course
    // title is filled in and both flags take the new values, while course id, title and url stay
    // as first given and no second GET is made.
    void startingARunningTaskKeepsIt()
    {
        FixtureServer::Response held(200, m_body, "video/mp4");
        // The held answer keeps the GET in flight until release(), so the later starts are sure to
        // meet a running task.
        held.held = true;
        server().setResponse(kFilePath, held);
        DownloadManager &manager = m_harness.manager();
        // Called directly rather than through startFile(), which would set a course title; this
        // one has to begin empty to show that it is filled in later.
        manager.startDownload(QStringLiteral("c-1"), kLecture, fileUrl(), QStringLiteral("Lecture"),
                              QStringLiteral("VIDEO"), QString(), {}, QString(), true, false);
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(kFilePath), 1, 60000);

        manager.startDownload(QStringLiteral("c-2"), kLecture, fileUrl() + QStringLiteral("?other"),
                              QStringLiteral("Renamed"), QStringLiteral("PDF"), QString(), {},
                              QStringLiteral("Algebra"), false, true);
        const QVariantMap row = DownloadRecordsFixture::rowOf(manager, kLecture);
        QCOMPARE(row.value(QStringLiteral("courseTitle")).toString(), QStringLiteral("Algebra"));
        QCOMPARE(row.value(QStringLiteral("watermarkEnabled")).toBool(), false);
        QCOMPARE(row.value(QStringLiteral("isShareable")).toBool(), true);
        QCOMPARE(row.value(QStringLiteral("courseId")).toString(), QStringLiteral("c-1"));
        QCOMPARE(row.value(QStringLiteral("title")).toString(), QStringLiteral("Lecture"));
        QCOMPARE(row.value(QStringLiteral("url")).toString(), fileUrl());
        QCOMPARE(
            DownloadRecordsFixture::storedRecord(kLecture).value(QStringLiteral("courseTitle")).toString(),
            QStringLiteral("Algebra"));
        QCOMPARE(DownloadRecordsFixture::storedRecord(kLecture).value(QStringLiteral("isShareable")).toBool(),
                 true);

        // A course title once set is not replaced.
        manager.startDownload(QStringLiteral("c-1"), kLecture, fileUrl(), QStringLiteral("Lecture"),
                              QStringLiteral("VIDEO"), QString(), {}, QStringLiteral("Other"), false, true);
        QCOMPARE(
            DownloadRecordsFixture::rowOf(manager, kLecture).value(QStringLiteral("courseTitle")).toString(),
            QStringLiteral("Algebra"));

        // Creating the spy after the release loses nothing: the reply is handled by the event
        // loop, which next runs inside wait().
        server().release(kFilePath);
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        QVERIFY(completed.wait(60000));
        // Still the first request: neither the changed url nor the repeated start led to another
        // fetch.
        QCOMPARE(server().requestCount(kFilePath), 1);
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, fileUrl()), m_body);
    }

    void pausedTaskWithoutResourcesIsMadeAnew_data()
    {
        QTest::addColumn<bool>("startHls");
        QTest::addColumn<bool>("restartHls");
        QTest::newRow("playlist never came") << true << true;
        QTest::newRow("single file given a playlist") << false << true;
    }

    // Pauses a task before its first answer has come, so it holds nothing to continue from, then
    // starts the same lecture with a playlist. The old task has to be replaced, and the new one
    // takes its kind from the new address.
    void pausedTaskWithoutResourcesIsMadeAnew()
    {
        QFETCH(bool, startHls);
        QFETCH(bool, restartHls);
        const QString playlist = m_harness.mediaUrl(QStringLiteral("aes/index.m3u8"));
        FixtureServer::Response held(200, m_body, "video/mp4");
        held.held = true;
        // Holds whichever address the first start will ask for, so that the pause comes before any
        // content does.
        server().setResponse(startHls ? QStringLiteral("/media/aes/index.m3u8") : kFilePath, held);
        DownloadManager &manager = m_harness.manager();
        startFile(manager, kLecture, startHls ? playlist : fileUrl());
        QTRY_COMPARE_WITH_TIMEOUT(server().totalRequestCount(), 1, 60000);
        manager.pauseDownload(kLecture);
        QVERIFY(m_harness.failures().isEmpty());

        // Without this the playlist of the first row would stay held and the new task could not
        // finish. The events are cleared as well, so that "progress:0" below can come just from
        // the restart.
        server().clearScripts();
        m_harness.clearEvents();
        startFile(manager, kLecture, restartHls ? playlist : fileUrl());
        // The old task went as a deletion does: its progress falls to 0.
        QVERIFY(m_harness.events().contains(QStringLiteral("progress:0")));
        // Matters most in the second row, where the replaced task was a single file.
        QVERIFY(manager.isHlsDownload(kLecture));
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        QVERIFY(completed.wait(60000));
        QVERIFY(manager.isDownloaded(kLecture));
    }

    void pauseKeepsThePartialFileAndResumeAsksForTheRest()
    {
        serveStalledFile(20000);
        DownloadManager &manager = m_harness.manager();
        startFile(manager);
        QTRY_COMPARE_WITH_TIMEOUT(partialSize(), 20000, 60000);

        manager.pauseDownload(kLecture);
        QVERIFY(m_harness.failures().isEmpty());
        // Read right after the call: by the time pauseDownload() returns, the partial file is kept
        // and its size is in the stored record.
        QCOMPARE(partialSize(), 20000);
        QCOMPARE(
            DownloadRecordsFixture::storedRecord(kLecture).value(QStringLiteral("downloadedBytes")).toInt(),
            20000);
        QVERIFY(DownloadRecordsFixture::rowOf(manager, kLecture).value(QStringLiteral("isPaused")).toBool());

        // The stalling script has to go before the resume, or the second GET would be served by it
        // again.
        m_harness.serveBytes(kFilePath, m_body);
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        manager.resumeDownload(kLecture);
        QVERIFY(completed.wait(60000));
        const QList<FixtureServer::Request> requests = server().requests(kFilePath);
        QCOMPARE(requests.size(), 2);
        QVERIFY(!requests.first().hasHeader("Range"));
        // Bytes 0 to 19999 are on disk, so the next one wanted is at offset 20000. The comparison
        // below then proves that the remaining 45536 bytes were joined on at the right place.
        QCOMPARE(requests.last().header("Range"), QByteArray("bytes=20000-"));
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, fileUrl()), m_body);
        QVERIFY(m_harness.failures().isEmpty());
    }

    // What a damaged download holds cannot be gone on from: resuming it fetches every resource
    // again from its first byte, and the lecture ends whole, not as the damaged data continued.
    void resumingADamagedDownloadStartsAgainFromNothing_data()
    {
        QTest::addColumn<bool>("hls");
        QTest::newRow("single file, damaged part-way") << false;
        QTest::newRow("HLS, a stored segment damaged") << true;
    }

    // Leaves a download on disk, overwrites part of one file, marks the record as damaged and lets
    // a new manager load it. The resume must then ask without ranges, even for an HLS lecture that
    // was already complete.
    void resumingADamagedDownloadStartsAgainFromNothing()
    {
        QFETCH(bool, hls);
        const QString url = hls ? m_harness.mediaUrl(QStringLiteral("clear/index.m3u8")) : fileUrl();
        const QString damagedUrl = hls ? m_harness.mediaUrl(QStringLiteral("clear/segment001.ts")) : url;
        QString damagedPath;
        {
            DownloadManager &manager = m_harness.manager();
            if (hls) {
                QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
                startFile(manager, kLecture, url);
                QVERIFY(completed.wait(60000));
                // A finished segment lies at its permanent path, whereas the paused single file is
                // still at its partial path.
                damagedPath = DownloadEngineHarness::permanentPath(kLecture, damagedUrl);
            } else {
                serveStalledFile(20000);
                startFile(manager);
                QTRY_COMPARE_WITH_TIMEOUT(partialSize(), 20000, 60000);
                manager.pauseDownload(kLecture);
                damagedPath = DownloadEngineHarness::partialPath(kLecture, url);
            }
        }
        // The manager writes its records as it goes: gone first, so that the damage stays recorded.
        m_harness.destroyManager();
        QFile damaged(damagedPath);
        // ReadWrite does not truncate. The first 512 bytes are overwritten and the length stays
        // the same, so a partial file still has 20000 bytes and its size gives no hint of the
        // damage.
        QVERIFY(damaged.open(QIODevice::ReadWrite));
        QVERIFY(damaged.write(QByteArray(512, 'x')) == 512);
        damaged.close();
        QJsonObject record = DownloadRecordsFixture::storedRecord(kLecture);
        record.insert(QStringLiteral("damaged"), true);
        DownloadRecordsFixture::storeRecords({record});
        // Replaces the stalled answer left from the first half. The log is cleared too, so the
        // range check further down sees just the requests of the resume.
        m_harness.serveBytes(kFilePath, m_body);
        server().clearLog();

        DownloadManager &manager = m_harness.manager();
        QVERIFY(manager.isDamaged(kLecture));
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        manager.resumeDownload(kLecture);
        // The mark is dropped by the resume call itself, not when the new download completes.
        QVERIFY(!manager.isDamaged(kLecture));
        QVERIFY(completed.wait(60000));
        QVERIFY(manager.isDownloaded(kLecture));
        for (const FixtureServer::Request &request : server().requests())
            QVERIFY2(!request.hasHeader("Range"), request.target.constData());
        if (hls) {
            // One request shows that the segment already at its permanent path was fetched again
            // instead of being reused.
            QCOMPARE(server().requestCount(QUrl(damagedUrl).path()), 1);
            QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, damagedUrl),
                     quorin::test::MediaFixtures::readFile(QStringLiteral("clear/segment001.ts")));
        } else {
            QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, url), m_body);
        }
        QCOMPARE(m_harness.net().logRecords(QStringLiteral("damaged_download_restarted")).size(), 1);
    }

    void neverTwoGetsForOneTask_data()
    {
        QTest::addColumn<bool>("retryDue");
        QTest::newRow("resumed twice") << false;
        QTest::newRow("retry due during a GET") << true;
    }

    // Tries to get a second GET going while one is held, either by resuming twice or by letting a
    // retry timer come due, and expects a single request in flight.
    void neverTwoGetsForOneTask()
    {
        QFETCH(bool, retryDue);
        // Given to the manager as its retry interval and to passTimersOf() as the time to wait;
        // the two must be equal for the wait to outlast the retry.
        const int retryMs = 300;
        FixtureServer::Response held(200, m_body, "video/mp4");
        held.held = true;
        // In the retry row the answers are used in order: the first GET gets 503, the second is
        // held.
        if (retryDue)
            server().setResponses(kFilePath, {FixtureServer::Response(503), held});
        else
            server().setResponse(kFilePath, held);
        DownloadManager &manager = m_harness.manager(retryMs);
        startFile(manager);
        if (retryDue) {
            // The failed GET has ended and its retry waits; the user's resume starts the next.
            QTRY_COMPARE_WITH_TIMEOUT(m_harness.net().logRecords(QStringLiteral("chunk_failed")).size(), 1,
                                      60000);
            manager.resumeDownload(kLecture);
            QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(kFilePath), 2, 60000);
            // The retry timer was started before this call, so by its end the timer has had its
            // chance to fire while the resumed GET is still held.
            passTimersOf(retryMs);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(kFilePath), 1, 60000);
            manager.resumeDownload(kLecture);
            manager.resumeDownload(kLecture);
        }
        QVERIFY(m_harness.net().settle(m_harness.network()));
        QCOMPARE(server().requestsInFlight(), 1);

        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        server().release(kFilePath);
        QVERIFY(completed.wait(60000));
        // The retry row counts the 503 and the held GET, which makes 2; the other row has just the
        // held one.
        QCOMPARE(server().requestCount(kFilePath), retryDue ? 2 : 1);
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, fileUrl()), m_body);
    }

    void deleteRemovesTheTaskAndItsFiles()
    {
        serveStalledFile(10000);
        DownloadManager &manager = m_harness.manager();
        startFile(manager);
        QTRY_COMPARE_WITH_TIMEOUT(partialSize(), 10000, 60000);

        // Drops the events of the start and transfer, so that what follows belongs to the
        // deletion.
        m_harness.clearEvents();
        manager.deleteDownload(kLecture);
        // Checked without waiting: partial file, row and record are gone when deleteDownload()
        // returns.
        QVERIFY(!QFileInfo::exists(DownloadEngineHarness::partialPath(kLecture, fileUrl())));
        QVERIFY(manager.allDownloads().isEmpty());
        QVERIFY(DownloadRecordsFixture::storedRecord(kLecture).isEmpty());
        const QStringList events = m_harness.events();
        QVERIFY(events.size() >= 2);
        // Just the last two events are compared, so others may come before them, but the list
        // change has to precede the fall to 0.
        QCOMPARE(events.mid(events.size() - 2), (QStringList{"changed", "progress:0"}));
        QVERIFY(m_harness.failures().isEmpty());
        QCOMPARE(m_harness.net().logRecords(QStringLiteral("confirmed_deletion")).size(), 1);
        // The log names the lecture by its fingerprint, not by its plain id.
        QCOMPARE(m_harness.net().logRecords(QStringLiteral("confirmed_deletion")).first().value("lecture_fp"),
                 DiagnosticLogger::fingerprint(kLecture));
    }

    // A lecture removed and downloaded again at once, three times: its old file leaves the path
    // with the removal, and what the removal deletes afterwards is never the new download's.
    void downloadedAgainRightAfterItsRemoval()
    {
        DownloadManager &manager = m_harness.manager();
        // One spy counts across the rounds: round 1 waits for 1 completion, round 3 for 3, and the
        // last start for 4.
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        const QString permanent = DownloadEngineHarness::permanentPath(kLecture, fileUrl());
        for (int round = 1; round <= 3; ++round) {
            startFile(manager);
            QTRY_COMPARE_WITH_TIMEOUT(completed.size(), round, 60000);
            QVERIFY(manager.isDownloaded(kLecture));
            manager.deleteDownload(kLecture);
            // The lecture must count as gone and its path be free at once, since the next round
            // starts a download to the same path without a pause.
            QVERIFY(!manager.isDownloaded(kLecture));
            QVERIFY(!QFileInfo::exists(permanent));
        }
        startFile(manager);
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 4, 60000);

        const ResourceCache &cache = *ResourceCache::instance();
        // Removals finish in the background. Waiting here makes sure that the last of them has run
        // before the new file is checked, so a removal hitting the wrong file would be noticed.
        QVERIFY(cache.waitForRemovals(std::chrono::seconds(60)));
        QCOMPARE(QDir(cache.beingRemovedFolder()).entryList(QDir::Files), QStringList());
        QVERIFY(manager.isDownloaded(kLecture));
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, fileUrl()), m_body);
        QVERIFY(m_harness.failures().isEmpty());
    }

    // Deletes a task while its retry timer is still pending, then lets that time pass. The timer
    // must neither send a request nor bring the row back.
    void deletedTaskIgnoresItsPendingRetry()
    {
        const int retryMs = 300;
        server().setResponse(kFilePath, FixtureServer::Response(503));
        DownloadManager &manager = m_harness.manager(retryMs);
        startFile(manager);
        // The logged failure marks the point where the first GET has ended and the retry is
        // waiting.
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.net().logRecords(QStringLiteral("chunk_failed")).size(), 1,
                                  60000);
        manager.deleteDownload(kLecture);
        // Cleared after the deletion, whose own events are expected, so that the empty list below
        // speaks for the retry alone.
        m_harness.clearEvents();
        passTimersOf(retryMs);
        QVERIFY(m_harness.net().settle(m_harness.network()));
        QCOMPARE(server().requestCount(kFilePath), 1);
        QVERIFY(m_harness.events().isEmpty());
        QVERIFY(manager.allDownloads().isEmpty());
    }

    void unknownOrFinishedTasksAreLeftAlone()
    {
        DownloadManager &manager = m_harness.manager();
        startFile(manager);
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        QVERIFY(completed.wait(60000));
        // The whole stored text is compared later, so a rewrite that altered any record would be
        // seen, not just a change in this lecture.
        const QString stored = DownloadRecordsFixture::storedText();
        m_harness.clearEvents();

        manager.pauseDownload(QStringLiteral("unknown"));
        manager.resumeDownload(QStringLiteral("unknown"));
        manager.deleteDownload(QStringLiteral("unknown"));
        // The id is known here but the download is complete, so the resume must not fetch it
        // again.
        manager.resumeDownload(kLecture);
        QVERIFY(m_harness.net().settle(m_harness.network()));
        QVERIFY(m_harness.events().isEmpty());
        QCOMPARE(server().requestCount(kFilePath), 1);
        QCOMPARE(DownloadRecordsFixture::storedText(), stored);
        QVERIFY(manager.isDownloaded(kLecture));
    }

    // Sets up four lectures, one finished, one in a held GET, one waiting for its retry and one
    // paused by the user, then signals the sign-out. The running and waiting ones become paused,
    // and the other two keep their state.
    void signingOutPausesOnlyRunningTasks()
    {
        const QString done = QStringLiteral("done");
        const QString running = QStringLiteral("running");
        const QString waiting = QStringLiteral("waiting");
        const QString paused = QStringLiteral("paused");
        // A retry interval this long keeps the waiting task waiting: with a short one, a second
        // GET could start before the sign-out and spoil the counts.
        DownloadManager &manager = m_harness.manager(60000);
        startFile(manager, done);
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        QVERIFY(completed.wait(60000));

        FixtureServer::Response held(200, m_body, "video/mp4");
        held.held = true;
        server().setResponse(QStringLiteral("/files/running.mp4"), held);
        server().setResponse(QStringLiteral("/files/paused.mp4"), held);
        server().setResponse(QStringLiteral("/files/waiting.mp4"), FixtureServer::Response(503));
        startFile(manager, running, server().url(QStringLiteral("/files/running.mp4")).toString());
        startFile(manager, paused, server().url(QStringLiteral("/files/paused.mp4")).toString());
        startFile(manager, waiting, server().url(QStringLiteral("/files/waiting.mp4")).toString());
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.net().logRecords(QStringLiteral("chunk_failed")).size(), 1,
                                  60000);
        // The GET must have reached the server before the pause, so that this task is one stopped
        // part-way and not one that never began.
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(QStringLiteral("/files/paused.mp4")), 1, 60000);
        manager.pauseDownload(paused);
        const QJsonObject donePausedBefore = DownloadRecordsFixture::storedRecord(done);

        // Emitted on the manager's network object in place of a real sign-out. The checks below do
        // not wait, so the pausing has to be done before the emit returns.
        Q_EMIT m_harness.network().protectedTransfersInvalidated();

        QVERIFY(!manager.isDownloading(running));
        QVERIFY(!manager.isDownloading(waiting));
        QVERIFY(DownloadRecordsFixture::rowOf(manager, paused).value(QStringLiteral("isPaused")).toBool());
        QVERIFY(manager.isDownloaded(done));
        // The whole record is compared, so even a paused mark added to a finished download would
        // fail here.
        QCOMPARE(DownloadRecordsFixture::storedRecord(done), donePausedBefore);
        QVERIFY(DownloadRecordsFixture::rowOf(manager, running).value(QStringLiteral("isPaused")).toBool());
        QVERIFY(DownloadRecordsFixture::rowOf(manager, waiting).value(QStringLiteral("isPaused")).toBool());
        QVERIFY(m_harness.failures().isEmpty());

        // Nothing picks them up again by itself.
        server().release(QStringLiteral("/files/running.mp4"));
        // With the held answer released and the network settled, a task that was still listening
        // would have gone on; the counts of 1 show no new requests either.
        QVERIFY(m_harness.net().settle(m_harness.network()));
        QCOMPARE(server().requestCount(QStringLiteral("/files/running.mp4")), 1);
        QCOMPARE(server().requestCount(QStringLiteral("/files/waiting.mp4")), 1);
        QVERIFY(!manager.isDownloading(running));
    }
};

// Runs without a GUI but with an event loop, which the timers, network replies and waits above
// depend on. The class is declared in a source file, so its generated moc code is included below.
QTEST_GUILESS_MAIN(tst_DownloadControl)
#include "tst_DownloadControl.moc"
