#pragma once
// The occurrence counts of a list, stored after its ids: in blocks of `block_ids` counts,
// each one byte holding the width w, then its values count - 1 (modulo 2^64) in w bits each,
// least significant bit first. Counts of 1, by far the most common, take no bits at all.

#include <cstdint>
#include <vector>

#include "core/doc_blocks.hpp"
#include "core/types.hpp"

namespace tallyrank {

/// The bytes of one block of `count` counts of `width` bits, its width byte included.
std::size_t count_block_bytes(std::size_t count, unsigned width);

/// The bytes that encode_counts appends for counts[0, n).
std::size_t encoded_counts_size(const Count* counts, std::size_t n);

void encode_counts(const Count* counts, std::size_t n, std::vector<std::uint8_t>& bytes);

/// The n counts encoded at `in`.
std::vector<Count> decode_counts(const std::uint8_t* in, std::size_t n);

}  // namespace tallyrank
