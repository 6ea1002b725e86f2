#include "core/query/thresholds.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

#include "core/query/best_so_far.hpp"
#include "core/query/key_selection.hpp"

namespace tallyrank::query {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

}  // namespace

double ranked_floor(const std::vector<Cursor>& cursors, const WeightLevels& levels, Count n) {
    const std::size_t step = best_step(n);
    // Per term with a record: the weight its n-th best document reaches, and roughly what
    // that adds over the smallest contribution. The exact folds are made for the few that
    // add most, each fold costing a pass over the query.
    constexpr std::size_t folded = 4;
    std::vector<std::pair<double, std::size_t>> gains;  // (-gain, term)
    std::vector<double> edge(cursors.size());
    for (std::size_t t = 0; t < cursors.size(); ++t) {
        const Cursor& c = cursors[t];
        const BestLevels best = c.weights.best_levels();
        // The record counts every listed document; it holds here only when all are ranked.
        if (!(c.idf >= 0.0) || step >= best.count || c.docs.size() != c.weights.listed().size()) continue;
        const std::uint8_t level = best.levels[step];
        if (level == 0) continue;  // level 0 has no lower edge
        edge[t] = levels.edge(level - 1u);
        gains.emplace_back(-(c.idf * edge[t] - c.low), t);
    }
    const std::size_t kept = std::min(folded, gains.size());
    std::partial_sort(gains.begin(), gains.begin() + static_cast<std::ptrdiff_t>(kept), gains.end());
    double floor = -infinity;
    for (std::size_t g = 0; g < kept; ++g) {
        const std::size_t t = gains[g].second;
        double s = 0.0;
        for (std::size_t u = 0; u < cursors.size(); ++u) s = (u == t ? cursors[t].idf * edge[t] : cursors[u].low) + s;
        floor = std::max(floor, s);
    }
    return floor;
}

double listed_floor(const std::vector<Cursor>& cursors, const double* present, Count n) {
    using Met = std::pair<DocId, std::uint32_t>;  // (document, the index of a list holding it)
    std::vector<Met> met, merged;
    met.reserve(2 * n);
    merged.reserve(2 * n);
    std::vector<Count> read_below(cursors.size(), 0);  // per list: every document below was read
    for (std::size_t i : by_length(cursors)) {
        if (met.size() >= 2 * n) break;
        const std::size_t run = met.size();
        DocCursor walk(cursors[i].docs);
        for (; walk.current() != DocCursor::end && met.size() < 2 * n; walk.next()) {
            met.emplace_back(walk.current(), static_cast<std::uint32_t>(i));
            __builtin_prefetch(present + walk.current());  // read below, once the lists are merged
        }
        read_below[i] = walk.current();  // DocCursor::end, above every document, once all were read
        // Each list's documents come in ascending order: merging the runs sorts them.
        if (run > 0) {
            merged.clear();
            const auto middle = met.begin() + static_cast<std::ptrdiff_t>(run);
            std::merge(met.begin(), middle, middle, met.end(), std::back_inserter(merged));
            met.swap(merged);
        }
    }
    std::vector<std::uint64_t> bounds;  // as rank keys: the least is the highest bound
    bounds.reserve(met.size());
    std::vector<std::uint8_t> holds(cursors.size(), 0);
    for (std::size_t first = 0, last; first < met.size(); first = last) {
        const DocId d = met[first].first;
        for (last = first; last < met.size() && met[last].first == d; ++last) holds[met[last].second] = 1;
        double s = 0.0;
        for (std::size_t u = 0; u < cursors.size(); ++u) {
            const Cursor& c = cursors[u];
            s = (holds[u] != 0 ? c.idf * present[d] : d < read_below[u] ? c.absent : c.low) + s;
        }
        for (std::size_t k = first; k < last; ++k) holds[met[k].second] = 0;
        bounds.push_back(rank_key(s));
    }
    if (bounds.size() < n) return -infinity;
    std::vector<std::uint64_t> scratch;
    return from_rank_key(nth_least(bounds.data(), bounds.size(), n, scratch));
}

double sampled_floor(const std::vector<Cursor>& cursors, Count n) {
    const std::size_t wanted = 2 * n;
    std::vector<DocId> sample;
    for (std::size_t i : by_length(cursors)) {
        const Cursor& c = cursors[i];
        const std::size_t stride = std::max<std::size_t>(1, c.docs.size() / (2 * wanted));
        for (std::size_t p = 0; p < c.docs.size(); p += stride) sample.push_back(c.docs.at(p));
        if (sample.size() >= wanted) break;
    }
    std::sort(sample.begin(), sample.end());
    sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
    if (sample.size() < n) return -infinity;
    // Scored in document order, each term's copy of its cursor galloping forward.
    std::vector<Cursor> walk = cursors;
    std::vector<double> scores;
    scores.reserve(sample.size());
    for (DocId d : sample) {
        double s = 0.0;
        for (Cursor& c : walk) {
            c.seek(d);
            s = c.contribution(d) + s;
        }
        scores.push_back(s);
    }
    std::nth_element(scores.begin(), scores.begin() + static_cast<std::ptrdiff_t>(n - 1), scores.end(),
                     std::greater<double>());
    return scores[n - 1];
}

}  // namespace tallyrank::query
