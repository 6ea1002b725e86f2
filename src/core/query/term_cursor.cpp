#include "core/query/term_cursor.hpp"

#include <algorithm>
#include <cmath>

#include "core/query/thresholds.hpp"

namespace tallyrank::query {

namespace {

template <class Key>
std::vector<std::size_t> ascending(const std::vector<Cursor>& cursors, Key key) {
    std::vector<std::size_t> order(cursors.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return key(cursors[a]) < key(cursors[b]); });
    return order;
}

bool finite_fold(const std::vector<Cursor>& cursors, double Cursor::*bound) {
    double s = 0.0;
    for (const Cursor& c : cursors) {
        s = c.*bound + s;
        if (!std::isfinite(s)) return false;
    }
    return true;
}

}  // namespace

bool prepare(Count doc_n, const std::vector<QueryTerm>& terms, std::vector<Cursor>& cursors) {
    cursors.reserve(terms.size());
    for (const QueryTerm& t : terms) {
        const WeightView& w = t.weights;
        if (!w.has_fill() || !w.finite() || !std::isfinite(t.idf)) return false;
        Cursor c;
        c.idf = t.idf;
        c.weights = w;
        c.docs = w.listed_to(doc_n);
        c.bits = w.listed_bits();
        c.absent = t.idf * w.fill();
        c.high = c.low = c.absent;
        if (!c.docs.empty()) {
            // Multiplying by idf is monotone: increasing for idf >= 0, decreasing below.
            const double a = t.idf * w.max_listed(), b = t.idf * w.min_listed();
            c.high = std::max({c.high, a, b});
            c.low = std::min({c.low, a, b});
        }
        if (!std::isfinite(c.high) || !std::isfinite(c.low)) return false;
        cursors.push_back(c);
    }
    return finite_fold(cursors, &Cursor::high) && finite_fold(cursors, &Cursor::low);
}

void start_walks(std::vector<Cursor>& cursors) {
    for (Cursor& c : cursors) c.walk = DocCursor(c.docs);
}

std::vector<std::size_t> by_bound(const std::vector<Cursor>& cursors) {
    return ascending(cursors, [](const Cursor& c) { return c.high; });
}

std::vector<std::size_t> by_length(const std::vector<Cursor>& cursors) {
    return ascending(cursors, [](const Cursor& c) { return c.docs.size(); });
}

std::size_t split(std::vector<Cursor>& cursors, const std::vector<std::size_t>& by_bound, double threshold) {
    // The non-essential terms are always the first ones of by_bound: the threshold only
    // rises. Making the first k non-essential raises each term's value from its absent
    // contribution to its bound, so the fold grows with k (rounded addition is monotone):
    // the largest k that keeps it at most `threshold` is found by bisection.
    const std::size_t count = cursors.size();
    std::vector<std::size_t> rank(count);
    for (std::size_t r = 0; r < count; ++r) rank[by_bound[r]] = r;
    const auto fold = [&](std::size_t k) {
        double s = 0.0;
        for (std::size_t i = 0; i < count; ++i) s = (rank[i] < k ? cursors[i].high : cursors[i].absent) + s;
        return s;
    };
    std::size_t lo = 0;  // making the first lo non-essential is known to hold
    while (lo < count && !cursors[by_bound[lo]].essential) ++lo;
    lo = most_set_aside(lo, count, threshold, fold);
    for (std::size_t r = 0; r < count; ++r) cursors[by_bound[r]].essential = r >= lo;
    return count - lo;
}

}  // namespace tallyrank::query
