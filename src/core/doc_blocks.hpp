#pragma once
// The byte layout of one compressed ascending list of document ids.
//
// A list of n ids is cut into B blocks of `block_ids` ids (the last one may be shorter) and
// stored as
//   a directory: the last id of every block, then the offset of every block but the first
//     from the start of the list (the first follows the directory), all 32 bits;
//   the blocks: one byte holding the width w, then the block's values in w bits each, in
//     four interleaved lanes: lane l holds values l, l + 4, l + 8, ... packed least
//     significant bit first into 32-bit words, and the words go lane 0, 1, 2, 3, then the
//     lanes' next words, so that one 16-byte load brings a word of every lane. The last
//     row of words stops after the last lane that needs it, so decoding reads up to
//     `read_past_end` bytes beyond a list: its owner keeps that many bytes readable.
// A value is an id minus the previous id minus one (the first id of the list counts from
// -1), so a run of consecutive documents takes no bits at all. Four consecutive values sit
// side by side in the lanes, and decoding turns them into ids four at a time. Words are
// little-endian (the only byte order built for), in memory and in index files alike.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tallyrank {

using DocId = std::uint32_t;

// A seek that lands in a block decodes all of it: at a million documents, blocks of 64 ids
// answered about a fifth more top-k queries than blocks of 128, for half a bit more of
// directory per id.
constexpr std::size_t block_ids = 64;
constexpr std::size_t read_past_end = 12;

inline std::size_t block_count(std::size_t ids) { return (ids + block_ids - 1) / block_ids; }

inline std::uint32_t load_u32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

/// The last id of block `block` of the list starting at `list`.
inline DocId block_last(const std::uint8_t* list, std::size_t block) {
    return load_u32(list + 4 * block);
}

/// Where block `block` of a list of `blocks` blocks starts, from the start of the list.
inline std::size_t block_offset(const std::uint8_t* list, std::size_t blocks, std::size_t block) {
    return block == 0 ? 8 * blocks - 4 : load_u32(list + 4 * (blocks + block - 1));
}

/// The first `count` ids of block `block` of the list of `blocks` blocks starting at `list`,
/// into out[0, count); out[count, block_ids) may be written too.
void decode_block(const std::uint8_t* list, std::size_t blocks, std::size_t block, std::size_t count, DocId* out);

/// The bytes of one block of `count` ids of `width` bits, its width byte included.
std::size_t block_bytes(std::size_t count, unsigned width);

/// The bytes that encode_list appends for ids[0, n).
std::size_t encoded_size(const DocId* ids, std::size_t n);

/// The bytes of the list of n ids starting at `list` (what encode_list appended).
std::size_t list_bytes(const std::uint8_t* list, std::size_t n);

/// Appends the list ids[0, n) (strictly ascending, each below 2^32 - 1) to `bytes`.
/// Throws std::length_error, leaving `bytes` as it was, if the list needs 2^32 bytes or more.
void encode_list(const DocId* ids, std::size_t n, std::vector<std::uint8_t>& bytes);

}  // namespace tallyrank
