#pragma once
// BM25+: the BM25 weight plus a constant delta, so that every document, with or without
// the term, weighs at least delta.

#include "core/base.hpp"
#include "models/bm25.hpp"

namespace tallyrank {

/// BM25+ weight: bm25_weight(f, L, A, k, k1, b, one_minus_b) + delta, the constant added
/// after the quotient.
inline double bm25plus_weight(double f, double L, double A, double k, double k1, double b, double one_minus_b,
                              double delta) {
    return bm25_weight(f, L, A, k, k1, b, one_minus_b) + delta;
}

class BM25Plus : public Base {
public:
    double k = 0.0;      ///< saturation, as stored by set_model, load_model or assignment
    double b = 0.0;      ///< length normalisation, likewise
    double delta = 0.0;  ///< constant added to every weight, likewise

    /// tf[t][d] = bm25plus_weight for every term of df and every document. Reads its
    /// parameters from the arguments only; the fields are left as they are.
    void set_tf(double k, double b, double delta);

    /// Stores k, b and delta, then builds from scratch: init, Base's set_idf, set_tf.
    void set_model(const Corpus& corpus, double k, double b, double delta);
};

}  // namespace tallyrank
