#include "core/present_codes.hpp"

#include <array>
#include <cstring>

namespace tallyrank {

PresentCodes::PresentCodes(const std::vector<double>& weights) {
    if (weights.empty()) return;
    // Open addressing on the bit patterns (so 0.0 and -0.0 differ and a NaN keeps its bits),
    // a table at most half full; the last value found is tried first, as neighbours often
    // share their length.
    constexpr std::size_t slots = 2 * most_values;
    std::array<std::uint64_t, slots> bits_of;
    std::array<std::int16_t, slots> code_of;
    code_of.fill(-1);
    std::vector<std::uint8_t> codes(weights.size());
    std::vector<double> values;
    values.reserve(most_values);
    std::uint64_t last_bits = 0;
    std::uint8_t last_code = 0;
    for (std::size_t d = 0; d < weights.size(); ++d) {
        std::uint64_t bits;
        std::memcpy(&bits, &weights[d], sizeof bits);
        if (d > 0 && bits == last_bits) {
            codes[d] = last_code;
            continue;
        }
        std::size_t s = static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15u) >> 55);  // 9 bits: < slots
        while (code_of[s] >= 0 && bits_of[s] != bits) s = (s + 1) % slots;
        if (code_of[s] < 0) {
            if (values.size() == most_values) return;  // too many: no codes
            bits_of[s] = bits;
            code_of[s] = static_cast<std::int16_t>(values.size());
            values.push_back(weights[d]);
        }
        last_bits = bits;
        last_code = static_cast<std::uint8_t>(code_of[s]);
        codes[d] = last_code;
    }
    codes_ = std::move(codes);
    values_ = std::move(values);
}

}  // namespace tallyrank
