#pragma once

// The fixed numbering of the card's mixer controls.  Every other part names elements
// through these constants; no id is computed.  Which of the panel's controls stands for
// which id and channel is said once, in profile/panel.h (and its widgets in
// window/panel_widgets.h).

#include <cstdint>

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

// A switch read from the driver is on when greater than 0.
constexpr bool switch_on(int32_t value) {
    return value > 0;
}

} // namespace tonewell::mixer
