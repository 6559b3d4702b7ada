#pragma once

// The mixer elements behind the control ids, named the way ALSA names them: the
// default simulated card, whose numids are the control ids.  The ALSA backend looks
// them up by name and index on a real card.  The ranges are the ones the window's
// sliders use, so the default card needs no scaling.

#include <cstdint>
#include <span>
#include <vector>

namespace tonewell::driver {

enum class ElementKind : uint8_t { Integer, Boolean, Enumerated };

struct ElementInfo {
    int32_t id;       // control id, 1 to 15
    const char* name; // ALSA element name
    uint32_t index;   // ALSA element index
    ElementKind kind;
    int32_t channels; // 1 or 2
    int32_t min;
    int32_t max;
    int32_t initial[2];
    const char* const* items; // enumerated item names, else nullptr
};

inline constexpr int32_t kElementCount = 15;

// The default card's elements, by control id.
std::span<const ElementInfo> default_card_elements();

// The element of a control id, or nullptr for an unknown id.
const ElementInfo* default_card_element(int32_t control_id);

// The same table as a card's rows with their initial values (CardRow is in
// element_source.h).
struct CardRow;
std::vector<CardRow> default_card_rows();

} // namespace tonewell::driver
