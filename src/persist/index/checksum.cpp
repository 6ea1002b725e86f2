#include "persist/index/checksum.hpp"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TALLYRANK_CLMUL 1
#endif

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

// The register c (the CRC's bits inverted) after data[0, size), eight bytes a step.
std::uint32_t by_tables(std::uint32_t c, const std::uint8_t* data, std::size_t size) {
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
    return c;
}

#ifdef TALLYRANK_CLMUL

// Folding by carry-less multiplication (the method of Intel's white paper "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ", bit-reflected): four 128-bit lanes
// are folded 64 bytes ahead, then into one, 16 bytes ahead, then reduced to 32 bits by
// Barrett reduction. The constants are x^k mod P for the reflected polynomial P of CRC-32
// (shifted as the reflected domain needs): k1 = x^(4*128+32), k2 = x^(4*128-32),
// k3 = x^(128+32), k4 = x^(128-32), k5 = x^64, and P' and mu = x^64 / P.
#define TALLYRANK_FOLDING __attribute__((target("pclmul,sse4.1")))

TALLYRANK_FOLDING inline __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// x folded over 128 bits by the constants k (low and high halves), added to the next block.
TALLYRANK_FOLDING inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Takes whole blocks of 16 bytes, at least 64 of them; the register c as above.
TALLYRANK_FOLDING std::uint32_t by_folding(std::uint32_t c, const std::uint8_t* data,
                                                                   std::size_t size) {
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i poly_mu = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i x1 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i x2 = load(data + 16), x3 = load(data + 32), x4 = load(data + 48);
    data += 64;
    size -= 64;
    for (; size >= 64; data += 64, size -= 64) {
        x1 = fold(x1, k1k2, load(data));
        x2 = fold(x2, k1k2, load(data + 16));
        x3 = fold(x3, k1k2, load(data + 32));
        x4 = fold(x4, k1k2, load(data + 48));
    }
    x1 = fold(x1, k3k4, x2);
    x1 = fold(x1, k3k4, x3);
    x1 = fold(x1, k3k4, x4);
    for (; size >= 16; data += 16, size -= 16) x1 = fold(x1, k3k4, load(data));
    // 128 bits to 64, appending 32 zero bits.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(k3k4, x1, 0x01));
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00));
    // Barrett reduction to 32 bits.
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly_mu, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly_mu, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

const bool can_fold = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");

#endif

}  // namespace

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
    std::uint32_t c = ~crc;
#ifdef TALLYRANK_CLMUL
    if (can_fold && size >= 64) {
        const std::size_t whole = size & ~std::size_t{15};
        c = by_folding(c, data, whole);
        data += whole;
        size -= whole;
    }
#endif
    return ~by_tables(c, data, size);
}

}  // namespace tallyrank::persist::index
