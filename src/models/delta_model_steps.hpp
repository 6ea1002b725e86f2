/*
 * Turns frequency inputs and document lengths into weights through the formula given as template
 * argument, so which formula runs is fixed at compile time.
 */
#pragma once
// The steps of DeltaModel, instantiated once per model in its source file.

#include "core/profile_weights.hpp"
#include "models/delta_model.hpp"

namespace tallyrank {

template <DeltaWeight weight>
void DeltaModel<weight>::set_tf(double k, double b, double delta) {
    const double k1 = k + 1;
    const double one_minus_b = 1 - b;
    const double A = avgdl;
    fill_profile_weights(*this, Reads::presence_and_lengths, [&](double f, Count d) {
        return weight(f, static_cast<double>(dl[d]), A, k, k1, b, one_minus_b, delta);
    });
}

template <DeltaWeight weight>
void DeltaModel<weight>::set_model(CountedCorpus&& corpus, double k, double b, double delta) {
    this->k = k;
    this->b = b;
    this->delta = delta;
    // set_tf reads avgdl and dl, so the new corpus has to be in place before it runs.
    rebuild(std::move(corpus));
    Base::set_idf();
    set_tf(k, b, delta);
}

}  // namespace tallyrank
