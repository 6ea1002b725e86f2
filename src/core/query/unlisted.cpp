#include "core/query/unlisted.hpp"

namespace tallyrank::query {

std::pair<ScoreList, std::vector<Count>> with_unlisted(const std::vector<Scored>& best, double unlisted,
                                                       const std::function<bool(Count)>& is_listed, Count doc_n,
                                                       Count n) {
    std::pair<ScoreList, std::vector<Count>> result;
    result.first.reserve(n);
    result.second.reserve(n);
    const auto take = [&](const Scored& s) {
        result.first.push_back(s.score);
        result.second.push_back(s.doc);
    };
    const std::uint64_t unlisted_key = rank_key(unlisted);
    std::size_t next = 0;
    Count candidate = 0;  // the next document that may be listed by no term
    while (result.second.size() < n) {
        if (next < best.size() && rank_key(best[next].score) < unlisted_key) {  // before every unlisted one
            take(best[next++]);
            continue;
        }
        while (candidate < doc_n && is_listed(candidate)) ++candidate;
        if (candidate < doc_n && (next == best.size() || ranks_before({unlisted, candidate}, best[next]))) {
            take({unlisted, candidate++});
        } else if (next < best.size()) {
            take(best[next++]);
        } else {
            break;  // fewer than n documents in all: never, as n <= doc_n
        }
    }
    return result;
}

std::pair<ScoreList, std::vector<Count>> with_unlisted(const std::vector<Cursor>& cursors,
                                                       const std::vector<Scored>& best, Count doc_n, Count n) {
    double unlisted = 0.0;
    for (const Cursor& c : cursors) unlisted = c.absent + unlisted;
    // Candidates only grow, so each list is walked forward once, from the first question on.
    std::vector<DocCursor> walks;
    const auto is_listed = [&](Count d) {
        if (walks.empty())
            for (const Cursor& c : cursors) walks.emplace_back(c.docs);
        for (DocCursor& walk : walks) {
            walk.seek(static_cast<DocId>(d));
            if (walk.current() == d) return true;
        }
        return false;
    };
    return with_unlisted(best, unlisted, is_listed, doc_n, n);
}

}  // namespace tallyrank::query
