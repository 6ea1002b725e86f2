/*
 * Lends a batch its result rows from a store kept per thread, so that later batches reuse the
 * memory. The constructor takes the thread's store, or a private one while that is busy, and the
 * destructor hands it back, emptied if it grew past kept_bytes.
 */
#include "core/top_rows.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tallyrank {

namespace {
constexpr std::size_t row_bytes = sizeof(double) + sizeof(Count);  // a result: its score and document
}

// At width 1000 and 16 bytes a result, 4194304 / 16000 gives 262 rows. The inner max keeps width 0
// from dividing by zero.
Count TopRows::rows_for(Count width) { return std::max<Count>(1, kept_bytes / std::max<Count>(1, width * row_bytes)); }

// Not inlined (see Accumulators::of_this_thread in query/term_at_a_time.cpp).
[[gnu::noinline]] TopRows::Store& TopRows::of_this_thread() {
    thread_local Store store;
    return store;
}

TopRows::TopRows(Count rows, Count width) : rows_(rows), width_(width) {
    Store& kept = of_this_thread();
    if (kept.busy) {
        own_ = std::make_unique<Store>();
        store_ = own_.get();
    } else {
        store_ = &kept;
    }
    // Grown, never shrunk here: a kept store keeps the pages it has.
    const Count cells = rows * width;
    if (store_->scores.size() < cells) store_->scores.resize(cells);
    if (store_->indices.size() < cells) store_->indices.resize(cells);
    if (store_->sizes.size() < rows) store_->sizes.resize(rows);
    // Set last: if a resize throws, no destructor runs, and the store must still be free.
    store_->busy = true;
}

TopRows::~TopRows() {
    store_->busy = false;
    if (own_ == nullptr && store_->scores.capacity() * row_bytes > kept_bytes) *store_ = Store();
}

void TopRows::set_size(Count r, Count size) {
    if (size > width_)
        throw std::logic_error("a query ranked " + std::to_string(size) + " documents, for rows of " +
                               std::to_string(width_));
    store_->sizes[r] = size;
}

}  // namespace tallyrank
