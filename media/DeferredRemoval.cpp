#include "media/DeferredRemoval.h"

#include "app/DiagnosticLogger.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRandomGenerator>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const QString Category = QStringLiteral("cache");

// Nothing at the path, not even a dangling link.
[[nodiscard]] bool absent(const QString &path)
{
    const QFileInfo entry(path);
    return !entry.exists() && !entry.isSymLink();
}

[[nodiscard]] bool absentAt(int folder, const QByteArray &name)
{
    struct stat entry = {};
    return ::fstatat(folder, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

// A link is no folder, whatever it points to.
[[nodiscard]] bool isFolderAt(int folder, const QByteArray &name)
{
    struct stat entry = {};
    return ::fstatat(folder, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(entry.st_mode);
}

[[nodiscard]] qint64 sizeAt(int folder, const QByteArray &name)
{
    struct stat entry = {};
    return ::fstatat(folder, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0 ? qint64(entry.st_size) : 0;
}

// Read through an open description of its own: the folder's descriptor keeps no position.
[[nodiscard]] QList<QByteArray> entriesOf(int folder)
{
    const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0)
        return {};
    DIR *listing = ::fdopendir(own);
    if (!listing) {
        ::close(own);
        return {};
    }
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(listing);
    return names;
}

// A folder an earlier run could not take apart, deleted step by step relative to open
// descriptors: a link inside goes as the link it is, and one swapped in on the way is never
// entered. True when the folder is gone.
[[nodiscard]] bool removeTree(int parent, const QByteArray &name, int &filesRemoved)
{
    const int folder = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
        for (const QByteArray &entry : entriesOf(folder)) {
            if (isFolderAt(folder, entry))
                (void)removeTree(folder, entry, filesRemoved);
            else if (::unlinkat(folder, entry.constData(), 0) == 0)
                ++filesRemoved;
        }
        ::close(folder);
    }
    return ::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0 || absentAt(parent, name);
}

[[nodiscard]] QByteArray randomRunPrefix()
{
    return QByteArray::number(QRandomGenerator::system()->generate64(), 16) + '-';
}

void logFailures(int failed, bool leftovers)
{
    if (failed == 0)
        return;
    DiagnosticLogger::log(Category, QStringLiteral("warning"), QStringLiteral("removal_failed"),
                          {{QStringLiteral("failed"), failed}, {QStringLiteral("left_over"), leftovers}});
}

} // namespace

DeferredRemoval::DeferredRemoval(QString folder, Remove remove)
    : m_folder(std::move(folder))
    , m_remove(remove ? std::move(remove) : Remove([](int folder, const QByteArray &name) {
        return ::unlinkat(folder, name.constData(), 0) == 0;
    }))
    , m_runPrefix(randomRunPrefix())
{
    const std::lock_guard locker(m_mutex);
    if (!openFolderLocked(false)) {
        m_leftoversDue = false;
        return;
    }
    startThreadLocked();
}

DeferredRemoval::~DeferredRemoval()
{
    {
        const std::lock_guard locker(m_mutex);
        m_stopping = true;
    }
    if (m_thread.joinable())
        m_thread.join();
    if (m_folderDescriptor >= 0)
        ::close(m_folderDescriptor);
}

bool DeferredRemoval::take(const QString &path)
{
    const std::lock_guard locker(m_mutex);
    if (!openFolderLocked(true))
        return absent(path);
    const QByteArray name =
        m_runPrefix + QByteArray::number(m_taken++) + '-' + QFile::encodeName(QFileInfo(path).fileName());
    if (::renameat(AT_FDCWD, QFile::encodeName(path).constData(), m_folderDescriptor, name.constData()) != 0)
        return absent(path);
    const qint64 bytes = sizeAt(m_folderDescriptor, name);
    m_queue.push_back({name, bytes});
    m_pendingBytes += bytes;
    startThreadLocked();
    return true;
}

qint64 DeferredRemoval::pendingBytes() const
{
    const std::lock_guard locker(m_mutex);
    return m_pendingBytes;
}

bool DeferredRemoval::waitUntilIdle(std::chrono::milliseconds timeout) const
{
    Lock lock(m_mutex);
    return m_idle.wait_for(lock, timeout, [this] { return idleLocked(); });
}

int DeferredRemoval::takeLeftoversRemoved()
{
    const std::lock_guard locker(m_mutex);
    return std::exchange(m_leftoversRemoved, 0);
}

bool DeferredRemoval::idleLocked() const
{
    return !m_running && (m_queue.empty() || m_stopping) && (!m_leftoversDue || m_stopping);
}

// Only a real folder is opened: a link in its place is removed, never followed, and without
// `make` nothing is made (there is nothing of an earlier run to sweep).
bool DeferredRemoval::openFolderLocked(bool make)
{
    if (m_folderDescriptor >= 0)
        return true;
    const QByteArray path = QFile::encodeName(m_folder);
    struct stat entry = {};
    if (::lstat(path.constData(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
        const bool removed = ::unlink(path.constData()) == 0;
        DiagnosticLogger::log(Category, QStringLiteral("warning"), QStringLiteral("removal_folder_link"),
                              {{QStringLiteral("removed"), removed}});
    }
    if (make)
        (void)::mkdir(path.constData(), S_IRWXU);
    m_folderDescriptor = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return m_folderDescriptor >= 0;
}

// A thread that cleared m_running takes the lock no more, so joining it here waits for its return
// alone.
void DeferredRemoval::startThreadLocked()
{
    if (m_running || m_stopping)
        return;
    if (m_thread.joinable())
        m_thread.join();
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

void DeferredRemoval::run()
{
    Lock lock(m_mutex);
    const int folder = m_folderDescriptor;
    if (std::exchange(m_leftoversDue, false)) {
        lock.unlock();
        const Sweep sweep = removeLeftovers(folder);
        logFailures(sweep.failed, true);
        lock.lock();
        m_leftoversRemoved += sweep.removed;
    }
    // The failures are logged before the remover reads idle, so whoever waited for it finds them
    // told; files taken while they were logged are removed before it does.
    for (int failed = removeQueued(lock, folder); failed > 0; failed = removeQueued(lock, folder)) {
        lock.unlock();
        logFailures(failed, false);
        lock.lock();
    }
    m_running = false;
    lock.unlock();
    // Told with the lock free, so a waiter wakes to find the state it waits for.
    m_idle.notify_all();
}

// Removes what is queued, the lock free while each goes; the number that could not be removed.
int DeferredRemoval::removeQueued(Lock &lock, int folder)
{
    int failed = 0;
    int ignored = 0;
    while (!m_stopping && !m_queue.empty()) {
        const Taken taken = m_queue.front();
        m_queue.pop_front();
        lock.unlock();
        const bool removed = removeEntry(folder, taken.name, ignored);
        lock.lock();
        // Counted until the volume has the room back, or never will.
        m_pendingBytes -= taken.bytes;
        if (!removed)
            ++failed;
    }
    return failed;
}

DeferredRemoval::Sweep DeferredRemoval::removeLeftovers(int folder)
{
    Sweep sweep;
    for (const QByteArray &name : entriesOf(folder)) {
        if (name.startsWith(m_runPrefix))
            continue;
        {
            const std::lock_guard locker(m_mutex);
            if (m_stopping)
                break;
        }
        if (!removeEntry(folder, name, sweep.removed))
            ++sweep.failed;
    }
    return sweep;
}

// A file that is gone is removed, whoever removed it; a folder here is something an earlier run
// could not take apart.
bool DeferredRemoval::removeEntry(int folder, const QByteArray &name, int &filesRemoved) const
{
    if (isFolderAt(folder, name))
        return removeTree(folder, name, filesRemoved);
    if (m_remove(folder, name)) {
        ++filesRemoved;
        return true;
    }
    return absentAt(folder, name);
}
