#pragma once
// tf: a weight vector per term. Vectors of the profile kind cost about eight bytes a term:
// a pass (one call of a model's weighting) keeps its profile and postings once, and each of
// its terms a slot that points at the pass and a bound of its largest weight as a float
// (within a float's step: pruning needs bounds, not exact values). Under counts a pass also
// keeps the postings whose count changes the weight, twelve bytes each (most counts are 1).
// Dense and sparse vectors are kept whole.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "core/term_weights.hpp"
#include "core/vocabulary.hpp"

namespace tallyrank {

/// The listed documents of a pass's terms that weigh otherwise than the profile's present
/// weight: `terms` ascending, term terms[i]'s documents (ascending) and their weights at
/// [start[i], start[i + 1]) of `docs` and `weights`.
struct PassExceptions {
    std::vector<TermId> terms;
    std::vector<std::size_t> start = {0};
    std::vector<DocId> docs;
    std::vector<double> weights;

    /// Closes the entries of `id` (above every term closed before), if it has any.
    void end_term(TermId id) {
        if (docs.size() == start.back()) return;
        terms.push_back(id);
        start.push_back(docs.size());
    }
};

class WeightTable {
public:
    bool contains(TermId id) const { return id < slots_.size() && slots_[id] != no_entry; }

    /// The vector of `id`, if any.
    std::optional<WeightView> find(TermId id) const {
        if (!contains(id)) return std::nullopt;
        return view(id);
    }

    /// The number of documents that the vector of `id` (contained) weighs, without its view.
    Count size_of(TermId id) const {
        const std::uint32_t slot = slots_[id];
        return (slot & presence_flag) == 0 ? owned_[slot].size() : passes_[slot & ~presence_flag].size;
    }

    /// tf[id] = weights.
    void set(TermId id, TermWeights weights);

    /// tf[id] for every id of `ids` (distinct): the vectors of `size` documents under
    /// `profile`, where the postings say which documents hold each term, and `exceptions`
    /// which of them weigh otherwise than present[d].
    void set_presence(const std::vector<TermId>& ids, Count size, std::shared_ptr<const PresenceProfile> profile,
                      std::shared_ptr<const Postings> postings, PassExceptions exceptions = {});

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    void clear() { *this = WeightTable(); }

    /// One weighting pass of presence vectors.
    struct Pass {
        Count size = 0;
        std::shared_ptr<const PresenceProfile> profile;
        std::shared_ptr<const Postings> postings;
        // By term id: a bound of the largest listed weight (a float rounded up), and whether
        // fill and every listed weight are finite. The smallest finite weight of any
        // document bounds the smallest listed weight of every term: that bound matters
        // little to pruning (with idf >= 0 and zero absent weights, not at all).
        std::vector<float> max_listed;
        std::vector<bool> finite;
        double min_present = std::numeric_limits<double>::infinity();  // and of every exception
        PassExceptions exceptions;
        // Per term of exceptions.terms: a bound (a float rounded up) of the largest present
        // weight of its listed documents that are not exceptions, so that pruning can tell
        // those documents from the exceptions. Derived from the rest, not stored in files.
        std::vector<float> exception_present_max;
        // Per run of exception_run exceptions (exceptions.docs[exception_run * r] on, across
        // the terms' boundaries): a bound (a float rounded up, +infinity for a NaN) of their
        // largest weight, so that pruning can pass over a run. Derived, not stored in files.
        std::vector<float> exception_run_max;
        // Per term of exceptions.terms: the index in exception_map_words of the first word of
        // its map (no_map if none). Terms that keep bits and list exceptions in 1/32 of the
        // documents or more have one: 16 bytes per 64 documents, at most 8 an exception.
        // Derived, not stored in files.
        static constexpr std::size_t no_map = ~std::size_t{0};
        std::vector<std::size_t> exception_map_at;
        std::vector<ExceptionWord> exception_map_words;
        // The best levels of the terms listed by 8 documents or more whose exceptions weigh
        // no less than present weights (levels of each listed document's weight: its
        // exception weight where it is one, else its present weight; a record holds for
        // any listed documents whose levels are at most these, so one of present weights
        // alone, as files may hold, also bounds such a term's weights): best_terms ascending,
        // term best_terms[i]'s levels at [best_start[i], best_start[i + 1]) of best_levels.
        std::vector<TermId> best_terms;
        std::vector<std::size_t> best_start;
        std::vector<std::uint8_t> best_levels;
        std::size_t terms = 0;  // entries of tf that still use this pass
        // By term id, the index of its entry in best_terms and in exceptions.terms (none:
        // no entry; ids past the end have none), so that a query's lookup of a term costs
        // two reads, not two searches. Derived from the rest, not stored in files.
        std::vector<std::uint32_t> best_index, exception_index;
        static constexpr std::uint32_t none = ~std::uint32_t{0};
        /// Derives best_index and exception_index.
        void index_terms();
    };

    // The table as it is held: for each term id its slot (no_entry, an index of owned(), or
    // presence_flag plus an index of passes()).
    static constexpr std::uint32_t no_entry = ~std::uint32_t{0};
    static constexpr std::uint32_t presence_flag = std::uint32_t{1} << 31;
    const std::vector<std::uint32_t>& slots() const { return slots_; }
    const std::vector<TermWeights>& owned() const { return owned_; }
    const std::vector<Pass>& passes() const { return passes_; }

    /// The table of these parts. The caller has checked that every slot is no_entry or
    /// names an element of `owned` or `passes`, and that every pass is whole (its profile,
    /// postings, bounds and levels cover its size and the ids of its terms). Each pass's
    /// `terms` is counted here.
    static WeightTable from_parts(std::vector<std::uint32_t> slots, std::vector<TermWeights> owned,
                                  std::vector<Pass> passes);

    /// Calls f(id, view) for every entry, in term id order.
    template <class F>
    void for_each(F&& f) const {
        for (std::size_t id = 0; id < slots_.size(); ++id)
            if (slots_[id] != no_entry) f(static_cast<TermId>(id), view(static_cast<TermId>(id)));
    }

private:

    WeightView view(TermId id) const;
    /// Forgets what the slot of `id` holds (releasing a pass no entry uses any more).
    void release(TermId id);
    void grow_to(TermId id);

    std::vector<std::uint32_t> slots_;
    std::vector<TermWeights> owned_;
    std::vector<std::uint32_t> free_owned_;  // indices of owned_ that hold nothing
    std::vector<Pass> passes_;
    std::size_t count_ = 0;
};

}  // namespace tallyrank
