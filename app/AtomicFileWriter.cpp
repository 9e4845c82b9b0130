#include "app/AtomicFileWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace quorin {
namespace {

constexpr QFileDevice::Permissions kOwnerFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

bool AtomicFileWriter::writeInto(QSaveFile &file, const QByteArray &bytes)
{
    if (!file.isOpen() || file.directWriteFallback())
        return false;
    // Only the file's own folder is narrowed; the folders above keep the modes they were made with.
    QFile::setPermissions(QFileInfo(file.fileName()).absolutePath(), kOwnerFolder);
    // A new temporary file follows the umask, and one replacing an earlier file takes that file's
    // mode: narrow it before the first byte reaches the disk.
    if (!file.setPermissions(kOwnerFile))
        return false;
    return file.write(bytes) == bytes.size() && file.flush();
}

bool AtomicFileWriter::write(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    // Writing the target in place would leave a half-written file behind a failure.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || !writeInto(file, bytes)) {
        setError(error, file.errorString());
        file.cancelWriting();
        return false;
    }
    // The commit syncs the file before the rename.
    if (!file.commit()) {
        setError(error, file.errorString());
        return false;
    }
    QFile::setPermissions(path, kOwnerFile);
    setError(error, QString());
    return true;
}

} // namespace quorin
