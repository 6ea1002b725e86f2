/*
 * Instantiates DeltaModel for bm25l_weight, the weight that BM25L inherits through it.
 */
#include "models/bm25l.hpp"

#include "models/delta_model_steps.hpp"

namespace tallyrank {

template class DeltaModel<bm25l_weight>;

}  // namespace tallyrank
