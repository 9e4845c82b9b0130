#include "pdf/PdfTemporaryCleanupPolicy.h"

#include <array>

int PdfTemporaryCleanupPolicy::retryDelayMs(int attempt)
{
    static constexpr std::array<int, 5> delays = {25, 75, 150, 300, 600};
    if (attempt < 1 || attempt > int(delays.size()))
        return -1;
    return delays[std::size_t(attempt - 1)];
}
