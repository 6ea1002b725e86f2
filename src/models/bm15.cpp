#include "models/bm15.hpp"

#include "core/presence_weights.hpp"

namespace tallyrank {

void BM15::set_tf(double k) {
    const double k1 = k + 1;
    fill_presence_weights(*this, Reads::presence, [&](double f, Count) { return bm15_weight(f, k, k1); });
}

void BM15::set_model(const Corpus& corpus, double k) {
    this->k = k;
    tf.clear();
    idf.clear();
    init(corpus);
    Base::set_idf();
    set_tf(k);
}

}  // namespace tallyrank
