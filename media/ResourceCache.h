#pragma once

#include "media/CacheAccount.h"
#include "media/DeferredRemoval.h"
#include "media/HlsPrefetchPolicy.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class QElapsedTimer;
class QTimer;

// The one folder in which media is kept on disk, and every rule about what lies in it. A key (a
// resource URL, or a vault key for files encrypted per lecture) names a temporary copy, evicted
// by age when the size budget or the volume's free-space floor breaks, and a permanent copy, kept
// for offline use until deleted. A temporary copy counts only while its empty completion marker
// exists, so a half-written file is never visible. A download that grows one file in place keeps
// it as the key's partial copy, which is no temporary copy: nothing evicts it, and committing makes
// it the permanent one. The cache never encrypts: files are opaque.
//
// The budget and the eviction read an account of the temporary copies kept in memory: the folder
// also holds the offline vault, so listing it costs what the vault holds, not what the work
// needs. One listing when the cache opens (on a thread of its own) builds the account; every
// operation keeps it current; the periodic clean-up lists the folder again, off the lock, and
// corrects it for files that something else added or removed.
//
// Every operation that touches the folder, the account or the lease table holds `m_mutex` for
// its whole duration and is safe from any thread. Those that need the account wait until the
// opening listing is in. The clean-up timers run on the application's thread and hand the
// clean-up to a thread of its own.
class ResourceCache : public QObject
{
    Q_OBJECT

public:
    // The production values stand as defaults; tests change what they need.
    struct Settings
    {
        QString root;
        qint64 temporaryBudgetBytes = HlsPrefetchPolicy::TemporaryBudgetBytes;
        qint64 minimumFreeBytes = HlsPrefetchPolicy::MinimumFreeBytes;
        // Bytes available to the user on the volume of the given folder; 0 when unreadable. Empty:
        // the volume's figure from QStorageInfo.
        std::function<qint64(const QString &root)> availableBytes;
        int firstCleanupDelayMs = 5000;
        int cleanupPeriodMs = 3600000;
        // "Now" for the age of staging files. Empty: the system clock.
        std::function<QDateTime()> now;
        // How a deleted resource's file, already moved out of the way, is finally removed, on the
        // removal's own thread, by its name in the open "being removed" folder. Empty: unlinkat.
        DeferredRemoval::Remove removeMovedFile;

        [[nodiscard]] static Settings production();
    };

    // Keeps one key's temporary copy from eviction while it lives. Move-only; a lease must end
    // before the cache that granted it is destroyed.
    class TemporaryLease
    {
    public:
        TemporaryLease() = default;
        TemporaryLease(TemporaryLease &&other) noexcept;
        TemporaryLease &operator=(TemporaryLease &&other) noexcept;
        TemporaryLease(const TemporaryLease &) = delete;
        TemporaryLease &operator=(const TemporaryLease &) = delete;
        ~TemporaryLease();

        [[nodiscard]] bool isActive() const { return m_cache != nullptr; }
        [[nodiscard]] QString path() const { return m_path; }

    private:
        friend class ResourceCache;
        TemporaryLease(ResourceCache *cache, QString path);
        void release();

        ResourceCache *m_cache = nullptr;
        QString m_path;
    };

    // What removeAll() did: files removed, and files that could not be.
    struct Removal
    {
        int removed = 0;
        int failed = 0;
    };

    // Files of downloads (permanent and partial copies) found in the folder, and what they hold.
    struct DownloadFiles
    {
        QStringList paths;
        // The size of each file, in the order of paths.
        QList<qint64> sizes;
        qint64 bytes = 0;
    };

    explicit ResourceCache(Settings settings);
    ~ResourceCache() override;

    [[nodiscard]] static ResourceCache *instance();

    // The key of a file encrypted under one lecture's IV: two lectures that share a URL (one
    // AES key for a whole course) must never share, overwrite or delete each other's file.
    [[nodiscard]] static QString vaultKey(const QString &lectureId, const QString &url);
    [[nodiscard]] static QString hashUrl(const QString &url);
    // The names of the files (permanent and partial copies) that a download of these keys writes.
    [[nodiscard]] static QSet<QString> downloadFileNamesOf(const QStringList &keys);

    [[nodiscard]] QString root() const { return m_root; }
    [[nodiscard]] QString getPermanentPath(const QString &url) const;
    [[nodiscard]] QString getTempPath(const QString &url) const;
    [[nodiscard]] QString getActivePath(const QString &url) const;
    // Where a download grows the key's file until it is whole. Outside the temporary budget and
    // never evicted: it belongs to a download until that download commits or deletes it.
    [[nodiscard]] QString getPartialPath(const QString &url) const;
    // The partial path, with the bytes an earlier version grew at the temporary path moved there
    // when the partial copy does not exist yet: an unmarked temporary copy of a download's key is
    // that download's unfinished file.
    [[nodiscard]] QString takePartialPath(const QString &url);
    [[nodiscard]] bool isPermanent(const QString &url) const;
    [[nodiscard]] bool exists(const QString &url) const;

    [[nodiscard]] qint64 temporaryBytes() const;
    [[nodiscard]] qint64 availableBytes() const;
    [[nodiscard]] bool canAcceptTemporary(qint64 incomingBytes) const;

    [[nodiscard]] TemporaryLease leaseTemporary(const QString &url);
    // Consumes the staging file in every case: afterwards it was moved into the cache or deleted.
    // True when a complete copy is in place.
    [[nodiscard]] bool publishTempFile(const QString &url, const QString &stagingPath);
    // Makes a finished staging file the key's permanent copy at once, for a download, which
    // keeps its own account of the room it needs: no budget, floor or clean-up is applied. An
    // existing permanent copy stays and the staging file goes. Consumes the staging file in every
    // case; true when a permanent copy is in place.
    [[nodiscard]] bool publishPermanentFile(const QString &url, const QString &stagingPath);
    // Moves each key's partial copy, or else its temporary copy, to the permanent path. The listed
    // keys that have no permanent copy afterwards; empty when all went well.
    [[nodiscard]] QStringList commitToPermanent(const QStringList &urls);
    void invalidateTemp(const QString &url);
    // A permanent copy that was read back and did not decrypt: for the rest of the run it is no
    // copy (isPermanent, exists and getActivePath pass it by, and a new copy replaces it), its
    // file stays for the download it belongs to, and copyDamaged announces it once. Nothing
    // happens for a key without a permanent copy.
    void reportDamaged(const QString &url);
    // Every file of each key: temporary copy, marker, partial and permanent copy. The files leave
    // their paths at once, into the "being removed" folder, and a thread of their own deletes
    // them: the caller does not wait for the disk. A file that cannot be moved is deleted here.
    void deleteResources(const QStringList &urls);
    // The permanent and partial copies in a cache folder (root()) that belong to none of these
    // keys: what downloads whose records were lost left behind. Lists the folder with no lock and
    // no cache object, so it costs the cache nothing while a large vault is listed, and outlives
    // nothing; call it off the application's thread.
    [[nodiscard]] static DownloadFiles downloadFilesOutside(const QString &root, const QStringList &keys);
    // Removes files that downloadFilesOutside() found, as deleteResources() removes a key's. A path
    // that is no download file of the folder, or that belongs to one of these keys now, stays.
    // Returns the files it took, with what they held.
    DownloadFiles deleteDownloadFilesOutside(const QStringList &paths, const QStringList &keys);
    // Waits until the files deleteResources() moved away are gone; false when the time ran out.
    [[nodiscard]] bool waitForRemovals(std::chrono::milliseconds timeout) const;
    [[nodiscard]] QString beingRemovedFolder() const { return m_removal.folder(); }
    // Every file of the folder: copies, markers and staging files of every writer, permanent
    // copies included, leased or not. For a cache that no longer decrypts (a new vault key).
    [[nodiscard]] Removal removeAll();
    // Lists the folder, corrects the account from what it finds, then evicts and removes stale
    // staging files. Returns once done; the lock is free while the folder is listed and between
    // batches of the correction.
    void runCleanup();

    // A copy of the account, once the opening listing is in; for tests that compare it with a
    // listing of the folder.
    [[nodiscard]] CacheAccount account() const;

Q_SIGNALS:
    // Emitted on the thread that reported the damage.
    void copyDamaged(const QString &url);

private:
    using Lock = std::unique_lock<std::mutex>;

    struct Room
    {
        qint64 temporaryBytes = 0;
        qint64 freeBytes = 0;
    };

    void openAccount();
    void waitForAccount(Lock &lock) const;
    // Every change the cache makes to a file of the account goes through here.
    void accountChangedLocked(const QString &path);
    void correctAccount(const CacheAccount &listing, quint64 removalGeneration);
    [[nodiscard]] qint64 availableBytesLocked() const;
    [[nodiscard]] bool fits(qint64 temporaryBytes, qint64 freeBytes, qint64 incomingBytes) const;
    Room cleanupLocked(qint64 incomingBytes, const QString &protectedPath, const QElapsedTimer &timer);
    [[nodiscard]] int evictLocked(Room &room, qint64 incomingBytes, const QString &protectedPath);
    [[nodiscard]] int removeStaleStagingLocked(const QString &protectedPath);
    [[nodiscard]] bool publishLocked(const QString &url, const QString &staging, const QElapsedTimer &timer);
    void commitLocked(const QString &url, QStringList &withoutPermanentCopy);
    [[nodiscard]] bool existsLocked(const QString &url) const;
    [[nodiscard]] bool isPermanentLocked(const QString &url) const;
    void endLease(const QString &path);
    void startTimers();
    void stopTimers();
    void startPeriodicCleanup();

    const QString m_root;
    const Settings m_settings;
    QTimer *const m_cleanupTimer;
    QTimer *const m_firstCleanupTimer;
    // A standard mutex rather than Qt's: ThreadSanitizer sees the order this one gives, but not
    // that of Qt's, which locks inside Qt's uninstrumented code.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_accountOpened;
    bool m_accountReady = false;  // guarded by m_mutex
    CacheAccount m_account;       // guarded by m_mutex
    QHash<QString, int> m_leases; // temporary path to live leases on it; guarded by m_mutex
    QSet<QString> m_damaged;      // keys whose permanent copy did not decrypt; guarded by m_mutex
    // While a clean-up lists the folder without the lock, the paths that operations changed
    // meanwhile: the listing may have seen them before or after, so the account's word holds for
    // them. Guarded by m_mutex.
    bool m_listingRuns = false;
    QSet<QString> m_changedDuringListing;
    quint64 m_removalGeneration = 0; // guarded by m_mutex; removeAll() makes any listing obsolete
    // One listing clean-up at a time; taken before m_mutex, never while holding it.
    std::mutex m_cleanupRun;
    std::atomic<bool> m_periodicCleanupRuns{false};
    std::thread m_periodicCleanup;
    std::thread m_opening;
    // Fed only under m_mutex. Made from m_root and m_settings, so declared after them.
    DeferredRemoval m_removal;
};
