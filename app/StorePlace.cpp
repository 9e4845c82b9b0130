/*
 * Sorts what stands at a path by its file mode, without opening it, and puts a reason in words
 * beside the kinds that are no regular file. inspectLocks() runs the same look along a chain of
 * lock names.
 */
#include "app/StorePlace.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace quorin {

StorePlace::Reading StorePlace::inspect(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    Reading reading;
    struct stat status
    {
    };
    if (::stat(native.constData(), &status) == 0) {
        if (S_ISREG(status.st_mode)) {
            reading.kind = Kind::File;
            reading.size = qint64(status.st_size);
        } else if (S_ISDIR(status.st_mode)) {
            reading.kind = Kind::Folder;
            reading.reason = QStringLiteral("a folder");
        } else if (S_ISSOCK(status.st_mode)) {
            reading.kind = Kind::Socket;
            reading.reason = QStringLiteral("a socket");
        } else {
            reading.kind = Kind::Special;
            reading.reason = S_ISFIFO(status.st_mode) ? QStringLiteral("a FIFO") : QStringLiteral("a device");
        }
        return reading;
    }
    // Kept at once, since the lstat() below may overwrite errno.
    const int error = errno;
    struct stat link
    {
    };
    // stat() follows links, so ENOENT also comes from a link whose target is missing; lstat()
    // looks at the link itself and tells the two apart.
    if (error == ENOENT && ::lstat(native.constData(), &link) != 0)
        return reading;
    reading.kind = Kind::Unreachable;
    reading.reason = error == ENOENT ? QStringLiteral("a link that leads nowhere")
                                     : QString::fromLocal8Bit(std::strerror(error));
    return reading;
}

StorePlace::Reading StorePlace::inspectLocks(const QString &path)
{
    // The chain ends where nothing stands: Qt goes one lock further only past a lock it found.
    for (QString lock = path + QStringLiteral(".lock");; lock += QStringLiteral(".rmlock")) {
        const Reading reading = inspect(lock);
        // With "a.lock" a regular file, "a.lock.rmlock" is looked at next; a folder there ends the
        // chain and is returned.
        if (reading.kind != Kind::File)
            return reading;
    }
}

} // namespace quorin
