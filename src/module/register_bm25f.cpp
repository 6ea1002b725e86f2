/*
 * Exposes BM25F to Python, with a set_model written out here because its corpus is counted into
 * fields and b and w are lists. A call settles the term-frequency choice, counts the corpus, and
 * only then asks the object to replace its state with a newly built model. The pybind11 STL header
 * supplies the conversion between Python lists and std::vector, for the arguments and for their
 * defaults.
 */
#include <pybind11/stl.h>

#include <vector>

#include "models/bm25f.hpp"
#include "module/constructor.hpp"
#include "module/fields.hpp"
#include "module/model_rows.hpp"
#include "module/registration.hpp"

namespace tallyrank::module {

void register_bm25f(py::module_& m) {
    py::class_<Object<BM25F>, ModelObject> cls(m, "BM25F");
    def_constructor(cls);
    cls.def("set_tf", change_row<Object<BM25F>>("set_tf", &BM25F::set_tf), "Set term frequency values", py::arg("field_n"), py::arg("k"), py::arg("b"),
             py::arg("w"))
        .def("set_idf", change_row<Object<BM25F>>("set_idf", &BM25F::set_idf), "Calculate the IDF values")
        .def(
            "set_model",
            [](Object<BM25F>& self, py::handle corpus, double k, std::vector<double> b, std::vector<double> w,
               py::handle term_frequency) {
                // Read from the present state before it is replaced, so that an omitted
                // term_frequency carries over to the new model.
                const TermFrequency choice = chosen_term_frequency(*self.state(), term_frequency);
                FieldedCorpus fields = count_fields(corpus);
                // The callable moves fields, b and w into the model, so it can do its work only
                // once.
                self.replace("set_model", [&] {
                    auto model = std::make_shared<BM25F>();
                    model->term_frequency = choice;
                    model->set_model(std::move(fields), k, std::move(b), std::move(w));
                    return model;
                });
            },
            "Set a BM25F model", py::arg("corpus"), py::arg("k") = 1.5,
            py::arg("b") = std::vector<double>{0.75, 0.75}, py::arg("w") = std::vector<double>{3.0, 1.0},
            py::kw_only(), term_frequency_arg())
        .def("save_model", save_model_row<Object<BM25F>>(), "Save a BM25F model", py::arg("filepath"))
        .def("load_model", load_model_row<Object<BM25F>>(), "Load a BM25F model", py::arg("filepath"));
    bind_contents<BM25F>(cls);
}

}  // namespace tallyrank::module
