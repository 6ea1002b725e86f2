#pragma once
// Evaluating one query against the weight table.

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

/// The best min(n, doc_n) documents in the order of best_n, with their scores.
///
/// When every contribution is finite, only the documents that can still enter the best n
/// are scored (the MaxScore strategy): terms are split into essential and non-essential
/// ones so that a document found in no essential term's list cannot beat the current n-th
/// score, and candidates come from the essential lists alone. Every candidate's score is
/// still the same fold in query order, and the bounds are folds of per-term bounds in the
/// same order, which rounding cannot break since rounded addition is monotone. Documents in
/// no list at all share one score and join the result by index.
std::pair<ScoreList, std::vector<Count>> top_documents(Count doc_n, const std::vector<QueryTerm>& terms, Count n);

}  // namespace tallyrank
