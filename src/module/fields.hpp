#pragma once
// The fields of a model as Python sees them: a name, the Python type it reads as, and a
// conversion each way. The same fields serve the read-write attributes (where a value that
// cannot be converted raises TypeError) and the model files.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <functional>
#include <string>
#include <type_traits>

#include "module/conversions.hpp"
#include "module/model_object.hpp"

namespace tallyrank::module {

template <class Model>
struct Field {
    const char* name;
    std::function<py::object(const Model&)> get;
    /// Converts a Python value (raising TypeError) into an action that stores it; the
    /// action cannot fail. Conversion may enter new terms into the model's vocabulary.
    std::function<std::function<void(Model&)>(Model&, py::handle)> convert;
    /// Whether the value is keyed by terms: its conversion then reads (and may extend) the
    /// vocabulary of the Model it is given; other fields' conversions read nothing of it.
    bool keyed_by_terms = false;
};

/// A field converted by the binding library's standard casters (numbers, lists of numbers).
template <class Model, class T, class Owner>
Field<Model> plain_field(const char* name, T Owner::*member, const char* python_type) {
    static_assert(std::is_base_of_v<Owner, Model>);
    return {name, [member](const Model& m) { return py::cast(m.*member); },
            [member, name, python_type](Model&, py::handle value) -> std::function<void(Model&)> {
                py::detail::make_caster<T> caster;
                if (!caster.load(value, true))
                    throw py::type_error(std::string(name) + " must be " + python_type + ", not " +
                                         py::type::of(value).attr("__name__").cast<std::string>());
                return [member, v = py::detail::cast_op<T>(std::move(caster))](Model& m) mutable {
                    m.*member = std::move(v);
                };
            }};
}

/// A term-keyed table of floats (dict[str, float]).
template <class Model, class Owner>
Field<Model> values_field(const char* name, TermTable<double> Owner::*member) {
    static_assert(std::is_base_of_v<Owner, Model>);
    return {name, [member](const Model& m) { return py::object(values_to_python(m.terms, m.*member)); },
            [member, name](Model& m, py::handle value) -> std::function<void(Model&)> {
                return [member, v = values_from_python(m.terms, value, name)](Model& m) mutable { m.*member = std::move(v); };
            },
            true};
}

/// The weight table (dict[str, list[float]]).
template <class Model>
Field<Model> weights_field() {
    return {"tf", [](const Model& m) { return py::object(weights_to_python(m.terms, m.tf)); },
            [](Model& m, py::handle value) -> std::function<void(Model&)> {
                return [v = weights_from_python(m.terms, value, "tf")](Model& m) mutable { m.tf = std::move(v); };
            },
            true};
}

/// Per-document term counts (list[dict[str, int]]).
template <class Model>
Field<Model> counts_field() {
    return {"freq", [](const Model& m) { return py::object(counts_to_python(m.terms, *m.freq)); },
            [](Model& m, py::handle value) -> std::function<void(Model&)> {
                return [v = counts_from_python(m.terms, value, "freq")](Model& m) mutable { m.freq = std::move(v); };
            },
            true};
}

template <class Model, class Owner>
Field<Model> float_field(const char* name, double Owner::*member) {
    return plain_field<Model>(name, member, "a float");
}

/// A per-field list of term-keyed tables of floats (list[dict[str, float]]).
template <class Model, class Owner>
Field<Model> values_list_field(const char* name, std::vector<TermTable<double>> Owner::*member) {
    return {name,
            [member](const Model& m) { return py::object(values_list_to_python(m.terms, m.*member)); },
            [member, name](Model& m, py::handle value) -> std::function<void(Model&)> {
                return [member, v = values_list_from_python(m.terms, value, name)](Model& m) mutable {
                    m.*member = std::move(v);
                };
            },
            true};
}

/// A per-field list of per-document term counts (list[list[dict[str, int]]]).
template <class Model, class Owner>
Field<Model> counts_list_field(const char* name, std::vector<std::shared_ptr<const Postings>> Owner::*member) {
    return {name,
            [member](const Model& m) { return py::object(counts_list_to_python(m.terms, m.*member)); },
            [member, name](Model& m, py::handle value) -> std::function<void(Model&)> {
                return [member, v = counts_list_from_python(m.terms, value, name)](Model& m) mutable {
                    m.*member = std::move(v);
                };
            },
            true};
}

/// Base's statistics, in their order.
template <class Model>
Field<Model> doc_n_field() { return plain_field<Model>("doc_n", &Base::doc_n, "a non-negative int"); }
template <class Model>
Field<Model> avgdl_field() { return plain_field<Model>("avgdl", &Base::avgdl, "a float"); }
template <class Model>
Field<Model> dl_field() { return plain_field<Model>("dl", &Base::dl, "a list of non-negative ints"); }

/// Assigns `value` to `field` of the object's model: converted first (which may run
/// Python code), then published as a new state of the model.
template <class Model>
void assign(ModelObject& self, const Field<Model>& field, py::handle value) {
    const std::string what = std::string("assignment to ") + field.name;
    if (!field.keyed_by_terms) {
        Model unread;  // the conversion reads nothing of the model
        auto store = field.convert(unread, value);
        self.change(what.c_str(), [&](Base& m) { store(static_cast<Model&>(m)); });
        return;
    }
    converting_change(what.c_str(), [&] {
        const ModelObject::Snapshot started = self.snapshot();
        std::shared_ptr<Base> converted = self.copy(*started.state);
        auto store = field.convert(static_cast<Model&>(*converted), value);
        return self.change_from(what.c_str(), started, std::move(converted),
                                [&](Base& m) { store(static_cast<Model&>(m)); });
    });
}

/// Binds `field` as a read-write attribute of `cls`. A read converts the state the object
/// holds when it starts, held until the read ends.
template <class Class, class Model>
void bind(Class& cls, const Field<Model>& field) {
    cls.def_property(
        field.name, [get = field.get](const typename Class::type& self) { return get(*self.template state<Model>()); },
        [field](typename Class::type& self, py::handle value) { assign(self, field, value); });
}

}  // namespace tallyrank::module
