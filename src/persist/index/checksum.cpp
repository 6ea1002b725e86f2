#include "persist/index/checksum.hpp"

#include <array>
#include <cstring>

namespace tallyrank::persist::index {
namespace {

// table[k][b]: the CRC of byte b followed by k zero bytes, so that eight bytes are folded
// with eight independent lookups.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

Tables make_tables() {
    Tables t{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t c = b;
        for (int i = 0; i < 8; ++i) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][b] = c;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
    return t;
}

const Tables tables = make_tables();

}  // namespace

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
    std::uint32_t c = ~crc;
    while (size >= 8) {
        std::uint64_t word;
        std::memcpy(&word, data, 8);  // little-endian: the first byte is the lowest
        word ^= c;
        c = tables[7][word & 0xFF] ^ tables[6][(word >> 8) & 0xFF] ^ tables[5][(word >> 16) & 0xFF] ^
            tables[4][(word >> 24) & 0xFF] ^ tables[3][(word >> 32) & 0xFF] ^ tables[2][(word >> 40) & 0xFF] ^
            tables[1][(word >> 48) & 0xFF] ^ tables[0][word >> 56];
        data += 8;
        size -= 8;
    }
    while (size-- > 0) c = (c >> 8) ^ tables[0][(c ^ *data++) & 0xFF];
    return ~c;
}

}  // namespace tallyrank::persist::index
