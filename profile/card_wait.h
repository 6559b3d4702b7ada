#pragma once

// Waiting for a card that is not there yet, as a restore at login must: the sound card
// of a USB device still being set up, a sound server that starts a moment after the
// session.  A card is there when the driver is ready, counts a card, and has at least
// one of the panel's controls: a server's control device opens as soon as the server
// answers, but lists its controls only once the server has its default sink or source.
// A card is then given a moment to settle: until the panel's controls it has have
// stayed the same for kSettle.  A server's device that has just come lists a sink's
// switch before it can tell the sink's channels, and the source a moment after the
// sink, and the ALSA device looks at its list every half second; at a login the
// server's unit may have started while its session manager still sets up the sinks.

#include "driver/uniaud.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace tonewell::profile {

struct CardPresence {
    // Ready: the card is there.  NotReady: not (yet).  Unusable: it never will be, for
    // a reason no wait mends (an unknown driver, a refused card file).
    driver::DriverState state = driver::DriverState::Ready;
    std::string why;       // when not Ready, in a few words: "ALSA device 'hw:1': no such device"
    uint32_t controls = 0; // bit id set for each of the panel's controls the card has
};

inline constexpr std::chrono::milliseconds kSettle{1000};

// Whether the card is there now.
CardPresence card_presence();

// Looks at the card every `rhythm` until it is there and has settled, it is Unusable, or
// `longest` has passed; gives what it saw last.  A card still settling at the end counts
// as there.
CardPresence wait_for_card(std::chrono::milliseconds longest, std::chrono::milliseconds rhythm);

// "30 s", "2.5 s": a wait or a hold as the lines say it.
std::string seconds_text(std::chrono::milliseconds time);

} // namespace tonewell::profile
