#pragma once

#include <cstdint>

namespace tonewell::mixer {

inline constexpr int kPutAttempts = 4;
inline constexpr int kRetryPauseMs = 2;

// The one way to write a mixer element: up to four attempts, a 2 ms pause after every
// failed one (the last included).  Gives the last result of uniaud_mixer_put_value.
int32_t put_with_retry(int32_t card, int32_t control_id, int32_t value, int32_t channel);

} // namespace tonewell::mixer
