#pragma once
// Index files for Python: save any model, open one as a model of the saved class.

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "core/base.hpp"

namespace tallyrank::persist {

namespace py = pybind11;

/// Writes the index file of `model` (of its own class) to `path` (str, bytes or
/// os.PathLike), replacing it atomically as the model files are.
void save_index(const Base& model, const py::handle& path);

/// A model read from an index file, of the class the file names.
struct LoadedIndex {
    std::shared_ptr<Base> model;
    std::string class_name;
};

/// The model saved at `path`. With `mmap`, the postings are read in place from a read-only
/// mapping of the file; otherwise the file is read into memory first. Every section is
/// checked first: a damaged or crafted file raises IndexFileError naming the file, the
/// section and what is wrong; a file that cannot be opened raises OSError.
LoadedIndex load_index(const py::handle& path, bool mmap);

/// The index file of `model` as bytes, and the model of such bytes (any contiguous
/// buffer), checked as load_index checks a file.
py::bytes index_bytes(const Base& model);
LoadedIndex index_from_bytes(const py::handle& data);

/// Whether two models are of the same class.
bool same_class(const Base& a, const Base& b);

/// Raises IndexFileError "<where>: section 'header': <problem>".
[[noreturn]] void refuse_header(const std::string& where, const std::string& problem);

/// Registers IndexFileError (a ValueError) in `m`.
void register_index_error(py::module_& m);

}  // namespace tallyrank::persist
