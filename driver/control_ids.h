#pragma once

// The fixed numbering of the card's mixer controls, the one place it is written.  Every
// layer names controls through these constants (mixer/control_map.h hands them on to
// the layers above); no id is computed.  Which window control writes which id is said
// by the handlers themselves.

#include <cstdint>

namespace tonewell::driver {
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
} // namespace tonewell::driver
