#pragma once
// Query results as arrays: the engine writes into memory that a Python object owns and
// exports through the buffer protocol, so that memoryview, numpy.asarray and other array
// libraries read it in place (no copy, no Python object per value).

#include <pybind11/pybind11.h>

#include "core/base.hpp"

namespace tallyrank::module {

namespace py = pybind11;

/// Registers the (private) classes that own the arrays' memory.
void register_result_arrays(py::module_& m);

/// A (queries, doc_n) float64 memoryview of every document's score per query: row q is
/// model.get_scores(queries)[q] bit for bit.
py::memoryview score_array(const Base& model, const Queries& queries);

/// (scores, indices) of model.get_topk(queries, n) as (queries, min(n, doc_n)) memoryviews of
/// float64 and int64.
py::tuple topk_arrays(const Base& model, const Queries& queries, Count n);

}  // namespace tallyrank::module
