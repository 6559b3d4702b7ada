/*
 * Turns the text of a small configuration file into an array of overrides indexed by control id.
 * read_overrides() drives it: read_bounded() fetches the text or a reason for refusing it, and
 * parse_overrides() then works line by line, checking each new line against the entries already
 * accepted. A refused file yields no overrides at all, while a bad line costs only itself.
 * overrides_path() just builds the usual path and does not look at the disk.
 */
#include "driver/mapping/overrides.h"

#include "driver/mapping/control_mapping.h"
#include "driver/printable.h"
#include "driver/util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonewell::driver {
namespace {

std::string known_keys() {
    std::string keys;
    for (const ControlSpec& s : mapped_controls())
        keys += (keys.empty() ? "" : ", ") + std::string(s.key);
    return keys;
}

bool parse_index(std::string_view text, uint32_t& out) {
    // Nine digits at most, so the largest result, 999999999, fits in 32 bits and the sum below
    // cannot wrap. On failure `out` keeps its old value.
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
    const auto too_large = [](long long size) {
        return "is " + std::to_string(size) + " bytes, more than the " +
               std::to_string(kOverridesMaxBytes) + " an overrides file may have";
    };
    const auto not_a_file = [](mode_t mode) {
        return std::string("is ") + file_kind(mode) + ", not a regular file";
    };
    // Looked at before it is opened, so that a FIFO or a device is never opened; the
    // O_NONBLOCK and the second look cover a file swapped in between.
    struct stat st {};
    // stat() follows symbolic links, so a link is judged by what it points to.
    if (::stat(path.c_str(), &st) != 0) {
        // A missing file or directory leaves `why` empty, which the caller takes as an empty file
        // and not as a failure.
        if (errno != ENOENT && errno != ENOTDIR)
            why = std::string("cannot open: ") + std::strerror(errno);
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        why = not_a_file(st.st_mode);
        return {};
    }
    if (st.st_size > static_cast<off_t>(kOverridesMaxBytes)) {
        why = too_large(st.st_size);
        return {};
    }
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        why = std::string("cannot open: ") + std::strerror(errno);
        return {};
    }
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = not_a_file(st.st_mode);
        return {};
    }
    // One byte more than may be there: a file that grew since the look is refused too.
    std::string text(kOverridesMaxBytes + 1, '\0');
    std::size_t got = 0;
    // read() may return less than asked, so the loop goes on until end of file or a full buffer. A
    // full buffer means the file is over the limit, because the buffer is one byte larger than the
    // limit.
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::string("cannot read: ") + std::strerror(errno);
            return {};
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got > kOverridesMaxBytes) {
        why = "grew past the " + std::to_string(kOverridesMaxBytes) +
              " bytes an overrides file may have";
        return {};
    }
    // Cuts off the unused zero bytes, which would otherwise be parsed as part of the last line.
    text.resize(got);
    return text;
}

} // namespace

Overrides parse_overrides(std::string_view text, std::vector<std::string>* problems) {
    Overrides out;
    int number = 0;
    // `number` is captured by reference, so each message carries the line being parsed. A null
    // `problems` drops the messages but the lines are still skipped.
    auto problem = [&](std::string what) {
        if (problems)
            problems->push_back(std::to_string(number) + ": " + what + "; line ignored");
    };
    while (!text.empty()) {
        ++number;
        // Without a newline, npos makes the first substr() take the whole rest, so a last line
        // with no line end is parsed as well.
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // The cut is made at the first '#' wherever it stands, even between quotes, so a name
        // cannot contain one.
        line = trim(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        // Only the first '=' separates control and element; a later one, as in "index = 2", stays
        // in the value.
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            problem("no '=' (write: CONTROL = ELEMENT NAME[, index N] or CONTROL = none)");
            continue;
        }
        const std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        const ControlSpec* spec = find_control(key);
        if (!spec) {
            problem("unknown control '" + printable(key) + "' (known: " + known_keys() + ")");
            continue;
        }
        Override o;
        o.line = number;
        // The last comma is tried, and it counts only when "index" follows; otherwise it remains
        // part of the element name. "Capture Volume, index 2" has the tail "index 2", which leaves
        // "2" to parse and "Capture Volume" as the value.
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
        // Done after the index is cut off, so that in "'Capture Volume', index 1" the quotes
        // enclose the whole value. The size check keeps a lone quote from matching itself as both
        // ends.
        if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // Has to be refused here, because an empty name stored in an Override means that the
        // control is unused.
        if (value.empty()) {
            problem("no element name for '" + std::string(key) + "'");
            continue;
        }
        // For "none" the name stays empty. Quotes are already gone, so a quoted none means the
        // same.
        if (value != "none")
            o.name = std::string(value);
        // One element, one control: a line naming what another control's line names
        // already would have the two write over each other.
        const ControlSpec* owner = nullptr;
        int owner_line = 0;
        if (!o.name.empty())
            for (const ControlSpec& other : mapped_controls()) {
                const auto& taken = out[static_cast<std::size_t>(other.id)];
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
        // A later valid line for the same control replaces the earlier one, and the element it
        // named becomes free for the lines below. A refused line never gets here, so an earlier
        // entry stays in force.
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
    // Must be tested before parsing: the text is empty both for a refused file and for a missing
    // one, and only `why` tells them apart.
    if (!why.empty()) {
        file.unreadable = printable(path) + ": " + why + "; overrides ignored";
        return file;
    }
    file.overrides = parse_overrides(text, &file.problems);
    return file;
}

std::string overrides_path() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An empty variable fails this test as well, since its first character is the terminator, and
    // HOME is tried next.
    if (config && config[0] == '/')
        return std::string(config) + "/tonewell/controls";
    const char* home = std::getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.config/tonewell/controls";
    return {};
}

} // namespace tonewell::driver
