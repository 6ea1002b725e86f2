#pragma once
// The term-frequency choice as an argument: given to a constructor or to set_model as the
// keyword-only argument `term_frequency` (values/term_frequency.hpp reads it), read and
// assigned as the attribute of that name, and kept by model files under that key when it is
// not the default.

#include <pybind11/pybind11.h>

#include "core/base.hpp"
#include "core/term_frequency.hpp"
#include "values/term_frequency.hpp"

namespace tallyrank::module {

namespace py = pybind11;
using values::term_frequency_from_python;
using values::term_frequency_name;

/// The choice a set_model builds under: `value`, or when it is None the object's own
/// (`current`). The new model keeps it.
inline TermFrequency chosen_term_frequency(const Base& current, py::handle value) {
    return value.is_none() ? current.term_frequency : term_frequency_from_python(value);
}

/// The keyword-only argument of set_model.
inline py::arg_v term_frequency_arg() { return py::arg("term_frequency") = py::none(); }

}  // namespace tallyrank::module
