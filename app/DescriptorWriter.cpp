/*
 * A loop around POSIX write() that moves through the buffer by what each call took.
 */
#include "app/DescriptorWriter.h"

#include <cerrno>
#include <unistd.h>

namespace quorin {

int DescriptorWriter::writeAll(int descriptor, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        // Leaves at once, since left would not shrink and the loop could spin for ever.
        if (written == 0)
            return ENOSPC;
        data += written;
        left -= written;
    }
    return 0;
}

} // namespace quorin
