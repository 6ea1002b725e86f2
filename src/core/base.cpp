#include "core/base.hpp"

#include <cmath>
#include <stdexcept>

#include "core/messages.hpp"
#include "core/ranking.hpp"

namespace tallyrank {

void Base::init(const Corpus& corpus) {
    // Counted into fresh tables and moved in at the end, so a failure changes nothing.
    std::vector<Count> lengths;
    std::vector<TermCounts> counts;
    TermValues frequencies;
    lengths.reserve(corpus.size());
    counts.reserve(corpus.size());
    Count total = 0;
    for (const Document& doc : corpus) {
        total += doc.size();
        lengths.push_back(doc.size());
        TermCounts doc_counts;
        for (const Token& token : doc) ++doc_counts[token];
        // The keys of doc_counts are the document's distinct tokens: each adds 1.0 once.
        for (const auto& entry : doc_counts) frequencies[entry.first] += 1.0;
        counts.push_back(std::move(doc_counts));
    }
    doc_n = corpus.size();
    dl = std::move(lengths);
    freq = std::move(counts);
    df = std::move(frequencies);
    avgdl = static_cast<double>(total) / static_cast<double>(doc_n);
}

void Base::set_idf() {
    const double n1 = static_cast<double>(doc_n + 1);
    for (const auto& [term, n] : df) idf[term] = std::log(n1) - std::log(n + 0.5);
}

void Base::set_tf(double, double) {}

void Base::set_model(const Corpus&, double, double) {}

std::vector<ScoreList> Base::get_scores(const Queries& queries) const {
    std::vector<ScoreList> result;
    result.reserve(queries.size());
    for (const Query& query : queries) {
        ScoreList score(doc_n, 0.0);
        for (const Token& token : query) {
            const auto weights = tf.find(token);
            if (weights == tf.end()) continue;
            const std::vector<double>& w = weights->second;
            if (w.size() < doc_n)
                throw std::invalid_argument(too_short("tf[" + quoted(token) + "]", w.size(), "doc_n", doc_n));
            const auto found = idf.find(token);
            const double weight = found == idf.end() ? 0.0 : found->second;
            for (Count i = 0; i < doc_n; ++i) score[i] = weight * w[i] + score[i];
        }
        result.push_back(std::move(score));
    }
    return result;
}

TopK Base::get_topk(const Queries& queries, Count n) const {
    std::vector<ScoreList> scores = get_scores(queries);
    require_rankable(n, doc_n);
    TopK top;
    top.first.reserve(scores.size());
    top.second.reserve(scores.size());
    for (const ScoreList& s : scores) {
        std::vector<Count> best = best_n(s, n);
        ScoreList kept;
        kept.reserve(best.size());
        for (Count i : best) kept.push_back(s[i]);
        top.first.push_back(std::move(kept));
        top.second.push_back(std::move(best));
    }
    return top;
}

void Base::require_per_document(const std::string& table, Count size) const {
    if (size < doc_n) throw std::invalid_argument(too_short(table, size, "doc_n", doc_n));
}

}  // namespace tallyrank
