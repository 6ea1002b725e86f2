// Term at a time in ranges over the query's distinct lists, with the lists that cannot lift
// a document above the threshold only probed.
//
// Applies where every contribution is idf * present[d] (one presence profile, no
// exceptions, absent contributions zero) with idf >= 0 and present[d] >= 0. A document's
// exact score is then the fold in query order E[d] = idf_j * p + E[d] over the query's terms
// j that list it, p = present[d]: the terms that do not list it add a zero, which leaves a
// nonnegative sum as it is. A token repeated in the query gives terms of one list and one
// idf: the list is walked once (a "slot"), and the fold adds its contribution at each of its
// places.
//
// The documents are taken in ranges of range_docs, as the floor takes them. In each range,
// the essential slots mark the documents they list, one bit per slot in a word per
// document. Each document marked is then bounded: with T the real sum of the idfs of the
// places of its marked slots and of every non-essential slot, E[d] <= p T (1 + gamma) with
// gamma about m 2^-53 (m places, all terms nonnegative), so
//   hi[d] = p S (1 + eps) + slack,  S the rounded sum of the same idfs, eps = (m + 4) 2^-51,
//   slack = (m + 4) 2^-1070 (products and sums below 2^-1022 err by at most 2^-1075 each)
// is at least E[d]. A document whose hi is at most the threshold cannot enter; the others
// probe the non-essential slots (a bit, or a seek forward) and take their exact fold over
// the places of the slots that list them, in query order.
//
// A slot is non-essential when a document that only non-essential slots list cannot score
// above the threshold: the fold in query order of the largest contributions of their places
// (and zero elsewhere) stays at most the threshold (rounded addition is monotone). The
// threshold starts below an estimate that n documents reach (the terms' recorded levels, and
// the n-th best partial fold of the documents of the rarest lists) and rises with the
// collector's cuts; after each range the split is made again, and slots only leave the
// essential ones.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/query/met_documents.hpp"
#include "core/query/strategies.hpp"
#include "core/query/thresholds.hpp"
#include "core/query/unlisted.hpp"
#include "core/stop.hpp"

namespace tallyrank::query {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr std::size_t range_docs = std::size_t{1} << 14;  // as the floor's: a range's marks stay in cache
constexpr std::size_t most_slots = 64;                    // one bit each in a document's mark
constexpr std::size_t place_words = 4;                    // places of at most 256 terms, one bit each
constexpr std::size_t most_places = 64 * place_words;

// The marks of one range, kept by each thread from query to query. Between queries every
// mark is 0 and every bit of `met` clear (each range clears what it set).
struct RangeMarks {
    std::vector<std::uint64_t> mark = std::vector<std::uint64_t>(range_docs, 0);  // per document: its slots
    std::vector<std::uint64_t> met = std::vector<std::uint64_t>(range_docs / 64, 0);

    // Not inlined (see Accumulators::of_this_thread in term_at_a_time.cpp).
    [[gnu::noinline]] static RangeMarks& of_this_thread() {
        thread_local RangeMarks marks;
        return marks;
    }

    /// Restores the state between queries (a stop may leave one range marked).
    void clear(std::size_t) {
        for (std::size_t w = 0; w < met.size(); ++w) {
            for (std::uint64_t bits = met[w]; bits != 0; bits &= bits - 1)
                mark[w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))] = 0;
            met[w] = 0;
        }
    }
};

// One distinct list of the query, and the terms (places) that read it.
struct Slot {
    std::size_t cursor;      // the first of its terms
    double idf = 0.0;        // the idf of each of its terms
    double idf_sum = 0.0;    // the sum of its terms' idfs, rounded as summed
    double high = 0.0;       // the largest contribution of one of its terms
    std::uint64_t places[place_words] = {};  // its terms' places in the query
    DocList list;
    std::size_t position = 0;  // essential: the next posting to mark
    DocCursor walk;            // non-essential: the probe's place
    const std::uint64_t* bits = nullptr;
    bool essential = true;
};

}  // namespace

bool essential_ranges_apply(const std::vector<Cursor>& cursors) {
    if (cursors.empty() || cursors.size() > most_places) return false;
    const double* present = cursors.front().weights.presence_weights();
    if (present == nullptr) return false;
    std::size_t slots = 0;
    for (std::size_t i = 0; i < cursors.size(); ++i) {
        const Cursor& c = cursors[i];
        if (c.weights.presence_weights() != present || !(c.absent == 0.0) || !(c.idf >= 0.0)) return false;
        if (!c.docs.empty() && !(c.weights.min_listed() >= 0.0)) return false;
        bool repeat = false;
        for (std::size_t j = 0; j < i && !repeat; ++j)
            repeat = cursors[j].docs.data() == c.docs.data() && cursors[j].docs.size() == c.docs.size() &&
                     cursors[j].idf == c.idf;
        slots += !repeat;
    }
    return slots <= most_slots;
}

std::vector<Scored> essential_ranges(std::vector<Cursor>& cursors, Count doc_n, Count n) {
    const std::size_t m = cursors.size();
    const double* const present = cursors.front().weights.presence_weights();
    const std::uint8_t* const codes = cursors.front().weights.present_codes();
    const double* const values = codes != nullptr ? cursors.front().weights.present_values() : nullptr;
    const double eps = std::ldexp(static_cast<double>(m + 4), -51);
    const double slack = std::ldexp(static_cast<double>(m + 4), -1070);

    // The slots, in order of first place; place_slot[j]: the slot of term j.
    std::vector<Slot> slots;
    std::vector<std::size_t> place_slot(m);
    for (std::size_t j = 0; j < m; ++j) {
        const Cursor& c = cursors[j];
        std::size_t s = 0;
        while (s < slots.size() && !(cursors[slots[s].cursor].docs.data() == c.docs.data() &&
                                     cursors[slots[s].cursor].docs.size() == c.docs.size() && slots[s].idf == c.idf))
            ++s;
        if (s == slots.size()) {
            Slot slot;
            slot.cursor = j;
            slot.idf = c.idf;
            slot.list = c.docs;
            slot.bits = c.bits;
            slots.push_back(slot);
        }
        Slot& slot = slots[s];
        slot.idf_sum = c.idf + slot.idf_sum;
        slot.high = std::max(slot.high, c.high);
        slot.places[j / 64] |= std::uint64_t{1} << (j % 64);
        place_slot[j] = s;
    }
    // Slots by ascending bound (the sum of their places' largest contributions).
    std::vector<std::size_t> by_bound(slots.size());
    std::vector<double> slot_bound(slots.size(), 0.0);
    for (std::size_t j = 0; j < m; ++j) slot_bound[place_slot[j]] += cursors[j].high;
    for (std::size_t s = 0; s < slots.size(); ++s) by_bound[s] = s;
    std::stable_sort(by_bound.begin(), by_bound.end(),
                     [&](std::size_t a, std::size_t b) { return slot_bound[a] < slot_bound[b]; });
    std::vector<std::size_t> rank(slots.size());
    for (std::size_t r = 0; r < slots.size(); ++r) rank[by_bound[r]] = r;

    // The first `non_essential` slots of by_bound are non-essential; `probes`: them, largest
    // bound first; unprobed[i]: the sum of the idfs of probes[i, end); `unmarked`: of all.
    std::size_t non_essential = 0;
    double unmarked = 0.0;
    std::vector<std::size_t> probes;
    std::vector<double> unprobed(1, 0.0);
    // Compact copies, read for every document met: each slot's idf sum and places, and each
    // place's idf.
    double slot_sum[most_slots];
    std::vector<std::array<std::uint64_t, place_words>> slot_places(slots.size());
    for (std::size_t s = 0; s < slots.size(); ++s) {
        slot_sum[s] = slots[s].idf_sum;
        for (std::size_t i = 0; i < place_words; ++i) slot_places[s][i] = slots[s].places[i];
    }
    std::vector<double> place_idf(m);
    for (std::size_t j = 0; j < m; ++j) place_idf[j] = cursors[j].idf;
    const auto resplit = [&](double threshold) {
        // The fold over the places of the first k slots' largest contributions grows with k.
        const auto fold = [&](std::size_t k) {
            double s = 0.0;
            for (std::size_t j = 0; j < m; ++j)
                if (rank[place_slot[j]] < k) s = cursors[j].high + s;
            return s;
        };
        const std::size_t lo = most_set_aside(non_essential, slots.size(), threshold, fold);
        if (lo == non_essential) return;
        for (std::size_t r = non_essential; r < lo; ++r) {
            Slot& slot = slots[by_bound[r]];
            slot.essential = false;
            slot.walk = DocCursor(slot.list);
        }
        non_essential = lo;
        probes.clear();
        for (std::size_t r = non_essential; r-- > 0;) probes.push_back(by_bound[r]);
        unprobed.assign(probes.size() + 1, 0.0);
        for (std::size_t i = probes.size(); i-- > 0;) unprobed[i] = slots[probes[i]].idf_sum + unprobed[i + 1];
        unmarked = unprobed[0];
    };

    RangeMarks& marks = RangeMarks::of_this_thread();
    const ClearedOnExit<RangeMarks> clear{marks, 0};
    std::uint64_t* const mark = marks.mark.data();
    std::uint64_t* const met = marks.met.data();
    DocId ids[block_ids];
    // Marks the documents of `list` in [first, end), from `position` on, with `bit`.
    const auto mark_range = [&](const DocList& list, std::size_t s, std::size_t& position, std::size_t first,
                                std::size_t end) {
        const std::uint64_t bit = std::uint64_t{1} << s;
        const std::size_t size = list.size();
        while (position < size) {
            const std::size_t block_first = position / block_ids * block_ids;
            const std::size_t count = list.decode(position / block_ids, ids);
            std::size_t i = position - block_first;
            for (; i < count && ids[i] < end; ++i) {
                const std::size_t k = ids[i] - first;
                mark[k] |= bit;
                met[k / 64] |= std::uint64_t{1} << (k % 64);
            }
            position = block_first + i;
            if (i < count) break;
        }
    };
    // The fold in query order of idf * p over the places of the slots in `held`.
    const auto fold = [&](std::uint64_t held, double p) {
        std::uint64_t places[place_words] = {};
        for (std::uint64_t b = held; b != 0; b &= b - 1) {
            const std::uint64_t* of = slot_places[static_cast<std::size_t>(__builtin_ctzll(b))].data();
            for (std::size_t i = 0; i < place_words; ++i) places[i] |= of[i];
        }
        double score = 0.0;
        for (std::size_t i = 0; i < place_words; ++i)
            for (std::uint64_t b = places[i]; b != 0; b &= b - 1)
                score = place_idf[i * 64 + static_cast<std::size_t>(__builtin_ctzll(b))] * p + score;
        return score;
    };

    // A score that n documents reach: the best of the terms' recorded levels, and the n-th
    // best fold over the rarest lists of the documents they list (the fold with the other
    // terms' contributions taken as zero, no more than the fold with them: addition is
    // monotone and no contribution is negative). The rarest lists are walked while they
    // hold at most a 32nd of the query's postings and 8n, at least one.
    double estimate = ranked_floor(cursors, cursors.front().weights.presence_levels(), n);
    {
        std::vector<std::size_t> by_size(slots.size());
        std::size_t postings = 0;
        for (std::size_t s = 0; s < slots.size(); ++s) {
            by_size[s] = s;
            postings += slots[s].list.size();
        }
        std::stable_sort(by_size.begin(), by_size.end(),
                         [&](std::size_t a, std::size_t b) { return slots[a].list.size() < slots[b].list.size(); });
        const std::size_t budget = std::max<std::size_t>(postings / 32, 8 * n);
        std::size_t seeds = 0, taken = 0;
        while (seeds < by_size.size() && (seeds == 0 || taken + slots[by_size[seeds]].list.size() <= budget))
            taken += slots[by_size[seeds++]].list.size();
        if (taken >= n) {
            std::vector<std::size_t> positions(seeds, 0);
            std::vector<double> lows;
            for (std::size_t first = 0; first < doc_n; first += range_docs) {
                const std::size_t end = std::min<std::size_t>(doc_n, first + range_docs);
                for (std::size_t i = 0; i < seeds; ++i) mark_range(slots[by_size[i]].list, by_size[i], positions[i], first, end);
                for (std::size_t w = 0; w < range_docs / 64; ++w) {
                    for (std::uint64_t bits = met[w]; bits != 0; bits &= bits - 1) {
                        const std::size_t k = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
                        const DocId d = static_cast<DocId>(first + k);
                        lows.push_back(fold(mark[k], codes != nullptr ? values[codes[d]] : present[d]));
                        mark[k] = 0;
                    }
                    met[w] = 0;
                }
            }
            poll_stop();
            if (lows.size() >= n) {
                std::nth_element(lows.begin(), lows.begin() + static_cast<std::ptrdiff_t>(n - 1), lows.end(),
                                 std::greater<double>());
                estimate = std::max(estimate, lows[n - 1]);
            }
        }
    }
    BestSoFar best(n, std::nextafter(estimate, -infinity), BestSoFar::Buffers::of_this_thread());
    double settled = std::numeric_limits<double>::quiet_NaN();
    std::size_t since_poll = 0;
    for (std::size_t first = 0; first < doc_n; first += range_docs) {
        const std::size_t end = std::min<std::size_t>(doc_n, first + range_docs);
        if (!(best.threshold() == settled)) {
            settled = best.threshold();
            resplit(settled);
        }
        // Marks: every essential slot's postings in the range.
        for (std::size_t s = 0; s < slots.size(); ++s) {
            Slot& slot = slots[s];
            if (!slot.essential) continue;
            const std::size_t before = slot.position;
            mark_range(slot.list, s, slot.position, first, end);
            since_poll += slot.position - before + 1;
        }
        // Bounds, probes and exact folds, documents ascending; marks cleared on the way.
        for (std::size_t w = 0; w < range_docs / 64; ++w) {
            for (std::uint64_t bits = met[w]; bits != 0; bits &= bits - 1) {
                const std::size_t k = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
                std::uint64_t held = mark[k];
                mark[k] = 0;
                const DocId d = static_cast<DocId>(first + k);
                double marked = 0.0;
                for (std::uint64_t b = held; b != 0; b &= b - 1) marked = slot_sum[__builtin_ctzll(b)] + marked;
                const double p = codes != nullptr ? values[codes[d]] : present[d];
                const double threshold = best.threshold();
                // Each probe replaces the bound of a slot by what it adds: the sum of the idfs
                // of the places of the slots marked or found, and of those not probed yet.
                if (!(p * (marked + unmarked) * (1.0 + eps) + slack > threshold)) continue;
                bool worth = true;
                for (std::size_t i = 0; worth && i < probes.size(); ++i) {
                    const std::size_t s = probes[i];
                    Slot& slot = slots[s];
                    bool holds;
                    if (slot.bits != nullptr) {
                        holds = (slot.bits[d / 64] >> (d % 64) & 1) != 0;
                    } else {
                        slot.walk.seek(d);
                        holds = slot.walk.current() == d;
                    }
                    if (holds) {
                        held |= std::uint64_t{1} << s;
                        marked = slot_sum[s] + marked;
                    } else {
                        worth = p * (marked + unprobed[i + 1]) * (1.0 + eps) + slack > threshold;
                    }
                }
                if (!worth) continue;
                const double score = fold(held, p);
                if (score > threshold) best.offer(score, d);
            }
            met[w] = 0;
        }
        if (since_poll >= (std::size_t{1} << 16)) {
            poll_stop();
            since_poll = 0;
        }
    }
    return best.finish();
}

}  // namespace tallyrank::query
