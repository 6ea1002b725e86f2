#pragma once
// Okapi BM25.

#include "core/base.hpp"

namespace tallyrank {

/// BM25 weight of a term with frequency input f (presence or count) in a document of length L, average length A:
///   w = (k + 1) * f / (f + k * (1 - b + b * L / A))
/// evaluated as n = (k + 1) * f; m = (L * b) / A; m = m + (1 - b); m = m * k; m = m + f;
/// w = n / m, with k1 = k + 1 and one_minus_b = 1 - b formed once per call.
inline double bm25_weight(double f, double L, double A, double k, double k1, double b, double one_minus_b) {
    const double n = k1 * f;
    double m = (L * b) / A;
    m = m + one_minus_b;
    m = m * k;
    m = m + f;
    return n / m;
}

class BM25 : public Base {
public:
    double k = 0.0;  ///< saturation, as stored by set_model, load_model or assignment
    double b = 0.0;  ///< length normalisation, likewise

    /// tf[t][d] = bm25_weight for every term of df and every document. Reads k and b
    /// from its arguments only; the fields are left as they are.
    void set_tf(double k, double b) override;

    /// Stores k and b, then builds from scratch: init, Base's set_idf, set_tf.
    void set_model(CountedCorpus&& corpus, double k, double b) override;
};

}  // namespace tallyrank
