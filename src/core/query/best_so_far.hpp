#pragma once
// The one collector of a query's best documents, shared by every strategy: scores are
// offered in ascending document order and the best n kept.

#include <cstdint>
#include <limits>
#include <vector>

#include "core/types.hpp"

namespace tallyrank::query {

/// A score's key among unsigned integers that order as ranking does, reversed: the least key
/// is the best score, NaN (every NaN alike) the greatest. -0.0 has the key of 0.0.
std::uint64_t rank_key(double score);
/// The number whose rank_key is `key` (not NaN's key).
double from_rank_key(std::uint64_t key);
constexpr std::uint64_t nan_key = ~std::uint64_t{0};

// A document and its score.
struct Scored {
    double score;
    Count doc;
};

/// True when a ranks before b: higher score first, NaN after every number, equal scores by
/// ascending index.
inline bool ranks_before(const Scored& a, const Scored& b) {
    const std::uint64_t x = rank_key(a.score), y = rank_key(b.score);
    return x != y ? x < y : a.doc < b.doc;
}

/// The best n of scores offered in ascending document order.
///
/// Each entry is one integer that orders as ranking does: the score's rank_key, then the
/// document; so selection and sorting compare integers without branching on them, and since
/// documents come in ascending order, entries of equal scores stay in order and the final
/// sort finds them so. The buffer is cut back to the best n whenever it holds 2n (those of
/// offer_any: 2n or few_keys, whichever is more), which raises the threshold: linear time
/// overall. NaN scores are kept aside with their bits.
class BestSoFar {
public:
    using Key = unsigned __int128;
    /// The memory a BestSoFar works in, kept by the caller from query to query: vectors made
    /// afresh for each query took fresh pages for each, as the query's results claimed the
    /// memory they had freed.
    struct Buffers {
        std::vector<Key> kept, scratch;
        std::vector<std::uint8_t> slots;
        std::vector<Scored> nans;
        std::vector<double> maxima;  // offer_all's, by group of scores
        std::vector<Scored> best;    // a result that finish(best) fills, for its caller

        /// The buffers of the calling thread.
        static Buffers& of_this_thread();
    };

    /// `threshold`: a number that no document among the best n can have or fall below
    /// (-inf when none is known).
    BestSoFar(Count n, double threshold, Buffers& buffers);
    /// Buffers grown for more than 65,536 keys (a mebibyte) by a large n are released, not kept.
    ~BestSoFar();
    BestSoFar(const BestSoFar&) = delete;
    BestSoFar& operator=(const BestSoFar&) = delete;

    /// A number that every document offered with offer() must score above: one that scores
    /// no more cannot enter, since an equal score of an earlier document ranks higher.
    double threshold() const { return threshold_; }

    /// Offers a number above threshold() (never NaN).
    void offer(double score, Count doc) {
        kept_.push_back(key(score, doc));
        if (kept_.size() >= 2 * n_) cut();
    }

    /// Offers any score, -inf and NaN included, to a collector that started from the
    /// threshold -inf: the strategies that score every listed document offer them all.
    void offer_any(double score, Count doc) {
        if (score <= refused_) return;  // the test below, as one comparison of doubles
        const std::uint64_t k = rank_key(score);
        if (k == nan_key) {
            if (nans_.size() < n_) nans_.push_back({score, doc});  // later ones rank after these
            return;
        }
        if (k >= cut_key_) return;  // the n kept so far all rank before it
        if (n_ <= sorted_at_most) {
            insert_sorted(k, doc);
            return;
        }
        kept_.push_back(static_cast<Key>(k) << 64 | doc);
        if (kept_.size() >= any_cut_at_) cut();
    }

    /// offer_any(scores[i], first + i) for every i < count, in order, to a collector that
    /// started from the threshold -inf; skips the scores that cannot rank among the best n.
    void offer_all(const double* scores, Count count, Count first = 0);

    /// The best n, best first.
    std::vector<Scored> finish();
    /// The same, written to `best` (its memory kept: Buffers::best serves from query to query).
    void finish(std::vector<Scored>& best);

private:
    /// At most this many kept keys are sorted by insertion and cut without counting by value.
    static constexpr std::size_t few_keys = 64;
    /// offer_any keeps the best of at most this many in order, each key put in its place as
    /// it comes: then cut_key_ is always the n-th best's, the tightest filter, and no batch
    /// selection runs (most scored documents are filtered; a place costs at most n moves).
    static constexpr Count sorted_at_most = 16;
    void insert_sorted(std::uint64_t k, Count doc);  // the key k << 64 | doc
    static Key key(double score, Count doc) { return static_cast<Key>(rank_key(score)) << 64 | doc; }
    void cut();
    void set_refused();  // refused_ and threshold_ from cut_key_

    Count n_;
    // offer_any's buffer: its callers read no threshold, so a small n's buffer holds up to
    // few_keys before a cut; a cut of that many keys costs little more than one of 2n, and
    // far fewer come (at n = 10, about 2 where 2n made 8, on a thousand scored documents).
    std::size_t any_cut_at_;
    double threshold_;
    std::uint64_t cut_key_ = nan_key;  // no score whose key is at least this one can enter
    // The score of cut_key_ (NaN while it is nan_key): a number s is refused by cut_key_
    // exactly when s <= refused_, since rank_key orders numbers as <= does (-0.0 == 0.0).
    double refused_ = std::numeric_limits<double>::quiet_NaN();
    std::vector<Key>& kept_;
    std::vector<Key>& scratch_;          // for selection and sorting
    std::vector<std::uint8_t>& slots_;  // for selection by value
    std::vector<Scored>& nans_;         // the first n NaN scores offered
    std::vector<double>& maxima_;
    std::vector<Scored>& best_;         // Buffers::best, released by the destructor if large
};

}  // namespace tallyrank::query
