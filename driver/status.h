#pragma once

// Whether calls can reach a card, and the lines the driver has to say.  Part of
// driver/uniaud.h; defined in status.cpp.

#include <cstdint>
#include <string>
#include <vector>

namespace tonewell::driver {

// A line the driver has to say that no result carries, handed out once by
// take_driver_messages(), oldest first: a device that does not open (once an episode,
// libasound's own words about it folded in), an unknown TONEWELL_DRIVER, an overrides
// file that cannot be read and its bad lines.  The driver prints nothing itself;
// whoever has a place to say things (the window, the tool, the command line) prints
// these; the command-line modes fold the Device ones into their one line and print the
// Settings ones before it.  A line comes without a program's name and without its
// newline: whoever prints it puts its own name first ("tonewell: ",
// "tonewell-card: ").
struct DriverMessage {
    enum class About : uint8_t {
        Device,   // a device or driver that cannot be used: what DriverStatus::reason says
        Settings, // the user's settings (the overrides file): nothing a status says
    };
    About about = About::Settings;
    std::string text;
};

// Whether calls can reach a card now.  Ready: the last open worked.  NotReady: no card
// now, retrying may help (exit 2 of an apply).  Unusable: retrying cannot help, e.g. an
// unknown TONEWELL_DRIVER or a refused simulated-card file (exit 1, nothing written).
enum class DriverState { Ready, NotReady, Unusable };
struct DriverStatus {
    DriverState state = DriverState::Ready;
    std::string reason; // a few words, e.g. "ALSA device 'hw:0': no such device"; empty when Ready
};

// The current backend's status (see Backend).
DriverStatus driver_status();

// The current backend's messages not handed out yet (DriverMessage): the one call that
// hands them out.
std::vector<DriverMessage> take_driver_messages();
// The same, for whoever says only the messages `about` one thing (the command-line modes
// and the tool say the Settings ones, and fold the Device ones into a line of their
// own): the texts of those, oldest first, each made printable (base::printable); the
// others are handed out with them and dropped.
std::vector<std::string> take_driver_messages(DriverMessage::About about);

} // namespace tonewell::driver
