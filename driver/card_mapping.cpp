/*
 * Translates between the window's channels and input sources and the card's: a window control with
 * one channel spans all of the card's, others are clamped to the last.
 */
#include "driver/card_mapping.h"

#include <algorithm>

namespace tonewell::driver {

ChannelSpan card_channels(int32_t window_channel, int32_t window_channels, int32_t card_channels) {
    const int32_t last = std::max(card_channels, 1) - 1;
    if (window_channels <= 1)
        return {0, last};
    const int32_t ch = std::clamp(window_channel, 0, last);
    return {ch, ch};
}

int32_t source_item(int32_t value, std::span<const std::string> items) {
    const char* word = value == 0 ? "Mic" : value == 1 ? "Line" : nullptr;
    if (!word)
        return -1;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].find(word) != std::string::npos)
            return static_cast<int32_t>(i);
    return -1;
}

int32_t source_value(int32_t item, std::span<const std::string> items) {
    const int32_t line = source_item(1, items);
    // Without the check, an item of -1 would match a missing "Line" and read as 1.
    return line >= 0 && item == line ? 1 : 0;
}

} // namespace tonewell::driver
