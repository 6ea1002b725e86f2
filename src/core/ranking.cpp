/*
 * Refuses to rank more documents than exist; n equal to doc_n passes.
 */
#include "core/ranking.hpp"
namespace tallyrank {

void require_rankable(Count n, Count doc_n) {
    if (n > doc_n) throw std::out_of_range("Parameter 'n' exceeds the document length.");
}

}  // namespace tallyrank
