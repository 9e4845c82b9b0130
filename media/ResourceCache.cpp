#include "media/ResourceCache.h"

#include "app/DiagnosticLogger.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <limits>
#include <mutex>
#include <sys/statvfs.h>
#include <system_error>
#include <utility>

namespace {

const QString Category = QStringLiteral("cache");
const QString PermanentSuffix = QStringLiteral(".enc");
const QString TemporarySuffix = QStringLiteral(".cache.enc");
const QString MarkerSuffix = QStringLiteral(".complete");
const QString PartialSuffix = QStringLiteral(".partial.enc");
const QString BeingRemovedFolder = QStringLiteral("being-removed");
// Segment and prefetch staging files a crash left behind go after this long.
constexpr int StagingLifetimeDays = 2;
// Paths corrected per turn of the lock while a clean-up takes in its listing.
constexpr int CorrectionBatch = 512;

[[nodiscard]] QString markerPath(const QString &temporaryPath)
{
    return temporaryPath + MarkerSuffix;
}

// A permanent or partial copy: a hash of its key and one of the two suffixes, nothing else.
[[nodiscard]] bool isDownloadFileName(const QString &name)
{
    constexpr qsizetype hashLength = 64;
    const bool partial = name.endsWith(PartialSuffix);
    const qsizetype suffix = partial ? PartialSuffix.size() : PermanentSuffix.size();
    if (name.size() != hashLength + suffix || (!partial && !name.endsWith(PermanentSuffix)))
        return false;
    return std::all_of(name.cbegin(), name.cbegin() + hashLength,
                       [](QChar ch) { return (ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f'); });
}

[[nodiscard]] QString absoluteClean(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// A copy or a marker counts only as a regular file: a folder in its place is something in the way.
[[nodiscard]] bool isFile(const QString &path)
{
    return QFileInfo(path).isFile();
}

// rename(2) replaces the destination atomically within one folder, so the old file stays until
// the new one is in place; QFile::rename refuses an existing destination instead.
[[nodiscard]] bool replaceFile(const QString &from, const QString &to)
{
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(from).toStdString()),
                            std::filesystem::path(QFile::encodeName(to).toStdString()), error);
    return !error;
}

// Each missing folder, parents included, is made owner-only: the cache shows what a user watched.
void createPrivateFolder(const QString &path)
{
    const QFileInfo folder(path);
    if (folder.exists())
        return;
    const QString parent = folder.absolutePath();
    if (parent != path)
        createPrivateFolder(parent);
    QDir().mkdir(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The figure QStorageInfo gives, without what it costs: it reads the system's whole mount table
// for every path it is made for, and every publish and every download job measures the volume.
[[nodiscard]] qint64 volumeAvailableBytes(const QString &root)
{
    struct statvfs volume = {};
    if (::statvfs(QFile::encodeName(root).constData(), &volume) != 0)
        return 0;
    return qint64(std::min<unsigned long long>((unsigned long long)(volume.f_bavail) *
                                                   (unsigned long long)(volume.f_frsize),
                                               (unsigned long long)(std::numeric_limits<qint64>::max())));
}

[[nodiscard]] ResourceCache::Settings completed(ResourceCache::Settings settings)
{
    if (!settings.availableBytes)
        settings.availableBytes = volumeAvailableBytes;
    if (!settings.now)
        settings.now = [] { return QDateTime::currentDateTimeUtc(); };
    return settings;
}

void logResource(const QString &level, const QString &event, const QString &url, QVariantMap fields,
                 bool detailedOnly)
{
    fields.insert(QStringLiteral("resource_fp"), DiagnosticLogger::fingerprint(url));
    DiagnosticLogger::log(Category, level, event, fields, detailedOnly);
}

[[nodiscard]] QVariantMap durationOf(const QElapsedTimer &timer)
{
    return {{QStringLiteral("duration_ms"), timer.elapsed()}};
}

[[nodiscard]] QVariantMap failedStage(const QString &stage, const QElapsedTimer &timer)
{
    QVariantMap fields = durationOf(timer);
    fields.insert(QStringLiteral("stage"), stage);
    return fields;
}

} // namespace

QSet<QString> ResourceCache::downloadFileNamesOf(const QStringList &keys)
{
    QSet<QString> names;
    names.reserve(keys.size() * 2);
    for (const QString &key : keys) {
        const QString hash = ResourceCache::hashUrl(key);
        names.insert(hash + PermanentSuffix);
        names.insert(hash + PartialSuffix);
    }
    return names;
}

// Settings

ResourceCache::Settings ResourceCache::Settings::production()
{
    Settings settings;
    settings.root = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                    QStringLiteral("/downloads/cache");
    return completed(std::move(settings));
}

// Leases

ResourceCache::TemporaryLease::TemporaryLease(ResourceCache *cache, QString path)
    : m_cache(cache)
    , m_path(std::move(path))
{
}

ResourceCache::TemporaryLease::TemporaryLease(TemporaryLease &&other) noexcept
    : m_cache(std::exchange(other.m_cache, nullptr))
    , m_path(std::exchange(other.m_path, QString()))
{
}

ResourceCache::TemporaryLease &ResourceCache::TemporaryLease::operator=(TemporaryLease &&other) noexcept
{
    if (this != &other) {
        release();
        m_cache = std::exchange(other.m_cache, nullptr);
        m_path = std::exchange(other.m_path, QString());
    }
    return *this;
}

ResourceCache::TemporaryLease::~TemporaryLease()
{
    release();
}

void ResourceCache::TemporaryLease::release()
{
    if (ResourceCache *cache = std::exchange(m_cache, nullptr))
        cache->endLease(m_path);
    m_path.clear();
}

// The cache

ResourceCache::ResourceCache(Settings settings)
    : m_root(absoluteClean(settings.root))
    , m_settings(completed(std::move(settings)))
    , m_cleanupTimer(new QTimer(this))
    , m_firstCleanupTimer(new QTimer(this))
    , m_removal(m_root + QLatin1Char('/') + BeingRemovedFolder, m_settings.removeMovedFile)
{
    createPrivateFolder(m_root);

    m_firstCleanupTimer->setSingleShot(true);
    m_firstCleanupTimer->setTimerType(Qt::CoarseTimer);
    m_firstCleanupTimer->setInterval(m_settings.firstCleanupDelayMs);
    connect(m_firstCleanupTimer, &QTimer::timeout, this, &ResourceCache::startPeriodicCleanup);
    m_cleanupTimer->setInterval(m_settings.cleanupPeriodMs);
    connect(m_cleanupTimer, &QTimer::timeout, this, &ResourceCache::startPeriodicCleanup);
    // The first user may be the interface thread; the listing runs beside it.
    m_opening = std::thread([this] { openAccount(); });

    // Without an application there is no event loop to run the timers; every publish still
    // cleans up first.
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    // The first user may be a pool or proxy thread, which has no event loop or ends before the
    // process does; the timers then never fire, and the process-wide object, destroyed at exit
    // from the main thread, would stop them from a foreign thread. They belong to the
    // application's thread.
    if (thread() != application->thread())
        moveToThread(application->thread());
    // The process-wide cache outlives the application object: its timers stop while the event
    // dispatcher still exists.
    connect(application, &QCoreApplication::aboutToQuit, this, &ResourceCache::stopTimers);
    connect(application, &QObject::destroyed, this, &ResourceCache::stopTimers);
    // Queued when the object was just moved: a timer starts only on its own thread.
    QMetaObject::invokeMethod(this, [this] { startTimers(); });
}

ResourceCache::~ResourceCache()
{
    m_opening.join();
    if (m_periodicCleanup.joinable())
        m_periodicCleanup.join();
}

ResourceCache *ResourceCache::instance()
{
    static ResourceCache cache(Settings::production());
    return &cache;
}

void ResourceCache::startTimers()
{
    m_cleanupTimer->start();
    m_firstCleanupTimer->start();
}

void ResourceCache::stopTimers()
{
    m_cleanupTimer->stop();
    m_firstCleanupTimer->stop();
}

// On the timers' thread, the application's: the listing must not hold up the interface. A
// clean-up still running when the next is due is enough.
void ResourceCache::startPeriodicCleanup()
{
    if (m_periodicCleanupRuns.exchange(true))
        return;
    if (m_periodicCleanup.joinable())
        m_periodicCleanup.join();
    m_periodicCleanup = std::thread([this] {
        runCleanup();
        m_periodicCleanupRuns = false;
    });
}

// The account

void ResourceCache::openAccount()
{
    CacheAccount listing = CacheAccount::fromListing(m_root);
    {
        const std::lock_guard locker(m_mutex);
        m_account = std::move(listing);
        m_accountReady = true;
    }
    m_accountOpened.notify_all();
}

void ResourceCache::waitForAccount(Lock &lock) const
{
    m_accountOpened.wait(lock, [this] { return m_accountReady; });
}

CacheAccount ResourceCache::account() const
{
    Lock lock(m_mutex);
    waitForAccount(lock);
    return m_account;
}

void ResourceCache::accountChangedLocked(const QString &path)
{
    // A staging file may lie elsewhere; the account holds the folder's files only.
    if (QFileInfo(path).absolutePath() != m_root)
        return;
    m_account.refresh(path);
    if (m_listingRuns)
        m_changedDuringListing.insert(path);
}

// Every path either side knows is put right, a batch per turn of the lock, except those that
// operations changed since the listing began: the account already holds what they left.
void ResourceCache::correctAccount(const CacheAccount &listing, quint64 removalGeneration)
{
    QStringList paths;
    {
        const std::lock_guard locker(m_mutex);
        paths = m_account.copies().keys() + m_account.stagingFiles().keys();
    }
    paths += listing.copies().keys() + listing.stagingFiles().keys();
    for (qsizetype start = 0; start < paths.size(); start += CorrectionBatch) {
        const std::lock_guard locker(m_mutex);
        if (m_removalGeneration != removalGeneration)
            return;
        const qsizetype end = std::min(paths.size(), start + CorrectionBatch);
        for (qsizetype index = start; index < end; ++index) {
            if (!m_changedDuringListing.contains(paths.at(index)))
                m_account.correctFrom(listing, paths.at(index));
        }
    }
}

// Names

QString ResourceCache::vaultKey(const QString &lectureId, const QString &url)
{
    return lectureId + QChar(u'\0') + url;
}

QString ResourceCache::hashUrl(const QString &url)
{
    return QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString ResourceCache::getPermanentPath(const QString &url) const
{
    return m_root + QLatin1Char('/') + hashUrl(url) + PermanentSuffix;
}

QString ResourceCache::getTempPath(const QString &url) const
{
    return m_root + QLatin1Char('/') + hashUrl(url) + TemporarySuffix;
}

QString ResourceCache::getPartialPath(const QString &url) const
{
    return m_root + QLatin1Char('/') + hashUrl(url) + PartialSuffix;
}

QString ResourceCache::takePartialPath(const QString &url)
{
    const QString partial = getPartialPath(url);
    Lock lock(m_mutex);
    waitForAccount(lock);
    const QString temporary = getTempPath(url);
    if (!isFile(partial) && isFile(temporary) && !isFile(markerPath(temporary)) &&
        replaceFile(temporary, partial))
        accountChangedLocked(temporary);
    return partial;
}

QString ResourceCache::getActivePath(const QString &url) const
{
    const std::lock_guard locker(m_mutex);
    return isPermanentLocked(url) ? getPermanentPath(url) : getTempPath(url);
}

bool ResourceCache::isPermanent(const QString &url) const
{
    const std::lock_guard locker(m_mutex);
    return isPermanentLocked(url);
}

bool ResourceCache::isPermanentLocked(const QString &url) const
{
    return !m_damaged.contains(url) && isFile(getPermanentPath(url));
}

bool ResourceCache::exists(const QString &url) const
{
    const std::lock_guard locker(m_mutex);
    return existsLocked(url);
}

bool ResourceCache::existsLocked(const QString &url) const
{
    const QString temporary = getTempPath(url);
    return isPermanentLocked(url) || (isFile(temporary) && isFile(markerPath(temporary)));
}

void ResourceCache::reportDamaged(const QString &url)
{
    {
        const std::lock_guard locker(m_mutex);
        if (!isFile(getPermanentPath(url)) || m_damaged.contains(url))
            return;
        m_damaged.insert(url);
    }
    logResource(QStringLiteral("warning"), QStringLiteral("permanent_copy_damaged"), url, {}, false);
    Q_EMIT copyDamaged(url);
}

// Room

qint64 ResourceCache::temporaryBytes() const
{
    Lock lock(m_mutex);
    waitForAccount(lock);
    return m_account.temporaryBytes();
}

qint64 ResourceCache::availableBytes() const
{
    const std::lock_guard locker(m_mutex);
    return availableBytesLocked();
}

// The files being removed are room the volume is about to get back: a student who removes one
// lecture to make room for another must not be told the disk is full meanwhile. An unreadable
// volume stays unreadable.
qint64 ResourceCache::availableBytesLocked() const
{
    const qint64 volume = m_settings.availableBytes(m_root);
    return volume > 0 ? volume + m_removal.pendingBytes() : volume;
}

bool ResourceCache::canAcceptTemporary(qint64 incomingBytes) const
{
    Lock lock(m_mutex);
    waitForAccount(lock);
    return fits(m_account.temporaryBytes(), availableBytesLocked(), incomingBytes);
}

bool ResourceCache::fits(qint64 temporaryBytes, qint64 freeBytes, qint64 incomingBytes) const
{
    return HlsPrefetchPolicy::storageAllows(temporaryBytes, freeBytes, incomingBytes,
                                            m_settings.temporaryBudgetBytes, m_settings.minimumFreeBytes);
}

void ResourceCache::runCleanup()
{
    QElapsedTimer timer;
    timer.start();
    const std::lock_guard oneAtATime(m_cleanupRun);
    quint64 removalGeneration = 0;
    {
        Lock lock(m_mutex);
        waitForAccount(lock);
        m_listingRuns = true;
        removalGeneration = m_removalGeneration;
    }
    const CacheAccount listing = CacheAccount::fromListing(m_root);
    correctAccount(listing, removalGeneration);
    const std::lock_guard locker(m_mutex);
    m_listingRuns = false;
    m_changedDuringListing.clear();
    cleanupLocked(0, QString(), timer);
}

ResourceCache::Room ResourceCache::cleanupLocked(qint64 incomingBytes, const QString &protectedPath,
                                                 const QElapsedTimer &timer)
{
    Room room{m_account.temporaryBytes(), availableBytesLocked()};
    int deleted = evictLocked(room, incomingBytes, protectedPath);
    deleted += removeStaleStagingLocked(protectedPath);
    // What a quit or a crash left being removed was deleted by the start's sweep, on the removal's
    // thread: told here, by the first clean-up after it.
    deleted += m_removal.takeLeftoversRemoved();
    DiagnosticLogger::log(Category, QStringLiteral("info"), QStringLiteral("cleanup_complete"),
                          {{QStringLiteral("deleted"), deleted},
                           {QStringLiteral("temporary_bytes"), room.temporaryBytes},
                           {QStringLiteral("free_bytes"), room.freeBytes},
                           {QStringLiteral("duration_ms"), timer.elapsed()}},
                          true);
    return room;
}

// Oldest write first (equal times: descending name); reading a copy does not make it younger.
// A copy that cannot be removed stays, counted, and the walk goes on with the next.
int ResourceCache::evictLocked(Room &room, qint64 incomingBytes, const QString &protectedPath)
{
    int deleted = 0;
    QSet<QString> passedOver;
    while (!fits(room.temporaryBytes, room.freeBytes, incomingBytes)) {
        const QString path = m_account.oldestCopy(passedOver);
        if (path.isEmpty())
            break;
        if (path == protectedPath || m_leases.value(path) > 0 || !QFile::remove(path)) {
            passedOver.insert(path);
            // Gone behind the cache's back: it no longer counts, but nothing was evicted.
            accountChangedLocked(path);
            room.temporaryBytes = m_account.temporaryBytes();
            continue;
        }
        QFile::remove(markerPath(path));
        const qint64 before = m_account.temporaryBytes();
        accountChangedLocked(path);
        const qint64 freed = before - m_account.temporaryBytes();
        room.temporaryBytes -= freed;
        room.freeBytes += freed;
        ++deleted;
    }
    return deleted;
}

int ResourceCache::removeStaleStagingLocked(const QString &protectedPath)
{
    const QHash<QString, qint64> &staging = m_account.stagingFiles();
    if (staging.isEmpty())
        return 0;
    const qint64 cutoffMs = m_settings.now().addDays(-StagingLifetimeDays).toMSecsSinceEpoch();
    QStringList stale;
    for (auto file = staging.constBegin(); file != staging.constEnd(); ++file) {
        if (file.key() != protectedPath && file.value() < cutoffMs)
            stale.append(file.key());
    }
    int deleted = 0;
    for (const QString &path : std::as_const(stale)) {
        if (QFile::remove(path))
            ++deleted;
        accountChangedLocked(path);
    }
    return deleted;
}

// Publishing

bool ResourceCache::publishTempFile(const QString &url, const QString &stagingPath)
{
    QElapsedTimer timer;
    timer.start();
    const QString staging = absoluteClean(stagingPath);
    Lock lock(m_mutex);
    waitForAccount(lock);
    const bool published = publishLocked(url, staging, timer);
    // Consumed either way: moved into place or deleted.
    accountChangedLocked(staging);
    accountChangedLocked(getTempPath(url));
    return published;
}

bool ResourceCache::publishLocked(const QString &url, const QString &staging, const QElapsedTimer &timer)
{
    const qint64 incomingBytes = QFileInfo(staging).size();
    cleanupLocked(incomingBytes, staging, timer);

    if (existsLocked(url)) {
        QFile::remove(staging);
        logResource(QStringLiteral("info"), QStringLiteral("publish_reused"), url, durationOf(timer), true);
        return true;
    }
    // An unfinished earlier copy: a crash between data and marker, or an invalidated copy.
    const QString temporary = getTempPath(url);
    if (isFile(temporary) && QFile::remove(temporary))
        accountChangedLocked(temporary);

    // Only the volume is measured again: the account already follows every change made here.
    if (!fits(m_account.temporaryBytes(), availableBytesLocked(), incomingBytes) ||
        !replaceFile(staging, temporary)) {
        QFile::remove(staging);
        logResource(QStringLiteral("warning"), QStringLiteral("publish_failed"), url,
                    failedStage(QStringLiteral("rename"), timer), false);
        return false;
    }
    // Data first, marker second: the copy becomes visible only once it is complete.
    QFile marker(markerPath(temporary));
    if (!marker.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QFile::remove(temporary);
        logResource(QStringLiteral("warning"), QStringLiteral("publish_failed"), url,
                    failedStage(QStringLiteral("marker"), timer), false);
        return false;
    }
    marker.close();
    logResource(QStringLiteral("info"), QStringLiteral("publish_complete"), url, durationOf(timer), true);
    return true;
}

bool ResourceCache::publishPermanentFile(const QString &url, const QString &stagingPath)
{
    QElapsedTimer timer;
    timer.start();
    const QString staging = absoluteClean(stagingPath);
    const QString permanent = getPermanentPath(url);
    Lock lock(m_mutex);
    waitForAccount(lock);
    bool published = true;
    if (isPermanentLocked(url)) {
        QFile::remove(staging);
        logResource(QStringLiteral("info"), QStringLiteral("publish_reused"), url, durationOf(timer), true);
    } else if (replaceFile(staging, permanent)) {
        m_damaged.remove(url);
        logResource(QStringLiteral("info"), QStringLiteral("publish_complete"), url, durationOf(timer), true);
    } else {
        QFile::remove(staging);
        logResource(QStringLiteral("warning"), QStringLiteral("publish_failed"), url,
                    failedStage(QStringLiteral("rename"), timer), false);
        published = false;
    }
    // A temporary copy beside a permanent one is never read again: its room goes back.
    if (published) {
        const QString temporary = getTempPath(url);
        QFile::remove(temporary);
        QFile::remove(markerPath(temporary));
        accountChangedLocked(temporary);
    }
    accountChangedLocked(staging);
    return published;
}

// Leases

ResourceCache::TemporaryLease ResourceCache::leaseTemporary(const QString &url)
{
    const std::lock_guard locker(m_mutex);
    QString path = getTempPath(url);
    ++m_leases[path];
    return TemporaryLease(this, std::move(path));
}

void ResourceCache::endLease(const QString &path)
{
    const std::lock_guard locker(m_mutex);
    const auto lease = m_leases.find(path);
    if (lease == m_leases.end())
        return;
    if (--lease.value() <= 0)
        m_leases.erase(lease);
}

// Committing, invalidating, deleting

QStringList ResourceCache::commitToPermanent(const QStringList &urls)
{
    QElapsedTimer timer;
    timer.start();
    Lock lock(m_mutex);
    waitForAccount(lock);
    QStringList withoutPermanentCopy;
    for (const QString &url : urls)
        commitLocked(url, withoutPermanentCopy);
    DiagnosticLogger::log(
        Category, QStringLiteral("info"), QStringLiteral("commit_complete"),
        {{QStringLiteral("resources"), urls.size()}, {QStringLiteral("duration_ms"), timer.elapsed()}});
    return withoutPermanentCopy;
}

void ResourceCache::commitLocked(const QString &url, QStringList &withoutPermanentCopy)
{
    const QString temporary = getTempPath(url);
    const QString permanent = getPermanentPath(url);
    const QString partial = getPartialPath(url);
    // A download's own file wins over any temporary copy, which is then stale. An unmarked
    // temporary copy is promoted too: an earlier version grew a single file there.
    if (isFile(partial)) {
        if (replaceFile(partial, permanent)) {
            m_damaged.remove(url);
            QFile::remove(temporary);
            QFile::remove(markerPath(temporary));
        }
    } else if (isFile(temporary) && replaceFile(temporary, permanent)) {
        m_damaged.remove(url);
        QFile::remove(markerPath(temporary));
    }
    accountChangedLocked(temporary);
    if (!isFile(permanent)) {
        withoutPermanentCopy.append(url);
        logResource(QStringLiteral("warning"), QStringLiteral("commit_failed"), url, {}, false);
    }
}

// The copy keeps counting toward the budget, complete or not, so the account does not change.
void ResourceCache::invalidateTemp(const QString &url)
{
    const std::lock_guard locker(m_mutex);
    QFile::remove(markerPath(getTempPath(url)));
}

void ResourceCache::deleteResources(const QStringList &urls)
{
    Lock lock(m_mutex);
    waitForAccount(lock);
    const auto remove = [this](const QString &path) {
        if (!m_removal.take(path))
            QFile::remove(path);
    };
    for (const QString &url : urls) {
        const QString temporary = getTempPath(url);
        remove(temporary);
        // Empty: deleting it costs no more than moving it.
        QFile::remove(markerPath(temporary));
        remove(getPartialPath(url));
        remove(getPermanentPath(url));
        m_damaged.remove(url);
        accountChangedLocked(temporary);
    }
}

ResourceCache::DownloadFiles ResourceCache::downloadFilesOutside(const QString &root, const QStringList &keys)
{
    const QSet<QString> claimed = downloadFileNamesOf(keys);
    DownloadFiles found;
    QDirIterator entries(root, QDir::Files | QDir::Hidden | QDir::System);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo file = entries.fileInfo();
        if (!isDownloadFileName(file.fileName()) || claimed.contains(file.fileName()))
            continue;
        found.paths.append(file.absoluteFilePath());
    }
    found.paths.sort();
    for (const QString &path : std::as_const(found.paths)) {
        found.sizes.append(QFileInfo(path).size());
        found.bytes += found.sizes.constLast();
    }
    return found;
}

ResourceCache::DownloadFiles ResourceCache::deleteDownloadFilesOutside(const QStringList &paths,
                                                                       const QStringList &keys)
{
    const QSet<QString> claimed = downloadFileNamesOf(keys);
    DownloadFiles taken;
    Lock lock(m_mutex);
    waitForAccount(lock);
    for (const QString &path : paths) {
        const QFileInfo file(path);
        if (file.absolutePath() != m_root || !isDownloadFileName(file.fileName()) ||
            claimed.contains(file.fileName()) || !file.exists())
            continue;
        const qint64 size = file.size();
        if (!m_removal.take(file.absoluteFilePath()) && !QFile::remove(file.absoluteFilePath()))
            continue;
        taken.paths.append(file.absoluteFilePath());
        taken.sizes.append(size);
        taken.bytes += size;
    }
    return taken;
}

bool ResourceCache::waitForRemovals(std::chrono::milliseconds timeout) const
{
    return m_removal.waitUntilIdle(timeout);
}

ResourceCache::Removal ResourceCache::removeAll()
{
    Lock lock(m_mutex);
    waitForAccount(lock);
    Removal removal;
    QDirIterator entries(m_root, QDir::Files | QDir::Hidden | QDir::System);
    while (entries.hasNext()) {
        if (QFile::remove(entries.next()))
            ++removal.removed;
        else
            ++removal.failed;
    }
    m_damaged.clear();
    // Rare (a new vault key), and what could not be removed must still count: listed again.
    m_account = CacheAccount::fromListing(m_root);
    ++m_removalGeneration;
    return removal;
}
