/*
 * Converts card values to window values by control role, and predicts what a batch of writes will
 * read back as. For that, values_after_writes() uses card_channels() to find which write has the
 * last say on the channel a read uses, then value_after_write() takes that value through the
 * card's scale and back. The functions keep no state of their own between calls.
 */
#include "driver/mapping/values.h"

#include "driver/mapping/level_scale.h"
#include "driver/mapping/name_search.h"

#include <algorithm>

namespace tonewell::driver {

int64_t window_value(const ControlSpec& spec, const Element& e, int64_t raw) {
    switch (spec.role) {
    case ControlRole::Level:
        return to_window_level(raw, {0, spec.max, 1}, {e.min, e.max, e.step});
    case ControlRole::Switch:
        return raw > 0 ? 1 : 0;
    case ControlRole::Selector:
        return source_value(static_cast<int32_t>(raw), e.items);
    }
    return 0;
}

bool is_identity(const ControlSpec& spec, const Element& e) {
    if (spec.role == ControlRole::Selector)
        return e.items.size() == 2 && source_item(0, e.items) == 0 && source_item(1, e.items) == 1;
    return e.min == 0 && e.max == spec.max && e.step <= 1;
}

bool scales(const ControlSpec& spec, const ControlDescription& d) {
    return spec.role == ControlRole::Level && !(d.min == 0 && d.max == spec.max && d.step <= 1);
}

int32_t value_after_write(int32_t control_id, int32_t value, const ControlDescription& d) {
    const ControlSpec* spec = find_control(control_id);
    // The null test has to come first, because scales() dereferences the spec. A value outside
    // 0..max comes back unchanged.
    if (!spec || d.state != ControlDescription::State::Present || value < 0 || value > spec->max ||
        !scales(*spec, d))
        return value;
    const LevelRange window{0, spec->max, 1};
    const LevelRange card{d.min, d.max, d.step};
    return static_cast<int32_t>(to_window_level(to_card_level(value, window, card), window, card));
}

std::vector<int32_t> values_after_writes(std::span<const ValueWrite> writes,
                                         std::span<const ControlDescription> described) {
    std::vector<int32_t> reads_as(writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const ValueWrite& w = writes[i];
        // Parallel to writes: described needs at least as many entries.
        const ControlDescription& d = described[i];
        const ControlSpec* spec = find_control(w.control_id);
        int32_t last = w.value;
        if (spec && d.state == ControlDescription::State::Present) {
            const int32_t read = card_channels(w.channel, spec->channels, d.channels).first;
            // A later write to the same control wins if it covers the channel read. With a stereo
            // control on a one-channel element, writes of 40 to channel 0 and 60 to channel 1 both
            // land on channel 0, so both read as 60.
            for (std::size_t j = i + 1; j < writes.size(); ++j) {
                const ValueWrite& later = writes[j];
                if (later.control_id != w.control_id || later.value < 0 || later.value > spec->max)
                    continue;
                const ChannelSpan lands = card_channels(later.channel, spec->channels, d.channels);
                if (lands.first <= read && read <= lands.last)
                    last = later.value;
            }
        }
        reads_as[i] = value_after_write(w.control_id, last, d);
    }
    return reads_as;
}

ChannelSpan card_channels(int32_t window_channel, int32_t window_channels, int32_t card_channels) {
    // Counting at least one channel keeps last from going below 0, which the clamp needs for valid
    // bounds.
    const int32_t last = std::max(card_channels, 1) - 1;
    if (window_channels <= 1)
        return {0, last};
    const int32_t ch = std::clamp(window_channel, 0, last);
    return {ch, ch};
}

} // namespace tonewell::driver
