/*
 * Mounts a tmpfs of a given size over a folder for as long as the object lives, and fills, empties
 * or remounts it on request. A failed constructor leaves its reason in m_error and m_mounted
 * false; fill() and remount() then refuse, and the destructor unmounts nothing.
 */
#include "testsupport/SmallVolume.h"

#include <QDir>
#include <QFile>
#include <array>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

namespace quorin::test {
namespace {

QString systemError()
{
    // Call it straight after the failing call, since a later one may overwrite errno.
    return QString::fromLocal8Bit(std::strerror(errno));
}

unsigned long flagsFor(SmallVolume::Mode mode)
{
    unsigned long flags = MS_NOSUID | MS_NODEV | MS_NOEXEC;
    if (mode == SmallVolume::Mode::ReadOnly)
        flags |= MS_RDONLY;
    return flags;
}

} // namespace

SmallVolume::SmallVolume(const QString &folder, qint64 bytes, Mode mode)
    : m_folder(QDir(folder).absolutePath())
    , m_bytes(bytes)
{
    if (!QDir().mkpath(m_folder)) {
        m_error = QStringLiteral("the folder cannot be made");
        return;
    }
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (::mount("quorin-test", QFile::encodeName(m_folder).constData(), "tmpfs", flagsFor(mode),
                options.constData()) != 0) {
        m_error = systemError();
        return;
    }
    m_mounted = true;
}

SmallVolume::~SmallVolume()
{
    // MNT_DETACH lets the unmount succeed even while a file on the volume is still open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

bool SmallVolume::mountingAllowed()
{
    return ::geteuid() == 0;
}

QString SmallVolume::fillerPath() const
{
    return m_folder + QStringLiteral("/.filler");
}

bool SmallVolume::fill()
{
    QFile filler(fillerPath());
    // Unbuffered, so a write reports what the volume took and not what fitted in a buffer.
    if (!m_mounted || !filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    // Ever smaller writes take what each larger one left: the last page of the volume, too.
    constexpr std::array<qint64, 5> kSteps{1024 * 1024, 64 * 1024, 4096, 64, 1};
    for (const qint64 step : kSteps) {
        const QByteArray block(step, 'f');
        while (filler.write(block) == step) {
        }
    }
    return filler.size() > 0;
}

bool SmallVolume::makeRoom()
{
    // False when no filler is there, as on a second call in a row.
    return QFile::remove(fillerPath());
}

bool SmallVolume::remount(Mode mode, qint64 bytes)
{
    if (!m_mounted)
        return false;
    // Zero or less keeps the size set last; tmpfs would read size=0 as no limit.
    if (bytes > 0)
        m_bytes = bytes;
    const QByteArray options = "size=" + QByteArray::number(m_bytes);
    // A remount replaces the mount's flags, so the full set is passed again along with MS_REMOUNT.
    if (::mount("quorin-test", QFile::encodeName(m_folder).constData(), "tmpfs", MS_REMOUNT | flagsFor(mode),
                options.constData()) != 0) {
        m_error = systemError();
        return false;
    }
    return true;
}

} // namespace quorin::test
