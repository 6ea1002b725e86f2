// MaxScore, document at a time: candidates come from the essential lists in document
// order; each is bounded by the fold in query order of its essential terms' contributions
// and the other terms' bounds, then the non-essential terms are probed, largest bound first,
// and the bound refolded after 1, 2, 4, ... probes, while it can still beat the threshold.
// A candidate that survives every probe has its exact score. The threshold starts at an
// estimate and rises with the collector's cuts; each rise may make more terms non-essential.

#include <cmath>
#include <limits>

#include "core/query/strategies.hpp"
#include "core/query/thresholds.hpp"

namespace tallyrank::query {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// A score that the n-th best document reaches, from whichever estimate the terms allow.
// The recorded best levels need one shared profile; reading the shortest lists also needs
// every listed weight to be the present one (no exceptions, as under counts).
double starting_floor(const std::vector<Cursor>& cursors, Count n) {
    const double* profile = cursors.front().weights.profile_weights();
    for (const Cursor& c : cursors)
        if (profile == nullptr || c.weights.profile_weights() != profile) return sampled_floor(cursors, n);
    const double floor = ranked_floor(cursors, cursors.front().weights.presence_levels(), n);
    if (floor != -infinity) return floor;
    for (const Cursor& c : cursors)
        if (c.weights.presence_weights() == nullptr) return sampled_floor(cursors, n);
    return listed_floor(cursors, profile, n);
}

}  // namespace

std::vector<Scored> max_score(std::vector<Cursor>& cursors, Count n) {
    const std::vector<std::size_t> order = by_bound(cursors);
    BestSoFar best(n, std::nextafter(starting_floor(cursors, n), -infinity), BestSoFar::Buffers::of_this_thread());
    std::vector<double> known(cursors.size());  // per term: its exact contribution, or its bound
    const auto fold = [&] {
        double s = 0.0;
        for (double x : known) s = x + s;
        return s;
    };
    std::vector<std::size_t> essential, probes;  // probes: the non-essential terms, largest bound first
    double settled = std::numeric_limits<double>::quiet_NaN();  // the threshold of the split
    const auto resplit = [&](double threshold) {
        split(cursors, order, threshold);
        essential.clear();
        probes.clear();
        for (std::size_t i = 0; i < cursors.size(); ++i)
            if (cursors[i].essential) essential.push_back(i);
        for (auto i = order.rbegin(); i != order.rend(); ++i)
            if (!cursors[*i].essential) probes.push_back(*i);
        settled = threshold;
    };
    for (;;) {
        const double threshold = best.threshold();
        if (!(threshold == settled)) resplit(threshold);
        DocId d = DocCursor::end;
        for (std::size_t i : essential) d = std::min(d, cursors[i].current());
        if (d == DocCursor::end) break;
        for (std::size_t i = 0; i < cursors.size(); ++i)
            known[i] = cursors[i].essential ? cursors[i].contribution(d) : cursors[i].high;
        bool worth_scoring = fold() > threshold;
        for (std::size_t p = 0, check = 1; worth_scoring && p < probes.size();) {
            Cursor& c = cursors[probes[p]];
            if (c.bits != nullptr)  // bits are kept for presence vectors only: the weight is present[d]
                known[probes[p]] = c.bit(d) ? c.idf * c.weights.listed_weight(0, d, c.finger) : c.absent;
            else {
                c.seek(d);
                known[probes[p]] = c.contribution(d);
            }
            if (++p == check || p == probes.size()) {
                worth_scoring = fold() > threshold;
                check *= 2;
            }
        }
        if (worth_scoring) best.offer(fold(), d);
        for (std::size_t i : essential)
            if (cursors[i].current() == d) cursors[i].walk.next();
    }
    return best.finish();
}

}  // namespace tallyrank::query
