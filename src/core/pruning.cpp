#include "core/pruning.hpp"

#include <cmath>

namespace tallyrank::pruning {

namespace {

bool finite_fold(const std::vector<Cursor>& cursors, double Cursor::*bound) {
    double s = 0.0;
    for (const Cursor& c : cursors) {
        s = c.*bound + s;
        if (!std::isfinite(s)) return false;
    }
    return true;
}

}  // namespace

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

std::vector<std::size_t> by_bound(const std::vector<Cursor>& cursors) {
    std::vector<std::size_t> order(cursors.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return cursors[a].high < cursors[b].high; });
    return order;
}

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

std::pair<ScoreList, std::vector<Count>> with_unlisted(const std::vector<Cursor>& cursors,
                                                       const std::vector<Scored>& best, Count doc_n, Count n) {
    double unlisted = 0.0;
    for (const Cursor& c : cursors) unlisted = c.absent + unlisted;
    // Candidates only grow, so each list is walked forward once.
    std::vector<DocCursor> walks;
    for (const Cursor& c : cursors) walks.emplace_back(c.docs);
    const auto is_listed = [&](Count d) {
        for (DocCursor& walk : walks) {
            walk.seek(static_cast<DocId>(d));
            if (walk.current() == d) return true;
        }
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
        if (next < best.size() && best[next].score > unlisted) {  // better than every unlisted one
            take(best[next].score, best[next].doc);
            ++next;
            continue;
        }
        while (candidate < doc_n && is_listed(candidate)) ++candidate;
        if (candidate < doc_n && (next == best.size() || Scored{unlisted, candidate} < best[next])) {
            take(unlisted, candidate++);
        } else {
            take(best[next].score, best[next].doc);
            ++next;
        }
    }
    return result;
}

}  // namespace tallyrank::pruning
