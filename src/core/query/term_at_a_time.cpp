// Term at a time over the listed documents: the floor.
//
// The documents are taken in ranges of range_docs: every term adds its postings of one range,
// in query order, before any term adds those of the next. Each document is in one range, so
// it still folds its contributions in query order; and the range's accumulators, and the
// slice of the present weights its postings read, stay in the processor's cache, where one
// pass per term over a large collection's arrays would miss it on almost every posting.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/query/met_documents.hpp"
#include "core/query/strategies.hpp"
#include "core/query/unlisted.hpp"
#include "core/stop.hpp"

namespace tallyrank::query {

namespace {

// 2^14 documents: their scores and present weights take 256 KiB (a tenth of a core's
// second-level cache), and at 10^6 documents a term costs one look at each of 62 ranges.
constexpr std::size_t range_docs = std::size_t{1} << 14;
constexpr DocId past_end = std::numeric_limits<DocId>::max();

// The arrays of the accumulation, kept by each thread from query to query. `score` and
// `last` hold the documents of one range, `range_first` on; `met` has a bit for every
// document. Between queries `met` is all zeros and `score` all +0.0 (each range clears
// what it set); `last` is read only where `met` is set.
struct Accumulators {
    std::vector<double> score;
    std::vector<std::uint32_t> last;  // the last term that added to the document
    std::vector<std::uint64_t> met;   // bit d % 64 of word d / 64: some term lists d
    std::size_t range_first = 0;      // the first document of the range being added
    bool range_scores_set = false;    // whether some score of that range may be other than +0.0

    // Not inlined: the caller then holds a plain reference. Inlined into a loop, the
    // compiler may recompute the thread-local address at each use, which in a shared
    // module is a call into the dynamic linker (__tls_get_addr) per document.
    [[gnu::noinline]] static Accumulators& of_this_thread() {
        thread_local Accumulators accumulators;
        return accumulators;
    }

    void reserve(Count doc_n, bool track_last) {
        const std::size_t docs = std::min<std::size_t>(doc_n, range_docs);
        if (score.size() < docs) score.resize(docs, 0.0);
        if (track_last && last.size() < docs) last.resize(docs);
        const std::size_t words = (doc_n + 63) / 64;
        if (met.size() < words) met.resize(words, 0);
    }

    /// Restores the state between queries: the scores of the range being added (a stop may
    /// leave them set), then every bit.
    void clear(std::size_t words) {
        if (range_scores_set) clear_range_scores(words);
        range_scores_set = false;
        std::fill(met.begin(), met.begin() + static_cast<std::ptrdiff_t>(words), 0);
    }

    void clear_range_scores(std::size_t words) {
        const std::size_t first = range_first / 64, end = std::min(words, (range_first + range_docs) / 64);
        for (std::size_t w = first; w < end; ++w)
            for (std::uint64_t bits = met[w]; bits != 0; bits &= bits - 1)
                score[w * 64 - range_first + static_cast<std::size_t>(__builtin_ctzll(bits))] = 0.0;
    }
};

// One term's walk over its postings, range by range.
struct Walk {
    DocList list;
    std::size_t position = 0;  // the next posting to add
    DocId next = past_end;     // its document (past_end after the last)
    std::size_t finger = 0;    // the place reached in the weights' exceptions

    explicit Walk(const WeightView& weights, Count doc_n) : list(weights.listed_to(doc_n)) {
        if (!list.empty()) next = weights.flat_ids() != nullptr ? weights.flat_ids()[0] : list.at(0);
    }
};

// Adds one term's contributions to the documents of its postings below `end` (all of the
// range, whose first document is `first`). Without `gaps`, every absent contribution is
// +0.0 or -0.0, which leaves a running score as it is (a score starts at +0.0 and a sum is
// -0.0 only when both terms are, so no score is ever -0.0): a document not met yet holds
// +0.0, its score so far, and each posting is score = x + score. With `gaps`, a document met
// again first adds the absent contributions of the terms between, in query order, and one
// first met starts from `start`, the fold of those before.
//
// How a posting's weight is read: the present weight by its document's one-byte code (a
// range's codes and the table of values stay in the first-level cache), the present weight
// itself, or what the view gives (by position, or an exception). A term with exceptions
// (counts) reads them in one merged walk beside the list (ListedWeights), the other
// postings as the presence paths do.
enum class Read { coded, present, view, counted_coded, counted };

template <bool gaps, Read read>
void add_range(const QueryTerm& t, Walk& walk, std::uint32_t j, std::size_t first, std::size_t end,
               const std::vector<double>& absent, double start, const std::vector<std::uint32_t>& next_gap,
               Accumulators& acc) {
    if (walk.next >= end) return;
    double* const score = acc.score.data();  // of document first + k at k
    std::uint32_t* const last = acc.last.data();
    std::uint64_t* const met = acc.met.data();
    const double idf = t.idf;
    const double* const present = t.weights.profile_weights();
    const std::uint8_t* const codes = t.weights.present_codes();
    const double* const values = read == Read::coded ? t.weights.present_values() : nullptr;
    ListedWeights<read == Read::counted_coded> counted(t.weights, walk.finger);
    // Adds the posting at `position`, of document d.
    const auto add = [&](std::size_t position, DocId d) {
        const double w = read == Read::coded     ? values[codes[d]]
                         : read == Read::present ? present[d]
                         : read == Read::view    ? t.weights.listed_weight(position, d, walk.finger)
                                                 : counted(d);
        const double x = idf * w;
        std::uint64_t& word = met[d / 64];
        const std::uint64_t bit = std::uint64_t{1} << (d % 64);
        if constexpr (gaps) {
            double s;
            if ((word & bit) == 0) {
                s = start;
            } else {
                s = score[d - first];
                for (std::uint32_t g = next_gap[last[d - first] + 1]; g < j; g = next_gap[g + 1]) s = absent[g] + s;
            }
            score[d - first] = x + s;
            last[d - first] = j;
        } else {
            score[d - first] = x + score[d - first];
        }
        word |= bit;
    };
    // Leaves the walk at `position`, of document `next`, with the exceptions' place reached.
    const auto leave = [&](std::size_t position, DocId next) {
        walk.next = next;
        walk.position = position;
        if constexpr (read == Read::counted_coded || read == Read::counted) walk.finger = counted.place();
    };
    const std::size_t size = walk.list.size();
    std::size_t position = walk.position;
    if (const std::uint16_t* flat = t.weights.flat_ids(); flat != nullptr) {
        for (; position < size && flat[position] < end; ++position) add(position, flat[position]);
        leave(position, position < size ? flat[position] : past_end);
        return;
    }
    DocId ids[block_ids];
    while (position < size) {
        const std::size_t block = position / block_ids, block_first = block * block_ids;
        const std::size_t count = walk.list.decode(block, ids);
        std::size_t i = position - block_first;
        for (; i < count && ids[i] < end; ++i) add(block_first + i, ids[i]);
        position = block_first + i;
        if (i < count) {
            leave(position, ids[i]);
            return;
        }
    }
    leave(position, past_end);
}

Read read_of(const WeightView& w) {
    if (w.present_codes() != nullptr) return Read::coded;
    if (w.presence_weights() != nullptr) return Read::present;
    if (w.profile_weights() == nullptr) return Read::view;
    return w.profile_codes() != nullptr ? Read::counted_coded : Read::counted;
}

using Add = void (*)(const QueryTerm&, Walk&, std::uint32_t, std::size_t, std::size_t, const std::vector<double>&,
                     double, const std::vector<std::uint32_t>&, Accumulators&);

// The adder of a term read as `read`.
template <bool gaps>
Add adder(Read read) {
    switch (read) {
        case Read::coded:
            return add_range<gaps, Read::coded>;
        case Read::present:
            return add_range<gaps, Read::present>;
        case Read::view:
            return add_range<gaps, Read::view>;
        case Read::counted_coded:
            return add_range<gaps, Read::counted_coded>;
        case Read::counted:
            return add_range<gaps, Read::counted>;
    }
    return add_range<gaps, Read::view>;
}

// The per-term arrays of a query, kept by each thread from query to query (four small
// allocations a query cost as much as a short query's selection).
struct TermArrays {
    std::vector<double> absent, prefix;
    std::vector<std::uint32_t> next_gap;
    std::vector<Walk> walks;
    std::vector<Add> adds;

    [[gnu::noinline]] static TermArrays& of_this_thread() {  // see Accumulators::of_this_thread
        thread_local TermArrays arrays;
        return arrays;
    }
};

// Gives the arrays of a query of many terms back after it.
struct ReleasedIfLarge {
    TermArrays& arrays;
    ~ReleasedIfLarge() {
        if (arrays.walks.capacity() > 4096) arrays = TermArrays();
    }
};

}  // namespace

Count term_at_a_time(Count doc_n, const std::vector<QueryTerm>& terms, Count n, Out out) {
    const std::size_t count = terms.size();
    // prefix[j]: the fold of the absent contributions of the terms before j, the score of a
    // document that none of them lists. next_gap[j]: the first term from j on whose absent
    // contribution is not zero (count if none).
    TermArrays& arrays = TermArrays::of_this_thread();
    const ReleasedIfLarge release{arrays};
    std::vector<double>& absent = arrays.absent;
    std::vector<double>& prefix = arrays.prefix;
    std::vector<std::uint32_t>& next_gap = arrays.next_gap;
    absent.assign(count, 0.0);
    prefix.assign(count + 1, 0.0);
    next_gap.assign(count + 1, static_cast<std::uint32_t>(count));
    bool gaps = false;
    for (std::size_t j = 0; j < count; ++j) {
        absent[j] = terms[j].idf * terms[j].weights.fill();
        prefix[j + 1] = absent[j] + prefix[j];
        gaps = gaps || !(absent[j] == 0.0);  // NaN is no zero
    }
    for (std::size_t j = count; j-- > 0;) next_gap[j] = absent[j] == 0.0 ? next_gap[j + 1] : static_cast<std::uint32_t>(j);

    std::vector<Walk>& walks = arrays.walks;
    walks.clear();
    walks.reserve(count);
    std::vector<Add>& adds = arrays.adds;
    adds.assign(count, nullptr);
    for (std::size_t j = 0; j < count; ++j) {
        walks.emplace_back(terms[j].weights, doc_n);
        const WeightView& w = terms[j].weights;
        adds[j] = gaps ? adder<true>(read_of(w)) : adder<false>(read_of(w));
    }

    Accumulators& acc = Accumulators::of_this_thread();
    acc.reserve(doc_n, gaps);
    acc.range_first = 0;
    const std::size_t words = (doc_n + 63) / 64;
    const ClearedOnExit<Accumulators> clear{acc, words};
    BestSoFar best(n, -std::numeric_limits<double>::infinity(), BestSoFar::Buffers::of_this_thread());
    std::size_t since_poll = 0;  // postings read since the last poll_stop()
    for (std::size_t first = 0; first < doc_n; first += range_docs) {
        const std::size_t end = std::min<std::size_t>(doc_n, first + range_docs);
        acc.range_first = first;
        acc.range_scores_set = true;
        for (std::uint32_t j = 0; j < count; ++j) {
            const std::size_t before = walks[j].position;
            adds[j](terms[j], walks[j], j, first, end, absent, prefix[j], next_gap, acc);
            since_poll += walks[j].position - before + 1;
            if (since_poll >= (std::size_t{1} << 16)) {  // a stop throws; the caller's Clear restores the arrays
                poll_stop();
                since_poll = 0;
            }
        }
        // The range's documents met, in ascending order, each completed with the absent
        // contributions of the terms after the last that listed it; their scores go back
        // to +0.0 for the next range.
        double* const score = acc.score.data();
        const std::uint64_t* const met = acc.met.data();
        for (std::size_t w = first / 64, w_end = (end + 63) / 64; w < w_end; ++w)
            for (std::uint64_t bits = met[w]; bits != 0; bits &= bits - 1) {
                const DocId d = static_cast<DocId>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)));
                double s = score[d - first];
                score[d - first] = 0.0;
                if (gaps)
                    for (std::uint32_t i = next_gap[acc.last[d - first] + 1]; i < count; i = next_gap[i + 1])
                        s = absent[i] + s;
                best.offer_any(s, d);
            }
        acc.range_scores_set = false;  // each met document's score is back to +0.0
    }
    const std::uint64_t* const met = acc.met.data();
    std::vector<Scored>& listed = BestSoFar::Buffers::of_this_thread().best;
    best.finish(listed);
    return write_with_unlisted(
        listed, prefix[count], [met](Count d) { return (met[d / 64] >> (d % 64) & 1) != 0; }, doc_n, n, out.scores,
        out.docs);
}

}  // namespace tallyrank::query
