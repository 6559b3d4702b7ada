#pragma once

// Tonewell's controls as the driver numbers and describes them: the control ids, the
// control map (kControlMap) and what a call gives for a control the card lacks.
// Part of driver/uniaud.h; controls.cpp defines its look-ups.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

namespace tonewell::driver {

// The fixed numbering of the card's mixer controls, the one place it is written.  Every
// layer names controls through these constants (mixer/controls.h hands them on to
// the layers above); no id is computed.
inline namespace control_ids {

// The card every call addresses.
inline constexpr int32_t kCard = 0;

// Control ids.  12 is never used.
inline constexpr int32_t kFrontVolume = 1;
inline constexpr int32_t kFrontSwitch = 2;
inline constexpr int32_t kHPhoneVolume = 3;
inline constexpr int32_t kHPhoneSwitch = 4;
inline constexpr int32_t kMicBoost = 5;
inline constexpr int32_t kBeepVolume = 6;
inline constexpr int32_t kBeepSwitch = 7;
inline constexpr int32_t kRecord1Volume = 8;
inline constexpr int32_t kRecord1Switch = 9;
inline constexpr int32_t kRecord2Volume = 10;
inline constexpr int32_t kRecord2Switch = 11;
inline constexpr int32_t kInputSource = 13;
inline constexpr int32_t kMasterVolume = 14;
inline constexpr int32_t kMasterSwitch = 15;

// Every control id is below this bound: a table by control id has this many rows.
inline constexpr int32_t kControlIdBound = 16;

// Channel indices.
inline constexpr int32_t kLeft = 0;
inline constexpr int32_t kRight = 1;
inline constexpr int32_t kMono = 0;

} // namespace control_ids

// What get_value and put_value give for a control the card has no element for (and
// put_value for an input source the card cannot choose).  Its own code: no device
// error gives it, since those are negative errnos (-4095 .. -1).
inline constexpr int32_t kAbsent = -65536;

// What a control stands for on the window's side.
enum class ControlRole : uint8_t { Level, Switch, Selector };
struct ControlSpec {
    int32_t id;
    std::string_view key; // its name in the overrides file and in `tonewell-card map`
    ControlRole role;
    int32_t channels; // the window's: 1 or 2
    int32_t max;      // the window's range is 0..max
};

// The control map: Tonewell's controls, the one place each is described, in the order
// they are looked up on a card (mapping/name_search.cpp finds each there, Master first).
// The panel's table (profile/panel.h) and the default card's rows are checked against it.
inline constexpr ControlSpec kControlMap[] = {
    {kMasterVolume, "master", ControlRole::Level, 1, 64},
    {kMasterSwitch, "master-switch", ControlRole::Switch, 1, 1},
    {kFrontVolume, "front", ControlRole::Level, 2, 64},
    {kFrontSwitch, "front-switch", ControlRole::Switch, 2, 1},
    {kHPhoneVolume, "hphone", ControlRole::Level, 2, 64},
    {kHPhoneSwitch, "hphone-switch", ControlRole::Switch, 2, 1},
    {kBeepVolume, "beep", ControlRole::Level, 2, 12},
    {kBeepSwitch, "beep-switch", ControlRole::Switch, 2, 1},
    {kRecord1Volume, "record1", ControlRole::Level, 2, 31},
    {kRecord1Switch, "record1-switch", ControlRole::Switch, 2, 1},
    {kRecord2Volume, "record2", ControlRole::Level, 2, 31},
    {kRecord2Switch, "record2-switch", ControlRole::Switch, 2, 1},
    {kMicBoost, "mic-boost", ControlRole::Level, 2, 2},
    {kInputSource, "input-source", ControlRole::Selector, 1, 1},
};

// A control's row of the map, -1 for an id it does not have.  (An index, not a pointer:
// GCC does not compare pointers in a constant expression under sanitizers.)
constexpr int control_row(int32_t control_id) {
    for (std::size_t i = 0; i < std::size(kControlMap); ++i)
        if (kControlMap[i].id == control_id)
            return static_cast<int>(i);
    return -1;
}

// Tonewell's controls in the order they are looked up on a card (kControlMap).
std::span<const ControlSpec> mapped_controls();
const ControlSpec* find_control(int32_t control_id);
const ControlSpec* find_control(std::string_view key);

} // namespace tonewell::driver
