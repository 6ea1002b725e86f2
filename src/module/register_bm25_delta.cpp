#include <pybind11/stl.h>

#include "models/bm25l.hpp"
#include "models/bm25plus.hpp"
#include "module/registration.hpp"
#include "persist/model_files.hpp"

namespace tallyrank::module {
namespace {

// BM25L and BM25Plus take the same parameters and differ only in their formula and strings.
template <class DeltaModel>
void register_delta_model(py::module_& m, const char* name, const char* set_model_doc, const char* save_doc,
                          const char* load_doc) {
    py::class_<DeltaModel, Base>(m, name)
        .def(py::init<>())
        .def("set_tf", &DeltaModel::set_tf, "Set term frequency values", py::arg("k"), py::arg("b"),
             py::arg("delta"))
        .def("set_model", &DeltaModel::set_model, set_model_doc, py::arg("corpus"), py::arg("k") = 1.5,
             py::arg("b") = 0.75, py::arg("delta") = 1.0)
        .def("save_model", &persist::save_model, save_doc, py::arg("filepath"))
        .def("load_model", &persist::load_model, load_doc, py::arg("filepath"))
        .def_readwrite("k", &DeltaModel::k)
        .def_readwrite("b", &DeltaModel::b)
        .def_readwrite("delta", &DeltaModel::delta);
}

}  // namespace

void register_bm25l(py::module_& m) {
    register_delta_model<BM25L>(m, "BM25L", "Set a BM25L model", "Save a BM25L model", "Load a BM25L model");
}

void register_bm25plus(py::module_& m) {
    register_delta_model<BM25Plus>(m, "BM25Plus", "Set a BM25Plus model", "Save a BM25Plus model",
                                   "Load a BM25Plus model");
}

}  // namespace tallyrank::module
