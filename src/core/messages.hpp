#pragma once
// Error messages that name a table and the sizes that disagree.

#include <string>

#include "core/types.hpp"

namespace tallyrank {

/// `token` quoted for a message; bytes that are not valid UTF-8 are written as \xNN
/// so that the message itself always decodes.
std::string quoted(const Token& token);

/// "<table> holds <have> entries, fewer than <what> (<need>)"
std::string too_short(const std::string& table, Count have, const std::string& what, Count need);

}  // namespace tallyrank
