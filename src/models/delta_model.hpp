#pragma once
// The two models with a constant delta, BM25L and BM25+, share their fields and steps and
// differ only in the weight formula.

#include "core/base.hpp"

namespace tallyrank {

/// weight(f, L, A, k, k1, b, one_minus_b, delta) for frequency input f (presence or count), length L and mean length A.
using DeltaWeight = double (*)(double, double, double, double, double, double, double, double);

template <DeltaWeight weight>
class DeltaModel : public Base {
public:
    double k = 0.0;      ///< saturation, as stored by set_model, load_model or assignment
    double b = 0.0;      ///< length normalisation, likewise
    double delta = 0.0;  ///< the model's constant, likewise

    /// tf[t][d] = weight(f, L, A, k, k + 1, b, 1 - b, delta) for every term of df and every
    /// document, k + 1 and 1 - b formed once per call. Reads its parameters from the
    /// arguments only; the fields are left as they are.
    void set_tf(double k, double b, double delta);

    /// Stores k, b and delta, then builds from scratch: init, Base's set_idf, set_tf.
    void set_model(CountedCorpus&& corpus, double k, double b, double delta);
};

}  // namespace tallyrank
