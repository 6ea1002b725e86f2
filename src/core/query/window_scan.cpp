// The best documents of a query whose terms all weigh under one shared profile, found
// window by window over the document ids.
//
// Documents are taken in windows of consecutive ids. In each, the essential terms' lists
// (rarest first) mark the documents they hold; a document first met in a list whose
// contribution, with every term not yet walked at its largest, cannot beat the threshold
// is dropped there. Each marked document is then bounded by the fold in query order of its
// known contributions and, for non-essential terms, max(idf * present[d], absent); those
// above the threshold are scored in ascending order, probing the non-essential terms
// largest bound first. Rounded addition and multiplication by idf >= 0 are monotone, so
// every bound holds bit for bit.
//
// Under counts a term may list exceptions: documents that weigh otherwise than present[d]
// (those holding it more than once). An essential term's list is walked beside its
// exceptions in the window; a document that is one is dropped at first sight not by its
// level but by its own weight, against the largest weight whose bound stays at the
// threshold, and its contribution is read exactly from the exceptions. A term with exceptions whose contribution is not known (not yet walked, or
// non-essential) is bounded by its largest contribution `high`, which covers every listed
// weight, exceptions included; its exact contribution is read only when a candidate is
// scored. A non-essential term that keeps bits and a map of its exceptions (a common term
// under counts) gives its exact contribution at once instead. An essential term's list is also split in two: its exceptions, bounded by `high`,
// and its other documents, bounded by idf times the largest present weight among them. When
// the latter bound is low enough, only the exceptions are walked (the term is
// `exceptions_only`), and a document they do not hold is bounded as by a non-essential
// term without exceptions: idf * present[d] or the absent contribution.

#include "core/query/strategies.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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
constexpr Count read_floor_below = 100;  // n up to which the floor read from the lists is also taken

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
    std::vector<Mark> exception_marks = std::vector<Mark>(window, 0);  // a stamp, then exception bits
    // Per term with exceptions (a lane each) and document of the window marked as one of
    // them: its place among the term's exceptions in the window.
    std::vector<std::uint32_t> exception_at;
    Mark stamp = 0;  // the stamp of the current window: marks with another are no marks
    std::unique_ptr<DocId[]> touched{new DocId[window + 1]};  // the documents kept, list by list
    std::vector<Candidate> candidates, merge_buffer;  // the documents that pass their bound

    // Not inlined: the caller then holds a plain reference. Inlined into a loop, the
    // compiler may recompute the thread-local address at each use, which in a shared
    // module is a call into the dynamic linker (__tls_get_addr) per document.
    [[gnu::noinline]] static WindowScratch& of_this_thread() {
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
          present_(cursors.front().weights.profile_weights()),
          levels_(cursors.front().weights.presence_levels()),
          order_(by_bound(cursors)),
          walk_order_(by_length(cursors)),
          cutoff_level_(cursors.size(), 0),
          weight_cutoff_(cursors.size(), -infinity),
          free_cutoff_(cursors.size(), -infinity),
          known_(cursors.size()),
          counted_(cursors.size()),
          exceptions_only_(cursors.size(), false),
          lane_(cursors.size(), 0),
          exception_next_(cursors.size(), 0),
          exception_from_(cursors.size(), 0),
          exception_to_(cursors.size(), 0),
          scratch_(WindowScratch<Bits>::of_this_thread()),
          candidates_(scratch_.candidates),
          merge_buffer_(scratch_.merge_buffer),
          monotone_(std::all_of(cursors.begin(), cursors.end(), [](const Cursor& c) { return c.idf >= 0; })),
          best_(n, threshold, BestSoFar::Buffers::of_this_thread()) {
        std::size_t lanes = 0;
        for (std::size_t u = 0; u < cursors.size(); ++u) {
            counted_[u] = cursors[u].weights.exceptions().size != 0;
            any_counted_ = any_counted_ || counted_[u];
            lane_[u] = counted_[u] ? lanes++ : 0;
        }
        if (scratch_.exception_at.size() < lanes * window) scratch_.exception_at.resize(lanes * window);
    }

    std::vector<Scored> run(Count doc_n) {
        double settled = std::numeric_limits<double>::quiet_NaN();  // the threshold of the split
        for (Count start = 0; start < doc_n; start += window) {
            const Count end = std::min(doc_n, start + window);
            const double threshold = best_.threshold();
            if (!(threshold == settled)) {
                split(cursors_, order_, threshold);
                split_exceptions(threshold);
                set_cutoffs(threshold);
                settled = threshold;
            }
            window_start_ = start;
            mark(start, end);
            if (any_counted_)
                bound<true>(start, threshold);
            else
                bound<false>(start, threshold);
            score(start);
        }
        return best_.finish();
    }

private:
    // The largest contribution of term u to a document whose present weight is p: `high`
    // for a term with exceptions, which covers every listed weight.
    double at_most(std::size_t u, double p) const {
        return counted_[u] ? cursors_[u].high : std::max(cursors_[u].idf * p, cursors_[u].absent);
    }
    // The same for document d, whose presence a term that keeps bits tells, and whose
    // weight a term with a map of its exceptions tells too: then it is the contribution.
    double at_most(std::size_t u, DocId d, double p) const {
        const Cursor& c = cursors_[u];
        if (!counted_[u]) return std::max(c.idf * p, c.absent);
        if (c.bits == nullptr) return c.high;
        if (!c.bit(d)) return c.absent;
        const ListedExceptions& e = c.weights.exceptions();
        if (e.map == nullptr) return c.high;
        double w = p;
        e.mapped(d, w);
        return c.idf * w;
    }
    // Whether at_most(u, d, p) is the exact contribution of term u, which has exceptions.
    bool mapped(std::size_t u) const {
        return cursors_[u].bits != nullptr && cursors_[u].weights.exceptions().map != nullptr;
    }

    // The exact contribution of essential term u to document d of this window, which its
    // list holds: its exception weight where d is one, else its present weight p.
    double listed_contribution(std::size_t u, DocId d, double p, Bits exceptions) const {
        const Cursor& c = cursors_[u];
        if ((exceptions >> u & 1) == 0) return c.idf * p;
        const std::uint32_t at = scratch_.exception_at[lane_[u] * window + (d - window_start_)];
        return c.idf * c.weights.exceptions().weights[exception_from_[u] + at];
    }

    double fold() const {
        double s = 0.0;
        for (double x : known_) s = x + s;
        return s;
    }

    // Makes essential terms with exceptions walk only them, those whose other documents
    // weigh least first, for as long as a document that no walked list holds cannot score
    // above `threshold`: the fold in query order of the bounds of the non-essential terms,
    // max(idf * present_max, absent) for those walking only their exceptions, and the
    // absent contributions of the others stays at most `threshold` (as split() keeps it
    // without the middle kind). Needs idf >= 0, so that idf * present_max bounds idf * p.
    void split_exceptions(double threshold) {
        std::fill(exceptions_only_.begin(), exceptions_only_.end(), false);
        if (!monotone_ || !any_counted_) return;
        std::vector<std::pair<double, std::size_t>> by_present;  // (bound of the other documents, term)
        for (std::size_t u = 0; u < cursors_.size(); ++u)
            if (counted_[u] && cursors_[u].essential) by_present.emplace_back(present_bound(u), u);
        std::sort(by_present.begin(), by_present.end());
        for (const auto& [bound, u] : by_present) {
            exceptions_only_[u] = true;
            double s = 0.0;
            for (std::size_t t = 0; t < cursors_.size(); ++t) {
                const Cursor& c = cursors_[t];
                s = (!c.essential ? c.high : exceptions_only_[t] ? present_bound(t) : c.absent) + s;
            }
            if (!(s <= threshold)) {
                exceptions_only_[u] = false;
                break;
            }
        }
    }
    // The largest contribution of a document that term u lists and that is not one of its
    // exceptions (or the absent contribution, if larger).
    double present_bound(std::size_t u) const {
        const Cursor& c = cursors_[u];
        return std::max(c.idf * c.weights.exceptions().present_max, c.absent);
    }

    // cutoff_level_[i]: a document first met in essential list i is dropped when the level
    // of its present weight lies below it (and it is not an exception of term i). The level
    // is the number of edges e whose bound f(e) stays at most `threshold`, where f(p) is the
    // fold in query order of idf * p for term i, the absent contribution of the essential
    // terms walked before i, and the largest contribution of every other term. f is
    // nondecreasing when every idf is at least 0, so those edges come first, and a weight p
    // of a lower level lies below such an edge e: f(p) <= f(e) <= threshold. An exception
    // of term i weighing w is dropped when both w and p are at most such an edge e: its
    // bound, f with idf * w for term i, is then at most f(e). An exception is also dropped,
    // whatever its present weight, when its weight is at most free_cutoff_[i], the largest
    // w whose bound h(w) stays at most the threshold, where h reads no present weight: it
    // takes `high` for the terms not walked yet and present_bound for those that walked
    // only their exceptions (each at least what g takes for them), so h(w) >= g(w, p).
    void set_cutoffs(double threshold) {
        std::fill(cutoff_level_.begin(), cutoff_level_.end(), 0);
        std::fill(weight_cutoff_.begin(), weight_cutoff_.end(), -infinity);
        std::fill(free_cutoff_.begin(), free_cutoff_.end(), -infinity);
        last_walked_ = cursors_.size();
        if (!monotone_ || threshold == -infinity) return;
        std::vector<bool> walked(cursors_.size(), false);
        for (std::size_t i : walk_order_) {
            if (!cursors_[i].essential) continue;
            last_walked_ = i;
            // The bound of a document whose weight in term i is w and whose present weight
            // is p; f(p) = g(p, p).
            const auto g = [&](double w, double p) {
                double s = 0.0;
                for (std::size_t u = 0; u < cursors_.size(); ++u) {
                    // A term that walked only its exceptions may still list the document.
                    const double x = u == i       ? cursors_[u].idf * w
                                     : !walked[u] ? at_most(u, p)
                                     : exceptions_only_[u]
                                         ? std::max(cursors_[u].idf * p, cursors_[u].absent)
                                         : cursors_[u].absent;
                    s = x + s;
                }
                return s;
            };
            const auto f = [&](double p) { return g(p, p); };
            std::size_t below = 0, above = levels_.edges();  // f(edge) <= threshold for every edge before `below`
            while (below < above) {
                const std::size_t middle = below + (above - below) / 2;
                if (f(levels_.edge(middle)) <= threshold)
                    below = middle + 1;
                else
                    above = middle;
            }
            cutoff_level_[i] = static_cast<std::uint8_t>(below);
            if (below > 0 && counted_[i]) {
                const double edge = levels_.edge(below - 1u);
                weight_cutoff_[i] = largest_at_most(threshold, edge, [&](double w) { return g(w, edge); });
            }
            if (counted_[i]) {
                const auto h = [&](double w) {
                    double s = 0.0;
                    for (std::size_t u = 0; u < cursors_.size(); ++u) {
                        const double x = u == i                ? cursors_[u].idf * w
                                         : !walked[u]          ? cursors_[u].high
                                         : exceptions_only_[u] ? present_bound(u)
                                                               : cursors_[u].absent;
                        s = x + s;
                    }
                    return s;
                };
                free_cutoff_[i] = largest_at_most(threshold, -infinity, h);
            }
            walked[i] = true;
        }
    }

    // The largest double w >= from with bound(w) <= threshold, for a nondecreasing `bound`
    // with bound(from) <= threshold: a bisection over the order of the doubles' bits, in
    // which the nonnegative doubles and +infinity follow each other as their bit patterns do
    // (for `from` <= 0, the search starts from +0.0 if bound(+0.0) <= threshold).
    template <class Bound>
    static double largest_at_most(double threshold, double from, Bound bound) {
        if (!(from > 0.0)) {  // negative, or a zero of either sign
            if (!(bound(0.0) <= threshold)) return from;
            from = 0.0;
        }
        std::uint64_t below, above;  // bound(bits below) <= threshold < bound(bits above)
        std::memcpy(&below, &from, sizeof from);
        const double top = infinity;
        std::memcpy(&above, &top, sizeof top);
        if (bound(top) <= threshold) return top;
        while (above - below > 1) {
            const std::uint64_t middle = below + (above - below) / 2;
            double w;
            std::memcpy(&w, &middle, sizeof w);
            if (bound(w) <= threshold)
                below = middle;
            else
                above = middle;
        }
        double w;
        std::memcpy(&w, &below, sizeof w);
        return w;
    }

    // Marks, for each document of the window, the essential lists that hold it. A document
    // first met in list i is dropped when the level of its present weight lies below
    // cutoff_level_[i], unless it is one of term i's exceptions: one byte per document is
    // read, and present[d] is fetched ahead. First sights and later ones interleave at
    // random, so the loop does not branch on them: every document is written to the
    // scratch's touched array, and the count moves past the kept ones.
    void mark(Count start, Count end) {
        // A mark holds the window's stamp above its bits, so that marks of earlier windows
        // read as none without clearing them; the stamps are cleared when they wrap around.
        Mark& stamp_now = scratch_.stamp;
        stamp_now = static_cast<Mark>(stamp_now + stamp_step);
        if (stamp_now == 0) {
            std::fill(scratch_.marks.begin(), scratch_.marks.end(), 0);
            std::fill(scratch_.exception_marks.begin(), scratch_.exception_marks.end(), 0);
            stamp_now = stamp_step;
        }
        std::size_t kept = 0;
        run_starts_.clear();
        for (std::size_t i : walk_order_) {
            if (!cursors_[i].essential) continue;
            run_starts_.push_back(kept);
            if (exceptions_only_[i]) {
                kept = mark_exceptions_only(i, start, end, kept);
            } else if (counted_[i]) {
                kept = mark_list_with_exceptions(i, end, start, kept);
            } else {
                kept = mark_list(i, end, start, kept);
            }
        }
        touched_count_ = kept;
    }

    // Marks the exceptions of essential term i in [start, end) as the documents of its
    // list, as mark_list does, and records their range. An exception is dropped at first
    // sight when its weight is at most weight_cutoff_[i] and its present weight at most the
    // edge below cutoff_level_[i] (see mark_list_with_exceptions); its exception bit and
    // place are recorded only when it may become a candidate.
    //
    // When term i is the last list walked, a run of exceptions (ListedExceptions::block_max)
    // whose bound is at most free_cutoff_[i] is passed over unread: each of them would be
    // dropped at first sight, and no list walked later reads their marks. The documents
    // kept before that the run holds are then looked up in it.
    std::size_t mark_exceptions_only(std::size_t i, Count start, Count end, std::size_t kept) {
        const ListedExceptions& e = cursors_[i].weights.exceptions();
        std::size_t from = exception_next_[i];
        if (from < e.size && e.docs[from] < start)
            from = static_cast<std::size_t>(std::lower_bound(e.docs + from, e.docs + e.size, start) - e.docs);
        const Mark stamp = scratch_.stamp;
        Mark* const marks = scratch_.marks.data();
        Mark* const exception_marks = scratch_.exception_marks.data();
        std::uint32_t* const at = scratch_.exception_at.data() + lane_[i] * window;
        DocId* const touched = scratch_.touched.get();
        const Bits bit = static_cast<Bits>(Bits{1} << i);
        const double edge = cutoff_level_[i] == 0 ? -infinity : levels_.edge(cutoff_level_[i] - 1u);
        const double weight_cutoff = weight_cutoff_[i], free_cutoff = free_cutoff_[i];
        const bool passes_runs = i == last_walked_ && e.block_max != nullptr;
        const std::size_t kept_before = kept;
        bool passed = false;
        std::size_t to = from;
        while (to < e.size && e.docs[to] < end) {
            const std::size_t in_run = (e.block_offset + to) % exception_run;
            const std::size_t run_end = to - in_run + exception_run;  // past the last of to's run
            if (passes_runs && in_run == 0 && run_end <= e.size && e.docs[run_end - 1] < end &&
                e.block_max[(e.block_offset + to) / exception_run] <= free_cutoff) {
                to = run_end;
                passed = true;
                continue;
            }
            for (const std::size_t stop = std::min(run_end, e.size); to < stop && e.docs[to] < end; ++to) {
                const DocId d = e.docs[to];
                const std::size_t slot = d - start;
                Mark& mark = marks[slot];
                const Bits old = (mark & stamp_mask) == stamp ? static_cast<Bits>(mark) : Bits{0};
                const double w = e.weights[to];
                const bool high_enough = !(w <= free_cutoff || (w <= weight_cutoff && present_[d] <= edge));
                if (old != 0 || high_enough) {
                    at[slot] = static_cast<std::uint32_t>(to - from);
                    add_exception_bit(exception_marks[slot], stamp, bit);
                }
                touched[kept] = d;
                kept += old == 0 && high_enough;
                mark = static_cast<Mark>(stamp | (old != 0 ? old | bit : high_enough ? bit : dropped));
            }
        }
        if (passed) {
            // Marks of earlier lists' kept documents that a passed run holds.
            for (std::size_t k = 0; k < kept_before; ++k) {
                const DocId d = touched[k];
                const std::size_t slot = d - start;
                Mark& mark = marks[slot];
                if ((static_cast<Bits>(mark) & bit) != 0) continue;
                const DocId* found = std::lower_bound(e.docs + from, e.docs + to, d);
                if (found == e.docs + to || *found != d) continue;
                at[slot] = static_cast<std::uint32_t>(found - (e.docs + from));
                add_exception_bit(exception_marks[slot], stamp, bit);
                mark = static_cast<Mark>(mark | bit);
            }
        }
        exception_from_[i] = from;
        exception_to_[i] = exception_next_[i] = to;
        return kept;
    }

    // Walks essential list i over the window; `kept` documents are in the touched array
    // before, the count after is returned.
    std::size_t mark_list(std::size_t i, Count end, Count start, std::size_t kept) {
        const Mark stamp = scratch_.stamp;
        Mark* const marks = scratch_.marks.data();
        DocId* const touched = scratch_.touched.get();  // room for every document of a window, and one more
        const Bits bit = static_cast<Bits>(Bits{1} << i);
        const std::uint8_t cutoff_level = cutoff_level_[i];
        DocCursor walk = cursors_[i].walk;  // a local copy: the marks' stores cannot alias it
        walk.seek(start);  // behind after windows that walked only its exceptions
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
        return kept;
    }

    // mark_list for a term with exceptions, in one walk of its list beside its exceptions
    // (a subsequence of it). A document that is an exception is dropped at first sight when
    // its weight w and its present weight p are both at most the edge below cutoff_level_[i]
    // (whose bound f, see set_cutoffs, stays at most the threshold: f is nondecreasing, so
    // f(max(w, p)) <= f(edge)); its exception bit and place are recorded only when it may
    // become a candidate (kept now, or met before), as bound() reads them only then.
    std::size_t mark_list_with_exceptions(std::size_t i, Count end, Count start, std::size_t kept) {
        const ListedExceptions& e = cursors_[i].weights.exceptions();
        std::size_t next = exception_next_[i];
        if (next < e.size && e.docs[next] < start)
            next = static_cast<std::size_t>(std::lower_bound(e.docs + next, e.docs + e.size, start) - e.docs);
        const std::size_t from = next;
        const Mark stamp = scratch_.stamp;
        Mark* const marks = scratch_.marks.data();
        Mark* const exception_marks = scratch_.exception_marks.data();
        std::uint32_t* const at = scratch_.exception_at.data() + lane_[i] * window;
        DocId* const touched = scratch_.touched.get();  // room for every document of a window, and one more
        const Bits bit = static_cast<Bits>(Bits{1} << i);
        const std::uint8_t cutoff_level = cutoff_level_[i];
        const double edge = cutoff_level == 0 ? -infinity : levels_.edge(cutoff_level - 1u);
        const double weight_cutoff = weight_cutoff_[i], free_cutoff = free_cutoff_[i];
        // No document id reaches doc_n, so `none` never matches a listed one.
        constexpr DocId none = std::numeric_limits<DocId>::max();
        DocId next_exception = next < e.size ? e.docs[next] : none;
        DocCursor walk = cursors_[i].walk;  // a local copy: the marks' stores cannot alias it
        walk.seek(start);
        for (std::size_t count = 1, k = 1; k == count && count > 0;) {  // a decoded block at a time
            const DocId* ids = walk.block_rest(count);
            for (k = 0; k < count && ids[k] < end; ++k) {
                const DocId d = ids[k];
                const std::size_t slot = d - start;
                Mark& mark = marks[slot];
                const Bits old = (mark & stamp_mask) == stamp ? static_cast<Bits>(mark) : Bits{0};
                bool high_enough;
                if (d == next_exception) {
                    const double w = e.weights[next];
                    high_enough = !(w <= free_cutoff || (w <= weight_cutoff && present_[d] <= edge));
                    if (old != 0 || high_enough) {
                        at[slot] = static_cast<std::uint32_t>(next - from);
                        add_exception_bit(exception_marks[slot], stamp, bit);
                    }
                    ++next;
                    next_exception = next < e.size ? e.docs[next] : none;
                } else {
                    high_enough = levels_[d] >= cutoff_level;
                }
                touched[kept] = d;
                kept += old == 0 && high_enough;
                mark = static_cast<Mark>(stamp | (old != 0 ? old | bit : high_enough ? bit : dropped));
                __builtin_prefetch(present_ + d);
            }
            walk.advance(k);
        }
        cursors_[i].walk = walk;
        exception_from_[i] = from;
        exception_to_[i] = exception_next_[i] = next;
        return kept;
    }

    // Sets `bit` in a document's exception mark, which counts as none unless stamped with
    // this window's `stamp`.
    static void add_exception_bit(Mark& exception_mark, Mark stamp, Bits bit) {
        const Bits old = (exception_mark & stamp_mask) == stamp ? static_cast<Bits>(exception_mark) : Bits{0};
        exception_mark = static_cast<Mark>(stamp | old | bit);
    }

    // The list bits of a document of this window that mark() met.
    Bits mark_of(std::size_t slot) const { return static_cast<Bits>(scratch_.marks[slot]); }
    // The exception bits of a document of this window.
    Bits exceptions_of(std::size_t slot) const {
        const Mark e = scratch_.exception_marks[slot];
        return (e & stamp_mask) == scratch_.stamp ? static_cast<Bits>(e) : Bits{0};
    }

    // Whether term u, which walked only its exceptions, lists d (no lower than any
    // document asked before).
    bool holds(std::size_t u, DocId d) { return cursors_[u].holds(d); }

    // The contributions known from the marks, exact for the terms that walked only their
    // exceptions, and bounds for the non-essential terms.
    void bound_contributions(DocId d, Bits mark, Bits exceptions) {
        const double p = present_[d];
        for (std::size_t u = 0; u < cursors_.size(); ++u) {
            const Cursor& c = cursors_[u];
            known_[u] = !c.essential                 ? at_most(u, d, p)
                        : (mark >> u & 1) != 0 ? listed_contribution(u, d, p, exceptions)
                        : exceptions_only_[u]  ? (holds(u, d) ? c.idf * p : c.absent)
                                               : c.absent;
        }
    }

    // Keeps the marked documents whose bound beats the threshold, in ascending order: each
    // list's documents were met in ascending order, so the runs are merged. Documents are
    // bounded four at a time: four independent folds, each in query order. When every
    // non-essential term keeps its documents as bits, the bound is the exact score: each
    // term's presence is one bit away, in the marks or in the term's bits, and its weight
    // is the present one, or read through the map of its exceptions (a term with
    // exceptions and no map is bounded by `high`). Without exceptions (`counted` false) every
    // term's contribution is idf * p or its absent one, and the loop tests nothing else.
    template <bool counted>
    void bound(Count start, double threshold) {
        exact_ = true;
        for (std::size_t u = 0; u < cursors_.size(); ++u) {
            const Cursor& c = cursors_[u];
            exact_ = exact_ && (c.essential ? !exceptions_only_[u] || c.bits != nullptr
                                            : c.bits != nullptr && (!counted_[u] || mapped(u)));
        }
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
                Bits mark[4], exceptions[4] = {0, 0, 0, 0};
                for (std::size_t j = 0; j < 4; ++j) {
                    d[j] = scratch_.touched[k + std::min(j, count - 1)];
                    p[j] = present_[d[j]];
                    mark[j] = mark_of(d[j] - start);
                    if (counted) exceptions[j] = exceptions_of(d[j] - start);
                }
                for (std::size_t u = 0; u < cursors_.size(); ++u) {
                    const Cursor& c = cursors_[u];
                    for (std::size_t j = 0; j < 4; ++j) {
                        const double x = c.idf * p[j];
                        double known;
                        if constexpr (!counted) {
                            known = c.essential ? ((mark[j] >> u & 1) != 0 ? x : c.absent)
                                    : exact_    ? (c.bit(d[j]) ? x : c.absent)
                                                : std::max(x, c.absent);
                        } else if (c.essential && (mark[j] >> u & 1) != 0)
                            known = (exceptions[j] >> u & 1) == 0 ? x : listed_contribution(u, d[j], p[j], exceptions[j]);
                        else if (c.essential && !exceptions_only_[u])
                            known = c.absent;
                        else if (c.essential)  // not an exception, maybe another listed document
                            known = c.bits != nullptr ? (c.bit(d[j]) ? x : c.absent) : std::max(x, c.absent);
                        else if (counted_[u])
                            known = at_most(u, d[j], p[j]);  // exact where mapped
                        else
                            known = exact_ ? (c.bit(d[j]) ? x : c.absent) : std::max(x, c.absent);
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
            bound_contributions(d, mark_of(d - start), exceptions_of(d - start));
            bool worth_scoring = fold() > best_.threshold();
            for (auto u = order_.rbegin(); worth_scoring && u != order_.rend(); ++u) {
                Cursor& c = cursors_[*u];
                if (c.essential || (counted_[*u] && mapped(*u))) continue;  // known exactly
                // Candidates come in ascending order: the finger only moves forward.
                known_[*u] = !c.holds(d)   ? c.absent
                             : counted_[*u] ? c.idf * c.weights.listed_weight(0, d, c.finger)
                                            : c.idf * present_[d];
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
    // Per essential term with exceptions: an exception weighing at most this, of a document
    // whose present weight is at most the edge below cutoff_level_, is dropped at first sight.
    std::vector<double> weight_cutoff_;
    // Per essential term with exceptions: an exception weighing at most this is dropped at
    // first sight, whatever its present weight.
    std::vector<double> free_cutoff_;
    std::size_t last_walked_ = 0;  // the essential term walked last in each window
    std::vector<double> known_;
    std::vector<bool> counted_;  // per term: whether it has exceptions
    std::vector<bool> exceptions_only_;  // per term: essential, but walking only its exceptions
    std::vector<std::size_t> lane_;      // per term with exceptions: its lane of the scratch's exception_at
    Count window_start_ = 0;
    bool any_counted_ = false;
    // Per term: its first exception not below the current window; and, for an essential
    // term, the range of its exceptions in the window.
    std::vector<std::size_t> exception_next_, exception_from_, exception_to_;
    WindowScratch<Bits>& scratch_;
    std::size_t touched_count_ = 0;         // documents kept in the scratch's touched array
    std::vector<std::size_t> run_starts_;  // where each list's run of them begins
    std::vector<Candidate>& candidates_;  // [0, candidate_count_): those that passed, ascending
    std::size_t candidate_count_ = 0;
    std::vector<Candidate>& merge_buffer_;
    bool exact_ = false;  // every term not walked in full keeps bits, and a non-essential one no exceptions
    bool monotone_;  // every idf at least 0
    BestSoFar best_;
};

// Whether idf * present[d] bounds term c's contribution to each document d it lists from
// below, as listed_floor needs: it has no exceptions, or idf >= 0 and every exception
// weighs at least its present weight (as recorded with the best levels, or checked for a
// short list).
bool present_weights_bound_below(const Cursor& c) {
    const ListedExceptions& e = c.weights.exceptions();
    if (e.size == 0) return true;
    if (!(c.idf >= 0.0)) return false;
    if (c.weights.best_levels().count > 0) return true;
    if (e.size > 16) return false;
    const double* present = c.weights.profile_weights();
    for (std::size_t k = 0; k < e.size; ++k)
        if (!(e.weights[k] >= present[e.docs[k]])) return false;
    return true;
}

}  // namespace

bool window_scan_applies(const std::vector<Cursor>& cursors) {
    if (cursors.empty() || cursors.size() > window_scan_terms) return false;
    const double* present = cursors.front().weights.profile_weights();
    for (const Cursor& c : cursors)
        if (present == nullptr || c.weights.profile_weights() != present) return false;
    return true;
}

std::vector<Scored> window_scan(std::vector<Cursor>& cursors, Count doc_n, Count n) {
    const WeightView& weights = cursors.front().weights;
    // The records give a floor for a few lookups, most often as close as one read from 2n
    // listed documents (and faster overall, measured); reading is for terms without one,
    // and scoring a sample for terms whose exceptions may weigh less.
    // For small n reading costs little, and when the rarest lists hold the best documents
    // while a common term's record promises little, it starts far higher: both are taken.
    double floor = ranked_floor(cursors, weights.presence_levels(), n);
    if (floor == -infinity || n <= read_floor_below)
        floor = std::max(floor, std::all_of(cursors.begin(), cursors.end(), present_weights_bound_below)
                                    ? listed_floor(cursors, weights.profile_weights(), n)
                                    : sampled_floor(cursors, n));
    const double threshold = std::nextafter(floor, -infinity);
    if (cursors.size() < 8) return WindowScan<std::uint8_t>(cursors, n, threshold).run(doc_n);
    if (cursors.size() < 16) return WindowScan<std::uint16_t>(cursors, n, threshold).run(doc_n);
    return WindowScan<std::uint32_t>(cursors, n, threshold).run(doc_n);
}

}  // namespace tallyrank::query
