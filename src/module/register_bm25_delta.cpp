/*
 * Exposes BM25L and BM25Plus to Python through one template that takes the class as its parameter
 * and the Python name as its argument. Both get the same three tuning arguments and the same
 * defaults, so a change to a row here reaches both classes. ModelObject must be registered with
 * pybind11 beforehand.
 */
#include <string>

#include "models/bm25l.hpp"
#include "models/bm25plus.hpp"
#include "module/constructor.hpp"
#include "module/fields.hpp"
#include "module/model_rows.hpp"
#include "module/registration.hpp"

namespace tallyrank::module {
namespace {

// BM25L and BM25Plus have the same rows; only the class name differs, in the name and in
// the documentation strings.
template <class Model>
void register_shifted(py::module_& m, const char* name) {
    const std::string set_doc = std::string("Set a ") + name + " model";
    const std::string save_doc = std::string("Save a ") + name + " model";
    const std::string load_doc = std::string("Load a ") + name + " model";
    py::class_<Object<Model>, ModelObject> cls(m, name);
    def_constructor(cls);
    // The three doubles given to set_model_row stand for k, b and delta in that order. As they
    // share one type, swapped names would still compile and send a keyword's value to the wrong
    // parameter.
    cls.def("set_tf", change_row<Object<Model>>("set_tf", &Model::set_tf), "Set term frequency values", py::arg("k"), py::arg("b"), py::arg("delta"))
        .def("set_model", set_model_row<Model, double, double, double>(), set_doc.c_str(), py::arg("corpus"),
             py::arg("k") = 1.5, py::arg("b") = 0.75, py::arg("delta") = 1.0, py::kw_only(),
             term_frequency_arg(), idf_form_arg())
        .def("save_model", save_model_row<Object<Model>>(), save_doc.c_str(), py::arg("filepath"))
        .def("load_model", load_model_row<Object<Model>>(), load_doc.c_str(), py::arg("filepath"));
    bind_contents<Model>(cls);
}

}  // namespace

void register_bm25l(py::module_& m) { register_shifted<BM25L>(m, "BM25L"); }

void register_bm25plus(py::module_& m) { register_shifted<BM25Plus>(m, "BM25Plus"); }

}  // namespace tallyrank::module
