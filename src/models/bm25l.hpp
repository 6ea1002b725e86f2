#pragma once
// BM25L: BM25's saturation of a length-normalised presence shifted by delta, so that a
// document without the term still weighs (k + 1) * delta / (k + delta).

#include "core/base.hpp"

namespace tallyrank {

/// BM25L weight of a term with presence f in a document of length L, average length A:
///   c = f / (1 - b + b * L / A);  w = (k + 1) * (c + delta) / ((c + delta) + k)
/// evaluated as m = (L * b) / A; m = m + (1 - b); c = f / m; s = c + delta;
/// w = (k1 * s) / (s + k), with k1 = k + 1 and one_minus_b = 1 - b formed once per call.
inline double bm25l_weight(double f, double L, double A, double k, double k1, double b, double one_minus_b,
                           double delta) {
    double m = (L * b) / A;
    m = m + one_minus_b;
    const double c = f / m;
    const double shifted = c + delta;
    return (k1 * shifted) / (shifted + k);
}

class BM25L : public Base {
public:
    double k = 0.0;      ///< saturation, as stored by set_model, load_model or assignment
    double b = 0.0;      ///< length normalisation, likewise
    double delta = 0.0;  ///< shift of the normalised presence, likewise

    /// tf[t][d] = bm25l_weight for every term of df and every document. Reads its
    /// parameters from the arguments only; the fields are left as they are.
    void set_tf(double k, double b, double delta);

    /// Stores k, b and delta, then builds from scratch: init, Base's set_idf, set_tf.
    void set_model(const Corpus& corpus, double k, double b, double delta);
};

}  // namespace tallyrank
