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
                                                      {"max_score", Strategy::max_score},
                                                      {"candidates", Strategy::candidates}};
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

// Whether the window scan is expected to beat one pass over the postings. It reads the
// rarest lists and little of the others, and each document it keeps is bounded term by term:
// so it pays for short queries only, against a pass whose accumulators stay in cache.
// Measured on GCIDE sentences, "more like this" queries of L distinct terms, against the
// term-at-a-time pass: at 10^6 documents 2.5x at L = 4 top-10, 1.0x top-1000, and behind
// from L = 8 (0.70x top-10, 0.42x top-1000; 0.27x at L = 16 top-1000); at 10^5 1.5x at
// L = 4 top-10 and 0.61x at L = 8. When n is near doc_n there is nothing to skip.
// A collection of at most one window (2^14 documents) leaves the scan no window to skip, and
// its marks and bounds then cost more than the floor's pass from two terms on (the judged
// collections, 1,400 to 11,429 documents, their own queries and "more like this" ones of 4
// to 32 terms: the scan at 0.15x to 0.9x the floor; 1 or 2 terms: 1.0x to 3x).
bool window_scan_pays(Count doc_n, std::size_t terms, Count n, bool) {
    if (n > doc_n / 8) return false;
    if (doc_n <= (Count{1} << 14)) return terms <= 2;
    return terms <= 6;
}

// Whether the candidates strategy is expected to beat the floor. Its sums cost less a
// posting, and pass one may stop early; but each document of a large n's candidates is
// probed in every list, and a pass over the bits of every document met comes on top.
// Measured on 10^6 GCIDE sentences, "more like this" queries of L distinct terms, top-10,
// against the term-at-a-time pass: 0.8x at L = 8, 1.1x at 16, 1.3x at 32, 2.9x at 64; top-1000
// it is behind.
bool candidates_pay(Count doc_n, Count n, std::size_t terms) { return n <= doc_n / 4096 && terms >= 12; }

}  // namespace

std::pair<ScoreList, std::vector<Count>> top_documents(Count doc_n, const std::vector<QueryTerm>& terms, Count n,
                                                       Strategy strategy) {
    n = std::min(n, doc_n);
    if (n == 0) return {};
    if (strategy == Strategy::exhaustive || !every_term_has_fill(terms)) return exhaustive(doc_n, terms, n);
    if (strategy == Strategy::term_at_a_time) return term_at_a_time(doc_n, terms, n);
    const bool automatic = strategy == Strategy::automatic;
    if (automatic && !candidates_pay(doc_n, n, terms.size()) && !window_scan_pays(doc_n, terms.size(), n, false))
        return term_at_a_time(doc_n, terms, n);  // before the cursors, a fixed cost on small collections
    std::vector<Cursor> cursors;
    // Bounds need finite contributions.
    if (!prepare(doc_n, terms, cursors) || terms.empty()) return term_at_a_time(doc_n, terms, n);
    const bool sums_pay = candidates_apply(cursors) && (strategy == Strategy::candidates || candidates_pay(doc_n, n, terms.size()));
    const auto floor = [&] { return sums_pay ? candidates(cursors, doc_n, n) : term_at_a_time(doc_n, terms, n); };
    if (automatic && !window_scan_pays(doc_n, terms.size(), n, sums_pay)) return floor();
    const bool window = window_scan_applies(cursors);
    switch (strategy) {
        case Strategy::window_scan:
            return pruned(cursors, doc_n, n, window);
        case Strategy::max_score:
            return pruned(cursors, doc_n, n, false);
        case Strategy::candidates:
            return floor();
        default:
            break;
    }
    return window ? pruned(cursors, doc_n, n, true) : floor();
}

}  // namespace tallyrank
