#pragma once

// The "Card" menu's entries for what the machine has (card_menu.h shows them): every
// ALSA card by its name as alsamixer shows it, then the control devices of the sound
// servers that the ALSA configuration defines, and always the simulated card; each with
// the device it opens and what it is remembered as.

#include "driver/uniaud.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tonewell::window {

// What the panel is on: the simulated card's file itself (TONEWELL_DRIVER=sim), or an
// ALSA control device.
struct CardTarget {
    bool sim = false;
    std::string device; // "hw:PCH", "pipewire"; empty with sim
    bool operator==(const CardTarget&) const = default;
};

struct CardEntry {
    std::string text; // as the menu shows it
    CardTarget target;
    driver::RememberedCard remembered;
    int card_number = -1; // a card's hw:N, which stands for it too
};

// The simulated card's plugin device, and its entry's text (translated in the
// context "CardMenu").
inline constexpr std::string_view kSimDevice = "tonewell";
extern const char* const kSimText;

// The entries for what the machine has: the cards by number (a card's device by its
// id), then "PipeWire" and "PulseAudio" for those of pipewire and pulse that `defined`
// says the configuration has, then "Tonewell simulated card": the plugin device
// tonewell where the configuration defines it and the panel is not on the card's file
// (`on_sim_file`), else the file itself, remembered as such (driver = sim), since only
// a defined device opens at the next start.
std::vector<CardEntry> card_entries(const std::vector<driver::AlsaCard>& cards,
                                    const std::function<bool(std::string_view)>& defined,
                                    bool on_sim_file);

// The entry that stands for `target`, or -1: a card's entry stands for its hw:ID and
// its hw:N.
int entry_for(const std::vector<CardEntry>& entries, const CardTarget& target);

} // namespace tonewell::window
