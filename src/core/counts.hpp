#pragma once
// A column of counts stored in 32 bits, with the rare larger count kept aside.

#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "core/types.hpp"

namespace tallyrank {

class CountColumn {
public:
    Count get(std::size_t i) const {
        const std::uint32_t small = narrow_[i];
        return small == wide ? wide_.at(i) : small;
    }

    void push_back(Count value) {
        narrow_.push_back(value >= wide ? wide : static_cast<std::uint32_t>(value));
        if (value >= wide) wide_[narrow_.size() - 1] = value;
    }

    void set(std::size_t i, Count value) {
        if (narrow_[i] == wide) wide_.erase(i);
        narrow_[i] = value >= wide ? wide : static_cast<std::uint32_t>(value);
        if (value >= wide) wide_[i] = value;
    }

    void add(std::size_t i, Count value) { set(i, get(i) + value); }

    void resize(std::size_t n) { narrow_.resize(n, 0); }
    std::size_t size() const { return narrow_.size(); }

    void clear() {
        narrow_.clear();
        wide_.clear();
    }

private:
    static constexpr std::uint32_t wide = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> narrow_;
    std::unordered_map<std::size_t, Count> wide_;
};

}  // namespace tallyrank
