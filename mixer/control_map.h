#pragma once

// The fixed numbering of the card's mixer controls and the window controls bound to
// them.  Every other part names elements through these constants; no id is computed.

#include <cstdint>
#include <span>
#include <string_view>

namespace tonewell::mixer {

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

// Channel indices.
inline constexpr int32_t kLeft = 0;
inline constexpr int32_t kRight = 1;
inline constexpr int32_t kMono = 0;

// Input source values.
inline constexpr int32_t kSourceMic = 0;
inline constexpr int32_t kSourceLine = 1;

enum class ValueKind : uint8_t { Level, Switch, Selector };

// One window control and the element it stands for.  The "Record" sliders and boxes
// stand for line 1 (ids 8, 9) or line 2 (ids 10, 11) by the "Record Mixer" buttons;
// they are listed with line 1 and line2_id gives the other.
struct ControlBinding {
    std::string_view control; // form name, "TrackBar3"
    int32_t id;
    int32_t channel;
    ValueKind kind;
    int32_t max;      // top of the slider range; 1 for switches and selectors
    int32_t line2_id; // the id under line 2, else 0
};

std::span<const ControlBinding> control_bindings();

// The binding of a form name, or nullptr.  TrackBar10 is listed at channel 0; it
// writes both channels of id 5.
const ControlBinding* find_binding(std::string_view control);

// A switch read from the driver is on when greater than 0.
constexpr bool switch_on(int32_t value) {
    return value > 0;
}

} // namespace tonewell::mixer
