/*
 * Cuts one line at a time off the front of the text, drops its comment, trims it and splits it at
 * the first '='.
 */
#include "base/key_value.h"

#include "base/text.h"

namespace tonewell::base {

std::vector<KeyValueLine> key_value_lines(std::string_view text) {
    std::vector<KeyValueLine> lines;
    int number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // The comment goes before '=' is looked for: `a = b # c=d` gives key a and value b, and no
        // value can hold a '#'.
        line = trim(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        KeyValueLine l;
        l.number = number;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            l.key = line;
        } else {
            l.assigns = true;
            l.key = trim(line.substr(0, eq));
            l.value = trim(line.substr(eq + 1));
        }
        lines.push_back(l);
    }
    return lines;
}

} // namespace tonewell::base
