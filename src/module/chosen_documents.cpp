/*
 * Picks the caller's documents by index: the argument's type and every index are checked first,
 * then the items are fetched into one list per query.
 */
#include "module/chosen_documents.hpp"

#include <stdexcept>
#include <string>

#include "core/messages.hpp"

namespace tallyrank::module {

void require_documents(py::handle docs) {
    PyObject* p = docs.ptr();
    // Text and byte strings pass PySequence_Check too, so each is refused by its own test.
    if (!PySequence_Check(p) || PyUnicode_Check(p) || PyBytes_Check(p) || PyByteArray_Check(p))
        throw py::type_error("docs must be a sequence of documents, not " +
                             py::type::of(docs).attr("__name__").cast<std::string>());
}

py::list chosen_documents(py::handle docs, const std::vector<std::vector<Count>>& chosen) {
    require_documents(docs);
    const Py_ssize_t size = PySequence_Size(docs.ptr());
    if (size < 0) throw py::error_already_set();
    // With 3 documents, index 3 is the first refused, and i + 1 passes 4 as the length needed.
    for (const auto& indices : chosen)
        for (Count i : indices)
            if (i >= static_cast<Count>(size))
                throw py::index_error(too_short("docs", static_cast<Count>(size), "the documents ranked", i + 1));
    py::list result(chosen.size());
    for (std::size_t q = 0; q < chosen.size(); ++q) {
        py::list picked(chosen[q].size());
        for (std::size_t j = 0; j < chosen[q].size(); ++j) {
            // A sequence whose __getitem__ shrinks it raises here, as Python's own indexing would.
            PyObject* item = PySequence_GetItem(docs.ptr(), static_cast<Py_ssize_t>(chosen[q][j]));
            if (item == nullptr) throw py::error_already_set();
            // The list takes over the new reference from PySequence_GetItem, so no decref follows;
            // slots not yet filled stay null if a later fetch throws.
            PyList_SET_ITEM(picked.ptr(), static_cast<Py_ssize_t>(j), item);
        }
        result[q] = std::move(picked);
    }
    return result;
}

}  // namespace tallyrank::module
