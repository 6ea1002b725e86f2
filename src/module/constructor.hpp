#pragma once
// The constructor of every class: no arguments; a TypeError, not an abort, when a class's
// __init__ is handed an object of another class.

#include <pybind11/pybind11.h>

#include <algorithm>
#include <string>

namespace tallyrank::module {

namespace py = pybind11;

/// pybind11's constructor looks up the C++ value of its own class in `self` before it
/// handles any error, and aborts the interpreter when `self` does not hold one: a BM25
/// object holds one value, registered as BM25, so Base.__init__(BM25()) used to abort.
/// __init__ is therefore a check that raises TypeError in that case and otherwise calls
/// the constructor, which makes the value (or, on an object already made, does nothing).
template <class Class>
void def_constructor(Class& cls) {
    cls.def(py::init<>());
    py::object construct = cls.attr("__init__");
    const py::detail::type_info* own = py::detail::get_type_info(typeid(typename Class::type));
    const std::string name = cls.attr("__name__").template cast<std::string>();
    cls.attr("__init__") = py::cpp_function(
        [construct, own, name](py::handle self, const py::args& args, const py::kwargs& kwargs) {
            const auto& held = py::detail::all_type_info(Py_TYPE(self.ptr()));
            if (std::find(held.begin(), held.end(), own) == held.end())
                throw py::type_error(name + ".__init__() cannot initialise a " +
                                     py::type::of(self).attr("__name__").cast<std::string>() + " object");
            return construct(self, *args, **kwargs);
        },
        py::is_method(cls));
}

}  // namespace tallyrank::module
