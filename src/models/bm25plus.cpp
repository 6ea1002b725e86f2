/*
 * Instantiates DeltaModel for bm25plus_weight, the weight that BM25Plus inherits through it.
 */
#include "models/bm25plus.hpp"

#include "models/delta_model_steps.hpp"

namespace tallyrank {

template class DeltaModel<bm25plus_weight>;

}  // namespace tallyrank
