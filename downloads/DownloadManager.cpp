#include "downloads/DownloadManager.h"

#include "app/DiagnosticLogger.h"
#include "app/NetworkAccessTeardown.h"
#include "app/PreferencesStore.h"
#include "app/StorePlace.h"
#include "app/StoreReturnWatch.h"
#include "app/ValuesNotTaken.h"
#include "downloads/AnswerCompleteness.h"
#include "downloads/DownloadRecord.h"
#include "downloads/DownloadRecordsText.h"
#include "media/CryptoManager.h"
#include "media/HlsManifest.h"
#include "media/MediaNetworkPolicy.h"
#include "media/MediaTransferCoordinator.h"
#include "media/ResourceCache.h"
#include "net/HardwareCrypto.h"
#include "net/MediaFetch.h"
#include "net/NetworkFailure.h"
#include "net/NetworkManager.h"
#include "net/RestPath.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

namespace {

const QString kRecordsKey = QStringLiteral("OfflineDownloads");
// Written with a new list: the files no record names are offered, at every start, until the
// student answers or none is left.
const QString kOfferKey = QStringLiteral("OfflineDownloadsOffer");

std::atomic<DownloadManager *> processWideManager{nullptr};

// The size of a quality choice from the first of its size keys that holds a value. A key with a
// value that is not a number makes the size unknown without looking further.
qint64 choiceSize(const QVariantMap &choice)
{
    for (const char *key : {"fileSizeBytes", "fileSize", "mp4FileSize"}) {
        const QVariant value = choice.value(QLatin1String(key));
        if (!value.isValid())
            continue;
        bool converted = false;
        const qint64 size = value.toLongLong(&converted);
        return converted && size > 0 ? size : 0;
    }
    return 0;
}

// The interface's automatic-quality and download-again entries, not renditions.
bool isInterfaceEntry(const QString &label)
{
    return label.compare(QLatin1String("Auto"), Qt::CaseInsensitive) == 0 ||
           label.compare(QLatin1String("Download again"), Qt::CaseInsensitive) == 0;
}

double fraction(qint64 part, qint64 whole)
{
    return qBound(0.0, double(part) / double(whole), 1.0);
}

// A single file whose one resource is done, though it was served without a length.
bool singleFileFinished(const DownloadTask &task)
{
    return !task.isHls && task.totalChunks >= 1 && task.currentChunk >= task.totalChunks;
}

// A job writes what it has received once this much has gathered, from a buffer of twice that.
constexpr qsizetype kJobFlushBytes = 262144;
constexpr qsizetype kJobBufferBytes = 2 * kJobFlushBytes;
constexpr int kMaximumJobsPerTask = 4;
// What one network read of a single file hands over at most: it bounds the encryption and the
// write of one turn of the event loop, and the plaintext held in memory, for a file of any size.
// Segment jobs set none: with any read buffer limit, even one above a segment's size, Qt's
// network thread waits on the application's thread between reads, and an HLS lecture took a third
// longer; a segment is small and is taken whole as it comes.
constexpr qint64 kReadBufferBytes = 1024 * 1024;
constexpr qint64 kThroughputPeriodMs = 2000;
const QString kStagingInfix = QStringLiteral(".download-");
const QString kCategory = QStringLiteral("download");
const QByteArray kErrorCodeHeader = QByteArrayLiteral("X-Quorin-Error-Code");

QFileDevice::Permissions ownerOnly()
{
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner;
}

// Plaintext and its cipher text do not outlive their write.
void wipe(QByteArray &bytes)
{
    bytes.fill('\0');
    bytes.resize(0);
}

QString throughputKibPerSecond(qint64 bytes, qint64 durationMs)
{
    return QString::number(double(bytes) * 1000.0 / double(durationMs) / 1024.0, 'f', 1);
}

void appendErrorBody(QByteArray &errorBody, quorin::MediaFetch &fetch)
{
    const qsizetype room = MediaNetworkPolicy::ErrorBodyBytes - errorBody.size();
    if (room > 0)
        errorBody += fetch.read(room);
    (void)fetch.readAll();
}

// The text of a file of the store's, when it is a file: what stands in its place is never opened.
QByteArray storeFileText(const QString &path)
{
    if (quorin::StorePlace::inspect(path).kind != quorin::StorePlace::Kind::File)
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The vault keys of every download record the store holds, under any key, in its file as it
// stands, and in every copy of the file kept aside: besides the list's own, a list whose name
// damage changed, that a damaged header took into a group of its own name or that a damaged line
// break ran into another line, or that lives on only in a copy of a damaged text, still names its
// downloads' files, and no offer may take them.
QStringList keysOfEveryStoredRecord()
{
    const auto store = quorin::PreferencesStore::open();
    QJsonArray records;
    for (const QString &name : store->allKeys()) {
        for (const QJsonValue record : DownloadRecordsText::read(store->value(name)).elements)
            records.append(record);
    }
    for (const QString &path : QStringList{store->fileName()} + quorin::PreferencesStore::keptCopies()) {
        for (const QJsonValue record : DownloadRecordsText::recordsInStoreText(storeFileText(path)))
            records.append(record);
    }
    return DownloadRecord::vaultKeysOf(records);
}

bool isSuccessStatus(int status)
{
    return status >= 200 && status <= 299;
}

// Writes the whole block; 0 when it was, else the system's reason, read at once, before anything
// else can change it.
int writeBlock(QFile &file, const QByteArray &block)
{
    errno = 0;
    if (file.write(block) == block.size())
        return 0;
    return errno != 0 ? errno : EIO;
}

// The volume is full, or the file has reached the size the system lets this process write.
bool isOutOfSpace(int error)
{
    return error == ENOSPC || error == EFBIG || error == EDQUOT;
}

// The length the answer announces, or -1 when it announces none.
qint64 announcedLength(const quorin::MediaFetch &fetch)
{
    return AnswerCompleteness::length(fetch.rawHeader("Content-Length"));
}

AnswerCompleteness::Framing framingOf(const quorin::MediaFetch &fetch)
{
    return AnswerCompleteness::framing(fetch.rawHeader("Content-Length"),
                                       fetch.rawHeader("Transfer-Encoding"));
}

} // namespace

DownloadManager::Configuration DownloadManager::Configuration::production()
{
    Configuration configuration;
    configuration.networkManager = NetworkManager::instance();
    configuration.cache = ResourceCache::instance();
    configuration.transferCoordinator = MediaTransferCoordinator::instance();
    return configuration;
}

DownloadManager::DownloadManager(Configuration configuration, QObject *parent)
    : QObject(parent)
    , m_configuration(configuration)
    , m_network(new QNetworkAccessManager(this))
    , m_saveTimer(new QTimer(this))
{
    loadMetadata();
    removeLeftoverStagingFiles();
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(m_configuration.saveIntervalMs);
    connect(m_saveTimer, &QTimer::timeout, this, &DownloadManager::saveProgress);
    connectSources();
    if (CryptoManager::instance()->hasSecureVault())
        searchAtStart();
}

DownloadManager::~DownloadManager()
{
    DownloadManager *self = this;
    processWideManager.compare_exchange_strong(self, nullptr);
    if (m_saveTimer->isActive()) {
        m_saveTimer->stop();
        (void)saveMetadata();
    }
    stopAllTransfers();
}

DownloadManager *DownloadManager::instance()
{
    static DownloadManager manager(Configuration::production());
    processWideManager.store(&manager);
    return &manager;
}

DownloadManager *DownloadManager::existingInstance()
{
    return processWideManager.load();
}

void DownloadManager::saveBeforeExit()
{
    DownloadManager *manager = existingInstance();
    if (!manager)
        return;
    if (manager->m_saveTimer->isActive()) {
        manager->m_saveTimer->stop();
        (void)manager->saveMetadata();
    }
    manager->stopAllTransfers();
    // The process-wide manager outlives the application object; encrypted connections closed
    // after it reach for a TLS backend already torn down.
    quorin::NetworkAccessTeardown::endAll(*manager->m_network);
}

void DownloadManager::connectSources()
{
    if (NetworkManager *network = m_configuration.networkManager) {
        connect(network, &NetworkManager::hardwareCryptoChanged, this, &DownloadManager::canDownloadChanged);
        connect(network, &NetworkManager::protectedTransfersInvalidated, this,
                &DownloadManager::pauseProtectedTransfers);
    }
    connect(CryptoManager::instance(), &CryptoManager::vaultStateChanged, this,
            &DownloadManager::canDownloadChanged, Qt::QueuedConnection);
    // Playback reads the downloads' files back on its own thread and finds out when one is damaged.
    if (ResourceCache *cache = m_configuration.cache)
        connect(cache, &ResourceCache::copyDamaged, this, &DownloadManager::takeDamagedCopy,
                Qt::QueuedConnection);
    // The vault empties the folder when its key changed, possibly after the records were read:
    // the rows must not go on saying what the folder no longer holds.
    connect(
        CryptoManager::instance(), &CryptoManager::vaultStateChanged, this,
        [this] {
            if (!CryptoManager::instance()->hasSecureVault())
                return;
            reconcileAllWithCache();
            // A vault whose key changed empties its folder before it says it is ready: only from
            // then on do the files there tell of a list that was lost, or of what is offered.
            searchAtStart();
        },
        Qt::QueuedConnection);
}

QVariantList DownloadManager::normalizeQualityChoices(const QVariantList &choices)
{
    QVariantList cleaned;
    QSet<QString> urls;
    for (const QVariant &entry : choices) {
        const QVariantMap choice = entry.toMap();
        QString label = choice.value(QStringLiteral("label")).toString().trimmed();
        const QString url = choice.value(QStringLiteral("url")).toString().trimmed();
        if (url.isEmpty() || isInterfaceEntry(label) || urls.contains(url))
            continue;
        urls.insert(url);
        const qint64 size = choiceSize(choice);
        if (label.isEmpty())
            label = QCoreApplication::translate("DownloadManager", "Original");
        cleaned.append(QVariantMap{{QStringLiteral("label"), label},
                                   {QStringLiteral("url"), url},
                                   {QStringLiteral("fileSizeBytes"), size},
                                   {QStringLiteral("sizeKnown"), size > 0}});
    }
    return cleaned;
}

QString DownloadManager::recordsText() const
{
    QJsonArray records;
    for (const auto &[lectureId, task] : m_tasks)
        records.append(DownloadRecord::write(*task));
    // What could not be read as a download goes back as it was read.
    for (const QJsonValue kept : std::as_const(m_keptRecords))
        records.append(kept);
    return QString::fromUtf8(QJsonDocument(records).toJson(QJsonDocument::Compact));
}

DownloadManager::RecordsWrite DownloadManager::saveMetadata()
{
    readAnotherStoredText();
    if (!m_recordsState.writable()) {
        qWarning() << "Offline download records not written: the stored records could not be read";
        return RecordsWrite::Failed;
    }
    const RecordsWrite written = quorin::PreferencesStore::writeValues({{kRecordsKey, recordsText()}});
    if (written == RecordsWrite::Written) {
        m_recordsState.listWritten();
        return written;
    }
    DiagnosticLogger::log(
        kCategory, QStringLiteral("warning"), QStringLiteral("download_records_not_written"),
        {{QStringLiteral("reason"),
          written == RecordsWrite::NoRoom ? QStringLiteral("no_room") : QStringLiteral("failed")}});
    // The list as it stands here waits for the store: written again once it can be (a write of any
    // key lands, the file is back) or as the client quits.
    quorin::StoreReturnWatch::instance()->awaitWritable(this, [this] { (void)saveMetadata(); });
    return written;
}

void DownloadManager::saveProgress()
{
    const RecordsWrite written = saveMetadata();
    if (written == RecordsWrite::Written)
        return;
    QStringList running;
    for (const auto &[lectureId, task] : m_tasks) {
        if (!task->paused && !isDownloaded(lectureId))
            running.append(lectureId);
    }
    for (const QString &lectureId : std::as_const(running)) {
        if (DownloadTask *found = findTask(lectureId))
            stopUnsaved(*found, written);
    }
}

void DownloadManager::scheduleMetadataSave()
{
    if (!m_saveTimer->isActive())
        m_saveTimer->start();
}

// A store that cannot be read is not one without records: what this run writes would replace
// them, and every download they describe would be lost for good while its files stay in the
// vault. So the stored value stays as it is, nothing is written over it this run, and the student
// is told.
void DownloadManager::refuseRecords(const QString &reason)
{
    m_recordsState.storeUnreadable();
    qWarning() << "Offline download records could not be read; downloads stay unlisted until they can be";
    DiagnosticLogger::log(kCategory, QStringLiteral("warning"), QStringLiteral("download_records_unreadable"),
                          {{QStringLiteral("reason"), reason}});
    quorin::StoreReturnWatch::instance()->awaitReadable(this, [this] { readStoredRecordsAgain(); });
}

// The store could not be read when the list loaded, and reads again (the store's watch tells, or
// a change of the downloads looks first): the list is read as a start reads it. Nothing was
// listed, added or written meanwhile, so what it holds is the list.
void DownloadManager::readStoredRecordsAgain()
{
    if (m_recordsState.refusal() != DownloadRecordsState::Refusal::StoreUnreadable ||
        quorin::PreferencesStore::readFailed(*quorin::PreferencesStore::open()))
        return;
    m_recordsState = DownloadRecordsState();
    loadMetadata();
    DiagnosticLogger::log(kCategory, QStringLiteral("info"), QStringLiteral("download_records_read_again"),
                          {{QStringLiteral("records"), qint64(m_tasks.size())}});
    Q_EMIT recordsReadingChanged();
    Q_EMIT downloadsChanged();
    if (CryptoManager::instance()->hasSecureVault())
        searchAtStart();
}

void DownloadManager::searchAtStart()
{
    if (const std::optional<DownloadRecordsState::Search> purpose =
            m_recordsState.beginStartSearch(!m_tasks.empty()))
        searchUnlistedFiles(*purpose);
}

DownloadManager::RecordsWrite DownloadManager::unstoreOffer()
{
    const RecordsWrite written = quorin::PreferencesStore::writeValues({{kOfferKey, QVariant()}});
    if (written == RecordsWrite::Written)
        m_recordsState.offerUnstored();
    return written;
}

QStringList DownloadManager::allKeys() const
{
    QStringList result;
    for (const auto &[lectureId, task] : m_tasks)
        result += keys(*task);
    return result;
}

void DownloadManager::searchUnlistedFiles(DownloadRecordsState::Search purpose)
{
    using Found = ResourceCache::DownloadFiles;
    const quint64 search = m_recordsState.searchStarted(purpose);
    auto promise = std::make_shared<QPromise<Found>>();
    auto *watcher = new QFutureWatcher<Found>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, search] {
        watcher->deleteLater();
        if (watcher->future().resultCount() == 0)
            return;
        const Found found = watcher->result();
        takeUnlistedFiles(search, found.paths, found.sizes, found.bytes);
    });
    watcher->setFuture(promise->future());
    promise->start();
    // The search holds no object of this process: the manager may go meanwhile, and its watcher
    // with it, and the answer is dropped.
    QStringList keys = allKeys();
    if (purpose == DownloadRecordsState::Search::Offer)
        keys += keysOfEveryStoredRecord();
    QThreadPool::globalInstance()->start([promise, root = m_configuration.cache->root(), keys] {
        promise->addResult(ResourceCache::downloadFilesOutside(root, keys));
        promise->finish();
    });
}

void DownloadManager::takeUnlistedFiles(quint64 search, const QStringList &paths, const QList<qint64> &sizes,
                                        qint64 bytes)
{
    const bool offered = !m_recordsState.offer().paths.isEmpty();
    DownloadRecordsState::Change change = m_recordsState.searchAnswered(search, paths, sizes);
    if (change == DownloadRecordsState::Change::OfferChanged) {
        // The search looked with the keys of its start: a download listed since may own some of them.
        if (m_recordsState.filesClaimed(ResourceCache::downloadFileNamesOf(allKeys())) ==
            DownloadRecordsState::Change::OfferEnded)
            change = DownloadRecordsState::Change::OfferEnded;
    }
    if (change == DownloadRecordsState::Change::ListLost) {
        qWarning() << "No list of offline downloads is stored, yet the vault holds files of downloads";
        DiagnosticLogger::log(kCategory, QStringLiteral("warning"), QStringLiteral("download_records_lost"),
                              {{QStringLiteral("files"), paths.size()}, {QStringLiteral("bytes"), bytes}});
        Q_EMIT recordsReadingChanged();
        return;
    }
    announceOfferChange(change, offered);
}

void DownloadManager::offeredFilesClaimed(const QStringList &keys)
{
    if (m_recordsState.offer().paths.isEmpty())
        return;
    announceOfferChange(m_recordsState.filesClaimed(ResourceCache::downloadFileNamesOf(keys)), true);
}

void DownloadManager::announceOfferChange(DownloadRecordsState::Change change, bool offered)
{
    switch (change) {
    case DownloadRecordsState::Change::None:
    case DownloadRecordsState::Change::ListLost:
        return;
    case DownloadRecordsState::Change::OfferChanged:
        Q_EMIT unlistedFilesChanged();
        return;
    case DownloadRecordsState::Change::OfferEnded:
        // Should the store keep the word, the next start finds no file again and tries again.
        (void)unstoreOffer();
        DiagnosticLogger::log(kCategory, QStringLiteral("info"), QStringLiteral("unlisted_files_gone"));
        if (offered)
            Q_EMIT unlistedFilesChanged();
        return;
    }
}

void DownloadManager::failNewRecordsList(const QString &message)
{
    Q_EMIT recordsListFailed(
        AppFailure::local(QStringLiteral("DOWNLOAD_FAILED"), message, QStringLiteral("download"), true));
}

// The list is written here, and nowhere before, while it is damaged or lost: the damaged text
// is kept aside first, so that what could not be read of it is never gone for good.
void DownloadManager::startNewRecordsList()
{
    if (!m_recordsState.awaitsNewList())
        return;
    QString error;
    const QString kept = quorin::PreferencesStore::keepCopyHolding(kRecordsKey, &error);
    if (kept.isEmpty()) {
        DiagnosticLogger::log(
            kCategory, QStringLiteral("warning"), QStringLiteral("download_records_new_list_failed"),
            {{QStringLiteral("stage"), QStringLiteral("copy")}, {QStringLiteral("error"), error}});
        failNewRecordsList(tr("A new list could not be started: a copy of the damaged one could not be "
                              "kept. Free some disk space and try again."));
        return;
    }
    // The offer goes with the list, in one write: a quit before the student answers it loses
    // neither.
    const RecordsWrite written =
        quorin::PreferencesStore::writeValues({{kRecordsKey, recordsText()}, {kOfferKey, true}});
    if (written != RecordsWrite::Written) {
        DiagnosticLogger::log(kCategory, QStringLiteral("warning"),
                              QStringLiteral("download_records_new_list_failed"),
                              {{QStringLiteral("stage"), QStringLiteral("write")}});
        failNewRecordsList(tr(
            "A new list could not be started: it could not be saved. Free some disk space and try again."));
        return;
    }
    m_recordsState.newListWritten();
    DiagnosticLogger::log(kCategory, QStringLiteral("info"), QStringLiteral("download_records_new_list"),
                          {{QStringLiteral("records"), qint64(m_tasks.size())},
                           {QStringLiteral("kept_as"), QFileInfo(kept).fileName()}});
    Q_EMIT recordsReadingChanged();
    searchUnlistedFiles(DownloadRecordsState::Search::Offer);
}

void DownloadManager::removeUnlistedFiles()
{
    const DownloadRecordsState::Offer ended = m_recordsState.endOffer();
    if (ended.paths.isEmpty())
        return;
    // A download listed since the search may have taken some of these paths: those stay.
    const ResourceCache::DownloadFiles removed =
        m_configuration.cache->deleteDownloadFilesOutside(ended.paths, allKeys() + keysOfEveryStoredRecord());
    // The files leave their paths now: a word the store keeps finds none of them at the next
    // start, and goes then.
    (void)unstoreOffer();
    DiagnosticLogger::log(
        kCategory, QStringLiteral("info"), QStringLiteral("unlisted_files_removed"),
        {{QStringLiteral("files"), removed.paths.size()}, {QStringLiteral("bytes"), removed.bytes}});
    Q_EMIT unlistedFilesChanged();
}

void DownloadManager::keepUnlistedFiles()
{
    if (m_recordsState.offer().paths.isEmpty())
        return;
    // Kept files stay where they are: only the store's word ends the offer.
    const RecordsWrite written = unstoreOffer();
    if (written != RecordsWrite::Written) {
        Q_EMIT unlistedFilesAnswerFailed(AppFailure::local(QStringLiteral("DOWNLOAD_OFFER_ANSWER_FAILED"),
                                                           recordsNotSavedMessage(written), kCategory, true));
        return;
    }
    const DownloadRecordsState::Offer ended = m_recordsState.endOffer();
    DiagnosticLogger::log(
        kCategory, QStringLiteral("info"), QStringLiteral("unlisted_files_kept"),
        {{QStringLiteral("files"), ended.paths.size()}, {QStringLiteral("bytes"), ended.bytes}});
    Q_EMIT unlistedFilesChanged();
}

// A stored record as a start lists it: the download it describes, or none when it is no download
// record.
std::unique_ptr<DownloadTask> DownloadManager::taskOfStoredRecord(const QJsonValue &element) const
{
    const auto isPermanent = [this](const QString &lectureId, const QString &url) {
        const QFileInfo copy(
            m_configuration.cache->getPermanentPath(ResourceCache::vaultKey(lectureId, url)));
        return copy.isFile() && copy.isReadable();
    };
    DownloadRecord::Reading reading = DownloadRecord::read(element, isPermanent);
    if (!reading.task)
        return {};
    if (reading.migrated) {
        DiagnosticLogger::log(
            QStringLiteral("download"), QStringLiteral("info"), QStringLiteral("legacy_metadata_migrated"),
            {{QStringLiteral("lecture_fp"), DiagnosticLogger::fingerprint(reading.task->lectureId)},
             {QStringLiteral("media_segments"), reading.task->hlsMediaSegments},
             {QStringLiteral("resources"), reading.task->resourceUrls.size()}});
    }
    DownloadTask &task = *reading.task;
    // The bytes on disk, not the last progress saved: a crash loses up to a save interval.
    if (!task.isHls && !task.damaged && task.currentChunk < task.totalChunks && !task.resourceUrls.isEmpty())
        task.downloadedBytes = partialFileSize(task);
    return std::move(reading.task);
}

// The list is written only over the text of the settings file it was read from. A file that holds
// another text since (a copy put back, another file moved into the place) is read again before
// the list is written: the downloads it lists that this run neither holds nor removed since are
// listed as a start lists them, and what it holds that is no record is kept; a list there that
// does not read whole is taken as a start takes it, and not written over.
void DownloadManager::readAnotherStoredText()
{
    if (m_recordsState.refusal() == DownloadRecordsState::Refusal::StoreUnreadable)
        return;
    const auto store = quorin::PreferencesStore::open();
    if (m_reading.isCurrentIn(*store) || quorin::PreferencesStore::readFailed(*store))
        return;
    m_reading = quorin::StoreReading::of(*store);
    const QVariant stored = store->value(kRecordsKey);
    const DownloadRecordsText::Reading reading = DownloadRecordsText::read(stored);
    qint64 joined = 0;
    for (const QJsonValue element : reading.elements) {
        std::unique_ptr<DownloadTask> task = taskOfStoredRecord(element);
        if (!task) {
            if (!m_keptRecords.contains(element))
                m_keptRecords.append(element);
            continue;
        }
        const QString lectureId = task->lectureId;
        if (m_tasks.count(lectureId) > 0 || m_removedSinceRead.contains(lectureId))
            continue;
        m_tasks[lectureId] = std::move(task);
        ++joined;
    }
    m_removedSinceRead.clear();
    DiagnosticLogger::log(kCategory, QStringLiteral("info"), QStringLiteral("download_records_read_again"),
                          {{QStringLiteral("records"), qint64(m_tasks.size())},
                           {QStringLiteral("joined"), joined},
                           {QStringLiteral("whole"), reading.whole}});
    if (!reading.whole || !m_keptRecords.isEmpty())
        quorin::ValuesNotTaken::instance()->note(kRecordsKey);
    if (!reading.whole) {
        m_recordsState.listRead(stored, false, store->value(kOfferKey).toBool());
        QString error;
        if (quorin::PreferencesStore::keepCopyHolding(kRecordsKey, &error).isEmpty())
            DiagnosticLogger::log(kCategory, QStringLiteral("warning"),
                                  QStringLiteral("download_records_not_kept"),
                                  {{QStringLiteral("error"), error}});
        Q_EMIT recordsReadingChanged();
    }
    if (joined > 0)
        Q_EMIT downloadsChanged();
}

void DownloadManager::loadMetadata()
{
    const auto store = quorin::PreferencesStore::open();
    // Only a file that did not read: a store whose writes fail (a full disk) reads all the same,
    // and its downloads are listed and play.
    if (quorin::PreferencesStore::readFailed(*store)) {
        refuseRecords(QStringLiteral("read_error"));
        return;
    }
    m_reading = quorin::StoreReading::of(*store);
    m_removedSinceRead.clear();
    const QVariant stored = store->value(kRecordsKey);
    const DownloadRecordsText::Reading reading = DownloadRecordsText::read(stored);
    m_recordsState.listRead(stored, reading.whole, store->value(kOfferKey).toBool());
    if (!reading.whole) {
        // What the damaged list still holds is listed; the rest of it lives on only in the stored
        // value (and the store's kept copy), so nothing is written over it until the student says.
        qWarning() << "The list of offline downloads is damaged; the downloads it still holds are listed";
        DiagnosticLogger::log(kCategory, QStringLiteral("warning"),
                              QStringLiteral("download_records_unreadable"),
                              {{QStringLiteral("reason"), reading.fault},
                               {QStringLiteral("recovered"), reading.elements.size()}});
        // The store may not know its text is damaged (a record damaged inside, a value cut at a
        // ";"): its next write of any key would write back only what it read of the line.
        QString error;
        if (quorin::PreferencesStore::keepCopyHolding(kRecordsKey, &error).isEmpty())
            DiagnosticLogger::log(kCategory, QStringLiteral("warning"),
                                  QStringLiteral("download_records_not_kept"),
                                  {{QStringLiteral("error"), error}});
    }
    for (const QJsonValue element : reading.elements) {
        std::unique_ptr<DownloadTask> task = taskOfStoredRecord(element);
        if (!task) {
            m_keptRecords.append(element);
            continue;
        }
        const QString lectureId = task->lectureId;
        m_tasks[lectureId] = std::move(task);
    }
    // A record the list holds that is no download's was not taken, nor was a list that did not read.
    if (!reading.whole || !m_keptRecords.isEmpty())
        quorin::ValuesNotTaken::instance()->note(kRecordsKey);
    if (!m_keptRecords.isEmpty() && m_recordsState.someEntriesUnreadable()) {
        DiagnosticLogger::log(kCategory, QStringLiteral("warning"), QStringLiteral("download_records_kept"),
                              {{QStringLiteral("unreadable"), m_keptRecords.size()},
                               {QStringLiteral("read"), qint64(m_tasks.size())}});
    }
}

// A file of a finished download did not decrypt: the download can no longer be trusted, and the
// vault offers its repair.
void DownloadManager::takeDamagedCopy(const QString &cacheKey)
{
    bool changed = false;
    for (const auto &[lectureId, task] : m_tasks) {
        if (task->damaged || !keys(*task).contains(cacheKey))
            continue;
        cancelActiveJobs(task.get());
        abortReply(*task);
        closeFile(*task);
        task->damaged = true;
        task->paused = true;
        changed = true;
        DiagnosticLogger::log(kCategory, QStringLiteral("warning"), QStringLiteral("download_damaged"),
                              {{QStringLiteral("lecture_fp"), DiagnosticLogger::fingerprint(lectureId)},
                               {QStringLiteral("reason"), QStringLiteral("copy_damaged")}});
    }
    if (!changed)
        return;
    saveMetadata();
    Q_EMIT downloadsChanged();
}

bool DownloadManager::hasUsablePermanentCopy(const DownloadTask &task, const QString &url) const
{
    const QFileInfo copy(m_configuration.cache->getPermanentPath(key(task, url)));
    return copy.isFile() && copy.isReadable();
}

qint64 DownloadManager::partialFileSize(const DownloadTask &task) const
{
    const QString cacheKey = key(task, task.resourceUrls.value(task.currentChunk));
    const QFileInfo partial(m_configuration.cache->getPartialPath(cacheKey));
    if (partial.isFile())
        return partial.size();
    // Grown by an earlier version at the temporary path, which a resume takes over.
    const QString temporary = m_configuration.cache->getTempPath(cacheKey);
    const QFileInfo earlier(temporary);
    return earlier.isFile() && !QFileInfo::exists(temporary + QStringLiteral(".complete")) ? earlier.size()
                                                                                           : 0;
}

bool DownloadManager::reconcileWithCache(DownloadTask &task)
{
    // A damaged task waits for its repair whatever it holds.
    if (task.damaged)
        return false;
    if (task.totalChunks >= 1 && task.currentChunk >= task.totalChunks) {
        const bool whole =
            std::all_of(task.resourceUrls.cbegin(), task.resourceUrls.cend(),
                        [this, &task](const QString &url) { return hasUsablePermanentCopy(task, url); });
        if (whole)
            return false;
        task.damaged = true;
        task.paused = true;
        return true;
    }
    // A transfer keeps its own account.
    if (!task.paused)
        return false;
    if (!task.isHls) {
        if (task.resourceUrls.isEmpty())
            return false;
        const qint64 onDisk = partialFileSize(task);
        return std::exchange(task.downloadedBytes, onDisk) != onDisk;
    }
    const qsizetype before = task.completedChunks.size();
    task.completedChunks.removeIf(
        [this, &task](int index) { return !hasUsablePermanentCopy(task, task.resourceUrls.at(index)); });
    task.currentChunk = int(task.completedChunks.size());
    return task.completedChunks.size() != before;
}

void DownloadManager::reconcileAllWithCache()
{
    bool changed = false;
    for (const auto &[lectureId, task] : m_tasks)
        changed = reconcileWithCache(*task) || changed;
    if (!changed)
        return;
    saveMetadata();
    Q_EMIT downloadsChanged();
}

const DownloadTask *DownloadManager::task(const QString &lectureId) const
{
    const auto found = m_tasks.find(lectureId);
    return found == m_tasks.end() ? nullptr : found->second.get();
}

bool DownloadManager::allResourcesPermanent(const DownloadTask &task) const
{
    return std::all_of(
        task.resourceUrls.cbegin(), task.resourceUrls.cend(), [this, &task](const QString &url) {
            return m_configuration.cache->isPermanent(ResourceCache::vaultKey(task.lectureId, url));
        });
}

bool DownloadManager::isDownloaded(const QString &lectureId) const
{
    const DownloadTask *found = task(lectureId);
    if (!found || found->damaged || (found->isHls && found->hlsMediaSegments < 1))
        return false;
    return found->totalChunks != 0 && found->currentChunk >= found->totalChunks &&
           allResourcesPermanent(*found);
}

bool DownloadManager::isDownloading(const QString &lectureId) const
{
    const DownloadTask *found = task(lectureId);
    return found && !found->paused && !isDownloaded(lectureId);
}

bool DownloadManager::isDamaged(const QString &lectureId) const
{
    const DownloadTask *found = task(lectureId);
    return found && found->damaged;
}

double DownloadManager::getProgress(const QString &lectureId) const
{
    const DownloadTask *found = task(lectureId);
    if (!found || found->damaged)
        return 0;
    if (found->totalChunks >= 2)
        return fraction(found->currentChunk, found->totalChunks);
    if (found->totalBytes != 0)
        return fraction(found->downloadedBytes, found->totalBytes);
    return singleFileFinished(*found) ? 1.0 : 0.0;
}

QString DownloadManager::getLocalFilePath(const QString &lectureId) const
{
    const DownloadTask *found = task(lectureId);
    return found ? found->localFilePath : QString();
}

QString DownloadManager::playbackUrl(const QString &lectureId) const
{
    const DownloadTask *found = task(lectureId);
    return found ? found->url : QString();
}

QByteArray DownloadManager::getIV(const QString &lectureId) const
{
    const DownloadTask *found = task(lectureId);
    return found ? found->iv : QByteArray();
}

bool DownloadManager::isHlsDownload(const QString &lectureId) const
{
    const DownloadTask *found = task(lectureId);
    return found && found->isHls;
}

QString DownloadManager::chosenQualityLabel(const QString &lectureId) const
{
    const DownloadTask *found = task(lectureId);
    if (!found)
        return QString();
    for (const QVariant &entry : found->qualityChoices) {
        const QVariantMap choice = entry.toMap();
        if (choice.value(QStringLiteral("url")).toString() == found->url)
            return choice.value(QStringLiteral("label")).toString();
    }
    return QString();
}

QString DownloadManager::getType(const QString &lectureId) const
{
    const DownloadTask *found = task(lectureId);
    return found ? found->type : QStringLiteral("VIDEO");
}

QVariantList DownloadManager::allDownloads() const
{
    QVariantList rows;
    for (const auto &[lectureId, task] : m_tasks)
        rows.append(row(*task));
    return rows;
}

// The vault's row judges from the counters alone, without asking the cache; a download found
// damaged (its files gone or never whole) is not downloaded, whatever its counters say.
QVariantMap DownloadManager::row(const DownloadTask &task)
{
    double progress = 0;
    bool downloaded = false;
    if (task.totalChunks < 2) {
        progress = task.totalBytes >= 1 ? fraction(task.downloadedBytes, task.totalBytes) : 0.0;
        downloaded = task.totalBytes >= 1 && task.downloadedBytes >= task.totalBytes;
        if (singleFileFinished(task)) {
            progress = 1.0;
            downloaded = true;
        }
        downloaded = downloaded && !task.damaged;
    } else {
        progress = fraction(task.currentChunk, task.totalChunks);
        downloaded = !task.damaged && task.hlsMediaSegments >= 1 && task.currentChunk >= task.totalChunks;
    }
    return QVariantMap{
        {QStringLiteral("courseId"), task.courseId},
        {QStringLiteral("courseTitle"), task.courseTitle},
        {QStringLiteral("lectureId"), task.lectureId},
        {QStringLiteral("url"), task.url},
        {QStringLiteral("title"), task.title},
        {QStringLiteral("type"), task.type},
        {QStringLiteral("masterUrl"), task.masterUrl},
        {QStringLiteral("qualityChoices"), task.qualityChoices},
        {QStringLiteral("isPaused"), task.paused},
        {QStringLiteral("isDamaged"), task.damaged},
        {QStringLiteral("watermarkEnabled"), task.watermarkEnabled},
        {QStringLiteral("isShareable"), task.isShareable},
        {QStringLiteral("progress"), progress},
        {QStringLiteral("isDownloaded"), downloaded},
    };
}

void DownloadManager::setCourseTitleIfMissing(const QString &lectureId, const QString &courseTitle)
{
    const QString trimmed = courseTitle.trimmed();
    const auto found = m_tasks.find(lectureId);
    if (trimmed.isEmpty() || found == m_tasks.end() || !found->second->courseTitle.isEmpty())
        return;
    found->second->courseTitle = trimmed;
    // A title the store does not take now is shown all the same, and lands with the next write.
    (void)saveMetadata();
    Q_EMIT downloadsChanged();
}

bool DownloadManager::canDownload() const
{
    return HardwareCrypto::platformSupported() && CryptoManager::instance()->hasSecureVault();
}

bool DownloadManager::vaultInitializing() const
{
    const CryptoManager::VaultState state = CryptoManager::instance()->vaultState();
    return state == CryptoManager::Uninitialized || state == CryptoManager::Initializing;
}

QString DownloadManager::offlineDownloadsUnavailableReason() const
{
    const QString vaultError = CryptoManager::instance()->errorString();
    return vaultError.isEmpty() ? HardwareCrypto::unavailableReason() : vaultError;
}

bool DownloadManager::isHlsUrl(const QString &url)
{
    const QString path = QUrl(url).path(QUrl::FullyDecoded);
    return path.contains(QLatin1String(".m3u8"), Qt::CaseInsensitive) ||
           url.contains(QLatin1String("playlist"), Qt::CaseInsensitive);
}

// Starting

void DownloadManager::startDownload(const QString &courseId, const QString &lectureId, const QString &url,
                                    const QString &title, const QString &type)
{
    startDownload(courseId, lectureId, url, title, type, QString(), QVariantList(), QString(), true, false);
}

void DownloadManager::startDownload(const QString &courseId, const QString &lectureId, const QString &url,
                                    const QString &title, const QString &type,
                                    const QVariantList &qualityChoices)
{
    startDownload(courseId, lectureId, url, title, type, QString(), qualityChoices, QString(), true, false);
}

void DownloadManager::startDownload(const QString &courseId, const QString &lectureId, const QString &url,
                                    const QString &title, const QString &type, const QString &masterUrl,
                                    const QVariantList &qualityChoices)
{
    startDownload(courseId, lectureId, url, title, type, masterUrl, qualityChoices, QString(), true, false);
}

void DownloadManager::startDownload(const QString &courseId, const QString &lectureId, const QString &url,
                                    const QString &title, const QString &type, const QString &masterUrl,
                                    const QVariantList &qualityChoices, const QString &courseTitle)
{
    startDownload(courseId, lectureId, url, title, type, masterUrl, qualityChoices, courseTitle, true, false);
}

void DownloadManager::startDownload(const QString &courseId, const QString &lectureId, const QString &url,
                                    const QString &title, const QString &type, const QString &masterUrl,
                                    const QVariantList &qualityChoices, const QString &courseTitle,
                                    bool watermarkEnabled)
{
    startDownload(courseId, lectureId, url, title, type, masterUrl, qualityChoices, courseTitle,
                  watermarkEnabled, false);
}

void DownloadManager::startDownload(const QString &courseId, const QString &lectureId, const QString &url,
                                    const QString &title, const QString &type, const QString &masterUrl,
                                    const QVariantList &qualityChoices, const QString &courseTitle,
                                    bool watermarkEnabled, bool isShareable)
{
    readStoredRecordsAgain();
    const DownloadTask *existing = task(lectureId);
    if (existing && existing->damaged) {
        replaceDamagedDownload(lectureId, url, qualityChoices, masterUrl);
        return;
    }
    beginDownload(courseId, lectureId, url, title, type, masterUrl, qualityChoices, courseTitle,
                  watermarkEnabled, isShareable);
}

void DownloadManager::beginDownload(const QString &courseId, const QString &lectureId, const QString &url,
                                    const QString &title, const QString &type, const QString &masterUrl,
                                    const QVariantList &qualityChoices, const QString &courseTitle,
                                    bool watermarkEnabled, bool isShareable)
{
    // Its record could not be kept: the files would be orphaned in the vault at the next start.
    if (!requireWritableRecords(lectureId))
        return;
    if (!canDownload()) {
        const QString reason = offlineDownloadsUnavailableReason();
        qWarning().noquote() << "Download failed:" << reason;
        failDownload(lectureId, reason, true);
        return;
    }
    // No request could ever fetch it: said at once, with no task left running behind it.
    if (!DownloadRetryRule::downloadableAddress(url)) {
        failDownload(lectureId, unmendableMessage(DownloadRetryRule::Verdict::UnsupportedAddress), false);
        return;
    }
    if (DownloadTask *existing = findTask(lectureId)) {
        if (existing->damaged)
            return;
        const bool remake =
            existing->paused && (existing->totalChunks == 0 || (isHlsUrl(url) && !existing->isHls));
        if (!remake) {
            const QString titleBefore = existing->courseTitle;
            const bool watermarkBefore = existing->watermarkEnabled;
            const bool shareableBefore = existing->isShareable;
            bool changed = false;
            if (existing->courseTitle.isEmpty() && !courseTitle.isEmpty()) {
                existing->courseTitle = courseTitle;
                changed = true;
            }
            if (existing->watermarkEnabled != watermarkEnabled || existing->isShareable != isShareable) {
                existing->watermarkEnabled = watermarkEnabled;
                existing->isShareable = isShareable;
                changed = true;
            }
            if (changed) {
                if (const RecordsWrite written = saveMetadata(); written != RecordsWrite::Written) {
                    existing->courseTitle = titleBefore;
                    existing->watermarkEnabled = watermarkBefore;
                    existing->isShareable = shareableBefore;
                    failDownload(lectureId, recordsNotSavedMessage(written), true);
                    return;
                }
                Q_EMIT downloadsChanged();
            }
            resumeDownload(lectureId);
            return;
        }
        if (!removeDownload(lectureId, Change::Download))
            return;
    }

    auto created = std::make_unique<DownloadTask>();
    created->courseId = courseId;
    created->courseTitle = courseTitle;
    created->lectureId = lectureId;
    created->url = url;
    created->title = title;
    created->type = type;
    created->masterUrl = masterUrl;
    created->qualityChoices = normalizeQualityChoices(qualityChoices);
    created->watermarkEnabled = watermarkEnabled;
    created->isShareable = isShareable;
    created->iv = CryptoManager::instance()->getOrCreateMasterIv(lectureId);
    // A file's one resource is known now, and is stored with the record in its first write. An
    // HLS record is stored first as one whose resources are not known: an HLS record without its
    // playlist's segments would read as damaged after a quit.
    const bool hls = isHlsUrl(url);
    if (!hls) {
        created->resourceUrls = QStringList{url};
        created->totalChunks = 1;
    }
    DownloadTask *task = created.get();
    m_tasks[lectureId] = std::move(created);
    // Its record could not be kept: its files would be orphaned in the vault at the next start.
    if (const RecordsWrite written = saveMetadata(); written != RecordsWrite::Written) {
        m_tasks.erase(lectureId);
        failDownload(lectureId, recordsNotSavedMessage(written), true);
        return;
    }
    Q_EMIT downloadsChanged();
    offeredFilesClaimed(keys(*task));

    if (hls) {
        task->isHls = true;
        fetchInitialPlaylist(task, url, false);
        return;
    }
    doDownloadChunk(task);
}

void DownloadManager::failDownload(const QString &lectureId, const QString &message, bool retryable)
{
    Q_EMIT downloadFailed(
        lectureId, AppFailure::local(QStringLiteral("DOWNLOAD_FAILED"), message, kCategory, retryable));
}

// Stopping, resuming, deleting

void DownloadManager::pauseDownload(const QString &lectureId)
{
    DownloadTask *found = findTask(lectureId);
    if (!found)
        return;
    found->paused = true;
    found->segmentsAwaitingRefresh.clear();
    found->storedBytes = -1;
    cancelActiveJobs(found);
    abortReply(*found);
    closeFile(*found);
    saveMetadata();
    Q_EMIT downloadsChanged();
}

void DownloadManager::resumeDownload(const QString &lectureId)
{
    DownloadTask *found = findTask(lectureId);
    // A running download writes its progress: with records that take no write, it would only
    // stop again.
    if (!found || isDownloaded(lectureId) || !requireSavedRecords(lectureId))
        return;
    // Going on from what a damaged download holds would only build on it: it starts again.
    if (found->damaged) {
        restartFromNothing(*found);
        return;
    }
    found->paused = false;
    Q_EMIT downloadsChanged();
    doDownloadChunk(found);
}

void DownloadManager::restartFromNothing(DownloadTask &task)
{
    // Without the vault the new download could not begin, and the damaged data would be gone.
    if (!canDownload()) {
        failDownload(task.lectureId, offlineDownloadsUnavailableReason(), true);
        return;
    }
    cancelActiveJobs(&task);
    abortReply(task);
    closeFile(task);
    m_configuration.cache->deleteResources(keys(task));
    task.damaged = false;
    task.paused = false;
    task.totalBytes = 0;
    task.downloadedBytes = 0;
    task.unconfirmedEnd = -1;
    task.unusableAnswers = 0;
    task.brokenOffAnswers = 0;
    task.retryCount = 0;
    task.completedChunks.clear();
    task.currentChunk = 0;
    task.segmentRetries.clear();
    task.segmentUnconfirmedEnds.clear();
    task.segmentsAwaitingRefresh.clear();
    task.storedBytes = -1;
    task.hlsMediaSegments = 0;
    // An HLS download reads its playlist again; a file is its one resource.
    task.resourceUrls = task.isHls ? QStringList() : QStringList{task.url};
    task.totalChunks = task.isHls ? 0 : 1;
    if (const RecordsWrite written = saveMetadata(); written != RecordsWrite::Written) {
        stopUnsaved(task, written);
        return;
    }
    Q_EMIT downloadsChanged();
    Q_EMIT progressChanged(task.lectureId, 0.0);
    DiagnosticLogger::log(kCategory, QStringLiteral("info"), QStringLiteral("damaged_download_restarted"),
                          {{QStringLiteral("lecture_fp"), DiagnosticLogger::fingerprint(task.lectureId)}});
    doDownloadChunk(&task);
}

void DownloadManager::deleteDownload(const QString &lectureId)
{
    // Removed now, it would be listed again from the damaged list at the next start, its files gone.
    if (!findTask(lectureId) || !requireWritableRecords(lectureId, Change::Removal))
        return;
    (void)removeDownload(lectureId, Change::Removal);
}

bool DownloadManager::removeDownload(const QString &lectureId, Change change)
{
    auto removed = m_tasks.extract(lectureId);
    if (removed.empty())
        return true;
    // A copy of the file put back later lists it still: it is not listed again from there.
    m_removedSinceRead.insert(lectureId);
    // Files removed under a record that stays would be listed again at the next start, damaged.
    if (const RecordsWrite written = saveMetadata(); written != RecordsWrite::Written) {
        m_removedSinceRead.remove(lectureId);
        m_tasks.insert(std::move(removed));
        refuseChange(lectureId, change, recordsNotSavedMessage(written));
        return false;
    }
    DownloadTask &task = *removed.mapped();
    stopTransfers(task);
    m_configuration.cache->deleteResources(keys(task));
    Q_EMIT downloadsChanged();
    Q_EMIT progressChanged(lectureId, 0.0);
    DiagnosticLogger::log(kCategory, QStringLiteral("info"), QStringLiteral("confirmed_deletion"),
                          {{QStringLiteral("lecture_fp"), DiagnosticLogger::fingerprint(lectureId)}});
    return true;
}

void DownloadManager::pauseProtectedTransfers()
{
    QStringList running;
    for (const auto &[lectureId, task] : m_tasks) {
        if (!task->paused && !isDownloaded(lectureId))
            running.append(lectureId);
    }
    for (const QString &lectureId : running)
        pauseDownload(lectureId);
}

void DownloadManager::retrySecureVault()
{
    if (vaultInitializing())
        return;
    QThreadPool::globalInstance()->start([] { CryptoManager::instance()->init(); });
}

void DownloadManager::cancelActiveJobs(DownloadTask *task)
{
    if (!task)
        return;
    std::vector<DownloadResourceJob *> snapshot;
    for (const auto &[index, job] : task->activeJobs)
        snapshot.push_back(job.get());
    for (DownloadResourceJob *job : snapshot) {
        const QString staging = job->file ? job->file->fileName() : QString();
        if (quorin::MediaFetch *fetch = std::exchange(job->reply, nullptr)) {
            disconnect(fetch, nullptr, this, nullptr);
            fetch->abort();
            fetch->deleteLater();
        }
        cleanupJob(task, job);
        if (!staging.isEmpty())
            QFile::remove(staging);
    }
}

void DownloadManager::stopAllTransfers()
{
    for (const auto &[lectureId, task] : m_tasks)
        stopTransfers(*task);
}

void DownloadManager::stopTransfers(DownloadTask &task)
{
    cancelActiveJobs(&task);
    abortReply(task);
    closeFile(task);
}

// The pointer goes first: abort() reports the end before it returns, and the handlers must find
// the GET no longer the task's.
void DownloadManager::abortReply(DownloadTask &task)
{
    quorin::MediaFetch *fetch = std::exchange(task.reply, nullptr);
    if (!fetch)
        return;
    disconnect(fetch, nullptr, this, nullptr);
    fetch->abort();
    fetch->deleteLater();
}

void DownloadManager::closeFile(DownloadTask &task)
{
    if (!task.file)
        return;
    task.file->close();
    delete std::exchange(task.file, nullptr);
}

void DownloadManager::markPaused(DownloadTask &task)
{
    task.paused = true;
    // A resume asks for every missing resource again, whatever refresh was pending, and looks
    // again at what the cache holds.
    task.segmentsAwaitingRefresh.clear();
    task.storedBytes = -1;
}

void DownloadManager::setPausedAndSave(DownloadTask &task)
{
    markPaused(task);
    (void)saveMetadata();
    Q_EMIT downloadsChanged();
}

void DownloadManager::stopTask(DownloadTask &task, const QString &message, bool retryable)
{
    stopTransfers(task);
    setPausedAndSave(task);
    failDownload(task.lectureId, message, retryable);
}

void DownloadManager::stopUnsaved(DownloadTask &task, RecordsWrite written)
{
    stopTransfers(task);
    markPaused(task);
    Q_EMIT downloadsChanged();
    failDownload(task.lectureId, recordsNotSavedMessage(written), true);
}

// Nothing is fetched or written for a lecture while the vault cannot encrypt it.
bool DownloadManager::requireVault(DownloadTask &task)
{
    if (canDownload())
        return true;
    stopTask(task, offlineDownloadsUnavailableReason());
    return false;
}

QString DownloadManager::recordsRefusalMessage() const
{
    if (m_recordsState.refusal() == DownloadRecordsState::Refusal::StoreUnreadable)
        return tr("No download can be added while your list of offline downloads cannot be read.");
    return tr("Your list of offline downloads was damaged. Start a new list in the offline vault to "
              "change your downloads again.");
}

QString DownloadManager::recordsNotSavedMessage(RecordsWrite written)
{
    // A full disk is no damage: the list is whole, and room made is the way on.
    if (written == RecordsWrite::NoRoom)
        return tr(
            "There is no room on the disk to save your list of offline downloads. Free some space, then "
            "try again.");
    return tr("Your list of offline downloads could not be saved. Try again; if it keeps failing, check the "
              "disk.");
}

void DownloadManager::refuseChange(const QString &lectureId, Change change, const QString &message)
{
    if (change == Change::Download) {
        failDownload(lectureId, message, true);
        return;
    }
    Q_EMIT removalFailed(
        lectureId, AppFailure::local(QStringLiteral("DOWNLOAD_REMOVAL_FAILED"), message, kCategory, true));
}

bool DownloadManager::requireWritableRecords(const QString &lectureId, Change change)
{
    readStoredRecordsAgain();
    if (m_recordsState.writable())
        return true;
    refuseChange(lectureId, change, recordsRefusalMessage());
    return false;
}

bool DownloadManager::requireSavedRecords(const QString &lectureId)
{
    if (!requireWritableRecords(lectureId))
        return false;
    const RecordsWrite written = saveMetadata();
    if (written == RecordsWrite::Written)
        return true;
    failDownload(lectureId, recordsNotSavedMessage(written), true);
    return false;
}

QString DownloadManager::failedToWriteMessage() const
{
    return tr("Failed to write to cache");
}

QString DownloadManager::writeFailureMessage(const DownloadTask &task, WriteFailure failure) const
{
    switch (failure) {
    case WriteFailure::Vault:
        return offlineDownloadsUnavailableReason();
    case WriteFailure::NoSpace:
        return diskFullMessage(task);
    case WriteFailure::None:
    case WriteFailure::Disk:
        break;
    }
    return failedToWriteMessage();
}

QString DownloadManager::diskFullMessage(const DownloadTask &task) const
{
    const qint64 needed = remainingBytes(task) + m_configuration.freeSpaceMarginBytes;
    return tr("The disk is full: this download needs %1 of free space. Free some space, then resume it.")
        .arg(QLocale().formattedDataSize(needed, 1));
}

qint64 DownloadManager::chosenQualitySize(const DownloadTask &task) const
{
    for (const QVariant &entry : task.qualityChoices) {
        const QVariantMap choice = entry.toMap();
        if (choice.value(QStringLiteral("url")).toString() == task.url &&
            choice.value(QStringLiteral("sizeKnown")).toBool())
            return choice.value(QStringLiteral("fileSizeBytes")).toLongLong();
    }
    return 0;
}

qint64 DownloadManager::remainingBytes(const DownloadTask &task) const
{
    const qint64 size = chosenQualitySize(task);
    if (!task.isHls) {
        const qint64 total = task.totalBytes > 0 ? task.totalBytes : size;
        return std::max<qint64>(0, total - task.downloadedBytes);
    }
    const qint64 stored = std::max<qint64>(0, task.storedBytes);
    if (size > 0)
        return std::max<qint64>(0, size - stored);
    const qint64 done = task.completedChunks.size();
    const qint64 left = std::max<qint64>(0, task.totalChunks - done);
    // Without a size from the course, the resources still to come weigh what the stored ones did.
    return done > 0 ? stored / done * left : 0;
}

bool DownloadManager::requireRoom(DownloadTask &task)
{
    const qint64 needed = remainingBytes(task) + m_configuration.freeSpaceMarginBytes;
    if (m_configuration.cache->availableBytes() >= needed)
        return true;
    stopFileTransfer(task, diskFullMessage(task));
    return false;
}

// Requests

QNetworkRequest DownloadManager::mediaRequest(const QString &url, MediaResourceKind kind,
                                              const QByteArray &range) const
{
    QNetworkRequest request{QUrl(url)};
    MediaAuthSnapshot snapshot;
    if (NetworkManager *network = m_configuration.networkManager)
        snapshot = network->mediaAuthenticationSnapshot();
    // The bearer travels only to destinations fit for it, never in the clear.
    if (!MediaNetworkPolicy::validHttpsDestination(request.url()))
        snapshot.authorization.clear();
    MediaNetworkPolicy::apply(request, kind, snapshot, range);
    return request;
}

quorin::MediaFetch *DownloadManager::sendRequest(const QNetworkRequest &request)
{
    auto *fetch = new quorin::MediaFetch(m_network, request, this);
    fetch->setRedirectRule(&MediaNetworkPolicy::allowRedirect);
    return fetch;
}

void DownloadManager::refreshSignIn(const QString &lectureId, std::function<void(DownloadTask &)> retry)
{
    NetworkManager *network = m_configuration.networkManager;
    if (!network) {
        if (DownloadTask *found = findTask(lectureId); found && !found->paused)
            setPausedAndSave(*found);
        return;
    }
    QPointer<DownloadManager> self(this);
    network->refreshTokens([self, lectureId, retry = std::move(retry)](const AuthRefreshResult &result) {
        if (!self)
            return;
        DownloadTask *found = self->findTask(lectureId);
        if (!found)
            return;
        if (result.success)
            retry(*found);
        else if (!found->paused)
            self->setPausedAndSave(*found);
    });
}

QString DownloadManager::key(const DownloadTask &task, const QString &url) const
{
    return ResourceCache::vaultKey(task.lectureId, url);
}

QStringList DownloadManager::keys(const DownloadTask &task) const
{
    QStringList result;
    result.reserve(task.resourceUrls.size());
    for (const QString &url : task.resourceUrls)
        result.append(key(task, url));
    return result;
}

DownloadTask *DownloadManager::findTask(const QString &lectureId)
{
    const auto found = m_tasks.find(lectureId);
    return found == m_tasks.end() ? nullptr : found->second.get();
}

// A transfer cut short by the end of the process leaves its staging file behind, and nothing
// else ever removes one of ours.
void DownloadManager::removeLeftoverStagingFiles()
{
    QSet<QString> prefixes;
    for (const auto &[lectureId, task] : m_tasks) {
        for (const QString &url : task->resourceUrls)
            prefixes.insert(QFileInfo(m_configuration.cache->getTempPath(key(*task, url))).fileName() +
                            kStagingInfix);
    }
    if (prefixes.isEmpty())
        return;
    QDir folder(m_configuration.cache->root());
    const QStringList names =
        folder.entryList({QLatin1Char('*') + kStagingInfix + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        const qsizetype infix = name.indexOf(kStagingInfix);
        if (prefixes.contains(name.left(infix + kStagingInfix.size())))
            folder.remove(name);
    }
}

void DownloadManager::retryLater(const QString &lectureId, bool segments)
{
    QTimer::singleShot(m_configuration.retryIntervalMs, Qt::CoarseTimer, this, [this, lectureId, segments] {
        DownloadTask *found = findTask(lectureId);
        if (!found || found->paused || isDownloaded(lectureId))
            return;
        if (segments)
            scheduleDownload(found);
        else
            doDownloadChunk(found);
    });
}

// The media playlist

void DownloadManager::fetchInitialPlaylist(DownloadTask *task, const QString &playlistUrl, bool authRetried)
{
    if (!task || task->paused || task->reply)
        return;
    const QString lectureId = task->lectureId;
    quorin::MediaFetch *fetch = sendRequest(mediaRequest(playlistUrl, MediaResourceKind::Playlist));
    // One byte past what the parser accepts: a longer answer is refused without being held.
    fetch->setAnswerLimit(HlsManifest::MaximumPlaylistBytes + 1);
    task->reply = fetch;
    connect(fetch, &quorin::MediaFetch::finished, this, [this, lectureId, fetch, playlistUrl, authRetried] {
        onPlaylistFinished(lectureId, fetch, playlistUrl, authRetried);
    });
    fetch->start();
}

void DownloadManager::onPlaylistFinished(const QString &lectureId, quorin::MediaFetch *fetch,
                                         const QString &playlistUrl, bool authRetried)
{
    DownloadTask *found = findTask(lectureId);
    if (!found || found->reply != fetch) {
        fetch->deleteLater();
        return;
    }
    found->reply = nullptr;
    const int status = fetch->httpStatus();
    const QByteArray body = fetch->readAll();
    const QByteArray header = fetch->rawHeader(kErrorCodeHeader);
    // A playlist that ended with its connection may have been cut after any segment and still
    // parse: only one that reaches its end tag is taken whole.
    const bool cut =
        framingOf(*fetch) == AnswerCompleteness::Framing::Close && !body.contains("#EXT-X-ENDLIST");
    const bool failed =
        fetch->ending() != quorin::MediaFetch::Ending::Completed || !isSuccessStatus(status) || cut;
    fetch->deleteLater();
    if (!failed) {
        takePlaylist(*found, body, playlistUrl);
        return;
    }
    if (MediaNetworkPolicy::shouldRefreshAuthentication(status, body, header, authRetried)) {
        refreshSignIn(lectureId, [this, playlistUrl](DownloadTask &task) {
            fetchInitialPlaylist(&task, playlistUrl, true);
        });
        return;
    }
    setPausedAndSave(*found);
    if (MediaNetworkPolicy::isExactCourseAccessDenied(body, header))
        failDownload(lectureId, tr("You no longer have access to this course."), false);
    else
        failDownload(lectureId, tr("The video playlist could not be downloaded."), true);
}

void DownloadManager::takePlaylist(DownloadTask &task, const QByteArray &body, const QString &playlistUrl)
{
    const HlsManifest::Result parsed = HlsManifest::parse(body, QUrl(playlistUrl));
    if (!parsed.valid || parsed.master) {
        task.damaged = true;
        setPausedAndSave(task);
        failDownload(task.lectureId,
                     parsed.valid ? tr("Select a video quality before downloading.")
                                  : tr("The video playlist is invalid or unsupported."),
                     true);
        return;
    }
    task.resourceUrls = QStringList{playlistUrl};
    task.hlsMediaSegments = 0;
    for (const HlsResource &resource : parsed.resources) {
        const QString url = resource.url.toString();
        if (!task.resourceUrls.contains(url))
            task.resourceUrls.append(url);
        if (resource.type == HlsResource::Type::Segment)
            ++task.hlsMediaSegments;
    }
    task.totalChunks = int(task.resourceUrls.size());
    if (const RecordsWrite written = saveMetadata(); written != RecordsWrite::Written) {
        stopUnsaved(task, written);
        return;
    }
    offeredFilesClaimed(keys(task));
    doDownloadChunk(&task);
}

// The single file

void DownloadManager::doDownloadChunk(DownloadTask *task)
{
    if (!task || task->paused || !requireVault(*task))
        return;
    if (task->isHls) {
        // Paused before its playlist came: it has no resources yet, not none at all.
        if (task->totalChunks == 0)
            fetchInitialPlaylist(task, task->url, false);
        else
            scheduleDownload(task);
        return;
    }
    // One GET per task: a second one would append to the same file.
    if (task->reply)
        return;
    if (task->currentChunk >= task->totalChunks) {
        completeDownload(*task);
        return;
    }
    const QString lectureId = task->lectureId;
    const QString url = task->resourceUrls.value(task->currentChunk);
    const QString cacheKey = key(*task, url);
    ResourceCache *cache = m_configuration.cache;
    if (cache->exists(cacheKey)) {
        ++task->currentChunk;
        QTimer::singleShot(0, this, [this, lectureId] { doDownloadChunk(findTask(lectureId)); });
        return;
    }
    const QByteArray itemIv = CryptoManager::itemIv(task->iv, url);
    const QString path = cache->takePartialPath(cacheKey);
    auto file = std::make_unique<QFile>(path);
    // Unbuffered: a write the disk refuses fails at once, not at some later flush.
    if (!file->open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered, ownerOnly())) {
        qWarning().noquote() << "DownloadManager: Failed to open temp cache file for writing" << path;
        stopTask(*task, failedToWriteMessage());
        return;
    }
    task->file = file.release();
    task->downloadedBytes = task->file->size();
    // Longer than the whole: no byte of it can be told good from bad.
    if (task->totalBytes > 0 && task->downloadedBytes > task->totalBytes) {
        if (!task->file->resize(0)) {
            stopTask(*task, failedToWriteMessage());
            return;
        }
        task->downloadedBytes = 0;
    }
    // Whole already (the end came just before the commit): nothing is left to ask for.
    if (task->totalBytes > 0 && task->downloadedBytes == task->totalBytes) {
        closeFile(*task);
        task->completedChunks.insert(task->currentChunk);
        ++task->currentChunk;
        completeDownload(*task);
        return;
    }
    if (!requireRoom(*task))
        return;

    const QByteArray range = task->downloadedBytes >= 1
                                 ? "bytes=" + QByteArray::number(task->downloadedBytes) + '-'
                                 : QByteArray();
    quorin::MediaFetch *fetch = sendRequest(mediaRequest(url, MediaResourceKind::OfflineDownload, range));
    fetch->setReadBufferSize(kReadBufferBytes);
    task->reply = fetch;
    task->requestStartBytes = task->downloadedBytes;
    task->attemptStartBytes = task->downloadedBytes;
    task->answerRefused = false;
    task->requestTimer.start();
    task->errorBody.clear();
    connect(fetch, &quorin::MediaFetch::headReceived, this, [this, lectureId, fetch] {
        DownloadTask *found = findTask(lectureId);
        if (!found || found->reply != fetch)
            return;
        if (!acceptFileHead(*found)) {
            refuseAnswer(*found, fetch);
            return;
        }
        // Stopped when the total it learnt could not be recorded.
        if (found->reply == fetch && fetch->httpStatus() < 400)
            (void)requireRoom(*found);
    });
    connect(fetch, &quorin::MediaFetch::readyRead, this,
            [this, lectureId, fetch, itemIv] { onFileData(lectureId, fetch, itemIv); });
    connect(fetch, &quorin::MediaFetch::finished, this,
            [this, lectureId, fetch, itemIv] { onFileFinished(lectureId, fetch, itemIv); });
    fetch->start();
}

// Whether the answer continues the file where it stands, as the same file. A whole body (200)
// starts it again; a part (206) must name its bytes and start at the first byte not on disk: a
// part that names none may be anything, the whole file from its first byte included. An answer
// that declares another total than the first one did describes another file.
bool DownloadManager::acceptFileHead(DownloadTask &task)
{
    const quorin::MediaFetch &fetch = *task.reply;
    const int status = fetch.httpStatus();
    if (status >= 400)
        return true;
    const qint64 length = announcedLength(fetch);
    qint64 declared = 0;
    if (status == 206) {
        const QByteArray range = fetch.rawHeader("Content-Range");
        if (AnswerCompleteness::rangeStart(range) != task.requestStartBytes)
            return false;
        declared = AnswerCompleteness::rangeTotal(range);
    } else if (status == 200) {
        declared = std::max<qint64>(0, length);
    } else {
        return false;
    }
    if (task.totalBytes > 0 && declared > 0 && declared != task.totalBytes)
        return false;
    if (status == 200 && task.requestStartBytes > 0) {
        if (!task.file->resize(0))
            return false;
        task.downloadedBytes = 0;
        task.requestStartBytes = 0;
    }
    if (task.totalBytes == 0 && declared > 0) {
        task.totalBytes = declared;
        // What the file is measured against must outlive a crash that comes before the next
        // progress save.
        if (const RecordsWrite written = saveMetadata(); written != RecordsWrite::Written)
            stopUnsaved(task, written);
    }
    return true;
}

// Nothing of a refused answer reaches the file; its end counts as an unusable answer.
void DownloadManager::refuseAnswer(DownloadTask &task, quorin::MediaFetch *fetch)
{
    task.answerRefused = true;
    fetch->abort();
}

void DownloadManager::onFileData(const QString &lectureId, quorin::MediaFetch *fetch,
                                 const QByteArray &itemIv)
{
    DownloadTask *found = findTask(lectureId);
    if (!found || found->reply != fetch || found->paused || !found->file || found->answerRefused)
        return;
    if (fetch->httpStatus() >= 400) {
        appendErrorBody(found->errorBody, *fetch);
        return;
    }
    QByteArray data = fetch->readAll();
    if (data.isEmpty())
        return;
    const qint64 size = data.size();
    // More than the whole: the answer is not the file it said it was.
    if (found->totalBytes > 0 && found->downloadedBytes + size > found->totalBytes) {
        wipe(data);
        refuseAnswer(*found, fetch);
        return;
    }
    QByteArray encrypted = CryptoManager::instance()->processChunk(data, found->downloadedBytes, itemIv);
    wipe(data);
    if (encrypted.size() != size) {
        wipe(encrypted);
        stopFileTransfer(*found, offlineDownloadsUnavailableReason());
        return;
    }
    const int error = writeBlock(*found->file, encrypted);
    wipe(encrypted);
    if (error != 0) {
        stopFileTransfer(*found, writeFailureMessage(*found, isOutOfSpace(error) ? WriteFailure::NoSpace
                                                                                 : WriteFailure::Disk));
        return;
    }
    found->downloadedBytes += size;
    if (found->totalBytes > 0)
        Q_EMIT progressChanged(lectureId, fraction(found->downloadedBytes, found->totalBytes));
    scheduleMetadataSave();
}

void DownloadManager::onFileFinished(const QString &lectureId, quorin::MediaFetch *fetch,
                                     const QByteArray &itemIv)
{
    DownloadTask *found = findTask(lectureId);
    if (!found || found->reply != fetch || found->paused)
        return;
    const bool completed = fetch->ending() == quorin::MediaFetch::Ending::Completed;
    if (completed && !found->answerRefused && fetch->bytesAvailable() > 0) {
        onFileData(lectureId, fetch, itemIv);
        found = findTask(lectureId);
        if (!found || found->reply != fetch || found->paused)
            return;
    }
    if (found->answerRefused) {
        countUnusableAnswer(*found, fetch);
        return;
    }
    if (fetch->httpStatus() == 416 && takeEndOfFile(*found, fetch))
        return;
    if (!completed || !isSuccessStatus(fetch->httpStatus())) {
        failFileTransfer(*found, fetch);
        return;
    }
    takeFileAnswer(*found, fetch);
}

// Only a file that holds exactly the total an answer declared is whole. Where none was declared,
// a chunked body that ended is whole; a body that ended with its connection may have been cut
// (Qt reports a reset there as a clean end), so the next GET asks for what would follow it, and
// only the origin's word that nothing does (takeEndOfFile), or a second whole body of the same
// size from an origin that ignores ranges, makes it whole.
void DownloadManager::takeFileAnswer(DownloadTask &task, quorin::MediaFetch *fetch)
{
    const bool progressed = task.downloadedBytes > task.attemptStartBytes;
    bool whole = false;
    if (task.totalBytes > 0) {
        whole = task.downloadedBytes == task.totalBytes;
    } else if (framingOf(*fetch) != AnswerCompleteness::Framing::Close) {
        whole = progressed || task.downloadedBytes > 0;
    } else {
        const bool wholeBodyAgain = fetch->httpStatus() == 200 && task.requestStartBytes == 0 &&
                                    task.unconfirmedEnd == task.downloadedBytes;
        whole = wholeBodyAgain && task.downloadedBytes > 0;
        task.unconfirmedEnd = task.downloadedBytes;
    }
    if (!whole && !progressed) {
        countUnusableAnswer(task, fetch);
        return;
    }
    logFileAnswer(task);
    task.retryCount = 0;
    task.unusableAnswers = 0;
    task.brokenOffAnswers = 0;
    endFileGet(task, fetch);
    scheduleMetadataSave();
    if (whole) {
        task.completedChunks.insert(task.currentChunk);
        ++task.currentChunk;
        doDownloadChunk(&task);
        return;
    }
    // The origin sent less than the rest: the next GET asks for what is still missing.
    const QString lectureId = task.lectureId;
    QTimer::singleShot(0, this, [this, lectureId] { doDownloadChunk(findTask(lectureId)); });
}

// The answer to a GET for the bytes after the file (416): the origin's word on whether the file
// ends there. False when it says nothing of it, and the answer is a failure as any other.
bool DownloadManager::takeEndOfFile(DownloadTask &task, quorin::MediaFetch *fetch)
{
    if (task.totalBytes > 0 || task.requestStartBytes < 1 || task.requestStartBytes != task.downloadedBytes)
        return false;
    const AnswerCompleteness::Confirmation confirmation = AnswerCompleteness::confirm(
        fetch->httpStatus(), fetch->rawHeader("Content-Range"), QByteArray(), task.downloadedBytes);
    if (confirmation == AnswerCompleteness::Confirmation::Whole) {
        task.totalBytes = task.downloadedBytes;
        logFileAnswer(task);
        task.retryCount = 0;
        task.unusableAnswers = 0;
        task.brokenOffAnswers = 0;
        endFileGet(task, fetch);
        task.completedChunks.insert(task.currentChunk);
        ++task.currentChunk;
        doDownloadChunk(&task);
        return true;
    }
    if (confirmation != AnswerCompleteness::Confirmation::Differs)
        return false;
    // The origin's file is shorter than the bytes on disk: they cannot be its beginning.
    if (task.file && task.file->resize(0))
        task.downloadedBytes = 0;
    task.unconfirmedEnd = -1;
    countUnusableAnswer(task, fetch);
    return true;
}

void DownloadManager::logFileAnswer(const DownloadTask &task)
{
    const qint64 bytes = std::max<qint64>(0, task.downloadedBytes - task.requestStartBytes);
    const qint64 durationMs = std::max<qint64>(1, task.requestTimer.elapsed());
    DiagnosticLogger::log(kCategory, QStringLiteral("info"), QStringLiteral("chunk_complete"),
                          {{QStringLiteral("lecture_fp"), DiagnosticLogger::fingerprint(task.lectureId)},
                           {QStringLiteral("bytes"), bytes},
                           {QStringLiteral("duration_ms"), durationMs},
                           {QStringLiteral("throughput_kib_s"), throughputKibPerSecond(bytes, durationMs)},
                           {QStringLiteral("retry_count"), task.retryCount}},
                          true);
}

void DownloadManager::endFileGet(DownloadTask &task, quorin::MediaFetch *fetch)
{
    task.reply = nullptr;
    task.answerRefused = false;
    fetch->deleteLater();
    closeFile(task);
}

void DownloadManager::failFileTransfer(DownloadTask &task, quorin::MediaFetch *fetch)
{
    const int status = fetch->httpStatus();
    const DownloadRetryRule::Verdict verdict = DownloadRetryRule::judge(*fetch);
    appendErrorBody(task.errorBody, *fetch);
    const QByteArray header = fetch->rawHeader(kErrorCodeHeader);
    QString classification = QStringLiteral("network");
    if (status == 403)
        classification = QStringLiteral("token_or_permission");
    else if (status == 404)
        classification = QStringLiteral("not_found");
    DiagnosticLogger::log(kCategory, QStringLiteral("warning"), QStringLiteral("chunk_failed"),
                          {{QStringLiteral("lecture_fp"), DiagnosticLogger::fingerprint(task.lectureId)},
                           {QStringLiteral("source"), QStringLiteral("cdn")},
                           {QStringLiteral("classification"), classification},
                           {QStringLiteral("status"), status},
                           {QStringLiteral("network_error"), int(fetch->networkError())},
                           {QStringLiteral("duration_ms"), task.requestTimer.elapsed()},
                           {QStringLiteral("retry_count"), task.retryCount}});
    endFileGet(task, fetch);

    const QString lectureId = task.lectureId;
    if (MediaNetworkPolicy::shouldRefreshAuthentication(status, task.errorBody, header, task.authRefreshed)) {
        task.authRefreshed = true;
        refreshSignIn(lectureId, [this](DownloadTask &retried) { doDownloadChunk(&retried); });
        return;
    }
    const bool denied = MediaNetworkPolicy::isExactCourseAccessDenied(task.errorBody, header);
    if (status == 404 || denied) {
        setPausedAndSave(task);
        failDownload(lectureId,
                     denied ? tr("You no longer have access to this course.")
                            : tr("The video source is unavailable."),
                     false);
        return;
    }
    if (endUnmendable(task, verdict))
        return;
    ++task.retryCount;
    retryLater(lectureId, false);
}

bool DownloadManager::endUnmendable(DownloadTask &task, DownloadRetryRule::Verdict verdict)
{
    if (verdict == DownloadRetryRule::Verdict::Retry)
        return false;
    if (verdict == DownloadRetryRule::Verdict::BrokenOff &&
        ++task.brokenOffAnswers < m_configuration.unusableAnswerLimit)
        return false;
    task.brokenOffAnswers = 0;
    // The other segment jobs would only fail the same way, or fill a download that cannot end.
    stopTask(task, unmendableMessage(verdict), false);
    return true;
}

QString DownloadManager::unmendableMessage(DownloadRetryRule::Verdict verdict)
{
    return verdict == DownloadRetryRule::Verdict::UnsupportedAddress
               ? tr("The download address is invalid or not supported.")
               : tr("The media server sent an answer this download cannot use.");
}

void DownloadManager::countUnusableAnswer(DownloadTask &task, quorin::MediaFetch *fetch)
{
    DiagnosticLogger::log(kCategory, QStringLiteral("warning"), QStringLiteral("chunk_failed"),
                          {{QStringLiteral("lecture_fp"), DiagnosticLogger::fingerprint(task.lectureId)},
                           {QStringLiteral("source"), QStringLiteral("cdn")},
                           {QStringLiteral("classification"), QStringLiteral("incomplete_answer")},
                           {QStringLiteral("status"), fetch->httpStatus()},
                           {QStringLiteral("network_error"), int(fetch->networkError())},
                           {QStringLiteral("duration_ms"), task.requestTimer.elapsed()},
                           {QStringLiteral("retry_count"), task.unusableAnswers}});
    endFileGet(task, fetch);
    const QString lectureId = task.lectureId;
    if (++task.unusableAnswers < m_configuration.unusableAnswerLimit) {
        retryLater(lectureId, false);
        return;
    }
    // The origin keeps answering with what cannot be the file: only a new download can help.
    task.damaged = true;
    setPausedAndSave(task);
    failDownload(lectureId, tr("The media server did not send the whole file. Download it again."), true);
}

// The file keeps exactly the bytes counted, so a resumed GET asks for the right range.
void DownloadManager::stopFileTransfer(DownloadTask &task, const QString &message)
{
    if (task.file)
        (void)task.file->resize(task.downloadedBytes);
    stopTask(task, message);
}

// Every resource must have its permanent copy before completion is reported; the ones that did
// not make it are fetched again at the next resume.
void DownloadManager::completeDownload(DownloadTask &task)
{
    const QStringList missing = m_configuration.cache->commitToPermanent(keys(task));
    if (!missing.isEmpty()) {
        for (int index = 0; index < task.resourceUrls.size(); ++index) {
            if (missing.contains(key(task, task.resourceUrls.at(index))))
                task.completedChunks.remove(index);
        }
        task.currentChunk = task.isHls ? int(task.completedChunks.size()) : 0;
        stopTask(task, failedToWriteMessage());
        return;
    }
    const QString lectureId = task.lectureId;
    const RecordsWrite written = saveMetadata();
    Q_EMIT downloadsChanged();
    Q_EMIT progressChanged(lectureId, 1.0);
    Q_EMIT downloadCompleted(lectureId);
    // Its files are whole and play; the list does not say so yet, and the next write that lands
    // will. After a quit first, the download reads as unfinished, and a resume finds its files.
    if (written != RecordsWrite::Written)
        failDownload(lectureId, recordsNotSavedMessage(written), true);
}

// HLS resources

void DownloadManager::scheduleDownload(DownloadTask *task)
{
    if (!task || task->paused || !task->isHls || task->totalChunks < 1 || !requireVault(*task))
        return;
    // Once a run, not after every resource: what the cache already holds completely counts as
    // done, from an earlier run or from playback's own copies. Asking the folder about every
    // missing resource after each one that arrives cost more than the network did.
    if (task->storedBytes < 0) {
        for (int index = 0; index < task->totalChunks; ++index) {
            if (task->completedChunks.contains(index) || task->activeJobs.count(index))
                continue;
            if (m_configuration.cache->exists(key(*task, task->resourceUrls.at(index))) &&
                commitResource(*task, index))
                task->completedChunks.insert(index);
        }
        measureStoredBytes(*task);
    }
    task->currentChunk = int(task->completedChunks.size());
    finishDownloadIfReady(task);
    if (task->paused || task->currentChunk >= task->totalChunks || !requireRoom(*task))
        return;

    bool refused = false;
    while (!task->paused && int(task->activeJobs.size()) < kMaximumJobsPerTask) {
        int next = -1;
        for (int index = 0; index < task->totalChunks; ++index) {
            if (!task->completedChunks.contains(index) && !task->activeJobs.count(index) &&
                !task->segmentsAwaitingRefresh.contains(index)) {
                next = index;
                break;
            }
        }
        if (next < 0)
            break;
        if (!m_configuration.transferCoordinator->tryAcquire(
                MediaTransferCoordinator::Priority::OfflineDownload)) {
            refused = true;
            break;
        }
        startResourceJob(task, next);
    }
    if (!refused || task->paused || !task->activeJobs.empty())
        return;
    const QString lectureId = task->lectureId;
    QTimer::singleShot(m_configuration.pollIntervalMs, this, [this, lectureId] {
        DownloadTask *found = findTask(lectureId);
        if (found && !found->paused && !isDownloaded(lectureId))
            scheduleDownload(found);
    });
}

void DownloadManager::startResourceJob(DownloadTask *task, int index)
{
    auto created = std::make_unique<DownloadResourceJob>();
    DownloadResourceJob *job = created.get();
    job->index = index;
    job->url = task->resourceUrls.at(index);
    job->retryCount = task->segmentRetries.value(index, 0);
    job->holdsPermit = true;
    // The plaintext is read straight into this room and never copied to a larger array that would
    // leave it behind unwiped.
    job->buffer.reserve(kJobBufferBytes);
    task->activeJobs[index] = std::move(created);

    const QString staging = m_configuration.cache->getTempPath(key(*task, job->url)) + kStagingInfix +
                            QUuid::createUuid().toString(QUuid::WithoutBraces);
    job->file = new QFile(staging);
    if (!job->file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered, ownerOnly())) {
        qWarning().noquote() << "DownloadManager: Failed to open a staging file for writing" << staging;
        stopTask(*task, failedToWriteMessage());
        return;
    }
    job->requestTimer.start();
    sendJobRequest(*task, job, QByteArray());
}

void DownloadManager::sendJobRequest(DownloadTask &task, DownloadResourceJob *job, const QByteArray &range)
{
    const QString lectureId = task.lectureId;
    quorin::MediaFetch *fetch =
        sendRequest(mediaRequest(job->url, MediaResourceKind::OfflineDownload, range));
    job->reply = fetch;
    connect(fetch, &quorin::MediaFetch::headReceived, this,
            [this, lectureId, job] { onJobHead(lectureId, job); });
    connect(fetch, &quorin::MediaFetch::readyRead, this,
            [this, lectureId, job] { onJobData(lectureId, job); });
    connect(fetch, &quorin::MediaFetch::finished, this,
            [this, lectureId, job] { onJobFinished(lectureId, job); });
    fetch->start();
}

// Asks the origin whether anything follows what the job holds: a body that ended with its
// connection is whole only when nothing does.
void DownloadManager::confirmJobEnd(DownloadTask &task, DownloadResourceJob *job)
{
    if (quorin::MediaFetch *fetch = std::exchange(job->reply, nullptr)) {
        disconnect(fetch, nullptr, this, nullptr);
        fetch->deleteLater();
    }
    job->confirming = true;
    sendJobRequest(task, job, "bytes=" + QByteArray::number(job->bytesWritten) + '-');
}

// The final answer's head. An answer to a confirmation is judged at once and its body never
// taken, but for the rest of a body that was cut. A part must name where it starts, and start
// where the job stands; one that does not is refused before a byte of it is written.
void DownloadManager::onJobHead(const QString &lectureId, DownloadResourceJob *job)
{
    DownloadTask *found = findTask(lectureId);
    if (!found || !isLiveJob(*found, job) || !job->reply)
        return;
    const quorin::MediaFetch &fetch = *job->reply;
    const int status = fetch.httpStatus();
    const QByteArray range = fetch.rawHeader("Content-Range");
    // An error answer to a confirmation ends as any failed transfer does, its body kept.
    if (job->confirming && (status < 400 || status == 416)) {
        switch (AnswerCompleteness::confirm(status, range, fetch.rawHeader("Content-Length"),
                                            job->bytesWritten)) {
        case AnswerCompleteness::Confirmation::Whole:
            endJobTransfer(job);
            publishJob(*found, job);
            return;
        case AnswerCompleteness::Confirmation::Continues:
            job->confirming = false;
            break;
        case AnswerCompleteness::Confirmation::Differs:
            endJobTransfer(job);
            failJob(*found, job, status, QByteArray());
            return;
        case AnswerCompleteness::Confirmation::Unknown:
            // A whole body again, of no length: the origin ignores ranges and lengths, and only a
            // second whole body of the same size tells, so the resource is fetched again.
            endJobTransfer(job);
            if (status == 200) {
                if (found->segmentUnconfirmedEnds.value(job->index, -1) == job->bytesWritten) {
                    publishJob(*found, job);
                    return;
                }
                found->segmentUnconfirmedEnds.insert(job->index, job->bytesWritten);
            }
            failJob(*found, job, status, QByteArray());
            return;
        }
    }
    if (status >= 400)
        return;
    if (status == 206 && AnswerCompleteness::rangeStart(range) != job->bytesWritten) {
        refuseJobAnswer(*found, job);
        return;
    }
    job->answerStart = job->bytesWritten;
    job->closeDelimited = framingOf(fetch) == AnswerCompleteness::Framing::Close;
    const qint64 length = announcedLength(fetch);
    if (status == 206)
        job->declaredTotal =
            AnswerCompleteness::rangeTotal(range) > 0 ? AnswerCompleteness::rangeTotal(range) : -1;
    else if (length >= 0 && job->answerStart == 0)
        job->declaredTotal = length;
}

void DownloadManager::refuseJobAnswer(DownloadTask &task, DownloadResourceJob *job)
{
    const int status = job->reply->httpStatus();
    endJobTransfer(job);
    failJob(task, job, status, QByteArray());
}

// The job's request ends here, quietly: nothing of it reaches the handlers.
void DownloadManager::endJobTransfer(DownloadResourceJob *job)
{
    quorin::MediaFetch *fetch = std::exchange(job->reply, nullptr);
    if (!fetch)
        return;
    disconnect(fetch, nullptr, this, nullptr);
    fetch->abort();
    fetch->deleteLater();
}

bool DownloadManager::isLiveJob(const DownloadTask &task, const DownloadResourceJob *job) const
{
    return std::any_of(task.activeJobs.cbegin(), task.activeJobs.cend(),
                       [job](const auto &entry) { return entry.second.get() == job; });
}

void DownloadManager::onJobData(const QString &lectureId, DownloadResourceJob *job)
{
    DownloadTask *found = findTask(lectureId);
    if (!found || !isLiveJob(*found, job) || !job->reply)
        return;
    quorin::MediaFetch *fetch = job->reply;
    if (fetch->httpStatus() >= 400) {
        appendErrorBody(job->errorBody, *fetch);
        return;
    }
    if (job->ttfbMs == -1 && fetch->bytesAvailable() > 0)
        job->ttfbMs = job->requestTimer.elapsed();
    WriteFailure failure = WriteFailure::None;
    if (!takeJobData(found, job, &failure))
        stopTask(*found, writeFailureMessage(*found, failure));
}

// Everything the answer holds now, into the job's buffer, written out a block at a time.
bool DownloadManager::takeJobData(DownloadTask *task, DownloadResourceJob *job, WriteFailure *failure)
{
    quorin::MediaFetch *fetch = job->reply;
    while (fetch->bytesAvailable() > 0) {
        const qsizetype held = job->buffer.size();
        job->buffer.resize(kJobBufferBytes);
        const qint64 read = fetch->read(job->buffer.data() + held, kJobBufferBytes - held);
        job->buffer.resize(held + std::max<qint64>(0, read));
        if (read <= 0)
            break;
        if (job->buffer.size() >= kJobFlushBytes && !flushJobBuffer(task, job, failure))
            return false;
    }
    return true;
}

bool DownloadManager::flushJobBuffer(DownloadTask *task, DownloadResourceJob *job, WriteFailure *failure)
{
    if (!task || !job || !job->file || job->buffer.isEmpty())
        return true;
    const QByteArray itemIv = CryptoManager::itemIv(task->iv, job->url);
    QElapsedTimer timer;
    timer.start();
    const qint64 size = job->buffer.size();
    // In place, in the room reserved when the job began: the plaintext is gone the moment its
    // cipher text is there, and no larger copy is left behind.
    const bool encrypted = CryptoManager::instance()->transformInto(
        job->buffer.constData(), job->buffer.data(), size, job->bytesWritten, itemIv);
    job->encryptionMs += timer.restart();
    if (!encrypted) {
        wipe(job->buffer);
        if (failure)
            *failure = WriteFailure::Vault;
        return false;
    }
    const int error = writeBlock(*job->file, job->buffer);
    job->diskWriteMs += timer.elapsed();
    wipe(job->buffer);
    if (error != 0) {
        if (failure)
            *failure = isOutOfSpace(error) ? WriteFailure::NoSpace : WriteFailure::Disk;
        return false;
    }
    job->bytesWritten += size;
    return true;
}

void DownloadManager::onJobFinished(const QString &lectureId, DownloadResourceJob *job)
{
    DownloadTask *found = findTask(lectureId);
    if (!found || !isLiveJob(*found, job) || !job->reply)
        return;
    quorin::MediaFetch *fetch = job->reply;
    const int status = fetch->httpStatus();
    const QByteArray header = fetch->rawHeader(kErrorCodeHeader);
    const bool completed = fetch->ending() == quorin::MediaFetch::Ending::Completed;
    // A confirmation that ended without a head that could be judged confirms nothing.
    if (job->confirming) {
        appendErrorBody(job->errorBody, *fetch);
        failJob(*found, job, status, header);
        return;
    }
    if (status >= 400) {
        appendErrorBody(job->errorBody, *fetch);
    } else if (completed) {
        WriteFailure failure = WriteFailure::None;
        if (!takeJobData(found, job, &failure) || !flushJobBuffer(found, job, &failure)) {
            stopTask(*found, writeFailureMessage(*found, failure));
            return;
        }
    }
    if (!completed || !isSuccessStatus(status) || job->bytesWritten < 1) {
        failJob(*found, job, status, header);
        return;
    }
    switch (resourceEnd(*job)) {
    case ResourceEnd::Whole:
        publishJob(*found, job);
        return;
    case ResourceEnd::Unconfirmed:
        confirmJobEnd(*found, job);
        return;
    case ResourceEnd::Short:
        failJob(*found, job, status, header);
        return;
    }
}

// What the job holds once an answer ended cleanly. A declared size must be met exactly; with
// none, a chunked body's end is its end, while a body that ended with its connection, or a
// declared size not yet reached by such a body, waits for the origin to confirm what follows.
DownloadManager::ResourceEnd DownloadManager::resourceEnd(const DownloadResourceJob &job)
{
    if (job.declaredTotal >= 0) {
        if (job.bytesWritten == job.declaredTotal)
            return ResourceEnd::Whole;
        return job.closeDelimited && job.bytesWritten < job.declaredTotal &&
                       job.bytesWritten > job.answerStart
                   ? ResourceEnd::Unconfirmed
                   : ResourceEnd::Short;
    }
    return job.closeDelimited ? ResourceEnd::Unconfirmed : ResourceEnd::Whole;
}

void DownloadManager::failJob(DownloadTask &task, DownloadResourceJob *job, int status,
                              const QByteArray &header)
{
    const QString staging = job->file ? job->file->fileName() : QString();
    if (job->file)
        job->file->close();
    QFile::remove(staging);
    jobFailed(task, job, status, header);
}

void DownloadManager::publishJob(DownloadTask &task, DownloadResourceJob *job)
{
    const QString staging = job->file ? job->file->fileName() : QString();
    if (job->file)
        job->file->close();
    QElapsedTimer publication;
    publication.start();
    // Straight to the permanent copy: a download keeps its own account of the room it needs, and
    // a temporary copy could be evicted before the lecture is whole. The cache consumes the
    // staging file either way.
    const bool published = m_configuration.cache->publishPermanentFile(key(task, job->url), staging);
    job->cachePublicationMs = publication.elapsed();
    if (!published) {
        stopTask(task, failedToWriteMessage());
        return;
    }
    task.segmentUnconfirmedEnds.remove(job->index);
    jobSucceeded(task, job);
}

void DownloadManager::measureStoredBytes(DownloadTask &task)
{
    qint64 stored = 0;
    for (const int index : std::as_const(task.completedChunks))
        stored +=
            QFileInfo(m_configuration.cache->getPermanentPath(key(task, task.resourceUrls.at(index)))).size();
    task.storedBytes = stored;
}

void DownloadManager::jobSucceeded(DownloadTask &task, DownloadResourceJob *job)
{
    const int index = job->index;
    task.completedChunks.insert(index);
    task.segmentRetries.remove(index);
    task.brokenOffAnswers = 0;
    task.currentChunk = int(task.completedChunks.size());
    task.bytesThisRun += job->bytesWritten;
    task.storedBytes = std::max<qint64>(0, task.storedBytes) + job->bytesWritten;
    if (!task.throughputTimer.isValid()) {
        task.throughputTimer.start();
    } else if (task.throughputTimer.elapsed() >= kThroughputPeriodMs) {
        const qint64 durationMs = std::max<qint64>(1, task.throughputTimer.restart());
        logThroughput(task, durationMs, int(task.activeJobs.size()));
    }
    DiagnosticLogger::log(kCategory, QStringLiteral("info"), QStringLiteral("chunk_complete"),
                          {{QStringLiteral("lecture_fp"), DiagnosticLogger::fingerprint(task.lectureId)},
                           {QStringLiteral("bytes"), job->bytesWritten},
                           {QStringLiteral("duration_ms"), std::max<qint64>(1, job->requestTimer.elapsed())},
                           {QStringLiteral("ttfb_ms"), job->ttfbMs},
                           {QStringLiteral("encryption_ms"), job->encryptionMs},
                           {QStringLiteral("disk_write_ms"), job->diskWriteMs},
                           {QStringLiteral("cache_publication_ms"), job->cachePublicationMs},
                           {QStringLiteral("retry_count"), job->retryCount}},
                          true);
    cleanupJob(&task, job);
    Q_EMIT progressChanged(task.lectureId, double(task.currentChunk) / double(task.totalChunks));
    scheduleMetadataSave();
    scheduleDownload(&task);
}

void DownloadManager::jobFailed(DownloadTask &task, DownloadResourceJob *job, int status,
                                const QByteArray &header)
{
    const int index = job->index;
    const DownloadRetryRule::Verdict verdict =
        job->reply ? DownloadRetryRule::judge(*job->reply) : DownloadRetryRule::Verdict::Retry;
    const bool denied = MediaNetworkPolicy::isExactCourseAccessDenied(job->errorBody, header);
    const bool refresh = MediaNetworkPolicy::shouldRefreshAuthentication(
        status, job->errorBody, header, task.segmentAuthRefreshed.contains(index));
    QString classification = QStringLiteral("network");
    if (denied)
        classification = QStringLiteral("course_access_denied");
    else if (status == 401 || status == 403)
        classification = QStringLiteral("authentication_or_provider");
    else if (status == 404)
        classification = QStringLiteral("not_found");
    DiagnosticLogger::log(kCategory, QStringLiteral("warning"), QStringLiteral("chunk_failed"),
                          {{QStringLiteral("lecture_fp"), DiagnosticLogger::fingerprint(task.lectureId)},
                           {QStringLiteral("classification"), classification},
                           {QStringLiteral("status"), status},
                           {QStringLiteral("duration_ms"), std::max<qint64>(1, job->requestTimer.elapsed())},
                           {QStringLiteral("retry_count"), job->retryCount}});
    task.segmentRetries[index] = job->retryCount + 1;
    if (refresh)
        task.segmentAuthRefreshed.insert(index);
    cleanupJob(&task, job);

    const QString lectureId = task.lectureId;
    if (refresh) {
        // Asked again with the old sign-in it would only be refused again.
        task.segmentsAwaitingRefresh.insert(index);
        refreshSignIn(lectureId, [this, index](DownloadTask &retried) {
            retried.segmentsAwaitingRefresh.remove(index);
            scheduleDownload(&retried);
        });
        return;
    }
    if (status == 404 || denied) {
        setPausedAndSave(task);
        failDownload(lectureId,
                     denied ? tr("You no longer have access to this course.")
                            : tr("The video source is unavailable."),
                     false);
        return;
    }
    if (endUnmendable(task, verdict))
        return;
    retryLater(lectureId, true);
}

void DownloadManager::cleanupJob(DownloadTask *task, DownloadResourceJob *job)
{
    if (!job)
        return;
    std::unique_ptr<DownloadResourceJob> owned;
    if (task) {
        const auto found = task->activeJobs.find(job->index);
        if (found != task->activeJobs.end() && found->second.get() == job) {
            owned = std::move(found->second);
            task->activeJobs.erase(found);
        }
    }
    if (quorin::MediaFetch *fetch = std::exchange(job->reply, nullptr)) {
        disconnect(fetch, nullptr, this, nullptr);
        fetch->deleteLater();
    }
    if (job->file) {
        job->file->close();
        delete std::exchange(job->file, nullptr);
    }
    if (job->holdsPermit) {
        m_configuration.transferCoordinator->release(MediaTransferCoordinator::Priority::OfflineDownload);
        job->holdsPermit = false;
    }
    job->buffer.fill('\0');
}

void DownloadManager::finishDownloadIfReady(DownloadTask *task)
{
    if (!task || task->currentChunk < task->totalChunks || !task->activeJobs.empty())
        return;
    if (task->hlsMediaSegments > 0) {
        if (task->bytesThisRun >= 1 && task->throughputTimer.isValid())
            logThroughput(*task, std::max<qint64>(1, task->throughputTimer.elapsed()), 0);
        completeDownload(*task);
        return;
    }
    task->damaged = true;
    setPausedAndSave(*task);
    failDownload(task->lectureId, tr("Downloaded video data is incomplete. Download it again."), true);
}

// Each resource becomes permanent as soon as it is in: a temporary copy may be evicted at any
// publish, and a lecture larger than the temporary budget could never hold all of them at once.
bool DownloadManager::commitResource(DownloadTask &task, int index)
{
    return m_configuration.cache->commitToPermanent({key(task, task.resourceUrls.at(index))}).isEmpty();
}

void DownloadManager::logThroughput(DownloadTask &task, qint64 durationMs, int activeJobs)
{
    DiagnosticLogger::log(
        kCategory, QStringLiteral("info"), QStringLiteral("throughput_summary"),
        {{QStringLiteral("lecture_fp"), DiagnosticLogger::fingerprint(task.lectureId)},
         {QStringLiteral("bytes"), task.bytesThisRun},
         {QStringLiteral("duration_ms"), durationMs},
         {QStringLiteral("throughput_kib_s"), throughputKibPerSecond(task.bytesThisRun, durationMs)},
         {QStringLiteral("active_jobs"), activeJobs}});
    task.bytesThisRun = 0;
}

// Repairing a damaged download

DownloadTask *DownloadManager::findDamagedTask(const QString &lectureId)
{
    DownloadTask *found = findTask(lectureId);
    return found && found->damaged ? found : nullptr;
}

void DownloadManager::failQualityResolution(const QString &lectureId, const QString &message, bool retryable)
{
    Q_EMIT damagedQualityResolutionFailed(
        lectureId,
        AppFailure::local(QStringLiteral("DOWNLOAD_QUALITY_FAILED"), message, kCategory, retryable));
}

void DownloadManager::logQualityResult(const QString &lectureId, const QString &source, qsizetype choices)
{
    DiagnosticLogger::log(kCategory, QStringLiteral("info"), QStringLiteral("quality_resolution_result"),
                          {{QStringLiteral("lecture_fp"), DiagnosticLogger::fingerprint(lectureId)},
                           {QStringLiteral("source"), source},
                           {QStringLiteral("choices"), qint64(choices)}});
}

quorin::MediaFetch *DownloadManager::fetchRepairPlaylist(const QString &url)
{
    quorin::MediaFetch *fetch = sendRequest(mediaRequest(url, MediaResourceKind::Playlist));
    // One byte past what the parser accepts: a longer answer is refused without being held.
    fetch->setAnswerLimit(HlsManifest::MaximumPlaylistBytes + 1);
    return fetch;
}

void DownloadManager::resolveDamagedDownloadQualities(const QString &lectureId)
{
    DownloadTask *found = findDamagedTask(lectureId);
    if (!found) {
        failQualityResolution(lectureId, tr("The damaged download no longer exists."), false);
        return;
    }
    // A repair ends in a new download, which the list could not keep yet.
    if (!m_recordsState.writable()) {
        failQualityResolution(lectureId, recordsRefusalMessage(), true);
        return;
    }
    if (const RecordsWrite written = saveMetadata(); written != RecordsWrite::Written) {
        failQualityResolution(lectureId, recordsNotSavedMessage(written), true);
        return;
    }
    DiagnosticLogger::log(kCategory, QStringLiteral("info"), QStringLiteral("quality_resolution_started"),
                          {{QStringLiteral("lecture_fp"), DiagnosticLogger::fingerprint(lectureId)}});

    QVariantList stored = normalizeQualityChoices(found->qualityChoices);
    if (!found->masterUrl.isEmpty()) {
        const QString masterUrl = found->masterUrl;
        stored.removeIf([&masterUrl](const QVariant &choice) {
            return choice.toMap().value(QStringLiteral("url")).toString() == masterUrl;
        });
    }
    if (!stored.isEmpty()) {
        logQualityResult(lectureId, QStringLiteral("persisted"), stored.size());
        Q_EMIT damagedQualitiesReady(lectureId, stored, found->masterUrl);
        return;
    }
    // A file (an MP4, a document) has one form: the one it was downloaded from.
    if (!found->isHls && !found->url.isEmpty() && !isHlsUrl(found->url)) {
        logQualityResult(lectureId, QStringLiteral("original_file"), 1);
        Q_EMIT damagedQualitiesReady(lectureId, originalChoice(found->url), found->masterUrl);
        return;
    }

    const QString playlistUrl = found->masterUrl.isEmpty() ? found->url : found->masterUrl;
    if (playlistUrl.isEmpty()) {
        resolveFromCourseMetadata(lectureId, false);
        return;
    }
    quorin::MediaFetch *fetch = fetchRepairPlaylist(playlistUrl);
    connect(fetch, &quorin::MediaFetch::finished, this, [this, lectureId, fetch, playlistUrl] {
        onQualityPlaylistFinished(lectureId, fetch, playlistUrl);
    });
    fetch->start();
}

void DownloadManager::onQualityPlaylistFinished(const QString &lectureId, quorin::MediaFetch *fetch,
                                                const QString &playlistUrl)
{
    const bool failed =
        fetch->ending() != quorin::MediaFetch::Ending::Completed || !isSuccessStatus(fetch->httpStatus());
    const QByteArray body = failed ? QByteArray() : fetch->readAll();
    fetch->deleteLater();
    DownloadTask *found = findDamagedTask(lectureId);
    if (!found)
        return;
    if (failed) {
        resolveFromCourseMetadata(lectureId, false);
        return;
    }
    const HlsManifest::Result parsed = HlsManifest::parse(body, QUrl(playlistUrl));
    if (!parsed.valid) {
        resolveFromCourseMetadata(lectureId, false);
        return;
    }
    if (!parsed.master) {
        resolveFromCourseMetadata(lectureId, true);
        return;
    }
    QVariantList variants;
    for (const HlsVariant &variant : parsed.variants) {
        variants.append(QVariantMap{{QStringLiteral("label"), variant.label},
                                    {QStringLiteral("url"), variant.url.toString()},
                                    {QStringLiteral("fileSizeBytes"), qint64(0)},
                                    {QStringLiteral("sizeKnown"), false}});
    }
    const QVariantList choices = normalizeQualityChoices(variants);
    if (choices.isEmpty()) {
        resolveFromCourseMetadata(lectureId, false);
        return;
    }
    found->masterUrl = playlistUrl;
    found->qualityChoices = choices;
    saveMetadata();
    logQualityResult(lectureId, QStringLiteral("master"), choices.size());
    Q_EMIT damagedQualitiesReady(lectureId, choices, playlistUrl);
}

QVariantList DownloadManager::originalChoice(const QString &url)
{
    return {QVariantMap{{QStringLiteral("label"), tr("Original")},
                        {QStringLiteral("url"), url},
                        {QStringLiteral("fileSizeBytes"), qint64(0)},
                        {QStringLiteral("sizeKnown"), false}}};
}

void DownloadManager::resolveFromCourseMetadata(const QString &lectureId, bool allowOriginal)
{
    DownloadTask *found = findDamagedTask(lectureId);
    if (!found)
        return;
    // The id goes into the path as one segment: raw, an id holding "/", "?" or "#" would send the
    // bearer-authorised request to another endpoint. An id that cannot be a segment counts as none.
    const QString courseSegment = quorin::RestPath::segment(found->courseId);
    NetworkManager *network = m_configuration.networkManager;
    if (courseSegment.isEmpty() || !network) {
        if (allowOriginal)
            Q_EMIT damagedQualitiesReady(lectureId, originalChoice(found->url), found->masterUrl);
        else
            failQualityResolution(lectureId, unresolvedQualityMessage(), true);
        return;
    }
    const QString rememberedUrl = found->url;
    QPointer<DownloadManager> self(this);
    network->sendRequestDetailed(
        NetworkManager::HttpMethod::Get, QStringLiteral("courses/") + courseSegment, QJsonObject(),
        [self, lectureId, rememberedUrl, allowOriginal](const QJsonDocument &document,
                                                        const NetworkFailure &failure) {
            if (!self)
                return;
            const bool requestFailed = failure.httpStatus != 0 || failure.networkError != 0 ||
                                       !failure.failure.code.isEmpty() || !failure.message.isEmpty();
            self->takeCourseMetadata(lectureId, rememberedUrl, allowOriginal,
                                     requestFailed ? QJsonDocument() : document, requestFailed);
        });
}

void DownloadManager::takeCourseMetadata(const QString &lectureId, const QString &rememberedUrl,
                                         bool allowOriginal, const QJsonDocument &document,
                                         bool requestFailed)
{
    DownloadTask *found = findDamagedTask(lectureId);
    if (!found)
        return;
    QVariantList choices;
    QString source = QStringLiteral("course_metadata");
    if (!requestFailed && document.isObject()) {
        const QString base = found->masterUrl.isEmpty() ? rememberedUrl : found->masterUrl;
        choices = normalizeQualityChoices(
            findLectureRenditions(QJsonValue(document.object()), lectureId, QUrl(base)));
    }
    if (choices.isEmpty() && allowOriginal) {
        choices = originalChoice(rememberedUrl);
        source = QStringLiteral("inferred_media_playlist");
    }
    if (choices.isEmpty()) {
        DiagnosticLogger::log(
            kCategory, QStringLiteral("warning"), QStringLiteral("quality_resolution_failed"),
            {{QStringLiteral("lecture_fp"), DiagnosticLogger::fingerprint(lectureId)},
             {QStringLiteral("classification"),
              requestFailed ? QStringLiteral("course_lookup") : QStringLiteral("no_rendition")}});
        failQualityResolution(lectureId, unresolvedQualityMessage(), true);
        return;
    }
    found->qualityChoices = choices;
    saveMetadata();
    logQualityResult(lectureId, source, choices.size());
    Q_EMIT damagedQualitiesReady(lectureId, choices, found->masterUrl);
}

QString DownloadManager::unresolvedQualityMessage()
{
    return tr("No downloadable video quality could be resolved. The damaged download was preserved.");
}

namespace {

QString idText(const QJsonValue &id)
{
    if (id.isString())
        return id.toString();
    if (id.isDouble())
        return QVariant(id.toVariant()).toString();
    return {};
}

QVariantList renditionEntries(const QJsonArray &renditions, const QUrl &baseUrl)
{
    QVariantList entries;
    for (const QJsonValue &value : renditions) {
        const QJsonObject rendition = value.toObject();
        const QString key = rendition.value(QLatin1String("hlsPlaylistKey")).toString();
        if (key.isEmpty())
            continue;
        const QString url = baseUrl.isValid() ? baseUrl.resolved(QUrl(key)).toString() : QUrl(key).toString();
        const QJsonValue quality = rendition.value(QLatin1String("quality"));
        const QString label =
            (quality.isUndefined() ? QString() : quality.toVariant().toString()) + QLatin1Char('p');
        const QJsonValue bytes = rendition.value(QLatin1String("fileSizeBytes"));
        QVariantMap entry{{QStringLiteral("label"), label}, {QStringLiteral("url"), url}};
        const QVariant size =
            bytes.isDouble() ? bytes.toVariant() : rendition.value(QLatin1String("mp4FileSize")).toVariant();
        if (size.isValid() && !size.isNull())
            entry.insert(QStringLiteral("fileSizeBytes"), size);
        entries.append(entry);
    }
    return entries;
}

} // namespace

QVariantList DownloadManager::findLectureRenditions(const QJsonValue &value, const QString &lectureId,
                                                    const QUrl &baseUrl)
{
    if (value.isArray()) {
        for (const QJsonValue &element : value.toArray()) {
            QVariantList found = findLectureRenditions(element, lectureId, baseUrl);
            if (!found.isEmpty())
                return found;
        }
        return {};
    }
    if (!value.isObject())
        return {};
    const QJsonObject object = value.toObject();
    if (object.contains(QLatin1String("id")) && idText(object.value(QLatin1String("id"))) == lectureId)
        return renditionEntries(object.value(QLatin1String("videoRenditions")).toArray(), baseUrl);
    // QJsonObject keeps its members sorted by key, so this is the ascending key order.
    for (auto member = object.begin(); member != object.end(); ++member) {
        QVariantList found = findLectureRenditions(member.value(), lectureId, baseUrl);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

void DownloadManager::replaceDamagedDownload(const QString &lectureId, const QString &mediaUrl,
                                             const QVariantList &qualityChoices)
{
    replaceDamagedDownload(lectureId, mediaUrl, qualityChoices, QString());
}

void DownloadManager::replaceDamagedDownload(const QString &lectureId, const QString &mediaUrl,
                                             const QVariantList &qualityChoices, const QString &masterUrl)
{
    DownloadTask *damaged = findDamagedTask(lectureId);
    if (!damaged || !requireSavedRecords(lectureId))
        return;
    if (!isHlsUrl(mediaUrl)) {
        // A damaged file is fetched again whole; there is no playlist to check first.
        if (!damaged->isHls && !mediaUrl.trimmed().isEmpty())
            replaceDamagedFile(*damaged, mediaUrl, qualityChoices, masterUrl);
        else
            failDownload(lectureId, tr("The selected video quality is not a media playlist."), true);
        return;
    }
    DiagnosticLogger::log(kCategory, QStringLiteral("info"), QStringLiteral("replacement_preflight_started"),
                          {{QStringLiteral("lecture_fp"), DiagnosticLogger::fingerprint(lectureId)},
                           {QStringLiteral("rendition_fp"), DiagnosticLogger::fingerprint(mediaUrl)}});
    quorin::MediaFetch *fetch = fetchRepairPlaylist(mediaUrl);
    connect(fetch, &quorin::MediaFetch::finished, this,
            [this, lectureId, fetch, mediaUrl, qualityChoices, masterUrl] {
                onPreflightFinished(lectureId, fetch, mediaUrl, qualityChoices, masterUrl);
            });
    fetch->start();
}

void DownloadManager::onPreflightFinished(const QString &lectureId, quorin::MediaFetch *fetch,
                                          const QString &mediaUrl, const QVariantList &qualityChoices,
                                          const QString &masterUrl)
{
    const int status = fetch->httpStatus();
    const bool failed = fetch->ending() != quorin::MediaFetch::Ending::Completed || !isSuccessStatus(status);
    const QByteArray body = failed ? QByteArray() : fetch->readAll();
    fetch->deleteLater();
    DownloadTask *found = findDamagedTask(lectureId);
    if (!found)
        return;
    QString classification;
    HlsManifest::Result parsed;
    if (failed) {
        classification = QStringLiteral("network");
    } else {
        parsed = HlsManifest::parse(body, QUrl(mediaUrl));
        if (!parsed.valid)
            classification = QStringLiteral("invalid_playlist");
        else if (parsed.master)
            classification = QStringLiteral("master_playlist");
    }
    if (!classification.isEmpty()) {
        DiagnosticLogger::log(kCategory, QStringLiteral("warning"),
                              QStringLiteral("replacement_preflight_failed"),
                              {{QStringLiteral("lecture_fp"), DiagnosticLogger::fingerprint(lectureId)},
                               {QStringLiteral("classification"), classification},
                               {QStringLiteral("status"), qint64(status)}});
        failDownload(lectureId,
                     classification == QLatin1String("master_playlist")
                         ? tr("Select a specific video quality, not Auto.")
                         : tr("The selected video quality could not be validated. The damaged download was "
                              "preserved."),
                     true);
        return;
    }
    // Deleting first and then finding the vault not ready would lose the damaged data with no
    // replacement started: the damaged task stays until the new one can really begin.
    if (!canDownload()) {
        failDownload(lectureId, offlineDownloadsUnavailableReason(), true);
        return;
    }
    const QString courseId = found->courseId;
    const QString courseTitle = found->courseTitle;
    const QString title = found->title;
    const QString type = found->type;
    const bool watermarkEnabled = found->watermarkEnabled;
    const QString newMasterUrl = masterUrl.isEmpty() ? found->masterUrl : masterUrl;
    const QVariantList choices =
        normalizeQualityChoices(qualityChoices.isEmpty() ? found->qualityChoices : qualityChoices);
    DiagnosticLogger::log(kCategory, QStringLiteral("info"),
                          QStringLiteral("replacement_preflight_succeeded"),
                          {{QStringLiteral("lecture_fp"), DiagnosticLogger::fingerprint(lectureId)},
                           {QStringLiteral("segments"), qint64(parsed.resources.size())}});
    if (!removeDownload(lectureId, Change::Download))
        return;
    Q_EMIT replacementStarted(lectureId);
    beginDownload(courseId, lectureId, mediaUrl, title, type, newMasterUrl, choices, courseTitle,
                  watermarkEnabled, false);
}

void DownloadManager::replaceDamagedFile(DownloadTask &damaged, const QString &url,
                                         const QVariantList &qualityChoices, const QString &masterUrl)
{
    const QString lectureId = damaged.lectureId;
    // Deleting first and then finding the vault not ready would lose the damaged data with no
    // replacement started.
    if (!canDownload()) {
        failDownload(lectureId, offlineDownloadsUnavailableReason(), true);
        return;
    }
    const QString courseId = damaged.courseId;
    const QString courseTitle = damaged.courseTitle;
    const QString title = damaged.title;
    const QString type = damaged.type;
    const bool watermarkEnabled = damaged.watermarkEnabled;
    const bool isShareable = damaged.isShareable;
    const QString newMasterUrl = masterUrl.isEmpty() ? damaged.masterUrl : masterUrl;
    const QVariantList choices =
        normalizeQualityChoices(qualityChoices.isEmpty() ? damaged.qualityChoices : qualityChoices);
    DiagnosticLogger::log(kCategory, QStringLiteral("info"), QStringLiteral("replacement_file_started"),
                          {{QStringLiteral("lecture_fp"), DiagnosticLogger::fingerprint(lectureId)},
                           {QStringLiteral("rendition_fp"), DiagnosticLogger::fingerprint(url)}});
    if (!removeDownload(lectureId, Change::Download))
        return;
    Q_EMIT replacementStarted(lectureId);
    beginDownload(courseId, lectureId, url.trimmed(), title, type, newMasterUrl, choices, courseTitle,
                  watermarkEnabled, isShareable);
}

void DownloadManager::cancelDamagedReplacement(const QString &lectureId)
{
    DiagnosticLogger::log(kCategory, QStringLiteral("info"), QStringLiteral("replacement_cancelled"),
                          {{QStringLiteral("lecture_fp"), DiagnosticLogger::fingerprint(lectureId)}});
}

// Offline documents

QByteArray DownloadManager::decryptOfflinePdfData(const QString &lectureId)
{
    return decryptOfflinePdfData(lectureId, nullptr);
}

QByteArray DownloadManager::decryptOfflinePdfData(const QString &lectureId, QString *errorMessage)
{
    return offlinePdfRead(lectureId)(errorMessage);
}

DownloadManager::OfflinePdfRead DownloadManager::offlinePdfRead(const QString &lectureId) const
{
    const auto failing = [](const QString &message) {
        return [message](QString *errorMessage) {
            if (errorMessage)
                *errorMessage = message;
            return QByteArray();
        };
    };
    const DownloadTask *found = task(lectureId);
    if (!found || found->resourceUrls.isEmpty())
        return failing(tr("Offline document metadata is missing."));
    const QString url = found->resourceUrls.constFirst();
    const QString cacheKey = key(*found, url);
    if (!m_configuration.cache->isPermanent(cacheKey))
        return failing(tr("Offline document data is incomplete."));
    // Copies only: the task may change or go while the reading runs elsewhere.
    return [path = m_configuration.cache->getPermanentPath(cacheKey),
            iv = CryptoManager::itemIv(found->iv, url), failing](QString *errorMessage) {
        const auto fail = [errorMessage, failing](const QString &message) {
            return failing(message)(errorMessage);
        };
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return fail(tr("Offline document data could not be opened."));
        QByteArray content = file.readAll();
        file.close();
        if (content.isEmpty())
            return fail(tr("Offline document data is empty."));
        QByteArray plain = CryptoManager::instance()->processChunk(content, 0, iv);
        wipe(content);
        // Only a signature wholly inside the first 1024 bytes counts.
        const QByteArray head =
            QByteArray::fromRawData(plain.constData(), qMin<qsizetype>(plain.size(), 1024));
        if (!head.contains("%PDF-")) {
            wipe(plain);
            return fail(tr("Offline document data is corrupt or cannot be decrypted."));
        }
        return plain;
    };
}
