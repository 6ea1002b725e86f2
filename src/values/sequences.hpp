#pragma once
// Walking Python sequences and dicts for a conversion: refused values raise TypeError naming
// what was expected.

#include <pybind11/pybind11.h>

#include <string>

namespace tallyrank::values {

namespace py = pybind11;

[[noreturn]] inline void refuse(const char* what, const char* expected, py::handle value) {
    throw py::type_error(std::string(what) + " must be " + expected + ", not " +
                         py::type::of(value).attr("__name__").cast<std::string>());
}

inline bool is_token_sequence(py::handle value) {
    return PySequence_Check(value.ptr()) && !PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr()) &&
           !PyByteArray_Check(value.ptr());
}

// The items of a sequence (lists and tuples without a copy).
inline py::object fast_sequence(py::handle value, const char* what, const char* expected) {
    if (!is_token_sequence(value)) refuse(what, expected, value);
    PyObject* fast = PySequence_Fast(value.ptr(), "");
    if (fast == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(fast);
}

// f(item) for each item of a sequence. Converting an item may run Python code (a
// __float__, a document's __iter__) that changes the very list being walked, so the size
// is read again at every step and each item is held while f uses it.
template <class F>
void for_each_item(py::handle value, const char* what, const char* expected, F&& f) {
    py::object items = fast_sequence(value, what, expected);
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.ptr()); ++i)
        f(py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(items.ptr(), i)));
}

// f(key, value) for each entry of a dict, both held while f uses them, for the same reason.
template <class F>
void for_each_entry(py::handle value, const char* what, const char* expected, F&& f) {
    if (!PyDict_Check(value.ptr())) refuse(what, expected, value);
    for (auto item : py::reinterpret_borrow<py::dict>(value))
        f(py::reinterpret_borrow<py::object>(item.first), py::reinterpret_borrow<py::object>(item.second));
}


}  // namespace tallyrank::values
