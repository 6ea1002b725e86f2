#pragma once
// Ascending lists of document ids, compressed one after another into one byte stream: the
// storage behind every DocList.

#include <cstdint>
#include <vector>

#include "core/doc_list.hpp"

namespace tallyrank {

class DocListStore {
public:
    /// Appends ids[0, n) (strictly ascending) as list(lists()).
    void append(const DocId* ids, std::size_t n);

    std::size_t lists() const { return starts_.size(); }
    DocList list(std::size_t i) const { return {bytes_.data() + starts_[i], size(i)}; }
    std::size_t size(std::size_t i) const { return static_cast<std::size_t>(positions_[i + 1] - positions_[i]); }
    /// The number of ids in the lists before list(i).
    std::uint64_t first_position(std::size_t i) const { return positions_[i]; }
    /// The number of ids in all lists.
    std::uint64_t ids() const { return positions_.back(); }

    /// Room for `lists` more lists of `bytes` encoded bytes in all (see encoded_size).
    void reserve(std::size_t lists, std::size_t bytes) {
        bytes_.reserve(bytes_.size() + bytes);
        starts_.reserve(starts_.size() + lists);
        positions_.reserve(positions_.size() + lists);
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint64_t> starts_;           // list i starts at bytes_[starts_[i]]
    std::vector<std::uint64_t> positions_ = {0};  // list i holds ids [positions_[i], positions_[i + 1])
};

}  // namespace tallyrank
