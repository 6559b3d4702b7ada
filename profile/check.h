#pragma once

// Whether the card holds what a profile says, without writing anything: each of the
// apply's rows read back (in one read batch) and held against the value the apply
// would leave there.  On a card with fewer steps than the window a level is held
// against the step the apply would land on, so a card the profile was just applied to
// differs from it only where a write failed; on a mono element a pair saved apart is
// held against the last of its two values, the one the apply leaves there.

#include "driver/uniaud.h"
#include "profile/profile.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tonewell::profile {

// Exit status of the check, besides the apply's 1 (nothing read: the profile or the
// driver is unusable) and 2 (reads failed, or no card).
inline constexpr int kCheckSame = 0;    // every control the card has holds the profile's value
inline constexpr int kCheckDiffers = 3; // some do not

struct CheckResult {
    std::vector<std::string> differences; // "Master: card 20, profile 33", in write order
    std::vector<int32_t> absent_ids;      // controls the card lacks, in write order, once each
    int failed = 0;                       // reads that failed
    std::string device_problem;           // why the device was not there, when reads failed so
};

// Reads the card and holds it against `record`.
CheckResult check_profile_on_mixer(const Record& record);

struct CheckOutcome {
    int status = kCheckSame;
    std::vector<std::string> differences; // for standard output, one a line
    std::string line;                     // what the apply's line would say, else empty
    std::vector<std::string> notes;       // as the apply's (apply.h), said before the line
};

// Reads a profile and checks the card against it, after waiting up to `wait` for a card
// that is not there yet (card_wait.h).
CheckOutcome check_profile_from_file(const std::string& path, std::chrono::milliseconds wait);

// What the check says when it makes its device calls inline and one hangs
// (driver/one_shot.h): "PATH: not checked", then the device's words; status 2, as for
// reads that failed.  Whoever prints sets `end`.
driver::HangEnd check_hang_end(const std::string& path);

} // namespace tonewell::profile
