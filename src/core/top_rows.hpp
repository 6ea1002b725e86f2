#pragma once
// The rows in which a batch's best documents wait between the job that ranks a query and the
// consumer that takes its result: two flat arrays (scores, documents), row after row, which
// the thread that ranks the batch keeps from call to call. A batch's results take megabytes
// at top-1000 (16 bytes a document); allocated afresh for each call, they would be fresh
// pages each time, as the allocator hands memory freed at the top of its heap back to the
// kernel and the next call faults it in again.

#include <memory>
#include <vector>

#include "core/types.hpp"

namespace tallyrank {

class TopRows {
public:
    /// The rows of one chunk of a batch take at most this many bytes (one row at least), and
    /// arrays of at most this many are kept by a thread after its batch.
    static constexpr std::size_t kept_bytes = std::size_t{1} << 22;

    /// How many rows of `width` results fit in kept_bytes (one at least).
    static Count rows_for(Count width);

    /// `rows` rows of `width` results each, in the calling thread's kept arrays (or arrays of
    /// their own when a batch ranked within another, on the same thread, holds them).
    TopRows(Count rows, Count width);
    ~TopRows();
    TopRows(const TopRows&) = delete;
    TopRows& operator=(const TopRows&) = delete;

    Count rows() const { return rows_; }

    /// Row r's room for `width` scores and indices, which a query's ranking writes in place,
    /// then set_size(r, the number it wrote, at most width).
    double* scores_to_write(Count r) { return store_->scores.data() + r * width_; }
    Count* indices_to_write(Count r) { return store_->indices.data() + r * width_; }
    void set_size(Count r, Count size);
    const double* scores(Count r) const { return store_->scores.data() + r * width_; }
    const Count* indices(Count r) const { return store_->indices.data() + r * width_; }
    Count size(Count r) const { return store_->sizes[r]; }

private:
    struct Store {
        std::vector<double> scores;
        std::vector<Count> indices;
        std::vector<Count> sizes;
        bool busy = false;  // a TopRows of this thread holds it
    };
    static Store& of_this_thread();

    Count rows_, width_;
    Store* store_;
    std::unique_ptr<Store> own_;  // when the thread's store is busy
};

}  // namespace tallyrank
