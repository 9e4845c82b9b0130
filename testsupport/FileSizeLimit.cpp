#include "testsupport/FileSizeLimit.h"

#include <csignal>

namespace quorin::test {

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    m_saved = ::getrlimit(RLIMIT_FSIZE, &m_previous) == 0;
    if (!m_saved)
        return;
    m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = m_previous;
    lowered.rlim_cur = bytes;
    m_active = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    // SIG_DFL is a null handler, so whether there is anything to put back is kept apart.
    if (!m_saved)
        return;
    ::setrlimit(RLIMIT_FSIZE, &m_previous);
    std::signal(SIGXFSZ, m_previousHandler);
}

} // namespace quorin::test
