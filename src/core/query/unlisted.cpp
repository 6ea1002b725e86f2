/*
 * Fills a ranking up with documents no term lists: folds their shared score, tests membership by
 * seeking through the lists, and leaves merging to the header's template.
 */
#include "core/query/unlisted.hpp"

#include "core/query/strategies.hpp"

namespace tallyrank::query {

Count write_with_unlisted(const std::vector<Cursor>& cursors, const std::vector<Scored>& best, Count doc_n, Count n,
                          double* scores, Count* docs) {
    // Added in query order, as the window scan folds its scores, so rounding agrees and ties fall
    // to document order.
    double unlisted = 0.0;
    for (const Cursor& c : cursors) unlisted = c.absent + unlisted;
    // Candidates only grow, so each list is walked forward once, from the first question on.
    std::vector<DocCursor> walks;
    const auto is_listed = [&](Count d) {
        // Starting a walk decodes a block; none starts if n scores in `best` beat `unlisted`.
        if (walks.empty())
            for (const Cursor& c : cursors) walks.emplace_back(c.docs);
        for (DocCursor& walk : walks) {
            // An early hit leaves later walks behind; their next seek catches up.
            walk.seek(static_cast<DocId>(d));
            if (walk.current() == d) return true;
        }
        return false;
    };
    return write_with_unlisted(best, unlisted, is_listed, doc_n, n, scores, docs);
}

std::pair<ScoreList, std::vector<Count>> with_unlisted(const std::vector<Cursor>& cursors,
                                                       const std::vector<Scored>& best, Count doc_n, Count n) {
    return as_lists(n, [&](Out out) { return write_with_unlisted(cursors, best, doc_n, n, out.scores, out.docs); });
}

}  // namespace tallyrank::query
