#pragma once

// Values between the window's units and an element's: which window value a card value
// reads as, which values need the level scale (level_scale.h) at all, and which of the
// element's channels a window channel stands for.

#include "driver/mapping/element_source.h"
#include "driver/uniaud.h"

#include <cstdint>

namespace tonewell::driver {

// The window value raw value `raw` of element `e` reads as.
int64_t window_value(const ControlSpec& spec, const Element& e, int64_t raw);
// Whether every window value is the card value itself, so that no value needs scaling.
bool is_identity(const ControlSpec& spec, const Element& e);
// Whether a level's values go through the level scale: is_identity(), from an element's
// description.
bool scales(const ControlSpec& spec, const ControlDescription& d);

// Card channels first..last, inclusive.  A read uses first.
struct ChannelSpan {
    int32_t first;
    int32_t last;
};

// A mono window control stands for every channel of the element; a channel the element
// lacks stands for its last one.
ChannelSpan card_channels(int32_t window_channel, int32_t window_channels, int32_t card_channels);

} // namespace tonewell::driver
