#include <pybind11/stl.h>

#include "models/tfidf.hpp"
#include "module/model_file_rows.hpp"
#include "module/registration.hpp"

namespace tallyrank::module {

void register_tfidf(py::module_& m) {
    py::class_<TFIDF, Base>(m, "TFIDF")
        .def(py::init<>())
        .def("set_tf", &TFIDF::set_tf, "Set term frequency values")
        .def("set_idf", &TFIDF::set_idf, "Calculate the IDF values")
        .def("set_model", &TFIDF::set_model, "Set a TF-IDF model", py::arg("corpus"))
        .def("save_model", save_model_row<TFIDF>(), "Save a TF-IDF model", py::arg("filepath"))
        .def("load_model", load_model_row<TFIDF>(), "Load a TF-IDF model", py::arg("filepath"));
}

}  // namespace tallyrank::module
