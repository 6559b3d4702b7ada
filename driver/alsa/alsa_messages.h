#pragma once

// What libasound says, and what its errors say of the device.  libasound never prints
// for us: what it says during an open is caught, on the worker, into the open's own
// lines (CaughtAlsaLines), and the first of them folded into the source's problem()
// (a sound server's plugin says there why it cannot connect); what it says at any other
// time is dropped.

#include <string>
#include <vector>

namespace tonewell::driver::alsa {

// Set once and never taken back: an abandoned worker may still be inside libasound.  It
// keeps libasound from printing on its own as well.
void install_message_handler();

// libasound's configuration files, read here before the source's worker thread exists:
// stdio reads them a character at a time, and with a second thread in the process every
// character takes the stream's lock (a command-line apply spent a millisecond on it).
// The first open then finds them read; what this read has to say is said again by that
// open, should the files be broken.
void read_configuration();

// While it lives, what libasound says on this thread goes into `lines`, each without
// libasound's file, line and function and without its newline.  Only the worker's open
// job makes one.
class CaughtAlsaLines {
  public:
    explicit CaughtAlsaLines(std::vector<std::string>* lines);
    ~CaughtAlsaLines();
    CaughtAlsaLines(const CaughtAlsaLines&) = delete;
    CaughtAlsaLines& operator=(const CaughtAlsaLines&) = delete;
};

// Whether an error says the device went away: ENODEV and the like, and EIO or EPIPE,
// which is how the servers' plugins say their server died.
bool device_gone(int err);

// Why the device is not open, in a few words, from the error that closed it or failed
// its open.  hung: the error is the deadline's, not the device's; opening: an open gave
// it.
std::string reason_for(int err, bool hung, bool opening);

} // namespace tonewell::driver::alsa
