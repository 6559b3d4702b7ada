#include "driver/mapping/level_scale.h"

#include <algorithm>

namespace tonewell::driver {
namespace {

// Products of two 64-bit spans need more room than 64 bits.
__extension__ typedef __int128 Wide;

// Nearest integer to n / d for n >= 0, d > 0; halves go up.
int64_t rounded_quotient(Wide n, Wide d) {
    return static_cast<int64_t>((2 * n + d) / (2 * d));
}

int64_t step_of(LevelRange r) {
    return r.step > 0 ? r.step : 1;
}

// Number of card steps between min and the highest reachable value.
int64_t steps_of(LevelRange r) {
    return r.max > r.min ? (r.max - r.min) / step_of(r) : 0;
}

} // namespace

int64_t to_card_level(int64_t window_value, LevelRange window, LevelRange card) {
    const int64_t card_steps = steps_of(card);
    const int64_t window_span = window.max - window.min;
    if (card_steps == 0 || window_span <= 0)
        return card.min;
    const int64_t w = std::clamp(window_value, window.min, window.max) - window.min;
    const int64_t k = rounded_quotient(Wide{w} * card_steps, window_span);
    return card.min + k * step_of(card);
}

int64_t to_window_level(int64_t card_value, LevelRange window, LevelRange card) {
    const int64_t card_steps = steps_of(card);
    const int64_t window_span = window.max - window.min;
    if (card_steps == 0 || window_span <= 0)
        return window.min;
    const int64_t top = card.min + card_steps * step_of(card);
    const Wide offset = Wide{std::clamp(card_value, card.min, top)} - card.min;
    const int64_t w = rounded_quotient(offset * window_span, Wide{card_steps} * step_of(card));
    return window.min + std::min(w, window_span);
}

} // namespace tonewell::driver
