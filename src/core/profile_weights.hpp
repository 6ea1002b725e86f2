#pragma once
// The weight loop shared by the models whose weight of a term in a document depends only
// on the document and on the term's frequency input there: each model supplies only its
// per-document formula.

#include <memory>
#include <vector>

#include "core/base.hpp"
#include "core/stop.hpp"

namespace tallyrank {

/// Which per-document tables a formula reads besides freq.
enum class Reads { presence, presence_and_lengths };

/// For every key t of df: tf[t] = [weight(f, d) for d in 0 .. doc_n - 1], where f is the
/// model's term-frequency input: under presence 1.0 when freq[d] has the key t and 0.0
/// otherwise; under counts freq[d][t] as a float (0.0 without the key). Replaces tf[t];
/// other entries of tf keep their vectors. Throws std::invalid_argument, changing nothing,
/// if a table it reads is shorter than doc_n.
///
/// weight(1.0, d) and weight(0.0, d) are the same for every term, so each is evaluated
/// once per document and shared by all terms; a term keeps only its postings, and under
/// counts the weights of the documents holding it more than once where they differ from
/// weight(1.0, d).
template <class Weight>
void fill_profile_weights(Base& model, Reads reads, Weight weight) {
    model.require_per_document("freq", model.freq->documents());
    if (reads == Reads::presence_and_lengths) model.require_per_document("dl", model.dl.size());
    if (model.df.empty()) return;
    const Count doc_n = model.doc_n;
    auto profile = std::make_shared<PresenceProfile>();
    profile->present.resize(doc_n);
    profile->absent.resize(doc_n);
    bool uniform = true;
    for (Count d = 0; d < doc_n; ++d) {
        if (d % 65536 == 65535) poll_stop();
        profile->present[d] = weight(1.0, d);
        profile->absent[d] = weight(0.0, d);
        uniform = uniform && same_bits(profile->absent[d], profile->absent[0]);
    }
    profile->present_levels = WeightLevels(profile->present);
    profile->present_codes = PresentCodes(profile->present);
    if (uniform) {
        profile->fill = doc_n == 0 ? 0.0 : profile->absent[0];
        profile->absent = {};
    }
    find_usual_absent(*profile);
    std::vector<TermId> ids;
    ids.reserve(model.df.size());
    model.df.for_each([&](TermId id, double) { ids.push_back(id); });  // ascending
    PassExceptions exceptions;
    if (model.term_frequency == TermFrequency::count) {
        for (TermId id : ids) {
            const DocList list = model.freq->list(id).below(doc_n);
            const std::vector<Count> counts = model.freq->counts(id);
            list.for_each([&](std::size_t position, DocId d) {
                if (counts[position] == 1) return;
                const double w = weight(static_cast<double>(counts[position]), d);
                if (same_bits(w, profile->present[d])) return;
                exceptions.docs.push_back(d);
                exceptions.weights.push_back(w);
            });
            exceptions.end_term(id);
        }
    }
    model.tf.set_presence(ids, doc_n, std::move(profile), model.freq, std::move(exceptions));
}

}  // namespace tallyrank
