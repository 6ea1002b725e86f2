#pragma once
// Model files: each model class writes and reads its own keys through the container.

#include <pybind11/pybind11.h>

#include "core/base.hpp"

namespace tallyrank::persist {

namespace py = pybind11;

/// Writes the model file of `model`'s own class; does nothing for a plain Base.
void save_model(const Base& model, const py::handle& path);

/// Reads the model file of `model`'s own class, all or nothing; does nothing for a plain
/// Base (no file is opened).
void load_model(Base& model, const py::handle& path);

}  // namespace tallyrank::persist
