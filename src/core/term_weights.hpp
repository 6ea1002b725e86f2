#pragma once
// The weight vector of one term (an entry of tf), in the most compact of three forms that
// give exactly the same weights:
//  - dense: one weight per document (a vector assigned by a caller, or the rare vector
//    whose absent documents disagree);
//  - sparse: `fill` for every document but a sorted list of (document, weight) pairs;
//  - profile: for the models whose weight depends only on the document and on the term's
//    frequency input there, a profile shared by every term of one weighting pass gives the
//    weight of each document holding the term once (or at all, under presence) and of each
//    document lacking it; the term's postings say where it is present, and the few
//    documents that hold it more than once under counts are listed with their weights.
// A TermWeights owns a dense or sparse vector; profile vectors are kept by the weight
// table, pass by pass. A WeightView reads any of them.

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "core/best_levels.hpp"
#include "core/postings.hpp"
#include "core/present_codes.hpp"
#include "core/weight_levels.hpp"

namespace tallyrank {

/// Per-document weights of one weighting pass, for a term held once (or at all, under
/// presence) and for an absent term.
struct PresenceProfile {
    std::vector<double> present;
    std::vector<double> absent;  // empty when every absent document weighs `fill`
    double fill = 0.0;
    /// With `absent` given: whether every absent document but a few (`odd_absent`, ascending)
    /// weighs `usual_absent`, a finite number. An empty document weighs 0 / 0 = NaN under the
    /// models that divide by its length, every other one 0.0; a query then ranks the others
    /// through a fill, and scores the few apart (see find_usual_absent).
    bool has_usual_absent = false;
    double usual_absent = 0.0;
    std::vector<DocId> odd_absent;
    WeightLevels present_levels;
    PresentCodes present_codes;  // of `present`, when it takes few values
};

/// Sets profile's has_usual_absent, usual_absent and odd_absent from its `absent` weights:
/// the weight that all but at most absent.size() / 64 documents share bit for bit, if any.
void find_usual_absent(PresenceProfile& profile);

enum class WeightKind { dense, sparse, presence };

/// The extreme weights of a vector's listed documents, and whether fill and all of them
/// are finite.
struct WeightExtremes {
    double max_listed = 0.0;
    double min_listed = 0.0;
    bool finite = false;
};

class TermWeights;

/// One word of a map of a term's exceptions: bit d % 64 of `bits` is set for each exception
/// d among documents [64w, 64w + 64) of word w, and `before` counts the exceptions below 64w.
struct ExceptionWord {
    std::uint64_t bits = 0;
    std::uint64_t before = 0;
};

/// The listed documents of one term whose weight is not the profile's present weight
/// (under counts: those holding the term more than once, when that changes the weight),
/// ascending, with their weights.
struct ListedExceptions {
    const DocId* docs = nullptr;
    const double* weights = nullptr;
    std::size_t size = 0;
    /// At least the largest present weight of the other listed documents (-inf if none).
    double present_max = std::numeric_limits<double>::infinity();
    /// Bounds of the weights by runs of exception_run consecutive exceptions of the pass,
    /// or nullptr: weights[k] <= block_max[(block_offset + k) / exception_run] (a NaN
    /// weight's run is bounded by +infinity).
    const float* block_max = nullptr;
    std::size_t block_offset = 0;
    /// For a term listing many exceptions, a word per 64 documents (see ExceptionWord), so
    /// that a document's place among them is read without a search; or nullptr.
    const ExceptionWord* map = nullptr;

    /// With a map: whether d is one of them, and then its weight in `weight`.
    bool mapped(DocId d, double& weight) const {
        const ExceptionWord& word = map[d / 64];
        const std::uint64_t bit = std::uint64_t{1} << (d % 64);
        if ((word.bits & bit) == 0) return false;
        weight = weights[word.before + static_cast<std::size_t>(__builtin_popcountll(word.bits & (bit - 1)))];
        return true;
    }
};

/// The exceptions of a pass are bounded in runs of this many (ListedExceptions::block_max).
constexpr std::size_t exception_run = 64;

/// A read-only view of one weight vector, valid while the vector it views lives and stays
/// unchanged.
class WeightView {
public:
    WeightView() = default;
    /// The presence vector of a term whose postings are `list`, under `profile`, for `size`
    /// documents (the list holds only documents below `size`).
    /// `exceptions`: the listed documents that weigh otherwise than present[d].
    WeightView(Count size, const PresenceProfile* profile, DocList list, const std::uint64_t* bits,
               const WeightExtremes& extremes, BestLevels best = {}, ListedExceptions exceptions = {},
               const std::uint16_t* flat = nullptr)
        : kind_(WeightKind::presence), size_(size), fill_(profile->fill), profile_(profile), list_(list),
          listed_bits_(bits), flat_(flat), extremes_(extremes), best_(best), exceptions_(exceptions) {}

    Count size() const { return size_; }
    std::vector<double> materialise() const;

    // The view that query evaluation walks: `fill` for every document but the listed ones.
    /// True unless absent documents weigh differently from each other (then walk every document).
    bool has_fill() const { return kind_ == WeightKind::sparse || (kind_ == WeightKind::presence && absent_uniform()); }
    /// Whether with_usual_absent() applies: a profile-kind view whose absent documents weigh
    /// differently, all but a few of them alike.
    bool has_usual_absent() const {
        return kind_ == WeightKind::presence && !absent_uniform() && profile_->has_usual_absent;
    }
    /// The documents whose absent weight is not the usual one (has_usual_absent()), ascending.
    const std::vector<DocId>& odd_absent() const { return profile_->odd_absent; }
    /// The same weights but for those documents, which weigh the usual absent weight where
    /// not listed: a view with a fill (has_usual_absent() only).
    WeightView with_usual_absent() const {
        WeightView usual = *this;
        usual.usual_absent_ = true;
        usual.fill_ = profile_->usual_absent;
        return usual;
    }
    /// The weight of document d (below size()), found by a search of the list.
    double weight_of(DocId d) const;
    double fill() const { return fill_; }
    /// The listed documents, ascending.
    DocList listed() const { return list_; }
    /// One bit per document below size(), set for the listed ones (bit d % 64 of word
    /// d / 64), or nullptr.
    const std::uint64_t* listed_bits() const { return listed_bits_; }
    /// The listed documents as plain 16-bit ids, position for position (Postings::flat), or
    /// nullptr.
    const std::uint16_t* flat_ids() const { return flat_; }
    /// The weight of document `d`, listed at `position`.
    double listed_weight(std::size_t position, DocId d) const {
        if (kind_ != WeightKind::presence) return weights_[position];
        if (exceptions_.size != 0) {
            const DocId* end = exceptions_.docs + exceptions_.size;
            const DocId* found = std::lower_bound(exceptions_.docs, end, d);
            if (found != end && *found == d) return exceptions_.weights[found - exceptions_.docs];
        }
        return profile_->present[d];
    }
    /// listed_weight for documents asked in ascending order: `finger`, 0 before the first
    /// call, keeps the place reached in the exceptions, so that a walk costs little more
    /// than the list, and a probe far ahead about twice the logarithm of the distance.
    double listed_weight(std::size_t position, DocId d, std::size_t& finger) const {
        if (kind_ != WeightKind::presence) return weights_[position];
        if (exceptions_.size != 0 && finger < exceptions_.size) {
            const DocId* docs = exceptions_.docs;
            if (docs[finger] < d) {
                // Steps of 1, 2, 4, ... from the finger (docs[low] < d), then a search of the
                // last step: the places it reads stay near the finger, and in cache.
                std::size_t low = finger, step = 1, high = finger + 1;
                while (high < exceptions_.size && docs[high] < d) {
                    low = high;
                    step *= 2;
                    high = low + step;
                }
                high = std::min(high, exceptions_.size);
                finger = static_cast<std::size_t>(std::lower_bound(docs + low + 1, docs + high, d) - docs);
            }
            if (finger < exceptions_.size && docs[finger] == d) return exceptions_.weights[finger];
        }
        return profile_->present[d];
    }
    /// f(position, d, weight) for every listed document, ascending.
    template <class F>
    void for_each_listed(F&& f) const;
    /// The listed documents below n. A presence view lists only documents below size(), so
    /// from n = size() on it is the whole list, told without reading the list's last block.
    DocList listed_to(Count n) const { return kind_ == WeightKind::presence && n >= size_ ? list_ : list_.below(n); }
    /// The view of the same weights with only the listed documents below n listed.
    WeightView listed_below(Count n) const {
        WeightView cut = *this;
        cut.list_ = listed_to(n);
        return cut;
    }
    /// The weight of every listed document d, present[d], when the vector is of the profile
    /// kind and every listed document weighs its present weight (so the weight depends on
    /// the document alone); nullptr otherwise.
    const double* presence_weights() const {
        return kind_ == WeightKind::presence && exceptions_.size == 0 ? profile_->present.data() : nullptr;
    }
    /// The present weights as one-byte codes (presence_weights() non-null, and few distinct
    /// values), or nullptr: presence_weights()[d] is present_values()[present_codes()[d]].
    const std::uint8_t* present_codes() const {
        return presence_weights() != nullptr && !profile_->present_codes.empty() ? profile_->present_codes.codes() : nullptr;
    }
    const double* present_values() const { return profile_->present_codes.values(); }
    /// The shared profile's present weights as one-byte codes (profile kind, few distinct
    /// values), whatever the exceptions, or nullptr: the weight of every listed document that
    /// is not an exception is present_values()[profile_codes()[d]].
    const std::uint8_t* profile_codes() const {
        return kind_ == WeightKind::presence && !profile_->present_codes.empty() ? profile_->present_codes.codes() : nullptr;
    }
    std::size_t present_value_count() const { return profile_->present_codes.value_count(); }
    /// The present weights of the profile kind's shared profile, whatever the exceptions:
    /// the weight of every listed document that is not an exception; nullptr otherwise.
    const double* profile_weights() const { return kind_ == WeightKind::presence ? profile_->present.data() : nullptr; }
    /// The listed documents that weigh otherwise than present[d] (profile kind; none for
    /// the others), ascending, with their weights.
    const ListedExceptions& exceptions() const { return exceptions_; }
    /// Their levels (profile kind only).
    const WeightLevels& presence_levels() const { return profile_->present_levels; }
    /// The levels of the listed documents' best present weights (profile kind; none for
    /// short lists, nor for terms whose exceptions may weigh less than present weights):
    /// r documents of the term weigh at least the lower edge of the level at rank r.
    BestLevels best_levels() const { return best_; }
    double max_listed() const { return extremes_.max_listed; }
    double min_listed() const { return extremes_.min_listed; }
    bool finite() const { return extremes_.finite; }

    /// The vector with w[d] replaced by f(w[d]) for d < n (at most size()); the rest as it was.
    template <class F>
    TermWeights map_first(Count n, F f) const;

    /// scores[d] = idf * w[d] + scores[d] for d < scores.size() (at most size()).
    void accumulate(double idf, std::vector<double>& scores) const { accumulate(idf, scores.data(), scores.size()); }
    /// The same for the `count` scores at `scores`.
    void accumulate(double idf, double* scores, Count count) const;

private:
    friend class TermWeights;
    bool absent_uniform() const { return profile_->absent.empty() || usual_absent_; }

    WeightKind kind_ = WeightKind::dense;
    Count size_ = 0;
    double fill_ = 0.0;
    bool usual_absent_ = false;  // a profile kind's absent documents read as weighing fill_
    const double* weights_ = nullptr;  // dense: every document; sparse: one per listed document
    const PresenceProfile* profile_ = nullptr;
    DocList list_;
    const std::uint64_t* listed_bits_ = nullptr;
    const std::uint16_t* flat_ = nullptr;  // profile kind: the list's ids, if kept flat
    const std::shared_ptr<const void>* list_storage_ = nullptr;  // sparse: what keeps list_ alive
    WeightExtremes extremes_;
    BestLevels best_;
    ListedExceptions exceptions_;  // profile kind
};

/// The listed weights of a profile-kind view with exceptions, read for its listed documents
/// in ascending order: the exceptions are a subsequence of the list, so each document is
/// told from the next exception by one comparison, and every other one weighs its present
/// weight, read by its one-byte code (`coded`, when the view has profile_codes()) or itself.
/// Gives exactly listed_weight().
template <bool coded>
class ListedWeights {
public:
    /// From the exception at `place` on (the first at or after the next document asked).
    ListedWeights(const WeightView& view, std::size_t place)
        : docs_(view.exceptions().docs), weights_(view.exceptions().weights), size_(view.exceptions().size),
          place_(place), codes_(coded ? view.profile_codes() : nullptr), values_(coded ? view.present_values() : nullptr),
          present_(view.profile_weights()) {
        next_ = place_ < size_ ? docs_[place_] : no_doc;
    }

    double operator()(DocId d) {
        if (d == next_) {
            const double w = weights_[place_++];
            next_ = place_ < size_ ? docs_[place_] : no_doc;
            return w;
        }
        if constexpr (coded) return values_[codes_[d]];
        return present_[d];
    }

    /// The exception at or after the next document asked.
    std::size_t place() const { return place_; }

private:
    static constexpr DocId no_doc = std::numeric_limits<DocId>::max();  // beyond every document
    const DocId* docs_;
    const double* weights_;
    std::size_t size_, place_;
    DocId next_;
    const std::uint8_t* codes_;
    const double* values_;
    const double* present_;
};

/// A dense or sparse weight vector.
class TermWeights {
public:
    TermWeights() = default;

    static TermWeights dense(std::vector<double> weights);
    /// A vector of `size` weights equal to `fill` except at `docs` (ascending).
    static TermWeights sparse(Count size, double fill, const std::vector<DocId>& docs, std::vector<double> weights);
    /// The most compact form of `weights`, knowing that the documents outside `docs` share
    /// one value unless told otherwise.
    static TermWeights compact(std::vector<double> weights, const std::vector<DocId>& docs);

    WeightView view() const;

    WeightKind kind() const { return kind_; }
    Count size() const { return size_; }
    double fill() const { return fill_; }
    /// Dense: every document's weight; sparse: the listed documents' weights.
    const std::vector<double>& weights() const { return weights_; }
    /// Sparse: the listed documents.
    DocList listed() const { return list_; }

private:
    friend class WeightView;
    static TermWeights sparse(Count size, double fill, DocList docs, std::shared_ptr<const void> docs_storage,
                              std::vector<double> weights);

    WeightKind kind_ = WeightKind::dense;
    Count size_ = 0;
    double fill_ = 0.0;
    std::vector<double> weights_;
    DocList list_;                              // sparse: the listed documents
    std::shared_ptr<const void> list_storage_;  // keeps list_ alive
    WeightExtremes extremes_;
};

/// The extremes of the weights that `view` gives its listed documents.
WeightExtremes listed_extremes(const WeightView& view);

template <class F>
void WeightView::for_each_listed(F&& f) const {
    if (kind_ != WeightKind::presence) {
        list_.for_each([&](std::size_t i, DocId d) { f(i, d, weights_[i]); });
        return;
    }
    const double* present = profile_->present.data();
    if (exceptions_.size == 0) {
        list_.for_each([&](std::size_t i, DocId d) { f(i, d, present[d]); });
        return;
    }
    // The exceptions are a subsequence of the list: one merged walk.
    std::size_t next = 0;
    list_.for_each([&](std::size_t i, DocId d) {
        const bool listed = next < exceptions_.size && exceptions_.docs[next] == d;
        f(i, d, listed ? exceptions_.weights[next] : present[d]);
        next += listed;
    });
}

template <class F>
TermWeights WeightView::map_first(Count n, F f) const {
    if (kind_ == WeightKind::sparse && n == size_) {
        std::vector<double> mapped;
        mapped.reserve(list_.size());
        for (std::size_t i = 0; i < list_.size(); ++i) mapped.push_back(f(weights_[i]));
        return TermWeights::sparse(size_, f(fill_), list_, *list_storage_, std::move(mapped));
    }
    std::vector<double> w = materialise();
    for (Count d = 0; d < n && d < w.size(); ++d) w[d] = f(w[d]);
    return TermWeights::dense(std::move(w));
}

/// Bit-for-bit equality (0.0 and -0.0 differ; a NaN equals the same NaN). Inline: result
/// lists ask it twice for every score they convert.
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace tallyrank
