// Term at a time over the listed documents: the floor.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/query/met_documents.hpp"
#include "core/query/strategies.hpp"
#include "core/query/unlisted.hpp"
#include "core/stop.hpp"

namespace tallyrank::query {

namespace {

// The per-document arrays of the accumulation, kept by each thread from query to query.
// Between queries `met` is all zeros and `score` all +0.0 (each query clears what it set);
// `last` is read only where `met` is set.
struct Accumulators {
    std::vector<double> score;
    std::vector<std::uint32_t> last;  // the last term that added to the document
    std::vector<std::uint64_t> met;   // bit d % 64 of word d / 64: some term lists d

    // Not inlined: the caller then holds a plain reference. Inlined into a loop, the
    // compiler may recompute the thread-local address at each use, which in a shared
    // module is a call into the dynamic linker (__tls_get_addr) per document.
    [[gnu::noinline]] static Accumulators& of_this_thread() {
        thread_local Accumulators accumulators;
        return accumulators;
    }

    void reserve(Count doc_n, bool track_last) {
        if (score.size() < doc_n) score.resize(doc_n, 0.0);
        if (track_last && last.size() < doc_n) last.resize(doc_n);
        const std::size_t words = (doc_n + 63) / 64;
        if (met.size() < words) met.resize(words, 0);
    }

    /// Restores the state between queries.
    void clear(std::size_t words) { clear_met(met, score, words); }
};

// Adds one term's contributions to the documents it lists. Without `gaps`, every absent
// contribution is +0.0 or -0.0, which leaves a running score as it is (a score starts at
// +0.0 and a sum is -0.0 only when both terms are, so no score is ever -0.0): a document
// not met yet holds +0.0, its score so far, and each posting is score = x + score. With
// `gaps`, a document met again first adds the absent contributions of the terms between,
// in query order, and one first met starts from `start`, the fold of those before.
template <bool gaps, bool presence>
void add_term(const QueryTerm& t, std::uint32_t j, Count doc_n, const std::vector<double>& absent, double start,
              const std::vector<std::uint32_t>& next_gap, Accumulators& acc) {
    double* const score = acc.score.data();
    std::uint64_t* const met = acc.met.data();
    std::uint32_t* const last = acc.last.data();
    const double idf = t.idf;
    const double* const present = t.weights.presence_weights();
    // Other vectors: their weights, with exceptions merged in (a lookup each would cost a search).
    t.weights.listed_below(doc_n).for_each_listed([&](std::size_t, DocId d, double w) {
        const double x = idf * (presence ? present[d] : w);
        std::uint64_t& word = met[d / 64];
        const std::uint64_t bit = std::uint64_t{1} << (d % 64);
        if constexpr (gaps) {
            double s;
            if ((word & bit) == 0) {
                s = start;
            } else {
                s = score[d];
                for (std::uint32_t i = next_gap[last[d] + 1]; i < j; i = next_gap[i + 1]) s = absent[i] + s;
            }
            score[d] = x + s;
            last[d] = j;
        } else {
            score[d] = x + score[d];
        }
        word |= bit;
    });
}

template <bool gaps>
void accumulate(Count doc_n, const std::vector<QueryTerm>& terms, const std::vector<double>& absent,
                const std::vector<double>& prefix, const std::vector<std::uint32_t>& next_gap, Accumulators& acc) {
    std::size_t since_poll = 0;  // postings read since the last poll_stop()
    for (std::uint32_t j = 0; j < terms.size(); ++j) {
        since_poll += terms[j].weights.listed().size() + 1;
        if (since_poll >= (std::size_t{1} << 16)) {  // a stop throws; the caller's Clear restores the arrays
            poll_stop();
            since_poll = 0;
        }
        if (terms[j].weights.presence_weights() != nullptr)
            add_term<gaps, true>(terms[j], j, doc_n, absent, prefix[j], next_gap, acc);
        else
            add_term<gaps, false>(terms[j], j, doc_n, absent, prefix[j], next_gap, acc);
    }
}

}  // namespace

Ranked term_at_a_time(Count doc_n, const std::vector<QueryTerm>& terms, Count n) {
    const std::size_t count = terms.size();
    // prefix[j]: the fold of the absent contributions of the terms before j, the score of a
    // document that none of them lists. next_gap[j]: the first term from j on whose absent
    // contribution is not zero (count if none).
    std::vector<double> absent(count), prefix(count + 1, 0.0);
    std::vector<std::uint32_t> next_gap(count + 1, static_cast<std::uint32_t>(count));
    bool gaps = false;
    for (std::size_t j = 0; j < count; ++j) {
        absent[j] = terms[j].idf * terms[j].weights.fill();
        prefix[j + 1] = absent[j] + prefix[j];
        gaps = gaps || !(absent[j] == 0.0);  // NaN is no zero
    }
    for (std::size_t j = count; j-- > 0;) next_gap[j] = absent[j] == 0.0 ? next_gap[j + 1] : static_cast<std::uint32_t>(j);

    Accumulators& acc = Accumulators::of_this_thread();
    acc.reserve(doc_n, gaps);
    const std::size_t words = (doc_n + 63) / 64;
    const ClearedOnExit<Accumulators> clear{acc, words};
    if (gaps)
        accumulate<true>(doc_n, terms, absent, prefix, next_gap, acc);
    else
        accumulate<false>(doc_n, terms, absent, prefix, next_gap, acc);

    // The documents met, in ascending order, each completed with the absent contributions
    // of the terms after the last that listed it.
    BestSoFar best(n, -std::numeric_limits<double>::infinity(), BestSoFar::Buffers::of_this_thread());
    for_each_met(acc.met, words, [&](DocId d) {
        double s = acc.score[d];
        if (gaps)
            for (std::uint32_t i = next_gap[acc.last[d] + 1]; i < count; i = next_gap[i + 1]) s = absent[i] + s;
        best.offer_any(s, d);
    });
    const std::uint64_t* const met = acc.met.data();
    return with_unlisted(
        best.finish(), prefix[count], [met](Count d) { return (met[d / 64] >> (d % 64) & 1) != 0; }, doc_n, n);
}

}  // namespace tallyrank::query
