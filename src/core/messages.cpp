/*
 * Builds error texts: quoted walks a token, copying each sequence that utf8_sequence accepts and
 * escaping the other bytes one at a time.
 */
#include "core/messages.hpp"

#include <cstdio>

namespace tallyrank {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 if it is not one.
std::size_t utf8_sequence(const Token& s, std::size_t i) {
    const auto byte = [&](std::size_t j) { return static_cast<unsigned char>(s[j]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t len;
    unsigned min_second = 0x80, max_second = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of values below
    // 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0) min_second = 0xA0;  // overlong
        if (lead == 0xED) max_second = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0) min_second = 0x90;  // overlong
        if (lead == 0xF4) max_second = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the token is invalid, and this test keeps the reads below
    // within it.
    if (i + len > s.size()) return 0;
    if (byte(i + 1) < min_second || byte(i + 1) > max_second) return 0;
    for (std::size_t j = i + 2; j < i + len; ++j)
        if (byte(j) < 0x80 || byte(j) > 0xBF) return 0;
    return len;
}

}  // namespace

std::string quoted(const Token& token) {
    std::string out = "\"";
    for (std::size_t i = 0; i < token.size();) {
        const std::size_t len = utf8_sequence(token, i);
        // Only one byte is consumed, so a valid character after a stray lead byte survives: 0xC3
        // followed by A gives \xc3A.
        if (len == 0) {
            char hex[5];
            // Without the cast a negative char would be sign-extended and print more than two
            // digits.
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(token[i]));
            out += hex;
            ++i;
        } else {
            out.append(token, i, len);
            i += len;
        }
    }
    return out + "\"";
}

std::string too_short(const std::string& table, Count have, const std::string& what, Count need) {
    return table + " holds " + std::to_string(have) + " entries, fewer than " + what + " (" +
           std::to_string(need) + ")";
}

}  // namespace tallyrank
