#pragma once

// The panel's controls, described once.  A row is one channel of one of the card's
// controls as the panel has it: the control and channel, the profile byte that keeps
// it, how loading a profile gives it back, and what a user calls it.  The rows stand in
// the order a profile is written to the card, by the command-line apply and by a load
// alike; a column gives each row's place among the reads of the window's refresh pass.
// The window adds the widget of each row (window/panel_widgets.h); the balance locks
// and the record line shown are the window's own and have profile bytes only.

#include "mixer/controls.h"
#include "profile/profile.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tonewell::profile {

// What a user knows the panel's parts by; see part_name.
enum class Part : uint8_t { Front, HPhone, Beep, Master, Record1, Record2, MicBoost, InputSource };

// How loading a profile gives a row back to the window and the card.
enum class Restore : uint8_t {
    // The widget takes the byte, and the card what the widget then shows: a level above
    // the slider's range reaches the card as the slider's top.
    Shown,
    // The widget takes the byte, and the card the byte itself, whatever the widget's range.
    Byte,
    // A record line's: the "Record" widgets show one line of the two, the one the profile
    // chose, and take its bytes before the first line's write; the card gets both lines'
    // bytes.  Saving takes these rows from the card, whichever line the window shows.
    Line,
};

struct PanelControl {
    int32_t id;
    int32_t channel;
    Offset byte;
    Restore restore;
    Part part;
    driver::ControlRole role; // a level, a switch, or the input source's selector
    uint8_t pass;             // the place of its read in a refresh pass, from 1; 0: not refreshed
};

namespace panel_rows {
using namespace tonewell::mixer;
using enum Restore;
using enum Part;
using enum driver::ControlRole;

// Playback, Master, both record lines, Mic Boost, and last the input source, so that
// the card records from what the profile says it does.  The pass reads Master first,
// then the switches of Front and HPhone, then the levels, and Beep's switches last.
inline constexpr PanelControl kRows[] = {
    {kFrontVolume, kLeft, kFrontLeft, Shown, Front, Level, 7},
    {kFrontVolume, kRight, kFrontRight, Shown, Front, Level, 8},
    {kFrontSwitch, kLeft, kFrontLeftOn, Shown, Front, Switch, 3},
    {kFrontSwitch, kRight, kFrontRightOn, Shown, Front, Switch, 4},
    {kHPhoneVolume, kLeft, kHPhoneLeft, Shown, HPhone, Level, 9},
    {kHPhoneVolume, kRight, kHPhoneRight, Shown, HPhone, Level, 10},
    {kHPhoneSwitch, kLeft, kHPhoneLeftOn, Shown, HPhone, Switch, 5},
    {kHPhoneSwitch, kRight, kHPhoneRightOn, Shown, HPhone, Switch, 6},
    {kBeepVolume, kLeft, kBeepLeft, Byte, Beep, Level, 11},
    {kBeepVolume, kRight, kBeepRight, Byte, Beep, Level, 12},
    {kBeepSwitch, kLeft, kBeepLeftOn, Byte, Beep, Switch, 13},
    {kBeepSwitch, kRight, kBeepRightOn, Byte, Beep, Switch, 14},
    {kMasterVolume, kMono, kMasterLevel, Byte, Master, Level, 1},
    {kMasterSwitch, kMono, kMasterOn, Byte, Master, Switch, 2},
    {kRecord1Volume, kLeft, kRecord1Left, Line, Record1, Level, 0},
    {kRecord1Volume, kRight, kRecord1Right, Line, Record1, Level, 0},
    {kRecord1Switch, kLeft, kRecord1LeftOn, Line, Record1, Switch, 0},
    {kRecord1Switch, kRight, kRecord1RightOn, Line, Record1, Switch, 0},
    {kRecord2Volume, kLeft, kRecord2Left, Line, Record2, Level, 0},
    {kRecord2Volume, kRight, kRecord2Right, Line, Record2, Level, 0},
    {kRecord2Switch, kLeft, kRecord2LeftOn, Line, Record2, Switch, 0},
    {kRecord2Switch, kRight, kRecord2RightOn, Line, Record2, Switch, 0},
    {kMicBoost, kLeft, kMicBoostLevel, Byte, MicBoost, Level, 0},
    {kMicBoost, kRight, kMicBoostLevel, Byte, MicBoost, Level, 0},
    {kInputSource, kMono, kInputSourceByte, Byte, InputSource, Selector, 0}, // 0 mic, 1 line in
};
} // namespace panel_rows

inline constexpr std::span<const PanelControl> kPanelControls = panel_rows::kRows;

// Every row is a channel the control map gives its control, of the kind it describes,
// and every control of the map has its rows.
constexpr bool rows_fit_the_map() {
    for (const PanelControl& c : kPanelControls) {
        const int row = driver::control_row(c.id);
        if (row < 0)
            return false;
        const driver::ControlSpec& s = driver::kControlMap[static_cast<std::size_t>(row)];
        if (s.role != c.role || c.channel < 0 || c.channel >= s.channels)
            return false;
    }
    for (const driver::ControlSpec& s : driver::kControlMap) {
        int32_t rows = 0;
        for (const PanelControl& c : kPanelControls)
            rows += c.id == s.id ? 1 : 0;
        if (rows != s.channels)
            return false;
    }
    return true;
}
static_assert(rows_fit_the_map(), "the panel's rows are the control map's channels");

// The writes of a profile: one a row.
inline constexpr std::size_t kPanelWrites = std::size(panel_rows::kRows);

// The reads of a refresh pass, as rows of kPanelControls, in the pass's order.
inline constexpr std::size_t kPassReads = 14;
inline constexpr std::array<std::size_t, kPassReads> kPassRows = [] {
    std::array<std::size_t, kPassReads> rows{};
    for (std::size_t i = 0; i < kPanelWrites; ++i)
        if (const uint8_t place = kPanelControls[i].pass; place != 0)
            rows[place - 1] = i;
    return rows;
}();

// The controls the panel has, each once, in the order of the rows.
inline constexpr std::size_t kPanelIds = 14;
inline constexpr std::array<int32_t, kPanelIds> kPanelIdList = [] {
    std::array<int32_t, kPanelIds> ids{};
    std::size_t n = 0;
    for (const PanelControl& c : kPanelControls) {
        bool seen = false;
        for (std::size_t i = 0; i < n; ++i)
            seen = seen || ids[i] == c.id;
        if (!seen)
            ids[n++] = c.id;
    }
    return ids;
}();

// The value a row's control gets from a profile: a level its byte as it stands, a
// switch or the input source its byte as a flag.
constexpr int32_t profile_value(const PanelControl& c, const Record& r) {
    const uint8_t byte = r[c.byte];
    return c.role == driver::ControlRole::Level ? byte : flag_byte(flag_on(byte));
}

// The byte a value read from the card is kept as.
constexpr uint8_t card_byte(const PanelControl& c, int32_t read) {
    return c.role == driver::ControlRole::Level ? level_byte(read) : switch_byte(read);
}

// The panel's rhythm, the one place it is written: the window's poller follows the card
// at it, the card menu looks again for a card at it, and the command line's wait and
// hold look at the card at it.
inline constexpr std::chrono::milliseconds kPanelRhythm{120};

// Names users see, all made from part_name.

// A part as a sentence names it: "Front", "record line 1", "Input Source".
std::string_view part_name(Part part);

// A control as a window's tooltip names it: "Front control", "Front switch",
// "Record line 1 control"; "control" for an id the panel does not have.
std::string control_name(int32_t id);

// A control as a sentence names it: its part, and " switch" for a switch ("Master",
// "Front switch", "record line 1", "Input Source").
std::string control_phrase(int32_t id);

// A row as a line that starts with it names it, with the side of a control that has
// two: "Front left", "Master switch", "Record line 1 right switch", "Input Source".
std::string row_name(const PanelControl& c);

// What a card lacks among the panel's controls, joined with ", ", each part once and in
// the order of the writes: a part named alone when it lacks all of it, with "level" or
// "switch" when it lacks one of the two ("Front level", "record line 2 switch").
std::string lacking_text(std::span<const int32_t> absent_ids);
// The same as parts, for a reader that words them itself (the window): each part once,
// whole or its level or its switch.
struct PartLacking {
    enum class Which : uint8_t { Whole, Level, Switch };
    Part part;
    Which which;
};
std::vector<PartLacking> lacking_parts(std::span<const int32_t> absent_ids);

} // namespace tonewell::profile
