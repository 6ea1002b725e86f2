#pragma once
// The caller's own documents at the ranked indices: get_topk_docs hands back the items of
// any sequence as they are (the same objects), reading only the items it returns.

#include <pybind11/pybind11.h>

#include <vector>

#include "core/types.hpp"

namespace tallyrank::module {

namespace py = pybind11;

/// Throws TypeError unless `docs` is a sequence that is not a str, bytes or bytearray (one
/// text is not a collection of documents).
void require_documents(py::handle docs);

/// Per query, a list of docs[i] for each index i of `chosen`, in order. Throws IndexError,
/// before reading any item, if an index lies beyond len(docs); an error raised by the
/// sequence's own __len__ or __getitem__ propagates.
py::list chosen_documents(py::handle docs, const std::vector<std::vector<Count>>& chosen);

}  // namespace tallyrank::module
