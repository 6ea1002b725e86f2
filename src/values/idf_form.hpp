#pragma once
// The IDF form as Python sees it: the str "smoothed" (the default), "plus_one", "plain" or
// "rsj" (core/idf_form.hpp gives each formula).

#include <pybind11/pybind11.h>

#include <string>

#include "core/idf_form.hpp"

namespace tallyrank::values {

namespace py = pybind11;

/// The names by value of IdfForm.
inline constexpr const char* idf_form_names[idf_forms] = {"smoothed", "plus_one", "plain", "rsj"};

inline const char* idf_form_name(IdfForm form) { return idf_form_names[static_cast<std::uint8_t>(form)]; }

/// TypeError for a value that is not a str, ValueError for any other str.
inline IdfForm idf_form_from_python(py::handle value) {
    static const std::string expected = "\"smoothed\", \"plus_one\", \"plain\" or \"rsj\"";
    if (!py::isinstance<py::str>(value))
        throw py::type_error("idf_form must be a str, " + expected + ", not " +
                             py::type::of(value).attr("__name__").cast<std::string>());
    const std::string name = value.cast<std::string>();
    for (std::uint8_t i = 0; i < idf_forms; ++i)
        if (name == idf_form_names[i]) return static_cast<IdfForm>(i);
    throw py::value_error("idf_form must be " + expected + ", not " + py::repr(value).cast<std::string>());
}

}  // namespace tallyrank::values
