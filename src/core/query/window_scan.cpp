// The best documents of a query whose terms all weigh by presence under one shared
// profile, found window by window over the document ids.
//
// Documents are taken in windows of consecutive ids. In each, the essential terms' lists
// (rarest first) mark the documents they hold; a document first met in a list whose
// contribution, with every term not yet walked at its largest, cannot beat the threshold
// is dropped there. Each marked document is then bounded by the fold in query order of its
// known contributions and, for non-essential terms, max(idf * present[d], absent); those
// above the threshold are scored in ascending order, probing the non-essential terms
// largest bound first. Rounded addition and multiplication by idf >= 0 are monotone, so
// every bound holds bit for bit.

#include "core/query/strategies.hpp"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>

#include "core/query/key_selection.hpp"
#include "core/query/thresholds.hpp"

namespace tallyrank::query {

namespace {

constexpr Count window = Count{1} << 14;  // documents per window: their marks stay in cache

// A document's mark in a window: the window's stamp in the high half, and in the low half
// (`Bits`) one bit per term that lists it and, at the top, `dropped`. Queries of up to seven
// terms take marks of two bytes, of up to 15 four, longer ones eight, so that short
// queries' marks take the least cache.
template <class Bits>
struct MarkLayout;
template <>
struct MarkLayout<std::uint8_t> {
    using Mark = std::uint16_t;
};
template <>
struct MarkLayout<std::uint16_t> {
    using Mark = std::uint32_t;
};
template <>
struct MarkLayout<std::uint32_t> {
    using Mark = std::uint64_t;
};
static_assert(window_scan_terms < 32);

constexpr double infinity = std::numeric_limits<double>::infinity();

// The per-document arrays of a window, kept by each thread from query to query: allocating
// and clearing them for every query cost more than a short query's whole scan.
struct Candidate {
    DocId doc;
    double value;  // its score when every term is known exactly, else its bound
};

template <class Bits>
struct WindowScratch {
    using Mark = typename MarkLayout<Bits>::Mark;
    std::vector<Mark> marks = std::vector<Mark>(window, 0);  // a stamp, then list bits
    Mark stamp = 0;  // the stamp of the current window: marks with another are no marks
    std::unique_ptr<DocId[]> touched{new DocId[window + 1]};  // the documents kept, list by list
    std::vector<Candidate> candidates, merge_buffer;  // the documents that pass their bound

    static WindowScratch& of_this_thread() {
        thread_local WindowScratch scratch;
        return scratch;
    }
};

template <class Bits>
class WindowScan {
    using Mark = typename MarkLayout<Bits>::Mark;
    static constexpr unsigned bits = 8 * sizeof(Bits);
    static constexpr Bits dropped = static_cast<Bits>(Bits{1} << (bits - 1));  // the bit beyond the terms'
    static constexpr Mark stamp_step = static_cast<Mark>(Mark{1} << bits);
    static constexpr Mark stamp_mask = static_cast<Mark>(static_cast<Mark>(~Mark{0}) << bits);

public:
    WindowScan(std::vector<Cursor>& cursors, Count n, double threshold)
        : cursors_(cursors),
          present_(cursors.front().weights.presence_weights()),
          levels_(cursors.front().weights.presence_levels()),
          order_(by_bound(cursors)),
          walk_order_(by_length(cursors)),
          cutoff_level_(cursors.size(), 0),
          known_(cursors.size()),
          scratch_(WindowScratch<Bits>::of_this_thread()),
          candidates_(scratch_.candidates),
          merge_buffer_(scratch_.merge_buffer),
          monotone_(std::all_of(cursors.begin(), cursors.end(), [](const Cursor& c) { return c.idf >= 0; })),
          best_(n, threshold, BestSoFar::Buffers::of_this_thread()) {}

    std::vector<Scored> run(Count doc_n) {
        double settled = std::numeric_limits<double>::quiet_NaN();  // the threshold of the split
        for (Count start = 0; start < doc_n; start += window) {
            const Count end = std::min(doc_n, start + window);
            const double threshold = best_.threshold();
            if (!(threshold == settled)) {
                split(cursors_, order_, threshold);
                set_cutoffs(threshold);
                settled = threshold;
            }
            mark(start, end);
            bound(start, threshold);
            score(start);
        }
        return best_.finish();
    }

private:
    // The largest contribution of term u to a document whose present weight is p.
    double at_most(std::size_t u, double p) const { return std::max(cursors_[u].idf * p, cursors_[u].absent); }

    double fold() const {
        double s = 0.0;
        for (double x : known_) s = x + s;
        return s;
    }

    // cutoff_level_[i]: a document first met in essential list i is dropped when the level
    // of its present weight lies below it. The level is the number of edges e whose bound
    // f(e) stays at most `threshold`, where f(p) is the fold in query order of idf * p for
    // term i, the absent contribution of the essential terms walked before i, and the
    // largest contribution of every other term. f is nondecreasing when every idf is at
    // least 0, so those edges come first, and a weight p of a lower level lies below such an
    // edge e: f(p) <= f(e) <= threshold.
    void set_cutoffs(double threshold) {
        std::fill(cutoff_level_.begin(), cutoff_level_.end(), 0);
        if (!monotone_ || threshold == -infinity) return;
        std::vector<bool> walked(cursors_.size(), false);
        for (std::size_t i : walk_order_) {
            if (!cursors_[i].essential) continue;
            const auto f = [&](double p) {
                double s = 0.0;
                for (std::size_t u = 0; u < cursors_.size(); ++u) {
                    const double x = u == i ? cursors_[u].idf * p : walked[u] ? cursors_[u].absent : at_most(u, p);
                    s = x + s;
                }
                return s;
            };
            std::size_t below = 0, above = levels_.edges();  // f(edge) <= threshold for every edge before `below`
            while (below < above) {
                const std::size_t middle = below + (above - below) / 2;
                if (f(levels_.edge(middle)) <= threshold)
                    below = middle + 1;
                else
                    above = middle;
            }
            cutoff_level_[i] = static_cast<std::uint8_t>(below);
            walked[i] = true;
        }
    }

    // Marks, for each document of the window, the essential lists that hold it. A document
    // first met in list i is dropped when the level of its present weight lies below
    // cutoff_level_[i]: one byte per document is read, and present[d] is fetched ahead.
    // First sights and later ones interleave at random, so the loop does not branch on them:
    // every document is written to the scratch's touched array, and the count moves past
    // the kept ones.
    void mark(Count start, Count end) {
        // A mark holds the window's stamp above its bits, so that marks of earlier windows
        // read as none without clearing them; the stamps are cleared when they wrap around.
        Mark& stamp_now = scratch_.stamp;
        stamp_now = static_cast<Mark>(stamp_now + stamp_step);
        if (stamp_now == 0) {
            std::fill(scratch_.marks.begin(), scratch_.marks.end(), 0);
            stamp_now = stamp_step;
        }
        const Mark stamp = stamp_now;
        Mark* const marks = scratch_.marks.data();
        DocId* const touched = scratch_.touched.get();  // room for every document of a window, and one more
        std::size_t kept = 0;
        run_starts_.clear();
        for (std::size_t i : walk_order_) {
            if (!cursors_[i].essential) continue;
            const Bits bit = static_cast<Bits>(Bits{1} << i);
            const std::uint8_t cutoff_level = cutoff_level_[i];
            run_starts_.push_back(kept);
            DocCursor walk = cursors_[i].walk;  // a local copy: the marks' stores cannot alias it
            for (std::size_t count = 1, k = 1; k == count && count > 0;) {  // a decoded block at a time
                const DocId* ids = walk.block_rest(count);
                for (k = 0; k < count && ids[k] < end; ++k) {
                    const DocId d = ids[k];
                    Mark& mark = marks[d - start];
                    const Bits old = (mark & stamp_mask) == stamp ? static_cast<Bits>(mark) : Bits{0};
                    const bool high_enough = levels_[d] >= cutoff_level;
                    touched[kept] = d;
                    kept += old == 0 && high_enough;
                    mark = static_cast<Mark>(stamp | (old != 0 ? old | bit : high_enough ? bit : dropped));
                    __builtin_prefetch(present_ + d);
                }
                walk.advance(k);
            }
            cursors_[i].walk = walk;
        }
        touched_count_ = kept;
    }

    // The list bits of a document of this window that mark() met.
    Bits mark_of(std::size_t slot) const { return static_cast<Bits>(scratch_.marks[slot]); }

    // The contributions known from the marks, and bounds for the non-essential terms.
    void bound_contributions(DocId d, Bits mark) {
        const double p = present_[d];
        for (std::size_t u = 0; u < cursors_.size(); ++u) {
            const Cursor& c = cursors_[u];
            known_[u] = !c.essential ? at_most(u, p) : (mark >> u & 1) != 0 ? c.idf * p : c.absent;
        }
    }

    // Keeps the marked documents whose bound beats the threshold, in ascending order: each
    // list's documents were met in ascending order, so the runs are merged. Documents are
    // bounded four at a time: four independent folds, each in query order. When every
    // non-essential term keeps its documents as bits, the bound is the exact score: each
    // term's presence is one bit away, in the marks or in the term's bits.
    void bound(Count start, double threshold) {
        exact_ = std::all_of(cursors_.begin(), cursors_.end(),
                             [](const Cursor& c) { return c.essential || c.bits != nullptr; });
        // Every document is written, and the count moves past those that pass: whether one
        // passes is as unpredictable as a coin.
        if (candidates_.size() < touched_count_ + 4) candidates_.resize(touched_count_ + 4);
        std::size_t kept = 0;
        run_starts_.push_back(touched_count_);
        for (std::size_t r = 0; r + 1 < run_starts_.size(); ++r) {
            const std::size_t merged = kept;
            for (std::size_t k = run_starts_[r]; k < run_starts_[r + 1]; k += 4) {
                const std::size_t count = std::min<std::size_t>(4, run_starts_[r + 1] - k);
                DocId d[4];
                double p[4], s[4] = {0.0, 0.0, 0.0, 0.0};
                Bits mark[4];
                for (std::size_t j = 0; j < 4; ++j) {
                    d[j] = scratch_.touched[k + std::min(j, count - 1)];
                    p[j] = present_[d[j]];
                    mark[j] = mark_of(d[j] - start);
                }
                for (std::size_t u = 0; u < cursors_.size(); ++u) {
                    const Cursor& c = cursors_[u];
                    for (std::size_t j = 0; j < 4; ++j) {
                        const double x = c.idf * p[j];
                        const double known = c.essential ? ((mark[j] >> u & 1) != 0 ? x : c.absent)
                                             : exact_    ? (c.bit(d[j]) ? x : c.absent)
                                                         : at_most(u, p[j]);
                        s[j] = known + s[j];
                    }
                }
                for (std::size_t j = 0; j < count; ++j) {
                    candidates_[kept] = {d[j], s[j]};
                    kept += s[j] > threshold;
                }
            }
            if (merged > 0 && merged < kept) {
                if (merge_buffer_.size() < candidates_.size()) merge_buffer_.resize(candidates_.size());
                const auto by_document = [](const Candidate& a, const Candidate& b) { return a.doc < b.doc; };
                const auto first = candidates_.begin();
                std::merge(first, first + static_cast<std::ptrdiff_t>(merged), first + static_cast<std::ptrdiff_t>(merged),
                           first + static_cast<std::ptrdiff_t>(kept), merge_buffer_.begin(), by_document);
                candidates_.swap(merge_buffer_);
            }
        }
        candidate_count_ = kept;
    }

    // Offers the candidates that beat the threshold, in ascending order, with their scores.
    void score(Count start) {
        if (!exact_) {
            score_probing(start);
            return;
        }
        for (std::size_t k = 0; k < candidate_count_; ++k)
            if (candidates_[k].value > best_.threshold()) best_.offer(candidates_[k].value, candidates_[k].doc);
    }

    // Probes the non-essential terms, largest bound first, while the document can still
    // beat the threshold.
    void score_probing(Count start) {
        for (std::size_t k = 0; k < candidate_count_; ++k) {
            const DocId d = candidates_[k].doc;
            bound_contributions(d, mark_of(d - start));
            bool worth_scoring = fold() > best_.threshold();
            for (auto u = order_.rbegin(); worth_scoring && u != order_.rend(); ++u) {
                Cursor& c = cursors_[*u];
                if (c.essential) continue;
                known_[*u] = c.holds(d) ? c.idf * present_[d] : c.absent;
                worth_scoring = fold() > best_.threshold();
            }
            if (worth_scoring) best_.offer(fold(), d);
        }
    }

    std::vector<Cursor>& cursors_;
    const double* present_;
    const WeightLevels& levels_;
    std::vector<std::size_t> order_;       // by ascending bound
    std::vector<std::size_t> walk_order_;  // by ascending list length
    std::vector<std::uint8_t> cutoff_level_;
    std::vector<double> known_;
    WindowScratch<Bits>& scratch_;
    std::size_t touched_count_ = 0;         // documents kept in the scratch's touched array
    std::vector<std::size_t> run_starts_;  // where each list's run of them begins
    std::vector<Candidate>& candidates_;  // [0, candidate_count_): those that passed, ascending
    std::size_t candidate_count_ = 0;
    std::vector<Candidate>& merge_buffer_;
    bool exact_ = false;  // every non-essential term keeps bits
    bool monotone_;  // every idf at least 0
    BestSoFar best_;
};

}  // namespace

bool window_scan_applies(const std::vector<Cursor>& cursors) {
    if (cursors.empty() || cursors.size() > window_scan_terms) return false;
    const double* present = cursors.front().weights.presence_weights();
    for (const Cursor& c : cursors)
        if (present == nullptr || c.weights.presence_weights() != present) return false;
    return true;
}

std::vector<Scored> window_scan(std::vector<Cursor>& cursors, Count doc_n, Count n) {
    const WeightView& weights = cursors.front().weights;
    // The records give a floor for a few lookups, most often as close as one read from 2n
    // listed documents (and faster overall, measured); reading is for terms without one.
    double floor = ranked_floor(cursors, weights.presence_levels(), n);
    if (floor == -infinity) floor = listed_floor(cursors, weights.presence_weights(), n);
    const double threshold = std::nextafter(floor, -infinity);
    if (cursors.size() < 8) return WindowScan<std::uint8_t>(cursors, n, threshold).run(doc_n);
    if (cursors.size() < 16) return WindowScan<std::uint16_t>(cursors, n, threshold).run(doc_n);
    return WindowScan<std::uint32_t>(cursors, n, threshold).run(doc_n);
}

}  // namespace tallyrank::query
