#include "models/tfidf.hpp"

#include "core/presence_weights.hpp"

namespace tallyrank {

void TFIDF::set_tf() {
    fill_presence_weights(*this, Reads::presence_and_lengths,
                          [&](double f, Count d) { return tfidf_weight(f, static_cast<double>(dl[d])); });
}

void TFIDF::set_idf() {
    const double N = static_cast<double>(doc_n);
    for (const auto& [term, n] : df) idf[term] = tfidf_idf(N, n);
}

void TFIDF::set_model(const Corpus& corpus) {
    tf.clear();
    idf.clear();
    init(corpus);
    set_idf();
    set_tf();
}

}  // namespace tallyrank
