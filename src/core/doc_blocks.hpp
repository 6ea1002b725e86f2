#pragma once
// The byte layout of one compressed ascending list of document ids.
//
// A list of n ids is cut into blocks of `block_ids` ids (the last one may be shorter) and
// stored as
//   a directory, one 8-byte entry per block: the block's last id, then the offset of the
//     block's bytes from the start of the list (both 32 bits);
//   the blocks: one byte holding the width w, then the block's values in w bits each, in
//     four interleaved lanes: lane l holds values l, l + 4, l + 8, ... packed least
//     significant bit first into 32-bit words, and the words go lane 0, 1, 2, 3, then the
//     lanes' next words, so that one 16-byte load brings a word of every lane.
// A value is an id minus the previous id minus one (the first id of the list counts from
// -1), so a run of consecutive documents takes no bits at all. Four consecutive values sit
// side by side in the lanes, and decoding turns them into ids four at a time. Words are in
// the machine's byte order: the stream never leaves the process.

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
constexpr std::size_t directory_entry_bytes = 8;

inline std::size_t block_count(std::size_t ids) { return (ids + block_ids - 1) / block_ids; }

inline std::uint32_t load_u32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

/// The last id of block `block` of the list starting at `list`.
inline DocId block_last(const std::uint8_t* list, std::size_t block) {
    return load_u32(list + block * directory_entry_bytes);
}

/// The first `count` ids of block `block` of the list starting at `list`, into out[0, count);
/// out[count, block_ids) may be written too.
void decode_block(const std::uint8_t* list, std::size_t block, std::size_t count, DocId* out);

/// The bytes that encode_list appends for ids[0, n).
std::size_t encoded_size(const DocId* ids, std::size_t n);

/// Appends the list ids[0, n) (strictly ascending, each below 2^32 - 1) to `bytes`.
/// Throws std::length_error, leaving `bytes` as it was, if the list needs 2^32 bytes or more.
void encode_list(const DocId* ids, std::size_t n, std::vector<std::uint8_t>& bytes);

}  // namespace tallyrank
