#pragma once

#include <cstddef>
#include <sys/resource.h>
#include <vector>

namespace quorin::test {

// Lowers the process's descriptor limit and takes every descriptor left below it, so that the
// next file or socket cannot be opened; gives everything back when it goes. Process-wide: other
// threads cannot open anything meanwhile either.
class DescriptorsExhausted
{
public:
    DescriptorsExhausted();
    ~DescriptorsExhausted();

    DescriptorsExhausted(const DescriptorsExhausted &) = delete;
    DescriptorsExhausted &operator=(const DescriptorsExhausted &) = delete;

    [[nodiscard]] std::size_t held() const { return m_held.size(); }

private:
    rlimit m_saved{};
    std::vector<int> m_held;
};

} // namespace quorin::test
