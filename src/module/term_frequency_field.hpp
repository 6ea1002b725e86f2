#pragma once
// The term-frequency choice as Python sees it: the str "presence" (the default) or "count",
// read and assigned as the attribute `term_frequency`, given to a constructor or to
// set_model as the keyword-only argument of that name, and kept by model files under that
// key when it is not the default.

#include <pybind11/pybind11.h>

#include <string>

#include "core/term_frequency.hpp"
#include "core/base.hpp"
#include "module/fields.hpp"

namespace tallyrank::module {

namespace py = pybind11;

inline const char* term_frequency_name(TermFrequency choice) {
    return choice == TermFrequency::count ? "count" : "presence";
}

/// TypeError for a value that is not a str, ValueError for any other str.
inline TermFrequency term_frequency_from_python(py::handle value) {
    if (!py::isinstance<py::str>(value))
        throw py::type_error("term_frequency must be a str, \"presence\" or \"count\", not " +
                             py::type::of(value).attr("__name__").cast<std::string>());
    const std::string name = value.cast<std::string>();
    if (name == "presence") return TermFrequency::presence;
    if (name == "count") return TermFrequency::count;
    throw py::value_error("term_frequency must be \"presence\" or \"count\", not " +
                          py::repr(value).cast<std::string>());
}

template <class Model>
Field<Model> term_frequency_field() {
    return {"term_frequency", [](const Model& m) { return py::object(py::str(term_frequency_name(m.term_frequency))); },
            [](Model&, py::handle value) -> std::function<void(Model&)> {
                return [choice = term_frequency_from_python(value)](Model& m) { m.term_frequency = choice; };
            }};
}

/// The choice a set_model builds under: `value`, or when it is None the object's own
/// (`current`). The new model keeps it.
inline TermFrequency chosen_term_frequency(const Base& current, py::handle value) {
    return value.is_none() ? current.term_frequency : term_frequency_from_python(value);
}

/// The keyword-only argument of set_model.
inline py::arg_v term_frequency_arg() { return py::arg("term_frequency") = py::none(); }

}  // namespace tallyrank::module
