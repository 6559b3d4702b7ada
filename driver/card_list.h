#pragma once

// The machine's ALSA cards and the control devices its ALSA configuration defines, for
// a menu to choose from.  Neither call waits on a sound server: a card is asked through
// its own control device (hw:N), and a defined device is only looked up in the
// configuration, never opened.
//
// Part of driver/uniaud.h; defined in alsa/card_list.cpp.

#include <string>
#include <string_view>
#include <vector>

namespace tonewell::driver {

struct AlsaCard {
    int number = 0;   // hw:N; changes when cards come and go in another order
    std::string id;   // hw:ID, the card's own name for itself ("PCH", "Headset")
    std::string name; // as alsamixer shows it ("HDA Intel PCH")
};

// Every card libasound finds, by number.  A card whose control device does not open (one
// going away, one the user may not open) is left out, as alsamixer leaves it out.
std::vector<AlsaCard> alsa_cards();

// Whether libasound's configuration (its own files, the system's and ~/.asoundrc)
// defines the control device `name`, i.e. has a `ctl.NAME` entry.
bool alsa_defines_ctl(std::string_view name);

} // namespace tonewell::driver
