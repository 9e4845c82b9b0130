#pragma once

#include <QByteArray>

namespace quorin {

// Hands bytes to a file descriptor whole: a write the system takes in part goes on with the rest,
// one a signal interrupted is repeated, and a failure comes back as the system's own reason, so
// that the caller can say it as the system said it ("No space left on device").
class DescriptorWriter
{
public:
    // 0 once every byte is written; else the error number of the write that failed (ENOSPC for a
    // write that took nothing and named no error).
    [[nodiscard]] static int writeAll(int descriptor, const QByteArray &bytes);
};

} // namespace quorin
