#pragma once
// One registration function per class area, called by the module's init function in
// this order.

#include <pybind11/pybind11.h>

namespace tallyrank::module {

namespace py = pybind11;

class ModelObject;

void register_base(py::module_& m);
void register_tfidf(py::module_& m);
void register_bm25(py::module_& m);
void register_bm11(py::module_& m);
void register_bm15(py::module_& m);
void register_bm25l(py::module_& m);
void register_bm25plus(py::module_& m);
void register_bm25t(py::module_& m);
void register_bm25f(py::module_& m);
/// load_index and IndexFileError.
void register_index(py::module_& m);
/// save_index and pickling through the index file, for every class.
void def_index_rows(py::class_<ModelObject>& cls);
/// After every class: the submodule _shards, whose functions build a shard of a collection.
void register_shards(py::module_& m);

}  // namespace tallyrank::module
