#pragma once
// BM11: BM25 with full length normalisation (b = 1).

#include "core/base.hpp"

namespace tallyrank {

/// BM11 weight of a term with frequency input f (presence or count) in a document of length L, average length A:
///   w = (k + 1) * f / (f + k * L / A)
/// evaluated as n = (k + 1) * f; m = L / A; m = m * k; m = m + f; w = n / m, with
/// k1 = k + 1 formed once per call. Equals bm25_weight with b = 1 bit for bit: there
/// (L * 1) / A is L / A, and the added 1 - b = 0.0 can only turn -0.0 into 0.0, a sign
/// that the later + f erases anyway.
inline double bm11_weight(double f, double L, double A, double k, double k1) {
    const double n = k1 * f;
    double m = L / A;
    m = m * k;
    m = m + f;
    return n / m;
}

class BM11 : public Base {
public:
    double k = 0.0;  ///< saturation, as stored by set_model, load_model or assignment

    /// tf[t][d] = bm11_weight for every term of df and every document. Reads k from its
    /// argument only; the field is left as it is.
    void set_tf(double k);

    /// Stores k, then builds from scratch: init, Base's set_idf, BM11's set_tf.
    void set_model(CountedCorpus&& corpus, double k);
};

}  // namespace tallyrank
