#include "core/weight_levels.hpp"

namespace tallyrank {

WeightLevels::WeightLevels(const std::vector<double>& weights) {
    // Edges at evenly spaced quantiles of a sample, so that levels split the documents evenly.
    constexpr std::size_t sample_size = 1 << 16, edge_count = 255;
    const std::size_t stride = std::max<std::size_t>(1, weights.size() / sample_size);
    std::vector<double> sample;
    for (std::size_t d = 0; d < weights.size(); d += stride)
        if (std::isfinite(weights[d])) sample.push_back(weights[d]);
    std::sort(sample.begin(), sample.end());
    for (std::size_t e = 1; e <= edge_count && !sample.empty(); ++e)
        edges_.push_back(sample[e * (sample.size() - 1) / edge_count]);
    edges_.erase(std::unique(edges_.begin(), edges_.end()), edges_.end());
    levels_.reserve(weights.size());
    for (double w : weights) levels_.push_back(level_of(w));
}

}  // namespace tallyrank
