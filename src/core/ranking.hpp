#pragma once
// Selecting the best documents of a score list.

#include <stdexcept>
#include <string>

#include "core/messages.hpp"
#include "core/types.hpp"

namespace tallyrank {

/// Throws std::out_of_range when more documents are asked for than there are.
void require_rankable(Count n, Count doc_n);

/// Indices of the min(n, size) best scores, best first, in a total order: higher score
/// first, NaN after every number, equal scores (0.0 and -0.0 included) by ascending index.
std::vector<Count> best_n(const ScoreList& scores, Count n);

}  // namespace tallyrank
