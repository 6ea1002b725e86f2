/*
 * Exposes TFIDF to Python as a class derived from ModelObject, which must already be registered
 * with pybind11.
 */
#include "models/tfidf.hpp"
#include "module/constructor.hpp"
#include "module/fields.hpp"
#include "module/model_rows.hpp"
#include "module/registration.hpp"

namespace tallyrank::module {

void register_tfidf(py::module_& m) {
    py::class_<Object<TFIDF>, ModelObject> cls(m, "TFIDF");
    def_constructor(cls);
    // Neither set_tf nor set_idf takes an argument from Python, as this model has no tuning
    // numbers. For the same reason set_model lists no value types after TFIDF, and everything
    // behind the corpus is keyword-only.
    cls.def("set_tf", change_row<Object<TFIDF>>("set_tf", &TFIDF::set_tf), "Set term frequency values")
        .def("set_idf", change_row<Object<TFIDF>>("set_idf", &TFIDF::set_idf), "Calculate the IDF values")
        .def("set_model", set_model_row<TFIDF>(), "Set a TF-IDF model", py::arg("corpus"), py::kw_only(),
             term_frequency_arg())
        .def("save_model", save_model_row<Object<TFIDF>>(), "Save a TF-IDF model", py::arg("filepath"))
        .def("load_model", load_model_row<Object<TFIDF>>(), "Load a TF-IDF model", py::arg("filepath"));
    bind_contents<TFIDF>(cls);
}

}  // namespace tallyrank::module
