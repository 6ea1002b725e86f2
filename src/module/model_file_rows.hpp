#pragma once
// The save_model and load_model rows of a model class. Self must be an instance of the
// row's class (or of one derived from it); the file is that of the object's own class.

#include <pybind11/pybind11.h>

#include "persist/model_files.hpp"

namespace tallyrank::module {

namespace py = pybind11;

template <class Model>
auto save_model_row() {
    return [](const Model& self, const py::object& filepath) { persist::save_model(self, filepath); };
}

template <class Model>
auto load_model_row() {
    return [](Model& self, const py::object& filepath) { persist::load_model(self, filepath); };
}

}  // namespace tallyrank::module
