#pragma once

#include <QString>

namespace quorin::test {

// A real file system of a few KiB (a tmpfs) mounted over a folder while it lives: writes past its
// size fail as on a full disk (ENOSPC), and a read-only one refuses every change (EROFS), even to
// root, which ignores a folder's modes. The folder is made when missing; what it held is hidden
// meanwhile. Mounting needs root: CI runs the tests as root, and testsupport/with-private-mounts
// gives such a test a mount namespace of its own, so nothing it mounts outlives it.
class SmallVolume
{
public:
    enum class Mode { Writable, ReadOnly };

    SmallVolume(const QString &folder, qint64 bytes, Mode mode = Mode::Writable);
    ~SmallVolume();

    SmallVolume(const SmallVolume &) = delete;
    SmallVolume &operator=(const SmallVolume &) = delete;

    // Whether this process may mount at all; a test that may not skips instead of failing.
    [[nodiscard]] static bool mountingAllowed();

    [[nodiscard]] bool mounted() const { return m_mounted; }
    // Why the volume is not mounted, or why the last remount failed.
    [[nodiscard]] QString error() const { return m_error; }
    [[nodiscard]] QString folder() const { return m_folder; }
    // Turns the mounted volume read-only or writable again, and to another size when one is
    // given, keeping what it holds.
    [[nodiscard]] bool remount(Mode mode, qint64 bytes = -1);
    // Fills the volume to its last byte with a file of its own, as other programs fill a disk:
    // afterwards no byte more fits anywhere on it. False when it took none.
    [[nodiscard]] bool fill();
    // Gives back the room fill() took.
    [[nodiscard]] bool makeRoom();

private:
    [[nodiscard]] QString fillerPath() const;

    QString m_folder;
    qint64 m_bytes = 0;
    bool m_mounted = false;
    QString m_error;
};

} // namespace quorin::test
