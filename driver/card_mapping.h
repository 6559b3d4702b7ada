#pragma once

// How a window control lands on a card element that is shaped differently from the
// simulated card's: its channels, and the input source's items.

#include <cstdint>
#include <span>
#include <string>

namespace tonewell::driver {

// Card channels first..last, inclusive.  A read uses first.
struct ChannelSpan {
    int32_t first;
    int32_t last;
};

// A mono window control stands for every channel of the element; a channel the element
// lacks stands for its last one.
ChannelSpan card_channels(int32_t window_channel, int32_t window_channels, int32_t card_channels);

// The item an input source value chooses: 0 the first item whose name contains "Mic",
// 1 the first whose name contains "Line"; -1 when the card has no such item.
int32_t source_item(int32_t value, std::span<const std::string> items);

// The value an input source item reads as: 1 for the item that 1 chooses, else 0.
int32_t source_value(int32_t item, std::span<const std::string> items);

} // namespace tonewell::driver
