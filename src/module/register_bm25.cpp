/*
 * Exposes BM25 to Python as a class derived from ModelObject, which must already be registered
 * with pybind11.
 */
#include "models/bm25.hpp"
#include "module/constructor.hpp"
#include "module/fields.hpp"
#include "module/model_rows.hpp"
#include "module/registration.hpp"

namespace tallyrank::module {

void register_bm25(py::module_& m) {
    py::class_<Object<BM25>, ModelObject> cls(m, "BM25");
    def_constructor(cls);
    // Argument names attach by position, so k and b must follow the parameter order of the bound
    // function. set_tf has no defaults and needs both values, while set_model falls back to 1.5
    // and 0.75.
    cls.def("set_tf", change_row<Object<BM25>>("set_tf", &BM25::set_tf), "Set term frequency values", py::arg("k"), py::arg("b"))
        .def("set_model", set_model_row<BM25, double, double>(), "Set a BM25 model", py::arg("corpus"),
             py::arg("k") = 1.5, py::arg("b") = 0.75, py::kw_only(), term_frequency_arg(), idf_form_arg())
        .def("save_model", save_model_row<Object<BM25>>(), "Save a BM25 model", py::arg("filepath"))
        .def("load_model", load_model_row<Object<BM25>>(), "Load a BM25 model", py::arg("filepath"));
    bind_contents<BM25>(cls);
}

}  // namespace tallyrank::module
