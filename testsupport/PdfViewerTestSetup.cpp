#include "testsupport/PdfViewerTestSetup.h"

#include "app/DiagnosticLogger.h"
#include "app/PreferencesStore.h"
#include "media/CryptoManager.h"
#include "testsupport/FixturePaths.h"
#include "testsupport/MemoryDocuments.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace quorin::test {

namespace {

// Any fixed 32 bytes: what matters is that the vault has a key from the first test on.
QByteArray testVaultKey()
{
    return QByteArray::fromHex("f0e1d2c3b4a5968778695a4b3c2d1e0fffeeddccbbaa99887766554433221100");
}

} // namespace

PdfViewerTestSetup::PdfViewerTestSetup() = default;

PdfViewerTestSetup::~PdfViewerTestSetup() = default;

void PdfViewerTestSetup::registerControllers()
{
    DiagnosticLogger::initialize();
    m_log = std::make_unique<LogRecorder>();
    // In the keychain before the backend client starts the vault, which reads it on the pool.
    keychain().setValue(CryptoManager::masterKeyItem(), QString::fromLatin1(testVaultKey().toBase64()));
    ShellTestSetup::registerControllers();
    if (!QTest::qWaitFor([] { return CryptoManager::instance()->hasSecureVault(); }, 30000))
        qFatal("PdfViewerTestSetup: the offline vault did not become ready with the test key");
}

PdfController::Intervals PdfViewerTestSetup::pdfControllerIntervals() const
{
    // None of the deadlines ends a preparation in a test, however loaded the machine: a throttled
    // transfer may sit still for seconds between its bursts there. The tests end each one by
    // what should end it (the document, a failed transfer, the page leaving).
    PdfController::Intervals intervals;
    intervals.stallMs = 600000;
    intervals.overallMs = 600000;
    intervals.vaultGuardMs = 600000;
    intervals.renderMs = 600000;
    return intervals;
}

QVariantList PdfViewerTestSetup::pdfRecords(const QString &event) const
{
    return m_log->fieldsOf(QStringLiteral("pdf"), event);
}

void PdfViewerTestSetup::clearPdfRecords()
{
    m_log->clear();
}

QString PdfViewerTestSetup::fingerprint(const QString &text) const
{
    return DiagnosticLogger::fingerprint(text);
}

QString PdfViewerTestSetup::localCopy(const QString &relativePath, const QString &name) const
{
    const QString target = QDir(m_folder.path()).filePath(name);
    QFile::remove(target);
    return QFile::copy(FixturePaths::mediaFile(relativePath), target) ? target : QString();
}

QString PdfViewerTestSetup::preferencesFileText() const
{
    QFile file(PreferencesStore::open()->fileName());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

int PdfViewerTestSetup::requestsInFlight(const QString &pathPrefix)
{
    if (!m_trackedPrefixes.contains(pathPrefix)) {
        m_trackedPrefixes.insert(pathPrefix);
        fixtureServer().trackInFlight(pathPrefix);
    }
    return fixtureServer().requestsInFlight(pathPrefix);
}

int PdfViewerTestSetup::retiredDocumentGrace() const
{
    return pdfController()->intervals().retiredDocumentMs;
}

void PdfViewerTestSetup::setRetiredDocumentGrace(int milliseconds)
{
    PdfController::Intervals intervals = pdfController()->intervals();
    intervals.retiredDocumentMs = milliseconds;
    pdfController()->setIntervals(intervals);
}

int PdfViewerTestSetup::openMemoryDocuments() const
{
    return int(quorin::test::openMemoryDocuments().size());
}

int PdfViewerTestSetup::mappedMemoryDocuments() const
{
    return quorin::test::mappedMemoryDocuments();
}

} // namespace quorin::test
