#pragma once

#include "app/AppFailure.h"
#include "pdf/PdfMemoryFileJob.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <memory>

class CryptoManager;
class DownloadManager;
class NetworkManager;
class PdfMemoryFile;
class PdfTransfer;
class QTimer;

// Turns lecture PDFs into private files the viewer can open, downloaded or decrypted from the
// offline cache, and exports shareable PDFs to files the user chose. Prepared documents live in
// sealed memory files, never in a folder: see PdfMemoryFile.
class PdfController : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "PdfController")
    Q_CLASSINFO("QML.Singleton", "true")

public:
    enum Phase { SecurityCheck = 0, Downloading, Validating, Rendering, Ready, Failed };
    Q_ENUM(Phase)

    // The deadlines of a preparation, in milliseconds.
    struct Intervals
    {
        int stallMs = 20000;
        int overallMs = 120000;
        int vaultGuardMs = 15000;
        int renderMs = 15000;
        // How long a viewer's document is kept after its page goes (see retireDocument).
        int retiredDocumentMs = 10000;
    };
    // Makes the in-memory file of a prepared document; null when it cannot. Runs on a pool thread.
    using MemoryFileMaker = PdfMemoryFileJob::Maker;

    // Null services stand for the process-wide ones; a null maker for PdfMemoryFile::create.
    PdfController(NetworkManager *network, DownloadManager *downloads, CryptoManager *crypto,
                  Intervals intervals, MemoryFileMaker fileMaker, QObject *parent = nullptr);
    ~PdfController() override;

    [[nodiscard]] static PdfController *instance();

    [[nodiscard]] Intervals intervals() const { return m_intervals; }
    // New deadlines, for what starts from now on; what runs keeps its own.
    void setIntervals(const Intervals &intervals) { m_intervals = intervals; }

    Q_INVOKABLE QString prepareOnline(const QString &url);
    Q_INVOKABLE QString prepareOffline(const QString &lectureId);
    Q_INVOKABLE void release(const QString &requestId);
    // Releases every preparation; exports run on.
    Q_INVOKABLE void releaseAll();
    Q_INVOKABLE void reportRenderReady(const QString &requestId, int pageCount);
    Q_INVOKABLE void reportRenderError(const QString &requestId, int errorCode);
    Q_INVOKABLE void reportRetry(const QString &requestId);

    Q_INVOKABLE QString suggestedExportFileName(const QString &title) const;
    // The folder the save dialog starts in, as a "file:" URL: the user's documents folder, else
    // the downloads folder, else the home folder, the first that exists now. The interface asks
    // here because the QML module that reads standard paths is not part of the platform's Qt.
    Q_INVOKABLE QUrl exportFolder() const;
    // The file an export writes for the save dialog's answer, the folder it showed and the name
    // last typed into it (see PdfExportDestination); an empty URL when the answer names no file.
    Q_INVOKABLE QUrl exportDestination(const QUrl &chosen, const QUrl &folder,
                                       const QString &typedName) const;
    // Whether the save dialog's choice names something that is there already (a file, a folder),
    // so that nothing is replaced without the student's word.
    Q_INVOKABLE bool exportDestinationExists(const QUrl &destination) const;
    // The sentence that turns the save dialog's choice down when a folder stands where it would be
    // written (see PdfExportDestination::folderInTheWay); "" when nothing is in the way.
    Q_INVOKABLE QString exportRefusal(const QUrl &chosen, const QUrl &folder, const QString &typedName) const;
    // The export's id, the id of the same export already running, or "" when it cannot start.
    Q_INVOKABLE QString exportPdf(const QString &url, const QString &lectureId, const QUrl &destination);
    Q_INVOKABLE void cancelExport(const QString &requestId);

    // The renderer's own error number of a QML PdfDocument (its QPdfDocument::Error), which QML
    // sees only as translated text; -1 for anything that is not such a document.
    Q_INVOKABLE int documentErrorCode(QObject *document) const;
    // Keeps a QML PdfDocument whose page is going, open and untouched, for a while longer, and
    // releases the page's requests a turn later, once the page's images are gone (see the source).
    Q_INVOKABLE void retireDocument(QObject *document, const QStringList &requestIds = {});

    // The viewer's annotation store (see PdfAnnotationStore): the settings category of a title,
    // the stored list, and the text to store after a stroke or an erase. The erase answers a map
    // of "json" (what to store) and "removed" (whether anything went; nothing need be written
    // otherwise).
    Q_INVOKABLE QString annotationCategory(const QString &title) const;
    Q_INVOKABLE QVariantList parsedAnnotations(const QString &json) const;
    Q_INVOKABLE QString annotationsWithStroke(const QString &json, const QVariant &stroke) const;
    Q_INVOKABLE QVariantMap annotationsAfterErase(const QString &json, const QVariant &point,
                                                  double radiusPoints) const;

Q_SIGNALS:
    void phaseChanged(const QString &requestId, PdfController::Phase phase);
    void progress(const QString &requestId, qlonglong receivedBytes, qlonglong totalBytes);
    void ready(const QString &requestId, const QString &localUrl);
    void failed(const QString &requestId, const QString &message);
    void requestFailed(const QString &requestId, const AppFailure &failure);
    void exportProgress(const QString &requestId, qlonglong receivedBytes, qlonglong totalBytes);
    void exportCompleted(const QString &requestId, const QString &destination);
    void exportFailed(const QString &requestId, const AppFailure &failure);
    // A document the viewer left has been let go: its memory is free once control returns to the
    // event loop.
    void documentLeft();

private:
    PdfController();

    // One pending wait of an offline request for the vault. Only the wait a request holds may act:
    // changes queued from a pool thread can reach a handler after its wait has ended.
    struct VaultWait
    {
        QMetaObject::Connection connection;
        bool pending = true;
    };

    struct PdfPreparationRequest
    {
        QString temporaryPath;
        QPointer<PdfTransfer> transfer;
        QPointer<QTimer> stallTimer;
        QPointer<QTimer> overallTimer;
        QPointer<QTimer> renderTimer;
        qint64 receivedBytes = 0;
        qint64 totalBytes = -1;
        std::shared_ptr<PdfMemoryFile> file;
        std::shared_ptr<VaultWait> vaultWait;
        // The making of the memory file, while it runs. Only the job a request holds hands it a
        // file: a request released meanwhile gets nothing (see finishFile).
        QPointer<PdfMemoryFileJob> fileJob;
    };

    struct PdfExportRequest
    {
        QString deduplicationKey;
        QString destinationPath;
        QPointer<PdfTransfer> transfer;
    };

    [[nodiscard]] NetworkManager *network() const;
    [[nodiscard]] DownloadManager *downloads() const;
    [[nodiscard]] CryptoManager *crypto() const;

    void startOnlineTransfer(const QString &requestId, const QString &url);
    void onTransferProgress(const QString &requestId, qint64 received, qint64 total);
    void onTransferFinished(const QString &requestId, QByteArray data, const QString &errorText);
    void prepareOfflineWhenReady(const QString &requestId, const QString &lectureId);
    void complete(const QString &requestId, QByteArray data, const QString &errorText);
    void makeFile(const QString &requestId, PdfMemoryFileJob::Source source, bool decrypting);
    void logDecryption(const QString &requestId, qint64 byteCount);
    void finishFile(const QString &requestId, PdfMemoryFileJob *job);
    void fail(const QString &requestId, const QString &code, const QString &message);
    // Stops and schedules for deletion what the request runs, and closes its file.
    void dismantle(const QString &requestId, PdfPreparationRequest &request);
    void removeTemporaryFile(const std::shared_ptr<PdfMemoryFile> &file, const QString &requestFingerprint);

    void onExportProgress(const QString &requestId, qint64 received, qint64 total);
    void writeExport(const QString &requestId, QByteArray data, const QString &errorText);
    void reportExportFailure(const QString &requestId, const QString &code, const QString &message);

    static void log(const QString &level, const QString &event, const QVariantMap &fields);

    QHash<QString, PdfPreparationRequest> m_requests;
    QHash<QString, PdfExportRequest> m_exports;
    QHash<QString, QString> m_exportIdsByKey;

    NetworkManager *m_network = nullptr;
    DownloadManager *m_downloads = nullptr;
    CryptoManager *m_crypto = nullptr;
    Intervals m_intervals;
    MemoryFileMaker m_fileMaker;
};
