/*
 * Runs Execute on its own thread; wakes_ is both counter and futex word, so a wake() between
 * wakes() and sleep() is not lost.
 */
#include "window/tthread.h"

#include "base/futex.h"

#include <pthread.h>

namespace tonewell::window {

TThread::~TThread() {
    stop();
}

void TThread::start() {
    stopping_.store(false);
    thread_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), name_);
        Execute();
    });
}

void TThread::stop() {
    // Set before the wake, so that the woken Execute finds stopping() true.
    stopping_.store(true, std::memory_order_release);
    wake();
    // Not joinable if never started or already joined, so stop() can run again from the base
    // destructor.
    if (thread_.joinable())
        thread_.join();
}

void TThread::wake() {
    wakes_.fetch_add(1, std::memory_order_release);
    base::futex_wake(wakes_);
}

uint32_t TThread::wakes() const {
    return wakes_.load(std::memory_order_acquire);
}

// If `seen` is 4 and a wake() has made the word 5, the wait returns at once.
void TThread::sleep(uint32_t seen, const Clock::time_point* deadline) {
    if (deadline)
        base::futex_wait_until(wakes_, seen, *deadline);
    else
        base::futex_wait(wakes_, seen);
}

} // namespace tonewell::window
