/*
 * Packs counts into blocks that each have their own bit width, and unpacks them. The size function
 * and the encoder share the same width and length helpers, so a size computed beforehand matches
 * the bytes appended. The stream does not record its length: decoding needs the n that was
 * encoded.
 */
#include "core/count_blocks.hpp"

#include <algorithm>

namespace tallyrank {

namespace {

// __builtin_clzll is undefined for 0, so that case is answered first.
unsigned width_of(std::uint64_t v) { return v == 0 ? 0 : 64 - static_cast<unsigned>(__builtin_clzll(v)); }

unsigned block_width(const Count* counts, std::size_t count) {
    std::uint64_t any = 0;
    // The OR has the same highest bit as the largest value, so one pass finds the width: counts 1,
    // 3, 6 give 0, 2, 5, whose OR is 7, width 3. A count of 0 wraps to 2^64 - 1 and makes the
    // whole block 64 bits wide.
    for (std::size_t j = 0; j < count; ++j) any |= counts[j] - 1;
    return width_of(any);
}

std::size_t packed_bytes(std::size_t count, unsigned width) { return (count * width + 7) / 8; }

}  // namespace

std::size_t count_block_bytes(std::size_t count, unsigned width) { return 1 + packed_bytes(count, width); }

std::size_t encoded_counts_size(const Count* counts, std::size_t n) {
    std::size_t bytes = 0;
    for (std::size_t first = 0; first < n; first += block_ids) {
        const std::size_t count = std::min(block_ids, n - first);
        bytes += 1 + packed_bytes(count, block_width(counts + first, count));
    }
    return bytes;
}

void encode_counts(const Count* counts, std::size_t n, std::vector<std::uint8_t>& bytes) {
    for (std::size_t first = 0; first < n; first += block_ids) {
        const std::size_t count = std::min(block_ids, n - first);
        const unsigned width = block_width(counts + first, count);
        bytes.push_back(static_cast<std::uint8_t>(width));
        const std::size_t at = bytes.size();
        // The new bytes must start at zero, since the loop below ORs bits into them.
        bytes.resize(at + packed_bytes(count, width), 0);
        std::size_t bit = 0;
        for (std::size_t j = 0; j < count; ++j) {
            const std::uint64_t v = counts[first + j] - 1;
            for (unsigned done = 0; done < width;) {  // a byte's worth of bits at a time
                // A value may straddle bytes: at width 3 the third value starts at bit 6, so two
                // bits go here and one into the next byte.
                const unsigned in_byte = bit % 8, take = std::min(width - done, 8 - in_byte);
                bytes[at + bit / 8] |= static_cast<std::uint8_t>((v >> done & ((1u << take) - 1)) << in_byte);
                done += take;
                bit += take;
            }
        }
    }
}

std::vector<Count> decode_counts(const std::uint8_t* in, std::size_t n) {
    std::vector<Count> counts;
    counts.reserve(n);
    for (std::size_t first = 0; first < n; first += block_ids) {
        const std::size_t count = std::min(block_ids, n - first);
        const unsigned width = *in++;
        std::size_t bit = 0;
        for (std::size_t j = 0; j < count; ++j) {
            std::uint64_t v = 0;
            for (unsigned done = 0; done < width;) {
                const unsigned in_byte = bit % 8, take = std::min(width - done, 8 - in_byte);
                v |= std::uint64_t{(in[bit / 8] >> in_byte) & ((1u << take) - 1)} << done;
                done += take;
                bit += take;
            }
            counts.push_back(v + 1);
        }
        in += packed_bytes(count, width);
    }
    return counts;
}

}  // namespace tallyrank
