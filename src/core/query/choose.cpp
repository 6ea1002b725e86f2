// The choice of a strategy for one query.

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
                                                      {"max_score", Strategy::max_score}};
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

Ranked pruned(std::vector<Cursor>& cursors, Count doc_n, Count n, bool window) {
    const std::vector<Scored> best = window ? window_scan(cursors, doc_n, n) : max_score(cursors, n);
    return with_unlisted(cursors, best, doc_n, n);
}

}  // namespace

std::pair<ScoreList, std::vector<Count>> top_documents(Count doc_n, const std::vector<QueryTerm>& terms, Count n,
                                                       Strategy strategy) {
    n = std::min(n, doc_n);
    if (n == 0) return {};
    if (strategy == Strategy::exhaustive || !every_term_has_fill(terms)) return exhaustive(doc_n, terms, n);
    if (strategy == Strategy::term_at_a_time) return term_at_a_time(doc_n, terms, n);
    // The window scan reads a short query's rarest lists and little of the others; past
    // its terms, or when n is near doc_n, nothing measured beat one pass over the postings
    // (MaxScore document at a time included, whatever the query's length).
    if (strategy == Strategy::automatic && (terms.size() > window_scan_terms || n > doc_n / 8))
        return term_at_a_time(doc_n, terms, n);
    std::vector<Cursor> cursors;
    // Bounds need finite contributions.
    if (!prepare(doc_n, terms, cursors) || terms.empty()) return term_at_a_time(doc_n, terms, n);
    const bool window = window_scan_applies(cursors);
    switch (strategy) {
        case Strategy::window_scan:
            return pruned(cursors, doc_n, n, window);
        case Strategy::max_score:
            return pruned(cursors, doc_n, n, false);
        default:
            break;
    }
    return window ? pruned(cursors, doc_n, n, true) : term_at_a_time(doc_n, terms, n);
}

}  // namespace tallyrank
