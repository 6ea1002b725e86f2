#pragma once
// The term-frequency input f of every model's weight: the term's presence in a document
// (1 when the document holds it, 0 otherwise) or its number of occurrences there.

#include <cstdint>

namespace tallyrank {

enum class TermFrequency : std::uint8_t { presence, count };

}  // namespace tallyrank
