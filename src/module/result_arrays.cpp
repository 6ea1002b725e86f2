/*
 * Runs queries and returns their results as memoryviews over memory the engine filled directly.
 * Each result array is allocated at its final size, written inside a NativeWork scope, and then
 * handed to a Python object that owns it. register_result_arrays must run before either query
 * function, because the handover needs the array classes to be known to pybind11.
 */
#include "module/result_arrays.hpp"

#include "module/interrupts.hpp"

#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace tallyrank::module {
namespace {

// A C-contiguous 2-D array of T that the interpreter owns; its memory is uninitialised
// until the engine writes it.
template <class T>
class OwnedArray {
public:
    OwnedArray(Count rows, Count columns) : rows_(rows), columns_(columns) {
        Count size = 0;
        // The byte size must fit Py_ssize_t, which buffer sizes and strides use. With 8-byte items
        // and a 64-bit Py_ssize_t, at most 2^60 - 1 values pass. pybind11 turns bad_alloc into
        // MemoryError.
        if (__builtin_mul_overflow(rows, columns, &size) || size > PY_SSIZE_T_MAX / sizeof(T))
            throw std::bad_alloc();
        // Plain new leaves the values unset, where make_unique would first zero them all. A size
        // of 0 is valid.
        values_.reset(new T[size]);
    }

    T* row(Count r) { return values_.get() + r * columns_; }

    py::buffer_info info() {
        const auto rows = static_cast<py::ssize_t>(rows_), columns = static_cast<py::ssize_t>(columns_);
        const auto item = static_cast<py::ssize_t>(sizeof(T));
        // Strides count bytes: 2 rows of 3 doubles give the shape {2, 3} and the strides {24, 8}.
        return py::buffer_info(values_.get(), item, py::format_descriptor<T>::format(), 2, {rows, columns},
                               {columns * item, item}, /*readonly=*/false);
    }

private:
    Count rows_, columns_;
    // Allocated once and never resized, so pointers from row() and exported buffers stay valid as
    // long as the array lives.
    std::unique_ptr<T[]> values_;
};

using ScoreArray = OwnedArray<double>;
using IndexArray = OwnedArray<std::int64_t>;

// A memoryview of a new array object; the view keeps the object, and so its memory, alive.
template <class T>
py::memoryview view(std::unique_ptr<OwnedArray<T>> array) {
    return py::memoryview(py::cast(std::move(array)));
}

}  // namespace

void register_result_arrays(py::module_& m) {
    py::class_<ScoreArray>(m, "_ScoreArray", py::buffer_protocol()).def_buffer(&ScoreArray::info);
    py::class_<IndexArray>(m, "_IndexArray", py::buffer_protocol()).def_buffer(&IndexArray::info);
}

py::memoryview score_array(const Base& model, const Queries& queries) {
    auto scores = std::make_unique<ScoreArray>(queries.size(), model.doc_n);
    {
        NativeWork work;
        // Row 0 is the start of the whole block, which the engine fills row after row.
        model.get_scores(queries, scores->row(0));
    }
    return view(std::move(scores));
}

py::tuple topk_arrays(const Base& model, const Queries& queries, Count n) {
    // With n = 10 and 4 documents there are 4 columns.
    const Count columns = std::min(n, model.doc_n);
    auto scores = std::make_unique<ScoreArray>(queries.size(), columns);
    auto indices = std::make_unique<IndexArray>(queries.size(), columns);
    {
        NativeWork work;  // the consumer only copies into the arrays' memory
        model.get_topk(queries, n, [&](Count q, const double* best_scores, const Count* best_indices, Count size, bool) {
            // A larger size would write past the row, and a smaller one would leave unset values
            // visible to Python.
            if (size != columns)
                throw std::logic_error("a query ranked " + std::to_string(size) + " documents, not " +
                                       std::to_string(columns));
            std::copy(best_scores, best_scores + size, scores->row(q));
            // Each query fills its own row, so the order in which queries arrive does not matter.
            // The copy converts each Count to int64.
            std::copy(best_indices, best_indices + size, indices->row(q));
        });
    }
    return py::make_tuple(view(std::move(scores)), view(std::move(indices)));
}

}  // namespace tallyrank::module
