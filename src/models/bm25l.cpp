#include "models/bm25l.hpp"

#include "core/presence_weights.hpp"

namespace tallyrank {

void BM25L::set_tf(double k, double b, double delta) {
    const double k1 = k + 1;
    const double one_minus_b = 1 - b;
    const double A = avgdl;
    fill_presence_weights(*this, Reads::presence_and_lengths, [&](double f, Count d) {
        return bm25l_weight(f, static_cast<double>(dl[d]), A, k, k1, b, one_minus_b, delta);
    });
}

void BM25L::set_model(const Corpus& corpus, double k, double b, double delta) {
    this->k = k;
    this->b = b;
    this->delta = delta;
    tf.clear();
    idf.clear();
    init(corpus);
    Base::set_idf();
    set_tf(k, b, delta);
}

}  // namespace tallyrank
