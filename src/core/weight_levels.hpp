#pragma once
// Per-document weights coarsened to 256 ordered levels, so that a scan over many documents
// compares one byte per document instead of loading eight: level(x) is the number of edges
// at most x, so level(a) < level(b) implies a < b, and level(a) > level(b) implies a > b.

#include <algorithm>
#include <cmath>
#include <cstdint>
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

    /// The levels of these edges (ascending, distinct, finite, at most 255) and per-document
    /// levels (each at most edges.size()).
    static WeightLevels from_parts(std::vector<double> edges, std::vector<std::uint8_t> levels) {
        WeightLevels w;
        w.edges_ = std::move(edges);
        w.levels_ = std::move(levels);
        return w;
    }
    const std::vector<double>& edge_values() const { return edges_; }
    const std::vector<std::uint8_t>& level_values() const { return levels_; }

    /// The edges, ascending and finite.
    std::size_t edges() const { return edges_.size(); }
    double edge(std::size_t i) const { return edges_[i]; }

private:
    std::vector<double> edges_;  // ascending, distinct and finite, at most 255
    std::vector<std::uint8_t> levels_;
};

}  // namespace tallyrank
