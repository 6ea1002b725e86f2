#include "core/doc_blocks.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tallyrank {

namespace {

// Four 32-bit lanes, one SIMD register where the target has them.
using Lanes = std::uint32_t __attribute__((vector_size(16)));

Lanes load_lanes(const std::uint8_t* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Lanes picked from x (indices 0 to 3) and from zeros (4 to 7).
template <int A, int B, int C, int D>
Lanes pick(Lanes x) {
    const Lanes zero = {0, 0, 0, 0};
#ifdef __clang__
    return __builtin_shufflevector(x, zero, A, B, C, D);
#else
    return __builtin_shuffle(x, zero, Lanes{A, B, C, D});
#endif
}

// The ids of `vectors` groups of four values of width W (all the groups of a full block when
// Vectors is not 0: constant shifts and offsets once unrolled). Group i holds values
// 4i .. 4i + 3, one per lane, at bits [i * W, i * W + W) of the lanes' streams. An id is
// the previous id plus its value plus one: a prefix sum within the group, then the group's
// carry, the last id so far.
template <unsigned W, std::size_t Vectors>
void unpack_lanes(const std::uint8_t* in, std::size_t vectors, DocId base, DocId* out) {
    const std::size_t n = Vectors != 0 ? Vectors : vectors;
    const Lanes zero = {0, 0, 0, 0};
    Lanes carry = zero + (base - 1);
#pragma GCC unroll 32
    for (std::size_t i = 0; i < n; ++i) {
        Lanes x = zero;
        if constexpr (W > 0) {
            const std::size_t bit = i * W, word = bit / 32, shift = bit % 32;
            x = load_lanes(in + 16 * word) >> shift;
            if (shift + W > 32) x |= load_lanes(in + 16 * (word + 1)) << (32 - shift);
            if constexpr (W < 32) x &= (std::uint32_t{1} << W) - 1;
        }
        x += 1;
        x += pick<4, 0, 1, 2>(x);
        x += pick<4, 5, 0, 1>(x);
        const Lanes last = pick<3, 3, 3, 3>(x);
        x += carry;
        carry += last;
        std::memcpy(out + 4 * i, &x, sizeof x);
    }
}

template <unsigned W>
void unpack(const std::uint8_t* in, std::size_t count, DocId base, DocId* out) {
    if (count == block_ids)
        unpack_lanes<W, block_ids / 4>(in, 0, base, out);
    else
        unpack_lanes<W, 0>(in, (count + 3) / 4, base, out);
}

using Unpacker = void (*)(const std::uint8_t*, std::size_t, DocId, DocId*);

template <std::size_t... W>
constexpr auto unpackers(std::index_sequence<W...>) {
    return std::array<Unpacker, sizeof...(W)>{&unpack<W>...};
}

// One unpacker per width 0 .. 32.
constexpr auto unpacker = unpackers(std::make_index_sequence<33>());

void store_u32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }

unsigned width_of(std::uint32_t v) { return v == 0 ? 0 : 32 - static_cast<unsigned>(__builtin_clz(v)); }

}  // namespace

void decode_block(const std::uint8_t* list, std::size_t blocks, std::size_t block, std::size_t count, DocId* out) {
    const std::uint8_t* in = list + block_offset(list, blocks, block);
    const DocId base = block == 0 ? 0 : block_last(list, block - 1) + 1;
    unpacker[in[0]](in + 1, count, base, out);
}

namespace {

// The values of the `count` ids at `block` (each id minus the previous one minus one, the
// previous id being base - 1), into values; returns their width.
unsigned block_values(const DocId* block, std::size_t count, DocId& base, std::uint32_t* values) {
    std::uint32_t any = 0;
    for (std::size_t j = 0; j < count; ++j) {
        values[j] = block[j] - base;
        base = block[j] + 1;
        any |= values[j];
    }
    return width_of(any);
}

// The bytes that hold `count` values of `width` bits: rows of one word of each lane, the
// last row cut after the last lane with bits in it.
std::size_t lane_bytes(std::size_t count, unsigned width) {
    std::size_t bytes = 0;
    for (std::size_t lane = 0; lane < 4 && lane < count; ++lane)
        bytes += 4 * (((count - lane + 3) / 4 * width + 31) / 32);
    return bytes;
}

// Word w of lane l lies at byte 16 * w + 4 * l of a full row; in the cut last row the
// lanes that have it come first, in order, so the same place holds.

}  // namespace

std::size_t block_bytes(std::size_t count, unsigned width) { return 1 + lane_bytes(count, width); }

std::size_t encoded_size(const DocId* ids, std::size_t n) {
    std::size_t bytes = 0;
    DocId base = 0;
    std::uint32_t values[block_ids];
    for (std::size_t first = 0; first < n; first += block_ids) {
        const std::size_t count = std::min(block_ids, n - first);
        bytes += 8 + 1 + lane_bytes(count, block_values(ids + first, count, base, values));
    }
    return bytes - (n > 0 ? 4 : 0);  // the first block has no offset
}

std::size_t list_bytes(const std::uint8_t* list, std::size_t n) {
    if (n == 0) return 0;
    const std::size_t blocks = block_count(n), last = blocks - 1;
    const std::size_t offset = block_offset(list, blocks, last);
    return offset + 1 + lane_bytes(n - last * block_ids, list[offset]);
}

void encode_list(const DocId* ids, std::size_t n, std::vector<std::uint8_t>& bytes) {
    const std::size_t start = bytes.size();
    const std::size_t blocks = block_count(n);
    const std::size_t directory = blocks == 0 ? 0 : 8 * blocks - 4;
    bytes.resize(start + directory);
    DocId base = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        const DocId* block = ids + b * block_ids;
        const std::size_t count = std::min(block_ids, n - b * block_ids);
        std::uint32_t values[block_ids];
        const unsigned width = block_values(block, count, base, values);
        const std::size_t offset = bytes.size() - start;
        store_u32(bytes.data() + start + 4 * b, block[count - 1]);
        if (b > 0) store_u32(bytes.data() + start + 4 * (blocks + b - 1), static_cast<std::uint32_t>(offset));
        bytes.push_back(static_cast<std::uint8_t>(width));
        // Lane l takes values l, l + 4, ...: value j is at bit j / 4 * width of lane j % 4.
        std::uint32_t lanes[block_ids] = {};
        for (std::size_t j = 0; j < count && width > 0; ++j) {
            const std::size_t bit = j / 4 * width, lane = j % 4;
            const std::uint64_t v = std::uint64_t{values[j]} << (bit % 32);
            lanes[4 * (bit / 32) + lane] |= static_cast<std::uint32_t>(v);
            if (bit % 32 + width > 32) lanes[4 * (bit / 32 + 1) + lane] |= static_cast<std::uint32_t>(v >> 32);
        }
        const std::size_t packed = lane_bytes(count, width);
        const std::size_t at = bytes.size();
        bytes.resize(at + packed);
        std::memcpy(bytes.data() + at, lanes, packed);
    }
    // Every offset is below the list's length.
    if (bytes.size() - start > std::numeric_limits<std::uint32_t>::max()) {
        bytes.resize(start);
        throw std::length_error("a list of document ids needs more than 4 GiB");
    }
}

}  // namespace tallyrank
