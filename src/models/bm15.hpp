#pragma once
// BM15: BM25 without length normalisation (b = 0).

#include "core/base.hpp"

namespace tallyrank {

/// BM15 weight of a term with frequency input f (presence or count):
///   w = (k + 1) * f / (f + k)
/// evaluated as n = (k + 1) * f; m = f + k; w = n / m, with k1 = k + 1 formed once per
/// call. Reads neither dl nor avgdl, so unlike BM25 with b = 0 it never divides by avgdl.
inline double bm15_weight(double f, double k, double k1) {
    const double n = k1 * f;
    const double m = f + k;
    return n / m;
}

class BM15 : public Base {
public:
    double k = 0.0;  ///< saturation, as stored by set_model, load_model or assignment

    /// tf[t][d] = bm15_weight for every term of df and every document. Reads k from its
    /// argument only; the field is left as it is.
    void set_tf(double k);

    /// Stores k, then builds from scratch: init, Base's set_idf, BM15's set_tf.
    void set_model(CountedCorpus&& corpus, double k);
};

}  // namespace tallyrank
