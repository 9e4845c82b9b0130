// Times PdfController on loopback HTTPS against the work it cannot avoid, in the same run:
// - prepareOnline to ready for 1, 16 and 64 MiB against a bare QNetworkAccessManager GET of the
//   same route with the same token (target: at most 1.25x at 16 and 64 MiB);
// - prepareOffline to ready for a downloaded 64 MiB PDF against reading its encrypted file, one
//   decryption pass and an in-memory file write (target: at most 1.3x), each of the two timed
//   apart, with the longest delay a 1 ms timer on the GUI thread sees meanwhile (both run on a
//   pool thread, so the delay should stay far below either);
// - the same longest delay while a 64 MiB download is prepared (its memory file is written on a
//   pool thread);
// - exportPdf of that lecture against the decryption plus a QSaveFile write and commit (target:
//   at most 1.3x).
// Prints figures; never gates a build.
#include "downloads/DownloadManager.h"
#include "media/CryptoManager.h"
#include "pdf/PdfController.h"
#include "pdf/PdfMemoryFile.h"
#include "tests/downloads/DownloadEngineHarness.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

using quorin::test::DownloadEngineHarness;
using quorin::test::FixtureServer;

namespace {

constexpr qint64 MiB = 1024 * 1024;

QByteArray pdfOfSize(qint64 size)
{
    QByteArray body(size, 'x');
    body.replace(0, 5, "%PDF-");
    return body;
}

// The longest gap between the ticks of a 1 ms timer while it lives.
class GapMeter
{
public:
    GapMeter()
    {
        m_clock.start();
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            ++m_ticks;
            m_longestMs = qMax(m_longestMs, m_clock.restart());
        });
        m_timer.start();
    }
    // The longest gap so far, once the gap under way has ended: work that ran just before the
    // call delays the next tick, not the last.
    [[nodiscard]] qint64 longestMs()
    {
        const int ticks = m_ticks;
        (void)QTest::qWaitFor([this, ticks] { return m_ticks > ticks; }, 60000);
        return m_longestMs;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longestMs = 0;
    int m_ticks = 0;
};

} // namespace

class PdfPrepareBench : public QObject
{
    Q_OBJECT

    DownloadEngineHarness m_harness;

    std::unique_ptr<PdfController> controller()
    {
        return std::make_unique<PdfController>(&m_harness.network(), &m_harness.manager(),
                                               CryptoManager::instance(), PdfController::Intervals(),
                                               PdfController::MemoryFileMaker());
    }

    double bareGetSeconds(const QString &url)
    {
        QNetworkAccessManager access;
        QNetworkRequest request{QUrl(url)};
        request.setRawHeader("Authorization", "Bearer " + m_harness.accessToken());
        QElapsedTimer clock;
        clock.start();
        QNetworkReply *reply = access.get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!finished.wait(120000))
            return -1;
        const QByteArray body = reply->readAll();
        const double seconds = clock.nsecsElapsed() / 1e9;
        reply->deleteLater();
        return body.isEmpty() ? -1 : seconds;
    }

    double prepareSeconds(PdfController &pdf, const std::function<QString()> &start)
    {
        QSignalSpy ready(&pdf, &PdfController::ready);
        QElapsedTimer clock;
        clock.start();
        const QString id = start();
        if (!ready.wait(120000))
            return -1;
        const double seconds = clock.nsecsElapsed() / 1e9;
        pdf.release(id);
        return seconds;
    }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }
    void init() { m_harness.init(); }
    void cleanup() { m_harness.cleanup(); }

    void online()
    {
        auto pdf = controller();
        for (const qint64 size : {1 * MiB, 16 * MiB, 64 * MiB}) {
            const QString path = QStringLiteral("/bench/%1.pdf").arg(size);
            m_harness.server().setResponse(path,
                                           FixtureServer::Response(200, pdfOfSize(size), "application/pdf"));
            const QString url = m_harness.server().url(path).toString();
            const double bare = bareGetSeconds(url);
            double prepared = 0;
            qint64 longestGap = 0;
            {
                GapMeter gaps;
                prepared = prepareSeconds(*pdf, [&] { return pdf->prepareOnline(url); });
                longestGap = gaps.longestMs();
            }
            std::printf("prepareOnline %3lld MiB: %.3f s, bare GET %.3f s, ratio %.2f (target <= 1.25 at 16 "
                        "and 64); longest GUI-thread gap %lld ms\n",
                        size / MiB, prepared, bare, bare > 0 ? prepared / bare : 0.0, longestGap);
        }
    }

    void offlineAndExport()
    {
        const qint64 size = 64 * MiB;
        const QByteArray document = pdfOfSize(size);
        m_harness.serveBytes(QStringLiteral("/bench/offline.pdf"), document);
        const QString url = m_harness.server().url(QStringLiteral("/bench/offline.pdf")).toString();
        const QString lecture = QStringLiteral("r-bench");
        DownloadManager &manager = m_harness.manager();
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        manager.startDownload(QStringLiteral("c-101"), lecture, url, QStringLiteral("Bench"),
                              QStringLiteral("PDF"));
        QVERIFY(completed.wait(300000));

        // The unavoidable work: read the encrypted file, decrypt it, write the memory file.
        QElapsedTimer clock;
        clock.start();
        QByteArray plain = manager.decryptOfflinePdfData(lecture, nullptr);
        const double decryption = clock.nsecsElapsed() / 1e9;
        clock.restart();
        const std::unique_ptr<PdfMemoryFile> file = PdfMemoryFile::create(plain);
        const double memoryFile = clock.nsecsElapsed() / 1e9;
        const double floorOffline = decryption + memoryFile;
        QVERIFY(file && plain.size() == size);

        auto pdf = controller();
        double prepared = 0;
        qint64 longestGap = 0;
        {
            GapMeter gaps;
            prepared = prepareSeconds(*pdf, [&] { return pdf->prepareOffline(lecture); });
            longestGap = gaps.longestMs();
        }
        std::printf(
            "prepareOffline 64 MiB: %.3f s, decryption and memory file %.3f s (%.3f + %.3f), ratio %.2f "
            "(target <= 1.3); longest GUI-thread gap %lld ms\n",
            prepared, floorOffline, decryption, memoryFile, floorOffline > 0 ? prepared / floorOffline : 0.0,
            longestGap);

        QTemporaryDir folder;
        clock.restart();
        plain = manager.decryptOfflinePdfData(lecture, nullptr);
        QSaveFile save(folder.filePath(QStringLiteral("floor.pdf")));
        QVERIFY(save.open(QIODevice::WriteOnly) && save.write(plain) == plain.size() && save.commit());
        const double floorExport = clock.nsecsElapsed() / 1e9;

        QSignalSpy exported(pdf.get(), &PdfController::exportCompleted);
        clock.restart();
        pdf->exportPdf(url, lecture, QUrl::fromLocalFile(folder.filePath(QStringLiteral("export.pdf"))));
        QVERIFY(exported.wait(120000));
        const double exportSeconds = clock.nsecsElapsed() / 1e9;
        std::printf(
            "exportPdf 64 MiB: %.3f s, decryption and saved file %.3f s, ratio %.2f (target <= 1.3)\n",
            exportSeconds, floorExport, floorExport > 0 ? exportSeconds / floorExport : 0.0);
    }
};

QTEST_GUILESS_MAIN(PdfPrepareBench)
#include "pdf_prepare_bench.moc"
