#pragma once

// A thread whose body is Execute, as the window's poller is made (thread_update.h).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace tonewell::window {

// Named `name` (what top -H and /proc show; at most 15 characters).  The subclass's
// destructor must call stop().
class TThread {
  public:
    explicit TThread(const char* name) : name_(name) {}
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void start();
    // Asks Execute to end, wakes it from its sleep and waits for it.
    void stop();

  protected:
    virtual void Execute() = 0;
    using Clock = std::chrono::steady_clock;
    bool stopping() const { return stopping_.load(std::memory_order_acquire); }
    // Wakes Execute from its sleep, to look at what changed.
    void wake();
    // The wake-ups so far: taken before Execute looks at what may have changed, then
    // given to sleep(), which returns at once when a wake-up came in between.
    uint32_t wakes() const;
    // Sleeps until `deadline`, or without end when there is none, unless woken; it may
    // also return early for no reason.
    void sleep(uint32_t seen, const Clock::time_point* deadline);

  private:
    const char* name_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint32_t> wakes_{0}; // the sleep's futex word, counting wake()s
};

} // namespace tonewell::window
