#pragma once

// A command that makes its device calls and ends (`tonewell PROFILE`, `tonewell
// --check`): its calls on its own thread, with no deadline worker to hand them to.
//
// By default a device call that may hang (a sound server's plugin waits on its server
// without a timeout) runs on a worker thread of its own, and the caller waits for it at
// most its deadline (alsa/deadline_call.h): the caller outlives a hung call and goes on.
// What must outlive one (the window, a wait for the card, a hold, the keeper) keeps that.
// A command that ends anyway needs no worker: after run_calls_inline() each call runs on
// the thread that makes it, and a watchdog thread, which no call wakes, ends the process
// when one call is still running past its deadline, with one line that names the device
// and says how far the command got.  The simulated card's calls never wait on anyone and
// are made as before.
//
// Part of driver/uniaud.h; defined in alsa/call_watchdog.cpp.

#include <string>

namespace tonewell::driver {

// What a command says and ends with when one of its device calls hangs.  The line is
// one of the two starts, then ": " and what the driver says of the device ("ALSA device
// 'pipewire': not answering (a call took longer than 300 ms)").
struct HangEnd {
    std::string unwritten; // while nothing was written to the device: "PATH: not applied"
    std::string written;   // once a write went to it: "PATH: applied in part"
    int status = 2;
    // Says the line and ends the process with the status.  It runs on the watchdog's
    // thread while the hung call's thread still waits in the call, and nothing of the
    // command runs after it: the hung thread, should its call return meanwhile, waits
    // for the end.  So it says the line with write(2) and ends with _exit.
    void (*end)(const std::string& line, int status) = nullptr;
};

// From now on (a switch that stays on) every device call of this process runs inline,
// as above.  To be made before the first device call, by a process whose calls come
// from one thread.  A call that hangs in the close at the process's exit, once the
// command said what it had to, ends the process with the exit's status and no line.
void run_calls_inline(HangEnd end);

// Whether run_calls_inline() was made.
bool calls_inline();

} // namespace tonewell::driver
