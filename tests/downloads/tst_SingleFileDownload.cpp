#include "downloads/DownloadManager.h"
#include "media/CryptoManager.h"
#include "media/ResourceCache.h"
#include "tests/downloads/DownloadEngineHarness.h"
#include "testsupport/FileModes.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

using Answer = std::function<FixtureServer::Response(const FixtureServer::Request &)>;

} // namespace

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

    [[nodiscard]] qint64 temporarySize()
    {
        return QFileInfo(DownloadEngineHarness::temporaryPath(kLecture, fileUrl())).size();
    }

    [[nodiscard]] bool waitForFailure(const QString &message)
    {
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
        FixtureServer::Response first(200, body, "video/mp4");
        first.omitContentLength = true;
        first.stallAfterBodyBytes = bytes;
        server().setResponse(kFilePath, first);
        start(manager, fileUrl());
        QTRY_COMPARE(temporarySize(), bytes);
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
        QVERIFY(completed.wait(20000));

        const QList<FixtureServer::Request> requests =
            server().requests(QStringLiteral("/media/mp4/lecture.mp4"));
        QCOMPARE(requests.size(), 1);
        QVERIFY(!requests.first().hasHeader("Range"));
        QCOMPARE(requests.first().header("Accept"), kOfflineAccept);
        QCOMPARE(requests.first().header("Authorization"), "Bearer " + m_harness.accessToken());

        const QStringList events = m_harness.events();
        QCOMPARE(events.mid(events.size() - 3),
                 (QStringList{"changed", "progress:1", "completed:" + kLecture}));
        QVERIFY(m_harness.failures().isEmpty());
        const QString permanent = DownloadEngineHarness::permanentPath(kLecture, url);
        QCOMPARE(quorin::test::FileModes::of(permanent), QStringLiteral("0600"));
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, url),
                 MediaFixtures::readFile(QStringLiteral("mp4/lecture.mp4")));
        QVERIFY(
            QDir(ResourceCache::instance()->root()).entryList({QStringLiteral("*.cache.enc*")}).isEmpty());
        QVERIFY(manager.isDownloaded(kLecture));
        QCOMPARE(manager.getProgress(kLecture), 1.0);
    }

    void plainHttpOriginGetsNoBearer()
    {
        FixtureServer plain(FixtureServer::Transport::PlainHttp);
        QVERIFY(plain.listen());
        const QByteArray body = DownloadEngineHarness::randomBytes(5000);
        plain.setResponse(kFilePath, FixtureServer::Response(200, body, "video/mp4"));
        const QString url = plain.url(kFilePath).toString();
        DownloadManager &manager = m_harness.manager();
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        start(manager, url);
        QVERIFY(completed.wait(20000));
        QCOMPARE(plain.requests(kFilePath).size(), 1);
        QVERIFY(!plain.requests(kFilePath).first().hasHeader("Authorization"));
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, url), body);
        m_harness.destroyManager();
    }

    void droppedConnectionResumesWhereTheFileEnds()
    {
        const QByteArray body = DownloadEngineHarness::randomBytes(2000);
        FixtureServer::Response dropped(200, body, "video/mp4");
        dropped.dropAfterBodyBytes = 1000;
        server().setResponses(kFilePath, {dropped, FixtureServer::Response(200, body, "video/mp4")});
        DownloadManager &manager = m_harness.manager();
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        start(manager, fileUrl());
        QVERIFY(completed.wait(20000));
        const QList<FixtureServer::Request> requests = server().requests(kFilePath);
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.last().header("Range"), QByteArray("bytes=1000-"));
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, fileUrl()), body);
    }

    void resumedAnswerGivesTheTotal_data()
    {
        QTest::addColumn<QByteArray>("contentRange");
        QTest::newRow("content range") << QByteArray("bytes 1000-1999/2000");
        QTest::newRow("content length alone") << QByteArray();
    }

    void resumedAnswerGivesTheTotal()
    {
        QFETCH(QByteArray, contentRange);
        const QByteArray body = DownloadEngineHarness::randomBytes(2000);
        DownloadManager &manager = m_harness.manager();
        pauseAfter(manager, body, 1000);
        QCOMPARE(manager.getProgress(kLecture), 0.0);

        FixtureServer::Response rest(206, body.mid(1000), "video/mp4");
        rest.held = true;
        if (!contentRange.isEmpty())
            rest.withHeader("Content-Range", contentRange);
        server().setHandler(kFilePath, [rest](const FixtureServer::Request &) { return rest; });
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        manager.resumeDownload(kLecture);
        QTRY_COMPARE(server().requestCount(kFilePath), 2);
        QCOMPARE(server().requests(kFilePath).last().header("Range"), QByteArray("bytes=1000-"));
        m_harness.clearEvents();
        server().release(kFilePath);
        QVERIFY(completed.wait(20000));
        // The first progress reported counts the bytes already on disk against the total.
        QVERIFY(m_harness.events().contains(QStringLiteral("progress:1")));
        QCOMPARE(m_harness.events().first(), QStringLiteral("progress:1"));
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, fileUrl()), body);
    }

    void serverErrorsAreRetriedUntilSuccess()
    {
        const QByteArray body = DownloadEngineHarness::randomBytes(3000);
        const FixtureServer::Response unavailable(503);
        server().setResponses(kFilePath, {unavailable, unavailable, unavailable,
                                          FixtureServer::Response(200, body, "video/mp4")});
        DownloadManager &manager = m_harness.manager();
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        start(manager, fileUrl());
        QVERIFY(completed.wait(20000));
        QCOMPARE(server().requestCount(kFilePath), 4);
        const auto failures = m_harness.net().logRecords(QStringLiteral("chunk_failed"));
        QCOMPARE(failures.size(), 3);
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto &record = failures.at(attempt);
            QCOMPARE(record.value(QStringLiteral("level")), QStringLiteral("warning"));
            QCOMPARE(record.value(QStringLiteral("source")), QStringLiteral("cdn"));
            QCOMPARE(record.value(QStringLiteral("classification")), QStringLiteral("network"));
            QCOMPARE(record.value(QStringLiteral("status")), QStringLiteral("503"));
            QCOMPARE(record.value(QStringLiteral("retry_count")), QString::number(attempt));
        }
        QVERIFY(m_harness.failures().isEmpty());
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, fileUrl()), body);
    }

    void refusalsStopTheTask_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("not found") << 404 << QByteArray() << "The video source is unavailable.";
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
        QVERIFY(failed.wait(20000));
        const AppFailure failure = failed.first().at(1).value<AppFailure>();
        QCOMPARE(failure.userMessage, message);
        QVERIFY(!failure.retryable);
        QVERIFY(!manager.isDownloading(kLecture));

        // Long enough for any retry to have been sent.
        bool passed = false;
        QTimer::singleShot(DownloadEngineHarness::FastRetryMs * 5, [&passed] { passed = true; });
        QTRY_VERIFY(passed);
        QVERIFY(m_harness.net().settle(m_harness.network()));
        QCOMPARE(server().requestCount(kFilePath), 1);
        QCOMPARE(failed.size(), 1);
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
        QVERIFY(completed.wait(20000));

        QCOMPARE(m_harness.net().requestsTo(QStringLiteral("auth/refresh")).size(), 1);
        const QList<FixtureServer::Request> requests = server().requests(kFilePath);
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
        server().setRangeSupport(false);
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        manager.resumeDownload(kLecture);
        QVERIFY(completed.wait(20000));
        QCOMPARE(server().requests(kFilePath).last().header("Range"), QByteArray("bytes=1000-"));
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, fileUrl()), body);
    }

    void partStartingElsewhereIsNotAppended()
    {
        const QByteArray body = DownloadEngineHarness::randomBytes(2000);
        DownloadManager &manager = m_harness.manager();
        pauseAfter(manager, body, 1000);

        server().setHandler(kFilePath, [body](const FixtureServer::Request &) {
            return FixtureServer::Response(206, body, "video/mp4")
                .withHeader("Content-Range", "bytes 0-1999/2000");
        });
        manager.resumeDownload(kLecture);
        QTRY_VERIFY(m_harness.net().logRecords(QStringLiteral("chunk_failed")).size() >= 1);
        manager.pauseDownload(kLecture);
        QCOMPARE(temporarySize(), 1000);
        QCOMPARE(DownloadEngineHarness::decryptedTemporary(kLecture, fileUrl()), body.left(1000));
        QVERIFY(!manager.isDownloaded(kLecture));
    }

    void folderAtTheCachePathPausesTheTask()
    {
        QVERIFY(QDir().mkpath(DownloadEngineHarness::temporaryPath(kLecture, fileUrl())));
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
        auto limit = std::make_unique<quorin::test::FileSizeLimit>(4 * 1024 * 1024);
        QVERIFY(limit->active());
        start(manager, fileUrl());
        QVERIFY(waitForFailure(QStringLiteral("Failed to write to cache")));
        QVERIFY(!manager.isDownloading(kLecture));
        const qint64 kept = temporarySize();
        QVERIFY(kept <= 4 * 1024 * 1024);
        QCOMPARE(DownloadEngineHarness::decryptedTemporary(kLecture, fileUrl()), body.left(kept));
        limit.reset();

        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        manager.resumeDownload(kLecture);
        QVERIFY(completed.wait(30000));
        if (kept > 0)
            QCOMPARE(server().requests(kFilePath).last().header("Range"),
                     "bytes=" + QByteArray::number(kept) + '-');
        QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, fileUrl()), body);
    }

    void vaultFailingMidTransferStopsWriting()
    {
        const QByteArray body = DownloadEngineHarness::randomBytes(1024 * 1024);
        FixtureServer::Response slow(200, body, "video/mp4");
        slow.bytesPerSecond = 256 * 1024;
        server().setResponse(kFilePath, slow);
        DownloadManager &manager = m_harness.manager();
        start(manager, fileUrl());
        QTRY_VERIFY(temporarySize() > 0);

        InMemoryKeychain &keychain = m_harness.net().keychain();
        keychain.fail(InMemoryKeychain::Operation::Copy, QStringLiteral("The keyring is locked"));
        CryptoManager::instance()->init();
        keychain.clearFaults();
        const QString reason = manager.offlineDownloadsUnavailableReason();
        QVERIFY(waitForFailure(reason));
        QVERIFY(!manager.isDownloading(kLecture));
        const qint64 kept = temporarySize();
        QVERIFY(kept < body.size());

        const int requests = server().requestCount(kFilePath);
        m_harness.clearEvents();
        manager.resumeDownload(kLecture);
        QCOMPARE(m_harness.failures().size(), 1);
        QVERIFY(m_harness.failures().first().contains(reason));
        QVERIFY(m_harness.net().settle(m_harness.network()));
        QCOMPARE(server().requestCount(kFilePath), requests);
        QCOMPARE(temporarySize(), kept);
    }
};

QTEST_GUILESS_MAIN(tst_SingleFileDownload)
#include "tst_SingleFileDownload.moc"
