#include <pybind11/stl.h>

#include <cstdint>

#include "models/bm25t.hpp"
#include "module/model_file_rows.hpp"
#include "module/registration.hpp"

namespace tallyrank::module {

// max_iter is a std::uint32_t everywhere, so the binding refuses a negative value or one
// of 2^32 or more with TypeError, as an argument and as an attribute.
void register_bm25t(py::module_& m) {
    py::class_<BM25T, Base>(m, "BM25T")
        .def(py::init<>())
        .def("set_tf", &BM25T::set_tf, "Set term frequency values", py::arg("k"), py::arg("b"), py::arg("eps"),
             py::arg("max_iter"))
        .def("compute_optimal_k", &BM25T::compute_optimal_k, "Compute the optimal k", py::arg("word"),
             py::arg("k"), py::arg("sum_log_c"), py::arg("eps"), py::arg("max_iter"))
        .def("set_model", &BM25T::set_model, "Set a BM25T model", py::arg("corpus"), py::arg("k") = 1.5,
             py::arg("b") = 0.75, py::arg("eps") = 0.05, py::arg("max_iter") = std::uint32_t{100})
        .def("save_model", save_model_row<BM25T>(), "Save a BM25T model", py::arg("filepath"))
        .def("load_model", load_model_row<BM25T>(), "Load a BM25T model", py::arg("filepath"))
        .def_readwrite("k", &BM25T::k)
        .def_readwrite("b", &BM25T::b)
        .def_readwrite("eps", &BM25T::eps)
        .def_readwrite("max_iter", &BM25T::max_iter)
        .def_readwrite("optk_set", &BM25T::optk_set);
}

}  // namespace tallyrank::module
