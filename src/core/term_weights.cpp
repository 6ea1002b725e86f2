/*
 * Builds the weight vectors of terms and reads them through views. The factories choose dense or
 * sparse storage, and a sparse vector gets its extremes once, at construction, along with a shared
 * handle that keeps its list alive. A view borrows those arrays or a profile shared between terms,
 * so weight_of(), materialise() and accumulate() branch on the kind to reach a document's weight.
 * find_usual_absent() must have run on a profile before its views can offer a single fill for
 * unequal absent weights.
 */
#include "core/term_weights.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tallyrank {

namespace {

// Adding +0.0 or -0.0 leaves every running score as it is: a score starts at +0.0 and a
// sum is -0.0 only when both terms are, so no score is ever -0.0.
bool adds_nothing(double contribution) { return contribution == 0.0; }

}  // namespace

// Resets the three fields first, so that every early return leaves the profile saying there is no
// usual weight.
void find_usual_absent(PresenceProfile& profile) {
    profile.has_usual_absent = false;
    profile.usual_absent = 0.0;
    profile.odd_absent.clear();
    const std::vector<double>& absent = profile.absent;
    if (absent.empty()) return;
    // The majority vote over bit patterns, then a count of the documents that differ.
    double candidate = absent[0];
    std::size_t votes = 0;
    for (double w : absent) {
        if (votes == 0) candidate = w;
        // Adding the largest std::size_t wraps round to subtracting 1. Votes cannot be 0 here on a
        // mismatch, since the line above has then just made w the candidate.
        votes += same_bits(w, candidate) ? 1 : std::size_t{0} - 1;
    }
    if (!std::isfinite(candidate)) return;
    // Integer division: 6400 documents allow 100 odd ones, while fewer than 64 allow none, so a
    // single difference ends the search. The vote alone proves no majority; this count does.
    const std::size_t most_odd = absent.size() / 64;
    std::vector<DocId> odd;
    for (std::size_t d = 0; d < absent.size(); ++d) {
        if (same_bits(absent[d], candidate)) continue;
        if (odd.size() == most_odd) return;
        odd.push_back(static_cast<DocId>(d));
    }
    profile.has_usual_absent = true;
    profile.usual_absent = candidate;
    profile.odd_absent = std::move(odd);
}

TermWeights TermWeights::dense(std::vector<double> weights) {
    TermWeights w;
    w.kind_ = WeightKind::dense;
    w.size_ = weights.size();
    w.weights_ = std::move(weights);
    return w;
}

TermWeights TermWeights::sparse(Count size, double fill, const std::vector<DocId>& docs, std::vector<double> weights) {
    auto store = std::make_shared<DocListStore>();
    store->reserve(1, DocListStore::encoded_size(docs.data(), docs.size()));
    store->append(docs.data(), docs.size());
    // Taken before the store is moved away in the call below; the vector then holds the store to
    // keep the list's memory alive.
    const DocList list = store->list(0);
    return sparse(size, fill, list, std::move(store), std::move(weights));
}

TermWeights TermWeights::sparse(Count size, double fill, DocList docs, std::shared_ptr<const void> docs_storage,
                                std::vector<double> weights) {
    TermWeights w;
    w.kind_ = WeightKind::sparse;
    w.size_ = size;
    w.fill_ = fill;
    w.list_ = docs;
    w.list_storage_ = std::move(docs_storage);
    w.weights_ = std::move(weights);
    // Comes last because the view reads the list and weights set above.
    w.extremes_ = listed_extremes(w.view());
    return w;
}

WeightView TermWeights::view() const {
    WeightView v;
    v.kind_ = kind_;
    v.size_ = size_;
    v.fill_ = fill_;
    v.weights_ = weights_.data();
    v.list_ = list_;
    // The address of this object's own handle, not a copy of it, so map_first() can share the
    // list's storage with its result; the view depends on this object staying in place.
    v.list_storage_ = &list_storage_;
    v.extremes_ = extremes_;
    return v;
}

WeightExtremes listed_extremes(const WeightView& view) {
    WeightExtremes e;
    e.finite = std::isfinite(view.fill());
    // With no listed documents the maximum stays -infinity and the minimum +infinity. A NaN weight
    // fails the comparisons in max and min and leaves both unchanged, but clears `finite`.
    e.max_listed = -std::numeric_limits<double>::infinity();
    e.min_listed = std::numeric_limits<double>::infinity();
    view.for_each_listed([&](std::size_t, DocId, double w) {
        e.finite = e.finite && std::isfinite(w);
        e.max_listed = std::max(e.max_listed, w);
        e.min_listed = std::min(e.min_listed, w);
    });
    return e;
}

TermWeights TermWeights::compact(std::vector<double> weights, const std::vector<DocId>& docs) {
    const Count size = weights.size();
    // With every document listed there is no other document to take a fill from, and
    // weights[first_other] below would read past the end.
    if (docs.size() == size) return dense(std::move(weights));
    // The shared value of the other documents: that of the first document not listed.
    std::size_t listed = 0;
    // Counts up while the ascending docs run 0, 1, 2, ...: for docs {0, 1, 3} it stops at 2, the
    // first document not listed.
    Count first_other = 0;
    while (listed < docs.size() && docs[listed] == first_other) ++listed, ++first_other;
    const double fill = weights[first_other];
    std::vector<double> listed_weights;
    listed_weights.reserve(docs.size());
    std::size_t next = 0;
    // Splits off the listed weights while checking that the others match the fill bit for bit: {5,
    // 0, 0, 7} with docs {0, 3} gives fill 0 and listed weights {5, 7}. One mismatch falls back to
    // dense, with `weights` still intact.
    for (Count d = 0; d < size; ++d) {
        if (next < docs.size() && docs[next] == d) {
            listed_weights.push_back(weights[d]);
            ++next;
        } else if (!same_bits(weights[d], fill)) {
            return dense(std::move(weights));
        }
    }
    return sparse(size, fill, docs, std::move(listed_weights));
}

std::vector<double> WeightView::materialise() const {
    switch (kind_) {
        case WeightKind::dense:
            return std::vector<double>(weights_, weights_ + size_);
        case WeightKind::sparse: {
            std::vector<double> w(size_, fill_);
            // Sparse weights are indexed by place in the list, not by document.
            list_.for_each([&](std::size_t i, DocId d) { w[d] = weights_[i]; });
            return w;
        }
        case WeightKind::presence: {
            // Starts from the absent weights, cut to the view's size, then overwrites the listed
            // documents.
            std::vector<double> w = absent_uniform()
                                        ? std::vector<double>(size_, fill_)
                                        : std::vector<double>(profile_->absent.begin(),
                                                              profile_->absent.begin() + static_cast<std::ptrdiff_t>(size_));
            for_each_listed([&](std::size_t, DocId d, double weight) { w[d] = weight; });
            return w;
        }
    }
    return {};
}

double WeightView::weight_of(DocId d) const {
    if (kind_ == WeightKind::dense) return weights_[d];
    if (kind_ == WeightKind::presence) {
        // A profile's listed weight is read by document, so only whether d is listed counts:
        // a bit, a search of the flat ids, or of the one block that may hold d.
        bool listed;
        if (listed_bits_ != nullptr) {
            listed = (listed_bits_[d / 64] >> (d % 64) & 1) != 0;
        } else if (flat_ != nullptr) {
            const std::uint16_t* end = flat_ + list_.size();
            const std::uint16_t* found = std::lower_bound(flat_, end, d);
            listed = found != end && *found == d;
        } else {
            listed = list_.contains(d);
        }
        // The position passed is a dummy 0, which a presence view ignores.
        if (listed) return listed_weight(0, d);
        return absent_uniform() ? fill_ : profile_->absent[d];
    }
    // A position equal to the list's size means that d is not listed.
    const std::size_t position = list_.position_of(d);
    return position != list_.size() ? weights_[position] : fill_;
}

void WeightView::accumulate(double idf, double* scores, Count count) const {
    const Count n = std::min<Count>(count, size_);
    double* s = scores;
    if (kind_ == WeightKind::dense) {
        for (Count d = 0; d < n; ++d) s[d] = idf * weights_[d] + s[d];
        return;
    }
    // Cut to n so that no listed document writes past the scores.
    const DocList docs = listed_to(n);
    const bool uniform = kind_ != WeightKind::presence || absent_uniform();
    // The product is tested, not the fill: an infinite idf times a fill of 0 is NaN, which must
    // still reach every absent document.
    if (uniform && adds_nothing(idf * fill_)) {
        // Reads present[d] directly, so it needs a term without exceptions; the first docs.size()
        // flat ids are the documents below n.
        if (flat_ != nullptr && kind_ == WeightKind::presence && exceptions_.size == 0) {
            const double* present = profile_->present.data();
            const std::uint16_t* ids = flat_;
            for (std::size_t i = 0, listed = docs.size(); i < listed; ++i) s[ids[i]] = idf * present[ids[i]] + s[ids[i]];
            return;
        }
        // The copy keeps all its exceptions: those at or beyond n are never reached by the merged
        // walk over the shorter list.
        WeightView listed_only = *this;
        listed_only.list_ = docs;
        listed_only.for_each_listed([&](std::size_t, DocId d, double w) { s[d] = idf * w + s[d]; });
        return;
    }
    WeightView below = *this;
    below.list_ = docs;
    if (uniform) {
        // Every document gets a contribution: the absent one, idf * fill, in the runs between
        // listed documents (loops without a branch a document), the listed weight at each.
        const double absent = idf * fill_;
        // The first document not yet scored. With n = 5 and documents 1 and 3 listed, the walk
        // fills 0, scores 1, fills 2 and scores 3, leaving 4 to the loop after it.
        Count d = 0;
        below.for_each_listed([&](std::size_t, DocId listed, double w) {
            for (; d < listed; ++d) s[d] = absent + s[d];
            s[listed] = idf * w + s[listed];
            d = listed + Count{1};
        });
        for (; d < n; ++d) s[d] = absent + s[d];
        return;
    }
    // Absent documents that weigh each their own: walk them all, merging in the listed ones
    // (and their exceptions, a subsequence of them).
    DocCursor next(docs);
    // Moves on only when its document is met, which works because both sequences ascend and each
    // exception is also listed.
    std::size_t exception = 0;
    for (Count d = 0; d < n; ++d) {
        double w;
        if (next.current() == d) {
            if (kind_ == WeightKind::presence && exception < exceptions_.size && exceptions_.docs[exception] == d)
                w = exceptions_.weights[exception++];
            else
                w = kind_ == WeightKind::presence ? profile_->present[d] : weights_[next.position()];
            next.next();
        } else {
            w = profile_->absent[d];
        }
        s[d] = idf * w + s[d];
    }
}

}  // namespace tallyrank
