#pragma once

// Text from outside (a path, an environment value, a name from a card or a listing)
// made safe to show in a message line: a terminal never receives a control byte from
// it, and a line stays one line.
//
// Control characters (C0, DEL and the C1 range) and bytes that are not UTF-8 are shown
// as \xHH, one escape a byte; the Unicode line and paragraph separators and the
// direction overrides, which make a line read as something else, and the byte-order
// mark, which no one sees, as \uHHHH.  Everything
// else, other scripts included, stays as it is.  A backslash is not escaped, so that
// escaping twice changes nothing: a reason escaped where it was made may be escaped
// again, whole, where it is shown.
//
// The core never prints; it puts names and paths into its messages through this, and
// whoever shows a line may pass it through once more.

#include <string>
#include <string_view>

namespace tonewell::driver {

std::string printable(std::string_view text);

} // namespace tonewell::driver
