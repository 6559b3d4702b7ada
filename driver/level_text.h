#pragma once

// Level texts, for a slider's tooltip and its accessible description: "-12.0 dB" where
// the element has a dB scale, else "45%" of the element's range, "mute" at a value the
// scale mutes.  The switch beside a level says nothing here: its mute is the check
// box's business.
//
// Part of driver/uniaud.h; defined with the values (mapping/level_text.cpp, and
// mapping/db_scale.cpp the percent).

#include "driver/description.h"

#include <cstdint>
#include <string>

namespace tonewell::driver {

// The text of window value `window_value` of level control `control_id` (Master,
// Front, HPhone, Beep, a record line, Mic Boost) on the element d describes
// (describe_control(control_id)): the card value a write of it sets, as a user reads
// it.  No driver call, so a tooltip can follow a slider while it moves.  Empty for a
// control that is not a level, not present, or a value outside the window's range.
std::string level_text(int32_t control_id, const ControlDescription& d, int32_t window_value);

// The same for the control's value on the card now, one channel (a description and a
// read); empty where level_text is, or when the read fails.
std::string current_level_text(int32_t control_id, int32_t channel);

// The element's dB range, "-65.25..0.00 dB" or "mute, -102.38..4.00 dB"; empty for a
// control not present or without a dB scale.
std::string db_range_text(const ControlDescription& d);

// "45%": raw's place in min..max, rounded to the nearest percent (halves to even);
// "0%" for an element of one value.
std::string percent_text(int64_t raw, int64_t min, int64_t max);

} // namespace tonewell::driver
