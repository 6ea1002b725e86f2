#pragma once
// The weight loop shared by the models whose weight of a term in a document depends only
// on the document and on whether it holds the term: each model supplies only its
// per-document formula.

#include <memory>
#include <vector>

#include "core/base.hpp"
#include "core/stop.hpp"

namespace tallyrank {

/// Which per-document tables a formula reads besides freq.
enum class Reads { presence, presence_and_lengths };

/// For every key t of df: tf[t] = [weight(f, d) for d in 0 .. doc_n - 1], where the
/// presence f is 1.0 when freq[d] has the key t and 0.0 otherwise (occurrence counts
/// never weigh). Replaces tf[t]; other entries of tf keep their vectors. Throws
/// std::invalid_argument, changing nothing, if a table it reads is shorter than doc_n.
///
/// weight(1.0, d) and weight(0.0, d) are the same for every term, so each is evaluated
/// once per document and shared by all terms; a term keeps only its postings.
template <class Weight>
void fill_presence_weights(Base& model, Reads reads, Weight weight) {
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
    if (uniform) {
        profile->fill = doc_n == 0 ? 0.0 : profile->absent[0];
        profile->absent = {};
    }
    std::vector<TermId> ids;
    ids.reserve(model.df.size());
    model.df.for_each([&](TermId id, double) { ids.push_back(id); });
    model.tf.set_presence(ids, doc_n, std::move(profile), model.freq);
}

}  // namespace tallyrank
