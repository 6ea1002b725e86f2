/*
 * Maps term ids to weights, where a slot names either a vector the term owns or, with
 * presence_flag set, a pass shared by many terms. A pass holds one present weight per document,
 * plus exceptions for the term and document pairs that weigh something else. set_presence builds a
 * pass with its bounds (largest weights, best levels, exception runs and maps), and view gathers
 * the parts that concern one term. Passes count the terms that use them, and release empties a
 * pass when the last one leaves, which makes its slot free for a later set_presence.
 */
#include "core/weight_table.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/stop.hpp"

namespace tallyrank {

namespace {

// The float nearest x on the side away from the weights it bounds (NaN stays NaN).
float float_at_least(double x) {
    // The range tests come first because converting a double beyond float's range is undefined.
    // Minus infinity becomes the lowest finite float, which is still an upper bound. In range,
    // rounding may land below x and is then moved up one step: 0.7 converts to about 0.69999999,
    // so the result is about 0.70000005.
    if (x > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (x < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::max();
    const float f = static_cast<float>(x);
    return f < x ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
}

// The entry of `id` in `terms` (ascending) by the index of `index`, else by a search.
std::size_t entry_of(const std::vector<TermId>& terms, const std::vector<std::uint32_t>& index, TermId id) {
    // An empty index beside non-empty terms means index_terms has not run yet, as while
    // set_presence is still building the pass; the binary search serves that stage and needs
    // ascending terms.
    if (!index.empty() || terms.empty()) return id < index.size() ? index[id] : WeightTable::Pass::none;
    const auto found = std::lower_bound(terms.begin(), terms.end(), id);
    return found != terms.end() && *found == id ? static_cast<std::size_t>(found - terms.begin()) : WeightTable::Pass::none;
}

// Gathers pointers into the pass for one term, so they hold only while the pass's arrays stay put.
// Bounds not computed yet are replaced by ones that exclude nothing: infinity for the present
// maximum, null for the runs and the map.
ListedExceptions exceptions_of(const WeightTable::Pass& pass, TermId id) {
    const PassExceptions& exceptions = pass.exceptions;
    const std::size_t i = entry_of(exceptions.terms, pass.exception_index, id);
    if (i == WeightTable::Pass::none) return {};
    const std::size_t first = exceptions.start[i];
    const double present_max = i < pass.exception_present_max.size() ? pass.exception_present_max[i]
                                                                      : std::numeric_limits<double>::infinity();
    // Runs are cut from the exceptions of all terms laid end to end, so a term may begin inside a
    // run. If runs were 4 long, a term whose exceptions start at 10 would get run 2 and an offset
    // of 2 within it.
    const bool runs = pass.exception_run_max.size() == (exceptions.docs.size() + exception_run - 1) / exception_run;
    return {exceptions.docs.data() + first,
            exceptions.weights.data() + first,
            exceptions.start[i + 1] - first,
            present_max,
            runs ? pass.exception_run_max.data() + first / exception_run : nullptr,
            first % exception_run,
            i < pass.exception_map_at.size() && pass.exception_map_at[i] != WeightTable::Pass::no_map
                ? pass.exception_map_words.data() + pass.exception_map_at[i]
                : nullptr};
}

// Fills pass.exception_map_at and exception_map_words.
void map_exceptions(WeightTable::Pass& pass) {
    const PassExceptions& exceptions = pass.exceptions;
    const std::size_t words = (static_cast<std::size_t>(pass.size) + 63) / 64;
    pass.exception_map_at.assign(exceptions.terms.size(), WeightTable::Pass::no_map);
    pass.exception_map_words.clear();
    for (std::size_t i = 0; i < exceptions.terms.size(); ++i) {
        const std::size_t first = exceptions.start[i], count = exceptions.start[i + 1] - first;
        // A map costs a word for every 64 documents whatever the count, so it is built only for
        // terms with exceptions on at least about one document in 32 and whose postings have a
        // bitmap too.
        if (count == 0 || count < pass.size / 32 || pass.postings->bits(exceptions.terms[i]) == nullptr) continue;
        // Kept as an offset, not a pointer, since a resize for a later term may move the words.
        const std::size_t at = pass.exception_map_words.size();
        pass.exception_map_at[i] = at;
        pass.exception_map_words.resize(at + words);
        ExceptionWord* map = pass.exception_map_words.data() + at;
        for (std::size_t k = 0; k < count; ++k) {
            const DocId d = exceptions.docs[first + k];  // below pass.size, as every listed document
            map[d / 64].bits |= std::uint64_t{1} << (d % 64);
        }
        // Exceptions in earlier words, so that before plus the set bits below d gives the position
        // of d among the term's exceptions. With exceptions at documents 3, 70 and 75, word 1 has
        // before = 1 and bits 6 and 11; document 75 has one set bit below it, hence position 2.
        std::uint64_t before = 0;
        for (std::size_t w = 0; w < words; ++w) {
            map[w].before = before;
            before += static_cast<std::uint64_t>(__builtin_popcountll(map[w].bits));
        }
    }
    pass.exception_map_words.shrink_to_fit();
}

// Fills pass.exception_present_max (for each term with exceptions, one merged walk of its
// list and its exceptions, a subsequence of it), pass.exception_run_max and the maps.
void find_exception_present_max(WeightTable::Pass& pass) {
    const PassExceptions& exceptions = pass.exceptions;
    pass.exception_present_max.assign(exceptions.terms.size(), -std::numeric_limits<float>::infinity());
    const double* present = pass.profile->present.data();
    for (std::size_t i = 0; i < exceptions.terms.size(); ++i) {
        poll_stop();
        const DocId* docs = exceptions.docs.data() + exceptions.start[i];
        const std::size_t count = exceptions.start[i + 1] - exceptions.start[i];
        // Stays at minus infinity when every listed document is an exception; float_at_least then
        // stores the lowest finite float.
        double largest = -std::numeric_limits<double>::infinity();
        std::size_t next = 0;
        // The cursor moves only forward, which relies on the list and the exceptions both
        // ascending. Documents that have an exception are left out, as their present weight does
        // not apply to this term.
        pass.postings->list(exceptions.terms[i]).below(pass.size).for_each([&](std::size_t, DocId d) {
            while (next < count && docs[next] < d) ++next;
            if (next < count && docs[next] == d) return;
            if (!std::isnan(largest) && !(present[d] <= largest)) largest = present[d];  // a NaN stays
        });
        pass.exception_present_max[i] = float_at_least(largest);
    }
    pass.exception_present_max.shrink_to_fit();
    const std::vector<double>& weights = exceptions.weights;
    pass.exception_run_max.assign((weights.size() + exception_run - 1) / exception_run,
                                  -std::numeric_limits<float>::infinity());
    // A run that spans two terms takes the maximum over both, which is looser but still bounds
    // each. A NaN weight turns the bound into infinity, and no later weight can lower it, so the
    // run is never ruled out by its maximum.
    for (std::size_t k = 0; k < weights.size(); ++k) {
        float& run_max = pass.exception_run_max[k / exception_run];
        if (std::isnan(weights[k]))
            run_max = std::numeric_limits<float>::infinity();
        else if (!(weights[k] <= run_max))
            run_max = float_at_least(weights[k]);
    }
    map_exceptions(pass);
}

// Whether every exception weighs at least its document's present weight (as a larger count
// does under the usual parameters): then the levels of present weights, and the best levels
// recorded from them, bound the term's weights from below.
bool at_least_present(const ListedExceptions& exceptions, const std::vector<double>& present) {
    // Written as a negated >= so that a NaN on either side also gives false. No exceptions at all
    // gives true.
    for (std::size_t i = 0; i < exceptions.size; ++i)
        if (!(exceptions.weights[i] >= present[exceptions.docs[i]])) return false;
    return true;
}

// The number of listed documents at each level of their weights under the term: the
// exception weight's level where a document is one, else its present weight's. An exception
// of the term weighs at least level_of(w)'s lower edge as any document does, so the best
// levels recorded from these bound its weights from below beyond the present weights' top.
std::array<Count, 256> listed_levels(DocList list, const WeightLevels& levels, const ListedExceptions& exceptions) {
    std::array<Count, 256> at_level{};
    // One cursor is enough only if the exceptions ascend and all occur in the list: one missing
    // from it would hold the cursor, and the later exceptions would be counted at their present
    // levels.
    std::size_t next = 0;
    list.for_each([&](std::size_t, DocId d) {
        if (next < exceptions.size && exceptions.docs[next] == d)
            ++at_level[levels.level_of(exceptions.weights[next++])];
        else
            ++at_level[levels[d]];
    });
    return at_level;
}

}  // namespace

// The id must already have an entry, since neither its range nor no_entry is tested. For a pass,
// the view points into the pass's arrays and must not outlive its release.
WeightView WeightTable::view(TermId id) const {
    const std::uint32_t slot = slots_[id];
    if ((slot & presence_flag) == 0) return owned_[slot].view();
    const Pass& pass = passes_[slot & ~presence_flag];
    const WeightExtremes extremes{pass.max_listed[id], pass.min_present, pass.finite[id]};
    BestLevels best;
    // Terms that set_presence passed over have no best levels, and their view gets an empty
    // BestLevels.
    if (const std::size_t i = entry_of(pass.best_terms, pass.best_index, id); i != Pass::none) {
        best = {pass.best_levels.data() + pass.best_start[i], pass.best_start[i + 1] - pass.best_start[i]};
    }
    // A list holds ids below the postings' documents only: cut only where the pass is shorter.
    const DocList list = pass.postings->list(id);
    return WeightView(pass.size, pass.profile.get(), pass.size >= pass.postings->documents() ? list : list.below(pass.size),
                      pass.postings->bits(id), extremes, best, exceptions_of(pass, id), pass.postings->flat(id));
}

namespace {

// Inverts a list of term ids into a table by id: terms {2, 5} give six entries, with 0 at 2, 1 at
// 5 and none elsewhere. Its size follows the largest id, not the number of terms.
std::vector<std::uint32_t> index_of(const std::vector<TermId>& terms) {
    std::vector<std::uint32_t> index;
    if (terms.empty()) return index;
    index.assign(static_cast<std::size_t>(*std::max_element(terms.begin(), terms.end())) + 1, WeightTable::Pass::none);
    for (std::size_t i = 0; i < terms.size(); ++i) index[terms[i]] = static_cast<std::uint32_t>(i);
    return index;
}

}  // namespace

// Has to run after the term lists are final, because entry_of reads a non-empty index without
// looking at the list.
void WeightTable::Pass::index_terms() {
    best_index = index_of(best_terms);
    exception_index = index_of(exceptions.terms);
}

// Rebuilds the bookkeeping that the parts do not carry: term counts per pass, the entry count and
// the free owned vectors. Slots are used as indices unchecked, so they must fit owned and passes.
WeightTable WeightTable::from_parts(std::vector<std::uint32_t> slots, std::vector<TermWeights> owned,
                                   std::vector<Pass> passes) {
    WeightTable table;
    std::vector<bool> used(owned.size(), false);
    for (Pass& pass : passes) {
        pass.terms = 0;
        // Wrong sizes mean that the derived bounds are absent and must be computed. A pass without
        // exceptions and with these arrays empty meets all three tests, so its profile and
        // postings are not read here.
        if (pass.exception_present_max.size() != pass.exceptions.terms.size() ||
            pass.exception_run_max.size() != (pass.exceptions.docs.size() + exception_run - 1) / exception_run ||
            pass.exception_map_at.size() != pass.exceptions.terms.size())
            find_exception_present_max(pass);
        pass.index_terms();
    }
    for (std::uint32_t slot : slots) {
        if (slot == no_entry) continue;
        ++table.count_;
        if ((slot & presence_flag) != 0)
            ++passes[slot & ~presence_flag].terms;
        else
            used[slot] = true;
    }
    for (std::size_t i = 0; i < owned.size(); ++i)
        if (!used[i]) table.free_owned_.push_back(static_cast<std::uint32_t>(i));
    table.slots_ = std::move(slots);
    table.owned_ = std::move(owned);
    table.passes_ = std::move(passes);
    return table;
}

void WeightTable::grow_to(TermId id) {
    if (id >= slots_.size()) slots_.resize(static_cast<std::size_t>(id) + 1, no_entry);
}

void WeightTable::release(TermId id) {
    const std::uint32_t slot = slots_[id];
    if (slot == no_entry) return;
    slots_[id] = no_entry;
    --count_;
    if ((slot & presence_flag) == 0) {
        owned_[slot] = TermWeights();
        free_owned_.push_back(slot);
    } else if (--passes_[slot & ~presence_flag].terms == 0) {
        // Drops the pass's hold on its profile and postings; the null profile is what marks the
        // slot as free to set_presence.
        passes_[slot & ~presence_flag] = Pass();
    }
}

void WeightTable::set(TermId id, TermWeights weights) {
    grow_to(id);
    if (slots_[id] != no_entry && (slots_[id] & presence_flag) == 0) {  // replaced in place
        owned_[slots_[id]] = std::move(weights);
        return;
    }
    // The new vector is stored before the old entry is released, so that a failed allocation
    // leaves the term's old weights in place.
    std::uint32_t index;
    if (free_owned_.empty()) {
        if (owned_.size() >= presence_flag) throw std::length_error("too many weight vectors");
        index = static_cast<std::uint32_t>(owned_.size());
        owned_.push_back(std::move(weights));
    } else {
        index = free_owned_.back();
        free_owned_.pop_back();
        owned_[index] = std::move(weights);
    }
    release(id);  // a presence vector or nothing: releasing it cannot fail
    slots_[id] = index;
    ++count_;
}

// Gives all of ids one shared pass, replacing what they had. The ids must be distinct, because
// pass.terms is set to their number and release counts it down to zero. The exceptions' terms must
// ascend for the search in entry_of.
void WeightTable::set_presence(const std::vector<TermId>& ids, Count size, std::shared_ptr<const PresenceProfile> profile,
                               std::shared_ptr<const Postings> postings, PassExceptions exceptions) {
    if (ids.empty()) return;
    std::uint32_t index = 0;  // a pass slot no entry uses, or a new one
    while (index < passes_.size() && passes_[index].profile != nullptr) ++index;
    if (index >= presence_flag - 1) throw std::length_error("too many weighting passes");
    Pass pass;
    pass.size = size;
    pass.profile = std::move(profile);
    pass.postings = std::move(postings);
    pass.exceptions = std::move(exceptions);
    TermId top = 0;
    for (TermId id : ids) top = std::max(top, id);
    const std::size_t ids_below = static_cast<std::size_t>(top) + 1;
    // Indexed by term id, not by position in ids: for ids {2, 7} it has 8 entries, of which two
    // are filled. The same holds for finite.
    pass.max_listed.resize(ids_below);
    for (double w : pass.profile->present)
        if (std::isfinite(w)) pass.min_present = std::min(pass.min_present, w);
    for (double w : pass.exceptions.weights)
        if (std::isfinite(w)) pass.min_present = std::min(pass.min_present, w);
    pass.finite.resize(ids_below);
    std::vector<TermId> by_id = ids;  // the best levels are recorded in term id order
    std::sort(by_id.begin(), by_id.end());
    for (TermId id : by_id) {
        poll_stop();
        const DocList list = pass.postings->list(id).below(size);
        // Neither the index nor the bounds exist yet, so this searches the terms and returns
        // exceptions without run maxima or a map.
        const ListedExceptions listed_exceptions = exceptions_of(pass, id);
        const WeightExtremes e = listed_extremes(
            WeightView(size, pass.profile.get(), list, nullptr, WeightExtremes{}, {}, listed_exceptions));
        pass.max_listed[id] = float_at_least(e.max_listed);
        pass.finite[id] = e.finite;
        // Levels come from present weights, so an exception lighter than its document's present
        // weight would break the lower bound. Such terms, and lists shorter than best_rank(0), are
        // recorded without best levels.
        if (list.size() < best_rank(0) || !at_least_present(listed_exceptions, pass.profile->present)) continue;
        pass.best_terms.push_back(id);
        pass.best_start.push_back(pass.best_levels.size());
        append_best_levels(listed_levels(list, pass.profile->present_levels, listed_exceptions), list.size(),
                           pass.best_levels);
    }
    // A closing entry, so that best_start[i + 1] also exists for the last term.
    pass.best_start.push_back(pass.best_levels.size());
    pass.best_terms.shrink_to_fit();
    pass.best_start.shrink_to_fit();
    pass.best_levels.shrink_to_fit();
    pass.exceptions.terms.shrink_to_fit();
    pass.exceptions.start.shrink_to_fit();
    pass.exceptions.docs.shrink_to_fit();
    pass.exceptions.weights.shrink_to_fit();
    find_exception_present_max(pass);
    pass.index_terms();
    // Room first, so that the entries change all together or not at all.
    if (index == passes_.size()) passes_.emplace_back();
    grow_to(top);
    std::size_t owned = 0;
    for (TermId id : ids) owned += slots_[id] != no_entry && (slots_[id] & presence_flag) == 0;
    // release pushes a freed index for each owned vector it drops; with the room reserved, those
    // pushes cannot throw halfway through the loop.
    free_owned_.reserve(free_owned_.size() + owned);
    for (TermId id : ids) {
        release(id);
        slots_[id] = presence_flag | index;
        ++count_;
    }
    pass.terms = ids.size();
    // Moved in last: until here passes_[index] is an empty placeholder, and the releases above
    // touch only the passes that the terms are leaving.
    passes_[index] = std::move(pass);
}

}  // namespace tallyrank
