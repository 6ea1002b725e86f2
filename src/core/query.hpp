#pragma once
// Evaluating one query against the weight table. The strategies that find a query's best
// documents, and the choice among them, live in core/query/.

#include <optional>
#include <string_view>
#include <vector>

#include "core/term_weights.hpp"
#include "core/types.hpp"

namespace tallyrank {

/// A token of a query that tf knows: its IDF (0.0 without an entry) and weight vector.
struct QueryTerm {
    double idf;
    WeightView weights;
};

/// score[d] = idf * w[d] + score[d] for every term in query order, from 0.0, for d < doc_n.
ScoreList score_all(Count doc_n, const std::vector<QueryTerm>& terms);
/// The same, written to the doc_n scores at `scores` (a row of a caller's array).
void score_all(Count doc_n, const std::vector<QueryTerm>& terms, double* scores);

/// How top_documents finds the best documents (core/query/strategies.hpp): `automatic`
/// chooses; the others force one strategy, falling back to a strategy that applies when the
/// forced one does not (for tests that compare them).
enum class Strategy { automatic, exhaustive, term_at_a_time, window_scan, max_score, candidates, essential_ranges,
                      above_absent };

/// The strategy named by the environment variable TALLYRANK_STRATEGY ("exhaustive",
/// "term_at_a_time", "window_scan", "max_score", "candidates", "essential_ranges",
/// "above_absent"), else
/// automatic.
Strategy strategy_from_environment();

/// The best min(n, doc_n) documents, best first (higher score first, NaN after every
/// number, equal scores by ascending index), with their scores, written in place: `scores`
/// and `docs` have room for min(n, doc_n) values each; returns how many were written
/// (min(n, doc_n)). Every strategy gives the same bits: each score is the fold of score_all.
/// The strategies that rank most queries (term at a time, exhaustive, pruned) write there
/// directly, with no list of their own.
Count top_documents(Count doc_n, const std::vector<QueryTerm>& terms, Count n, Strategy strategy, double* scores,
                    Count* docs);

}  // namespace tallyrank
