/*
 * Shows a control's window value as dB text by converting it to the card's raw level first; an
 * empty string means no text.
 */
#include "driver/level_text.h"

#include "driver/controls.h"
#include "driver/mapping/db_scale.h"
#include "driver/mapping/level_scale.h"
#include "driver/uniaud.h"

namespace tonewell::driver {

std::string level_text(int32_t control_id, const ControlDescription& d, int32_t window_value) {
    const ControlSpec* spec = find_control(control_id);
    if (!spec || spec->role != ControlRole::Level ||
        d.state != ControlDescription::State::Present || window_value < 0 ||
        window_value > spec->max)
        return {};
    // With a window range of 0..100 and a card range of 0..50 in steps of 1, value 25 is 12.5
    // steps and rounds up to raw 13.
    const int64_t raw = to_card_level(window_value, {0, spec->max, 1}, {d.min, d.max, d.step});
    return driver::level_text(d.db, d.min, d.max, raw);
}

std::string current_level_text(int32_t control_id, int32_t channel) {
    const ControlDescription d = describe_control(control_id);
    // Tried with 0 first, so a control without level text costs no value read.
    if (level_text(control_id, d, 0).empty())
        return {};
    const int32_t value = uniaud_mixer_get_value(0, control_id, channel);
    return value < 0 ? std::string() : level_text(control_id, d, value);
}

std::string db_range_text(const ControlDescription& d) {
    if (d.state != ControlDescription::State::Present)
        return {};
    return db_span_text(d.db, d.min, d.max);
}

} // namespace tonewell::driver
