/*
 * Drives a PdfController from the start of a preparation to its end, against a fixture server, a
 * download manager and an in-memory keychain. A typical test builds a controller with chosen
 * deadlines, attaches a signal log, starts an online or offline document and turns the event loop
 * until a ready URL or a failure appears. The outcome is then checked from several sides: recorded
 * signals, diagnostics records since the test began, and memory documents still open in the
 * process. The crypto manager, the global thread pool and the large buffer pool are shared by the
 * tests, so held keychain reads must be let go and running jobs awaited before the harness is
 * taken down.
 */
#include "app/DiagnosticLogger.h"
#include "app/LargeBufferPool.h"
#include "downloads/DownloadManager.h"
#include "media/CryptoManager.h"
#include "net/PdfTransfer.h"
#include "pdf/PdfController.h"
#include "pdf/PdfMemoryFile.h"
#include "tests/downloads/DownloadEngineHarness.h"
#include "tests/pdf/PdfTestSupport.h"
#include "testsupport/InMemoryKeychain.h"
#include "testsupport/MediaFixtures.h"

#include <QDirIterator>
#include <QFile>
#include <QJSEngine>
#include <QMutex>
#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QUrlQuery>
#include <atomic>
#include <memory>

using quorin::test::DownloadEngineHarness;
using quorin::test::FixtureServer;
using quorin::test::InMemoryKeychain;
using quorin::test::MediaFixtures;
using quorin::test::PdfSignalLog;

namespace {

// 64 MiB, that is 64 * 1024 * 1024 bytes. A document of exactly this size must still open; one
// byte more is refused.
constexpr qint64 kLimit = 67108864;
const QString kLecture = QStringLiteral("r-1004");
const QString kTooLarge = QStringLiteral("The document is too large to open safely.");
const QString kNotPdf = QStringLiteral("The response is not a valid PDF document.");

using Phases = QList<PdfController::Phase>;

QByteArray lecturePdf()
{
    return MediaFixtures::readFile(QStringLiteral("pdf/lecture.pdf"));
}

// A body of exactly this size that passes as a PDF.
QByteArray pdfOfSize(qint64 size)
{
    // The mark replaces five of the spaces and adds nothing, so the size stays as asked. It must
    // be at least 5.
    QByteArray body(size, ' ');
    body.replace(0, 5, "%PDF-");
    return body;
}

QByteArray otherDeviceKey()
{
    // A fixed pattern, so that each run uses the same key: the bytes begin 5, 16, 27, and the cast
    // keeps the low byte of larger values. It is returned as base64 because the keychain entry is
    // text.
    QByteArray key(CryptoManager::KeyBytes, '\0');
    for (int index = 0; index < key.size(); ++index)
        key[index] = char(index * 11 + 5);
    return key.toBase64();
}

// What a file's path of a ready URL reads back: "file:///proc/self/fd/N?request=<id>".
QByteArray readReady(const QString &readyUrl)
{
    // toLocalFile() leaves out the query, so the request id does not end up in the path. Opening
    // the path works just as long as the process keeps descriptor N open, so read before the
    // release; a failed open gives an empty array.
    QFile file(QUrl(readyUrl).toLocalFile());
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Files that hold a plain document or carry the prepared documents' name, below a folder.
QStringList plainDocumentsBelow(const QString &folder, const QString &except)
{
    // An empty folder name, as an unset environment variable gives, is answered with an empty
    // list.
    QStringList found;
    if (folder.isEmpty())
        return found;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        // A plain prefix comparison on the path, which leaves out the excepted folder with all
        // that lies below it.
        if (!except.isEmpty() && path.startsWith(except))
            continue;
        // The name alone is enough for a find, even when the content is something else or cannot
        // be read.
        if (files.fileName().startsWith(QLatin1String("quorin-pdf"))) {
            found.append(path);
            continue;
        }
        QFile file(path);
        // Five bytes decide. A file that cannot be opened is not reported.
        if (file.open(QIODevice::ReadOnly) && file.read(5) == "%PDF-")
            found.append(path);
    }
    return found;
}

// A memory file maker that waits, once it has the bytes, until the test lets it go, and records
// the thread it ran on and where the plain bytes lay.
class HeldMaker
{
public:
    HeldMaker() = default;
    HeldMaker(const HeldMaker &) = delete;
    HeldMaker &operator=(const HeldMaker &) = delete;
    // A maker still waiting at the end of a test would outlive what it records.
    ~HeldMaker()
    {
        // The gate must open first: a job still waiting at it would never end, and waitForDone()
        // would block for good.
        letGo();
        QThreadPool::globalInstance()->waitForDone();
    }

    [[nodiscard]] PdfController::MemoryFileMaker maker()
    {
        // The lambda keeps a pointer to this object, so the HeldMaker must outlive each job that
        // uses it. Declare it before the controller, so that it is destroyed after it.
        return [this](const QByteArray &data) {
            {
                // The lock covers just the recording. Held over the wait below, it would block
                // threads() and plainBytes() in the test.
                const QMutexLocker locker(&m_mutex);
                m_threads.append(QThread::currentThread());
                m_plainBytes.append(data.constData());
            }
            // Counted after the recording, so a test that sees entered() at 1 also finds the
            // thread and the address in the lists.
            m_entered.fetch_add(1);
            // Taking the permit and giving it straight back turns the semaphore into a gate: the
            // single permit from letGo() lets through the jobs waiting now and those that come
            // later.
            m_go.acquire();
            m_go.release();
            return PdfMemoryFile::create(data);
        };
    }
    [[nodiscard]] int entered() const { return m_entered.load(); }
    // From now on every file is made at once.
    void letGo()
    {
        // The exchange lets just the first call add a permit, so the destructor may call this
        // again after a test has.
        if (!m_released.exchange(true))
            m_go.release();
    }
    [[nodiscard]] QList<QThread *> threads() const
    {
        const QMutexLocker locker(&m_mutex);
        return m_threads;
    }
    [[nodiscard]] const char *plainBytes(qsizetype use) const
    {
        const QMutexLocker locker(&m_mutex);
        // A use without a recorded job gives a null pointer instead of reading past the list.
        return m_plainBytes.value(use);
    }

private:
    QSemaphore m_go;
    std::atomic<int> m_entered{0};
    std::atomic<bool> m_released{false};
    mutable QMutex m_mutex;
    QList<QThread *> m_threads;       // guarded by m_mutex
    QList<const char *> m_plainBytes; // guarded by m_mutex
};

} // namespace

class tst_PdfController : public QObject
{
    Q_OBJECT

    DownloadEngineHarness m_harness;
    // Number of log records present when the current test began; pdfRecords() skips that many.
    qsizetype m_logMark = 0;

    static PdfController::Intervals shortIntervals()
    {
        PdfController::Intervals intervals;
        // The download's own deadlines stay long: a loaded machine must not stall a 64 MiB body.
        intervals.vaultGuardMs = 3000;
        // A test with these intervals has 1.5 seconds from Rendering to report the document
        // rendered; otherwise the request fails with a render timeout.
        intervals.renderMs = 1500;
        return intervals;
    }

    // For preparations that must end on their own: none of the controller's deadlines comes near
    // the time a loaded machine takes to move and check 64 MiB.
    static PdfController::Intervals patientIntervals()
    {
        PdfController::Intervals intervals;
        // Ten minutes is longer than the longest wait in these tests, four minutes, so a hang
        // shows as a failed wait and not as a deadline of the controller. The vault guard keeps
        // its default.
        intervals.stallMs = 600000;
        intervals.overallMs = 600000;
        intervals.renderMs = 600000;
        return intervals;
    }

    std::unique_ptr<PdfController> controller(PdfController::Intervals intervals = shortIntervals(),
                                              PdfController::MemoryFileMaker maker = {})
    {
        // Each call makes a separate controller with its own requests, while the network, the
        // download manager and the crypto manager are shared. An empty maker leaves the making of
        // memory files to the controller.
        return std::make_unique<PdfController>(&m_harness.network(), &m_harness.manager(),
                                               CryptoManager::instance(), intervals, std::move(maker));
    }

    QString served(const QString &path, const FixtureServer::Response &response)
    {
        m_harness.server().setResponse(path, response);
        return m_harness.server().url(path).toString();
    }

    void download(const QString &lectureId, const QString &url)
    {
        DownloadManager &manager = m_harness.manager();
        // The spy is in place before the download starts, so the completion cannot slip by unseen.
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        manager.startDownload(QStringLiteral("c-101"), lectureId, url, QStringLiteral("Practice sheet"),
                              QStringLiteral("PDF"));
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 60000);
    }

    // The one transfer the manager runs now.
    PdfTransfer *liveTransfer()
    {
        // Transfers are children of the network object. A cancelled one can still be among them
        // until it is deleted, so it is passed over; with none running the result is null.
        const QList<PdfTransfer *> transfers = m_harness.network().findChildren<PdfTransfer *>();
        for (PdfTransfer *transfer : transfers) {
            if (!transfer->isCancelled())
                return transfer;
        }
        return nullptr;
    }

    // Puts the vault's key in this test's keychain, so that a later start finds it and keeps the
    // cache. Before the download.
    static void storeVaultKey()
    {
        CryptoManager::instance()->init();
        QVERIFY(CryptoManager::instance()->hasSecureVault());
    }

    // Makes the vault not ready: an init that waits for the held keychain.
    void holdVault()
    {
        // The hold must be set before init() starts, or the key could be read before it takes
        // effect.
        m_harness.net().keychain().holdCopies(CryptoManager::masterKeyItem());
        // This init() blocks in the keychain until releaseCopies(). On the test's own thread it
        // would block the very code that has to release it.
        QThreadPool::globalInstance()->start([] { CryptoManager::instance()->init(); });
        QTRY_COMPARE_WITH_TIMEOUT(CryptoManager::instance()->vaultState(), CryptoManager::Initializing,
                                  60000);
    }

    // Reports each document rendered as it becomes ready, from the ready handler as the viewer
    // does: in time for the render deadline however late the test's own next step comes.
    static void renderOnArrival(PdfController &pdf, int pages)
    {
        // The controller is also the context object, so the connection, and with it the captured
        // reference, ends together with the controller.
        connect(&pdf, &PdfController::ready, &pdf,
                [&pdf, pages](const QString &requestId) { pdf.reportRenderReady(requestId, pages); });
    }

    // A barrier: the event loop turns for this long, so anything due by then has come.
    static void turnFor(int ms)
    {
        bool passed = false;
        QTimer::singleShot(ms, [&passed] { passed = true; });
        // The limit lies 20 seconds above the delay, since on a loaded machine the timer may fire
        // late.
        QTRY_VERIFY_WITH_TIMEOUT(passed, ms + 20000);
    }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }
    void init()
    {
        // The mark is taken after the harness is set up, so records of the setup do not count
        // towards the test.
        m_harness.init();
        m_logMark = quorin::test::logMark();
    }
    void cleanup()
    {
        // Held key reads are let go before the wait: an init() started by holdVault() sits on a
        // pool thread and would keep waitForDone() from returning, even after a test that failed
        // half way. The harness goes last, when no job uses it any more.
        m_harness.net().keychain().releaseCopies();
        m_harness.net().keychain().clearFaults();
        QThreadPool::globalInstance()->waitForDone();
        m_harness.cleanup();
    }

    void defaultsOfTheProcessWideController()
    {
        // In milliseconds: 20 seconds without progress, two minutes for the whole download, and 15
        // seconds each for the vault and the viewer. Other tests change these values, so the
        // defaults are pinned here.
        const PdfController::Intervals intervals = PdfController::instance()->intervals();
        QCOMPARE(intervals.stallMs, 20000);
        QCOMPARE(intervals.overallMs, 120000);
        QCOMPARE(intervals.vaultGuardMs, 15000);
        QCOMPARE(intervals.renderMs, 15000);
        QCOMPARE(PdfController::instance(), PdfController::instance());
    }

    void online_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<Phases>("phases");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("classification");

        // A good document stops at Rendering and not at Ready, because nothing in this test
        // reports it as rendered.
        const Phases served = {PdfController::Downloading, PdfController::Validating,
                               PdfController::Rendering};
        const Phases rejected = {PdfController::Downloading, PdfController::Validating,
                                 PdfController::Failed};
        QTest::newRow("fixture PDF") << "fixture" << served << QString() << QString();
        // Without a URL there is nothing to fetch, so the Downloading phase is left out.
        QTest::newRow("empty URL") << "empty url" << Phases{PdfController::Validating, PdfController::Failed}
                                   << "Document URL is empty."
                                   << "empty";
        // The answer has a body, so it still reaches Validating and is classed by its missing
        // signature. The text "transfer" is replaced in the test by the message the client itself
        // gives for this answer.
        QTest::newRow("404 with a body") << "404" << rejected << "transfer"
                                         << "signature";
        QTest::newRow("200 empty") << "200 empty" << rejected << kNotPdf << "empty";
        // The five-byte mark then fills offsets 1019 to 1023 and just fits into the first 1024
        // bytes. With 1020 bytes in front its last byte falls on offset 1024, and the document is
        // refused.
        QTest::newRow("1019 junk bytes") << "1019" << served << QString() << QString();
        QTest::newRow("1020 junk bytes") << "1020" << rejected << kNotPdf << "signature";
        QTest::newRow("exactly the limit") << "limit" << served << QString() << QString();
    }

    void online()
    {
        QFETCH(QString, route);
        QFETCH(Phases, phases);
        QFETCH(QString, message);
        QFETCH(QString, classification);

        QByteArray body = lecturePdf();
        QString url = m_harness.mediaUrl(QStringLiteral("pdf/lecture.pdf"));
        if (route == QLatin1String("empty url")) {
            url.clear();
        } else if (route == QLatin1String("404")) {
            url = served(QStringLiteral("/odd/missing.pdf"),
                         FixtureServer::Response(404, "<html>gone</html>", "text/html"));
            // The transfer's own message, as the backend client words it.
            PdfTransfer *direct = m_harness.network().fetchPdfData(url);
            // The same URL is fetched once without the controller and its failure message taken as
            // the expected one, so the test does not depend on the client's wording.
            QSignalSpy finished(direct, &PdfTransfer::finished);
            QVERIFY(finished.wait(60000));
            message = finished.first().at(0).value<NetworkFailure>().message;
            // An empty message means success further down, so without this check a missing text
            // would send the row into the wrong branch.
            QVERIFY(!message.isEmpty());
            direct->deleteLater();
        } else if (route == QLatin1String("200 empty")) {
            url =
                served(QStringLiteral("/odd/empty.pdf"), FixtureServer::Response(200, {}, "application/pdf"));
        } else if (route == QLatin1String("1019") || route == QLatin1String("1020")) {
            // The body is longer than the document, and the ready URL must give it back whole,
            // junk included.
            body = QByteArray(route.toInt(), 'x') + lecturePdf();
            url = served(QStringLiteral("/odd/late.pdf"),
                         FixtureServer::Response(200, body, "application/pdf"));
        } else if (route == QLatin1String("limit")) {
            // The whole document at the limit must be prepared: 64 MiB on the wire.
            body = pdfOfSize(kLimit);
            url = served(QStringLiteral("/odd/limit.pdf"),
                         FixtureServer::Response(200, body, "application/pdf"));
        }
        // Forgets the direct fetch above, so that the request count at the end covers the
        // preparation alone.
        m_harness.server().clearLog();

        // The patient deadlines matter most for the 64 MiB row, which must end by itself however
        // slow the machine is.
        auto pdf = controller(patientIntervals());
        PdfSignalLog log(*pdf);
        const QString id = pdf->prepareOnline(url);
        // 36 characters is the length of a UUID without braces: 32 digits and 4 hyphens.
        QCOMPARE(id.size(), 36);
        QTRY_VERIFY_WITH_TIMEOUT(!log.readyUrl(id).isEmpty() || log.failureOf(id), 240000);
        // Prints the last four events before the comparison below fails, to show how the request
        // ended. qMax keeps the start at 0 when there are fewer.
        if (log.phasesOf(id) != phases) {
            const QStringList events = log.eventsOf(id);
            qWarning() << events.mid(qMax(0, int(events.size()) - 4));
        }
        QCOMPARE(log.phasesOf(id), phases);

        if (message.isEmpty()) {
            QVERIFY(!log.failureOf(id));
            // Read before release(), since the URL names a descriptor that the release closes.
            QCOMPARE(readReady(log.readyUrl(id)), body);
            // The URL carries the request id as a query, which sets apart two documents that get
            // the same descriptor number one after the other.
            QCOMPARE(QUrlQuery(QUrl(log.readyUrl(id))).queryItemValue(QStringLiteral("request")), id);
            const QList<QPair<qint64, qint64>> progress = log.progressOf(id);
            QVERIFY(!progress.isEmpty());
            // Each report is compared with the one before it: neither the bytes received nor the
            // total may fall.
            for (qsizetype index = 1; index < progress.size(); ++index) {
                QVERIFY(progress.at(index).first >= progress.at(index - 1).first);
                QVERIFY(progress.at(index).second >= progress.at(index - 1).second);
            }
            // The last report must be complete, received and total both equal to the size of the
            // body.
            QCOMPARE(progress.last(), qMakePair(qint64(body.size()), qint64(body.size())));
            pdf->release(id);
            QVERIFY(quorin::test::openMemoryDocuments().isEmpty());
            return;
        }

        const std::optional<PdfSignalLog::Failure> failure = log.failureOf(id);
        QVERIFY(failure);
        QCOMPARE(failure->failure.code, QStringLiteral("PDF_PREPARATION_FAILED"));
        QCOMPARE(failure->failure.userMessage, message);
        QCOMPARE(failure->failure.category, QStringLiteral("document"));
        QVERIFY(failure->failure.retryable);
        // The plain message comes last, after the phase and the failure with its code.
        QCOMPARE(log.eventsOf(id).last(), QStringLiteral("failed:") + message);
        const QList<quorin::test::LogLineParser::Record> records =
            quorin::test::pdfRecords(m_logMark, QStringLiteral("validation_failed"));
        // A refused document leaves exactly one such record, at warning level, with the reason as
        // a class.
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().value(QStringLiteral("classification")), classification);
        QCOMPARE(records.first().value(QStringLiteral("level")), QStringLiteral("warning"));
        if (route == QLatin1String("empty url"))
            QCOMPARE(m_harness.server().totalRequestCount(), 0);
        QVERIFY(quorin::test::openMemoryDocuments().isEmpty());
    }

    void tooLargeWhileDownloading_data()
    {
        QTest::addColumn<bool>("withLength");
        QTest::newRow("announced length, body held") << true;
        QTest::newRow("no length") << false;
    }

    // The limit stops the download before the body is complete: the answer never ends, so only a
    // refusal while it is under way ends the preparation. Without a length a byte past 64 MiB
    // goes on the wire, as only counting can refuse it.
    void tooLargeWhileDownloading()
    {
        QFETCH(bool, withLength);
        FixtureServer::Response response(200, pdfOfSize(kLimit + 1), "application/pdf");
        // With a length the server stops after 4096 bytes, so the announced 67108865 is the one
        // thing that can cause the refusal.
        response.stallAfterBodyBytes = withLength ? 4096 : kLimit + 1;
        response.omitContentLength = !withLength;
        const QString url = served(QStringLiteral("/odd/large.pdf"), response);

        auto pdf = controller(patientIntervals());
        PdfSignalLog log(*pdf);
        const QString id = pdf->prepareOnline(url);
        QTRY_VERIFY_WITH_TIMEOUT(log.failureOf(id), 240000);
        // Refused by the client as soon as it knows, or by the controller's own progress check.
        QVERIFY(log.failureOf(id)->failure.code == QLatin1String("PDF_TOO_LARGE") ||
                log.failureOf(id)->failure.code == QLatin1String("PDF_PREPARATION_FAILED"));
        // Two codes are possible, depending on who notices first, but the user must read the same
        // text in both cases.
        QCOMPARE(log.failureOf(id)->failure.userMessage, kTooLarge);
        QCOMPARE(log.phasesOf(id).last(), PdfController::Failed);
        // The server would keep the stalled answer open, so a count of 0 proves that the client
        // closed the connection.
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.server().openConnectionCount(), 0, 60000);
    }

    // Reports as the backend client forwards them, straight from the live transfer.
    void progressReports()
    {
        const QString url = served(QStringLiteral("/held.pdf"), [] {
            FixtureServer::Response response(200, lecturePdf(), "application/pdf");
            response.held = true;
            return response;
        }());
        auto pdf = controller();
        PdfSignalLog log(*pdf);
        const QString id = pdf->prepareOnline(url);
        // Once the server has the request and holds its answer, no progress of the download itself
        // mixes with the reports emitted below.
        QTRY_VERIFY_WITH_TIMEOUT(m_harness.server().requestCount(QStringLiteral("/held.pdf")) == 1, 60000);
        QPointer<PdfTransfer> transfer = liveTransfer();
        QVERIFY(transfer);

        // Reports made so far are counted, so that the comparison sees just those emitted here.
        const qsizetype before = log.progressOf(id).size();
        // Two of the five are dropped: the repeated {10, 100}, and {5, 100}, which goes back. The
        // last two, with totals of -1 and 0, each arrive as {20, 100}.
        const QList<QPair<qint64, qint64>> reports = {{10, 100}, {10, 100}, {5, 100}, {20, -1}, {20, 0}};
        for (const auto &[received, total] : reports)
            Q_EMIT transfer->progress(received, total);
        // A report without a total still counts when it differs, but never replaces the known one.
        QCOMPARE(log.progressOf(id).mid(before),
                 (QList<QPair<qint64, qint64>>{{10, 100}, {20, 100}, {20, 100}}));

        // Exactly the limit passes. One byte more fails within the emit itself, before the event
        // loop turns, and its total of -1 leaves the received count as the cause.
        Q_EMIT transfer->progress(kLimit, kLimit);
        QVERIFY(!log.failureOf(id));
        Q_EMIT transfer->progress(kLimit + 1, -1);
        QVERIFY(log.failureOf(id));
        QCOMPARE(log.failureOf(id)->failure.code, QStringLiteral("PDF_TOO_LARGE"));
        QVERIFY(transfer->isCancelled());
        // Lets the held answer go, so that the server does not keep it for the tests that follow.
        m_harness.server().release(QStringLiteral("/held.pdf"));
    }

    void deadlinesOfTheDownload_data()
    {
        QTest::addColumn<bool>("advancing");
        QTest::addColumn<QString>("code");
        // Reports that repeat the same numbers do not count as progress, so the stall deadline
        // fires. Where they advance, it begins anew each time and the overall deadline ends the
        // download.
        QTest::newRow("unchanged reports") << false << "PDF_DOWNLOAD_STALLED";
        QTest::newRow("slow but advancing") << true << "PDF_DOWNLOAD_TIMEOUT";
    }

    void deadlinesOfTheDownload()
    {
        QFETCH(bool, advancing);
        QFETCH(QString, code);
        FixtureServer::Response response(200, lecturePdf(), "application/pdf");
        response.held = true;
        const QString url = served(QStringLiteral("/slow.pdf"), response);

        PdfController::Intervals intervals = shortIntervals();
        // Reports come every 50 ms, about eight to one stall deadline of 400 ms, so an advancing
        // download does not stall unless the timer is held up for long. The overall 1500 ms lies
        // well above the stall deadline, which keeps the two outcomes apart.
        intervals.stallMs = 400;
        intervals.overallMs = 1500;
        auto pdf = controller(intervals);
        PdfSignalLog log(*pdf);
        const QString id = pdf->prepareOnline(url);
        // The deadlines run from the transfer's start, not from the request's arrival: on a busy
        // machine the request may reach the server only after the stall deadline, or never.
        QPointer<PdfTransfer> transfer = liveTransfer();
        // The transfer is found right after the start, before the event loop turns. It is held in
        // a QPointer because the failure may delete it while the report timer still runs; the
        // timer checks for that.
        QVERIFY(transfer);

        // From 10, one more every 50 ms reaches about 40 after 1.5 seconds, far below the total of
        // 1000, so the download does not look complete.
        qint64 received = 10;
        // Taken before the emit. With unchanged reports this stays the moment of the first one,
        // from which the stall deadline is measured.
        qint64 lastAdvanceMs = log.elapsedMs();
        Q_EMIT transfer->progress(received, 1000);
        QTimer reports;
        reports.setInterval(50);
        connect(&reports, &QTimer::timeout, this, [&] {
            if (!transfer)
                return;
            if (advancing) {
                ++received;
                lastAdvanceMs = log.elapsedMs();
            }
            Q_EMIT transfer->progress(received, 1000);
        });
        reports.start();
        QTRY_VERIFY_WITH_TIMEOUT(log.failureOf(id), 60000);
        reports.stop();
        QCOMPARE(log.failureOf(id)->failure.code, code);
        // Nine tenths are asked for, 360 of 400 ms or 1350 of 1500 ms, because Qt's coarse timers
        // may fire up to 5 percent early. There is no upper bound, as a busy machine may be late.
        if (!advancing)
            QVERIFY(log.failureOf(id)->atMs - lastAdvanceMs >= intervals.stallMs * 9 / 10);
        else
            QVERIFY(log.failureOf(id)->atMs >= intervals.overallMs * 9 / 10);
        m_harness.server().release(QStringLiteral("/slow.pdf"));
    }

    void offline_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("message");
        QTest::newRow("ready") << "ready" << QString();
        QTest::newRow("unknown lecture") << "unknown"
                                         << "Offline document metadata is missing.";
        QTest::newRow("key replaced") << "other key"
                                      << "Offline document data is corrupt or cannot be decrypted.";
    }

    void offline()
    {
        QFETCH(QString, situation);
        QFETCH(QString, message);
        const QString url = m_harness.mediaUrl(QStringLiteral("pdf/lecture.pdf"));
        QString lecture = kLecture;
        if (situation == QLatin1String("unknown")) {
            // Nothing is downloaded for this id, so there is no metadata to find.
            lecture = QStringLiteral("r-unknown");
        } else {
            download(kLecture, url);
        }
        // The encrypted copy is read before the key changes and written back after the vault has
        // started with the other one. The file is then in place under a key that cannot open it,
        // whatever that start does to the cache.
        if (situation == QLatin1String("other key")) {
            const QString copy = DownloadEngineHarness::permanentPath(kLecture, url);
            QFile file(copy);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray encrypted = file.readAll();
            file.close();
            m_harness.net().keychain().setValue(CryptoManager::masterKeyItem(),
                                                QString::fromLatin1(otherDeviceKey()));
            CryptoManager::instance()->init();
            QVERIFY(CryptoManager::instance()->hasSecureVault());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(encrypted), encrypted.size());
        }

        auto pdf = controller(patientIntervals());
        PdfSignalLog log(*pdf);
        const QString id = pdf->prepareOffline(lecture);
        // Reported before the id came back.
        QCOMPARE(log.events(), QStringList{QStringLiteral("phase:%1:0").arg(id)});
        QTRY_VERIFY_WITH_TIMEOUT(!log.readyUrl(id).isEmpty() || log.failureOf(id), 60000);

        const QList<quorin::test::LogLineParser::Record> decryption =
            quorin::test::pdfRecords(m_logMark, QStringLiteral("decryption_result"));
        // One result is logged in each case, even for the unknown lecture, where there was nothing
        // to decrypt.
        QCOMPARE(decryption.size(), 1);
        if (message.isEmpty()) {
            // An offline document begins at SecurityCheck where an online one begins at
            // Downloading; from Validating on the two take the same path.
            QCOMPARE(log.phasesOf(id), (Phases{PdfController::SecurityCheck, PdfController::Validating,
                                               PdfController::Rendering}));
            QCOMPARE(readReady(log.readyUrl(id)), lecturePdf());
            QCOMPARE(decryption.first().value(QStringLiteral("classification")), QStringLiteral("success"));
            // The size logged is that of the plain document, not of the encrypted copy.
            QCOMPARE(decryption.first().value(QStringLiteral("bytes")), QString::number(lecturePdf().size()));
            QCOMPARE(decryption.first().value(QStringLiteral("level")), QStringLiteral("info"));
        } else {
            QCOMPARE(log.phasesOf(id), (Phases{PdfController::SecurityCheck, PdfController::Validating,
                                               PdfController::Failed}));
            QCOMPARE(log.failureOf(id)->failure.code, QStringLiteral("PDF_PREPARATION_FAILED"));
            QCOMPARE(log.failureOf(id)->failure.userMessage, message);
            QCOMPARE(decryption.first().value(QStringLiteral("classification")), QStringLiteral("failed"));
            QCOMPARE(decryption.first().value(QStringLiteral("level")), QStringLiteral("warning"));
        }
    }

    void offlineWaitsForTheVault()
    {
        storeVaultKey();
        download(kLecture, m_harness.mediaUrl(QStringLiteral("pdf/lecture.pdf")));
        holdVault();
        auto pdf = controller();
        // Connected before the log, so this handler runs first when ready is emitted, as Qt calls
        // slots in the order of connection. The Ready phase is then recorded ahead of the ready
        // event.
        renderOnArrival(*pdf, 3);
        PdfSignalLog log(*pdf);
        const QString id = pdf->prepareOffline(kLecture);
        // The record proves that the request really waits for the vault. Releasing the keychain
        // earlier could let the test pass without any wait.
        QTRY_VERIFY_WITH_TIMEOUT(
            !quorin::test::pdfRecords(m_logMark, QStringLiteral("crypto_waiting")).isEmpty(), 60000);
        m_harness.net().keychain().releaseCopies();
        QTRY_VERIFY_WITH_TIMEOUT(!log.readyUrl(id).isEmpty() || log.failureOf(id), 60000);
        QVERIFY2(!log.readyUrl(id).isEmpty(), qPrintable(log.eventsOf(id).join(QLatin1Char(' '))));
        QCOMPARE(log.phasesOf(id).last(), PdfController::Ready);
        // Six seconds, twice the vault guard and four times the render deadline: had either been
        // left running, its failure would show by now.
        turnFor(shortIntervals().vaultGuardMs * 2);
        QVERIFY(!log.failureOf(id));
        // The document stays open because nothing has released it yet.
        QCOMPARE(quorin::test::openMemoryDocuments().size(), 1);
    }

    void offlineVaultNeverReady()
    {
        download(kLecture, m_harness.mediaUrl(QStringLiteral("pdf/lecture.pdf")));
        InMemoryKeychain &keychain = m_harness.net().keychain();
        // Set after the download, so that the copy exists and the vault is the one obstacle.
        keychain.fail(InMemoryKeychain::Operation::Copy, QStringLiteral("The keyring is locked"));
        CryptoManager::instance()->init();
        QCOMPARE(CryptoManager::instance()->vaultState(), CryptoManager::Failed);

        auto pdf = controller();
        PdfSignalLog log(*pdf);
        const QString id = pdf->prepareOffline(kLecture);
        QTRY_COMPARE_WITH_TIMEOUT(
            quorin::test::pdfRecords(m_logMark, QStringLiteral("crypto_waiting")).size(), 1, 60000);

        // Another failing start: each change of state begins a new wait with its own guard.
        const qint64 restartMs = log.elapsedMs();
        // Started on a pool thread, so the change of state reaches the controller from another
        // thread. The keychain fault is still set, and this start fails as well.
        QThreadPool::globalInstance()->start([] { CryptoManager::instance()->init(); });
        QThreadPool::globalInstance()->waitForDone();
        QTRY_VERIFY_WITH_TIMEOUT(log.failureOf(id), 60000);
        // At least two, not exactly two: one start can change the state more than once.
        QVERIFY(quorin::test::pdfRecords(m_logMark, QStringLiteral("crypto_waiting")).size() >= 2);
        // Measured from the second start and not from the first wait, with 2700 of the 3000 ms
        // asked for to allow for an early timer.
        QVERIFY(log.failureOf(id)->atMs - restartMs >= shortIntervals().vaultGuardMs * 9 / 10);
        QCOMPARE(log.failureOf(id)->failure.code, QStringLiteral("PDF_PREPARATION_FAILED"));
        QCOMPARE(log.failureOf(id)->failure.userMessage,
                 QStringLiteral("Secure offline storage is not ready."));
        // However many waits there were, the request fails once.
        QCOMPARE(log.failures().size(), 1);
        QCOMPARE(log.phasesOf(id).count(PdfController::Failed), 1);
    }

    // Changes queued from a pool thread before the GUI thread turns: the request is prepared once,
    // and its one render deadline is the one reportRenderReady stopped.
    void queuedVaultChangesPrepareOnce()
    {
        storeVaultKey();
        download(kLecture, m_harness.mediaUrl(QStringLiteral("pdf/lecture.pdf")));
        holdVault();
        auto pdf = controller();
        renderOnArrival(*pdf, 3);
        PdfSignalLog log(*pdf);
        const QString id = pdf->prepareOffline(kLecture);
        QTRY_VERIFY_WITH_TIMEOUT(
            !quorin::test::pdfRecords(m_logMark, QStringLiteral("crypto_waiting")).isEmpty(), 60000);

        // Ready, then one more change, all queued while this thread does not turn.
        m_harness.net().keychain().releaseCopies();
        // This blocks the thread without turning its event loop, so the changes signalled from the
        // pool pile up for the controller.
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(CryptoManager::instance()->hasSecureVault());
        // The signal comes again without a new state. The controller then finds a ready vault more
        // than once for a request that it has already taken up.
        QThreadPool::globalInstance()->start([] { Q_EMIT CryptoManager::instance()->vaultStateChanged(); });
        QThreadPool::globalInstance()->waitForDone();

        QTRY_VERIFY_WITH_TIMEOUT(!log.readyUrl(id).isEmpty(), 60000);
        // 4.5 seconds, three times the render deadline. A second preparation would have its own
        // deadline, and its failure would be visible by then.
        turnFor(shortIntervals().renderMs * 3);
        QCOMPARE(log.phasesOf(id).count(PdfController::Validating), 1);
        QCOMPARE(log.eventsOf(id).count(QStringLiteral("ready")), 1);
        QVERIFY(!log.failureOf(id));
        QCOMPARE(quorin::test::openMemoryDocuments().size(), 1);
        pdf->release(id);
        QVERIFY(quorin::test::openMemoryDocuments().isEmpty());
    }

    // Prepared documents live in sealed memory files: nothing reaches a folder.
    void nothingOnDisk()
    {
        download(kLecture, m_harness.mediaUrl(QStringLiteral("pdf/lecture.pdf")));
        // Held at Rendering for as long as the folders take to read.
        PdfController::Intervals intervals = shortIntervals();
        // Nobody reports these documents rendered, and the search through the folders may take
        // longer than the usual 1.5 seconds.
        intervals.renderMs = 120000;
        auto pdf = controller(intervals);
        PdfSignalLog log(*pdf);
        const QString online = pdf->prepareOnline(m_harness.mediaUrl(QStringLiteral("pdf/handout.pdf")));
        const QString offline = pdf->prepareOffline(kLecture);
        QTRY_VERIFY_WITH_TIMEOUT(!log.readyUrl(online).isEmpty() && !log.readyUrl(offline).isEmpty(), 60000);
        QCOMPARE(log.phasesOf(online).last(), PdfController::Rendering);
        QCOMPARE(log.phasesOf(offline).last(), PdfController::Rendering);

        const QList<int> documents = quorin::test::openMemoryDocuments();
        // One descriptor for each of the two requests; the count also shows that no earlier test
        // left one open.
        QCOMPARE(documents.size(), 2);
        for (const int descriptor : documents)
            QVERIFY(quorin::test::isPrivateAndSealed(descriptor));
        for (const QString &url : {log.readyUrl(online), log.readyUrl(offline)}) {
            QVERIFY(QUrl(url).toLocalFile().startsWith(QLatin1String("/proc/self/fd/")));
            // Sealed: the viewer's own descriptor cannot change it.
            QFile file(QUrl(url).toLocalFile());
            // Either answer will do: the open is refused, or the write brings nothing. Unbuffered
            // matters, as a buffered write would report success before the kernel has seen it.
            QVERIFY(!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered) || file.write("x") <= 0);
        }

        const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        QStringList folders = {QDir::tempPath(), QDir::homePath()};
        for (const char *variable :
             {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
            folders.append(qEnvironmentVariable(variable));
        // The cache location is left out of each search, also where it lies below the home folder.
        for (const QString &folder : folders)
            QCOMPARE(plainDocumentsBelow(folder, cache), QStringList());

        pdf->release(online);
        QCOMPARE(quorin::test::openMemoryDocuments().size(), 1);
        pdf->releaseAll();
        QVERIFY(quorin::test::openMemoryDocuments().isEmpty());

        // Ten rounds alternate between the two ways to end a request. The check comes right after
        // the call without a turn of the event loop, so both must close the file at once.
        for (int round = 0; round < 10; ++round) {
            const QString id = pdf->prepareOffline(kLecture);
            QTRY_VERIFY_WITH_TIMEOUT(!log.readyUrl(id).isEmpty(), 60000);
            if (round % 2 == 0)
                pdf->release(id);
            else
                pdf->reportRenderError(id, 2);
            QVERIFY(quorin::test::openMemoryDocuments().isEmpty());
        }
        const QList<quorin::test::LogLineParser::Record> cleanups =
            quorin::test::pdfRecords(m_logMark, QStringLiteral("temporary_cleanup"));
        // Two documents from the first part and ten from the rounds. Each must be gone at the
        // first attempt.
        QCOMPARE(cleanups.size(), 12);
        for (const auto &record : cleanups) {
            QCOMPARE(record.value(QStringLiteral("removed")), QStringLiteral("true"));
            QCOMPARE(record.value(QStringLiteral("attempt")), QStringLiteral("1"));
        }
    }

    // A downloaded document's plain bytes are overwritten once the protected file holds them, and
    // their room takes the next large answer, its pages in place: for the first, second and third
    // document alike.
    void aDownloadedDocumentIsOverwrittenAndItsRoomServesTheNext()
    {
        quorin::LargeBufferPool &pool = quorin::LargeBufferPool::shared();
        // The pool belongs to the whole process. Setting its limit and emptying it first makes the
        // single kept room below the work of this test.
        pool.setLimit(quorin::LargeBufferPool::kClientLimitBytes);
        pool.releaseAll();
        const QByteArray body = pdfOfSize(3 * 1024 * 1024);
        const QString url =
            served(QStringLiteral("/odd/three.pdf"), FixtureServer::Response(200, body, "application/pdf"));
        // Where each document's plain bytes lay when the protected file was made of them.
        QList<const char *> plainBytes;
        // The list is filled on a pool thread and read here after ready, which follows the return
        // of the maker. With one request at a time it needs no lock. It is declared before the
        // controller, so it outlives it.
        auto pdf = controller(patientIntervals(), [&plainBytes](const QByteArray &data) {
            plainBytes.append(data.constData());
            return PdfMemoryFile::create(data);
        });
        PdfSignalLog log(*pdf);
        for (int use = 1; use <= 3; ++use) {
            const QString id = pdf->prepareOnline(url);
            QTRY_VERIFY_WITH_TIMEOUT(!log.readyUrl(id).isEmpty() || log.failureOf(id), 240000);
            QCOMPARE(readReady(log.readyUrl(id)), body);
            QCOMPARE(plainBytes.size(), use);
            // Checked before the release: the plain bytes must be zeroed as soon as the protected
            // file holds them, not when the viewer is done. One kept room after each use means
            // that rooms do not add up.
            QCOMPARE(pool.keptCount(), 1);
            QVERIFY(quorin::test::poolKeepsZeroedRoom(plainBytes.last(), body.size()));
            pdf->release(id);
        }
        // Equal addresses show that the second and third download were given the first one's room
        // and not new memory.
        QCOMPARE(plainBytes.at(1), plainBytes.at(0));
        QCOMPARE(plainBytes.at(2), plainBytes.at(0));
        pool.releaseAll();
    }

    void endedWhileItsFileIsMade_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("offline");
        // Two modes with four endings each give eight rows, named for instance "online, released".
        for (const bool offline : {false, true}) {
            const char *mode = offline ? "offline, " : "online, ";
            QTest::addRow("%sreleased", mode) << "release" << offline;
            QTest::addRow("%sall released", mode) << "release all" << offline;
            QTest::addRow("%sfailed by the viewer", mode) << "render error" << offline;
            QTest::addRow("%scontroller destroyed", mode) << "destroyed" << offline;
        }
    }

    // The file is written (and an offline document decrypted) on a pool thread. A request that
    // ends meanwhile gets nothing: the file made for it is closed, its plain bytes are overwritten
    // and their room given back, and the next documents, on the same controller or a new one, open
    // as before.
    void endedWhileItsFileIsMade()
    {
        QFETCH(QString, ending);
        QFETCH(bool, offline);
        quorin::LargeBufferPool &pool = quorin::LargeBufferPool::shared();
        pool.setLimit(quorin::LargeBufferPool::kClientLimitBytes);
        pool.releaseAll();
        // Online, a document large enough for the pool to keep its room.
        const QByteArray body = offline ? lecturePdf() : pdfOfSize(3 * 1024 * 1024);
        const QString url =
            served(QStringLiteral("/odd/held.pdf"), FixtureServer::Response(200, body, "application/pdf"));
        if (offline)
            download(kLecture, m_harness.mediaUrl(QStringLiteral("pdf/lecture.pdf")));
        // Declared before the controller and so destroyed after it. If a check fails early, its
        // destructor still opens the gate and waits for the job.
        HeldMaker held;
        auto pdf = controller(patientIntervals(), held.maker());
        auto log = std::make_unique<PdfSignalLog>(*pdf);
        // Captures the owning pointer by reference, so the same lambda works for the new
        // controller made further down.
        const auto prepare = [&pdf, &url, offline] {
            return offline ? pdf->prepareOffline(kLecture) : pdf->prepareOnline(url);
        };
        const QString id = prepare();
        // From here the job stands at the gate with the plain bytes in hand, and the request
        // cannot get beyond Validating until letGo().
        QTRY_COMPARE_WITH_TIMEOUT(held.entered(), 1, 240000);
        QCOMPARE(log->phasesOf(id).last(), PdfController::Validating);

        if (ending == QLatin1String("release")) {
            pdf->release(id);
        } else if (ending == QLatin1String("release all")) {
            pdf->releaseAll();
        } else if (ending == QLatin1String("render error")) {
            // The viewer has no document yet, but its error still ends the request at once, with
            // the failure reported inside the call.
            pdf->reportRenderError(id, 2);
            QCOMPARE(log->failureOf(id)->failure.code, QStringLiteral("PDF_RENDER_FAILED"));
        } else {
            log.reset();
            pdf.reset();
        }
        // Opened just after the ending, so the file is made for a request that is already over.
        // Later documents no longer wait at the gate.
        held.letGo();
        if (pdf) {
            // The one clean-up of the request is the closing of the file made for it.
            QTRY_COMPARE_WITH_TIMEOUT(
                quorin::test::pdfRecords(m_logMark, QStringLiteral("temporary_cleanup")).size(), 1, 60000);
            QVERIFY(log->readyUrl(id).isEmpty());
            QVERIFY(!log->eventsOf(id).contains(QStringLiteral("ready")));
            // Only the viewer's error counts as a failure; a request that was released ends
            // without one.
            QCOMPARE(log->failures().size(), ending == QLatin1String("render error") ? 1 : 0);
        } else {
            // Nothing of the job's can reach the controller: it ends on its own and frees all.
            QThreadPool::globalInstance()->waitForDone();
        }
        QVERIFY(quorin::test::openMemoryDocuments().isEmpty());
        // Checked online only, where the body of 3 MiB is large enough for the pool to keep its
        // room.
        if (!offline) {
            QCOMPARE(pool.keptCount(), 1);
            QVERIFY(quorin::test::poolKeepsZeroedRoom(held.plainBytes(0), body.size()));
        }

        // The new controller uses the same maker, so the recorded threads add up across both.
        if (!pdf) {
            pdf = controller(patientIntervals(), held.maker());
            log = std::make_unique<PdfSignalLog>(*pdf);
        }
        // Counts on from the held document, which was the first use. Each following one must open
        // whole and leave nothing behind.
        for (int use = 2; use <= 3; ++use) {
            const QString next = prepare();
            QTRY_VERIFY_WITH_TIMEOUT(!log->readyUrl(next).isEmpty() || log->failureOf(next), 240000);
            QCOMPARE(readReady(log->readyUrl(next)), body);
            QCOMPARE(quorin::test::openMemoryDocuments().size(), 1);
            pdf->release(next);
            QVERIFY(quorin::test::openMemoryDocuments().isEmpty());
        }
        const QList<QThread *> threads = held.threads();
        // One held document and two later ones, whatever the ending. None may have been made on
        // the application's own thread, which would block the window meanwhile.
        QCOMPARE(threads.size(), 3);
        for (QThread *thread : threads)
            QVERIFY(thread != QCoreApplication::instance()->thread());
        pool.releaseAll();
    }

    void memoryFileFailure()
    {
        // A null pointer is how a maker says that it could not create the file. The request must
        // then fail with its own code and without a ready URL.
        auto pdf =
            controller(shortIntervals(), [](const QByteArray &) { return std::unique_ptr<PdfMemoryFile>(); });
        PdfSignalLog log(*pdf);
        const QString id = pdf->prepareOnline(m_harness.mediaUrl(QStringLiteral("pdf/lecture.pdf")));
        QTRY_VERIFY_WITH_TIMEOUT(log.failureOf(id), 60000);
        QCOMPARE(log.failureOf(id)->failure.code, QStringLiteral("PDF_TEMPORARY_FILE_FAILED"));
        QCOMPARE(log.failureOf(id)->failure.userMessage,
                 QStringLiteral("A protected temporary document could not be created."));
        QVERIFY(log.readyUrl(id).isEmpty());
    }

    void renderReports()
    {
        auto pdf = controller();
        PdfSignalLog log(*pdf);
        const QString url = m_harness.mediaUrl(QStringLiteral("pdf/lecture.pdf"));

        // Reported in time: the request stays past the deadline.
        QString kept;
        const QMetaObject::Connection reporting =
            connect(pdf.get(), &PdfController::ready, this, [&pdf, &kept](const QString &requestId) {
                if (requestId == kept)
                    pdf->reportRenderReady(requestId, 4);
            });
        // The id is stored before the event loop turns again, so the handler above already knows
        // it when ready arrives.
        kept = pdf->prepareOnline(url);
        QTRY_VERIFY_WITH_TIMEOUT(!log.readyUrl(kept).isEmpty(), 60000);
        // From here on nobody reports a render, so the second request has to run into its deadline
        // of 1.5 seconds.
        disconnect(reporting);
        QCOMPARE(log.phasesOf(kept).last(), PdfController::Ready);

        // Not reported: the deadline fails it; a late report does nothing.
        const QString late = pdf->prepareOnline(url);
        QTRY_VERIFY_WITH_TIMEOUT(log.failureOf(late), 60000);
        QCOMPARE(log.failureOf(late)->failure.code, QStringLiteral("PDF_RENDER_TIMEOUT"));
        QCOMPARE(log.failureOf(late)->failure.userMessage,
                 QStringLiteral("The PDF renderer did not become ready."));
        const QStringList lateEvents = log.eventsOf(late);
        pdf->reportRenderReady(late, 4);
        pdf->reportRenderError(late, 3);
        // A request that has ended takes no more reports: neither call adds an event.
        QCOMPARE(log.eventsOf(late), lateEvents);
        turnFor(shortIntervals().renderMs);
        QVERIFY(!log.failureOf(kept));
        // The one open document is that of the first request; the timeout has closed the other's.
        QCOMPARE(quorin::test::openMemoryDocuments().size(), 1);

        const QList<quorin::test::LogLineParser::Record> ready =
            quorin::test::pdfRecords(m_logMark, QStringLiteral("render_ready"));
        // One record for two reports: the late one is not logged as a render that became ready.
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready.first().value(QStringLiteral("pages")), QStringLiteral("4"));

        // An unknown id is only logged.
        const QStringList before = log.events();
        pdf->reportRenderError(QStringLiteral("unknown"), 7);
        QCOMPARE(log.events(), before);
        QList<quorin::test::LogLineParser::Record> errors =
            quorin::test::pdfRecords(m_logMark, QStringLiteral("render_error"));
        // The last record is read, as the late error report above may have left one too.
        QCOMPARE(errors.last().value(QStringLiteral("error_code")), QStringLiteral("7"));
        QCOMPARE(errors.last().value(QStringLiteral("level")), QStringLiteral("error"));
        pdf->release(kept);
    }

    // The viewer reports from inside its ready handler.
    void renderErrorFromTheReadyHandler()
    {
        auto pdf = controller();
        PdfSignalLog log(*pdf);
        int handled = 0;
        connect(pdf.get(), &PdfController::ready, this, [&](const QString &id) {
            ++handled;
            // This calls back into the controller while it is still emitting ready. The request
            // ends in the middle of that, so nothing may be done for it once the emission returns.
            pdf->reportRenderError(id, 2);
        });
        const QString id = pdf->prepareOnline(m_harness.mediaUrl(QStringLiteral("pdf/lecture.pdf")));
        QTRY_VERIFY_WITH_TIMEOUT(log.failureOf(id), 60000);
        // Three seconds, twice the render deadline: one started after the handler had ended the
        // request would show as a second failure.
        turnFor(shortIntervals().renderMs * 2);
        QCOMPARE(handled, 1);
        QCOMPARE(log.failures().size(), 1);
        QCOMPARE(log.failureOf(id)->failure.code, QStringLiteral("PDF_RENDER_FAILED"));
        QVERIFY(quorin::test::openMemoryDocuments().isEmpty());
    }

    void failureOrderAndRelease()
    {
        auto pdf = controller();
        PdfSignalLog log(*pdf);
        const QString id = pdf->prepareOnline(QString());
        QTRY_VERIFY_WITH_TIMEOUT(log.failureOf(id), 60000);
        const QStringList events = log.eventsOf(id);
        // The order is part of the contract: first the Failed phase, number 5, then the failure
        // with its code, then the plain message. Just the last three events are compared, whatever
        // came before.
        QCOMPARE(
            events.mid(events.size() - 3),
            (QStringList{QStringLiteral("phase:5"), QStringLiteral("requestFailed:PDF_PREPARATION_FAILED"),
                         QStringLiteral("failed:Document URL is empty.")}));
        // Reports and releases for a request that has failed are accepted and change nothing.
        pdf->reportRenderReady(id, 1);
        pdf->release(id);
        QCOMPARE(log.eventsOf(id), events);

        // Released while downloading: cancelled, the server sees the close, and nothing follows.
        FixtureServer::Response held(200, lecturePdf(), "application/pdf");
        held.held = true;
        const QString url = served(QStringLiteral("/released.pdf"), held);
        auto patient = controller();
        PdfSignalLog patientLog(*patient);
        const QString released = patient->prepareOnline(url);
        // Waits until the server has the connection; otherwise the 0 checked after the release
        // would prove nothing.
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.server().openConnectionCount(), 1, 60000);
        QPointer<PdfTransfer> transfer = liveTransfer();
        patient->release(released);
        // Two good outcomes: the transfer is already deleted, which makes the QPointer null, or it
        // still exists and is cancelled.
        QVERIFY(!transfer || transfer->isCancelled());
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.server().openConnectionCount(), 0, 60000);
        // At most the first phase may have been reported before the release; no failure may follow
        // it.
        QVERIFY(patientLog.eventsOf(released).size() <= 1);
        QVERIFY(!patientLog.failureOf(released));

        // Nothing follows even past the stall deadline. Released at once: a stall deadline short
        // enough to pass here may pass on a busy machine before the request has reached the server.
        PdfController::Intervals intervals = shortIntervals();
        intervals.stallMs = 300;
        auto quick = controller(intervals);
        PdfSignalLog quickLog(*quick);
        const QString releasedAtOnce = quick->prepareOnline(url);
        quick->release(releasedAtOnce);
        // 600 ms, twice the stall deadline, so a timer that outlived the release would have fired.
        turnFor(intervals.stallMs * 2);
        QVERIFY(quickLog.eventsOf(releasedAtOnce).size() <= 1);
        QVERIFY(!quickLog.failureOf(releasedAtOnce));
        m_harness.server().release(QStringLiteral("/released.pdf"));
    }

    // A viewer's document handed over as its page goes outlives the collections of its engine and
    // the engine itself (a page render may still be reading it on the image reader's thread), and
    // goes once that render has had its time.
    void retiredDocumentOutlivesItsEngine()
    {
        PdfController::Intervals intervals = shortIntervals();
        intervals.retiredDocumentMs = 200;
        auto pdf = controller(intervals);
        QPointer<QObject> document;
        {
            QJSEngine engine;
            // Owned by the script and parentless, as the viewer's document is once its page went.
            QJSValue wrapped = engine.newQObject(new QObject);
            document = wrapped.toQObject();
            pdf->retireDocument(document);
            // Drops the script's last reference, so the collection on the next line would delete
            // the object if the engine still owned it.
            wrapped = QJSValue();
            engine.collectGarbage();
        }
        // What the engine let go is deleted later.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY2(document, "the document survived its engine");
        // With the application as its parent the object belongs to C++, and no script engine may
        // collect it.
        QCOMPARE(document->parent(), QCoreApplication::instance());
        QTRY_VERIFY_WITH_TIMEOUT(document.isNull(), 60000);
    }

    // The requests handed over with a going page's document are released a turn later, once
    // the page's images (deleted after the page's own destruction has begun) have cancelled their
    // queued renders, which open the document's file by its path; the document stays open.
    void retiredRequestsReleaseATurnLater()
    {
        const QString url = m_harness.mediaUrl(QStringLiteral("pdf/lecture.pdf"));
        auto pdf = controller(patientIntervals());
        PdfSignalLog log(*pdf);
        const QString id = pdf->prepareOnline(url);
        QTRY_VERIFY_WITH_TIMEOUT(!log.readyUrl(id).isEmpty(), 60000);
        QCOMPARE(quorin::test::openMemoryDocuments().size(), 1);

        auto *document = new QObject;
        // The second id belongs to no request and must be passed over without disturbing the
        // first.
        pdf->retireDocument(document, {id, QStringLiteral("unknown-request")});
        // Still open straight after the call: releasing here would close the descriptor while
        // queued renders may yet open it by its path.
        QCOMPARE(quorin::test::openMemoryDocuments().size(), 1);
        QVERIFY(quorin::test::pdfRecords(m_logMark, QStringLiteral("temporary_cleanup")).isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(quorin::test::openMemoryDocuments().isEmpty(), 60000);
        // The unknown id adds no clean-up of its own.
        QCOMPARE(quorin::test::pdfRecords(m_logMark, QStringLiteral("temporary_cleanup")).size(), 1);
        QCOMPARE(document->parent(), QCoreApplication::instance());
    }

    void logsHoldFingerprintsOnly()
    {
        const QString url = m_harness.mediaUrl(QStringLiteral("pdf/lecture.pdf"));
        download(kLecture, url);
        auto pdf = controller(patientIntervals());
        PdfSignalLog log(*pdf);
        const QString online = pdf->prepareOnline(url);
        const QString offline = pdf->prepareOffline(kLecture);
        QTRY_VERIFY_WITH_TIMEOUT(!log.readyUrl(online).isEmpty() && !log.readyUrl(offline).isEmpty(), 60000);
        pdf->reportRenderReady(online, 2);
        // Called just for the retry record that is looked for below.
        pdf->reportRetry(offline);
        pdf->releaseAll();

        const QList<quorin::test::LogLineParser::Record> records = quorin::test::pdfRecords(m_logMark);
        QStringList events;
        for (const auto &record : records) {
            events.append(record.event());
            // Each field of each record is searched for the raw ids and the URL. A failure prints
            // the name of the field, not its value.
            for (const auto &[key, value] : record.fields) {
                QVERIFY2(!value.contains(online) && !value.contains(offline) && !value.contains(url) &&
                             !value.contains(kLecture),
                         qPrintable(key));
            }
        }
        // These events must be there, so the search above cannot pass merely because little was
        // logged.
        for (const QString &event : {QStringLiteral("request_started"), QStringLiteral("decryption_result"),
                                     QStringLiteral("validation_succeeded"), QStringLiteral("render_ready"),
                                     QStringLiteral("retry"), QStringLiteral("temporary_cleanup")})
            QVERIFY2(events.contains(event), qPrintable(event));

        const QString onlineFp = DiagnosticLogger::fingerprint(online);
        const QList<quorin::test::LogLineParser::Record> started =
            quorin::test::pdfRecords(m_logMark, QStringLiteral("request_started"));
        // The online request was started first, so its record is at 0 and the offline one at 1.
        // Fingerprints of known input show that records can still be matched to a request.
        QCOMPARE(started.size(), 2);
        QCOMPARE(started.at(0).value(QStringLiteral("request_fp")), onlineFp);
        QCOMPARE(started.at(0).value(QStringLiteral("source_fp")), DiagnosticLogger::fingerprint(url));
        QCOMPARE(started.at(0).value(QStringLiteral("mode")), QStringLiteral("online"));
        QCOMPARE(started.at(1).value(QStringLiteral("resource_fp")), DiagnosticLogger::fingerprint(kLecture));
        QCOMPARE(started.at(1).value(QStringLiteral("mode")), QStringLiteral("offline"));
    }
};

QTEST_MAIN(tst_PdfController)
#include "tst_PdfController.moc"
