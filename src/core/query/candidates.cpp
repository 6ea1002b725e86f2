// Candidates by approximate sums, then exact scores for the candidates only.
//
// Where every contribution is idf * present[d] (one presence profile, no exceptions, fill
// 0.0) with idf >= 0 and present[d] >= 0, a document's exact score is the fold in query
// order E[d] = idf_j * p + E[d] over the terms j listing it, p = present[d]. Its approximate
// sum A[d] adds, in any order, each of those terms' idf rounded to a float into one float
// per document: one read and one write of four bytes a posting, and no read of p. With m
// the query's terms, u = 2^-24 and T[d] the real sum of the idfs added:
//   |A[d] - T[d]| <= gamma(m) T[d], gamma(m) = m u / (1 - m u)   (m rounded idfs, m - 1 sums)
//   |E[d] - p T[d]| <= gamma'(m) p T[d] + 2 m 2^-1075  (double products and sums; the second
//                                                       term covers results below 2^-1022)
// so, with eps = (m + 4) 2^-23 (more than twice the first-order error for m <= 2^16, which
// also covers the rounding of the bounds' own evaluation) and slack = (m + 2) 2^-1060,
//   lo[d] = p A[d] (1 - eps) - slack <= E[d] <= p A[d] (1 + eps) + slack = hi[d]
// once A[d] holds every term listing d; before, lo[d] still bounds E[d] from below, as no
// contribution is negative. The n-th best lo of any n documents, or a threshold estimate if
// higher, is a score theta that the n-th best document reaches: a document whose score is
// below theta ranks after n others.
//
// Pass one adds the terms rarest first, into A and a bit per document met, and stops when
// even a document that no added term lists, bounded by the fold of the remaining terms'
// largest contributions, stays below theta (the n-th best lo of the documents of the rarest
// lists, checked now and then). The remaining terms then add only to the documents met (a
// list kept as bits by one AND a word). The candidates are the documents met with
// hi >= theta, theta raised to the n-th best lo of those that may reach it; they are scored
// exactly, term by term in query order, and the best n of them merged with the documents
// that no term lists.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/query/met_documents.hpp"
#include "core/query/strategies.hpp"
#include "core/query/thresholds.hpp"
#include "core/query/unlisted.hpp"
#include "core/stop.hpp"

namespace tallyrank::query {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
// Each candidate is probed in every list, and eps grows with the terms: past about a
// thousand terms the term-at-a-time pass costs less (16,000 distinct terms on 2 x 10^5
// documents, top-10: 0.035 s against 0.014 s).
constexpr std::size_t most_terms = std::size_t{1} << 10;
// A word of the documents met holding at least this many to add to is added to whole, four
// sums at a time (16 steps), rather than bit by bit.
constexpr std::size_t dense_word = 16;

// The bits set in x, inline: without a popcount instruction in the target,
// __builtin_popcountll is a call, which the dense paths below would make once a word.
inline std::size_t bits_set(std::uint64_t x) {
    x = x - (x >> 1 & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + (x >> 2 & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return static_cast<std::size_t>((x * 0x0101010101010101u) >> 56);
}

#ifdef __SSE2__
// lane_masks[b]: for 4-bit b, lane i all ones where bit i of b is set, else zeros.
struct LaneMasks {
    alignas(16) float masks[16][4];
    LaneMasks() {
        for (std::uint32_t b = 0; b < 16; ++b)
            for (std::uint32_t i = 0; i < 4; ++i) {
                const std::uint32_t bits = (b >> i & 1) != 0 ? 0xffffffffu : 0u;
                std::memcpy(&masks[b][i], &bits, sizeof bits);
            }
    }
    const float* operator[](std::uint64_t b) const { return masks[b]; }
};
const LaneMasks lane_masks;
#endif

// The per-document arrays of pass one, kept by each thread from query to query. Between
// queries `sum` is all +0.0f and `met` all zeros (each query clears what it set).
struct Sums {
    std::vector<float> sum;
    std::vector<std::uint64_t> met;  // bit d % 64 of word d / 64: some added term lists d
    std::vector<double> low;         // scratch for the n-th best lower bound
    std::vector<DocId> sample;
    std::vector<std::uint64_t> marks;
    std::vector<std::uint64_t> chosen_bits;
    std::vector<std::uint32_t> before;
    std::vector<std::uint32_t> live;
    std::vector<std::uint64_t> alive;  // the documents met that may still reach theta

    // Not inlined: the caller then holds a plain reference. Inlined into a loop, the
    // compiler may recompute the thread-local address at each use, which in a shared
    // module is a call into the dynamic linker (__tls_get_addr) per document.
    [[gnu::noinline]] static Sums& of_this_thread() {
        thread_local Sums sums;
        return sums;
    }

    void reserve(Count doc_n) {
        const std::size_t words = (doc_n + 63) / 64;
        if (sum.size() < 64 * words) sum.resize(64 * words, 0.0f);  // read in runs of 64
        if (met.size() < words) met.resize(words, 0);
    }

    // A word of many bits set clears its 64 sums in one 256-byte store: pass one meets most
    // documents of a long query, and a store per bit then costs more than the pass's adds.
    // A word of few (a short pass over rare lists) clears bit by bit, in one cache line
    // rather than four.
    void clear(std::size_t words) {
        for (std::size_t w = 0; w < words; ++w) {
            const std::uint64_t bits = met[w];
            if (bits == 0) continue;
            if (bits_set(bits) >= 8) {
                std::memset(sum.data() + 64 * w, 0, 64 * sizeof(float));
            } else {
                for (std::uint64_t b = bits; b != 0; b &= b - 1) sum[64 * w + static_cast<std::size_t>(__builtin_ctzll(b))] = 0.0f;
            }
            met[w] = 0;
        }
    }
};

// Bit i set when run[i] >= least, for i < 64.
std::uint64_t at_least(const float* run, float least) {
    std::uint64_t pass = 0;
#ifdef __SSE2__
    const __m128 bound = _mm_set1_ps(least);
    for (std::size_t i = 0; i < 64; i += 4)
        pass |= static_cast<std::uint64_t>(_mm_movemask_ps(_mm_cmpge_ps(_mm_loadu_ps(run + i), bound))) << i;
#else
    for (std::size_t i = 0; i < 64; ++i) pass |= static_cast<std::uint64_t>(run[i] >= least) << i;
#endif
    return pass;
}

bool idf_in_range(double idf) {
    return idf == 0.0 || (idf >= 0x1p-100 && idf <= 0x1p100);
}

}  // namespace

bool candidates_apply(const std::vector<Cursor>& cursors) {
    if (cursors.empty() || cursors.size() > most_terms) return false;
    const double* present = cursors.front().weights.presence_weights();
    if (present == nullptr) return false;
    for (const Cursor& c : cursors) {
        // Float sums of at most 2^10 idfs of at most 2^100 stay finite and normal; products
        // with weights of at most 2^100 stay finite.
        if (c.weights.presence_weights() != present || !(c.absent == 0.0) || !idf_in_range(c.idf)) return false;
        if (!c.docs.empty() && !(c.weights.min_listed() >= 0.0 && c.weights.max_listed() <= 0x1p100)) return false;
    }
    return true;
}

Ranked candidates(std::vector<Cursor>& cursors, Count doc_n, Count n) {
    const std::size_t m = cursors.size();
    const double* const present = cursors.front().weights.presence_weights();
    const double eps = std::ldexp(static_cast<double>(m + 4), -23);
    const double slack = std::ldexp(static_cast<double>(m + 2), -1060);
    const std::vector<std::size_t> order = by_length(cursors);
    // unadded[k]: a bound on the score of a document that none of order[0, k) lists, the
    // fold of the largest contributions of order[k, m).
    std::vector<double> unadded(m + 1, 0.0);
    for (std::size_t k = m; k-- > 0;) {
        unadded[k] = cursors[order[k]].high + unadded[k + 1];
    }
    for (std::size_t k = 0; k <= m; ++k) unadded[k] = unadded[k] * (1.0 + eps) + slack;

    Sums& sums = Sums::of_this_thread();
    sums.reserve(doc_n);
    const std::size_t words = (doc_n + 63) / 64;
    const ClearedOnExit<Sums> clear{sums, words};
    float* const sum = sums.sum.data();
    std::uint64_t* const met = sums.met.data();

    const auto low = [&](DocId d) { return present[d] * static_cast<double>(sum[d]) * (1.0 - eps) - slack; };
    // The n-th best lower bound of a sample of the documents met, the distinct documents of
    // the rarest lists added (whose documents score high): no more than the n-th best of all,
    // so a score that the n-th best document reaches. -inf when the sample is short of n.
    std::vector<DocId>& sample = sums.sample;
    std::vector<double>& lows = sums.low;
    std::vector<std::uint64_t>& marks = sums.marks;  // all zeros between uses
    if (marks.size() < words) marks.resize(words, 0);
    const auto sampled_low = [&](std::size_t lists) {
        sample.clear();
        const std::size_t enough = std::max<std::size_t>(2 * n, 512);
        for (std::size_t i = 0; i < lists && sample.size() < enough; ++i)
            cursors[order[i]].docs.for_each([&](std::size_t, DocId d) {
                std::uint64_t& word = marks[d / 64];
                const std::uint64_t bit = std::uint64_t{1} << (d % 64);
                if (!(word & bit)) sample.push_back(d);
                word |= bit;
            });
        for (DocId d : sample) marks[d / 64] = 0;
        if (sample.size() < n) return -infinity;
        lows.clear();
        for (DocId d : sample) lows.push_back(low(d));
        std::nth_element(lows.begin(), lows.begin() + static_cast<std::ptrdiff_t>(n - 1), lows.end(), std::greater<double>());
        return lows[n - 1];
    };

    double theta = ranked_floor(cursors, cursors.front().weights.presence_levels(), n);
    // Each check costs a sample of about 2n documents: checks after 16n, 64n, ... postings
    // keep their cost a small part of the pass.
    std::size_t added = 0, next_check = std::max<std::size_t>(16 * n, 4096), since_poll = 0;
    std::size_t k = 0;
    for (; k < m; ++k) {
        if (unadded[k] < theta) break;
        if (k > 0 && added >= next_check) {
            theta = std::max(theta, sampled_low(k));
            next_check = 4 * added;
            if (unadded[k] < theta) break;
        }
        const Cursor& c = cursors[order[k]];
        const float idf = static_cast<float>(c.idf);
        c.docs.for_each([&](std::size_t, DocId d) {
            sum[d] = idf + sum[d];
            met[d / 64] |= std::uint64_t{1} << (d % 64);
        });
        added += c.docs.size();
        since_poll += c.docs.size() + 1;
        if (since_poll >= (std::size_t{1} << 16)) {
            poll_stop();
            since_poll = 0;
        }
    }

    // The terms left add only to the documents met: any other scores below theta. A list
    // kept as bits is met word by word, without decoding it. Before each, the documents met
    // that cannot reach theta even if every term left lists them are set aside (their bit
    // cleared in `alive`; `met` keeps it, so that their sums are cleared after): with R at
    // least the real sum of the idfs of the terms left, T[d] <= A[d] / (1 - gamma) + R, so
    // hi[d] = p (A[d] + R) (1 + eps) + slack bounds E[d] as above (a partial sum's lo still
    // bounds it from below). First by one float that a sum must reach with p = p_max (64
    // sums at a time), then, while that leaves many, document by document with p = present[d];
    // each test is dropped once it sets aside few of the documents it reads.
    // `live`: the words that may hold a document alive.
    double p_max = 0.0;
    for (const Cursor& c : cursors) p_max = std::max(p_max, c.weights.max_listed());
    // left[i]: at least the real sum of the idfs of order[i, m); postings_left[i]: the
    // postings of those terms. A test costs about a read of each document alive and saves
    // at most the adds of the terms left to it: the float test is made while those hold
    // as many postings as the collection has documents, the other while they hold twice as
    // many (10^6 GCIDE sentences, queries of 16 to 64 terms, top-10: with the terms left
    // holding half as many, both tests together took the whole query's time again).
    std::vector<double> left(m + 1, 0.0);
    std::vector<std::size_t> postings_left(m + 1, 0);
    for (std::size_t i = m; i-- > 0;) {
        left[i] = cursors[order[i]].idf + left[i + 1];
        postings_left[i] = cursors[order[i]].docs.size() + postings_left[i + 1];
    }
    for (double& x : left) x *= 1.0 + std::ldexp(static_cast<double>(m + 1), -52);
    bool by_float = k < m && p_max > 0.0 && postings_left[k] >= doc_n, by_document = by_float;
    // Without a test, every document met stays alive: `alive` is `met`.
    std::vector<std::uint64_t>& alive_copy = sums.alive;
    std::vector<std::uint32_t>& live = sums.live;
    std::uint64_t* alive = met;
    if (by_float) {
        if (alive_copy.size() < words) alive_copy.resize(words);
        std::copy(met, met + words, alive_copy.begin());
        alive = alive_copy.data();
        live.clear();
        for (std::size_t w = 0; w < words; ++w)
            if (met[w] != 0) live.push_back(static_cast<std::uint32_t>(w));
    }
    if (by_float) theta = std::max(theta, sampled_low(k));
    // For the test document by document: a weight at least present[d] by one byte of d.
    const std::uint8_t* byte_weights = nullptr;
    double byte_weight[256] = {};
    for (std::size_t rest = k; rest < m; ++rest) {
        const double R = left[rest];
        by_float = by_float && postings_left[rest] >= doc_n;
        by_document = by_document && postings_left[rest] >= 2 * doc_n;
        if (by_float) {
            // A sum below `floor` cannot reach theta: the margins of 2^-30 cover the rounding
            // of the quotient and of the difference (at most |x| 2^-52 each, for |x| at most
            // the quotient plus R).
            const double floor = (theta - slack) / (p_max * (1.0 + eps)) * (1.0 - 0x1p-30) - R * (1.0 + 0x1p-30);
            if (!(floor > 0.0 && floor < 0x1p100)) {
                by_float = false;
            } else {
                float least = static_cast<float>(floor);
                if (static_cast<double>(least) > floor) least = std::nextafter(least, 0.0f);
                std::size_t read = 0, kept = 0, kept_words = 0;
                for (const std::uint32_t w : live) {
                    const std::uint64_t before = alive[w];
                    const std::uint64_t keep = before & at_least(sum + std::size_t{w} * 64, least);
                    read += static_cast<std::size_t>(__builtin_popcountll(before));
                    kept += static_cast<std::size_t>(__builtin_popcountll(keep));
                    alive[w] = keep;
                    if (keep != 0) live[kept_words++] = w;
                }
                live.resize(kept_words);
                by_float = (read - kept) * 64 >= read && read > 0;
            }
        }
        if (by_document && byte_weights == nullptr) {
            // present[d] read through one byte per document: its code (exactly), else its
            // level (bounded by the level's upper edge, or p_max at the top level, which
            // every document met is at most): a cache line holds 64 documents' bytes, not 8.
            const std::uint8_t* const codes = cursors.front().weights.present_codes();
            const WeightLevels& levels = cursors.front().weights.presence_levels();
            if (codes != nullptr) {
                const double* const values = cursors.front().weights.present_values();
                for (std::size_t v = 0; v < cursors.front().weights.present_value_count(); ++v) byte_weight[v] = values[v];
                byte_weights = codes;
            } else if (levels.level_values().size() >= doc_n) {
                for (std::size_t l = 0; l < 256; ++l) byte_weight[l] = l < levels.edges() ? std::min(levels.edge(l), p_max) : p_max;
                byte_weights = levels.data();
            }
        }
        if (by_document) {
            std::size_t read = 0, kept = 0, kept_words = 0;
            const auto reaches = [&](double p, float s) { return p * (static_cast<double>(s) + R) * (1.0 + eps) + slack >= theta; };
            for (const std::uint32_t w : live) {
                std::uint64_t keep = 0;
                const std::uint64_t bits = alive[w];
                read += static_cast<std::size_t>(__builtin_popcountll(bits));
                for (std::uint64_t rest_bits = bits; rest_bits != 0; rest_bits &= rest_bits - 1) {
                    const std::size_t i = static_cast<std::size_t>(__builtin_ctzll(rest_bits));
                    const std::size_t d = std::size_t{w} * 64 + i;
                    const double p = byte_weights != nullptr ? byte_weight[byte_weights[d]] : present[d];
                    keep |= static_cast<std::uint64_t>(reaches(p, sum[d])) << i;
                }
                kept += static_cast<std::size_t>(__builtin_popcountll(keep));
                alive[w] = keep;
                if (keep != 0) live[kept_words++] = w;
            }
            live.resize(kept_words);
            by_document = (read - kept) * 8 >= read && read > 0;
        }
        const Cursor& c = cursors[order[rest]];
        const float idf = static_cast<float>(c.idf);
        // A word of many documents to add to takes all 64 sums four at a time, adding +0.0f
        // to the others (which leaves a sum, never -0.0f, as it is).
#ifdef __SSE2__
        const __m128 idf4 = _mm_set1_ps(idf);
#endif
        const auto add_word = [&](std::size_t w) {
            const std::uint64_t both = alive[w] & c.bits[w];
            if (both == 0) return;
#ifdef __SSE2__
            if (bits_set(both) >= dense_word) {
                float* const s = sum + w * 64;
                for (std::size_t i = 0; i < 64; i += 4) {
                    const __m128 add = _mm_and_ps(_mm_load_ps(lane_masks[both >> i & 15]), idf4);
                    _mm_storeu_ps(s + i, _mm_add_ps(add, _mm_loadu_ps(s + i)));
                }
                return;
            }
#endif
            for (std::uint64_t rest_bits = both; rest_bits != 0; rest_bits &= rest_bits - 1) {
                const std::size_t d = w * 64 + static_cast<std::size_t>(__builtin_ctzll(rest_bits));
                sum[d] = idf + sum[d];
            }
        };
        if (c.bits != nullptr && alive == met) {
            // Untested, the documents met of a query of fewer postings than documents lie
            // sparse in their words (10^6 GCIDE sentences, 16 to 64 terms, top-10: the test
            // of density cost 10% of the query's time): bit by bit.
            for (std::size_t w = 0; w < words; ++w)
                for (std::uint64_t both = alive[w] & c.bits[w]; both != 0; both &= both - 1)
                    sum[w * 64 + static_cast<std::size_t>(__builtin_ctzll(both))] = idf + sum[w * 64 + static_cast<std::size_t>(__builtin_ctzll(both))];
        } else if (c.bits != nullptr) {
            for (const std::uint32_t w : live) add_word(w);
        } else {
            c.docs.for_each([&](std::size_t, DocId d) {
                if (alive[d / 64] >> (d % 64) & 1) sum[d] = idf + sum[d];
            });
        }
        since_poll += c.docs.size() + 1;
        if (since_poll >= (std::size_t{1} << 16)) {
            poll_stop();
            since_poll = 0;
        }
    }

    // The candidates, ascending. Every sum is now complete, so lo and hi differ by rounding
    // only. A document can reach theta only if p_max A (1 + eps) + slack >= theta, which a
    // sum of at least `least` ensures (rounded down, with a margin): the sums are read in
    // runs of 64 against it, and only those that pass read their weight. Those keep the n
    // best lower bounds in a heap (its least is theta once it holds n) and the documents
    // whose upper bound reaches theta as it stands then; theta only rises, so a last filter
    // leaves those that reach the final theta.
    theta = std::max(theta, sampled_low(m));
    float least = -std::numeric_limits<float>::infinity();
    const double need = (theta - slack) / (p_max * (1.0 + eps)) * (1.0 - 0x1p-20);
    if (p_max > 0.0 && need > 0.0 && need < 0x1p100) {
        least = static_cast<float>(need);
        if (static_cast<double>(least) > need) least = std::nextafter(least, 0.0f);
    }
    std::vector<DocId> chosen;
    const auto high = [&](DocId d) { return present[d] * static_cast<double>(sum[d]) * (1.0 + eps) + slack; };
    for (std::size_t w = 0; w < words; ++w) {
        if (alive[w] == 0) continue;
        for (std::uint64_t pass = at_least(sum + w * 64, least) & alive[w]; pass != 0; pass &= pass - 1)
            chosen.push_back(static_cast<DocId>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(pass))));
        if (w % 1024 == 1023) poll_stop();
    }
    if (chosen.size() >= n) {
        lows.clear();
        for (DocId d : chosen) lows.push_back(low(d));
        std::nth_element(lows.begin(), lows.begin() + static_cast<std::ptrdiff_t>(n - 1), lows.end(), std::greater<double>());
        theta = std::max(theta, lows[n - 1]);
    }
    chosen.erase(std::remove_if(chosen.begin(), chosen.end(), [&](DocId d) { return high(d) < theta; }), chosen.end());

    // Their exact folds, term by term in query order.
    // A term asks each candidate whether its list holds it (a bit, or a seek forward) when
    // that is cheaper than walking the list against the candidates' bits; the candidate's
    // place is then the count of candidate bits below it.
    std::vector<double> score(chosen.size(), 0.0);
    std::vector<std::uint64_t>& chosen_bits = sums.chosen_bits;
    std::vector<std::uint32_t>& before = sums.before;  // per word: the candidates below it
    bool bits_ready = false;
    for (Cursor& c : cursors) {
        const std::size_t ask_cost = c.bits != nullptr ? chosen.size() : 4 * chosen.size();
        if (ask_cost <= c.docs.size()) {
            for (std::size_t i = 0; i < chosen.size(); ++i)
                if (c.holds(chosen[i])) score[i] = c.idf * present[chosen[i]] + score[i];
        } else {
            if (!bits_ready) {
                chosen_bits.assign(words, 0);
                before.assign(words, 0);
                for (DocId d : chosen) chosen_bits[d / 64] |= std::uint64_t{1} << (d % 64);
                for (std::size_t w = 1; w < words; ++w)
                    before[w] = before[w - 1] + static_cast<std::uint32_t>(__builtin_popcountll(chosen_bits[w - 1]));
                bits_ready = true;
            }
            c.docs.for_each([&](std::size_t, DocId d) {
                const std::uint64_t word = chosen_bits[d / 64], bit = std::uint64_t{1} << (d % 64);
                if (word & bit) {
                    const std::size_t i = before[d / 64] + static_cast<std::size_t>(__builtin_popcountll(word & (bit - 1)));
                    score[i] = c.idf * present[d] + score[i];
                }
            });
        }
        poll_stop();
    }
    BestSoFar best(n, -infinity, BestSoFar::Buffers::of_this_thread());
    for (std::size_t i = 0; i < chosen.size(); ++i) best.offer_any(score[i], chosen[i]);
    return with_unlisted(cursors, best.finish(), doc_n, n);
}

}  // namespace tallyrank::query
