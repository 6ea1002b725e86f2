#include "core/query.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/ranking.hpp"

namespace tallyrank {

ScoreList score_all(Count doc_n, const std::vector<QueryTerm>& terms) {
    ScoreList s(doc_n, 0.0);
    for (const QueryTerm& t : terms) t.weights->accumulate(t.idf, s);
    return s;
}

namespace {

constexpr DocId end_of_list = DocCursor::end;

// One query term's walk over the documents listed in its weight vector (those below doc_n).
struct Cursor {
    double idf = 0.0;
    double absent = 0.0;  // idf * fill: the contribution of every document not listed
    double high = 0.0;    // the largest contribution of any document
    double low = 0.0;     // the smallest
    const TermWeights* weights = nullptr;
    DocList docs;
    DocCursor walk;
    bool essential = true;

    DocId current() const { return walk.current(); }
    double contribution(DocId d) const {
        return current() == d ? idf * weights->listed_weight(walk.position(), d) : absent;
    }
    void seek(DocId d) { walk.seek(d); }
    bool lists(DocId d) const { return docs.contains(d); }
};

bool finite_fold(const std::vector<Cursor>& cursors, double Cursor::*bound) {
    double s = 0.0;
    for (const Cursor& c : cursors) {
        s = c.*bound + s;
        if (!std::isfinite(s)) return false;
    }
    return true;
}

// Higher score first, equal scores by ascending index (scores here are never NaN).
struct Scored {
    double score;
    Count doc;
    bool operator<(const Scored& other) const {  // "better than", for a heap whose top is the worst
        return score != other.score ? score > other.score : doc < other.doc;
    }
};

// Prepares the cursors; false when some contribution or partial sum may not be finite.
bool prepare(Count doc_n, const std::vector<QueryTerm>& terms, std::vector<Cursor>& cursors) {
    for (const QueryTerm& t : terms) {
        const TermWeights& w = *t.weights;
        if (!w.has_fill() || !w.finite() || !std::isfinite(t.idf)) return false;
        Cursor c;
        c.idf = t.idf;
        c.weights = &w;
        c.docs = w.listed().below(doc_n);
        c.walk = DocCursor(c.docs);
        c.absent = t.idf * w.fill();
        c.high = c.low = c.absent;
        if (!c.docs.empty()) {
            // Multiplying by idf is monotone: increasing for idf >= 0, decreasing below.
            const double a = t.idf * w.max_listed(), b = t.idf * w.min_listed();
            c.high = std::max({c.high, a, b});
            c.low = std::min({c.low, a, b});
        }
        if (!std::isfinite(c.high) || !std::isfinite(c.low)) return false;
        cursors.push_back(c);
    }
    return finite_fold(cursors, &Cursor::high) && finite_fold(cursors, &Cursor::low);
}

// A score that the n-th best document scores at least: the n-th best of a sample of
// documents, those of the shortest lists (the rarest terms, whose documents score high),
// scored exactly. -inf when the lists hold fewer than n documents.
double sampled_floor(const std::vector<Cursor>& cursors, Count n) {
    std::vector<std::size_t> by_size(cursors.size());
    for (std::size_t i = 0; i < by_size.size(); ++i) by_size[i] = i;
    std::sort(by_size.begin(), by_size.end(),
              [&](std::size_t a, std::size_t b) { return cursors[a].docs.size() < cursors[b].docs.size(); });
    const std::size_t wanted = 2 * n;
    std::vector<DocId> sample;
    for (std::size_t i : by_size) {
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

// Makes non-essential the terms of smallest bound for as long as a document listed by no
// essential term cannot score above `threshold`.
void split(std::vector<Cursor>& cursors, const std::vector<std::size_t>& by_bound, double threshold) {
    for (std::size_t i : by_bound) {
        if (!cursors[i].essential) continue;
        cursors[i].essential = false;
        double s = 0.0;
        for (const Cursor& c : cursors) s = (c.essential ? c.absent : c.high) + s;
        if (s > threshold) {
            cursors[i].essential = true;
            return;
        }
    }
}

std::pair<ScoreList, std::vector<Count>> exhaustive(Count doc_n, const std::vector<QueryTerm>& terms, Count n) {
    const ScoreList s = score_all(doc_n, terms);
    std::vector<Count> best = best_n(s, n);
    ScoreList kept;
    kept.reserve(best.size());
    for (Count i : best) kept.push_back(s[i]);
    return {std::move(kept), std::move(best)};
}

}  // namespace

std::pair<ScoreList, std::vector<Count>> top_documents(Count doc_n, const std::vector<QueryTerm>& terms, Count n) {
    n = std::min(n, doc_n);
    std::vector<Cursor> cursors;
    if (n == 0 || n > doc_n / 8 || !prepare(doc_n, terms, cursors)) return exhaustive(doc_n, terms, n);

    std::vector<std::size_t> by_bound(cursors.size());
    for (std::size_t i = 0; i < by_bound.size(); ++i) by_bound[i] = i;
    std::sort(by_bound.begin(), by_bound.end(),
              [&](std::size_t a, std::size_t b) { return cursors[a].high < cursors[b].high; });

    std::vector<Scored> heap;  // the best documents listed by some term; top: the worst of them
    heap.reserve(n);
    // A document whose bound is at most `threshold` cannot enter the best n: below the
    // sampled floor, or (once the heap is full) not above its worst, since a later document
    // with an equal score ranks lower.
    const double floor = sampled_floor(cursors, n);
    double threshold = std::nextafter(floor, -std::numeric_limits<double>::infinity());
    split(cursors, by_bound, threshold);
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
        // Probe the non-essential terms, largest bound first, while the document can still
        // beat the threshold.
        bool worth_scoring = fold() > threshold;
        for (auto i = by_bound.rbegin(); worth_scoring && i != by_bound.rend(); ++i) {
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
                split(cursors, by_bound, threshold);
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

    // Documents listed by no term all score the fold of the absent contributions; they
    // compete by index.
    double unlisted = 0.0;
    for (const Cursor& c : cursors) unlisted = c.absent + unlisted;
    const auto is_listed = [&](Count d) {
        for (const Cursor& c : cursors)
            if (c.lists(static_cast<DocId>(d))) return true;
        return false;
    };
    std::pair<ScoreList, std::vector<Count>> result;
    result.first.reserve(n);
    result.second.reserve(n);
    const auto take = [&](double score, Count doc) {
        result.first.push_back(score);
        result.second.push_back(doc);
    };
    std::size_t next = 0;
    Count candidate = 0;  // the next document that may be listed by no term
    while (result.second.size() < n) {
        if (next < heap.size() && heap[next].score > unlisted) {  // better than every unlisted one
            take(heap[next].score, heap[next].doc);
            ++next;
            continue;
        }
        while (candidate < doc_n && is_listed(candidate)) ++candidate;
        if (candidate < doc_n && (next == heap.size() || Scored{unlisted, candidate} < heap[next])) {
            take(unlisted, candidate++);
        } else {
            take(heap[next].score, heap[next].doc);
            ++next;
        }
    }
    return result;
}

}  // namespace tallyrank
