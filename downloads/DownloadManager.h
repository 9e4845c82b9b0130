#pragma once

#include "app/AppFailure.h"
#include "app/PreferencesStore.h"
#include "app/StoreReading.h"
#include "downloads/DownloadRecordsState.h"
#include "downloads/DownloadRetryRule.h"
#include "downloads/DownloadTask.h"

#include <QJsonArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <map>
#include <memory>

class MediaTransferCoordinator;
class NetworkManager;
class QJsonDocument;
class QJsonValue;
class QNetworkAccessManager;
class QNetworkRequest;
enum class MediaResourceKind : int;
class QTimer;
class ResourceCache;

// Downloads lectures and PDFs into the encrypted offline cache and keeps one task per lecture,
// recorded in the settings store so that downloads survive restarts. Everything runs on the
// application's thread; only the vault's state changes arrive from elsewhere, queued.
class DownloadManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "DownloadManager")
    Q_CLASSINFO("QML.Singleton", "true")
    Q_PROPERTY(QVariantList allDownloads READ allDownloads NOTIFY downloadsChanged)
    Q_PROPERTY(bool canDownload READ canDownload NOTIFY canDownloadChanged)
    Q_PROPERTY(QString offlineDownloadsUnavailableReason READ offlineDownloadsUnavailableReason NOTIFY
                   canDownloadChanged)
    Q_PROPERTY(bool vaultInitializing READ vaultInitializing NOTIFY canDownloadChanged)
    // What could not be read of the stored records when the manager started, until the student
    // starts a new list.
    Q_PROPERTY(RecordsReading recordsReading READ recordsReading NOTIFY recordsReadingChanged)
    // Files of downloads that no record names, found once a new list was started and again at
    // every start, until the student removes or keeps them or none is left: what the records that
    // could not be read left on disk.
    Q_PROPERTY(int unlistedFileCount READ unlistedFileCount NOTIFY unlistedFilesChanged)
    Q_PROPERTY(qint64 unlistedFileBytes READ unlistedFileBytes NOTIFY unlistedFilesChanged)

public:
    // DownloadRecordsState::Reading, as the interface reads it.
    enum class RecordsReading {
        Read = int(DownloadRecordsState::Reading::Read),
        SomeUnreadable = int(DownloadRecordsState::Reading::SomeUnreadable),
        Unreadable = int(DownloadRecordsState::Reading::Unreadable),
        Damaged = int(DownloadRecordsState::Reading::Damaged),
        Lost = int(DownloadRecordsState::Reading::Lost),
    };
    Q_ENUM(RecordsReading)

    struct Configuration
    {
        // Whose sign-in changes reach the transfers. Null: none are followed.
        NetworkManager *networkManager = nullptr;
        ResourceCache *cache = nullptr;
        MediaTransferCoordinator *transferCoordinator = nullptr;
        // How long a progress change may wait before the records are written.
        int saveIntervalMs = 2000;
        // How long a failed transfer waits before it is tried again.
        int retryIntervalMs = 2000;
        // How often a lecture that got no transfer permit, and has no transfer running, asks again.
        int pollIntervalMs = 100;
        // What a download leaves free on the volume beyond what it still has to store.
        qint64 freeSpaceMarginBytes = 64LL * 1024 * 1024;
        // Answers in a row that end cleanly without bringing a single file nearer to its total,
        // before it is given up as damaged; and answers in a row the origin breaks off, before the
        // download ends.
        int unusableAnswerLimit = 5;

        [[nodiscard]] static Configuration production();
    };

    explicit DownloadManager(Configuration configuration, QObject *parent = nullptr);
    ~DownloadManager() override;

    [[nodiscard]] static DownloadManager *instance();
    // The process-wide manager when something has used it, else null; never makes it.
    [[nodiscard]] static DownloadManager *existingInstance();
    // At exit, while the log, the settings store and the network still work: writes what the save
    // timer holds, stops every transfer and closes the network's cached connections.
    static void saveBeforeExit();

    // Whether a URL names an HLS playlist rather than a file to fetch whole.
    [[nodiscard]] static bool isHlsUrl(const QString &url);

    // The cleaned form of a list of quality choices: label, url, fileSizeBytes and sizeKnown.
    [[nodiscard]] static QVariantList normalizeQualityChoices(const QVariantList &choices);

    // The renditions the course document lists for a lecture, before normalising: a depth-first
    // search (arrays in index order, objects in ascending key order) for the first object whose
    // id is the lecture's and which names at least one playlist; its keys resolve against
    // baseUrl when that is valid.
    [[nodiscard]] static QVariantList findLectureRenditions(const QJsonValue &value, const QString &lectureId,
                                                            const QUrl &baseUrl);

    [[nodiscard]] QVariantList allDownloads() const;
    [[nodiscard]] bool canDownload() const;
    [[nodiscard]] QString offlineDownloadsUnavailableReason() const;
    [[nodiscard]] bool vaultInitializing() const;
    [[nodiscard]] RecordsReading recordsReading() const { return RecordsReading(m_recordsState.reading()); }
    [[nodiscard]] int unlistedFileCount() const { return int(m_recordsState.offer().paths.size()); }
    [[nodiscard]] qint64 unlistedFileBytes() const { return m_recordsState.offer().bytes; }

    Q_INVOKABLE void startDownload(const QString &courseId, const QString &lectureId, const QString &url,
                                   const QString &title, const QString &type);
    Q_INVOKABLE void startDownload(const QString &courseId, const QString &lectureId, const QString &url,
                                   const QString &title, const QString &type,
                                   const QVariantList &qualityChoices);
    Q_INVOKABLE void startDownload(const QString &courseId, const QString &lectureId, const QString &url,
                                   const QString &title, const QString &type, const QString &masterUrl,
                                   const QVariantList &qualityChoices);
    Q_INVOKABLE void startDownload(const QString &courseId, const QString &lectureId, const QString &url,
                                   const QString &title, const QString &type, const QString &masterUrl,
                                   const QVariantList &qualityChoices, const QString &courseTitle);
    Q_INVOKABLE void startDownload(const QString &courseId, const QString &lectureId, const QString &url,
                                   const QString &title, const QString &type, const QString &masterUrl,
                                   const QVariantList &qualityChoices, const QString &courseTitle,
                                   bool watermarkEnabled);
    Q_INVOKABLE void startDownload(const QString &courseId, const QString &lectureId, const QString &url,
                                   const QString &title, const QString &type, const QString &masterUrl,
                                   const QVariantList &qualityChoices, const QString &courseTitle,
                                   bool watermarkEnabled, bool isShareable);
    Q_INVOKABLE void resolveDamagedDownloadQualities(const QString &lectureId);
    Q_INVOKABLE void replaceDamagedDownload(const QString &lectureId, const QString &mediaUrl,
                                            const QVariantList &qualityChoices);
    Q_INVOKABLE void replaceDamagedDownload(const QString &lectureId, const QString &mediaUrl,
                                            const QVariantList &qualityChoices, const QString &masterUrl);
    Q_INVOKABLE void cancelDamagedReplacement(const QString &lectureId);
    Q_INVOKABLE void pauseDownload(const QString &lectureId);
    Q_INVOKABLE void resumeDownload(const QString &lectureId);
    Q_INVOKABLE void deleteDownload(const QString &lectureId);
    Q_INVOKABLE bool isDownloaded(const QString &lectureId) const;
    Q_INVOKABLE bool isDownloading(const QString &lectureId) const;
    Q_INVOKABLE bool isDamaged(const QString &lectureId) const;
    Q_INVOKABLE double getProgress(const QString &lectureId) const;
    Q_INVOKABLE void setCourseTitleIfMissing(const QString &lectureId, const QString &courseTitle);
    Q_INVOKABLE void retrySecureVault();
    // The student's way on from a damaged or lost list: once a copy kept beside the settings
    // store holds the damaged value (an earlier one serves), the downloads listed now become the
    // stored list, and downloads work again. The files no record names are then looked for and offered
    // (unlistedFileCount). Ends in recordsReadingChanged, or in recordsListFailed with nothing written.
    Q_INVOKABLE void startNewRecordsList();
    // The student's word on the files offered: removed as a removed download's files are, except
    // any that a download listed since has taken; or kept where they are, once the store no longer
    // holds the offer (else unlistedFilesAnswerFailed). Either ends the offer.
    Q_INVOKABLE void removeUnlistedFiles();
    Q_INVOKABLE void keepUnlistedFiles();
    Q_INVOKABLE QByteArray decryptOfflinePdfData(const QString &lectureId);
    [[nodiscard]] QByteArray decryptOfflinePdfData(const QString &lectureId, QString *errorMessage);
    // decryptOfflinePdfData in two halves: where the document lies is found now, on this thread;
    // the returned reading, which reads and decrypts tens of MiB, may run later on any thread.
    using OfflinePdfRead = std::function<QByteArray(QString *errorMessage)>;
    [[nodiscard]] OfflinePdfRead offlinePdfRead(const QString &lectureId) const;
    Q_INVOKABLE QString getLocalFilePath(const QString &lectureId) const;
    Q_INVOKABLE QString playbackUrl(const QString &lectureId) const;
    Q_INVOKABLE QByteArray getIV(const QString &lectureId) const;
    Q_INVOKABLE bool isHlsDownload(const QString &lectureId) const;
    // The label of the quality the download was made in: that of its kept choice whose URL is the
    // download's own; empty when no kept choice names it.
    [[nodiscard]] QString chosenQualityLabel(const QString &lectureId) const;
    [[nodiscard]] QString getType(const QString &lectureId) const;

    // Writes every task now, and says whether the store took it.
    using RecordsWrite = quorin::PreferencesStore::Write;
    RecordsWrite saveMetadata();
    // Writes within one save interval, unless a save is already due: progress is stored at most
    // one interval after its first unsaved change.
    void scheduleMetadataSave();

Q_SIGNALS:
    void downloadsChanged();
    void canDownloadChanged();
    void progressChanged(const QString &lectureId, double progress);
    void downloadCompleted(const QString &lectureId);
    void downloadFailed(const QString &lectureId, const AppFailure &failure);
    void damagedQualitiesReady(const QString &lectureId, const QVariantList &qualities,
                               const QString &masterUrl);
    void damagedQualityResolutionFailed(const QString &lectureId, const AppFailure &failure);
    void replacementStarted(const QString &lectureId);
    void recordsReadingChanged();
    void unlistedFilesChanged();
    void recordsListFailed(const AppFailure &failure);
    // The student's removal of a download was refused: nothing was removed.
    void removalFailed(const QString &lectureId, const AppFailure &failure);
    // The student's word on the files offered could not be kept: the offer stays.
    void unlistedFilesAnswerFailed(const AppFailure &failure);

public Q_SLOTS:
    // The sign-in's tokens are gone: no transfer that needs them may go on.
    void pauseProtectedTransfers();

private:
    enum class WriteFailure { None, Vault, Disk, NoSpace };
    // What the student asked for, which names what a refusal says it could not do.
    enum class Change { Download, Removal };

    void beginDownload(const QString &courseId, const QString &lectureId, const QString &url,
                       const QString &title, const QString &type, const QString &masterUrl,
                       const QVariantList &qualityChoices, const QString &courseTitle, bool watermarkEnabled,
                       bool isShareable);
    void failDownload(const QString &lectureId, const QString &message, bool retryable);

    // Repairing a damaged download.
    [[nodiscard]] DownloadTask *findDamagedTask(const QString &lectureId);
    void failQualityResolution(const QString &lectureId, const QString &message, bool retryable);
    void logQualityResult(const QString &lectureId, const QString &source, qsizetype choices);
    [[nodiscard]] quorin::MediaFetch *fetchRepairPlaylist(const QString &url);
    void onQualityPlaylistFinished(const QString &lectureId, quorin::MediaFetch *fetch,
                                   const QString &playlistUrl);
    void resolveFromCourseMetadata(const QString &lectureId, bool allowOriginal);
    void takeCourseMetadata(const QString &lectureId, const QString &rememberedUrl, bool allowOriginal,
                            const QJsonDocument &document, bool requestFailed);
    [[nodiscard]] static QVariantList originalChoice(const QString &url);
    [[nodiscard]] static QString unresolvedQualityMessage();
    void onPreflightFinished(const QString &lectureId, quorin::MediaFetch *fetch, const QString &mediaUrl,
                             const QVariantList &qualityChoices, const QString &masterUrl);
    void replaceDamagedFile(DownloadTask &damaged, const QString &url, const QVariantList &qualityChoices,
                            const QString &masterUrl);
    // A damaged download's data goes and it is fetched again, with what it was started with.
    void restartFromNothing(DownloadTask &task);
    void cancelActiveJobs(DownloadTask *task);
    void stopAllTransfers();
    void abortReply(DownloadTask &task);
    void closeFile(DownloadTask &task);
    // Marks the task paused, writes the records and tells the interface.
    void setPausedAndSave(DownloadTask &task);
    void markPaused(DownloadTask &task);
    void stopTransfers(DownloadTask &task);
    // Stops the task's transfers and reports why; the user may resume it.
    void stopTask(DownloadTask &task, const QString &message, bool retryable = true);
    // The records could not take what the task has done: it stops, and says why, with no further
    // write of the records.
    void stopUnsaved(DownloadTask &task, RecordsWrite written);
    // A progress save: when the records do not take it, every running download stops.
    void saveProgress();
    // The task's record goes first, then the task and its files: false, with nothing removed and
    // the refusal said, when the records could not be written.
    [[nodiscard]] bool removeDownload(const QString &lectureId, Change change);
    [[nodiscard]] bool requireVault(DownloadTask &task);
    [[nodiscard]] QString failedToWriteMessage() const;
    [[nodiscard]] QString writeFailureMessage(const DownloadTask &task, WriteFailure failure) const;
    [[nodiscard]] QString diskFullMessage(const DownloadTask &task) const;
    // What the download still has to store, as far as it can be told now; 0 when nothing tells.
    [[nodiscard]] qint64 remainingBytes(const DownloadTask &task) const;
    [[nodiscard]] qint64 chosenQualitySize(const DownloadTask &task) const;
    // Whether the volume has room for the rest of the download and the margin; when not, the task
    // is stopped with a message that says how much it needs.
    [[nodiscard]] bool requireRoom(DownloadTask &task);

    [[nodiscard]] QNetworkRequest mediaRequest(const QString &url, MediaResourceKind kind,
                                               const QByteArray &range = {}) const;
    [[nodiscard]] quorin::MediaFetch *sendRequest(const QNetworkRequest &request);
    void refreshSignIn(const QString &lectureId, std::function<void(DownloadTask &)> retry);
    [[nodiscard]] QString key(const DownloadTask &task, const QString &url) const;
    [[nodiscard]] QStringList keys(const DownloadTask &task) const;
    [[nodiscard]] DownloadTask *findTask(const QString &lectureId);
    void removeLeftoverStagingFiles();

    // The media playlist and the single file.
    void fetchInitialPlaylist(DownloadTask *task, const QString &playlistUrl, bool authRetried);
    void onPlaylistFinished(const QString &lectureId, quorin::MediaFetch *fetch, const QString &playlistUrl,
                            bool authRetried);
    void takePlaylist(DownloadTask &task, const QByteArray &body, const QString &playlistUrl);
    void doDownloadChunk(DownloadTask *task);
    void completeDownload(DownloadTask &task);
    [[nodiscard]] bool acceptFileHead(DownloadTask &task);
    void refuseAnswer(DownloadTask &task, quorin::MediaFetch *fetch);
    void onFileData(const QString &lectureId, quorin::MediaFetch *fetch, const QByteArray &itemIv);
    void onFileFinished(const QString &lectureId, quorin::MediaFetch *fetch, const QByteArray &itemIv);
    // The GET ended cleanly: the file is whole, goes on from where it stands, or was not helped.
    void takeFileAnswer(DownloadTask &task, quorin::MediaFetch *fetch);
    [[nodiscard]] bool takeEndOfFile(DownloadTask &task, quorin::MediaFetch *fetch);
    void logFileAnswer(const DownloadTask &task);
    void failFileTransfer(DownloadTask &task, quorin::MediaFetch *fetch);
    // A failure no retry can mend pauses the task and says so; false for one worth retrying.
    bool endUnmendable(DownloadTask &task, DownloadRetryRule::Verdict verdict);
    [[nodiscard]] static QString unmendableMessage(DownloadRetryRule::Verdict verdict);
    // An answer that ended without bringing the file nearer to its total; enough of them in a row
    // and the file is given up as damaged.
    void countUnusableAnswer(DownloadTask &task, quorin::MediaFetch *fetch);
    void endFileGet(DownloadTask &task, quorin::MediaFetch *fetch);
    void stopFileTransfer(DownloadTask &task, const QString &message);
    void retryLater(const QString &lectureId, bool segments);

    // The HLS resources.
    void scheduleDownload(DownloadTask *task);
    void startResourceJob(DownloadTask *task, int index);
    void onJobData(const QString &lectureId, DownloadResourceJob *job);
    void onJobFinished(const QString &lectureId, DownloadResourceJob *job);
    void jobSucceeded(DownloadTask &task, DownloadResourceJob *job);
    void jobFailed(DownloadTask &task, DownloadResourceJob *job, int status, const QByteArray &header);
    [[nodiscard]] bool isLiveJob(const DownloadTask &task, const DownloadResourceJob *job) const;
    bool flushJobBuffer(DownloadTask *task, DownloadResourceJob *job, WriteFailure *failure = nullptr);
    [[nodiscard]] bool takeJobData(DownloadTask *task, DownloadResourceJob *job, WriteFailure *failure);
    void sendJobRequest(DownloadTask &task, DownloadResourceJob *job, const QByteArray &range);
    void onJobHead(const QString &lectureId, DownloadResourceJob *job);
    void confirmJobEnd(DownloadTask &task, DownloadResourceJob *job);
    void refuseJobAnswer(DownloadTask &task, DownloadResourceJob *job);
    void endJobTransfer(DownloadResourceJob *job);
    enum class ResourceEnd { Whole, Unconfirmed, Short };
    [[nodiscard]] static ResourceEnd resourceEnd(const DownloadResourceJob &job);
    void publishJob(DownloadTask &task, DownloadResourceJob *job);
    // Drops the job's staging file and counts the failure: the resource is fetched again.
    void failJob(DownloadTask &task, DownloadResourceJob *job, int status, const QByteArray &header);
    void measureStoredBytes(DownloadTask &task);
    void cleanupJob(DownloadTask *task, DownloadResourceJob *job);
    void finishDownloadIfReady(DownloadTask *task);
    [[nodiscard]] bool commitResource(DownloadTask &task, int index);
    void logThroughput(DownloadTask &task, qint64 durationMs, int activeJobs);

    void loadMetadata();
    [[nodiscard]] std::unique_ptr<DownloadTask> taskOfStoredRecord(const QJsonValue &element) const;
    void readAnotherStoredText();
    void refuseRecords(const QString &reason);
    void readStoredRecordsAgain();
    void refuseChange(const QString &lectureId, Change change, const QString &message);
    // False, with the way on said, while the list may not be written.
    [[nodiscard]] bool requireWritableRecords(const QString &lectureId, Change change = Change::Download);
    // The same, and the records written now: a change that will write them is tried first, so
    // that a store that takes no write refuses it before anything is fetched or removed.
    [[nodiscard]] bool requireSavedRecords(const QString &lectureId);
    [[nodiscard]] QString recordsRefusalMessage() const;
    [[nodiscard]] static QString recordsNotSavedMessage(RecordsWrite written);
    [[nodiscard]] QString recordsText() const;
    void failNewRecordsList(const QString &message);
    // Once the vault is ready: with no list stored, whether the vault holds files of downloads;
    // with an offer stored, the files it offers.
    void searchAtStart();
    // Takes the offer's word out of the store, and says whether the store took the write.
    RecordsWrite unstoreOffer();
    // Lists the vault's files off this thread, for the records' state to take or drop.
    void searchUnlistedFiles(DownloadRecordsState::Search purpose);
    void takeUnlistedFiles(quint64 search, const QStringList &paths, const QList<qint64> &sizes,
                           qint64 bytes);
    // A download now writes files of these keys: offered files of theirs are no longer offered.
    void offeredFilesClaimed(const QStringList &keys);
    // Tells of a change of the offer; offered: whether files were offered before it.
    void announceOfferChange(DownloadRecordsState::Change change, bool offered);
    [[nodiscard]] QStringList allKeys() const;
    void connectSources();
    // What the vault's folder holds now, for every task that is not transferring: a finished
    // download whose files are missing or unreadable is damaged, an unfinished single file counts
    // the bytes its file holds, an unfinished HLS download the resources it has. True when a task
    // changed.
    bool reconcileWithCache(DownloadTask &task);
    void reconcileAllWithCache();
    void takeDamagedCopy(const QString &cacheKey);
    [[nodiscard]] bool hasUsablePermanentCopy(const DownloadTask &task, const QString &url) const;
    [[nodiscard]] qint64 partialFileSize(const DownloadTask &task) const;
    [[nodiscard]] const DownloadTask *task(const QString &lectureId) const;
    [[nodiscard]] bool allResourcesPermanent(const DownloadTask &task) const;
    [[nodiscard]] static QVariantMap row(const DownloadTask &task);

    Configuration m_configuration;
    QNetworkAccessManager *m_network;
    QTimer *m_saveTimer;
    // Ascending lecture id: the order of the records and of the vault's rows.
    std::map<QString, std::unique_ptr<DownloadTask>> m_tasks;
    DownloadRecordsState m_recordsState;
    // Stored entries that are no download record, written back as they were read.
    QJsonArray m_keptRecords;
    // The text of the settings file the list was read from, and the downloads removed since.
    quorin::StoreReading m_reading;
    QSet<QString> m_removedSinceRead;
};
