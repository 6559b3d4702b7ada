#pragma once

// `tonewell --master up|down|toggle`, for a desktop's key bindings: Master one notch up
// or down (mixer/master_step.h: the tray's step) or its switch turned over, on the card
// the panel would use, then the level on screen (mixer/level_notice.h).  The write comes
// first and goes through put_with_retry, as every write of the panel's does.

#include "driver/uniaud.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tonewell::profile {

enum class MasterMove { Up, Down, Toggle };

// "up", "down", "toggle"; nothing for any other word.
std::optional<MasterMove> master_move(std::string_view word);

// What the command did: status 0 (written, or nothing to write: at an end already), 2
// (Master could not be read, so nothing was written, or a write failed after its
// retries); its one line for a non-zero status, without the program's name; and the
// driver's lines about the user's settings, to be said before it.
struct MasterOutcome {
    int status = 0;
    std::string line;
    std::vector<std::string> notes;
};

// Moves Master, then shows where it is now (bounded; says nothing).
MasterOutcome move_master(MasterMove move);

// What the command says when it makes its device calls inline and one hangs
// (driver/one_shot.h): "Master: not moved" while nothing was written, "Master: perhaps
// moved" once a write went out (the device may or may not have taken it); status 2.  Whoever prints sets `end`.
driver::HangEnd master_hang_end();

} // namespace tonewell::profile
