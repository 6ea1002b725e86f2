#include "core/doc_list_store.hpp"

namespace tallyrank {

void DocListStore::append(const DocId* ids, std::size_t n) {
    starts_.push_back(bytes_.size());
    try {
        encode_list(ids, n, bytes_);
    } catch (...) {
        bytes_.resize(starts_.back());
        starts_.pop_back();
        throw;
    }
    positions_.push_back(positions_.back() + n);
}

}  // namespace tallyrank
