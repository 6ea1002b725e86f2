/*
 * Weighs terms by BM15, whose formula ignores the document, so the fill is told that it reads
 * presence alone.
 */
#include "models/bm15.hpp"

#include "core/profile_weights.hpp"

namespace tallyrank {

void BM15::set_tf(double k) {
    const double k1 = k + 1;
    fill_profile_weights(*this, Reads::presence, [&](double f, Count) { return bm15_weight(f, k, k1); });
}

void BM15::set_model(CountedCorpus&& corpus, double k) {
    this->k = k;
    rebuild(std::move(corpus));
    Base::set_idf();
    set_tf(k);
}

}  // namespace tallyrank
