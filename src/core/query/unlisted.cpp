#include "core/query/unlisted.hpp"

namespace tallyrank::query {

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
