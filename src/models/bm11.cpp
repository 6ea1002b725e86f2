/*
 * Weighs terms by BM11 through the shared profile fill. The builder rebuilds the counts first,
 * because the weights read dl and avgdl.
 */
#include "models/bm11.hpp"

#include "core/profile_weights.hpp"

namespace tallyrank {

void BM11::set_tf(double k) {
    const double k1 = k + 1;
    const double A = avgdl;
    fill_profile_weights(*this, Reads::presence_and_lengths, [&](double f, Count d) {
        return bm11_weight(f, static_cast<double>(dl[d]), A, k, k1);
    });
}

void BM11::set_model(CountedCorpus&& corpus, double k) {
    this->k = k;
    rebuild(std::move(corpus));
    Base::set_idf();
    set_tf(k);
}

}  // namespace tallyrank
