/*
 * Binds ModelObject to Python as the class Base. A row turns its Python arguments into native
 * values while it holds the interpreter lock, since that may run Python code, then works on a
 * state kept alive by a shared pointer and hands the result back. Rows that change the model
 * publish a new state through ModelObject and leave the one being read untouched. init counts
 * against the object's own vocabulary, so it may have to repeat the count.
 */
#include <pybind11/stl.h>

#include "core/base.hpp"
#include "core/ranking.hpp"
#include "module/chosen_documents.hpp"
#include "module/constructor.hpp"
#include "module/conversions.hpp"
#include "module/fields.hpp"
#include "module/interrupts.hpp"
#include "module/model_object.hpp"
#include "module/model_rows.hpp"
#include "module/registration.hpp"
#include "module/result_arrays.hpp"
#include "persist/corpus_file.hpp"

namespace tallyrank::module {

void register_base(py::module_& m) {
    py::class_<ModelObject> cls(m, "Base");
    def_constructor(cls);
    cls.def(
           "init",
           [](ModelObject& self, py::handle corpus) {
               // Counted over the object's vocabulary, which the count extends: counted
               // again if the vocabulary changed meanwhile.
               converting_change("init", [&] {
                   const ModelObject::Snapshot started = self.snapshot();
                   // count_corpus takes the vocabulary by value, so the count extends a copy and
                   // the published state stays as it is; a repeated attempt counts again from a
                   // new snapshot.
                   auto counted = std::make_shared<CountedCorpus>(count_corpus(corpus, started.state->terms));
                   // nullptr because counted brings its own vocabulary: the corpus goes into a
                   // copy of the current state, so a parameter changed during the count is not
                   // lost.
                   return self.change_from("init", started, nullptr,
                                           [&](Base& model) { model.init(std::move(*counted)); });
               });
           },
           "Initialize the corpus", py::arg("corpus"))
        .def("set_idf", change_row<ModelObject>("set_idf", &Base::set_idf), "Calculate the IDF values")
        .def(
            "get_scores",
            [](const ModelObject& self, py::handle queries) {
                const Queries converted = queries_from_python(queries);
                // Taken after the conversion, so a change made by Python code it ran is seen.
                // Holding the pointer keeps the state alive while other threads publish newer
                // ones.
                const auto model = self.state();
                std::vector<ScoreList> scores;
                {
                    // The block ends before the lists are built, because making Python objects
                    // needs the interpreter lock back.
                    NativeWork work;
                    scores = model->get_scores(converted);
                }
                return score_lists_to_python(std::move(scores));
            },
            "Get scores for queries", py::arg("queries"))
        .def(
            "get_topk",
            [](const ModelObject& self, py::handle queries, Count n) {
                // The tokens are looked up in the state the call ranks with, taken first.
                const auto model = self.state();
                // The ids have a meaning in model->terms alone. Fetching the state again for the
                // ranking could pair them with a vocabulary that numbers its terms differently.
                const TermQueries converted = term_ids_from_python(queries, model->terms);
                return topk_to_python(*model, converted, n);
            },
            "Get top-k scores and indices", py::arg("queries"), py::arg("n") = Count{5})
        .def(
            "get_scores_array",
            [](const ModelObject& self, py::handle queries) {
                const Queries converted = queries_from_python(queries);
                // These queries are converted without a vocabulary, so the state can be taken
                // afterwards; the temporary pointer holds it until the full expression ends.
                return score_array(*self.state(), converted);
            },
            "Get scores for queries as a (queries, documents) float64 array", py::arg("queries"))
        .def(
            "get_topk_arrays",
            [](const ModelObject& self, py::handle queries, Count n) {
                const Queries converted = queries_from_python(queries);
                return topk_arrays(*self.state(), converted, n);
            },
            "Get top-k scores and indices as (queries, k) float64 and int64 arrays", py::arg("queries"),
            py::arg("n") = Count{5})
        .def(
            "get_topk_docs",
            [](const ModelObject& self, py::handle queries, py::handle docs, Count n) {
                require_documents(docs);  // before any ranking work
                return chosen_documents(docs, topk_indices(*self.state(), queries_from_python(queries), n));
            },
            "Get top-k documents", py::arg("queries"), py::arg("docs"), py::arg("n") = Count{5})
        .def(
            "save_corpus",
            [](const ModelObject&, const py::object& filepath, const std::vector<std::string>& corpus) {
                // The corpus arrives already copied into strings by pybind11/stl.h, so an element
                // that cannot be converted raises TypeError before this body runs.
                persist::save_corpus(filepath, corpus);
            },
            "Save a corpus", py::arg("filepath"), py::arg("corpus"))
        .def(
            "load_corpus", [](const ModelObject&, const py::object& filepath) { return persist::load_corpus(filepath); },
            "Load a corpus", py::arg("filepath"))
        .def("set_tf", change_row<ModelObject>("set_tf", &Base::set_tf), "Set term frequency values", py::arg("k"), py::arg("b"))
        .def(
            "set_model",
            [](ModelObject& self, py::handle corpus, double k, double b) {
                // A fresh vocabulary ties the count to no snapshot, so nothing has to be compared
                // or repeated. It is done ahead of the change, which runs without the interpreter
                // lock.
                auto counted = std::make_shared<CountedCorpus>(count_corpus(corpus, Vocabulary{}));
                // true raises the vocabulary version, so an init that was counting meanwhile fails
                // its comparison and counts again.
                self.change("set_model", [&](Base& model) { model.set_model(std::move(*counted), k, b); }, true);
            },
            "Set a model", py::arg("corpus"), py::arg("k"), py::arg("b"))
        .def("save_model", save_model_row<ModelObject>(), "Save a model", py::arg("filepath"))
        .def("load_model", load_model_row<ModelObject>(), "Load a model", py::arg("filepath"));
    def_index_rows(cls);
    bind_base_contents(cls);
}

}  // namespace tallyrank::module
