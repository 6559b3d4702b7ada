#pragma once

// The `key = value` lines of a settings file (the overrides file, the remembered card):
// `#` starts a comment, blanks around key and value do not count, and a blank line
// says nothing.  What a key may be and what its value means is the reader's own.

#include <string_view>
#include <vector>

namespace tonewell::base {

struct KeyValueLine {
    int number = 0;         // from 1, as a message names the line
    bool assigns = false;   // whether it has an '='; without one, key is the whole line
    std::string_view key;   // trimmed
    std::string_view value; // trimmed
};

// The lines of `text` that say something, in order; they point into `text`.
std::vector<KeyValueLine> key_value_lines(std::string_view text);

} // namespace tonewell::base
