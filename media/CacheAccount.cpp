#include "media/CacheAccount.h"

#include <QDirIterator>
#include <QFileInfo>

namespace {

const QString TemporarySuffix = QStringLiteral(".cache.enc");
const QString SegmentStagingSuffix = QStringLiteral(".part");
const QString PrefetchStagingInfix = QStringLiteral(".prefetch-");

[[nodiscard]] qint64 modifiedMsOf(const QFileInfo &info)
{
    return info.lastModified().toMSecsSinceEpoch();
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
