#include "pdf/PdfController.h"

#include "app/AtomicFileWriter.h"
#include "app/DiagnosticLogger.h"
#include "downloads/DownloadManager.h"
#include "media/CryptoManager.h"
#include "net/NetworkManager.h"
#include "net/PdfTransfer.h"
#include "pdf/PdfAnnotationStore.h"
#include "pdf/PdfExportDestination.h"
#include "pdf/PdfMemoryFile.h"
#include "pdf/PdfMemoryFileJob.h"
#include "pdf/PdfPreparationPolicy.h"
#include "pdf/PlainDocumentBytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJSValue>
#include <QPdfDocument>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>
#include <QtQml/qqml.h>
#include <utility>

namespace {

constexpr qint64 kSizeLimit = 67108864;
constexpr qsizetype kSignatureWindow = 1024;

QString newRequestId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool hasPdfSignature(const QByteArray &data)
{
    return QByteArray::fromRawData(data.constData(), qMin(data.size(), kSignatureWindow)).contains("%PDF-");
}

QString fingerprint(const QString &text)
{
    return DiagnosticLogger::fingerprint(text);
}

QTimer *singleShotTimer(QObject *parent, int intervalMs)
{
    auto *timer = new QTimer(parent);
    timer->setSingleShot(true);
    timer->setInterval(intervalMs);
    return timer;
}

} // namespace

PdfController::PdfController()
    : PdfController(nullptr, nullptr, nullptr, Intervals(), MemoryFileMaker())
{
}

PdfController::PdfController(NetworkManager *network, DownloadManager *downloads, CryptoManager *crypto,
                             Intervals intervals, MemoryFileMaker fileMaker, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_downloads(downloads)
    , m_crypto(crypto)
    , m_intervals(intervals)
    , m_fileMaker(std::move(fileMaker))
{
    if (!m_fileMaker)
        m_fileMaker = [](const QByteArray &data) { return PdfMemoryFile::create(data); };
}

PdfController::~PdfController()
{
    releaseAll();
}

PdfController *PdfController::instance()
{
    static PdfController controller;
    return &controller;
}

NetworkManager *PdfController::network() const
{
    return m_network ? m_network : NetworkManager::instance();
}

DownloadManager *PdfController::downloads() const
{
    return m_downloads ? m_downloads : DownloadManager::instance();
}

CryptoManager *PdfController::crypto() const
{
    return m_crypto ? m_crypto : CryptoManager::instance();
}

void PdfController::log(const QString &level, const QString &event, const QVariantMap &fields)
{
    DiagnosticLogger::log(QStringLiteral("pdf"), level, event, fields, false);
}

// Preparation

QString PdfController::prepareOnline(const QString &url)
{
    const QString id = newRequestId();
    m_requests.insert(id, PdfPreparationRequest());
    log(QStringLiteral("info"), QStringLiteral("request_started"),
        {{QStringLiteral("request_fp"), fingerprint(id)},
         {QStringLiteral("source_fp"), fingerprint(url)},
         {QStringLiteral("mode"), QStringLiteral("online")}});
    startOnlineTransfer(id, url);
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            if (m_requests.contains(id))
                Q_EMIT phaseChanged(id, Downloading);
        },
        Qt::QueuedConnection);
    return id;
}

void PdfController::startOnlineTransfer(const QString &requestId, const QString &url)
{
    const auto found = m_requests.find(requestId);
    if (found == m_requests.end())
        return;
    PdfTransfer *transfer = network()->fetchPdfData(url);
    found->transfer = transfer;
    found->stallTimer = singleShotTimer(this, m_intervals.stallMs);
    found->overallTimer = singleShotTimer(this, m_intervals.overallMs);
    connect(found->stallTimer, &QTimer::timeout, this, [this, requestId] {
        fail(requestId, QStringLiteral("PDF_DOWNLOAD_STALLED"),
             tr("The document download stopped making progress."));
    });
    connect(found->overallTimer, &QTimer::timeout, this, [this, requestId] {
        fail(requestId, QStringLiteral("PDF_DOWNLOAD_TIMEOUT"), tr("The document download took too long."));
    });
    connect(transfer, &PdfTransfer::progress, this, [this, requestId](qint64 received, qint64 total) {
        onTransferProgress(requestId, received, total);
    });
    connect(transfer, &PdfTransfer::finished, this,
            [this, requestId, transfer](const NetworkFailure &failure) {
                onTransferFinished(requestId, transfer->takeDocument(), failure.message);
            });
    found->stallTimer->start();
    found->overallTimer->start();
}

void PdfController::onTransferProgress(const QString &requestId, qint64 received, qint64 total)
{
    const auto found = m_requests.find(requestId);
    if (found == m_requests.end())
        return;
    if (received > kSizeLimit || total > kSizeLimit) {
        fail(requestId, QStringLiteral("PDF_TOO_LARGE"), tr("The document is too large to open safely."));
        return;
    }
    if (received <= found->receivedBytes && total == found->totalBytes)
        return;
    found->receivedBytes = qMax(found->receivedBytes, received);
    if (total > 0)
        found->totalBytes = qMax(found->totalBytes, total);
    if (found->stallTimer)
        found->stallTimer->start();
    Q_EMIT progress(requestId, found->receivedBytes, found->totalBytes);
}

void PdfController::onTransferFinished(const QString &requestId, QByteArray data, const QString &errorText)
{
    const auto found = m_requests.find(requestId);
    if (found == m_requests.end()) {
        PlainDocumentBytes::discard(data);
        return;
    }
    for (QPointer<QTimer> *timer : {&found->stallTimer, &found->overallTimer}) {
        if (*timer) {
            (*timer)->stop();
            (*timer)->deleteLater();
        }
        *timer = nullptr;
    }
    if (found->transfer)
        found->transfer->deleteLater();
    found->transfer = nullptr;
    Q_EMIT phaseChanged(requestId, Validating);
    complete(requestId, std::move(data), errorText);
}

QString PdfController::prepareOffline(const QString &lectureId)
{
    const QString id = newRequestId();
    m_requests.insert(id, PdfPreparationRequest());
    Q_EMIT phaseChanged(id, SecurityCheck);
    log(QStringLiteral("info"), QStringLiteral("request_started"),
        {{QStringLiteral("request_fp"), fingerprint(id)},
         {QStringLiteral("resource_fp"), fingerprint(lectureId)},
         {QStringLiteral("mode"), QStringLiteral("offline")}});
    QMetaObject::invokeMethod(
        this, [this, id, lectureId] { prepareOfflineWhenReady(id, lectureId); }, Qt::QueuedConnection);
    return id;
}

void PdfController::prepareOfflineWhenReady(const QString &requestId, const QString &lectureId)
{
    const auto found = m_requests.find(requestId);
    if (found == m_requests.end())
        return;

    // The wait connects before the state is read, so a change between the two is not missed.
    auto wait = std::make_shared<VaultWait>();
    const auto endWait = [](VaultWait &ended) {
        ended.pending = false;
        QObject::disconnect(ended.connection);
    };
    // Whether this wait is still the one its request holds; ends it either way.
    const auto takeWait = [this, requestId, endWait](const std::shared_ptr<VaultWait> &current) {
        if (!current->pending)
            return false;
        endWait(*current);
        const auto request = m_requests.find(requestId);
        if (request == m_requests.end() || request->vaultWait != current)
            return false;
        request->vaultWait.reset();
        return true;
    };
    found->vaultWait = wait;
    wait->connection = connect(crypto(), &CryptoManager::vaultStateChanged, this,
                               [this, requestId, lectureId, wait, takeWait] {
                                   if (takeWait(wait))
                                       prepareOfflineWhenReady(requestId, lectureId);
                               });

    if (crypto()->hasSecureVault()) {
        endWait(*wait);
        found->vaultWait.reset();
        // The document is read and decrypted on the pool thread that writes its memory file.
        makeFile(requestId, downloads()->offlinePdfRead(lectureId), true);
        Q_EMIT phaseChanged(requestId, Validating);
        return;
    }

    log(QStringLiteral("info"), QStringLiteral("crypto_waiting"),
        {{QStringLiteral("request_fp"), fingerprint(requestId)}});
    QTimer::singleShot(m_intervals.vaultGuardMs, this, [this, requestId, wait, takeWait] {
        if (takeWait(wait))
            complete(requestId, QByteArray(), tr("Secure offline storage is not ready."));
    });
}

void PdfController::complete(const QString &requestId, QByteArray data, const QString &errorText)
{
    const auto found = m_requests.find(requestId);
    if (found == m_requests.end())
        return;

    QString rejection = errorText;
    if (rejection.isEmpty() && (data.isEmpty() || !hasPdfSignature(data)))
        rejection = tr("The response is not a valid PDF document.");
    if (!rejection.isEmpty()) {
        log(QStringLiteral("warning"), QStringLiteral("validation_failed"),
            {{QStringLiteral("request_fp"), fingerprint(requestId)},
             {QStringLiteral("classification"),
              data.isEmpty() ? QStringLiteral("empty") : QStringLiteral("signature")}});
        fail(requestId, QStringLiteral("PDF_PREPARATION_FAILED"), rejection);
        return;
    }

    makeFile(requestId, PdfMemoryFileJob::handingOver(std::move(data)), false);
}

// Tens of MiB are decrypted and copied into the file: a pool thread does it, and the window goes on.
void PdfController::makeFile(const QString &requestId, PdfMemoryFileJob::Source source, bool decrypting)
{
    const auto found = m_requests.find(requestId);
    if (found == m_requests.end())
        return;
    auto *job = new PdfMemoryFileJob(std::move(source), m_fileMaker, this);
    found->fileJob = job;
    connect(job, &PdfMemoryFileJob::finished, this, [this, requestId, job, decrypting] {
        if (decrypting)
            logDecryption(requestId, job->byteCount());
        finishFile(requestId, job);
    });
}

void PdfController::logDecryption(const QString &requestId, qint64 byteCount)
{
    log(byteCount == 0 ? QStringLiteral("warning") : QStringLiteral("info"),
        QStringLiteral("decryption_result"),
        {{QStringLiteral("request_fp"), fingerprint(requestId)},
         {QStringLiteral("classification"),
          byteCount == 0 ? QStringLiteral("failed") : QStringLiteral("success")},
         {QStringLiteral("bytes"), byteCount}});
}

void PdfController::finishFile(const QString &requestId, PdfMemoryFileJob *job)
{
    job->deleteLater();
    const std::shared_ptr<PdfMemoryFile> file = job->takeFile();
    const auto found = m_requests.find(requestId);
    if (found == m_requests.end() || found->fileJob != job) {
        // Released, failed or replaced while its file was made: what was made for it goes now.
        if (file)
            removeTemporaryFile(file, fingerprint(requestId));
        return;
    }
    found->fileJob = nullptr;
    if (job->byteCount() == 0 || !job->sourceError().isEmpty()) {
        complete(requestId, QByteArray(), job->sourceError());
        return;
    }
    if (!file) {
        fail(requestId, QStringLiteral("PDF_TEMPORARY_FILE_FAILED"),
             tr("A protected temporary document could not be created."));
        return;
    }
    found->file = file;
    found->temporaryPath = file->path();
    log(QStringLiteral("info"), QStringLiteral("validation_succeeded"),
        {{QStringLiteral("request_fp"), fingerprint(requestId)},
         {QStringLiteral("bytes"), job->byteCount()}});
    found->renderTimer = singleShotTimer(this, m_intervals.renderMs);
    connect(found->renderTimer, &QTimer::timeout, this, [this, requestId] {
        fail(requestId, QStringLiteral("PDF_RENDER_TIMEOUT"), tr("The PDF renderer did not become ready."));
    });
    found->renderTimer->start();

    // The query makes each document's URL its own: a descriptor number is reused once closed, and
    // the viewer would otherwise show the previous document's cached pages.
    QUrl localUrl = QUrl::fromLocalFile(found->temporaryPath);
    localUrl.setQuery(QStringLiteral("request=") + requestId);
    Q_EMIT phaseChanged(requestId, Rendering);
    // The viewer may report rendering, or fail the request, from inside its handler: nothing of the
    // request is touched after this.
    Q_EMIT ready(requestId, localUrl.toString());
}

void PdfController::dismantle(const QString &requestId, PdfPreparationRequest &request)
{
    if (request.transfer) {
        request.transfer->cancel();
        request.transfer->deleteLater();
    }
    for (const QPointer<QTimer> &timer : {request.stallTimer, request.overallTimer, request.renderTimer}) {
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
    }
    if (request.vaultWait) {
        request.vaultWait->pending = false;
        disconnect(request.vaultWait->connection);
    }
    if (request.file)
        removeTemporaryFile(request.file, fingerprint(requestId));
}

void PdfController::fail(const QString &requestId, const QString &code, const QString &message)
{
    const auto found = m_requests.find(requestId);
    if (found == m_requests.end())
        return;
    PdfPreparationRequest request = *found;
    m_requests.erase(found);
    dismantle(requestId, request);
    Q_EMIT phaseChanged(requestId, Failed);
    Q_EMIT requestFailed(requestId, AppFailure::local(code, message, QStringLiteral("document"), true));
    Q_EMIT failed(requestId, message);
}

void PdfController::release(const QString &requestId)
{
    const auto found = m_requests.find(requestId);
    if (found == m_requests.end())
        return;
    PdfPreparationRequest request = *found;
    m_requests.erase(found);
    dismantle(requestId, request);
}

void PdfController::releaseAll()
{
    const QStringList ids = m_requests.keys();
    for (const QString &id : ids)
        release(id);
}

void PdfController::reportRenderReady(const QString &requestId, int pageCount)
{
    const auto found = m_requests.find(requestId);
    if (found == m_requests.end())
        return;
    if (found->renderTimer)
        found->renderTimer->stop();
    Q_EMIT phaseChanged(requestId, Ready);
    log(QStringLiteral("info"), QStringLiteral("render_ready"),
        {{QStringLiteral("request_fp"), fingerprint(requestId)}, {QStringLiteral("pages"), pageCount}});
}

void PdfController::reportRenderError(const QString &requestId, int errorCode)
{
    log(QStringLiteral("error"), QStringLiteral("render_error"),
        {{QStringLiteral("request_fp"), fingerprint(requestId)}, {QStringLiteral("error_code"), errorCode}});
    fail(requestId, QStringLiteral("PDF_RENDER_FAILED"),
         tr("The PDF renderer could not open this document."));
}

void PdfController::reportRetry(const QString &requestId)
{
    log(QStringLiteral("info"), QStringLiteral("retry"),
        {{QStringLiteral("request_fp"), fingerprint(requestId)}});
}

int PdfController::documentErrorCode(QObject *document) const
{
    // A QML PdfDocument extends itself with the QPdfDocument that does the work; only that one
    // knows the number behind the text QML shows.
    if (!document)
        return -1;
    if (const auto *pdf = qobject_cast<const QPdfDocument *>(qmlExtendedObject(document)))
        return int(pdf->error());
    return -1;
}

void PdfController::retireDocument(QObject *document, const QStringList &requestIds)
{
    // A page render queued for one of the page's images opens the document's file by its path
    // when it starts; the images cancel their queued renders as they are deleted with the page,
    // after the page's own destruction has begun. The file closes only after that.
    if (!requestIds.isEmpty()) {
        QTimer::singleShot(0, this, [this, requestIds] {
            for (const QString &id : requestIds)
                release(id);
        });
    }
    // Qt 6.4 renders a QML PdfDocument's pages on the image reader's thread through the document
    // and a file object it carries, and nothing stops a render queued or under way when its page
    // goes: freed with the page, or closed by a new source (which frees that file object), they
    // are read by the render after they are gone. Kept here a while longer, untouched and open,
    // the render ends on live objects; the deletion closes the document afterwards.
    if (document == nullptr || document->parent() == QCoreApplication::instance())
        return;
    QQmlEngine::setObjectOwnership(document, QQmlEngine::CppOwnership);
    // The application's child, a document still kept at exit goes with the application, while the
    // PDF library still stands; this controller lives on into the program's static teardown.
    document->setParent(QCoreApplication::instance());
    QTimer::singleShot(m_intervals.retiredDocumentMs, document, [this, document] {
        // Qt 6.4's QML document lends its page images a file object of its own, opened on the
        // document's path by the image reader, and never frees it when it is deleted: a prepared
        // document would stay open, and in memory, for the life of the process. A new source is
        // the one way to have that object freed.
        document->setProperty("source", QUrl());
        document->deleteLater();
        Q_EMIT documentLeft();
    });
}

namespace {

// A script's object or array reaches a QVariant parameter as itself or wrapped in a QJSValue.
QVariant plainValue(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QJSValue>())
        return value.value<QJSValue>().toVariant();
    return value;
}

} // namespace

QString PdfController::annotationCategory(const QString &title) const
{
    return PdfAnnotationStore::category(title);
}

QVariantList PdfController::parsedAnnotations(const QString &json) const
{
    return PdfAnnotationStore::parsed(json);
}

QString PdfController::annotationsWithStroke(const QString &json, const QVariant &stroke) const
{
    return PdfAnnotationStore::withStroke(json, plainValue(stroke));
}

QVariantMap PdfController::annotationsAfterErase(const QString &json, const QVariant &point,
                                                 double radiusPoints) const
{
    const PdfAnnotationStore::Erasure erasure =
        PdfAnnotationStore::erased(json, plainValue(point), radiusPoints);
    return {{QStringLiteral("json"), erasure.json}, {QStringLiteral("removed"), erasure.removed}};
}

// Closing the memory file is the whole removal. It is never retried: the descriptor number is free
// after the first close whatever it reported, and a second close could hit another file.
void PdfController::removeTemporaryFile(const std::shared_ptr<PdfMemoryFile> &file,
                                        const QString &requestFingerprint)
{
    const bool removed = file->close();
    log(removed ? QStringLiteral("info") : QStringLiteral("warning"), QStringLiteral("temporary_cleanup"),
        {{QStringLiteral("request_fp"), requestFingerprint},
         {QStringLiteral("removed"), removed},
         {QStringLiteral("attempt"), 1}});
    if (!removed)
        log(QStringLiteral("error"), QStringLiteral("temporary_cleanup_exhausted"),
            {{QStringLiteral("request_fp"), requestFingerprint}});
}

// Export

QString PdfController::suggestedExportFileName(const QString &title) const
{
    return PdfPreparationPolicy::sanitizedFileName(title);
}

QUrl PdfController::exportFolder() const
{
    // A fresh account may have no documents folder: a dialog started there lists another folder
    // under that name, and a file accepted there cannot be written.
    for (const QStandardPaths::StandardLocation location :
         {QStandardPaths::DocumentsLocation, QStandardPaths::DownloadLocation,
          QStandardPaths::HomeLocation}) {
        const QString path = QStandardPaths::writableLocation(location);
        if (!path.isEmpty() && QFileInfo(path).isDir())
            return QUrl::fromLocalFile(path);
    }
    return QUrl::fromLocalFile(QDir::homePath());
}

QUrl PdfController::exportDestination(const QUrl &chosen, const QUrl &folder, const QString &typedName) const
{
    return PdfExportDestination::resolve(chosen, folder, typedName);
}

bool PdfController::exportDestinationExists(const QUrl &destination) const
{
    return destination.isLocalFile() && QFileInfo::exists(destination.toLocalFile());
}

QString PdfController::exportRefusal(const QUrl &chosen, const QUrl &folder, const QString &typedName) const
{
    const QString inTheWay = PdfExportDestination::folderInTheWay(chosen, folder, typedName);
    if (inTheWay.isEmpty())
        return QString();
    // The name reads left to right inside a sentence of either direction.
    const QString name = QChar(0x2066) + QFileInfo(inTheWay).fileName() + QChar(0x2069);
    return tr("“%1” is a folder. Choose another name to save the PDF.").arg(name);
}

QString PdfController::exportPdf(const QString &url, const QString &lectureId, const QUrl &destination)
{
    if (!destination.isLocalFile() || url.trimmed().isEmpty())
        return QString();
    const QString path = destination.toLocalFile();
    if (path.isEmpty())
        return QString();

    const QString key = fingerprint(url) + QLatin1Char('|') + path;
    if (const auto running = m_exportIdsByKey.constFind(key); running != m_exportIdsByKey.constEnd())
        return *running;

    const QString id = newRequestId();
    m_exports.insert(id, PdfExportRequest{key, path, nullptr});
    m_exportIdsByKey.insert(key, id);
    log(QStringLiteral("info"), QStringLiteral("export_started"),
        {{QStringLiteral("request_fp"), fingerprint(id)},
         {QStringLiteral("source_fp"), fingerprint(url)},
         {QStringLiteral("path"), path}});

    if (!lectureId.isEmpty() && downloads()->isDownloaded(lectureId)) {
        QString ignoredError;
        // Held behind a pointer so the posted write receives the one buffer, moved, and zeroes it.
        auto data =
            std::make_shared<QByteArray>(downloads()->decryptOfflinePdfData(lectureId, &ignoredError));
        if (!data->isEmpty()) {
            QMetaObject::invokeMethod(
                this, [this, id, data] { writeExport(id, std::move(*data), QString()); },
                Qt::QueuedConnection);
            return id;
        }
    }

    PdfTransfer *transfer = network()->fetchPdfData(url);
    m_exports[id].transfer = transfer;
    connect(transfer, &PdfTransfer::progress, this,
            [this, id](qint64 received, qint64 total) { onExportProgress(id, received, total); });
    connect(transfer, &PdfTransfer::finished, this, [this, id, transfer](const NetworkFailure &failure) {
        QByteArray data = transfer->takeDocument();
        const auto found = m_exports.find(id);
        if (found == m_exports.end()) {
            PlainDocumentBytes::discard(data);
            return;
        }
        if (found->transfer)
            found->transfer->deleteLater();
        found->transfer = nullptr;
        writeExport(id, std::move(data), failure.message);
    });
    return id;
}

void PdfController::onExportProgress(const QString &requestId, qint64 received, qint64 total)
{
    if (!m_exports.contains(requestId))
        return;
    if (received <= kSizeLimit && total <= kSizeLimit) {
        Q_EMIT exportProgress(requestId, received, total);
        return;
    }
    cancelExport(requestId);
    Q_EMIT exportFailed(requestId, AppFailure::local(QStringLiteral("PDF_EXPORT_TOO_LARGE"),
                                                     tr("The document is too large to export safely."),
                                                     QStringLiteral("document"), false));
}

void PdfController::writeExport(const QString &requestId, QByteArray data, const QString &errorText)
{
    const auto found = m_exports.find(requestId);
    if (found == m_exports.end()) {
        PlainDocumentBytes::discard(data);
        return;
    }
    const bool acceptable =
        errorText.isEmpty() && !data.isEmpty() && data.size() <= kSizeLimit && hasPdfSignature(data);
    if (!acceptable) {
        PlainDocumentBytes::discard(data);
        reportExportFailure(requestId, QStringLiteral("PDF_EXPORT_INVALID"),
                            errorText.isEmpty() ? tr("The response is not a valid PDF document.")
                                                : errorText);
        return;
    }

    const QString destinationPath = found->destinationPath;
    // The student's own document, where they chose: it keeps the modes a new file gets there.
    QString error;
    const bool written = quorin::AtomicFileWriter::write(destinationPath, data, &error,
                                                         quorin::AtomicFileWriter::Access::AsCreated);
    PlainDocumentBytes::discard(data);
    if (!written) {
        log(QStringLiteral("warning"), QStringLiteral("export_write_failed"),
            {{QStringLiteral("request_fp"), fingerprint(requestId)}, {QStringLiteral("error"), error}});
        reportExportFailure(requestId, QStringLiteral("PDF_EXPORT_WRITE_FAILED"),
                            tr("The document could not be saved to that location."));
        return;
    }
    m_exportIdsByKey.remove(found->deduplicationKey);
    m_exports.erase(found);
    Q_EMIT exportCompleted(requestId, QUrl::fromLocalFile(destinationPath).toString());
    log(QStringLiteral("info"), QStringLiteral("export_completed"),
        {{QStringLiteral("request_fp"), fingerprint(requestId)}, {QStringLiteral("path"), destinationPath}});
}

void PdfController::reportExportFailure(const QString &requestId, const QString &code, const QString &message)
{
    const auto found = m_exports.find(requestId);
    if (found == m_exports.end())
        return;
    m_exportIdsByKey.remove(found->deduplicationKey);
    m_exports.erase(found);
    Q_EMIT exportFailed(requestId, AppFailure::local(code, message, QStringLiteral("document"), true));
}

void PdfController::cancelExport(const QString &requestId)
{
    const auto found = m_exports.find(requestId);
    if (found == m_exports.end())
        return;
    if (found->transfer) {
        found->transfer->cancel();
        found->transfer->deleteLater();
    }
    m_exportIdsByKey.remove(found->deduplicationKey);
    m_exports.erase(found);
}
