#include "pdf/PlainDocumentBytes.h"

#include "app/LargeBufferPool.h"

#include <cstring>
#include <utility>

void PlainDocumentBytes::discard(QByteArray &data)
{
    if (!data.isEmpty() && data.isDetached())
        std::memset(data.data(), 0, size_t(data.size()));
    quorin::LargeBufferPool::shared().give(std::exchange(data, QByteArray()));
}
