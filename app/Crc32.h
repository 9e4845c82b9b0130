#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace quorin {

// The CRC-32 of ZIP and zlib: reflected polynomial 0xEDB88320, initial value and final complement
// 0xFFFFFFFF; 0 for no bytes. It tells any change of up to 32 bits in a row.
class Crc32
{
public:
    Crc32() = delete;

    [[nodiscard]] static quint32 of(QByteArrayView bytes);
};

} // namespace quorin
