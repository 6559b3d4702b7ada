#pragma once

// The name search: where each of Tonewell's controls lands on a card's element list.
// Every control id stands for at most one element of the card, found in the card's own
// element list by name and index (see kControls in name_search.cpp for the names and
// where they come from); a user's overrides file (overrides.h) may name another.

#include "driver/mapping/element_source.h"
#include "driver/mapping/overrides.h"
#include "driver/uniaud.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tonewell::driver {

// Where each control id lands on `elements`: its position there, or none.  An override
// takes the element it names only when the card has it and it is of the control's kind
// (a level an integer, a switch a boolean, the input source an enumeration with a
// microphone or a line among its items); else the control has none, and `problems`
// says why as "LINE: what is wrong".
using Mapping = std::array<std::optional<std::size_t>, kControlIdBound>;
Mapping map_controls(std::span<const Element> elements, const Overrides& overrides,
                     std::vector<std::string>* problems = nullptr);

// Whether an element is of the kind a control takes: a level an integer (Mic Boost also
// a boolean), a switch a boolean, the input source an enumeration that has a
// microphone or a line to choose.
bool fits(const ControlSpec& spec, const Element& e);

// The item an input source value chooses: 0 the first item whose name contains "Mic",
// 1 the first whose name contains "Line"; -1 when the card has no such item.
int32_t source_item(int32_t value, std::span<const std::string> items);

// The value an input source item reads as: 1 for the item that 1 chooses, else 0.
int32_t source_value(int32_t item, std::span<const std::string> items);

} // namespace tonewell::driver
