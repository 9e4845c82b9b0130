#include "downloads/DownloadManager.h"
#include "media/CryptoManager.h"
#include "net/PdfTransfer.h"
#include "pdf/PdfController.h"
#include "tests/downloads/DownloadEngineHarness.h"
#include "tests/pdf/PdfTestSupport.h"
#include "testsupport/InMemoryKeychain.h"
#include "testsupport/MediaFixtures.h"
#include "testsupport/SmallVolume.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

using quorin::test::DownloadEngineHarness;
using quorin::test::FixtureServer;
using quorin::test::MediaFixtures;
using quorin::test::NetworkManagerHarness;
using quorin::test::PdfSignalLog;

namespace {

constexpr qint64 kLimit = 67108864;
const QString kLecture = QStringLiteral("r-1004");

QByteArray lecturePdf()
{
    return MediaFixtures::readFile(QStringLiteral("pdf/lecture.pdf"));
}

QByteArray pdfOfSize(qint64 size)
{
    QByteArray body(size, ' ');
    body.replace(0, 5, "%PDF-");
    return body;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray otherDeviceKey()
{
    QByteArray key(CryptoManager::KeyBytes, '\0');
    for (int index = 0; index < key.size(); ++index)
        key[index] = char(index * 13 + 1);
    return key.toBase64();
}

} // namespace

class tst_PdfExport : public QObject
{
    Q_OBJECT

    DownloadEngineHarness m_harness;
    std::unique_ptr<QTemporaryDir> m_folder;
    qsizetype m_logMark = 0;

    std::unique_ptr<PdfController> controller(NetworkManager *network = nullptr)
    {
        return std::make_unique<PdfController>(network ? network : &m_harness.network(), &m_harness.manager(),
                                               CryptoManager::instance(), PdfController::Intervals(),
                                               PdfController::MemoryFileMaker());
    }

    QString destination(const QString &name) const { return m_folder->filePath(name); }

    QString served(const QString &path, const FixtureServer::Response &response)
    {
        m_harness.server().setResponse(path, response);
        return m_harness.server().url(path).toString();
    }

    QString heldRoute(const QString &path, const QByteArray &body)
    {
        FixtureServer::Response response(200, body, "application/pdf");
        response.held = true;
        return served(path, response);
    }

    void download(const QString &lectureId, const QString &url)
    {
        DownloadManager &manager = m_harness.manager();
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        manager.startDownload(QStringLiteral("c-101"), lectureId, url, QStringLiteral("Practice sheet"),
                              QStringLiteral("PDF"));
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 60000);
    }

    PdfTransfer *liveTransfer(NetworkManager &network)
    {
        for (PdfTransfer *transfer : network.findChildren<PdfTransfer *>()) {
            if (!transfer->isCancelled())
                return transfer;
        }
        return nullptr;
    }

    static void turnFor(int ms)
    {
        bool passed = false;
        QTimer::singleShot(ms, [&passed] { passed = true; });
        QTRY_VERIFY_WITH_TIMEOUT(passed, ms + 20000);
    }

    // The folder holds exactly these names: no save-file leftovers.
    void verifyFolderHolds(const QStringList &names)
    {
        QCOMPARE(QDir(m_folder->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 names);
    }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }
    void init()
    {
        m_harness.init();
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        m_logMark = quorin::test::logMark();
    }
    void cleanup()
    {
        m_folder.reset();
        m_harness.cleanup();
    }

    void suggestedName()
    {
        auto pdf = controller();
        QCOMPARE(pdf->suggestedExportFileName(QString()), QStringLiteral("document.pdf"));
        QCOMPARE(pdf->suggestedExportFileName(QStringLiteral("Lecture 3: Limits #1")),
                 QStringLiteral("Lecture 3_ Limits #1.pdf"));
    }

    void refusedWithoutATrace_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QUrl>("destination");
        QTest::newRow("remote destination") << "fixture" << QUrl(QStringLiteral("https://example.com/a.pdf"));
        QTest::newRow("empty destination") << "fixture" << QUrl();
        QTest::newRow("file URL without a path") << "fixture" << QUrl(QStringLiteral("file:"));
        QTest::newRow("URL of spaces") << "   " << QUrl::fromLocalFile(QStringLiteral("/tmp/refused.pdf"));
        QTest::newRow("empty URL") << "" << QUrl::fromLocalFile(QStringLiteral("/tmp/refused.pdf"));
    }

    void refusedWithoutATrace()
    {
        QFETCH(QString, url);
        QFETCH(QUrl, destination);
        if (url == QLatin1String("fixture"))
            url = m_harness.mediaUrl(QStringLiteral("pdf/lecture.pdf"));
        m_harness.server().clearLog();
        auto pdf = controller();
        PdfSignalLog log(*pdf);
        QCOMPARE(pdf->exportPdf(url, QString(), destination), QString());
        turnFor(100);
        QCOMPARE(log.events(), QStringList());
        QCOMPARE(m_harness.server().totalRequestCount(), 0);
        QVERIFY(quorin::test::pdfRecords(m_logMark).isEmpty());
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/refused.pdf")));
    }

    void duplicatesShareTheRunningExport()
    {
        const QString url = heldRoute(QStringLiteral("/held.pdf"), lecturePdf());
        auto pdf = controller();
        PdfSignalLog log(*pdf);
        const QUrl first = QUrl::fromLocalFile(destination(QStringLiteral("a.pdf")));
        const QString id = pdf->exportPdf(url, QString(), first);
        QCOMPARE(id.size(), 36);
        QCOMPARE(pdf->exportPdf(url, QString(), first), id);
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.server().requestCount(QStringLiteral("/held.pdf")), 1, 60000);
        const QString other =
            pdf->exportPdf(url, QString(), QUrl::fromLocalFile(destination(QStringLiteral("b.pdf"))));
        QVERIFY(other != id);
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.server().requestCount(QStringLiteral("/held.pdf")), 2, 60000);

        // Preparations going do not take exports with them.
        pdf->releaseAll();
        m_harness.server().release(QStringLiteral("/held.pdf"));
        QTRY_VERIFY_WITH_TIMEOUT(
            !log.completedDestination(id).isEmpty() && !log.completedDestination(other).isEmpty(), 60000);
        QCOMPARE(log.completedDestination(id), first.toString());
        QCOMPARE(readAll(destination(QStringLiteral("a.pdf"))), lecturePdf());
        QCOMPARE(readAll(destination(QStringLiteral("b.pdf"))), lecturePdf());

        const QString again = pdf->exportPdf(url, QString(), first);
        QVERIFY(!again.isEmpty() && again != id);
        QTRY_VERIFY_WITH_TIMEOUT(!log.completedDestination(again).isEmpty(), 60000);

        const QList<quorin::test::LogLineParser::Record> started =
            quorin::test::pdfRecords(m_logMark, QStringLiteral("export_started"));
        QCOMPARE(started.size(), 3);
        // The log keeps the field but hides the path itself.
        QVERIFY(started.first().contains(QStringLiteral("path")));
        QVERIFY(!started.first().value(QStringLiteral("path")).contains(QStringLiteral("a.pdf")));
        QCOMPARE(quorin::test::pdfRecords(m_logMark, QStringLiteral("export_completed")).size(), 3);
    }

    void downloadedLecture()
    {
        const QString url = m_harness.mediaUrl(QStringLiteral("pdf/lecture.pdf"));
        download(kLecture, url);
        m_harness.server().clearLog();
        auto pdf = controller();
        PdfSignalLog log(*pdf);
        const QString id =
            pdf->exportPdf(url, kLecture, QUrl::fromLocalFile(destination(QStringLiteral("x.pdf"))));
        QTRY_VERIFY_WITH_TIMEOUT(!log.completedDestination(id).isEmpty(), 60000);
        QCOMPARE(readAll(destination(QStringLiteral("x.pdf"))), lecturePdf());
        QCOMPARE(m_harness.server().totalRequestCount(), 0);

        // Cancelled before the posted write: nothing is written, nothing is said.
        const QString cancelled =
            pdf->exportPdf(url, kLecture, QUrl::fromLocalFile(destination(QStringLiteral("y.pdf"))));
        pdf->cancelExport(cancelled);
        pdf->cancelExport(QStringLiteral("unknown"));
        turnFor(100);
        QCOMPARE(log.eventsOf(cancelled), QStringList());
        QVERIFY(!QFile::exists(destination(QStringLiteral("y.pdf"))));
        verifyFolderHolds({QStringLiteral("x.pdf")});
    }

    void downloadedLectureWithAnotherKey()
    {
        const QString url = m_harness.mediaUrl(QStringLiteral("pdf/lecture.pdf"));
        download(kLecture, url);
        const QString copy = DownloadEngineHarness::permanentPath(kLecture, url);
        const QByteArray encrypted = readAll(copy);
        m_harness.net().keychain().setValue(CryptoManager::masterKeyItem(),
                                            QString::fromLatin1(otherDeviceKey()));
        CryptoManager::instance()->init();
        QVERIFY(CryptoManager::instance()->hasSecureVault());
        writeFile(copy, encrypted);
        QVERIFY(m_harness.manager().isDownloaded(kLecture));
        m_harness.server().clearLog();

        auto pdf = controller();
        PdfSignalLog log(*pdf);
        const QString id =
            pdf->exportPdf(url, kLecture, QUrl::fromLocalFile(destination(QStringLiteral("x.pdf"))));
        QTRY_VERIFY_WITH_TIMEOUT(!log.completedDestination(id).isEmpty(), 60000);
        QCOMPARE(m_harness.server().requestCount(QStringLiteral("/media/pdf/lecture.pdf")), 1);
        QCOMPARE(readAll(destination(QStringLiteral("x.pdf"))), lecturePdf());
        QVERIFY(!log.exportFailureOf(id));
    }

    void sizeLimit()
    {
        const QString url = heldRoute(QStringLiteral("/held.pdf"), lecturePdf());
        auto pdf = controller();
        PdfSignalLog log(*pdf);
        const QString id =
            pdf->exportPdf(url, QString(), QUrl::fromLocalFile(destination(QStringLiteral("big.pdf"))));
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.server().requestCount(QStringLiteral("/held.pdf")), 1, 60000);
        QPointer<PdfTransfer> transfer = liveTransfer(m_harness.network());
        QVERIFY(transfer);
        Q_EMIT transfer->progress(100, kLimit);
        Q_EMIT transfer->progress(kLimit + 1, -1);
        QCOMPARE(log.eventsOf(id), (QStringList{QStringLiteral("exportProgress:100:%1").arg(kLimit),
                                                QStringLiteral("exportFailed:PDF_EXPORT_TOO_LARGE")}));
        QCOMPARE(log.exportFailureOf(id)->failure.userMessage,
                 QStringLiteral("The document is too large to export safely."));
        QVERIFY(!log.exportFailureOf(id)->failure.retryable);
        QVERIFY(transfer->isCancelled());
        m_harness.server().release(QStringLiteral("/held.pdf"));

        const QByteArray limit = pdfOfSize(kLimit);
        const QString limitUrl =
            served(QStringLiteral("/limit.pdf"), FixtureServer::Response(200, limit, "application/pdf"));
        const QString written = pdf->exportPdf(limitUrl, QString(),
                                               QUrl::fromLocalFile(destination(QStringLiteral("limit.pdf"))));
        QTRY_VERIFY_WITH_TIMEOUT(!log.completedDestination(written).isEmpty() || log.exportFailureOf(written),
                                 60000);
        QVERIFY(!log.exportFailureOf(written));
        QVERIFY(readAll(destination(QStringLiteral("limit.pdf"))) == limit);
    }

    void failuresLeaveTheDestination_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("code");
        QTest::newRow("404") << "404"
                             << "PDF_EXPORT_INVALID";
        QTest::newRow("not a PDF") << "not a pdf"
                                   << "PDF_EXPORT_INVALID";
        QTest::newRow("a file where the folder should be") << "blocked folder"
                                                           << "PDF_EXPORT_WRITE_FAILED";
    }

    void failuresLeaveTheDestination()
    {
        QFETCH(QString, situation);
        QFETCH(QString, code);
        QString url = m_harness.mediaUrl(QStringLiteral("pdf/lecture.pdf"));
        QString message = QStringLiteral("The document could not be saved to that location.");
        QString target = destination(QStringLiteral("kept.pdf"));
        const QByteArray previous = "previous contents";
        writeFile(target, previous);
        if (situation == QLatin1String("404")) {
            url = served(QStringLiteral("/missing.pdf"),
                         FixtureServer::Response(404, "<html>gone</html>", "text/html"));
            PdfTransfer *direct = m_harness.network().fetchPdfData(url);
            QSignalSpy finished(direct, &PdfTransfer::finished);
            QVERIFY(finished.wait(60000));
            message = finished.first().at(0).value<NetworkFailure>().message;
            direct->deleteLater();
        } else if (situation == QLatin1String("not a pdf")) {
            url = served(QStringLiteral("/text.pdf"),
                         FixtureServer::Response(200, "plain text", "application/pdf"));
            message = QStringLiteral("The response is not a valid PDF document.");
        } else {
            writeFile(destination(QStringLiteral("blocker")), "a file");
            target = destination(QStringLiteral("blocker/inner.pdf"));
        }

        auto pdf = controller();
        PdfSignalLog log(*pdf);
        const QString id = pdf->exportPdf(url, QString(), QUrl::fromLocalFile(target));
        QTRY_VERIFY_WITH_TIMEOUT(log.exportFailureOf(id), 60000);
        QCOMPARE(log.exportFailureOf(id)->failure.code, code);
        QCOMPARE(log.exportFailureOf(id)->failure.userMessage, message);
        QCOMPARE(log.exportFailureOf(id)->failure.category, QStringLiteral("document"));
        QVERIFY(log.exportFailureOf(id)->failure.retryable);
        QCOMPARE(readAll(destination(QStringLiteral("kept.pdf"))), previous);
        if (situation == QLatin1String("blocked folder"))
            verifyFolderHolds({QStringLiteral("blocker"), QStringLiteral("kept.pdf")});
        else
            verifyFolderHolds({QStringLiteral("kept.pdf")});
        QVERIFY(quorin::test::pdfRecords(m_logMark, QStringLiteral("export_completed")).isEmpty());

        // A success replaces the file whole.
        const QString replaced =
            pdf->exportPdf(m_harness.mediaUrl(QStringLiteral("pdf/lecture.pdf")), QString(),
                           QUrl::fromLocalFile(destination(QStringLiteral("kept.pdf"))));
        QTRY_VERIFY_WITH_TIMEOUT(!log.completedDestination(replaced).isEmpty(), 60000);
        QCOMPARE(readAll(destination(QStringLiteral("kept.pdf"))), lecturePdf());
    }

    // A disk that takes only part of the document: the export fails as such, the earlier file at
    // the destination stays byte for byte and nothing else is left there. The document is smaller
    // than Qt's write buffer, so only a checked flush meets the full disk before the commit.
    void fullVolumeLeavesTheDestination()
    {
        if (!quorin::test::SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        const quorin::test::SmallVolume volume(destination(QStringLiteral("volume")), 12 * 1024);
        QVERIFY2(volume.mounted(), qPrintable(volume.error()));
        const QString target = destination(QStringLiteral("volume/kept.pdf"));
        const QByteArray previous = "previous contents";
        writeFile(target, previous);
        const QByteArray document = pdfOfSize(10475);
        const QString url =
            served(QStringLiteral("/ten.pdf"), FixtureServer::Response(200, document, "application/pdf"));

        auto pdf = controller();
        PdfSignalLog log(*pdf);
        const QString id = pdf->exportPdf(url, QString(), QUrl::fromLocalFile(target));
        QTRY_VERIFY_WITH_TIMEOUT(log.exportFailureOf(id) || !log.completedDestination(id).isEmpty(), 60000);
        QVERIFY(log.completedDestination(id).isEmpty());
        QVERIFY(log.exportFailureOf(id));
        QCOMPARE(log.exportFailureOf(id)->failure.code, QStringLiteral("PDF_EXPORT_WRITE_FAILED"));
        QCOMPARE(log.exportFailureOf(id)->failure.userMessage,
                 QStringLiteral("The document could not be saved to that location."));
        QCOMPARE(readAll(target), previous);
        QCOMPARE(QDir(volume.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("kept.pdf")});
        QVERIFY(quorin::test::pdfRecords(m_logMark, QStringLiteral("export_completed")).isEmpty());

        // With room for it, the same export completes whole.
        QVERIFY(QFile::remove(target));
        const QString again = pdf->exportPdf(url, QString(), QUrl::fromLocalFile(target));
        QTRY_VERIFY_WITH_TIMEOUT(!log.completedDestination(again).isEmpty(), 60000);
        QCOMPARE(readAll(target), document);
    }

    void heldRouteTimesOut()
    {
        NetworkManagerHarness::ManagerOptions options;
        options.documentTransferTimeoutMs = 500;
        std::unique_ptr<NetworkManager> network = m_harness.net().makeSignedInManager(
            m_harness.accessToken(), QStringLiteral("refresh-1"), options);
        const QString url = heldRoute(QStringLiteral("/held.pdf"), lecturePdf());
        auto pdf = controller(network.get());
        PdfSignalLog log(*pdf);
        const QUrl target = QUrl::fromLocalFile(destination(QStringLiteral("t.pdf")));
        const QString id = pdf->exportPdf(url, QString(), target);
        QTRY_VERIFY_WITH_TIMEOUT(log.exportFailureOf(id), 60000);
        QCOMPARE(log.exportFailureOf(id)->failure.code, QStringLiteral("PDF_EXPORT_INVALID"));
        QVERIFY(!QFile::exists(destination(QStringLiteral("t.pdf"))));

        m_harness.server().release(QStringLiteral("/held.pdf"));
        const QString again = pdf->exportPdf(url, QString(), target);
        QVERIFY(again != id);
        QTRY_VERIFY_WITH_TIMEOUT(!log.completedDestination(again).isEmpty(), 60000);
        QCOMPARE(readAll(destination(QStringLiteral("t.pdf"))), lecturePdf());
        pdf.reset();
    }

    void cancelIsSilent()
    {
        const QString url = heldRoute(QStringLiteral("/held.pdf"), lecturePdf());
        auto pdf = controller();
        PdfSignalLog log(*pdf);
        const QString id =
            pdf->exportPdf(url, QString(), QUrl::fromLocalFile(destination(QStringLiteral("c.pdf"))));
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.server().requestCount(QStringLiteral("/held.pdf")), 1, 60000);
        QPointer<PdfTransfer> transfer = liveTransfer(m_harness.network());
        pdf->cancelExport(id);
        QVERIFY(!transfer || transfer->isCancelled());
        m_harness.server().release(QStringLiteral("/held.pdf"));
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.server().openConnectionCount(), 0, 60000);
        turnFor(100);
        QCOMPARE(log.events(), QStringList());
        verifyFolderHolds({});
    }
};

QTEST_MAIN(tst_PdfExport)
#include "tst_PdfExport.moc"
