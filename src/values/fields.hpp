#pragma once
// The members of a model (models/contents.hpp) as Python sees them: a name, and a
// conversion each way chosen by the member's C++ type. The same fields serve the read-write
// attributes (where a value that cannot be converted raises TypeError) and the pickled
// model files.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/base.hpp"
#include "values/conversions.hpp"
#include "values/idf_form.hpp"
#include "values/term_frequency.hpp"

namespace tallyrank::values {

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

/// A member converted by the binding library's standard casters (numbers, lists of
/// numbers); `python_type` names what a value must be.
template <class T>
struct PlainValue {
    static constexpr bool keyed_by_terms = false;
    static py::object to_python(const Vocabulary&, const T& value) { return py::cast(value); }
    static T from_python(Vocabulary&, py::handle value, const char* name, const char* python_type) {
        py::detail::make_caster<T> caster;
        if (!caster.load(value, true))
            throw py::type_error(std::string(name) + " must be " + python_type + ", not " +
                                 py::type::of(value).attr("__name__").cast<std::string>());
        return py::detail::cast_op<T>(std::move(caster));
    }
};

/// How a member of type T reads as Python: to_python(terms, value) and
/// from_python(terms, value, name).
template <class T>
struct MemberValue;

#define TALLYRANK_PLAIN_VALUE(T, description)                                              \
    template <>                                                                            \
    struct MemberValue<T> : PlainValue<T> {                                                \
        static T from_python(Vocabulary& terms, py::handle value, const char* name) {      \
            return PlainValue<T>::from_python(terms, value, name, description);            \
        }                                                                                  \
    }

TALLYRANK_PLAIN_VALUE(double, "a float");
TALLYRANK_PLAIN_VALUE(Count, "a non-negative int");
TALLYRANK_PLAIN_VALUE(std::uint32_t, "an int from 0 to 4294967295");
TALLYRANK_PLAIN_VALUE(std::vector<double>, "a list of floats");
TALLYRANK_PLAIN_VALUE(std::vector<Count>, "a list of non-negative ints");
TALLYRANK_PLAIN_VALUE(std::vector<std::vector<Count>>, "a list of lists of non-negative ints");
#undef TALLYRANK_PLAIN_VALUE

/// A term-keyed table of floats (dict[str, float]).
template <>
struct MemberValue<TermTable<double>> {
    static constexpr bool keyed_by_terms = true;
    static py::object to_python(const Vocabulary& terms, const TermTable<double>& table) {
        return values_to_python(terms, table);
    }
    static TermTable<double> from_python(Vocabulary& terms, py::handle value, const char* name) {
        return values_from_python(terms, value, name);
    }
};

/// The weight table (dict[str, list[float]]).
template <>
struct MemberValue<WeightTable> {
    static constexpr bool keyed_by_terms = true;
    static py::object to_python(const Vocabulary& terms, const WeightTable& table) {
        return weights_to_python(terms, table);
    }
    static WeightTable from_python(Vocabulary& terms, py::handle value, const char* name) {
        return weights_from_python(terms, value, name);
    }
};

/// Per-document term counts (list[dict[str, int]]).
template <>
struct MemberValue<std::shared_ptr<const Postings>> {
    static constexpr bool keyed_by_terms = true;
    static py::object to_python(const Vocabulary& terms, const std::shared_ptr<const Postings>& postings) {
        return counts_to_python(terms, *postings);
    }
    static std::shared_ptr<const Postings> from_python(Vocabulary& terms, py::handle value, const char* name) {
        return counts_from_python(terms, value, name);
    }
};

/// A per-field list of term-keyed tables of floats (list[dict[str, float]]).
template <>
struct MemberValue<std::vector<TermTable<double>>> {
    static constexpr bool keyed_by_terms = true;
    static py::object to_python(const Vocabulary& terms, const std::vector<TermTable<double>>& tables) {
        return values_list_to_python(terms, tables);
    }
    static std::vector<TermTable<double>> from_python(Vocabulary& terms, py::handle value, const char* name) {
        return values_list_from_python(terms, value, name);
    }
};

/// A per-field list of per-document term counts (list[list[dict[str, int]]]).
template <>
struct MemberValue<std::vector<std::shared_ptr<const Postings>>> {
    static constexpr bool keyed_by_terms = true;
    static py::object to_python(const Vocabulary& terms, const std::vector<std::shared_ptr<const Postings>>& fields) {
        return counts_list_to_python(terms, fields);
    }
    static std::vector<std::shared_ptr<const Postings>> from_python(Vocabulary& terms, py::handle value,
                                                                   const char* name) {
        return counts_list_from_python(terms, value, name);
    }
};

/// The field of member `name` of `Model` (or of a class it derives from).
template <class Model, class T, class Owner>
Field<Model> member_field(const char* name, T Owner::*member) {
    static_assert(std::is_base_of_v<Owner, Model>);
    using Value = MemberValue<T>;
    return {name, [member](const Model& m) { return Value::to_python(m.terms, m.*member); },
            [member, name](Model& m, py::handle value) -> std::function<void(Model&)> {
                return [member, v = Value::from_python(m.terms, value, name)](Model& m) mutable {
                    m.*member = std::move(v);
                };
            },
            Value::keyed_by_terms};
}

/// The term-frequency choice: a setting of every model rather than a member of its contents.
template <class Model>
Field<Model> term_frequency_field() {
    return {"term_frequency", [](const Model& m) { return py::object(py::str(term_frequency_name(m.term_frequency))); },
            [](Model&, py::handle value) -> std::function<void(Model&)> {
                return [choice = term_frequency_from_python(value)](Model& m) { m.term_frequency = choice; };
            }};
}

/// The IDF form: a setting of the models that take Base's IDF.
template <class Model>
Field<Model> idf_form_field() {
    return {"idf_form", [](const Model& m) { return py::object(py::str(idf_form_name(m.idf_form))); },
            [](Model&, py::handle value) -> std::function<void(Model&)> {
                return [form = idf_form_from_python(value)](Model& m) { m.idf_form = form; };
            }};
}

}  // namespace tallyrank::values
