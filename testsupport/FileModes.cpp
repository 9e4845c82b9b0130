/*
 * Thin wrappers over stat() and chmod(), both of which follow symbolic links.
 */
#include "testsupport/FileModes.h"

#include <QFile>
#include <sys/stat.h>

namespace quorin::test {

QString FileModes::of(const QString &path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    // The mask drops the file type bits: octal 0100600 becomes 0600, printed as "0600".
    return QStringLiteral("%1").arg(int(status.st_mode & 07777), 4, 8, QLatin1Char('0'));
}

bool FileModes::set(const QString &path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

} // namespace quorin::test
