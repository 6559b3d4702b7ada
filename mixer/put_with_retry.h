#pragma once

#include "driver/uniaud.h"

#include <chrono>

#include <cstdint>
#include <span>

namespace tonewell::mixer {

inline constexpr int kPutAttempts = 4;
inline constexpr int kRetryPauseMs = 2;
// The retry policy, the one place it is written; the driver runs it for a batch.
inline constexpr driver::WriteRetry kPutRetry{kPutAttempts,
                                              std::chrono::milliseconds(kRetryPauseMs)};

// The one way to write a mixer element: up to four attempts, a 2 ms pause after every
// failed one (the last included).  Gives the last result of uniaud_mixer_put_value.
int32_t put_with_retry(int32_t card, int32_t control_id, int32_t value, int32_t channel);

// The same for a batch of writes, in order and in one go (driver::put_values): each write
// that fails is tried the same way, and a control the card lacks is not written at all.
driver::BatchStatus put_with_retry(std::span<driver::ValueWrite> writes);

} // namespace tonewell::mixer
