#pragma once
// The strategies that find a query's best documents. Every one gives the same results bit
// for bit: each document's score is the fold in query order of its terms' contributions,
// score = idf * w[d] + score from 0.0, and the best n are ranked higher score first, NaN
// after every number, equal scores by ascending index. They differ in what they read.

#include <utility>
#include <vector>

#include "core/query.hpp"
#include "core/query/best_so_far.hpp"
#include "core/query/term_cursor.hpp"

namespace tallyrank::query {

using Ranked = std::pair<ScoreList, std::vector<Count>>;

/// Where a strategy writes a query's best documents in place, best first: room for n scores
/// and n documents (a row that the batch keeps, with no list of the query's own).
struct Out {
    double* scores;
    Count* docs;
};

/// The results that write(Out) writes, returning their number (at most n), as two lists.
template <class Write>
Ranked as_lists(Count n, Write&& write) {
    Ranked ranked;
    ranked.first.resize(n);
    ranked.second.resize(n);
    const Count size = write(Out{ranked.first.data(), ranked.second.data()});
    ranked.first.resize(size);
    ranked.second.resize(size);
    return ranked;
}

/// Every document scored term by term into a list of doc_n scores (score_all), then one
/// selection. Applies to every query; the only one for weight vectors without a fill.
/// Written to `out`; returns the number written.
Count exhaustive(Count doc_n, const std::vector<QueryTerm>& terms, Count n, Out out);

/// For queries some of whose terms give absent documents weights of their own, all alike but
/// at a few documents (odd_absent.cpp): the others ranked by top_documents with `strategy`
/// through the usual absent weight, the few scored apart, the two merged. Applies when every
/// term has a fill or has_usual_absent().
bool odd_absent_applies(const std::vector<QueryTerm>& terms);
Count with_odd_absent(Count doc_n, const std::vector<QueryTerm>& terms, Count n, Strategy strategy, Out out);

/// Term at a time over the listed documents only: each term's list adds its contributions,
/// in query order, to the documents it lists, a document first met taking the fold of the
/// absent contributions of the terms before; the documents met are selected in one pass and
/// merged with those of no list. Linear in the query's postings: the floor that every other
/// strategy is measured against. Applies when every term's vector has a fill.
/// Written to `out`; returns the number written.
Count term_at_a_time(Count doc_n, const std::vector<QueryTerm>& terms, Count n, Out out);

/// Window by window over the document ids (window_scan.cpp). Applies to cursors of one to
/// window_scan_terms terms that all weigh by one presence profile, all contributions finite.
constexpr std::size_t window_scan_terms = 31;  // one mark bit per term in four bytes, and one more
bool window_scan_applies(const std::vector<Cursor>& cursors);
std::vector<Scored> window_scan(std::vector<Cursor>& cursors, Count doc_n, Count n);

/// MaxScore, document at a time (max_score.cpp). Applies when every contribution is finite.
std::vector<Scored> max_score(std::vector<Cursor>& cursors, Count n);

/// Term at a time in ranges over the distinct lists (essential_ranges.cpp): each list once
/// however often its token repeats; the lists that cannot lift a document above the
/// threshold only probed for the documents the others lift near it. Applies where
/// candidates_apply would, up to 64 distinct lists and 256 terms.
bool essential_ranges_apply(const std::vector<Cursor>& cursors);
std::vector<Scored> essential_ranges(std::vector<Cursor>& cursors, Count doc_n, Count n);

/// For queries with gaps (above_absent.cpp): each document met ranked first by its gain over
/// the score of a document listed by no term, summed posting by posting, and scored exactly
/// only where that gain comes within a rounding bound of the n-th best. Applies when every
/// contribution is finite.
Ranked above_absent(std::vector<Cursor>& cursors, Count doc_n, Count n);

/// Candidates found by float sums of idfs with rounding-safe bounds, rarest term first, then
/// scored exactly (candidates.cpp). Linear in the postings it reads, at one four-byte read
/// and write each: cheaper than the floor wherever it applies, which is to cursors of at
/// most 2^10 terms that all weigh by one presence profile with fill 0.0, idf >= 0 and
/// present weights >= 0.
bool candidates_apply(const std::vector<Cursor>& cursors);
Ranked candidates(std::vector<Cursor>& cursors, Count doc_n, Count n);

}  // namespace tallyrank::query
