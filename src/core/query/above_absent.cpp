// Gains above the absent score, for queries with gaps: some term gives the documents it does
// not list a non-zero contribution (BM25L and BM25Plus weigh an absent term so).
//
// A document's exact score is the fold in query order of all m contributions, so the floor
// pays m additions for every document it meets, however few terms list it. Ranking needs
// them only for the documents that may rank among the best n. With a_j the absent
// contribution of term j, U their real sum, and c_j(d) the contribution of a term listing
// d, the real score of d is U + g(d), g(d) the sum over the terms listing d of c_j(d) - a_j,
// its gain. Pass one adds fl(c_j(d) - a_j) into G[d], posting by posting: one addition a
// posting, as a query without gaps costs; a term that occurs k > 1 times in the query is
// read once, adding fl(k fl(c_j(d) - a_j)). With S = the sum over the m occurrences of
// (max |c_j| + |a_j|) and u = 2^-53, the exact fold and G[d] each stay within
// gamma_(m+2) S = (m + 2) u S / (1 - (m + 2) u) of their real values: the fold by recursive
// summation; G sums at most m values, each within gamma_2 of its real value (a difference
// and a product), at most m - 1 of them (and then each within gamma_1) when no term
// repeats, in any order and grouping (a sum of t values by any tree of additions is within
// gamma_(t-1) of their sum). So |score(d) - U - G[d]| <= E = 2 gamma_(m+2) S.
// Let T be the n-th largest G of the documents met: n of them score at least U + T - E, so
// a document met that ranks among the best n of them scores that much too, and its G is at
// least T - 2E. Pass two scores exactly the documents met whose G reaches that cut, and the
// best n of them join the documents of no list.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

#include "core/query/met_documents.hpp"
#include "core/query/strategies.hpp"
#include "core/query/unlisted.hpp"
#include "core/stop.hpp"
#include "core/term_weights.hpp"

namespace tallyrank::query {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// A collection's gains and met bits, kept by each thread from query to query up to 2^17
// documents (a mebibyte of gains); larger ones take arrays of their own for the query.
// Between queries every gain is +0.0 and no bit is set.
constexpr Count kept_at_most = Count{1} << 17;
constexpr std::uint32_t no_term = ~std::uint32_t{0};

struct Gains {
    std::vector<double> gain;
    std::vector<std::uint64_t> met;
    std::vector<std::uint32_t> slot;  // a document's place among the candidates + 1, or 0
    Count dense = 0;  // the first documents, all of whose gains a pass may have changed, or 0
    std::vector<double> best;     // the largest gains seen, for the n-th largest
    std::vector<double> aside;    // a term's exceptions' gains so far (add_gains)
    std::vector<std::uint32_t> seen;  // distinct_terms's table: a cursor's place + 1, or 0
    std::vector<std::pair<const Cursor*, double>> terms;  // the distinct terms and their counts
    std::vector<std::uint32_t> term_of;  // each cursor's place in `terms`, or no_term (an empty list)
    std::vector<double> contribution;    // exact_scores's, by distinct term and candidate

    void reserve(Count doc_n) {
        if (gain.size() < doc_n) gain.resize(doc_n, 0.0);
        const std::size_t words = (doc_n + 63) / 64;
        if (met.size() < words) met.resize(words, 0);
    }
    void clear(std::size_t words) {
        std::fill(gain.begin(), gain.begin() + static_cast<std::ptrdiff_t>(dense), 0.0);
        dense = 0;
        clear_met(met, gain, words);
        if (best.capacity() > (std::size_t{1} << 16)) best = std::vector<double>();
        if (aside.capacity() > (std::size_t{1} << 16)) aside = std::vector<double>();
        if (contribution.capacity() > (std::size_t{1} << 16)) contribution = std::vector<double>();
    }

    [[gnu::noinline]] static Gains& of_this_thread() {  // see Accumulators::of_this_thread
        thread_local Gains gains;
        return gains;
    }
};

// Sets the candidates' slots back to 0 when the exact scores are done or stopped.
struct ClearedSlots {
    std::vector<std::uint32_t>& slot;
    const std::vector<DocId>& candidates;
    ~ClearedSlots() {
        for (const DocId d : candidates) slot[d] = 0;
    }
};

// E = 2 gamma_(m+2) S, rounded up: (m + 2) 2^-51 S is twice (m + 2) 2^-52 S, which exceeds
// 2 gamma_(m+2) S while (m + 2) u <= 1/2 and also covers S's own rounding; the last term
// covers documents whose scores are so small that the bound's product would underflow.
// Infinite when S is so large that a gain might not be finite.
double rounding_margin(const std::vector<Cursor>& cursors) {
    double sum = 0.0;
    for (const Cursor& c : cursors) sum = (std::max(std::fabs(c.high), std::fabs(c.low)) + std::fabs(c.absent)) + sum;
    if (!std::isfinite(2.0 * sum)) return infinity;
    const double k = static_cast<double>(cursors.size() + 2);
    return sum * (k * 0x1p-51) + k * 0x1p-1070;
}

// f(d, g) for every listed document d of the cursor's term, ascending, g being
// fl(idf * w[d] - subtracted): the gain over `subtracted`, or with 0.0 the contribution
// itself (x - 0.0 is x, -0.0 included). A term of the profile kind reads its weights by
// ListedWeights: the exceptions in one merged walk, the other postings' present weights by
// their one-byte codes when the profile has them.
template <class F>
void for_each_posting(const Cursor& c, Count doc_n, double subtracted, F&& f) {
    const double idf = c.idf;
    const WeightView listed = c.weights.listed_below(doc_n);
    if (listed.profile_weights() == nullptr) {
        listed.for_each_listed([&](std::size_t, DocId d, double w) { f(d, idf * w - subtracted); });
        return;
    }
    const std::uint16_t* const flat = listed.flat_ids();
    const auto walk = [&](auto weights) {
        const auto posting = [&](DocId d) { f(d, idf * weights(d) - subtracted); };
        if (flat != nullptr) {
            for (std::size_t i = 0, size = c.docs.size(); i < size; ++i) posting(DocId{flat[i]});
        } else {
            c.docs.for_each([&](std::size_t, DocId d) { posting(d); });
        }
    };
    if (listed.profile_codes() != nullptr) {
        walk(ListedWeights<true>(listed, 0));
    } else {
        walk(ListedWeights<false>(listed, 0));
    }
}

// gain[d] = fl(fl(times * fl(idf * w[d] - absent)) + gain[d]) and mark(d) for every listed
// document d of the cursor's term (times a small whole number; times 1 leaves the
// difference as it is). A term of the profile kind reads its present weights without a test
// a posting: each exception's gain so far is put aside, every posting adds the gain of its
// present weight (read by its one-byte code when the profile has them), and each exception's
// sum is then made again from the gain put aside with its own weight: the sums of a merged
// walk, without its branch on each posting, which under counts goes either way at random.
template <class Mark>
void add_gains(const Cursor& c, double times, Count doc_n, double* gain, std::vector<double>& aside, Mark&& mark) {
    const double idf = c.idf, absent = c.absent;
    const WeightView listed = c.weights.listed_below(doc_n);
    const double* const present = listed.profile_weights();
    if (present == nullptr) {
        listed.for_each_listed([&](std::size_t, DocId d, double w) {
            gain[d] = times * (idf * w - absent) + gain[d];
            mark(d);
        });
        return;
    }
    const ListedExceptions& exceptions = listed.exceptions();
    std::size_t listed_exceptions = exceptions.size;  // those below doc_n, which the list holds
    if (listed_exceptions != 0 && exceptions.docs[listed_exceptions - 1] >= doc_n)
        listed_exceptions = static_cast<std::size_t>(
            std::lower_bound(exceptions.docs, exceptions.docs + listed_exceptions, static_cast<DocId>(doc_n)) -
            exceptions.docs);
    aside.resize(listed_exceptions);
    for (std::size_t k = 0; k < listed_exceptions; ++k) aside[k] = gain[exceptions.docs[k]];
    const std::uint16_t* const flat = listed.flat_ids();
    const auto walk = [&](auto weight) {
        const auto add = [&](DocId d) {
            gain[d] = times * (idf * weight(d) - absent) + gain[d];
            mark(d);
        };
        if (flat != nullptr) {
            for (std::size_t i = 0, size = c.docs.size(); i < size; ++i) add(DocId{flat[i]});
        } else {
            c.docs.for_each([&](std::size_t, DocId d) { add(d); });
        }
    };
    if (const std::uint8_t* const codes = listed.profile_codes(); codes != nullptr) {
        const double* const values = listed.present_values();
        walk([&](DocId d) { return values[codes[d]]; });
    } else {
        walk([&](DocId d) { return present[d]; });
    }
    for (std::size_t k = 0; k < listed_exceptions; ++k)
        gain[exceptions.docs[k]] = times * (idf * exceptions.weights[k] - absent) + aside[k];
}

// Whether two cursors are occurrences of one term of the profile kind: the same list, idf
// and absent contribution, present weights and exceptions. Terms of other kinds are
// never told so, and are read once for each occurrence.
bool same_term(const Cursor& a, const Cursor& b) {
    const WeightView &x = a.weights, &y = b.weights;
    return x.profile_weights() != nullptr && x.profile_weights() == y.profile_weights() &&
           a.docs.data() == b.docs.data() && a.docs.size() == b.docs.size() &&
           x.exceptions().docs == y.exceptions().docs && x.exceptions().size == y.exceptions().size &&
           x.exceptions().weights == y.exceptions().weights && same_bits(a.idf, b.idf) &&
           same_bits(a.absent, b.absent);
}

// The query's distinct terms that list some document, each with the number of its
// occurrences, into gains.terms, and each cursor's place among them into gains.term_of
// (no_term for an empty list), found in a table of twice as many slots as terms or more, by
// the address of the term's list.
void distinct_terms(const std::vector<Cursor>& cursors, Gains& gains) {
    auto& terms = gains.terms;
    terms.clear();
    gains.term_of.assign(cursors.size(), no_term);
    int bits = 4;
    while ((std::size_t{1} << bits) < 2 * cursors.size()) ++bits;
    const std::size_t slots = std::size_t{1} << bits;
    gains.seen.assign(slots, 0);
    std::uint32_t* const seen = gains.seen.data();
    for (std::size_t j = 0; j < cursors.size(); ++j) {
        const Cursor& c = cursors[j];
        if (c.docs.empty()) continue;
        const auto address = reinterpret_cast<std::uintptr_t>(c.docs.data());
        std::size_t at = static_cast<std::size_t>((address * 0x9E3779B97F4A7C15ull) >> (64 - bits));
        for (;; at = (at + 1) & (slots - 1)) {
            if (seen[at] == 0) {
                terms.emplace_back(&c, 1.0);
                seen[at] = static_cast<std::uint32_t>(terms.size());
                gains.term_of[j] = seen[at] - 1;
                break;
            }
            auto& [term, times] = terms[seen[at] - 1];
            if (term->docs.data() == c.docs.data() && same_term(*term, c)) {
                times += 1.0;
                gains.term_of[j] = seen[at] - 1;
                break;
            }
        }
    }
    if (gains.seen.capacity() > (std::size_t{1} << 16)) gains.seen = std::vector<std::uint32_t>();
}

// The n-th largest of the gains that each_gain(f) passes to f (fewer than n: -inf). Linear: the largest seen
// are kept in a buffer of at least 2n, cut back to n by a selection when it fills, and a
// gain at or below the n-th largest kept costs one comparison. Up to small_n, the largest
// seen are kept sorted instead: a larger gain is rare once the first are seen.
constexpr std::size_t small_n = 16;

template <class EachGain>
double nth_largest(EachGain&& each_gain, Count n, std::vector<double>& best) {
    const std::size_t keep = static_cast<std::size_t>(n);
    if (keep <= small_n) {
        // The largest seen in descending order, a larger gain put in its place.
        std::array<double, small_n> top{};
        std::size_t size = 0;
        each_gain([&](double g) {
            if (!(g > (size == keep ? top[keep - 1] : -infinity))) return;
            std::size_t at = size == keep ? keep - 1 : size++;
            for (; at > 0 && top[at - 1] < g; --at) top[at] = top[at - 1];
            top[at] = g;
        });
        return size < keep ? -infinity : top[keep - 1];
    }
    const std::size_t room = std::max<std::size_t>(2 * keep, 64);
    const auto cut = [&] {
        const auto nth = best.begin() + static_cast<std::ptrdiff_t>(keep - 1);
        std::nth_element(best.begin(), nth, best.end(), std::greater<double>());
        best.resize(keep);
        return *nth;
    };
    best.clear();
    double floor = -infinity;
    each_gain([&](double g) {
        if (!(g > floor)) return;
        best.push_back(g);
        if (best.size() == room) floor = cut();
    });
    return best.size() < keep ? -infinity : cut();
}

// The exact scores of `candidates` (ascending), each the fold in query order of its terms'
// contributions. Few candidates: each distinct term asked about each, where a list walked whole
// would cost a step a posting (the best 10 of cranfield's 11-term queries: 110 questions
// against 1,500 postings). A term of the profile kind whose list keeps its bits tells
// whether it lists the candidate by one bit, and its weight is read as listed_weight reads
// it (an exception by the exceptions' map or the finger, the present weight otherwise),
// without the search of the list that costs most on the longest lists; other lists are
// sought forward to each candidate. Many: term at a time, each list
// walked whole, a candidate it lists adding its contribution and every other one the term's
// absent contribution (none when that is zero, which leaves a score that starts at +0.0 as
// it is).
std::vector<double> exact_scores(std::vector<Cursor>& cursors, Count doc_n, const std::vector<DocId>& candidates,
                                 Count postings, Gains& gains) {
    std::vector<double> exact(candidates.size(), 0.0);
    if (candidates.size() * cursors.size() * 4 < postings) {
        // Each distinct term's contribution to each candidate, asked once however often the
        // term occurs (contribution[t * K + k], K candidates); then each candidate's fold
        // over the occurrences in query order. Lists kept as plain 16-bit ids are searched
        // by steps of 1, 2, 4, ... from the place reached, the others sought through their
        // blocks.
        const std::size_t K = candidates.size();
        std::vector<double>& contribution = gains.contribution;
        contribution.resize(gains.terms.size() * K);
        for (std::size_t t = 0; t < gains.terms.size(); ++t) {
            // The term's first cursor, which exact_scores may move (its walk and finger).
            Cursor& c = *const_cast<Cursor*>(gains.terms[t].first);
            double* const x = contribution.data() + t * K;
            if (const double* present = c.weights.profile_weights(); present != nullptr && c.bits != nullptr) {
                const ListedExceptions& exceptions = c.weights.exceptions();
                for (std::size_t k = 0; k < K; ++k) {
                    const DocId d = candidates[k];
                    if (!c.bit(d)) {
                        x[k] = c.absent;
                        continue;
                    }
                    double w;
                    if (exceptions.map != nullptr) {
                        if (!exceptions.mapped(d, w)) w = present[d];
                    } else {
                        // The profile kind reads no position.
                        w = exceptions.size == 0 ? present[d] : c.weights.listed_weight(0, d, c.finger);
                    }
                    x[k] = c.idf * w;
                }
                continue;
            }
            const std::uint16_t* flat = c.weights.flat_ids();
            if (flat == nullptr) {
                c.walk = DocCursor(c.docs);
                for (std::size_t k = 0; k < K; ++k) {
                    c.seek(candidates[k]);
                    x[k] = c.contribution(candidates[k]);
                }
                continue;
            }
            const std::size_t size = c.docs.size();
            std::size_t place = 0;
            for (std::size_t k = 0; k < K; ++k) {
                const DocId d = candidates[k];
                std::size_t low = place, step = 1, high = low;
                while (high < size && flat[high] < d) {
                    low = high + 1;
                    high += step;
                    step *= 2;
                }
                place = static_cast<std::size_t>(std::lower_bound(flat + low, flat + std::min(high, size), d) - flat);
                const bool listed = place < size && flat[place] == d;
                x[k] = listed ? c.idf * c.weights.listed_weight(place, d, c.finger) : c.absent;
            }
        }
        const std::uint32_t* const term_of = gains.term_of.data();
        for (std::size_t k = 0; k < K; ++k) {
            double s = 0.0;
            for (std::size_t j = 0; j < cursors.size(); ++j)
                s = (term_of[j] == no_term ? cursors[j].absent : contribution[term_of[j] * K + k]) + s;
            exact[k] = s;
        }
        return exact;
    }
    // slot[d]: the candidate's place + 1, or 0 (between queries every slot is 0, restored
    // however the walk ends); listed_by[k]: the last term + 1 that listed candidate k.
    if (gains.slot.size() < doc_n) gains.slot.resize(doc_n, 0);
    std::uint32_t* const slot = gains.slot.data();
    const ClearedSlots cleared{gains.slot, candidates};
    std::vector<std::uint32_t> listed_by(candidates.size(), 0);
    for (std::size_t k = 0; k < candidates.size(); ++k) slot[candidates[k]] = static_cast<std::uint32_t>(k + 1);
    Count since_poll = 0;
    for (std::size_t j = 0; j < cursors.size(); ++j) {
        const auto mark = static_cast<std::uint32_t>(j + 1);
        for_each_posting(cursors[j], doc_n, 0.0, [&](DocId d, double x) {
            if (const std::uint32_t k = slot[d]; k != 0) {
                exact[k - 1] = x + exact[k - 1];
                listed_by[k - 1] = mark;
            }
        });
        const double absent = cursors[j].absent;
        if (!(absent == 0.0))
            for (std::size_t k = 0; k < candidates.size(); ++k)
                if (listed_by[k] != mark) exact[k] = absent + exact[k];
        since_poll += cursors[j].docs.size() + candidates.size();
        if (since_poll >= (Count{1} << 16)) {
            poll_stop();
            since_poll = 0;
        }
    }
    return exact;
}

}  // namespace

Ranked above_absent(std::vector<Cursor>& cursors, Count doc_n, Count n) {
    Gains own;
    Gains& gains = doc_n <= kept_at_most ? Gains::of_this_thread() : own;
    gains.reserve(doc_n);
    const std::size_t words = (doc_n + 63) / 64;
    const ClearedOnExit<Gains> clear{gains, words};
    double* const gain = gains.gain.data();
    std::uint64_t* const met = gains.met.data();

    // Where the postings are at least a quarter of the documents, the gains of every
    // document are kept and read in order, without marking the documents met: a document
    // listed by no term has the gain +0.0, which may stand among the n largest, since its
    // score is the fold of the absent contributions, within E of U + 0. Such a document
    // stays out of the candidates while the cut is above 0; at or below 0 the documents met
    // are marked after all.
    Count postings = 0, since_poll = 0;
    for (const Cursor& c : cursors) postings += c.docs.size();
    const bool dense = doc_n <= kept_at_most && postings >= doc_n / 4;
    if (dense) gains.dense = doc_n;
    const auto mark_met = [&](DocId d) { met[d / 64] |= std::uint64_t{1} << (d % 64); };
    distinct_terms(cursors, gains);
    for (const auto& [c, times] : gains.terms) {
        if (dense) {
            add_gains(*c, times, doc_n, gain, gains.aside, [](DocId) {});
        } else {
            add_gains(*c, times, doc_n, gain, gains.aside, mark_met);
        }
        since_poll += c->docs.size() + 1;
        if (since_poll >= (Count{1} << 16)) {  // a stop throws; `clear` restores the arrays
            poll_stop();
            since_poll = 0;
        }
    }

    // The cut: T - 2E, rounded down. Without a finite margin (contributions near the
    // largest double), every document met is scored; so is one whose gain is NaN.
    double cut = -infinity;
    const double margin = 2.0 * rounding_margin(cursors);
    if (std::isfinite(margin)) {
        const double nth = dense ? nth_largest(
                                       [&](auto&& f) {
                                           for (Count d = 0; d < doc_n; ++d) f(gain[d]);
                                       },
                                       n, gains.best)
                                 : nth_largest([&](auto&& f) { for_each_met(gains.met, words, [&](DocId d) { f(gain[d]); }); },
                                               n, gains.best);
        if (nth != -infinity) cut = std::nextafter(nth - margin, -infinity);
    }
    std::vector<DocId> candidates;
    if (dense && cut > 0.0) {
        for (Count d = 0; d < doc_n; ++d)
            if (!(gain[d] < cut)) candidates.push_back(static_cast<DocId>(d));
    } else {
        if (dense)
            for (const auto& term : gains.terms) term.first->docs.for_each([&](std::size_t, DocId d) { mark_met(d); });
        for_each_met(gains.met, words, [&](DocId d) {
            if (!(gain[d] < cut)) candidates.push_back(d);
        });
    }

    const std::vector<double> exact = exact_scores(cursors, doc_n, candidates, postings, gains);
    BestSoFar best(n, -infinity, BestSoFar::Buffers::of_this_thread());
    for (std::size_t k = 0; k < candidates.size(); ++k) best.offer_any(exact[k], candidates[k]);
    return with_unlisted(cursors, best.finish(), doc_n, n);
}

}  // namespace tallyrank::query
