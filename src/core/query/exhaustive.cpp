// Every document scored into one list, then one selection.

#include "core/query/strategies.hpp"

#include <algorithm>
#include <limits>

#include "core/stop.hpp"

namespace tallyrank {

ScoreList score_all(Count doc_n, const std::vector<QueryTerm>& terms) {
    ScoreList s(doc_n, 0.0);
    for (const QueryTerm& t : terms) {
        poll_stop();  // each term costs a pass over every document
        t.weights.accumulate(t.idf, s);
    }
    return s;
}

void score_all(Count doc_n, const std::vector<QueryTerm>& terms, double* scores) {
    std::fill(scores, scores + doc_n, 0.0);
    for (const QueryTerm& t : terms) t.weights.accumulate(t.idf, scores, doc_n);
}

namespace query {

namespace {

// The scores of a small collection, kept by each thread from query to query: a list made
// for each query costs an allocation and fresh pages, more than a short query's postings.
// Larger collections take a list of their own, which is released after the query.
constexpr Count kept_scores_at_most = Count{1} << 17;  // a mebibyte

[[gnu::noinline]] std::vector<double>& kept_scores() {  // see Accumulators::of_this_thread
    thread_local std::vector<double> scores;
    return scores;
}

}  // namespace

Count exhaustive(Count doc_n, const std::vector<QueryTerm>& terms, Count n, Out out) {
    std::vector<double> own;
    std::vector<double>& list = doc_n <= kept_scores_at_most ? kept_scores() : own;
    if (list.size() < doc_n) list.resize(doc_n);
    double* const s = list.data();
    std::fill(s, s + doc_n, 0.0);
    // A term costs at most a pass over every document: a poll every 2^16 documents' worth.
    Count since_poll = 0;
    for (const QueryTerm& t : terms) {
        since_poll += doc_n;
        if (since_poll >= (Count{1} << 16)) {
            poll_stop();
            since_poll = 0;
        }
        t.weights.accumulate(t.idf, s, doc_n);
    }
    BestSoFar::Buffers& buffers = BestSoFar::Buffers::of_this_thread();
    BestSoFar best(n, -std::numeric_limits<double>::infinity(), buffers);
    best.offer_all(s, doc_n);
    best.finish(buffers.best);
    Count size = 0;
    for (const Scored& b : buffers.best) {
        out.scores[size] = b.score;
        out.docs[size] = b.doc;
        ++size;
    }
    return size;
}

}  // namespace query

}  // namespace tallyrank
