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

// MaxScore's cost per candidate grows with the query's terms: past this many, one pass
// over the postings costs less whatever the lists.
constexpr std::size_t max_score_terms = 64;

// Whether MaxScore is expected to read less than the term-at-a-time pass: it walks the
// essential lists and probes the others for the candidates that pass their bound, so it
// pays when the longest lists, which become non-essential, hold most of the postings.
bool max_score_pays(const std::vector<Cursor>& cursors, Count n) {
    if (cursors.size() > max_score_terms) return false;
    std::size_t postings = 0, longest = 0;
    for (const Cursor& c : cursors) {
        postings += c.docs.size();
        longest = std::max(longest, c.docs.size());
    }
    return postings > 64 * n && longest * 2 > postings / cursors.size();
}

}  // namespace

std::pair<ScoreList, std::vector<Count>> top_documents(Count doc_n, const std::vector<QueryTerm>& terms, Count n,
                                                       Strategy strategy) {
    n = std::min(n, doc_n);
    if (n == 0) return {};
    if (strategy == Strategy::exhaustive || !every_term_has_fill(terms)) return exhaustive(doc_n, terms, n);
    if (strategy == Strategy::term_at_a_time) return term_at_a_time(doc_n, terms, n);
    std::vector<Cursor> cursors;
    // Bounds need finite contributions; n near doc_n leaves nothing to prune.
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
    if (n > doc_n / 8) return term_at_a_time(doc_n, terms, n);
    if (window) return pruned(cursors, doc_n, n, true);
    return max_score_pays(cursors, n) ? pruned(cursors, doc_n, n, false) : term_at_a_time(doc_n, terms, n);
}

}  // namespace tallyrank
