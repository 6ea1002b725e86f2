#include "core/query.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/pruning.hpp"
#include "core/ranking.hpp"
#include "core/window_scan.hpp"

namespace tallyrank {

ScoreList score_all(Count doc_n, const std::vector<QueryTerm>& terms) {
    ScoreList s(doc_n, 0.0);
    for (const QueryTerm& t : terms) t.weights.accumulate(t.idf, s);
    return s;
}

namespace {

using namespace pruning;

constexpr DocId end_of_list = DocCursor::end;

// A score that the n-th best document scores at least: the n-th best of a sample of
// documents, those of the shortest lists (the rarest terms, whose documents score high),
// scored exactly. -inf when the lists hold fewer than n documents.
double sampled_floor(const std::vector<Cursor>& cursors, Count n) {
    const std::size_t wanted = 2 * n;
    std::vector<DocId> sample;
    for (std::size_t i : by_length(cursors)) {
        const Cursor& c = cursors[i];
        const std::size_t stride = std::max<std::size_t>(1, c.docs.size() / (2 * wanted));
        for (std::size_t p = 0; p < c.docs.size(); p += stride) sample.push_back(c.docs.at(p));
        if (sample.size() >= wanted) break;
    }
    std::sort(sample.begin(), sample.end());
    sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
    if (sample.size() < n) return -std::numeric_limits<double>::infinity();
    // Scored in document order, each term's copy of its cursor galloping forward.
    std::vector<Cursor> walk = cursors;
    std::vector<double> scores;
    scores.reserve(sample.size());
    for (DocId d : sample) {
        double s = 0.0;
        for (Cursor& c : walk) {
            c.seek(d);
            s = c.contribution(d) + s;
        }
        scores.push_back(s);
    }
    std::nth_element(scores.begin(), scores.begin() + static_cast<std::ptrdiff_t>(n - 1), scores.end(),
                     std::greater<double>());
    return scores[n - 1];
}

std::pair<ScoreList, std::vector<Count>> exhaustive(Count doc_n, const std::vector<QueryTerm>& terms, Count n) {
    const ScoreList s = score_all(doc_n, terms);
    std::vector<Count> best = best_n(s, n);
    ScoreList kept;
    kept.reserve(best.size());
    for (Count i : best) kept.push_back(s[i]);
    return {std::move(kept), std::move(best)};
}

// Document at a time: candidates come from the essential lists in document order; each is
// bounded, the non-essential terms probed (largest bound first) while it can still beat the
// threshold, and scored. The threshold starts at a sampled floor.
std::vector<Scored> document_at_a_time(std::vector<Cursor>& cursors, Count n) {
    const std::vector<std::size_t> order = by_bound(cursors);
    std::vector<Scored> heap;  // the best documents listed by some term; top: the worst of them
    heap.reserve(n);
    // A document whose bound is at most `threshold` cannot enter the best n: below the
    // sampled floor, or (once the heap is full) not above its worst, since a later document
    // with an equal score ranks lower.
    const double floor = sampled_floor(cursors, n);
    double threshold = std::nextafter(floor, -std::numeric_limits<double>::infinity());
    split(cursors, order, threshold);
    std::vector<double> known(cursors.size());  // per term: its exact contribution, or its bound
    const auto fold = [&] {
        double s = 0.0;
        for (double x : known) s = x + s;
        return s;
    };
    DocId d = end_of_list;
    for (const Cursor& c : cursors)
        if (c.essential) d = std::min(d, c.current());
    while (d != end_of_list) {
        const bool full = heap.size() == n;
        for (std::size_t i = 0; i < cursors.size(); ++i)
            known[i] = cursors[i].essential ? cursors[i].contribution(d) : cursors[i].high;
        bool worth_scoring = fold() > threshold;
        for (auto i = order.rbegin(); worth_scoring && i != order.rend(); ++i) {
            Cursor& c = cursors[*i];
            if (c.essential) continue;
            c.seek(d);
            known[*i] = c.contribution(d);
            worth_scoring = fold() > threshold;
        }
        if (worth_scoring) {
            const double s = fold();
            if (full) {
                std::pop_heap(heap.begin(), heap.end());
                heap.pop_back();
            }
            heap.push_back({s, d});
            std::push_heap(heap.begin(), heap.end());
            if (heap.size() == n) {
                threshold = std::max(threshold, heap.front().score);
                split(cursors, order, threshold);
            }
        }
        // Next candidate: the smallest document left in an essential list.
        const DocId done = d;
        d = end_of_list;
        for (Cursor& c : cursors) {
            if (!c.essential) continue;
            if (c.current() == done) c.walk.next();
            d = std::min(d, c.current());
        }
    }
    std::sort_heap(heap.begin(), heap.end());
    return heap;
}

}  // namespace

std::pair<ScoreList, std::vector<Count>> top_documents(Count doc_n, const std::vector<QueryTerm>& terms, Count n) {
    n = std::min(n, doc_n);
    std::vector<Cursor> cursors;
    if (n == 0 || n > doc_n / 8 || !prepare(doc_n, terms, cursors)) return exhaustive(doc_n, terms, n);
    const std::vector<Scored> best =
        window_scan_applies(cursors) ? window_scan(cursors, doc_n, n) : document_at_a_time(cursors, n);
    return with_unlisted(cursors, best, doc_n, n);
}

}  // namespace tallyrank
