#pragma once
// Corpus files: a pickled dict {"corpus": [str, ...]}.

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace tallyrank::persist {

namespace py = pybind11;

/// Writes {"corpus": corpus}, each element decoded from UTF-8 strictly; bad UTF-8 fails
/// before the file is touched.
void save_corpus(const py::handle& path, const std::vector<std::string>& corpus);

/// The value stored under "corpus": the very list, or a new list of another sequence's items.
py::list load_corpus(const py::handle& path);

}  // namespace tallyrank::persist
