#include "driver/mapping/default_card.h"

#include "driver/mapping/element_source.h"

namespace tonewell::driver {
namespace {

constexpr const char* kInputSourceItems[] = {"Mic", "Line", nullptr};

using K = ElementKind;
constexpr ElementInfo kElements[kElementCount] = {
    {1, "Front Playback Volume", 0, K::Integer, 2, 0, 64, {48, 48}, nullptr},
    {2, "Front Playback Switch", 0, K::Boolean, 2, 0, 1, {1, 1}, nullptr},
    {3, "Headphone Playback Volume", 0, K::Integer, 2, 0, 64, {40, 40}, nullptr},
    {4, "Headphone Playback Switch", 0, K::Boolean, 2, 0, 1, {1, 1}, nullptr},
    {5, "Mic Boost Volume", 0, K::Integer, 2, 0, 2, {0, 0}, nullptr},
    {6, "Beep Playback Volume", 0, K::Integer, 2, 0, 12, {6, 6}, nullptr},
    {7, "Beep Playback Switch", 0, K::Boolean, 2, 0, 1, {0, 0}, nullptr},
    {8, "Capture Volume", 0, K::Integer, 2, 0, 31, {20, 20}, nullptr},
    {9, "Capture Switch", 0, K::Boolean, 2, 0, 1, {1, 1}, nullptr},
    {10, "Capture Volume", 1, K::Integer, 2, 0, 31, {12, 12}, nullptr},
    {11, "Capture Switch", 1, K::Boolean, 2, 0, 1, {0, 0}, nullptr},
    {12, "PCM Playback Volume", 0, K::Integer, 2, 0, 31, {24, 24}, nullptr},
    {13, "Input Source", 0, K::Enumerated, 1, 0, 1, {0, 0}, kInputSourceItems},
    {14, "Master Playback Volume", 0, K::Integer, 1, 0, 64, {52, 0}, nullptr},
    {15, "Master Playback Switch", 0, K::Boolean, 1, 0, 1, {1, 0}, nullptr},
};

} // namespace

std::span<const ElementInfo> elements() {
    return kElements;
}

const ElementInfo* find_element(int32_t control_id) {
    if (control_id < 1 || control_id > kElementCount)
        return nullptr;
    return &kElements[control_id - 1];
}

std::vector<CardRow> default_card_rows() {
    std::vector<CardRow> rows;
    rows.reserve(kElementCount);
    for (const ElementInfo& e : kElements) {
        CardRow row;
        row.element.numid = static_cast<uint32_t>(e.id);
        row.element.name = e.name;
        row.element.index = e.index;
        row.element.kind = e.kind;
        row.element.channels = e.channels;
        row.element.min = e.min;
        row.element.max = e.max;
        for (const char* const* item = e.items; item && *item; ++item)
            row.element.items.emplace_back(*item);
        row.values.assign(e.initial, e.initial + e.channels);
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace tonewell::driver
