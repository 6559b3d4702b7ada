#pragma once

#include "profile/profile.h"

#include <string>

namespace tonewell::profile {

inline constexpr int kApplyWrites = 24;

// The 24 writes of a profile to card 0 through put_with_retry, always all of them.
// Gives how many failed after their retries.
int apply_profile_to_mixer(const Record& record);

// Exit status of the command-line apply.
inline constexpr int kApplyOk = 0;
inline constexpr int kApplyUnusable = 1;     // not applied, nothing written
inline constexpr int kApplyWritesFailed = 2; // applied, some writes failed

// Reads and applies a profile; says on stderr, in one line, why it could not be used
// or how many writes failed.
int apply_profile_from_file(const std::string& path);

} // namespace tonewell::profile
