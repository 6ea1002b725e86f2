#pragma once
// Pickled model files: each model class writes and reads the keys its contents name
// (models/contents.hpp, file_layout.hpp).

#include <pybind11/pybind11.h>

#include <functional>

#include "core/base.hpp"

namespace tallyrank::persist {

namespace py = pybind11;

/// Runs `work`, which touches no Python object, as the caller runs native work: without
/// the interpreter lock, stopped by a pending signal (an exception thrown by poll_stop).
using RunNative = void (*)(const std::function<void()>& work);

/// Writes the model file of `model`'s own class; does nothing for a plain Base. The file is
/// written one term at a time, in memory proportionate to the model rather than to the file,
/// through replace_file (atomic_file.hpp); the writing runs through `run_native`.
void save_model(const Base& model, const py::handle& path, RunNative run_native);

/// Reads the model file of `model`'s own class, all or nothing; does nothing for a plain
/// Base (no file is opened).
void load_model(Base& model, const py::handle& path);

}  // namespace tallyrank::persist
