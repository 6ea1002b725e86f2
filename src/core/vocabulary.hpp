#pragma once
// Interned terms: each distinct token gets a dense id, in order of first sight.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/types.hpp"

namespace tallyrank {

using TermId = std::uint32_t;

class Vocabulary {
public:
    static constexpr TermId none = ~TermId{0};

    /// The id of `token`, entering it if new.
    TermId intern(std::string_view token);

    /// The id of `token`, or `none`.
    TermId find(std::string_view token) const;

    std::string_view text(TermId id) const {
        return {bytes_.data() + offsets_[id], static_cast<std::size_t>(offsets_[id + 1] - offsets_[id])};
    }

    TermId size() const { return static_cast<TermId>(offsets_.size() - 1); }

    void clear();

    /// Every term's bytes back to back, and where each starts (term i is
    /// bytes()[offsets()[i], offsets()[i + 1]); offsets() starts with 0).
    const std::vector<char>& bytes() const { return bytes_; }
    const std::vector<std::uint32_t>& offsets() const { return offsets_; }

    /// The vocabulary of these bytes and offsets (offsets start at 0, never decrease and end
    /// at bytes.size()). Returns false, leaving the vocabulary empty, when a term repeats.
    bool assign(std::vector<char> bytes, std::vector<std::uint32_t> offsets);

    /// Gives back the room kept for terms not yet seen.
    void shrink_to_fit() {
        bytes_.shrink_to_fit();
        offsets_.shrink_to_fit();
    }

private:
    static std::uint64_t hash(std::string_view token);
    void grow();

    // A slot of the open-addressing table (linear probing): a term and the high bits of
    // its hash, side by side so that a probe reads one cache line.
    struct Slot {
        std::uint32_t tag;
        TermId id = none;
    };

    std::vector<char> bytes_;                   // every term's bytes, back to back
    std::vector<std::uint32_t> offsets_ = {0};  // term i is bytes_[offsets_[i], offsets_[i + 1])
    std::vector<Slot> slots_;
};

}  // namespace tallyrank
