#include <pybind11/stl.h>

#include "core/base.hpp"
#include "core/ranking.hpp"
#include "module/registration.hpp"
#include "persist/corpus_file.hpp"
#include "persist/model_files.hpp"

namespace tallyrank::module {

void register_base(py::module_& m) {
    py::class_<Base>(m, "Base")
        .def(py::init<>())
        .def("init", &Base::init, "Initialize the corpus", py::arg("corpus"))
        .def("set_idf", &Base::set_idf, "Calculate the IDF values")
        .def("get_scores", &Base::get_scores, "Get scores for queries", py::arg("queries"))
        .def("get_topk", &Base::get_topk, "Get top-k scores and indices", py::arg("queries"),
             py::arg("n") = Count{5})
        .def(
            "get_topk_docs",
            [](const Base& self, const Queries& queries, const std::vector<std::string>& docs, Count n) {
                return pick(docs, self.get_topk(queries, n).second);
            },
            "Get top-k documents", py::arg("queries"), py::arg("docs"), py::arg("n") = Count{5})
        .def(
            "save_corpus",
            [](const Base&, const py::object& filepath, const std::vector<std::string>& corpus) {
                persist::save_corpus(filepath, corpus);
            },
            "Save a corpus", py::arg("filepath"), py::arg("corpus"))
        .def(
            "load_corpus", [](const Base&, const py::object& filepath) { return persist::load_corpus(filepath); },
            "Load a corpus", py::arg("filepath"))
        .def("set_tf", &Base::set_tf, "Set term frequency values", py::arg("k"), py::arg("b"))
        .def("set_model", &Base::set_model, "Set a model", py::arg("corpus"), py::arg("k"), py::arg("b"))
        .def("save_model", &persist::save_model, "Save a model", py::arg("filepath"))
        .def("load_model", &persist::load_model, "Load a model", py::arg("filepath"))
        .def_readwrite("doc_n", &Base::doc_n)
        .def_readwrite("avgdl", &Base::avgdl)
        .def_readwrite("dl", &Base::dl)
        .def_readwrite("df", &Base::df)
        .def_readwrite("idf", &Base::idf)
        .def_readwrite("tf", &Base::tf)
        .def_readwrite("freq", &Base::freq);
}

}  // namespace tallyrank::module
