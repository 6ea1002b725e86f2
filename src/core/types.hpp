#pragma once
// Plain containers shared by the core and the models.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tallyrank {

/// Every count (documents, tokens, a result size, a document index).
using Count = std::size_t;

/// A term: the UTF-8 bytes of a Python str, compared byte for byte.
using Token = std::string;
using Document = std::vector<Token>;
using Corpus = std::vector<Document>;
using Query = std::vector<Token>;
using Queries = std::vector<Query>;


/// One score per document, position i for document i.
using ScoreList = std::vector<double>;

/// Best scores and their document indices, per query.
using TopK = std::pair<std::vector<ScoreList>, std::vector<std::vector<Count>>>;

}  // namespace tallyrank
