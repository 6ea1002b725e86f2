/*
 * Computes TF-IDF weights and IDFs from the statistics that set_model rebuilds first.
 */
#include "models/tfidf.hpp"

#include "core/profile_weights.hpp"

namespace tallyrank {

void TFIDF::set_tf() {
    fill_profile_weights(*this, Reads::presence_and_lengths,
                          [&](double f, Count d) { return tfidf_weight(f, static_cast<double>(dl[d])); });
}

void TFIDF::set_idf() { set_collection_idf(doc_n); }

void TFIDF::set_collection_idf(Count documents) {
    // With N = 8 and n = 1 the IDF is ln 8 - ln 2 = ln 4; n = N gives a value below 0.
    const double N = static_cast<double>(documents);
    df.for_each([&](TermId id, double n) { idf[id] = tfidf_idf(N, n); });
}

void TFIDF::set_model(CountedCorpus&& corpus) {
    rebuild(std::move(corpus));
    set_idf();
    set_tf();
}

}  // namespace tallyrank
