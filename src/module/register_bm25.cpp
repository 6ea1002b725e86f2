#include <pybind11/stl.h>

#include "models/bm25.hpp"
#include "module/model_file_rows.hpp"
#include "module/registration.hpp"

namespace tallyrank::module {

void register_bm25(py::module_& m) {
    py::class_<BM25, Base>(m, "BM25")
        .def(py::init<>())
        .def("set_tf", &BM25::set_tf, "Set term frequency values", py::arg("k"), py::arg("b"))
        .def("set_model", &BM25::set_model, "Set a BM25 model", py::arg("corpus"), py::arg("k") = 1.5,
             py::arg("b") = 0.75)
        .def("save_model", save_model_row<BM25>(), "Save a BM25 model", py::arg("filepath"))
        .def("load_model", load_model_row<BM25>(), "Load a BM25 model", py::arg("filepath"))
        .def_readwrite("k", &BM25::k)
        .def_readwrite("b", &BM25::b);
}

}  // namespace tallyrank::module
