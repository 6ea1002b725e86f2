#pragma once
// Conversions between Python values and the core's tables, always by copy. Values that
// cannot be converted raise TypeError (py::type_error) naming what was expected.

#include <pybind11/pybind11.h>

#include <memory>
#include <string_view>
#include <vector>

#include "core/base.hpp"

namespace tallyrank::values {

namespace py = pybind11;

/// A new list of `size` empty slots (MemoryError when it cannot be had).
py::list new_list(std::size_t size);

/// The UTF-8 bytes of a str, or the bytes of a bytes or bytearray object; valid while
/// `token` lives.
std::string_view token_bytes(py::handle token, const char* what);

/// A new str decoded strictly from UTF-8 (UnicodeDecodeError otherwise).
py::str token_text(std::string_view bytes);

double float_from_python(py::handle value, const char* what);
Count count_from_python(py::handle value, const char* what);

/// A list of floats equal to `values` bit for bit.
py::list float_list(const std::vector<double>& values);
/// The same of the `size` values at `values`.
py::list float_list(const double* values, std::size_t size);

py::dict values_to_python(const Vocabulary& terms, const TermTable<double>& table);
TermTable<double> values_from_python(Vocabulary& terms, py::handle value, const char* what);

py::dict weights_to_python(const Vocabulary& terms, const WeightTable& table);
WeightTable weights_from_python(Vocabulary& terms, py::handle value, const char* what);

py::list counts_to_python(const Vocabulary& terms, const Postings& postings);
std::shared_ptr<const Postings> counts_from_python(Vocabulary& terms, py::handle value, const char* what);

// Per-field lists of the two tables above.
py::list values_list_to_python(const Vocabulary& terms, const std::vector<TermTable<double>>& tables);
std::vector<TermTable<double>> values_list_from_python(Vocabulary& terms, py::handle value, const char* what);
py::list counts_list_to_python(const Vocabulary& terms, const std::vector<std::shared_ptr<const Postings>>& fields);
std::vector<std::shared_ptr<const Postings>> counts_list_from_python(Vocabulary& terms, py::handle value,
                                                                     const char* what);

}  // namespace tallyrank::values
