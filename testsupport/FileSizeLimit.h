#pragma once

#include <csignal>
#include <sys/resource.h>

namespace quorin::test {

// While it lives, this process cannot make a file grow beyond the limit: a write past it fails
// with EFBIG, as it would on a full disk, instead of raising SIGXFSZ, which is ignored meanwhile.
// The limit and the signal's handler are put back on destruction. Process-wide: other threads
// that write files meanwhile are limited too.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();

    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    // Whether the limit is in force; a test that finds it is not cannot show anything with it.
    [[nodiscard]] bool active() const { return m_active; }

private:
    rlimit m_previous = {};
    void (*m_previousHandler)(int) = SIG_DFL;
    bool m_saved = false;
    bool m_active = false;
};

} // namespace quorin::test
