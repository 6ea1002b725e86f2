#pragma once
// The constructor of every class: no arguments; the C++ value is made by __new__, and a
// TypeError, not an abort, answers an __init__ or __new__ given an object of another class.

#include <pybind11/pybind11.h>

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>

#include "models/contents.hpp"
#include "module/idf_form_field.hpp"
#include "module/model_object.hpp"
#include "module/term_frequency_field.hpp"

namespace tallyrank::module {

namespace py = pybind11;

/// The model an object of class Made holds from the start: Base for Base's own objects.
template <class Made>
struct HeldModel {
    using type = Base;
};
template <class Model>
struct HeldModel<Object<Model>> {
    using type = Model;
};

/// Two traps of pybind11's constructors, closed for `cls`:
///  - the constructor looks up the C++ value of its own class in `self` before it handles
///    any error, and aborts the interpreter when `self` does not hold one: a BM25 object
///    holds one value, registered as BM25, so Base.__init__(BM25()) aborted. __init__ is
///    therefore a check that raises TypeError in that case and otherwise calls the
///    constructor (which, on an object already made, does nothing);
///  - an object made by Cls.__new__(Cls) alone holds no C++ value, and a method called on
///    it would run on uninitialised memory. __new__ therefore makes the value at once,
///    through that checked __init__ and with the call's arguments, so that wrong arguments
///    still raise TypeError; the __init__ that follows finds the object made.
///
/// The constructor takes the optional keyword-only argument `term_frequency`, and for the
/// models that take Base's IDF also `idf_form`; both are checked before anything is made.
template <class Class>
void def_constructor(Class& cls) {
    using Made = typename Class::type;
    cls.def(py::init<>());
    if constexpr (!takes_idf_form<typename HeldModel<Made>::type>) {
        cls.def(py::init([](py::handle term_frequency) {
                    const TermFrequency choice = term_frequency_from_python(term_frequency);
                    auto made = std::make_unique<Made>();
                    made->change("__init__", [&](Base& m) { m.term_frequency = choice; });
                    return made;
                }),
                py::kw_only(), py::arg("term_frequency"));
    } else {
        cls.def(py::init([](py::handle term_frequency, py::handle idf_form) {
                    const TermFrequency choice = term_frequency_from_python(term_frequency);
                    const IdfForm form = idf_form_from_python(idf_form);
                    auto made = std::make_unique<Made>();
                    made->change("__init__", [&](Base& m) {
                        m.term_frequency = choice;
                        m.idf_form = form;
                    });
                    return made;
                }),
                py::kw_only(), py::arg("term_frequency") = py::str("presence"),
                py::arg("idf_form") = py::str("smoothed"));
    }
    py::object construct = cls.attr("__init__");
    const py::detail::type_info* own = py::detail::get_type_info(typeid(typename Class::type));
    const std::string name = cls.attr("__name__").template cast<std::string>();
    py::object checked_init = py::cpp_function(
        [construct, own, name](py::handle self, const py::args& args, const py::kwargs& kwargs) {
            const auto& held = py::detail::all_type_info(Py_TYPE(self.ptr()));
            if (std::find(held.begin(), held.end(), own) == held.end())
                throw py::type_error(name + ".__init__() cannot initialise a " +
                                     py::type::of(self).attr("__name__").cast<std::string>() + " object");
            return construct(self, *args, **kwargs);
        },
        py::is_method(cls));
    // pybind11's own allocator (that of its common base class): the one inherited from
    // Base has already been replaced.
    py::object allocate = py::handle(py::detail::get_internals().instance_base).attr("__new__");
    cls.attr("__init__") = checked_init;
    cls.attr("__new__") = py::staticmethod(py::cpp_function(
        [allocate, checked_init](py::handle type, const py::args& args, const py::kwargs& kwargs) {
            py::object self = allocate(type);
            checked_init(self, *args, **kwargs);
            return self;
        }));
}

}  // namespace tallyrank::module
