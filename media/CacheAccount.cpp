#include "media/CacheAccount.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace {

const QString TemporarySuffix = QStringLiteral(".cache.enc");
const QString SegmentStagingSuffix = QStringLiteral(".part");
const QString PrefetchStagingInfix = QStringLiteral(".prefetch-");

// Read from the file system's own UTC figure: Qt 6.4's lastModified() goes through the local
// time zone, and libc's time-zone state is not safe to read from the listing and the publishers
// at once.
[[nodiscard]] qint64 modifiedMsOf(const QFileInfo &info)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &status) != 0)
        return 0;
    return qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
}

} // namespace

CacheAccount CacheAccount::fromListing(const QString &root)
{
    CacheAccount account;
    QDirIterator entries(root, QDir::Files);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo info = entries.fileInfo();
        const QString name = info.fileName();
        // Built from the root like the lease keys and the cache's own paths, so the strings agree.
        const QString path = root + QLatin1Char('/') + name;
        if (isTemporaryCopyName(name))
            account.setCopy(path, {info.size(), modifiedMsOf(info)});
        else if (isStagingNameRemovableByAge(name))
            account.m_stagingFiles.insert(path, modifiedMsOf(info));
    }
    return account;
}

bool CacheAccount::isTemporaryCopyName(const QString &fileName)
{
    return fileName.endsWith(TemporarySuffix);
}

bool CacheAccount::isStagingNameRemovableByAge(const QString &fileName)
{
    return fileName.endsWith(SegmentStagingSuffix) || fileName.contains(PrefetchStagingInfix);
}

void CacheAccount::refresh(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const bool isFile = info.isFile();
    if (isTemporaryCopyName(name)) {
        if (isFile)
            setCopy(path, {info.size(), modifiedMsOf(info)});
        else
            removeCopy(path);
    } else if (isStagingNameRemovableByAge(name)) {
        if (isFile)
            m_stagingFiles.insert(path, modifiedMsOf(info));
        else
            m_stagingFiles.remove(path);
    }
}

void CacheAccount::correctFrom(const CacheAccount &listing, const QString &path)
{
    const auto copy = listing.m_copies.constFind(path);
    if (copy != listing.m_copies.constEnd())
        setCopy(path, copy.value());
    else
        removeCopy(path);
    const auto staging = listing.m_stagingFiles.constFind(path);
    if (staging != listing.m_stagingFiles.constEnd())
        m_stagingFiles.insert(path, staging.value());
    else
        m_stagingFiles.remove(path);
}

void CacheAccount::forget(const QString &path)
{
    removeCopy(path);
    m_stagingFiles.remove(path);
}

QString CacheAccount::oldestCopy(const QSet<QString> &passedOver) const
{
    for (const auto &[modifiedMs, path] : m_byAge) {
        if (!passedOver.contains(path))
            return path;
    }
    return {};
}

void CacheAccount::setCopy(const QString &path, Copy copy)
{
    removeCopy(path);
    m_copies.insert(path, copy);
    m_byAge.emplace(copy.modifiedMs, path);
    m_temporaryBytes += copy.size;
}

void CacheAccount::removeCopy(const QString &path)
{
    const auto existing = m_copies.constFind(path);
    if (existing == m_copies.constEnd())
        return;
    m_byAge.erase({existing->modifiedMs, path});
    m_temporaryBytes -= existing->size;
    m_copies.erase(existing);
}
