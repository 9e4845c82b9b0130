#include "app/Crc32.h"

#include <QtEndian>
#include <array>

namespace quorin {
namespace {

using Table = std::array<quint32, 256>;

// The byte table and seven more, each for a byte that many places further back, so that eight
// bytes are taken in one step: the settings store checks every line of its text at each read.
constexpr std::array<Table, 8> makeTables()
{
    std::array<Table, 8> tables{};
    for (quint32 index = 0; index < 256; ++index) {
        quint32 value = index;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1U) != 0 ? 0xEDB88320U ^ (value >> 1) : value >> 1;
        tables[0][index] = value;
    }
    for (size_t slice = 1; slice < tables.size(); ++slice) {
        for (size_t index = 0; index < 256; ++index)
            tables[slice][index] =
                (tables[slice - 1][index] >> 8) ^ tables[0][tables[slice - 1][index] & 0xFFU];
    }
    return tables;
}

constexpr std::array<Table, 8> kTables = makeTables();

} // namespace

quint32 Crc32::of(QByteArrayView bytes)
{
    quint32 crc = 0xFFFFFFFFU;
    const char *at = bytes.data();
    qsizetype left = bytes.size();
    for (; left >= 8; left -= 8, at += 8) {
        const quint32 low = qFromLittleEndian<quint32>(at) ^ crc;
        const quint32 high = qFromLittleEndian<quint32>(at + 4);
        crc = kTables[7][low & 0xFFU] ^ kTables[6][(low >> 8) & 0xFFU] ^ kTables[5][(low >> 16) & 0xFFU] ^
              kTables[4][low >> 24] ^ kTables[3][high & 0xFFU] ^ kTables[2][(high >> 8) & 0xFFU] ^
              kTables[1][(high >> 16) & 0xFFU] ^ kTables[0][high >> 24];
    }
    for (; left > 0; --left, ++at)
        crc = kTables[0][(crc ^ quint8(*at)) & 0xFFU] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFU;
}

} // namespace quorin
