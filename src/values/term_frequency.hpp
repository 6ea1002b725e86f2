#pragma once
// The term-frequency choice as Python sees it: the str "presence" (the default) or "count".

#include <pybind11/pybind11.h>

#include <string>

#include "core/term_frequency.hpp"

namespace tallyrank::values {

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

}  // namespace tallyrank::values
