// Every document scored into one list, then one selection.

#include "core/query/strategies.hpp"

#include <algorithm>
#include <limits>

namespace tallyrank {

ScoreList score_all(Count doc_n, const std::vector<QueryTerm>& terms) {
    ScoreList s(doc_n, 0.0);
    for (const QueryTerm& t : terms) t.weights.accumulate(t.idf, s);
    return s;
}

void score_all(Count doc_n, const std::vector<QueryTerm>& terms, double* scores) {
    std::fill(scores, scores + doc_n, 0.0);
    for (const QueryTerm& t : terms) t.weights.accumulate(t.idf, scores, doc_n);
}

namespace query {

Ranked exhaustive(Count doc_n, const std::vector<QueryTerm>& terms, Count n) {
    const ScoreList s = score_all(doc_n, terms);
    BestSoFar best(n, -std::numeric_limits<double>::infinity(), BestSoFar::Buffers::of_this_thread());
    for (Count d = 0; d < doc_n; ++d) best.offer_any(s[d], d);
    Ranked ranked;
    for (const Scored& b : best.finish()) {
        ranked.first.push_back(b.score);
        ranked.second.push_back(b.doc);
    }
    return ranked;
}

}  // namespace query

}  // namespace tallyrank
