/*
 * Turns a histogram of weight levels into one level per grid rank, counting documents from the
 * highest level down. The list overload only builds the histogram and hands it on.
 */
#include "core/best_levels.hpp"

#include <array>

namespace tallyrank {

std::size_t best_step(Count n) {
    std::size_t step = 0;
    while (best_rank(step) < n) ++step;
    return step;
}

void append_best_levels(DocList list, const WeightLevels& levels, std::vector<std::uint8_t>& out) {
    std::array<Count, 256> at_level{};
    list.for_each([&](std::size_t, DocId d) { ++at_level[levels[d]]; });
    append_best_levels(at_level, list.size(), out);
}

void append_best_levels(const std::array<Count, 256>& at_level, Count listed, std::vector<std::uint8_t>& out) {
    // From the top level down: `reached` documents have at least `level`.
    Count reached = 0;
    std::size_t step = 0;
    // With 9 listed documents, 5 at level 200 and 4 at level 90, `reached` is 5, then 9: rank 8
    // records 90, and rank 10 exceeds 9, which ends the loop.
    for (int level = 255; level >= 0 && best_rank(step) <= listed; --level) {
        reached += at_level[static_cast<std::size_t>(level)];
        for (; best_rank(step) <= listed && best_rank(step) <= reached; ++step)
            out.push_back(static_cast<std::uint8_t>(level));
    }
}

}  // namespace tallyrank
