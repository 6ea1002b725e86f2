#pragma once
// A one-byte code per document for a pass's present weights, when they take at most 256
// distinct values: present[d] is values[code[d]], bit for bit. Under the models whose
// present weight depends on the document's length alone, a collection has as many values as
// it has distinct lengths (68 among 10^6 GCIDE sentences), and a pass over many postings
// reads a byte per document, an eighth of the memory the weights take, with the values in
// a table that stays in the first-level cache.

#include <cstdint>
#include <vector>

namespace tallyrank {

class PresentCodes {
public:
    static constexpr std::size_t most_values = 256;

    PresentCodes() = default;
    /// The codes of `weights`, or none (empty()) when they take more than most_values
    /// distinct bit patterns.
    explicit PresentCodes(const std::vector<double>& weights);

    bool empty() const { return values_.empty(); }
    /// The code of every document (weights.size() of them).
    const std::uint8_t* codes() const { return codes_.data(); }
    /// The distinct values, by code.
    const double* values() const { return values_.data(); }
    std::size_t value_count() const { return values_.size(); }

private:
    std::vector<std::uint8_t> codes_;
    std::vector<double> values_;
};

}  // namespace tallyrank
