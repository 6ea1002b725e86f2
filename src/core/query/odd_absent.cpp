// Queries whose terms give the documents they do not list weights of their own, alike but at
// a few documents: under the models that divide by a document's length, an empty document
// weighs 0 / 0 = NaN where every other one weighs 0.0. Any strategy ranks the other
// documents through the usual absent weight as a fill, asked for n more than the few, so
// that the best n of the others are among its results whatever the few score there; the few
// are scored apart, each by the fold of its terms' weights in query order, and the two
// rankings merged. Otherwise such a query scores every document for every term.

#include <algorithm>
#include <iterator>

#include "core/query/strategies.hpp"

namespace tallyrank::query {

bool odd_absent_applies(const std::vector<QueryTerm>& terms) {
    for (const QueryTerm& t : terms)
        if (!t.weights.has_fill() && !t.weights.has_usual_absent()) return false;
    return true;
}

Count with_odd_absent(Count doc_n, const std::vector<QueryTerm>& terms, Count n, Strategy strategy, Out out) {
    std::vector<QueryTerm> usual = terms;
    std::vector<DocId> odd, merged;
    const std::vector<DocId>* joined = nullptr;  // the terms of one weighting pass share theirs
    for (QueryTerm& t : usual) {
        if (t.weights.has_fill()) continue;
        const std::vector<DocId>& own = t.weights.odd_absent();
        if (&own != joined) {
            merged.clear();
            std::set_union(odd.begin(), odd.end(), own.begin(), own.end(), std::back_inserter(merged));
            odd.swap(merged);
            joined = &own;
        }
        t.weights = t.weights.with_usual_absent();
    }
    odd.erase(std::lower_bound(odd.begin(), odd.end(), doc_n), odd.end());

    const Count asked = std::min<Count>(doc_n, n + odd.size());
    std::vector<double> scores(asked);
    std::vector<Count> docs(asked);
    const Count found = top_documents(doc_n, usual, asked, strategy, scores.data(), docs.data());

    std::vector<Scored> apart;
    apart.reserve(odd.size());
    for (DocId d : odd) {
        double s = 0.0;
        for (const QueryTerm& t : terms)
            if (d < t.weights.size()) s = t.idf * t.weights.weight_of(d) + s;
        apart.push_back({s, d});
    }
    std::sort(apart.begin(), apart.end(), ranks_before);

    Count size = 0;
    std::size_t i = 0, j = 0;
    while (size < n) {
        while (i < found && std::binary_search(odd.begin(), odd.end(), static_cast<DocId>(docs[i]))) ++i;
        if (i < found && (j == apart.size() || ranks_before({scores[i], docs[i]}, apart[j]))) {
            out.scores[size] = scores[i];
            out.docs[size] = docs[i];
            ++i;
        } else if (j < apart.size()) {
            out.scores[size] = apart[j].score;
            out.docs[size] = apart[j].doc;
            ++j;
        } else {
            break;
        }
        ++size;
    }
    return size;
}

}  // namespace tallyrank::query
