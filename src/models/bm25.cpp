/*
 * Weighs terms by BM25 through the shared profile fill, with the terms k + 1 and 1 - b formed
 * once. The builder rebuilds the counts before the IDF and weights.
 */
#include "models/bm25.hpp"

#include "core/profile_weights.hpp"

namespace tallyrank {

void BM25::set_tf(double k, double b) {
    const double k1 = k + 1;
    const double one_minus_b = 1 - b;
    const double A = avgdl;
    fill_profile_weights(*this, Reads::presence_and_lengths, [&](double f, Count d) {
        return bm25_weight(f, static_cast<double>(dl[d]), A, k, k1, b, one_minus_b);
    });
}

void BM25::set_model(CountedCorpus&& corpus, double k, double b) {
    this->k = k;
    this->b = b;
    rebuild(std::move(corpus));
    set_idf();
    set_tf(k, b);
}

}  // namespace tallyrank
