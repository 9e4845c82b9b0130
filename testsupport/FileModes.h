#pragma once

#include <QString>

namespace quorin::test {

// The permission bits of files and folders, read and set through the system, so that a test sees
// exactly what another user of the machine would be allowed.
class FileModes
{
public:
    // The bits in octal, as "0600"; empty when the path cannot be examined.
    [[nodiscard]] static QString of(const QString &path);
    [[nodiscard]] static bool set(const QString &path, int mode);
};

} // namespace quorin::test
