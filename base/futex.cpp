/*
 * Thin wrappers over the Linux futex system call: two waits, one with a relative timeout and one
 * with an absolute deadline, and a wake that ends either. They use the private operations, so
 * waiter and waker must be threads of one process.
 */
#include "base/futex.h"

#include "base/clock.h"

#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tonewell::base {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

uint32_t* address(std::atomic<uint32_t>& word) {
    return reinterpret_cast<uint32_t*>(&word);
}

} // namespace

void futex_wait(std::atomic<uint32_t>& word, uint32_t expected,
                const std::chrono::nanoseconds* timeout) {
    timespec t{};
    if (timeout)
        t = to_timespec(*timeout);
    // The result is dropped: a changed word, a signal, a timeout and a wake look alike to the
    // caller.
    syscall(SYS_futex, address(word), FUTEX_WAIT_PRIVATE, expected, timeout ? &t : nullptr, nullptr,
            0);
}

// FUTEX_WAIT_BITSET takes an absolute time on CLOCK_MONOTONIC, the steady clock's.
void futex_wait_until(std::atomic<uint32_t>& word, uint32_t expected,
                      std::chrono::steady_clock::time_point deadline) {
    const timespec t = to_timespec(deadline.time_since_epoch());
    syscall(SYS_futex, address(word), FUTEX_WAIT_BITSET_PRIVATE, expected, &t, nullptr,
            FUTEX_BITSET_MATCH_ANY);
}

void futex_wake(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, address(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace tonewell::base
