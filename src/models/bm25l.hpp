#pragma once
// BM25L: BM25's saturation of a length-normalised frequency input shifted by delta, so that a
// document without the term still weighs (k + 1) * delta / (k + delta).

#include "models/delta_model.hpp"

namespace tallyrank {

/// BM25L weight of a term with frequency input f (presence or count) in a document of length L, average length A:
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

class BM25L final : public DeltaModel<bm25l_weight> {};

}  // namespace tallyrank
