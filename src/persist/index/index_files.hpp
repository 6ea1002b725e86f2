#pragma once
// Index files for Python: save any model, open one as a new object of the saved class.

#include <pybind11/pybind11.h>

#include "core/base.hpp"

namespace tallyrank::persist {

namespace py = pybind11;

/// Writes the index file of `model` (of its own class) to `path` (str, bytes or
/// os.PathLike), replacing it atomically as the model files are.
void save_index(const Base& model, const py::handle& path);

/// A new object of the class saved at `path`. With `mmap`, the postings are read in place
/// from a read-only mapping of the file; otherwise the file is read into memory first.
/// Every section is checked first: a damaged or crafted file raises IndexFileError.
py::object load_index(const py::handle& path, bool mmap);

/// The index file of `model` as bytes, and a new object from such bytes (any buffer),
/// checked as load_index checks a file.
py::bytes index_bytes(const Base& model);
py::object index_from_bytes(const py::handle& data);

/// Replaces the content of `model` with that of `data`, which must hold a model of the
/// same class; all or nothing.
void assign_from_bytes(Base& model, const py::handle& data);

/// Registers IndexFileError (a ValueError) in `m`.
void register_index_error(py::module_& m);

}  // namespace tallyrank::persist
