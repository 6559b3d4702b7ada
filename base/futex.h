#pragma once

// Sleeping on a 32-bit word until another thread changes it and says so, the one
// primitive under the deadline worker's handoff and the poller's sleep.  A wait returns
// at once when the word no longer holds `expected`, and may return early for no reason:
// the caller looks at the word again.  Linux only.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tonewell::base {

// Sleeps while `word` holds `expected`, for at most `timeout` (none: without end).
void futex_wait(std::atomic<uint32_t>& word, uint32_t expected,
                const std::chrono::nanoseconds* timeout = nullptr);

// The same up to a time point of the steady clock: no time is lost to computing what is
// left, and a sleep that ends at its deadline costs the kernel nothing more.
void futex_wait_until(std::atomic<uint32_t>& word, uint32_t expected,
                      std::chrono::steady_clock::time_point deadline);

// Wakes every thread sleeping on `word`.
void futex_wake(std::atomic<uint32_t>& word);

} // namespace tonewell::base
