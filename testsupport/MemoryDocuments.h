#pragma once

#include <QList>

namespace quorin::test {

// The prepared documents this process still holds, as the kernel sees them: its descriptors whose
// "/proc/self/fd" link names "memfd:quorin-pdf", and its mappings of such a file. A memory file's
// pages go back to the system only once both are gone.
[[nodiscard]] QList<int> openMemoryDocuments();
[[nodiscard]] int mappedMemoryDocuments();

} // namespace quorin::test
