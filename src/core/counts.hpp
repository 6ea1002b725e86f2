#pragma once
// A column of counts stored in 8 bits, with the rare larger count kept aside.

#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "core/types.hpp"

namespace tallyrank {

class CountColumn {
public:
    Count get(std::size_t i) const {
        const std::uint8_t small = narrow_[i];
        return small == wide ? wide_.at(i) : small;
    }

    void push_back(Count value) {
        narrow_.push_back(0);
        set(narrow_.size() - 1, value);
    }

    void set(std::size_t i, Count value) {
        if (value >= wide) {
            narrow_[i] = wide;
            wide_[i] = value;
            return;
        }
        if (narrow_[i] == wide) wide_.erase(i);
        narrow_[i] = static_cast<std::uint8_t>(value);
    }

    void add(std::size_t i, Count value) { set(i, get(i) + value); }

    void resize(std::size_t n) { narrow_.resize(n, 0); }
    std::size_t size() const { return narrow_.size(); }

    /// Forgets every count and gives back the memory.
    void clear() {
        narrow_ = {};
        wide_ = {};
    }

private:
    static constexpr std::uint8_t wide = std::numeric_limits<std::uint8_t>::max();
    std::vector<std::uint8_t> narrow_;
    std::unordered_map<std::size_t, Count> wide_;
};

}  // namespace tallyrank
