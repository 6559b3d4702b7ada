#pragma once

// What a control id stands for on the card at hand, and what a write to it reads as
// afterwards.  Part of driver/uniaud.h: description.cpp asks the backend, and
// mapping/values.cpp says what a write reads as, by the level scale.

#include "driver/batch.h"
#include "driver/db_types.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tonewell::driver {

// What a control id stands for on the card at hand.
struct ControlDescription {
    enum class State { Unknown, Absent, Present };
    State state = State::Unknown; // Unknown: no card open to look on
    std::string element;          // the element's name when Present
    uint32_t numid = 0;
    uint32_t index = 0;
    int64_t min = 0; // the element's own range
    int64_t max = 0;
    int64_t step = 1;
    int32_t channels = 0;
    DbScale db; // the element's dB scale; empty when the card tells none (level_text.h)
};

// The current backend's description of a control (see Backend).
ControlDescription describe_control(int32_t control_id);

// What a control reads as once `value` went to it, on the element `d` describes: `value`
// itself, except a level on an element with fewer steps than the window's range, which
// reads as the card's step it landed on (mapping/level_scale.h).  A value outside the
// control's range, which the card refuses, and a control `d` does not describe as
// present, read as `value`.  Pure: asks the card nothing.
int32_t value_after_write(int32_t control_id, int32_t value, const ControlDescription& d);
// What each of `writes` reads as once all of them went to the card in their order, on
// the elements `described` tells (described[i] the control of writes[i]): as
// value_after_write says of the last of them that lands where it reads.  On a mono
// element both channels of a pair are one value, so a pair saved apart reads as the
// right one, the last written; a write the card refuses leaves what was there.  Pure.
std::vector<int32_t> values_after_writes(std::span<const ValueWrite> writes,
                                         std::span<const ControlDescription> described);

} // namespace tonewell::driver
