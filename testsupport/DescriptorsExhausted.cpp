/*
 * Opens /dev/null until open() fails, and closes those descriptors before restoring the limit.
 */
#include "testsupport/DescriptorsExhausted.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace quorin::test {

DescriptorsExhausted::DescriptorsExhausted()
{
    ::getrlimit(RLIMIT_NOFILE, &m_saved);
    rlimit lowered = m_saved;
    // A soft limit of 1048576 becomes 1024, which keeps the loop below short; one of 256 stays
    // 256.
    lowered.rlim_cur = std::min<rlim_t>(m_saved.rlim_cur, 1024);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (int descriptor = ::open("/dev/null", O_RDONLY); descriptor >= 0;
         descriptor = ::open("/dev/null", O_RDONLY))
        m_held.push_back(descriptor);
}

DescriptorsExhausted::~DescriptorsExhausted()
{
    for (const int descriptor : m_held)
        ::close(descriptor);
    ::setrlimit(RLIMIT_NOFILE, &m_saved);
}

} // namespace quorin::test
