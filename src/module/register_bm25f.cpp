#include <pybind11/stl.h>

#include <map>
#include <string>
#include <vector>

#include "core/ranking.hpp"
#include "models/bm25f.hpp"
#include "module/registration.hpp"
#include "module/model_file_rows.hpp"

namespace tallyrank::module {
namespace {

// A document held by the caller as named strings (for instance its field texts).
using DictDocument = std::map<std::string, std::string>;

}  // namespace

void register_bm25f(py::module_& m) {
    py::class_<BM25F, Base>(m, "BM25F")
        .def(py::init<>())
        .def("set_tf", &BM25F::set_tf, "Set term frequency values", py::arg("field_n"), py::arg("k"), py::arg("b"),
             py::arg("w"))
        .def("set_idf", &BM25F::set_idf, "Calculate the IDF values")
        .def("set_model", &BM25F::set_model, "Set a BM25F model", py::arg("corpus"), py::arg("k") = 1.5,
             py::arg("b") = std::vector<double>{0.75, 0.75}, py::arg("w") = std::vector<double>{3.0, 1.0})
        .def("save_model", save_model_row<BM25F>(), "Save a BM25F model", py::arg("filepath"))
        .def("load_model", load_model_row<BM25F>(), "Load a BM25F model", py::arg("filepath"))
        .def(
            "get_topk_docs",
            [](const BM25F& self, const Queries& queries, const std::vector<DictDocument>& docs, Count n) {
                return pick(docs, self.get_topk(queries, n).second);
            },
            "Get top-k documents", py::arg("queries"), py::arg("docs"), py::arg("n") = Count{5})
        .def_readwrite("k", &BM25F::k)
        .def_readwrite("b", &BM25F::b)
        .def_readwrite("w", &BM25F::w)
        .def_readwrite("field_avgdl", &BM25F::field_avgdl)
        .def_readwrite("field_dl", &BM25F::field_dl)
        .def_readwrite("total_df", &BM25F::total_df)
        .def_readwrite("field_freq", &BM25F::field_freq);
}

}  // namespace tallyrank::module
