#pragma once

// Text for message lines and settings files, for every layer.
//
// Text from outside (a path, an environment value, a name from a card or a listing)
// made safe to show in a message line: a terminal never receives a control byte from
// it, and a line stays one line.
//
// Control characters (C0, DEL and the C1 range) and bytes that are not UTF-8 are shown
// as \xHH, one escape a byte; the Unicode line and paragraph separators and the
// direction overrides, which make a line read as something else, and the byte-order
// mark, which no one sees, as \uHHHH.  Everything else, other scripts included, stays
// as it is.  A backslash is not escaped, so that
// escaping twice changes nothing: a reason escaped where it was made may be escaped
// again, whole, where it is shown.
//
// The core never prints; it puts names and paths into its messages through this, and
// whoever shows a line may pass it through once more.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace tonewell::base {

std::string printable(std::string_view text);

// Without the blanks, tabs and carriage returns at either end: a line of a listing or
// of a settings file written on any system.
constexpr std::string_view trim(std::string_view s) {
    constexpr std::string_view kBlank = " \t\r";
    const auto first = s.find_first_not_of(kBlank);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

constexpr bool fits32(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// The system's words for an errno value, given either way round (ENOENT or -ENOENT, as
// the driver's calls return it): "No such file or directory".
std::string error_text(int error);

// The folder a path names its file in: "." for a bare name, "/" for one at the root.
inline std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace tonewell::base
