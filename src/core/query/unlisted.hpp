#pragma once
// The documents that no term of a query lists: they all score the fold of the terms'
// absent contributions, and join the best of the listed ones by index.

#include <functional>
#include <utility>
#include <vector>

#include "core/query/best_so_far.hpp"
#include "core/query/term_cursor.hpp"

namespace tallyrank::query {

/// The best n documents: `best` (best first: the listed documents that can rank among the
/// best n) merged with the documents for which `is_listed` is false, which all score
/// `unlisted`. is_listed is asked about ascending documents.
std::pair<ScoreList, std::vector<Count>> with_unlisted(const std::vector<Scored>& best, double unlisted,
                                                       const std::function<bool(Count)>& is_listed, Count doc_n,
                                                       Count n);

/// The same, the listed documents being those of the cursors' lists, whose absent
/// contributions fold to the unlisted score.
std::pair<ScoreList, std::vector<Count>> with_unlisted(const std::vector<Cursor>& cursors,
                                                       const std::vector<Scored>& best, Count doc_n, Count n);

}  // namespace tallyrank::query
