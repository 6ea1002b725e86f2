#pragma once
// BM25+: the BM25 weight plus a constant delta, so that every document, with or without
// the term, weighs at least delta.

#include "models/bm25.hpp"
#include "models/delta_model.hpp"

namespace tallyrank {

/// BM25+ weight: bm25_weight(f, L, A, k, k1, b, one_minus_b) + delta, the constant added
/// after the quotient.
inline double bm25plus_weight(double f, double L, double A, double k, double k1, double b, double one_minus_b,
                              double delta) {
    return bm25_weight(f, L, A, k, k1, b, one_minus_b) + delta;
}

class BM25Plus final : public DeltaModel<bm25plus_weight> {};

}  // namespace tallyrank
