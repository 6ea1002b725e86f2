#pragma once
// Per-document weights coarsened to 256 ordered levels, so that a scan over many documents
// compares one byte per document instead of loading eight: level(x) is the number of edges
// at most x, so level(a) < level(b) implies a < b, and level(a) > level(b) implies a > b.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace tallyrank {

class WeightLevels {
public:
    WeightLevels() = default;
    explicit WeightLevels(const std::vector<double>& weights);

    /// The level of weights[d] (0 for NaN).
    std::uint8_t operator[](std::size_t d) const { return levels_[d]; }
    const std::uint8_t* data() const { return levels_.data(); }

    std::uint8_t level_of(double x) const {
        if (std::isnan(x)) return 0;
        return static_cast<std::uint8_t>(std::upper_bound(edges_.begin(), edges_.end(), x) - edges_.begin());
    }

    /// Bounds of every finite weight x of level `level`: at_least(level) <= x <= at_most(level).
    /// (x < edge(level) when there is one, and edge(level - 1) <= x.)
    double at_most(std::uint8_t level) const { return level < edges_.size() ? edges_[level] : top_; }
    double at_least(std::uint8_t level) const {
        return level == 0 || edges_.empty() ? bottom_ : edges_[std::min<std::size_t>(level, edges_.size()) - 1];
    }

    /// The edges, ascending and finite.
    std::size_t edges() const { return edges_.size(); }
    double edge(std::size_t i) const { return edges_[i]; }

private:
    std::vector<double> edges_;  // ascending, distinct and finite, at most 255
    double top_ = -std::numeric_limits<double>::infinity();    // the largest finite weight
    double bottom_ = std::numeric_limits<double>::infinity();  // the smallest
    std::vector<std::uint8_t> levels_;
};

}  // namespace tallyrank
