#pragma once
// Checks of n, and picking the documents ranked (the ranking itself is in core/query/).

#include <stdexcept>
#include <string>

#include "core/messages.hpp"
#include "core/types.hpp"

namespace tallyrank {

/// Throws std::out_of_range when more documents are asked for than there are.
void require_rankable(Count n, Count doc_n);

/// Per query, copies of docs[i] for each index i of `chosen`, in order. Throws
/// std::out_of_range, before copying anything, if an index lies beyond `docs`.
template <class Doc>
std::vector<std::vector<Doc>> pick(const std::vector<Doc>& docs,
                                   const std::vector<std::vector<Count>>& chosen) {
    for (const auto& indices : chosen)
        for (Count i : indices)
            if (i >= docs.size())
                throw std::out_of_range(too_short("docs", docs.size(), "the documents ranked",
                                                  i + 1));
    std::vector<std::vector<Doc>> result;
    result.reserve(chosen.size());
    for (const auto& indices : chosen) {
        std::vector<Doc> picked;
        picked.reserve(indices.size());
        for (Count i : indices) picked.push_back(docs[i]);
        result.push_back(std::move(picked));
    }
    return result;
}

}  // namespace tallyrank
