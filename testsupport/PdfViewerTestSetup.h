#pragma once

#include "testsupport/LogRecorder.h"
#include "testsupport/ShellTestSetup.h"

#include <QSet>
#include <QTemporaryDir>
#include <QVariantList>
#include <memory>

namespace quorin::test {

// The set-up of the Qt Quick tests of the PDF viewer page: the shell's, with
// - the real PdfController on the fixture's backend client and download manager, with deadlines
//   that no test meets (ten minutes each), so that only the test's own steps end a preparation;
// - the offline vault ready with a fixed test key before the first test, so a PDF the download
//   manager fetched can be read back offline;
// - the diagnostics log started, and what the controller logs under "pdf" recorded as it was
//   handed over (pdfRecords());
// - the generated PDFs below "/media/pdf/" of the fixture server, and copies of them under any
//   name in a folder of the test's own (localCopy()).
class PdfViewerTestSetup : public ShellTestSetup
{
    Q_OBJECT

public:
    PdfViewerTestSetup();
    ~PdfViewerTestSetup() override;

    // The fields of every "pdf" record of the event since the last clear, oldest first.
    [[nodiscard]] Q_INVOKABLE QVariantList pdfRecords(const QString &event) const;
    Q_INVOKABLE void clearPdfRecords();
    // The form in which the controller logs an id or an address.
    [[nodiscard]] Q_INVOKABLE QString fingerprint(const QString &text) const;
    // Copies a generated media file ("pdf/five-pages.pdf") to the given name in the set-up's own
    // folder; answers the copy's absolute path, empty when it could not be made.
    [[nodiscard]] Q_INVOKABLE QString localCopy(const QString &relativePath, const QString &name) const;
    // The bytes of the preferences store's file as they are on disk now.
    [[nodiscard]] Q_INVOKABLE QString preferencesFileText() const;
    // Requests below the prefix that the fixture server has taken and not yet finished answering
    // or seen closed; counted from the first call for that prefix, which must come before the
    // requests.
    [[nodiscard]] Q_INVOKABLE int requestsInFlight(const QString &pathPrefix);
    // How long the controller keeps the document of a page that went, from the next page on.
    [[nodiscard]] Q_INVOKABLE int retiredDocumentGrace() const;
    Q_INVOKABLE void setRetiredDocumentGrace(int milliseconds);
    // The prepared documents the process still holds: open descriptors and mappings of memory files.
    [[nodiscard]] Q_INVOKABLE int openMemoryDocuments() const;
    [[nodiscard]] Q_INVOKABLE int mappedMemoryDocuments() const;

protected:
    void registerControllers() override;
    [[nodiscard]] PdfController::Intervals pdfControllerIntervals() const override;

private:
    std::unique_ptr<LogRecorder> m_log;
    QTemporaryDir m_folder;
    QSet<QString> m_trackedPrefixes;
};

} // namespace quorin::test
