#include <pybind11/stl.h>

#include "core/base.hpp"
#include "core/ranking.hpp"
#include "module/constructor.hpp"
#include "module/conversions.hpp"
#include "module/fields.hpp"
#include "module/registration.hpp"
#include "module/term_frequency_field.hpp"
#include "persist/corpus_file.hpp"
#include "persist/model_files.hpp"

namespace tallyrank::module {

void register_base(py::module_& m) {
    py::class_<Base> cls(m, "Base");
    def_constructor(cls);
    cls.def(
            "init", [](Base& self, py::handle corpus) { self.init(count_corpus(corpus, self.terms)); },
            "Initialize the corpus", py::arg("corpus"))
        .def("set_idf", &Base::set_idf, "Calculate the IDF values")
        .def(
            "get_scores",
            [](const Base& self, py::handle queries) {
                return score_lists_to_python(self.get_scores(queries_from_python(queries)));
            },
            "Get scores for queries", py::arg("queries"))
        .def(
            "get_topk",
            [](const Base& self, py::handle queries, Count n) {
                return topk_to_python(self, queries_from_python(queries), n);
            },
            "Get top-k scores and indices", py::arg("queries"), py::arg("n") = Count{5})
        .def(
            "get_topk_docs",
            [](const Base& self, py::handle queries, const std::vector<std::string>& docs, Count n) {
                return pick(docs, self.get_topk(queries_from_python(queries), n).second);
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
        .def(
            "set_model",
            [](Base& self, py::handle corpus, double k, double b) { self.set_model(count_corpus(corpus, Vocabulary{}), k, b); },
            "Set a model", py::arg("corpus"), py::arg("k"), py::arg("b"))
        .def("save_model", &persist::save_model, "Save a model", py::arg("filepath"))
        .def("load_model", &persist::load_model, "Load a model", py::arg("filepath"));
    bind(cls, doc_n_field<Base>());
    bind(cls, avgdl_field<Base>());
    bind(cls, dl_field<Base>());
    bind(cls, values_field<Base>("df", &Base::df));
    bind(cls, values_field<Base>("idf", &Base::idf));
    bind(cls, weights_field<Base>());
    bind(cls, counts_field<Base>());
    bind(cls, term_frequency_field<Base>());
}

}  // namespace tallyrank::module
