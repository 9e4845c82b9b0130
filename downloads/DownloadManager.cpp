#include "downloads/DownloadManager.h"

#include "app/DiagnosticLogger.h"
#include "app/PreferencesStore.h"
#include "downloads/DownloadRecord.h"
#include "media/CryptoManager.h"
#include "media/MediaTransferCoordinator.h"
#include "media/ResourceCache.h"
#include "net/HardwareCrypto.h"
#include "net/NetworkManager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QTimer>
#include <atomic>

namespace {

const QString kRecordsKey = QStringLiteral("OfflineDownloads");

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
    , m_store(quorin::PreferencesStore::open())
{
    loadMetadata();
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(m_configuration.saveIntervalMs);
    connect(m_saveTimer, &QTimer::timeout, this, &DownloadManager::saveMetadata);
    connectSources();
}

DownloadManager::~DownloadManager()
{
    DownloadManager *self = this;
    processWideManager.compare_exchange_strong(self, nullptr);
    if (m_saveTimer->isActive()) {
        m_saveTimer->stop();
        saveMetadata();
    }
    for (const auto &[lectureId, task] : m_tasks) {
        task->activeJobs.clear();
        if (task->reply) {
            task->reply->abort();
            task->reply->deleteLater();
        }
        delete task->file;
    }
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
    if (!manager || !manager->m_saveTimer->isActive())
        return;
    manager->m_saveTimer->stop();
    manager->saveMetadata();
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

void DownloadManager::saveMetadata()
{
    if (m_recordsUnreadable) {
        qWarning() << "Offline download records not written: the stored records could not be read";
        return;
    }
    QJsonArray records;
    for (const auto &[lectureId, task] : m_tasks)
        records.append(DownloadRecord::write(*task));
    m_store->setValue(kRecordsKey, QString::fromUtf8(QJsonDocument(records).toJson(QJsonDocument::Compact)));
    m_store->sync();
}

void DownloadManager::scheduleMetadataSave()
{
    if (!m_saveTimer->isActive())
        m_saveTimer->start();
}

void DownloadManager::loadMetadata()
{
    if (m_store->status() != QSettings::NoError) {
        // Not the same as no records: what this run writes would replace the ones it could not read.
        m_recordsUnreadable = true;
        qWarning() << "Offline download records could not be read; downloads stay unlisted this run";
        return;
    }
    const QByteArray text = m_store->value(kRecordsKey).toString().toUtf8();
    if (text.isEmpty())
        return;
    const QJsonArray records = QJsonDocument::fromJson(text).array();
    const auto isPermanent = [this](const QString &lectureId, const QString &url) {
        return m_configuration.cache->isPermanent(ResourceCache::vaultKey(lectureId, url));
    };
    for (const QJsonValue element : records) {
        DownloadRecord::Reading reading = DownloadRecord::read(element, isPermanent);
        if (!reading.task)
            continue;
        if (reading.migrated) {
            DiagnosticLogger::log(
                QStringLiteral("download"), QStringLiteral("info"),
                QStringLiteral("legacy_metadata_migrated"),
                {{QStringLiteral("lecture_fp"), DiagnosticLogger::fingerprint(reading.task->lectureId)},
                 {QStringLiteral("media_segments"), reading.task->hlsMediaSegments},
                 {QStringLiteral("resources"), reading.task->resourceUrls.size()}});
        }
        const QString lectureId = reading.task->lectureId;
        m_tasks[lectureId] = std::move(reading.task);
    }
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

// The vault's row judges from the counters alone, without asking the cache.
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
    saveMetadata();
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

// The transfers, the damaged-download repair and the offline PDF reader build on the records
// above; until they are in place these operations do nothing.
void DownloadManager::startDownload(const QString &, const QString &, const QString &, const QString &,
                                    const QString &)
{
}
void DownloadManager::startDownload(const QString &, const QString &, const QString &, const QString &,
                                    const QString &, const QVariantList &)
{
}
void DownloadManager::startDownload(const QString &, const QString &, const QString &, const QString &,
                                    const QString &, const QString &, const QVariantList &)
{
}
void DownloadManager::startDownload(const QString &, const QString &, const QString &, const QString &,
                                    const QString &, const QString &, const QVariantList &, const QString &)
{
}
void DownloadManager::startDownload(const QString &, const QString &, const QString &, const QString &,
                                    const QString &, const QString &, const QVariantList &, const QString &,
                                    bool)
{
}
void DownloadManager::startDownload(const QString &, const QString &, const QString &, const QString &,
                                    const QString &, const QString &, const QVariantList &, const QString &,
                                    bool, bool)
{
}
void DownloadManager::resolveDamagedDownloadQualities(const QString &) {}
void DownloadManager::replaceDamagedDownload(const QString &, const QString &, const QVariantList &) {}
void DownloadManager::replaceDamagedDownload(const QString &, const QString &, const QVariantList &,
                                             const QString &)
{
}
void DownloadManager::cancelDamagedReplacement(const QString &) {}
void DownloadManager::pauseDownload(const QString &) {}
void DownloadManager::resumeDownload(const QString &) {}
void DownloadManager::deleteDownload(const QString &) {}
void DownloadManager::retrySecureVault() {}
QByteArray DownloadManager::decryptOfflinePdfData(const QString &lectureId)
{
    return decryptOfflinePdfData(lectureId, nullptr);
}
QByteArray DownloadManager::decryptOfflinePdfData(const QString &, QString *)
{
    return {};
}
void DownloadManager::pauseProtectedTransfers() {}
