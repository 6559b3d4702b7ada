#pragma once

// Levels between a slider's range and a card element's range.
//
// Linear between the ends of the two ranges, rounding to the nearest step (halves up).
// The ends map onto the ends and order is kept, so a read never leaves the slider's
// range and a slider never clamps what it shows.  When the card has at least as many
// steps as the slider, a read after a write gives back the value written, for every
// value.  When it has fewer, the value read back, written again, lands on the same card
// step: a poller that writes back what it reads settles after one write instead of
// walking the level down a step per pass.

#include <cstdint>

namespace tonewell::driver {

struct LevelRange {
    int64_t min = 0;
    int64_t max = 0;
    int64_t step = 1; // card values are min + k * step; 0 counts as 1
};

// A slider value as the card value to write.  Values outside the slider's range are
// clamped; callers refuse them first.
int64_t to_card_level(int64_t window_value, LevelRange window, LevelRange card);

// A card value as the slider value to show, always inside the slider's range.
int64_t to_window_level(int64_t card_value, LevelRange window, LevelRange card);

} // namespace tonewell::driver
