#include "media/DeferredRemoval.h"

#include "app/DiagnosticLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <filesystem>
#include <system_error>
#include <utility>

namespace {

[[nodiscard]] std::filesystem::path nativePath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Nothing at the path, not even a dangling link.
[[nodiscard]] bool absent(const QString &path)
{
    const QFileInfo entry(path);
    return !entry.exists() && !entry.isSymLink();
}

[[nodiscard]] QString randomRunPrefix()
{
    return QString::number(QRandomGenerator::system()->generate64(), 16) + QLatin1Char('-');
}

void logFailures(int failed, bool leftovers)
{
    if (failed == 0)
        return;
    DiagnosticLogger::log(QStringLiteral("cache"), QStringLiteral("warning"),
                          QStringLiteral("removal_failed"),
                          {{QStringLiteral("failed"), failed}, {QStringLiteral("left_over"), leftovers}});
}

} // namespace

DeferredRemoval::DeferredRemoval(QString folder, Remove remove)
    : m_folder(std::move(folder))
    , m_remove(remove ? std::move(remove) : Remove([](const QString &path) { return QFile::remove(path); }))
    , m_runPrefix(randomRunPrefix())
{
    if (!QFileInfo::exists(m_folder)) {
        m_leftoversDue = false;
        return;
    }
    const std::lock_guard locker(m_mutex);
    m_folderMade = true;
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
}

bool DeferredRemoval::take(const QString &path)
{
    const std::lock_guard locker(m_mutex);
    if (!makeFolder())
        return absent(path);
    const QString target = m_folder + QLatin1Char('/') + m_runPrefix + QString::number(m_taken++) +
                           QLatin1Char('-') + QFileInfo(path).fileName();
    std::error_code error;
    std::filesystem::rename(nativePath(path), nativePath(target), error);
    if (error)
        return absent(path);
    const qint64 bytes = QFileInfo(target).size();
    m_queue.push_back({target, bytes});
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

bool DeferredRemoval::idleLocked() const
{
    return !m_running && (m_queue.empty() || m_stopping) && (!m_leftoversDue || m_stopping);
}

bool DeferredRemoval::makeFolder()
{
    if (m_folderMade)
        return true;
    m_folderMade =
        QDir().mkdir(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner) ||
        QFileInfo(m_folder).isDir();
    return m_folderMade;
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
    if (std::exchange(m_leftoversDue, false)) {
        lock.unlock();
        logFailures(removeLeftovers(), true);
        lock.lock();
    }
    int failed = 0;
    while (!m_stopping && !m_queue.empty()) {
        const Taken taken = m_queue.front();
        m_queue.pop_front();
        lock.unlock();
        const bool removed = removeEntry(taken.path);
        lock.lock();
        // Counted until the volume has the room back, or never will.
        m_pendingBytes -= taken.bytes;
        if (!removed)
            ++failed;
    }
    m_running = false;
    lock.unlock();
    logFailures(failed, false);
    // Told with the lock free, so a waiter wakes to find the state it waits for.
    m_idle.notify_all();
}

int DeferredRemoval::removeLeftovers()
{
    const QStringList names =
        QDir(m_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    int failed = 0;
    for (const QString &name : names) {
        if (name.startsWith(m_runPrefix))
            continue;
        {
            const std::lock_guard locker(m_mutex);
            if (m_stopping)
                break;
        }
        if (!removeEntry(m_folder + QLatin1Char('/') + name))
            ++failed;
    }
    return failed;
}

// A file that is gone is removed, whoever removed it; a folder here is something an earlier run
// could not take apart.
bool DeferredRemoval::removeEntry(const QString &path) const
{
    const QFileInfo entry(path);
    if (entry.isDir() && !entry.isSymLink())
        return QDir(path).removeRecursively();
    return m_remove(path) || absent(path);
}
