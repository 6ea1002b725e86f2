#pragma once
// Rows that every model class binds the same way. Self must be an instance of the row's
// class (or of one derived from it).

#include <pybind11/pybind11.h>

#include "module/conversions.hpp"
#include "module/term_frequency_field.hpp"
#include "persist/model_files.hpp"

namespace tallyrank::module {

namespace py = pybind11;

/// set_model(corpus, params..., *, term_frequency=None): the corpus is counted over a
/// fresh vocabulary, since a model is built from scratch; the term-frequency choice, when
/// given, is kept for this and later builds.
template <class Model, class... Params>
auto set_model_row() {
    return [](Model& self, py::handle corpus, Params... params, py::handle term_frequency) {
        with_term_frequency(self, term_frequency,
                            [&] { self.set_model(count_corpus(corpus, Vocabulary{}), params...); });
    };
}

/// save_model and load_model: the file is that of the object's own class.
template <class Model>
auto save_model_row() {
    return [](const Model& self, const py::object& filepath) { persist::save_model(self, filepath); };
}

template <class Model>
auto load_model_row() {
    return [](Model& self, const py::object& filepath) { persist::load_model(self, filepath); };
}

}  // namespace tallyrank::module
