#pragma once
// The members of each model (models/contents.hpp) bound as read-write attributes, through
// their fields (values/fields.hpp).

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "models/contents.hpp"
#include "module/model_object.hpp"
#include "values/fields.hpp"

namespace tallyrank::module {

using values::Field;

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

/// Binds Model's own members that are attributes, in their declared order, then the IDF
/// form of a model that takes Base's IDF.
template <class Model, class Class>
void bind_contents(Class& cls) {
    Contents<Model>::visit([&](const char* name, auto member, Shown shown) {
        if (shown == Shown::everywhere) bind(cls, values::member_field<Model>(name, member));
    });
    if constexpr (takes_idf_form<Model>) bind(cls, values::idf_form_field<Model>());
}

/// Binds Base's members and the term-frequency choice, which every class inherits.
template <class Class>
void bind_base_contents(Class& cls) {
    base_contents([&](const char* name, auto member, Shown shown) {
        if (shown == Shown::everywhere) bind(cls, values::member_field<Base>(name, member));
    });
    bind(cls, values::term_frequency_field<Base>());
}

}  // namespace tallyrank::module
