#pragma once
// The weight loop shared by the single-corpus models: each model supplies only its
// per-document formula, or, when a term needs a value of its own first, its per-term step.

#include <utility>
#include <vector>

#include "core/base.hpp"

namespace tallyrank {

/// Which per-document tables a formula reads besides freq.
enum class Reads { presence, presence_and_lengths };

/// For every key t of df: w = [f(t, d) for d in 0 .. doc_n - 1], where the presence f is
/// 1.0 when freq[d] has the key t and 0.0 otherwise (occurrence counts never weigh);
/// `weigh(t, w)` turns the presences into weights in place, and w replaces tf[t]. Other
/// entries of tf keep their vectors. Throws std::invalid_argument, changing nothing, if a
/// table it reads is shorter than doc_n.
template <class WeighTerm>
void fill_term_weights(Base& model, Reads reads, WeighTerm weigh) {
    model.require_per_document("freq", model.freq.size());
    if (reads == Reads::presence_and_lengths) model.require_per_document("dl", model.dl.size());
    const Count doc_n = model.doc_n;
    for (const auto& entry : model.df) {
        const Token& term = entry.first;
        std::vector<double> w(doc_n, 0.0);
        for (Count d = 0; d < doc_n; ++d)
            if (model.freq[d].count(term) != 0) w[d] += 1.0;
        weigh(term, w);
        model.tf[term] = std::move(w);
    }
}

/// fill_term_weights with one formula for every document: tf[t][d] = weight(f, d).
template <class Weight>
void fill_presence_weights(Base& model, Reads reads, Weight weight) {
    fill_term_weights(model, reads, [&](const Token&, std::vector<double>& w) {
        for (Count d = 0; d < w.size(); ++d) w[d] = weight(w[d], d);
    });
}

}  // namespace tallyrank
