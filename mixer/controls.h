#pragma once

// The card's mixer controls as the layers above name them: the control ids, the card
// and the channel indices of driver/controls.h, and the values of the input source
// and the switches.  Which of the panel's controls stands for which id and channel is
// said once, in profile/panel.h (and its widgets in window/panel_widgets.h).

#include "driver/uniaud.h"

#include <cstdint>

namespace tonewell::mixer {

using namespace tonewell::driver::control_ids;

// Input source values.
inline constexpr int32_t kSourceMic = 0;
inline constexpr int32_t kSourceLine = 1;

// A switch read from the driver is on when greater than 0.
constexpr bool switch_on(int32_t value) {
    return value > 0;
}

} // namespace tonewell::mixer
