#pragma once

// Keeping a profile's setting for a while after it was applied.  At login a sound
// server, a login screen's mixer or the desktop's own restore may set the card a moment
// after the profile did; for as long as the hold lasts, the controls the apply wrote
// are read on the panel's rhythm, and one found away from what the apply left is
// written back, a few times at most, so that two restores do not fight for good.
// Nothing else is touched: not a control the apply did not write, not another channel.
// A user moving a control during the hold is written back too; the hold is for the
// login, not for a desktop in use.

#include "profile/profile.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tonewell::profile {

// Write-backs of one control at most; found away once more, it is left as it is.
inline constexpr int kMostWriteBacks = 5;

struct KeptControl {
    int32_t id = 0;
    int written_back = 0; // times found away and written back
    bool let_go = false;  // found away once more after the last of them, and left so
};

struct HoldResult {
    std::vector<KeptControl> kept; // the controls found away, in the order of the writes
};

// Holds the rows of kPanelControls given (those the apply wrote) at the values `record`
// gives them, for `duration`, a read batch every `rhythm` and a last one at its end.
HoldResult hold_profile(const Record& record, std::span<const std::size_t> rows,
                        std::chrono::milliseconds duration, std::chrono::milliseconds rhythm);

// "kept Master: changed by another program once; let Front switch go: changed by
// another program more than 5 times"; empty when nothing was found away.  With
// HoldSaid::LetGo, only the controls let go ("let Front switch go: ..."), empty when none.
enum class HoldSaid : uint8_t { All, LetGo };
std::string hold_text(const HoldResult& result, HoldSaid said = HoldSaid::All);

} // namespace tonewell::profile
