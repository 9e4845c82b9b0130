#include "app/AtomicFileWriter.h"

#include "app/DescriptorWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <unistd.h>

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

// A failure the system named by its error number: its own words, and the number for a caller that
// tells one cause from another (a full disk from a failing one).
void setSystemError(QString *error, int *errorNumber, int code)
{
    setError(error, QString::fromLocal8Bit(std::strerror(code)));
    if (errorNumber)
        *errorNumber = code;
}

// The bytes go to the file's descriptor now, whole or with the system's reason. Written through
// Qt, a buffered write that the disk refuses would fail only inside the commit, which renames the
// file into place all the same, and a write the disk took in part would fail with no reason at all
// ("Unknown error", where the system said "No space left on device").
bool pushOut(QSaveFile &file, const QByteArray &bytes, QString *error, int *errorNumber = nullptr)
{
    // Whatever a writer before this one left in Qt's buffer goes first, in order.
    const int descriptor = file.flush() ? file.handle() : -1;
    if (descriptor < 0) {
        setError(error, file.errorString());
        return false;
    }
    const int failure = DescriptorWriter::writeAll(descriptor, bytes);
    if (failure != 0)
        setSystemError(error, errorNumber, failure);
    return failure == 0;
}

// The disk holds what was written: a file system that reserves its blocks late reports the full
// disk only here, and QSaveFile::commit() ignores what its own sync says. A descriptor that
// cannot be synced at all (EINVAL) has nothing to wait for.
bool syncOut(QSaveFile &file, QString *error, int *errorNumber = nullptr)
{
    const int descriptor = file.handle();
    if (descriptor < 0)
        return false;
    int result = 0;
    do {
        result = ::fdatasync(descriptor);
    } while (result != 0 && errno == EINTR);
    if (result == 0 || errno == EINVAL)
        return true;
    setSystemError(error, errorNumber, errno);
    return false;
}

// Before the first byte reaches the disk: a new temporary file follows the umask, and one
// replacing an earlier file takes that file's mode.
bool narrow(QSaveFile &file, AtomicFileWriter::Access access)
{
    if (access == AtomicFileWriter::Access::AsCreated)
        return true;
    // Only the file's own folder is narrowed; the folders above keep the modes they were made with.
    if (access == AtomicFileWriter::Access::OwnerOnly)
        QFile::setPermissions(QFileInfo(file.fileName()).absolutePath(), kOwnerFolder);
    return file.setPermissions(kOwnerFile);
}

} // namespace

AtomicFileWriter::AtomicFileWriter(const QString &path, Access access)
    : m_path(path)
    , m_access(access)
{
}

AtomicFileWriter::~AtomicFileWriter()
{
    cancel();
}

bool AtomicFileWriter::open()
{
    cancel();
    m_failed = false;
    m_error.clear();
    m_errorNumber = 0;
    m_file = std::make_unique<QSaveFile>(m_path);
    // Writing the target in place would leave a half-written file behind a failure.
    m_file->setDirectWriteFallback(false);
    if (!m_file->open(QIODevice::WriteOnly) || !narrow(*m_file, m_access))
        return fail();
    return true;
}

bool AtomicFileWriter::append(const QByteArray &bytes)
{
    if (!isOpen() || m_failed)
        return false;
    if (!pushOut(*m_file, bytes, &m_error, &m_errorNumber))
        return fail();
    return true;
}

bool AtomicFileWriter::commit()
{
    if (!isOpen() || m_failed)
        return false;
    if (!syncOut(*m_file, &m_error, &m_errorNumber))
        return fail();
    // The rename replaces the earlier file in one step; a failed one leaves it.
    if (!m_file->commit()) {
        m_error = m_file->errorString();
        m_failed = true;
        m_file.reset();
        return false;
    }
    m_file.reset();
    if (m_access != Access::AsCreated)
        QFile::setPermissions(m_path, kOwnerFile);
    return true;
}

void AtomicFileWriter::cancel()
{
    if (!m_file)
        return;
    // The temporary file goes with the save file; nothing reaches the path.
    m_file->cancelWriting();
    m_file.reset();
}

bool AtomicFileWriter::isOpen() const
{
    return m_file && m_file->isOpen();
}

bool AtomicFileWriter::fail()
{
    m_failed = true;
    if (m_error.isEmpty() && m_file)
        m_error = m_file->errorString();
    cancel();
    return false;
}

bool AtomicFileWriter::writeInto(QSaveFile &file, const QByteArray &bytes, QString *error, int *errorNumber)
{
    if (!file.isOpen() || file.directWriteFallback()) {
        setError(error, QStringLiteral("the save file may write the target in place"));
        return false;
    }
    if (!narrow(file, Access::OwnerOnly)) {
        setError(error, file.errorString());
        return false;
    }
    return pushOut(file, bytes, error, errorNumber) && syncOut(file, error, errorNumber);
}

bool AtomicFileWriter::write(const QString &path, const QByteArray &bytes, QString *error, Access access)
{
    AtomicFileWriter writer(path, access);
    const bool written = writer.open() && writer.append(bytes) && writer.commit();
    setError(error, written ? QString() : writer.errorString());
    return written;
}

} // namespace quorin
