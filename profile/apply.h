#pragma once

#include "profile/profile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tonewell::profile {

// The playback and record writes of a profile, then the input source.
inline constexpr int kApplyWrites = 25;

struct ApplyResult {
    int failed = 0;                  // writes whose last attempt still failed
    std::vector<int32_t> absent_ids; // controls the card lacks, in write order, once each
    std::string device_problem;      // why the device was not there, when it was not
};

// The 25 writes of a profile to card 0 through put_with_retry, always all of them.  A
// write the card answers with driver::kAbsent is not a failed one, as long as the card
// itself was there: it lands in absent_ids.  Never asks for the number of cards.
ApplyResult apply_profile_to_mixer(const Record& record);

// "Front", "record line 2", "Input Source"...: what the card lacks, joined with ", ",
// a control named once when it lacks both its level and its switch.
std::string absent_controls_text(const std::vector<int32_t>& absent_ids);

// Exit status of the command-line apply.
inline constexpr int kApplyOk = 0;           // every control the card has took its value
inline constexpr int kApplyUnusable = 1;     // not applied, nothing written
inline constexpr int kApplyWritesFailed = 2; // applied, some writes failed

// Reads and applies a profile.  Every non-zero status comes with exactly one line on
// stderr, and so does a card that lacks some of the controls; the driver's own messages
// are turned off and folded into that line.
int apply_profile_from_file(const std::string& path);

} // namespace tonewell::profile
