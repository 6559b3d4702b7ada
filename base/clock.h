#pragma once

// The steady clock's times as the kernel takes them: futexes, timerfds.

#include <chrono>
#include <ctime>

namespace tonewell::base {

// A duration, or a time point's time since the clock's epoch, as a timespec.  The
// steady clock is CLOCK_MONOTONIC, so its time points go to the kernel so.
inline timespec to_timespec(std::chrono::nanoseconds d) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
    return {static_cast<time_t>(s.count()), static_cast<long>((d - s).count())};
}

} // namespace tonewell::base
