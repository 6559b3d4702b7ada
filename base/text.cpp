#include "base/text.h"

#include <cstdint>
#include <cstring>

namespace tonewell::base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void byte_escape(std::string& out, unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
}

void code_escape(std::string& out, uint32_t cp) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(cp >> shift) & 0xf];
}

// The length of the well-formed UTF-8 sequence at the start of s and its code point,
// or 0 when s does not start with one (overlong forms and surrogates are not UTF-8).
std::size_t decode(std::string_view s, uint32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t n = 0;
    uint32_t min = 0;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        n = 2, cp = b0 & 0x1f, min = 0x80;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        n = 3, cp = b0 & 0x0f, min = 0x800;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        n = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < n)
        return 0;
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xc0) != 0x80)
            return 0;
        cp = cp << 6 | (b & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return n;
}

// Code points that are no control characters but change how a line reads, and the
// byte-order mark, which a file may begin with and no one sees.
bool misleading(uint32_t cp) {
    return cp == 0x2028 || cp == 0x2029 || (cp >= 0x202a && cp <= 0x202e) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200e || cp == 0x200f || cp == 0x061c ||
           cp == 0xfeff;
}

} // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text[0]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f)
                byte_escape(out, c);
            else
                out += static_cast<char>(c);
            text.remove_prefix(1);
            continue;
        }
        uint32_t cp = 0;
        const std::size_t n = decode(text, cp);
        if (n == 0) {
            byte_escape(out, c);
            text.remove_prefix(1);
        } else if (cp <= 0x9f) {
            for (std::size_t i = 0; i < n; ++i) // C1 controls: 0xc2 0x80 .. 0xc2 0x9f
                byte_escape(out, static_cast<unsigned char>(text[i]));
            text.remove_prefix(n);
        } else if (misleading(cp)) {
            code_escape(out, cp);
            text.remove_prefix(n);
        } else {
            out.append(text.substr(0, n));
            text.remove_prefix(n);
        }
    }
    return out;
}

std::string error_text(int error) {
    return std::strerror(error < 0 ? -error : error);
}

} // namespace tonewell::base
