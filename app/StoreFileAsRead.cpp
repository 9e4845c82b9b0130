/*
 * Tells whether a file still holds the text last read or written, comparing its stat fields first
 * and a SHA-256 digest of the text when those cannot settle it. A look takes a stamp, asks
 * mustReadText() and, if told to, hands the text to textRead(), which keeps digest and stamp
 * together.
 */
#include "app/StoreFileAsRead.h"

#include <QCryptographicHash>
#include <QFile>
#include <sys/stat.h>

namespace quorin {
namespace {

QByteArray digestOf(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256);
}

StoreFileAsRead::Stamp stampOf(const struct stat &status)
{
    StoreFileAsRead::Stamp stamp;
    stamp.device = quint64(status.st_dev);
    stamp.inode = quint64(status.st_ino);
    stamp.size = qint64(status.st_size);
    stamp.modifiedNs = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    stamp.changedNs = qint64(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    return stamp;
}

} // namespace

std::optional<StoreFileAsRead::Stamp> StoreFileAsRead::Stamp::ofPath(const QString &path)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return stampOf(status);
}

std::optional<StoreFileAsRead::Stamp> StoreFileAsRead::Stamp::ofDescriptor(int descriptor)
{
    struct stat status
    {
    };
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return stampOf(status);
}

bool StoreFileAsRead::mustReadText(const std::optional<Stamp> &stamp) const
{
    // Even the empty text has a 32-byte digest, so an empty one here means that no text is known
    // yet.
    if (m_digest.isEmpty())
        return !stamp || stamp->size == 0;
    return !m_stamp || !stamp || *m_stamp != *stamp;
}

bool StoreFileAsRead::textRead(const QByteArray &text, const std::optional<Stamp> &stamp)
{
    QByteArray digest = digestOf(text);
    const bool another = !m_digest.isEmpty() && m_digest != digest;
    m_digest = std::move(digest);
    m_stamp = stamp;
    m_heldInFile = stamp.has_value();
    if (another)
        ++m_reading;
    return another;
}

void StoreFileAsRead::textWritten(const QByteArray &text)
{
    m_digest = digestOf(text);
    // The old stamp tells of the file before the write. With none, mustReadText() asks for a read
    // at the next look, and an equal digest then leaves m_reading as it is.
    m_stamp.reset();
    m_heldInFile = true;
}

} // namespace quorin
