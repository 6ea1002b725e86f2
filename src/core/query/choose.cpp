// The choice of a strategy for one query.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/query/strategies.hpp"
#include "core/query/unlisted.hpp"

namespace tallyrank {

Strategy strategy_from_environment() {
    const char* name = std::getenv("TALLYRANK_STRATEGY");
    if (name == nullptr) return Strategy::automatic;
    const std::pair<const char*, Strategy> names[] = {{"exhaustive", Strategy::exhaustive},
                                                      {"term_at_a_time", Strategy::term_at_a_time},
                                                      {"window_scan", Strategy::window_scan},
                                                      {"max_score", Strategy::max_score},
                                                      {"candidates", Strategy::candidates},
                                                      {"essential_ranges", Strategy::essential_ranges},
                                                      {"above_absent", Strategy::above_absent}};
    for (const auto& [text, strategy] : names)
        if (std::strcmp(name, text) == 0) return strategy;
    return Strategy::automatic;
}

namespace {

using namespace query;

bool every_term_has_fill(const std::vector<QueryTerm>& terms) {
    for (const QueryTerm& t : terms)
        if (!t.weights.has_fill()) return false;
    return true;
}

Count pruned(std::vector<Cursor>& cursors, Count doc_n, Count n, bool window, Out out) {
    const std::vector<Scored> best = window ? window_scan(cursors, doc_n, n) : max_score(cursors, n);
    return write_with_unlisted(cursors, best, doc_n, n, out.scores, out.docs);
}

// A strategy's lists copied to `out`.
Count copied(const Ranked& ranked, Out out) {
    std::copy(ranked.first.begin(), ranked.first.end(), out.scores);
    std::copy(ranked.second.begin(), ranked.second.end(), out.docs);
    return ranked.first.size();
}

// What the automatic choice reads of a query: its terms (m, repeats counted), its postings
// (P, the listed documents of every term), and whether some term gives the documents it does
// not list a non-zero contribution (then the floor folds those "gaps" in for every document
// it meets, which costs it about as much again, while the pruned strategies bound them).
struct QueryShape {
    std::size_t terms = 0;
    Count postings = 0;
    Count longest = 0;  // the postings of the longest list
    bool gaps = false;
};

QueryShape shape_of(Count doc_n, const std::vector<QueryTerm>& terms) {
    QueryShape shape;
    shape.terms = terms.size();
    for (const QueryTerm& t : terms) {
        const Count listed = t.weights.listed_to(doc_n).size();
        shape.postings += listed;
        shape.longest = std::max(shape.longest, listed);
        if (!(t.idf * t.weights.fill() == 0.0)) shape.gaps = true;
    }
    return shape;
}

// The thresholds below come from bench/strategy_choice.py (eight models, both term
// frequencies, queries of 1 to 64 terms, n from 1 to 1000, a judged collection of 1.1 x 10^4
// documents and GCIDE sentences, 10^5 and 10^6), every strategy timed against the floor in
// one process, and at 10^6 from bench/query_lengths.py against the floor that adds its
// postings range by range (GCIDE sentences, "more like this" queries of L distinct terms).
// Re-run them when a strategy's cost changes.

// Whether pruning (the window scan, or MaxScore where the window scan does not apply) is
// expected to beat the floor. Both pay by skipping most of the postings of a query's common
// terms, which only works while the n-th best score is soon above what the rare terms'
// documents can reach without them: few terms, a small n, and windows of a large corpus
// that hold nothing worth scoring. Each term beyond a few costs them more (every candidate
// is bounded or probed term by term) than it costs the floor (its postings once).
// Measured, terms up to which pruning is ahead with n <= doc_n / 256: the judged collections
// (1,400 to 11,429 documents), 2 (0.5x-0.9x the floor's time; at 4 terms 1.0x-2.2x, with
// their own queries and more-like-this ones of 4 to 32 terms alike); 10^5, 4 (0.2x-0.9x; at 7
// terms 1.1x-2.0x); 10^6, 6 where the candidates strategy pays (presence, the window scan
// against the ranged floor: 0.4x at 4 terms top-10, 1.4x at 8) and for MaxScore (BM25T:
// 0.05x-0.7x at 8 terms against a floor half as fast as the ranged one), and 12 otherwise
// (a query some of whose terms list exceptions, under counts, is held to
// most_pruned_counted_terms). With gaps the floor costs about twice
// as much, and pruning stays ahead over twice as many terms (10^5: 0.5x-0.9x at 7 terms,
// 0.6x-1.0x at 14). At n > doc_n / 256 (10^4 documents, n = 100: 0.9x-1.3x) the best n are
// spread over most windows. Terms are counted as cursors, a repeated token once a repeat.
// `presence`: every term weighs by one presence profile (where candidates_apply), at any n
// (10^6 GCIDE sentences, top-1000: the window scan took 0.78x the floor's time at 4 terms
// and 1.26x at 8).
std::size_t most_pruned_terms(Count doc_n, bool presence) {
    return doc_n < (Count{1} << 15) ? 2 : doc_n < (Count{1} << 18) ? 4 : presence ? 6 : 12;
}

// A short query holding a common list (a word in 1/16 of the documents or more) is the
// window scan's best case whatever the corpus's size: the rarer lists set the n-th best
// score soon and the scan skips most of the common list, which the floor walks whole.
// Measured with 3 to 6 terms: on 10^5 synthetic documents (the harness's queries) 0.1x-0.2x
// the floor's time at n = 10 and about 0.55x at n = 1000 with such a list, 1.2x without; on
// 10^4, 0.55x-0.6x; on GCIDE sentences (10^5, the judged collections' and more-like-this
// queries), where no query term is that common, the scan takes 0.6x-2.1x; on 1,400
// documents (cranfield), 1.2x even with a dominant list, and on 11,429 (npl, its own
// queries) 1.15x at top-10 and 1.14x at top-1000 over the batch. Up to n = doc_n / 8, as
// many as the windows hold. From 2^18 documents up to 12 terms (8 distinct and their
// repeats): 10^6 synthetic documents, more-like-this queries of 8 distinct terms, 0.3x the
// time of essential_ranges at top-10 and of the floor at top-1000; at 16 terms level with
// the floor and candidates (0.9x-1.1x). 10^6 GCIDE sentences, 8 distinct terms (half the
// queries hold such a list): 0.88x essential_ranges's rate at top-10, 1.1x the floor's at
// top-1000.
bool holds_a_common_list(Count doc_n, const QueryShape& q) {
    const std::size_t most_terms = doc_n >= (Count{1} << 18) ? 12 : 6;
    return doc_n >= (Count{1} << 14) && q.terms <= most_terms && q.longest >= doc_n / 16;
}

// Whether some term lists exceptions (counts: documents weighing otherwise than their
// present weight).
bool lists_exceptions(const std::vector<Cursor>& cursors) {
    for (const Cursor& c : cursors)
        if (c.weights.exceptions().size != 0) return true;
    return false;
}

// Where some term lists exceptions, the terms up to which pruning is expected to beat the
// floor from 2^18 documents (below, most_pruned_terms): as many as under presence. The
// window scan reads each exception exactly, where the floor reads it in one merged walk
// beside the list and every other posting by its present code, as under presence.
// Measured at 10^6 documents, BM25 with counts, the window scan against the floor forced:
// GCIDE sentences, more-like-this queries without a list of doc_n / 16 documents or more,
// 4.4x the floor's time at 8 terms at top-10 and 4.5x at top-1000 (with such a list 1.0x
// and 1.8x; 12 terms, all queries, 1.8x), 2.5x at 6 terms; but on the synthetic corpus
// (run.py's queries, none longer than 6 terms) 0.55x-0.85x at 5 and 6 terms without a
// common list, and far ahead with one.
std::size_t most_pruned_counted_terms(Count doc_n) { return doc_n < (Count{1} << 18) ? most_pruned_terms(doc_n, false) : 6; }

bool pruning_pays(Count doc_n, const QueryShape& q, Count n, bool presence) {
    if (n <= doc_n / 8 && holds_a_common_list(doc_n, q)) return true;
    if (n > doc_n / 256) return false;
    const std::size_t most = most_pruned_terms(doc_n, presence);
    return q.terms <= (q.gaps ? 2 * most : most);
}

// pruning_pays where some term lists exceptions: the common-list rule as it is, the number
// of terms by most_pruned_counted_terms.
bool counted_pruning_pays(Count doc_n, const QueryShape& q, Count n) {
    if (n <= doc_n / 8 && holds_a_common_list(doc_n, q)) return true;
    const std::size_t most = most_pruned_counted_terms(doc_n);
    return q.terms <= (q.gaps ? 2 * most : most);
}

// Whether the candidates strategy is expected to beat the floor. Its sums cost less a
// posting (a four-byte float against an eight-byte score and a bit), and pass one may stop
// early; but it has a fixed cost in the corpus's size (its arrays, cleared word by word) and
// probes each candidate in every list, so it pays for small n and many terms. Measured:
// 1.1 x 10^4 documents, never ahead (1.0x-1.7x the floor's time at n = 1); 10^5, at
// n <= doc_n / 4096, 0.3x-0.9x once P >= doc_n / 8 (14 terms or more), 1.1x-2.4x below
// P = doc_n / 16; 10^6 against the ranged floor, top-10: 1.25x at 8 terms, 0.9x at 16, 0.8x
// at 32, 0.35x at 64, and behind at top-1000.
// From 2^18 documents it also needs P >= doc_n / 16: the judged collections' queries over
// 10^6 GCIDE sentences (16.6 distinct terms, P about doc_n / 74) took 1.3x the floor's time
// at top-10.
// Up to 511 terms: a query of a common token repeated 1,000 times over 2 x 10^5 GCIDE
// sentences took 1.5x the floor's time with it.
// At a larger n, up to doc_n / 256, where the query holds three postings per document or
// more (the synthetic corpus of 10^6 documents, more-like-this queries of 16 to 64 terms,
// P = 3.6 to 15 doc_n, top-1000: 0.5x-0.7x the floor's time; at 8 terms, P = 1.8 doc_n,
// 0.4x-0.5x). Not from P = doc_n: a third of the GCIDE sentences' more-like-this queries of
// 64 terms hold that many (0.83 doc_n on average, 2.2 at most), and with them the batch at
// top-1000 took twice the floor's time; over all of those queries 2x-3x.
// From P = 2 doc_n where one list holds half the documents or more: pass one then stops
// before that list, and the terms left add to the documents met word by word through their
// bits (the synthetic corpus, more-like-this queries of 16 terms with P from 2 to 3 doc_n,
// top-1000: 0.67x the floor's time; no term of the GCIDE sentences is in more than 16% of them).
bool candidates_pay(Count doc_n, const QueryShape& q, Count n) {
    const bool dominated = q.postings >= 2 * doc_n && q.longest >= doc_n / 2;
    if (doc_n >= (Count{1} << 18) && q.terms > 6 && q.terms < 512 && n <= doc_n / 256 &&
        (q.postings >= 3 * doc_n || dominated))
        return true;
    if (doc_n < (Count{1} << 16) || q.terms < 12 || q.terms >= 512 || n > doc_n / 4096) return false;
    return q.postings >= (doc_n >= (Count{1} << 18) ? doc_n / 16 : doc_n / 8);
}

// Whether essential_ranges is expected to beat the floor: a query too long for pruning and
// too short for the candidates, on a large corpus, with postings enough that walking the
// repeated lists once and probing the common ones pays for its bound per document met.
// Measured at 10^6 GCIDE sentences, top-10, more-like-this queries of 8 distinct terms
// (8.6 terms, P about doc_n / 14): 0.66x-0.89x the floor's time in three runs, where the
// window scan took 0.98x; behind at top-1000 (1.4x) and on the judged collections' queries
// (P about doc_n / 74: 1.2x-1.5x).
bool ranges_pay(Count doc_n, const QueryShape& q, Count n) {
    return doc_n >= (Count{1} << 18) && n <= doc_n / 4096 && q.terms > 6 && q.terms < 12 && q.postings >= doc_n / 16;
}

// Whether scoring every document in one array (exhaustive) is expected to beat the floor:
// when the query lists a large share of a small corpus's documents, the floor's bit and
// random access per posting cost more than a dense pass and a selection over every
// document. Measured: 1.1 x 10^4 documents, 0.6x-0.9x the floor's time at P >= doc_n / 2
// (32 and 64 terms), 0.9x-1.0x at doc_n / 2.3. From 2^15 documents the floor adds its
// postings range by range with the ranges' scores in cache, and the dense pass is behind
// even where every query lists half the documents (GCIDE sentences, more-like-this queries
// of 32 and 64 terms: 10^5, 1.1x-2.3x; 10^6, 2.0x-3.0x). With gaps every term costs it a
// pass over all documents, which pays only where nearly every document is among the best n
// anyway: cranfield, top-1000, 16 to 64 terms (BM25L and BM25Plus), 0.65x-0.8x the floor's
// time.
// With the best-n collector bounding groups of 64 scores, the dense pass also wins at a
// small n from P = doc_n / 4.4 (npl, its own queries, top-10: 0.99x; cacm, cranfield and
// cisi 0.93x-0.75x), but not at top-1000 (1.4x-1.5x).
// Queries of thousands of terms below 2^18 documents: every term's list meets each range
// of the floor, and its share of a range is a handful of postings (2 x 10^5 documents,
// 10^4 and 10^5 distinct tokens: the dense pass took 0.45x-0.87x the floor's time).
// Not at n > doc_n / 4 without gaps: the dense pass then sorts every document, where the
// floor sorts those met and merges in the rest, which all score alike (top-1000 on
// cranfield, cisi and cacm, their own queries and more-like-this ones of 4 to 32 terms, P
// from doc_n / 3 to 3 doc_n: the floor took 0.55x-0.95x the dense pass's time, and about as
// much at 64 terms).
bool dense_pays(Count doc_n, const QueryShape& q, Count n) {
    if (q.gaps) return doc_n < (Count{1} << 15) && q.terms >= 16 && n > doc_n / 4;
    if (doc_n < (Count{1} << 18) && q.terms >= 4096) return true;
    if (doc_n >= (Count{1} << 15) || n > doc_n / 4) return false;
    return q.postings >= doc_n / 2 || (n <= doc_n / 128 && q.postings >= doc_n / 4);
}

// Whether ranking by gains above the absent score (above_absent) is expected to beat the
// floor, which folds every term of a query with gaps into every document it meets: its cost
// grows with the terms, above_absent's with the postings and the documents scored exactly.
// Measured (bench/strategy_choice.py, BM25L and BM25Plus, both term frequencies): on npl and
// cranfield, from 8 terms, 0.36x-0.7x the floor's time at n <= doc_n / 64, and from 16
// terms up to n = doc_n / 11 (npl, 32 and 64 terms, top-1000: 0.4x-0.7x); behind below 4
// terms (1.1x-1.5x), at 8 terms and top-1000 on npl (1.1x-1.3x), and at n near doc_n
// (cranfield, top-1000, where every document at once is best). GCIDE sentences, BM25Plus,
// 32 terms: 10^5, 0.27x at top-10 and 0.58x at top-1000; 10^6, 0.3x at both. From 2^17
// documents its arrays, one score and one bit a document made for the query, cost more than
// a short query's postings (10^6, 4 terms: 3x the floor's time), so the postings must be a
// sixteenth of the documents. Up to 2^17 documents, from 4 terms at n <= doc_n / 128:
// npl's more-like-this queries of 4 terms, 0.7x-0.8x the floor's time at top-1 and
// top-10; cranfield's, 0.55x-0.8x (at n = 100 on npl, 1.1x).
bool gains_pay(Count doc_n, const QueryShape& q, Count n) {
    if (!q.gaps) return false;
    const bool small = doc_n <= (Count{1} << 17);
    if (q.terms < 8) return small && q.terms >= 4 && n <= doc_n / 128;
    if (n > doc_n / (q.terms >= 16 ? 4 : 64)) return false;
    return small || q.postings >= doc_n / 16;
}

// Where both gains and pruning are expected to pay, whether gains beat it: up to 2^17
// documents, when some term lists exceptions (counts), or from 6 terms. npl, BM25L and
// BM25Plus, top-1 and top-10 over the pruned strategy's time: its own queries (7.5 terms),
// 0.7x-0.8x; more-like-this queries of 4 terms, 0.6x-0.65x with counts, 1.15x-1.3x with
// presence.
bool gains_before_pruning(Count doc_n, const QueryShape& q, const std::vector<Cursor>& cursors) {
    return doc_n <= (Count{1} << 17) && (q.terms >= 6 || lists_exceptions(cursors));
}

}  // namespace

Count top_documents(Count doc_n, const std::vector<QueryTerm>& terms, Count n, Strategy strategy, double* scores,
                    Count* docs) {
    const Out out{scores, docs};
    n = std::min(n, doc_n);
    if (n == 0) return 0;
    if (strategy == Strategy::exhaustive) return exhaustive(doc_n, terms, n, out);
    if (!every_term_has_fill(terms))
        return odd_absent_applies(terms) ? with_odd_absent(doc_n, terms, n, strategy, out) : exhaustive(doc_n, terms, n, out);
    if (strategy == Strategy::term_at_a_time) return term_at_a_time(doc_n, terms, n, out);
    const bool automatic = strategy == Strategy::automatic;
    const QueryShape shape = shape_of(doc_n, terms);
    const bool sum = candidates_pay(doc_n, shape, n);
    const bool prune = pruning_pays(doc_n, shape, n, false) || ranges_pay(doc_n, shape, n);  // until the cursors tell
    // One pass over the postings, or over every document when the postings are as many.
    const auto unpruned = [&] {
        return automatic && dense_pays(doc_n, shape, n) ? exhaustive(doc_n, terms, n, out)
                                                        : term_at_a_time(doc_n, terms, n, out);
    };
    const bool gains = strategy == Strategy::above_absent || (automatic && gains_pay(doc_n, shape, n));
    if (automatic && !prune && !sum && !gains) return unpruned();  // before the cursors, a fixed cost on small collections
    std::vector<Cursor> cursors;
    // Bounds need finite contributions.
    if (!prepare(doc_n, terms, cursors) || terms.empty()) return unpruned();
    if (gains && !(automatic && prune && !gains_before_pruning(doc_n, shape, cursors)))
        return copied(above_absent(cursors, doc_n, n), out);
    start_walks(cursors);
    const bool presence = candidates_apply(cursors);
    const bool sums_pay = presence && (strategy == Strategy::candidates || sum);
    const auto floor = [&] { return sums_pay ? copied(candidates(cursors, doc_n, n), out) : unpruned(); };
    const bool window = window_scan_applies(cursors);
    switch (strategy) {
        case Strategy::window_scan:
            return pruned(cursors, doc_n, n, window, out);
        case Strategy::max_score:
            return pruned(cursors, doc_n, n, false, out);
        case Strategy::candidates:
            return floor();
        case Strategy::essential_ranges:
            if (essential_ranges_apply(cursors))
                return write_with_unlisted(cursors, essential_ranges(cursors, doc_n, n), doc_n, n, out.scores, out.docs);
            return unpruned();
        default:
            break;
    }
    // Pruning first: where both pay, a query short enough to prune gains as much or more by
    // it (10^6 documents, 4 terms: 0.1x-0.4x the floor against 0.5x-2.1x).
    if (pruning_pays(doc_n, shape, n, presence) && (window || shape.terms <= most_pruned_terms(doc_n, true)) &&
        (!automatic || !lists_exceptions(cursors) || counted_pruning_pays(doc_n, shape, n)))
        return pruned(cursors, doc_n, n, window, out);
    if (!sums_pay && ranges_pay(doc_n, shape, n) && essential_ranges_apply(cursors))
        return write_with_unlisted(cursors, essential_ranges(cursors, doc_n, n), doc_n, n, out.scores, out.docs);
    return floor();
}

}  // namespace tallyrank
