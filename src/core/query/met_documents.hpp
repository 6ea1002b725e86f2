#pragma once
// The documents some query term lists, one bit each: bit d % 64 of word d / 64. Term-at-a-time
// passes keep a per-document accumulator beside it; walking the set bits visits exactly the
// documents met, in ascending order, so restoring the accumulators costs what the query met,
// not the collection's size.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/doc_blocks.hpp"  // DocId

namespace tallyrank::query {

/// Calls f(d) for every document whose bit is set in the first `words` words, ascending.
template <class F>
void for_each_met(const std::vector<std::uint64_t>& met, std::size_t words, F&& f) {
    for (std::size_t w = 0; w < words; ++w)
        for (std::uint64_t bits = met[w]; bits != 0; bits &= bits - 1)
            f(static_cast<DocId>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))));
}

/// Sets every met document's accumulator back to +0 and clears its bit: the state between
/// queries, in which every accumulator is +0 and no bit is set.
template <class Value>
void clear_met(std::vector<std::uint64_t>& met, std::vector<Value>& accumulators, std::size_t words) {
    for (std::size_t w = 0; w < words; ++w) {
        for (std::uint64_t bits = met[w]; bits != 0; bits &= bits - 1)
            accumulators[w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))] = Value(0);
        met[w] = 0;
    }
}

/// Restores a pass's per-thread arrays (anything with clear(words)) however the query ends,
/// by return or by exception (a stop request, a refused list).
template <class Arrays>
struct ClearedOnExit {
    Arrays& arrays;
    std::size_t words;
    ~ClearedOnExit() { arrays.clear(words); }
};

}  // namespace tallyrank::query
