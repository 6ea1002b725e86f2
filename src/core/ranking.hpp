#pragma once
// The check of n (the ranking itself is in core/query/).

#include <stdexcept>
#include <string>

#include "core/messages.hpp"
#include "core/types.hpp"

namespace tallyrank {

/// Throws std::out_of_range when more documents are asked for than there are.
void require_rankable(Count n, Count doc_n);

}  // namespace tallyrank
