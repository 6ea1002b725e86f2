#pragma once
// The documents that no term of a query lists: they all score the fold of the terms'
// absent contributions, and join the best of the listed ones by index.

#include <cmath>
#include <utility>
#include <vector>

#include "core/query/best_so_far.hpp"
#include "core/query/term_cursor.hpp"

namespace tallyrank::query {

/// The best n documents, written to `scores` and `docs` (room for n each): `best` (best
/// first: the listed documents that can rank among the best n) merged with the documents for
/// which `is_listed` is false, which all score `unlisted`. is_listed is asked about ascending
/// documents. Returns the number written.
template <class IsListed>
Count write_with_unlisted(const std::vector<Scored>& best, double unlisted, IsListed&& is_listed, Count doc_n,
                          Count n, double* scores, Count* docs) {
    std::size_t taken = 0;
    const auto take = [&](const Scored& s) {
        scores[taken] = s.score;
        docs[taken] = s.doc;
        ++taken;
    };
    // Whether a score ranks before every unlisted document: a number above a number, or
    // any number when the unlisted score is NaN.
    const bool unlisted_nan = std::isnan(unlisted);
    const auto before_every_unlisted = [&](double score) {
        return unlisted_nan ? !std::isnan(score) : score > unlisted;
    };
    std::size_t next = 0;
    Count candidate = 0;  // the next document that may be listed by no term
    while (taken < n) {
        if (next < best.size() && before_every_unlisted(best[next].score)) {
            take(best[next++]);
            continue;
        }
        while (candidate < doc_n && is_listed(candidate)) ++candidate;
        if (candidate < doc_n && (next == best.size() || ranks_before({unlisted, candidate}, best[next]))) {
            take({unlisted, candidate++});
        } else if (next < best.size()) {
            take(best[next++]);
        } else {
            break;  // fewer than n documents in all: never, as n <= doc_n
        }
    }
    return taken;
}

/// The same, the listed documents being those of the cursors' lists, whose absent
/// contributions fold to the unlisted score.
Count write_with_unlisted(const std::vector<Cursor>& cursors, const std::vector<Scored>& best, Count doc_n, Count n,
                          double* scores, Count* docs);
/// The same as two lists, for the strategies that rank into lists of their own.
std::pair<ScoreList, std::vector<Count>> with_unlisted(const std::vector<Cursor>& cursors,
                                                       const std::vector<Scored>& best, Count doc_n, Count n);

}  // namespace tallyrank::query
