/*
 * Exposes BM11 and BM15 to Python through one template, instantiated once per class. Each run
 * creates a pybind11 class derived from ModelObject, adds its constructor and the rows for tuning,
 * building, saving and loading, then passes it to bind_contents. ModelObject must be registered
 * with pybind11 first, since creating a class with an unknown base throws.
 */
#include <string>

#include "models/bm11.hpp"
#include "models/bm15.hpp"
#include "module/constructor.hpp"
#include "module/fields.hpp"
#include "module/model_rows.hpp"
#include "module/registration.hpp"

namespace tallyrank::module {
namespace {

// BM11 and BM15 have the same rows; only the class name differs, in the name and in
// the documentation strings.
template <class Model>
void register_saturation_only(py::module_& m, const char* name) {
    // These strings are locals handed over as c_str(). That is enough because pybind11 copies a
    // docstring while def runs, so they need to live only until the chain below ends.
    const std::string set_doc = std::string("Set a ") + name + " model";
    const std::string save_doc = std::string("Save a ") + name + " model";
    const std::string load_doc = std::string("Load a ") + name + " model";
    py::class_<Object<Model>, ModelObject> cls(m, name);
    def_constructor(cls);
    cls.def("set_tf", change_row<Object<Model>>("set_tf", &Model::set_tf), "Set term frequency values", py::arg("k"))
        .def("set_model", set_model_row<Model, double>(), set_doc.c_str(), py::arg("corpus"), py::arg("k") = 1.5,
             py::kw_only(), term_frequency_arg(), idf_form_arg())
        .def("save_model", save_model_row<Object<Model>>(), save_doc.c_str(), py::arg("filepath"))
        .def("load_model", load_model_row<Object<Model>>(), load_doc.c_str(), py::arg("filepath"));
    bind_contents<Model>(cls);
}

}  // namespace

void register_bm11(py::module_& m) { register_saturation_only<BM11>(m, "BM11"); }

void register_bm15(py::module_& m) { register_saturation_only<BM15>(m, "BM15"); }

}  // namespace tallyrank::module
