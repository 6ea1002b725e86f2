#pragma once
// Conversions of a call's arguments and results: corpora, queries, scores and rankings.
// The conversions of the core's tables (values/conversions.hpp) are at hand here too.

#include <pybind11/pybind11.h>

#include <vector>

#include "core/base.hpp"
#include "values/conversions.hpp"

namespace tallyrank::module {

namespace py = pybind11;
using namespace values;

/// A sequence of documents, each a sequence of str (str and bytes themselves are not
/// sequences of tokens here), counted over `terms`, which the result extends.
CountedCorpus count_corpus(py::handle corpus, Vocabulary terms, const char* what = "corpus");

/// A sequence of fields, each a corpus of the same documents, counted field after field
/// over one fresh vocabulary.
std::vector<CountedCorpus> count_fields(py::handle fields);

Queries queries_from_python(py::handle queries);
/// The same queries as ids of `terms`, looked up from each token's own bytes (a compact
/// str's are its UTF-8 bytes, read in place).
TermQueries term_ids_from_python(py::handle queries, const Vocabulary& terms);

/// A list of such lists; each input list is released once converted.
py::list score_lists_to_python(std::vector<ScoreList>&& lists);
/// (scores, indices) of model.get_topk(queries, n), ranked without the interpreter lock, the
/// lists made while the engine ranks the rest.
py::tuple topk_to_python(const Base& model, const TermQueries& queries, Count n);
/// The indices of model.get_topk(queries, n), ranked without the interpreter lock.
std::vector<std::vector<Count>> topk_indices(const Base& model, const Queries& queries, Count n);

}  // namespace tallyrank::module
