#include "core/query/best_so_far.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "core/query/key_selection.hpp"

namespace tallyrank::query {

std::uint64_t rank_key(double score) {
    if (std::isnan(score)) return nan_key;
    const double x = score + 0.0;  // -0.0 becomes 0.0
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const std::uint64_t ordered = (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
    return ~ordered;  // at most ~ordered(-inf) = 0xFFF0...0, below nan_key
}

double from_rank_key(std::uint64_t key) {
    const std::uint64_t ordered = ~key;
    const std::uint64_t bits = (ordered >> 63) != 0 ? ordered & ~(std::uint64_t{1} << 63) : ~ordered;
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// Not inlined (see Accumulators::of_this_thread in term_at_a_time.cpp).
[[gnu::noinline]] BestSoFar::Buffers& BestSoFar::Buffers::of_this_thread() {
    thread_local Buffers buffers;
    return buffers;
}

BestSoFar::BestSoFar(Count n, double threshold, Buffers& buffers)
    : n_(n),
      any_cut_at_(std::max<std::size_t>(2 * n, few_keys)),
      threshold_(threshold),
      kept_(buffers.kept),
      scratch_(buffers.scratch),
      slots_(buffers.slots),
      nans_(buffers.nans),
      maxima_(buffers.maxima),
      best_(buffers.best) {
    kept_.clear();
    kept_.reserve(any_cut_at_);
    nans_.clear();
}

BestSoFar::~BestSoFar() {
    constexpr std::size_t kept_at_most = (std::size_t{1} << 20) / sizeof(Key);
    if (kept_.capacity() > kept_at_most) std::vector<Key>().swap(kept_);
    if (scratch_.capacity() > kept_at_most) std::vector<Key>().swap(scratch_);
    if (slots_.capacity() > kept_at_most) std::vector<std::uint8_t>().swap(slots_);
    if (nans_.capacity() > kept_at_most) std::vector<Scored>().swap(nans_);
    if (maxima_.capacity() > kept_at_most) std::vector<double>().swap(maxima_);
    if (best_.capacity() > kept_at_most) std::vector<Scored>().swap(best_);
}

void BestSoFar::set_refused() {
    if (cut_key_ == nan_key) return;  // the n-th best is NaN: every number still enters
    refused_ = from_rank_key(cut_key_);
    threshold_ = std::max(threshold_, refused_);
}

void BestSoFar::cut() {
    const Key nth = nth_least(kept_.data(), kept_.size(), n_, scratch_);
    kept_.resize(n_);
    cut_key_ = static_cast<std::uint64_t>(nth >> 64);
    set_refused();
}

void BestSoFar::insert_sorted(std::uint64_t k, Count doc) {
    // kept_ holds at most n keys, ascending; the key ranks before the n-th when n are kept,
    // and takes the n-th's place, or a new one, before moving up. The key is only ever stored
    // whole: a reference to it (push_back) would put it on the stack in two halves and read
    // it back as one, a load the processor cannot forward from the two stores.
    const Key key = static_cast<Key>(k) << 64 | doc;
    if (kept_.size() < n_) kept_.emplace_back();
    Key* const first = kept_.data();
    Key* place = first + kept_.size() - 1;
    for (; place > first && key < place[-1]; --place) *place = place[-1];
    *place = key;
    if (kept_.size() == n_) {
        cut_key_ = static_cast<std::uint64_t>(kept_.back() >> 64);
        set_refused();
    }
}

void BestSoFar::offer_all(const double* scores, Count count, Count first) {
    // The scores in groups of `group`, and the largest number of each (-inf if none). If
    // n groups have a largest number of at least m > -inf, then n numbers are at least m,
    // and so is the n-th best: a number below m cannot rank among the best n, nor can any
    // score of a group whose largest is below m; and no NaN can, as it ranks after every
    // number. The scores that may rank are offered in order, so the best n come out the
    // same. The bound pays when there are many more groups than n.
    constexpr Count group = 64;
    const Count groups = (count + group - 1) / group;
    double m = -std::numeric_limits<double>::infinity();
    if (n_ > 0 && groups >= 2 * n_) {
        maxima_.resize(2 * groups);
        double* const largest = maxima_.data();
        for (Count g = 0; g < groups; ++g) {
            const double* s = scores + g * group;
            const Count size = std::min(group, count - g * group);
            // Four chains, so that the comparisons overlap; x > a is false for a NaN x.
            double a0 = m, a1 = m, a2 = m, a3 = m;
            Count i = 0;
            for (; i + 4 <= size; i += 4) {
                a0 = s[i] > a0 ? s[i] : a0;
                a1 = s[i + 1] > a1 ? s[i + 1] : a1;
                a2 = s[i + 2] > a2 ? s[i + 2] : a2;
                a3 = s[i + 3] > a3 ? s[i + 3] : a3;
            }
            for (; i < size; ++i) a0 = s[i] > a0 ? s[i] : a0;
            a0 = a1 > a0 ? a1 : a0;
            a2 = a3 > a2 ? a3 : a2;
            largest[g] = a2 > a0 ? a2 : a0;
        }
        double* const order = largest + groups;
        std::copy(largest, largest + groups, order);
        std::nth_element(order, order + (n_ - 1), order + groups, std::greater<double>());
        m = order[n_ - 1];
    }
    if (m == -std::numeric_limits<double>::infinity()) {
        for (Count i = 0; i < count; ++i) offer_any(scores[i], first + i);
        return;
    }
    const double* const largest = maxima_.data();
    for (Count g = 0; g < groups; ++g) {
        // A group enters only through a number at least m and above refused_ (which NaN
        // is while fewer than n are kept): a mask of those, then offers in order.
        if (largest[g] < m || largest[g] <= refused_) continue;
        const double* s = scores + g * group;
        const Count size = std::min(group, count - g * group);
        const double r = refused_;
        std::uint64_t mask = 0;
        // Both tests of every score, as bits (no branch on either: a group that may enter
        // holds scores of every kind).
        for (Count i = 0; i < size; ++i) {
            const double x = s[i];
            mask |= static_cast<std::uint64_t>(static_cast<unsigned>(x >= m) & static_cast<unsigned>(!(x <= r))) << i;
        }
        for (; mask != 0; mask &= mask - 1) {
            const Count i = static_cast<Count>(__builtin_ctzll(mask));
            offer_any(s[i], first + g * group + i);
        }
    }
}

std::vector<Scored> BestSoFar::finish() {
    std::vector<Scored> best;
    finish(best);
    return best;
}

void BestSoFar::finish(std::vector<Scored>& best) {
    const auto high = [](Key k) { return static_cast<std::uint64_t>(k >> 64); };
    const std::size_t n = std::min<std::size_t>(n_, kept_.size());
    // A few keys are cut and sorted at once: the counting pass by value sets up tables of
    // 256 slots, more work than the whole selection of a small n's keys.
    if (kept_.size() <= few_keys ||
        !least_sorted_by_few_values(kept_.data(), kept_.size(), n, scratch_, slots_, high)) {
        // A small n's keys are cut first (the kept keys may be several times n); a larger
        // n keeps fewer than 2n, and sorting them all costs less than a selection and then a
        // sort of n.
        if (kept_.size() > n_ && (n_ < few_keys || kept_.size() >= 2 * n_)) cut();
        sort_keys(kept_.data(), kept_.size(), scratch_, high);
    }
    kept_.resize(n);
    best.clear();
    best.reserve(std::min<std::size_t>(n_, kept_.size() + nans_.size()));
    for (Key k : kept_) best.push_back({from_rank_key(high(k)), static_cast<Count>(static_cast<std::uint64_t>(k))});
    for (std::size_t i = 0; i < nans_.size() && best.size() < n_; ++i) best.push_back(nans_[i]);
}

}  // namespace tallyrank::query
