/*
 * Turns the overrides text into one optional entry a control id, which map_controls() then checks
 * against the card's elements. Reading and parsing are separate: the bounded read yields text or a
 * reason, and only text reaches the parser. Lines are taken top to bottom against the entries
 * accepted so far, so their order decides which of two conflicting lines stands. A bad line costs
 * only itself, while an unreadable file leaves every control to the name search.
 */
#include "driver/mapping/overrides.h"

#include "base/files.h"
#include "base/key_value.h"
#include "base/text.h"
#include "driver/mapping/name_search.h"

namespace tonewell::driver {
namespace {

using base::printable;
using base::trim;

std::string known_keys() {
    std::string keys;
    for (const ControlSpec& s : mapped_controls())
        keys += (keys.empty() ? "" : ", ") + std::string(s.key);
    return keys;
}

// Takes decimal digits only, with no sign or spaces. Nine digits at most keep the sum within 32
// bits: 999999999 fits, while ten digits could wrap. `out` is written only on success.
bool parse_index(std::string_view text, uint32_t& out) {
    if (text.empty() || text.size() > 9)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    out = v;
    return true;
}

// "'Capture Volume'", "'Capture Volume' index 1"
std::string element_text(const Override& o) {
    std::string text = "'" + printable(o.name) + "'";
    if (o.index != 0)
        text += " index " + std::to_string(o.index);
    return text;
}

// The file's text, or why there is none to read: "" with `why` empty for a file that
// is not there.
std::string read_bounded(const std::string& path, std::string& why) {
    using base::SmallFile;
    const SmallFile file = base::read_small_file(path, kOverridesMaxBytes, base::Longer::Refused);
    switch (file.status) {
    case SmallFile::Status::Ok:
        return file.text;
    case SmallFile::Status::Missing:
        // Leaves `why` empty, which is how read_overrides() tells an absent file from an
        // unreadable one.
        break;
    default:
        why = base::small_file_problem(file, kOverridesMaxBytes, "an overrides file");
        break;
    }
    return {};
}

} // namespace

Overrides parse_overrides(std::string_view text, std::vector<std::string>* problems) {
    Overrides out;
    int number = 0;
    // Captures `number` by reference, so it must be set for the current line before a problem is
    // reported.
    auto problem = [&](std::string what) {
        if (problems)
            problems->push_back(std::to_string(number) + ": " + what + "; line ignored");
    };
    for (const base::KeyValueLine& line : base::key_value_lines(text)) {
        number = line.number;
        if (!line.assigns) {
            problem("no '=' (write: CONTROL = ELEMENT NAME[, index N] or CONTROL = none)");
            continue;
        }
        const std::string_view key = line.key;
        std::string_view value = line.value;
        const ControlSpec* spec = find_control(key);
        if (!spec) {
            problem("unknown control '" + printable(key) + "' (known: " + known_keys() + ")");
            continue;
        }
        Override o;
        o.line = number;
        // The last comma is tried, and only a tail starting with "index" is cut off; any other
        // comma stays part of the element name. Both "index 2" and "index = 2" give 2.
        if (const std::size_t comma = value.rfind(','); comma != std::string_view::npos) {
            std::string_view tail = trim(value.substr(comma + 1));
            if (tail.substr(0, 5) == "index") {
                tail = trim(tail.substr(5));
                if (!tail.empty() && tail.front() == '=')
                    tail = trim(tail.substr(1));
                if (!parse_index(tail, o.index)) {
                    problem("bad index '" + printable(tail) + "'");
                    continue;
                }
                value = trim(value.substr(0, comma));
            }
        }
        // Quotes go after the index is cut, so 'Capture Volume', index 1 works. The size check
        // keeps a lone quote from counting as both ends.
        if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // An empty name is refused here because in an Override it means none.
        if (value.empty()) {
            problem("no element name for '" + std::string(key) + "'");
            continue;
        }
        if (value != "none")
            o.name = std::string(value);
        // One element, one control: a line naming what another control's line names
        // already would have the two write over each other.
        const ControlSpec* owner = nullptr;
        int owner_line = 0;
        if (!o.name.empty())
            for (const ControlSpec& other : mapped_controls()) {
                const auto& taken = out[static_cast<std::size_t>(other.id)];
                // The control's own earlier entry is no conflict: a later valid line replaces it,
                // which also frees the element it named.
                if (other.id != spec->id && taken && taken->name == o.name &&
                    taken->index == o.index) {
                    owner = &other;
                    owner_line = taken->line;
                }
            }
        if (owner) {
            problem(element_text(o) + " is " + std::string(owner->key) + "'s already (line " +
                    std::to_string(owner_line) + ")");
            continue;
        }
        out[static_cast<std::size_t>(spec->id)] = std::move(o);
    }
    return out;
}

OverridesFile read_overrides(const std::string& path) {
    OverridesFile file;
    if (path.empty())
        return file;
    std::string why;
    const std::string text = read_bounded(path, why);
    if (!why.empty()) {
        file.unreadable = printable(path) + ": " + why + "; overrides ignored";
        return file;
    }
    file.overrides = parse_overrides(text, &file.problems);
    return file;
}

std::string overrides_path() {
    const std::string home = base::config_home();
    return home.empty() ? std::string() : home + "/tonewell/controls";
}

} // namespace tonewell::driver
