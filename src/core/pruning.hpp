#pragma once
// What the pruned evaluations of a query's best documents share: a cursor per query term
// with the bounds of its contributions, the split of terms into essential and
// non-essential ones, the selection of the best scores, and the final merge with the
// documents that no term lists.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core/query.hpp"

namespace tallyrank::pruning {

// One query term's walk over the documents listed in its weight vector (those below doc_n).
struct Cursor {
    double idf = 0.0;
    double absent = 0.0;  // idf * fill: the contribution of every document not listed
    double high = 0.0;    // the largest contribution of any document
    double low = 0.0;     // the smallest
    WeightView weights;
    DocList docs;
    const std::uint64_t* bits = nullptr;  // the listed documents as bits, if kept so
    DocCursor walk;
    bool essential = true;

    DocId current() const { return walk.current(); }
    double contribution(DocId d) const {
        return current() == d ? idf * weights.listed_weight(walk.position(), d) : absent;
    }
    void seek(DocId d) { walk.seek(d); }
    /// Whether the list holds d, read from its bits (which it must keep).
    bool bit(DocId d) const { return (bits[d / 64] >> d % 64 & 1) != 0; }
    /// Whether the list holds d, which is no lower than any document asked before.
    bool holds(DocId d) {
        if (bits != nullptr) return bit(d);
        seek(d);
        return current() == d;
    }
};

/// One cursor per term, in query order; false when some contribution or partial sum may
/// not be finite (then no bound can be trusted).
bool prepare(Count doc_n, const std::vector<QueryTerm>& terms, std::vector<Cursor>& cursors);

/// Cursor indices by ascending `high`; equal bounds in query order.
std::vector<std::size_t> by_bound(const std::vector<Cursor>& cursors);

/// Cursor indices by ascending list length (the rarest term first); equal lengths in query
/// order.
std::vector<std::size_t> by_length(const std::vector<Cursor>& cursors);

/// Makes non-essential the terms of smallest bound for as long as a document listed by no
/// essential term cannot score above `threshold`: the fold in query order of the absent
/// contributions of essential terms and the bounds of the others stays at most `threshold`.
void split(std::vector<Cursor>& cursors, const std::vector<std::size_t>& by_bound, double threshold);

/// A score's key among unsigned integers that order as scores do, reversed: the least key
/// is the highest score. -0.0 has the key of 0.0; not for NaN.
std::uint64_t descending_key(double score);
double from_descending_key(std::uint64_t key);

// Higher score first, equal scores by ascending index (scores here are never NaN).
struct Scored {
    double score;
    Count doc;
    bool operator<(const Scored& other) const {  // "better than"
        return score != other.score ? score > other.score : doc < other.doc;
    }
};

/// The best n of scores offered in ascending document order. A document must score above
/// threshold() to be offered: it cannot enter otherwise, since an equal score of an earlier
/// document ranks higher. The buffer is cut back to the best n whenever it holds 2n, which
/// raises the threshold: linear time overall.
///
/// Each entry is one integer that orders as Scored does: the score's descending_key, then
/// the document; so selection and sorting compare integers without branching on them, and
/// since documents come in ascending order, entries of equal scores stay in order and the
/// final sort finds them so. Scores here are numbers; -0.0 is kept as its equal 0.0.
class BestSoFar {
public:
    using Key = unsigned __int128;
    /// The memory a BestSoFar works in, kept by the caller from query to query: vectors made
    /// afresh for each query took fresh pages for each, as the query's results claimed the
    /// memory they had freed.
    struct Buffers {
        std::vector<Key> kept, scratch;
        std::vector<std::uint8_t> slots;
    };

    /// `threshold`: a score that no document among the best n can have or fall below.
    BestSoFar(Count n, double threshold, Buffers& buffers)
        : n_(n), threshold_(threshold), kept_(buffers.kept), scratch_(buffers.scratch), slots_(buffers.slots) {
        kept_.clear();
        kept_.reserve(2 * n);
    }
    /// Buffers grown for more than 65,536 keys (a mebibyte) by a large n are released, not kept.
    ~BestSoFar() {
        constexpr std::size_t kept_at_most = (std::size_t{1} << 20) / sizeof(Key);
        if (kept_.capacity() > kept_at_most) std::vector<Key>().swap(kept_);
        if (scratch_.capacity() > kept_at_most) std::vector<Key>().swap(scratch_);
        if (slots_.capacity() > kept_at_most) std::vector<std::uint8_t>().swap(slots_);
    }
    BestSoFar(const BestSoFar&) = delete;
    BestSoFar& operator=(const BestSoFar&) = delete;

    double threshold() const { return threshold_; }
    void offer(double score, Count doc) {
        kept_.push_back(key(score, doc));
        if (kept_.size() >= 2 * n_) cut();
    }
    /// The best n, best first.
    std::vector<Scored> finish();

private:
    static Key key(double score, Count doc);
    static double score_of(Key key);
    void cut();

    Count n_;
    double threshold_;
    std::vector<Key>& kept_;
    std::vector<Key>& scratch_;          // for selection and sorting
    std::vector<std::uint8_t>& slots_;  // for selection by value
};

/// The best n documents: `best` (best first, documents listed by some term, every document
/// that can rank among the best n) merged with the documents listed by no term, which all
/// score the fold of the absent contributions and compete by index.
std::pair<ScoreList, std::vector<Count>> with_unlisted(const std::vector<Cursor>& cursors,
                                                       const std::vector<Scored>& best, Count doc_n, Count n);

}  // namespace tallyrank::pruning
