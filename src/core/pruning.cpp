/*
 * Computes the bounds and keeps the rankings that let a query's best documents be found without
 * scoring every one. prepare turns query terms into cursors carrying their highest and lowest
 * contributions, and a false return means the cursors must not be used. split then takes the order
 * from by_bound and sets terms aside as the threshold rises, while BestSoFar holds candidates as
 * packed integer keys. with_unlisted comes last and merges in the documents that no cursor lists.
 * Sums run over the cursors in query order throughout, because floating-point addition depends on
 * order.
 */
#include "core/pruning.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/key_selection.hpp"

namespace tallyrank::pruning {

namespace {

template <class Key>
std::vector<std::size_t> ascending(const std::vector<Cursor>& cursors, Key key) {
    std::vector<std::size_t> order(cursors.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return key(cursors[a]) < key(cursors[b]); });
    return order;
}

// Checks every partial sum, not just the total. Rounded addition is monotone, so when the folds of
// high and low both stay finite, so does each partial sum of a real score between them.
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
        // Without a single fill there is no one contribution for unlisted documents, and an
        // infinite idf times a zero weight would be NaN.
        if (!w.has_fill() || !w.finite() || !std::isfinite(t.idf)) return false;
        Cursor c;
        c.idf = t.idf;
        c.weights = w;
        c.docs = w.listed().below(doc_n);
        c.bits = w.listed_bits();
        c.walk = DocCursor(c.docs);
        c.absent = t.idf * w.fill();
        c.high = c.low = c.absent;
        if (!c.docs.empty()) {
            // Multiplying by idf is monotone: increasing for idf >= 0, decreasing below.
            const double a = t.idf * w.max_listed(), b = t.idf * w.min_listed();
            // Both products are needed because a negative idf swaps the ends: idf -2 with listed
            // weights from 1 to 3 gives a = -6 and b = -2. With fill 0, high stays 0 and low
            // becomes -6.
            c.high = std::max({c.high, a, b});
            c.low = std::min({c.low, a, b});
        }
        // Finite factors can still overflow when multiplied.
        if (!std::isfinite(c.high) || !std::isfinite(c.low)) return false;
        cursors.push_back(c);
    }
    return finite_fold(cursors, &Cursor::high) && finite_fold(cursors, &Cursor::low);
}

std::uint64_t descending_key(double score) {
    const double x = score + 0.0;  // -0.0 becomes 0.0
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    // Non-negative doubles already order as their bits, so setting the top bit lifts them above
    // the negatives, whose bits order backwards and are flipped. For example, 1.0 (0x3FF0...)
    // becomes 0xBFF0..., and the final complement makes it 0x400F..., below the 0xBFF0... of -1.0.
    const std::uint64_t ordered = (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
    return ~ordered;
}

double from_descending_key(std::uint64_t key) {
    const std::uint64_t ordered = ~key;
    const std::uint64_t bits = (ordered >> 63) != 0 ? ordered & ~(std::uint64_t{1} << 63) : ~ordered;
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

BestSoFar::Key BestSoFar::key(double score, Count doc) { return static_cast<Key>(descending_key(score)) << 64 | doc; }

double BestSoFar::score_of(Key key) { return from_descending_key(static_cast<std::uint64_t>(key >> 64)); }

void BestSoFar::cut() {
    // Needs at least n_ entries, and the resize relies on the n_ least keys being at the front
    // afterwards.
    const Key nth = nth_least(kept_.data(), kept_.size(), n_, scratch_);
    kept_.resize(n_);
    threshold_ = std::max(threshold_, score_of(nth));
}

std::vector<Scored> BestSoFar::finish() {
    const auto high = [](Key k) { return static_cast<std::uint64_t>(k >> 64); };
    const std::size_t n = std::min<std::size_t>(n_, kept_.size());
    if (!least_sorted_by_few_values(kept_.data(), kept_.size(), n, scratch_, slots_, high)) {
        // Reached when selection by few distinct values declines: cut to the best n_ first, so
        // that only those are sorted.
        if (kept_.size() > n_) cut();
        sort_keys(kept_.data(), kept_.size(), scratch_, high);
    }
    kept_.resize(n);
    std::vector<Scored> best;
    best.reserve(kept_.size());
    for (Key k : kept_) best.push_back({score_of(k), static_cast<Count>(static_cast<std::uint64_t>(k))});
    return best;
}

std::vector<std::size_t> by_bound(const std::vector<Cursor>& cursors) {
    return ascending(cursors, [](const Cursor& c) { return c.high; });
}

std::vector<std::size_t> by_length(const std::vector<Cursor>& cursors) {
    return ascending(cursors, [](const Cursor& c) { return c.docs.size(); });
}

// Terms are never made essential again, so successive calls must pass thresholds that do not fall.
// With absent 0, bounds 1 and 3 and threshold 2, the first term is set aside (sum 1) and the
// second is restored (sum 4).
void split(std::vector<Cursor>& cursors, const std::vector<std::size_t>& by_bound, double threshold) {
    for (std::size_t i : by_bound) {
        if (!cursors[i].essential) continue;
        cursors[i].essential = false;
        double s = 0.0;
        for (const Cursor& c : cursors) s = (c.essential ? c.absent : c.high) + s;
        if (s > threshold) {
            cursors[i].essential = true;
            return;
        }
    }
}

std::pair<ScoreList, std::vector<Count>> with_unlisted(const std::vector<Cursor>& cursors,
                                                       const std::vector<Scored>& best, Count doc_n, Count n) {
    double unlisted = 0.0;
    for (const Cursor& c : cursors) unlisted = c.absent + unlisted;
    // Candidates only grow, so each list is walked forward once, from the first question on.
    std::vector<DocCursor> walks;
    const auto is_listed = [&](Count d) {
        if (walks.empty())
            for (const Cursor& c : cursors) walks.emplace_back(c.docs);
        // Returning at the first match leaves later walks behind; they catch up at their next
        // seek.
        for (DocCursor& walk : walks) {
            walk.seek(static_cast<DocId>(d));
            if (walk.current() == d) return true;
        }
        return false;
    };
    std::pair<ScoreList, std::vector<Count>> result;
    result.first.reserve(n);
    result.second.reserve(n);
    const auto take = [&](double score, Count doc) {
        result.first.push_back(score);
        result.second.push_back(doc);
    };
    std::size_t next = 0;
    Count candidate = 0;  // the next document that may be listed by no term
    while (result.second.size() < n) {
        if (next < best.size() && best[next].score > unlisted) {  // better than every unlisted one
            take(best[next].score, best[next].doc);
            ++next;
            continue;
        }
        while (candidate < doc_n && is_listed(candidate)) ++candidate;
        // A tie goes to the lower index: with unlisted 0, candidate 2 precedes a listed document 4
        // that also scores 0.
        if (candidate < doc_n && (next == best.size() || Scored{unlisted, candidate} < best[next])) {
            take(unlisted, candidate++);
        } else {
            // Also taken once no unlisted document remains, so best must then still hold enough
            // entries to reach n.
            take(best[next].score, best[next].doc);
            ++next;
        }
    }
    return result;
}

}  // namespace tallyrank::pruning
