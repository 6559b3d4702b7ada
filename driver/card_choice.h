#pragma once

// Which card a start of Tonewell opens, and the card its "Card" menu remembers.
//
// In order, the first that says something wins:
//   1. -D NAME or -c CARD on the command line (always an ALSA control device);
//   2. the environment: TONEWELL_DRIVER set to anything but alsa keeps the backend it
//      names (the simulated card, or none), TONEWELL_ALSA_DEVICE names a device;
//   3. the card last chosen in the window's "Card" menu;
//   4. hw:0 (kDefaultDevice).
// The menu remembers a card by its id (hw:PCH), never by its number: numbers follow the
// order in which cards appeared, so a USB card plugged in at boot can take another's.
//
// The remembered card is one line in $XDG_CONFIG_HOME/tonewell/card (default
// ~/.config/tonewell/card; a relative XDG_CONFIG_HOME counts as unset, as the XDG
// rules say), among blank lines and #-comments:
//     card = PCH          a card by its id: the device hw:PCH
//     device = pipewire   the sound servers' and the simulated card's devices:
//                         pipewire, pulse or tonewell
//     driver = sim        the simulated card's file itself, as TONEWELL_DRIVER=sim
//                         opens it: what the menu remembers of the simulated card
//                         where the ALSA configuration has no ctl.tonewell
// A file that cannot be read, or says anything else, is ignored: the choice is then
// hw:0, and `problem` says why in a few words for a message line.
//
// Part of driver/uniaud.h; defined in card_choice.cpp.

#include <optional>
#include <string>
#include <string_view>

namespace tonewell::driver {

// The ALSA control device opened when nothing names one.
inline constexpr std::string_view kDefaultDevice = "hw:0";

// The ALSA control device TONEWELL_ALSA_DEVICE names, else kDefaultDevice.
std::string environment_device();

struct RememberedCard {
    enum class Kind { Card, Device, Sim };
    Kind kind = Kind::Card;
    std::string name; // a card's id ("PCH"), one of kNamedDevices, or "sim"

    // The ALSA control device it stands for: "hw:PCH", "pipewire"; empty for Sim.
    std::string device() const;
    bool operator==(const RememberedCard&) const = default;
};

// The control devices other than cards that a choice may name, as the ALSA
// configuration defines them: the sound servers' and the simulated card's.
inline constexpr std::string_view kNamedDevices[] = {"pipewire", "pulse", "tonewell"};

// What ALSA takes as a card's id in hw:ID: at most 15 letters, digits, '_' and '-', not
// starting with '-'; all digits is a number instead.  Other characters (',', '=', quotes, spaces)
// would be read by libasound as more of the device's arguments.
bool valid_card_id(std::string_view id);

// The device of `-c CARD`: hw:N for a number 0 to 31 (ALSA's), hw:ID for an id;
// nothing, and why (showing no more than the start of a long CARD), for anything else.
std::optional<std::string> card_device(std::string_view card, std::string* why);

// $XDG_CONFIG_HOME/tonewell/card, else ~/.config/tonewell/card; empty without either.
std::string remembered_card_path();

// The card a remembered-card file's text names; nothing, and why, when it names none
// or says anything else.
std::optional<RememberedCard> parse_remembered_card(std::string_view text, std::string* why);
std::string remembered_card_text(const RememberedCard& card);

struct RememberedRead {
    std::optional<RememberedCard> card;
    std::string problem; // why a file that is there was ignored; empty when none is there
};
// Never blocks: a FIFO or a device in its place is refused without being read.
RememberedRead read_remembered_card(const std::string& path);

// Why a remembered card can never open, in a few words, or empty when it may: a named
// device that the ALSA configuration does not define ("the ALSA configuration defines
// no ctl.tonewell").  A card by its id may always come (a USB card plugged in).
std::string never_opens(const RememberedCard& card);

// Replaces the file whole or not at all, making its folders (0700) when they are not
// there.  false, and why with the path, when it cannot.
bool write_remembered_card(const std::string& path, const RememberedCard& card, std::string* error);

enum class CardOrigin { Option, Environment, Remembered, Default };

struct CardChoice {
    CardOrigin origin = CardOrigin::Default;
    // The ALSA control device; empty when TONEWELL_DRIVER keeps a backend of its own,
    // or with sim.
    std::string device;
    bool sim = false; // the simulated card's file, remembered so (driver = sim)
    std::optional<RememberedCard> remembered; // when origin is Remembered
    std::string problem;                      // a remembered-card file that was ignored, and why
};

// The choice of a start: see the top of this file.
CardChoice choose_card(const std::optional<std::string>& option_device);

// Whether the choice is one the environment alone would not make, so that the program
// must open its card itself (use_chosen_card).
bool chosen_by_user(const CardChoice& choice);
// Where calls go from now on for such a choice: the simulated card, or its ALSA device.
void use_chosen_card(const CardChoice& choice);

} // namespace tonewell::driver
