// tf: each term's slot, the vectors it owns (dense or sparse) and the weighting passes of
// presence vectors, with their bounds and levels. Free vectors and passes are not written:
// the slots are renumbered over the ones in use.

#include <cmath>
#include <limits>

#include "core/weight_table.hpp"
#include "persist/index/model_sections.hpp"

namespace tallyrank::persist::index {
namespace {

// Writer and reader both build the names of a pass's sections here, so the two sides cannot drift
// apart. `q` is the number in the file, not the one in the table: pass 2's edges are in
// "tf.pass.2.edges".
std::string pass_name(std::size_t q, const char* part) { return "tf.pass." + std::to_string(q) + "." + part; }

// These bytes are stored in the file, so a changed value would make existing files read as the
// other kind. read_owned refuses any third value.
constexpr std::uint8_t dense_kind = 0, sparse_kind = 1;

}  // namespace

// Works in two steps: the walk over the slots settles which vectors and passes are in use and
// their new numbers, then both are written in that order. Much of a pass is borrowed, not copied,
// so `value` must stay alive and unchanged until c.out.write() has returned.
void write_member(WriteContext& c, const std::string&, const WeightTable& value) {
    using W = WeightTable;
    const auto& slots = value.slots();
    // Indexed by the table's old numbers and giving the new ones; no_entry marks a vector or pass
    // that no slot has named so far. Those still marked after the walk are the free ones and are
    // left out.
    std::vector<std::uint32_t> owned_number(value.owned().size(), W::no_entry), pass_number(value.passes().size(), W::no_entry);
    // The order lists map the other way, from new number to old. For slots {5, none, flag|3, 5}
    // the walk gives owned_order {5}, pass_order {3} and renumbered {0, none, flag|0, 0}: terms 0
    // and 3 still share one vector.
    std::vector<std::uint32_t> owned_order, pass_order, renumbered(slots.size(), W::no_entry);
    for (std::size_t id = 0; id < slots.size(); ++id) {
        const std::uint32_t slot = slots[id];
        // Tested before the flag, so that no_entry is never taken for an index. The term keeps the
        // no_entry that `renumbered` was filled with.
        if (slot == W::no_entry) continue;
        // Passes and owned vectors are numbered separately, each from 0, and the flag bit alone
        // tells the two apart. It is masked off for the lookup and has to be set again on the new
        // number.
        if ((slot & W::presence_flag) != 0) {
            const std::uint32_t q = slot & ~W::presence_flag;
            if (pass_number[q] == W::no_entry) {
                pass_number[q] = static_cast<std::uint32_t>(pass_order.size());
                pass_order.push_back(q);
            }
            renumbered[id] = W::presence_flag | pass_number[q];
        } else {
            if (owned_number[slot] == W::no_entry) {
                owned_number[slot] = static_cast<std::uint32_t>(owned_order.size());
                owned_order.push_back(slot);
            }
            renumbered[id] = owned_number[slot];
        }
    }
    c.out.own("tf.slots", std::move(renumbered));

    std::vector<std::uint8_t> kinds;
    // Both indexes start with 0 and gain one end per vector, so vector i lies in [index[i],
    // index[i + 1]) without a special case for the first. A dense vector of 3 weights followed by
    // a sparse one of 2 gives weight_index {0, 3, 5} and doc_index {0, 0, 2}.
    std::vector<std::uint64_t> sizes, weight_index{0}, doc_index{0};
    std::vector<double> fills, weights;
    std::vector<std::uint32_t> docs;
    for (std::uint32_t i : owned_order) {
        const TermWeights& w = value.owned()[i];
        kinds.push_back(w.kind() == WeightKind::sparse ? sparse_kind : dense_kind);
        sizes.push_back(w.size());
        fills.push_back(w.fill());
        weights.insert(weights.end(), w.weights().begin(), w.weights().end());
        weight_index.push_back(weights.size());
        // A dense vector lists no documents, so its doc_index entry just repeats the one before.
        // For a sparse one the documents run parallel to its weights, and read_owned refuses a
        // file where the two counts differ or the documents do not rise.
        if (w.kind() == WeightKind::sparse) w.listed().for_each([&](std::size_t, DocId d) { docs.push_back(d); });
        doc_index.push_back(docs.size());
    }
    // These arrays are local and gone before the file is written, so the writer must own them;
    // borrowing would leave it with dangling pointers.
    c.out.own("tf.owned.kind", std::move(kinds));
    c.out.own("tf.owned.size", std::move(sizes));
    c.out.own("tf.owned.fill", std::move(fills));
    c.out.own("tf.owned.weight_index", std::move(weight_index));
    c.out.own("tf.owned.weights", std::move(weights));
    c.out.own("tf.owned.doc_index", std::move(doc_index));
    c.out.own("tf.owned.docs", std::move(docs));

    std::vector<std::uint64_t> pass_sizes, pass_postings;
    std::vector<double> pass_fills, min_present;
    // `n` is the new number and names the sections; pass_order[n] finds the pass in the table.
    // Mixing them up would detach the passes from the renumbered slots.
    for (std::size_t n = 0; n < pass_order.size(); ++n) {
        const W::Pass& pass = value.passes()[pass_order[n]];
        const PresenceProfile& profile = *pass.profile;
        pass_sizes.push_back(pass.size);
        // The postings are stored as a number, not as a copy. read_member turns it back into a
        // shared pointer through c.postings.
        pass_postings.push_back(c.index_of(pass.postings));
        pass_fills.push_back(profile.fill);
        min_present.push_back(pass.min_present);
        c.out.borrow(pass_name(n, "present"), profile.present.data(), profile.present.size());
        c.out.borrow(pass_name(n, "absent"), profile.absent.data(), profile.absent.size());
        c.out.borrow(pass_name(n, "edges"), profile.present_levels.edge_values().data(), profile.present_levels.edges());
        c.out.borrow(pass_name(n, "levels"), profile.present_levels.level_values().data(),
                     profile.present_levels.level_values().size());
        c.out.borrow(pass_name(n, "max_listed"), pass.max_listed.data(), pass.max_listed.size());
        // Built here as one byte per entry, hence owned while its neighbours are borrowed.
        // read_pass accepts no bytes but 0 and 1.
        c.out.own(pass_name(n, "finite"), std::vector<std::uint8_t>(pass.finite.begin(), pass.finite.end()));
        c.out.borrow(pass_name(n, "best_terms"), pass.best_terms.data(), pass.best_terms.size());
        // The start offsets are std::size_t in memory and 64-bit in the file, and are borrowed
        // through a cast. On a platform where the widths differ this stops the build, where the
        // cast would otherwise write wrong offsets.
        static_assert(sizeof(std::size_t) == sizeof(std::uint64_t));
        c.out.borrow(pass_name(n, "best_start"), reinterpret_cast<const std::uint64_t*>(pass.best_start.data()),
                     pass.best_start.size());
        c.out.borrow(pass_name(n, "best_levels"), pass.best_levels.data(), pass.best_levels.size());
        // Under counts: the listed documents that weigh otherwise than present, per term.
        // Written only when there are some, so files of presence passes have no such sections.
        const PassExceptions& exceptions = pass.exceptions;
        // The four sections go together: read_pass looks for exception_terms alone and then
        // requires the other three.
        if (!exceptions.terms.empty()) {
            c.out.borrow(pass_name(n, "exception_terms"), exceptions.terms.data(), exceptions.terms.size());
            c.out.borrow(pass_name(n, "exception_start"), reinterpret_cast<const std::uint64_t*>(exceptions.start.data()),
                         exceptions.start.size());
            c.out.borrow(pass_name(n, "exception_docs"), exceptions.docs.data(), exceptions.docs.size());
            c.out.borrow(pass_name(n, "exception_weights"), exceptions.weights.data(), exceptions.weights.size());
        }
    }
    // One value per pass, in file order. They are written even when there are no passes, because
    // read_member takes the number of passes from the length of tf.pass.size.
    c.out.own("tf.pass.size", std::move(pass_sizes));
    c.out.own("tf.pass.postings", std::move(pass_postings));
    c.out.own("tf.pass.fill", std::move(pass_fills));
    c.out.own("tf.pass.min_present", std::move(min_present));
}

namespace {

// The number of kinds fixes the number of vectors, n; the other per-vector sections must then hold
// n elements, or n + 1 for the indexes. The result is in file order, so that position i is the
// vector a slot numbered i names.
std::vector<TermWeights> read_owned(const ReadContext& c) {
    const Array<std::uint8_t> kinds = c.in.array<std::uint8_t>("tf.owned.kind");
    const std::size_t n = kinds.size;
    const Array<std::uint64_t> sizes = c.in.array<std::uint64_t>("tf.owned.size", n);
    const Array<double> fills = c.in.array<double>("tf.owned.fill", n);
    const Array<std::uint64_t> weight_index = c.in.array<std::uint64_t>("tf.owned.weight_index", n + 1);
    const Array<double> weights = c.in.array<double>("tf.owned.weights");
    const Array<std::uint64_t> doc_index = c.in.array<std::uint64_t>("tf.owned.doc_index", n + 1);
    const Array<std::uint32_t> docs = c.in.array<std::uint32_t>("tf.owned.docs");
    // The loop below cuts slices out of `weights` and `docs` at these entries without testing
    // them, so both indexes have to be checked first.
    check_index("tf.owned.weight_index", weight_index, weights.size);
    check_index("tf.owned.doc_index", doc_index, docs.size);
    std::vector<TermWeights> owned;
    owned.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string which = "vector " + std::to_string(i) + ": ";
        std::vector<double> w(weights.begin() + weight_index[i], weights.begin() + weight_index[i + 1]);
        const std::uint64_t listed = doc_index[i + 1] - doc_index[i];
        // A dense vector has one weight per document and no document list: size 4 with 3 weights
        // is refused, and so is any listed document. Its stored fill is not used.
        if (kinds[i] == dense_kind) {
            if (w.size() != sizes[i] || listed != 0)
                refuse("tf.owned.weights", which + "a dense vector of " + std::to_string(sizes[i]) + " documents holds " +
                                               std::to_string(w.size()) + " weights");
            owned.push_back(TermWeights::dense(std::move(w)));
        } else if (kinds[i] == sparse_kind) {
            if (w.size() != listed)
                refuse("tf.owned.weights", which + std::to_string(listed) + " documents, " + std::to_string(w.size()) + " weights");
            // Sizes are 64-bit in the file but documents are DocId, so a larger size could not be
            // addressed.
            if (sizes[i] > std::numeric_limits<DocId>::max()) refuse("tf.owned.size", which + "too many documents");
            const std::vector<DocId> ids(docs.begin() + doc_index[i], docs.begin() + doc_index[i + 1]);
            // Documents must rise strictly and stay below the size. With size 9, {2, 5, 5} is
            // refused at position 2 as a duplicate and {2, 9} at position 1 as out of range.
            for (std::size_t j = 0; j < ids.size(); ++j)
                if (ids[j] >= sizes[i] || (j > 0 && ids[j] <= ids[j - 1]))
                    refuse("tf.owned.docs", which + "document " + std::to_string(ids[j]) + " at position " + std::to_string(j) +
                                                " does not rise or is not below " + std::to_string(sizes[i]));
            owned.push_back(TermWeights::sparse(sizes[i], fills[i], ids, std::move(w)));
        } else {
            // refuse does not return, so each turn that completes adds exactly one vector and the
            // numbering has no gaps.
            refuse("tf.owned.kind", which + "unknown kind " + std::to_string(kinds[i]));
        }
    }
    return owned;
}

// Rebuilds pass `q` from its own sections plus the per-pass values that read_member has already
// fetched. Contents are checked before they are put to use, and any failure throws, so no
// half-read pass is returned.
WeightTable::Pass read_pass(const ReadContext& c, std::size_t q, std::uint64_t size, const std::shared_ptr<const Postings>& postings,
                            double fill, double min_present) {
    // A pass may cover fewer documents than its postings, but not more.
    if (size > postings->documents())
        refuse("tf.pass.size", "pass " + std::to_string(q) + " covers " + std::to_string(size) + " documents, its postings " +
                                   std::to_string(postings->documents()));
    auto profile = std::make_shared<PresenceProfile>();
    profile->present = c.in.array<double>(pass_name(q, "present"), size).copy();
    // Two lengths are valid: one weight per document, or none at all, in which case
    // profile->absent stays empty.
    const Array<double> absent = c.in.array<double>(pass_name(q, "absent"));
    if (absent.size != 0 && absent.size != size) SectionReader::wrong_count(pass_name(q, "absent"), absent.size, size);
    profile->absent = absent.copy();
    profile->fill = fill;
    // Takes the profile itself, so it has to follow the lines that set present, absent and fill;
    // any earlier it would be handed default values.
    find_usual_absent(*profile);
    const Array<double> edges = c.in.array<double>(pass_name(q, "edges"));
    // A level is one byte and may be as high as the number of edges, so 255 edges are the most
    // whose levels all fit.
    if (edges.size > 255) refuse(pass_name(q, "edges"), "more than 255 edges");
    for (std::size_t i = 0; i < edges.size; ++i)
        if (!std::isfinite(edges[i]) || (i > 0 && !(edges[i] > edges[i - 1])))
            refuse(pass_name(q, "edges"), "edge " + std::to_string(i) + " is not finite or does not rise");
    const Array<std::uint8_t> levels = c.in.array<std::uint8_t>(pass_name(q, "levels"), size);
    // A level equal to the number of edges is valid, since n edges separate n + 1 levels: with 3
    // edges, levels 0 to 3 pass and 4 is refused.
    for (std::size_t d = 0; d < levels.size; ++d)
        if (levels[d] > edges.size) refuse(pass_name(q, "levels"), "level of document " + std::to_string(d) + " has no edge");
    profile->present_levels = WeightLevels::from_parts(edges.copy(), levels.copy());
    // Derived from the present weights just read; the file has no section for them.
    profile->present_codes = PresentCodes(profile->present);

    WeightTable::Pass pass;
    pass.size = size;
    pass.profile = std::move(profile);
    pass.postings = postings;
    pass.min_present = min_present;
    // Indexed by term id and allowed to be shorter than the vocabulary. Whether it reaches far
    // enough for the terms that use this pass is known only from the slots, so read_member checks
    // that.
    pass.max_listed = c.in.array<float>(pass_name(q, "max_listed")).copy();
    const Array<std::uint8_t> finite = c.in.array<std::uint8_t>(pass_name(q, "finite"), pass.max_listed.size());
    if (pass.max_listed.size() > c.terms) refuse(pass_name(q, "max_listed"), "covers more term ids than the vocabulary holds");
    for (std::size_t i = 0; i < finite.size; ++i)
        if (finite[i] > 1) refuse(pass_name(q, "finite"), "byte " + std::to_string(i) + " is neither 0 nor 1");
    pass.finite.assign(finite.begin(), finite.end());
    const Array<std::uint32_t> best_terms = c.in.array<std::uint32_t>(pass_name(q, "best_terms"));
    // One more start than terms: with best_terms {4, 9} and best_start {0, 2, 5}, term 9 has the
    // levels at positions 2, 3 and 4.
    const Array<std::uint64_t> best_start = c.in.array<std::uint64_t>(pass_name(q, "best_start"), best_terms.size + 1);
    const Array<std::uint8_t> best_levels = c.in.array<std::uint8_t>(pass_name(q, "best_levels"));
    for (std::size_t i = 0; i < best_terms.size; ++i)
        if (best_terms[i] >= c.terms || (i > 0 && best_terms[i] <= best_terms[i - 1]))
            refuse(pass_name(q, "best_terms"), "entry " + std::to_string(i) + " is out of order or not a term");
    check_index(pass_name(q, "best_start"), best_start, best_levels.size);
    for (std::size_t i = 0; i < best_levels.size; ++i)
        if (best_levels[i] > edges.size) refuse(pass_name(q, "best_levels"), "level " + std::to_string(i) + " has no edge");
    pass.best_terms = best_terms.copy();
    pass.best_start.assign(best_start.begin(), best_start.end());
    pass.best_levels = best_levels.copy();
    // Without these sections pass.exceptions keeps its empty default, matching what the writer
    // leaves out.
    if (c.in.has(pass_name(q, "exception_terms"))) {
        const Array<std::uint32_t> terms = c.in.array<std::uint32_t>(pass_name(q, "exception_terms"));
        const Array<std::uint64_t> start = c.in.array<std::uint64_t>(pass_name(q, "exception_start"), terms.size + 1);
        const Array<std::uint32_t> docs = c.in.array<std::uint32_t>(pass_name(q, "exception_docs"));
        const Array<double> weights = c.in.array<double>(pass_name(q, "exception_weights"), docs.size);
        for (std::size_t i = 0; i < terms.size; ++i)
            if (terms[i] >= c.terms || (i > 0 && terms[i] <= terms[i - 1]))
                refuse(pass_name(q, "exception_terms"), "entry " + std::to_string(i) + " is out of order or not a term");
        check_index(pass_name(q, "exception_start"), start, docs.size);
        // Documents must rise within one term's run but may fall where the next begins: with start
        // {0, 2, 4}, docs {3, 8, 1, 5} pass, because 1 opens the second run.
        for (std::size_t i = 0; i < terms.size; ++i)
            for (std::uint64_t j = start[i]; j < start[i + 1]; ++j)
                if (docs[j] >= size || (j > start[i] && docs[j] <= docs[j - 1]))
                    refuse(pass_name(q, "exception_docs"), "document " + std::to_string(docs[j]) + " at position " +
                                                               std::to_string(j) + " does not rise or is not below " +
                                                               std::to_string(size));
        pass.exceptions.terms = terms.copy();
        pass.exceptions.start.assign(start.begin(), start.end());
        pass.exceptions.docs = docs.copy();
        pass.exceptions.weights = weights.copy();
    }
    return pass;
}

}  // namespace

// Reads the vectors and passes first, as the slots can be checked only against how many of each
// there are.
void read_member(ReadContext& c, const std::string&, WeightTable& value) {
    using W = WeightTable;
    std::vector<std::uint32_t> slots = c.in.array<std::uint32_t>("tf.slots").copy();
    if (slots.size() > c.terms) refuse("tf.slots", "covers more term ids than the vocabulary holds");
    std::vector<TermWeights> owned = read_owned(c);
    const Array<std::uint64_t> sizes = c.in.array<std::uint64_t>("tf.pass.size");
    const std::size_t passes = sizes.size;
    const Array<std::uint64_t> postings = c.in.array<std::uint64_t>("tf.pass.postings", passes);
    const Array<double> fills = c.in.array<double>("tf.pass.fill", passes);
    const Array<double> min_present = c.in.array<double>("tf.pass.min_present", passes);
    std::vector<W::Pass> pass_list;
    pass_list.reserve(passes);
    // Passes are appended in file order, so index q in pass_list is the number that flagged slots
    // carry.
    for (std::size_t q = 0; q < passes; ++q)
        pass_list.push_back(read_pass(c, q, sizes[q], c.postings("tf.pass.postings", postings[q]), fills[q], min_present[q]));
    for (std::size_t id = 0; id < slots.size(); ++id) {
        const std::uint32_t slot = slots[id];
        if (slot == W::no_entry) continue;
        const bool presence = (slot & W::presence_flag) != 0;
        const std::uint32_t index = slot & ~W::presence_flag;
        // The flag chooses which count the index is held against: with 2 passes, flag|2 is refused
        // even if there are 10 owned vectors.
        if (presence ? index >= passes : index >= owned.size())
            refuse("tf.slots", "term " + std::to_string(id) + " names a vector that does not exist");
        // read_pass made `finite` as long as max_listed, so this one test covers both for the
        // term.
        if (presence && id >= pass_list[index].max_listed.size())
            refuse(pass_name(index, "max_listed"), "has no bound for term " + std::to_string(id));
    }
    // `value` is assigned only here, after every check, so a refused file leaves it as it was.
    value = W::from_parts(std::move(slots), std::move(owned), std::move(pass_list));
}

}  // namespace tallyrank::persist::index
