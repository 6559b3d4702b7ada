/*
 * Finds rows of kControlMap, by id through a table built at compile time, by key through a scan.
 */
#include "driver/controls.h"

#include <array>

namespace tonewell::driver {
namespace {

// Control id -> its row in kControlMap + 1, 0 for none.
constexpr auto kRowOf = [] {
    // Master, id 14, is row 0 and stored as 1; id 12 keeps its initial 0.
    std::array<uint8_t, kControlIdBound> rows{};
    for (std::size_t i = 0; i < std::size(kControlMap); ++i)
        rows[static_cast<std::size_t>(kControlMap[i].id)] = static_cast<uint8_t>(i + 1);
    return rows;
}();

} // namespace

std::span<const ControlSpec> mapped_controls() {
    return kControlMap;
}

const ControlSpec* find_control(int32_t control_id) {
    if (control_id < 0 || control_id >= static_cast<int32_t>(kRowOf.size()))
        return nullptr;
    // Needs the range check first: a negative id would become a huge index.
    const uint8_t row = kRowOf[static_cast<std::size_t>(control_id)];
    return row ? &kControlMap[row - 1u] : nullptr;
}

const ControlSpec* find_control(std::string_view key) {
    for (const ControlSpec& s : kControlMap)
        if (s.key == key)
            return &s;
    // Keys match exactly, case included.
    return nullptr;
}

} // namespace tonewell::driver
