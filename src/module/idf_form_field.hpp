#pragma once
// The IDF-form choice of the models that take Base's IDF (takes_idf_form): given to their
// constructor or set_model as the keyword-only argument `idf_form` (values/idf_form.hpp
// reads it), read and assigned as the attribute of that name, and kept by model files under
// that key when it is not the default.

#include <pybind11/pybind11.h>

#include "core/base.hpp"
#include "core/idf_form.hpp"
#include "values/idf_form.hpp"

namespace tallyrank::module {

namespace py = pybind11;
using values::idf_form_from_python;
using values::idf_form_name;

/// The form a set_model builds under: `value`, or when it is None the object's own
/// (`current`). The new model keeps it.
inline IdfForm chosen_idf_form(const Base& current, py::handle value) {
    return value.is_none() ? current.idf_form : idf_form_from_python(value);
}

/// The keyword-only argument of set_model.
inline py::arg_v idf_form_arg() { return py::arg("idf_form") = py::none(); }

}  // namespace tallyrank::module
