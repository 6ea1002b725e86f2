#pragma once
// The best present weights of a term's documents, recorded as levels at a grid of ranks:
// at rank r, the highest level that r of its documents reach. With the weights' levels,
// this gives a weight that r documents of the term have at least, without reading its list,
// so that ranking can start from a threshold that the n-th best document is known to reach.
//
// The ranks: 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, ... (four steps per doubling), so that
// the step for n, the first rank at least n, is at most 25% above it (n = 10: rank 10;
// n = 1000: rank 1024). Terms listed by fewer than 8 documents have none.

#include <array>
#include <cstdint>
#include <vector>

#include "core/doc_list.hpp"
#include "core/types.hpp"
#include "core/weight_levels.hpp"

namespace tallyrank {

/// The rank of step `step` of the grid.
constexpr Count best_rank(std::size_t step) { return Count{4 + step % 4} << (step / 4 + 1); }

/// The first step whose rank is at least n.
std::size_t best_step(Count n);

/// Appends, for every step whose rank r is at most list.size(), the highest level such that
/// r documents of `list` have at least that level.
void append_best_levels(DocList list, const WeightLevels& levels, std::vector<std::uint8_t>& out);

/// The same from the number of a list's `listed` documents at each level.
void append_best_levels(const std::array<Count, 256>& at_level, Count listed, std::vector<std::uint8_t>& out);

/// One term's recorded levels: levels[step] for step < count.
struct BestLevels {
    const std::uint8_t* levels = nullptr;
    std::size_t count = 0;
};

}  // namespace tallyrank
