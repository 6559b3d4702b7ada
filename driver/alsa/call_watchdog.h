#pragma once

// The watchdog over device calls made inline (driver/one_shot.h): each call runs on the
// thread that makes it, and a watchdog thread ends the process when one is still running
// past its deadline.
//
// Who owns what.  One watchdog a process, started by the first call made inline and
// never ended: it ends with the process.  The calling thread arms it for each call (a
// WatchedCall around the call): it writes the call's deadline, an absolute time, into an
// atomic word, and clears it when the call returned.  Nothing else passes between them:
// the watchdog sleeps until the deadline it read (a timed futex wait nobody wakes), looks
// again, and sleeps on until the next deadline, so a call that returns in time costs
// neither thread a system call.  Only a watchdog that found no call armed sleeps without
// a time, and the next arm wakes it (after a command idled past a deadline, which a
// command that makes its calls and ends never does).  The watchdog alone decides that a
// call hung, by swapping the deadline it found for "fired"; a call that returns after
// that finds it so when it clears the word, and waits for the end: nothing of the
// command runs after the line.  What the line says of the device lives with the call's
// caller, who is held until the process ends once the watchdog fired.

#include <chrono>
#include <string>

namespace tonewell::driver::alsa {

// The watchdog armed for one call, from its making to its end.
class WatchedCall {
  public:
    // `device`: what the line says of the device ("ALSA device 'pipewire': not
    // answering ..."); it lives at least as long as the WatchedCall.
    WatchedCall(std::chrono::steady_clock::time_point deadline, const std::string& device);
    // Clears the deadline; when the watchdog fired already, never returns.
    ~WatchedCall();
    WatchedCall(const WatchedCall&) = delete;
    WatchedCall& operator=(const WatchedCall&) = delete;

    // false when no watchdog thread could be started: the call must not be made inline.
    bool watched() const { return watched_; }

  private:
    bool watched_ = false;
};

// Notes that a write goes to a device now: a line said after it says that the command
// got that far.  Costs a look at the switch, and inline a store to memory.
void note_device_write();

} // namespace tonewell::driver::alsa
