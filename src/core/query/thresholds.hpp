#pragma once
// Threshold estimators: scores that the n-th best document of a query is known to reach,
// found before ranking so that pruning starts high. Each is the fold in query order of
// lower bounds of every term's contribution to some n documents, which rounding cannot
// push above their true scores since rounded addition is monotone.

#include <cstddef>
#include <vector>

#include "core/query/term_cursor.hpp"

namespace tallyrank::query {

/// The largest k in [lo, hi] whose fold(k) stays at most `threshold`, for a fold that
/// grows with k (the fold in query order of bounds that rise as k terms or lists are set
/// aside: rounded addition is monotone) and lo known to hold: a bisection.
template <class Fold>
std::size_t most_set_aside(std::size_t lo, std::size_t hi, double threshold, Fold fold) {
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo + 1) / 2;
        if (fold(mid) <= threshold)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

/// From the terms' recorded best levels (presence weights of one profile): when r >= n
/// documents of term t reach a level whose lower edge is w, each of them scores at least the
/// fold in query order of idf * w for t (idf >= 0 keeps the order of weights) and the
/// smallest contribution for the others. The best of these over the terms that promise most;
/// -inf when no term has such a record.
double ranked_floor(const std::vector<Cursor>& cursors, const WeightLevels& levels, Count n);

/// Without probing any list (presence weights `present` of one profile): the shortest lists
/// are read from their start, about 2n documents in all. A document d read is known to be in
/// the lists it was met in, and in none of the lists read past d, so its score is at least the
/// fold in query order of idf * present[d] for the former, the absent contribution for the
/// latter and the smallest contribution for the rest. The n-th best of these bounds; -inf when
/// fewer than n documents were read.
double listed_floor(const std::vector<Cursor>& cursors, const double* present, Count n);

/// For any weights: the n-th best exact score of a sample of documents, those of the
/// shortest lists (the rarest terms, whose documents score high). -inf when the lists hold
/// fewer than n documents.
double sampled_floor(const std::vector<Cursor>& cursors, Count n);

}  // namespace tallyrank::query
