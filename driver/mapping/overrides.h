#pragma once

// The user's overrides file, $XDG_CONFIG_HOME/tonewell/controls: the element a control
// uses instead of the one the name search's table (name_search.cpp) finds, one line a
// control.
//
//     # my laptop
//     front = Speaker Playback Volume
//     record2 = Capture Volume, index 2
//     hphone = none
//
// `#` starts a comment, quotes around the name may stay.  Every program that drives the
// card reads it, the login's restore included, so whatever stands at its name must
// neither block nor fill memory: only a regular file of at most 64 KiB is read (a FIFO,
// a device or a link to one is never opened for reading at all), and anything else is
// one line and no overrides.  A line that cannot be used is one line with its number and
// is left out; so is a line naming an element that another control's line names already,
// so that two controls never write one element.

#include "driver/uniaud.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tonewell::driver {

struct Override {
    std::string name; // empty: none, the control stays unused
    uint32_t index = 0;
    int line = 0; // where the file says it
};
using Overrides = std::array<std::optional<Override>, kControlIdBound>; // by control id

inline constexpr std::size_t kOverridesMaxBytes = 64 * 1024;

// The text of an overrides file.  Each line it cannot use is left out and described in
// `problems` as "LINE: what is wrong; line ignored".
Overrides parse_overrides(std::string_view text, std::vector<std::string>* problems);

// The overrides file at `path`, and what is wrong with it: a file that cannot be read
// as one line that starts with the path ("PATH: is a FIFO, ..."; the path escaped,
// base::printable), its bad lines as parse_overrides() says them.  A file that is not there
// is no overrides and no problem.
struct OverridesFile {
    Overrides overrides;
    std::string unreadable;
    std::vector<std::string> problems;
};
OverridesFile read_overrides(const std::string& path);

// $XDG_CONFIG_HOME/tonewell/controls, else ~/.config/tonewell/controls; empty when
// neither variable is set.  A relative XDG_CONFIG_HOME counts as unset.
std::string overrides_path();

} // namespace tonewell::driver
