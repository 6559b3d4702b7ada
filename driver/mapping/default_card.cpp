/*
 * Holds the default simulated card as one constant table and hands it out in three forms: the
 * whole table, one element by control id, or freshly built card rows with initial values. The
 * table is checked against the control map at compile time, so a mismatch stops the build. Lookup
 * goes by position, which ties a row's place to its id.
 */
#include "driver/mapping/default_card.h"

#include "driver/mapping/element_source.h"
#include "driver/uniaud.h"

namespace tonewell::driver {
namespace {

// The closing nullptr ends the walk in default_card_rows(), which has no count to go by.
constexpr const char* kInputSourceItems[] = {"Mic", "Line", nullptr};

// The one id no control of the panel uses: the default card has a PCM element there.
constexpr int32_t kUnusedId = 12;

using K = ElementKind;
// Keep the rows in id order, since id N is read from position N - 1. A mono row's second initial
// value is filler that never reaches a CardRow.
constexpr ElementInfo kElements[kElementCount] = {
    {kFrontVolume, "Front Playback Volume", 0, K::Integer, 2, 0, 64, {48, 48}, nullptr},
    {kFrontSwitch, "Front Playback Switch", 0, K::Boolean, 2, 0, 1, {1, 1}, nullptr},
    {kHPhoneVolume, "Headphone Playback Volume", 0, K::Integer, 2, 0, 64, {40, 40}, nullptr},
    {kHPhoneSwitch, "Headphone Playback Switch", 0, K::Boolean, 2, 0, 1, {1, 1}, nullptr},
    {kMicBoost, "Mic Boost Volume", 0, K::Integer, 2, 0, 2, {0, 0}, nullptr},
    {kBeepVolume, "Beep Playback Volume", 0, K::Integer, 2, 0, 12, {6, 6}, nullptr},
    {kBeepSwitch, "Beep Playback Switch", 0, K::Boolean, 2, 0, 1, {0, 0}, nullptr},
    {kRecord1Volume, "Capture Volume", 0, K::Integer, 2, 0, 31, {20, 20}, nullptr},
    {kRecord1Switch, "Capture Switch", 0, K::Boolean, 2, 0, 1, {1, 1}, nullptr},
    {kRecord2Volume, "Capture Volume", 1, K::Integer, 2, 0, 31, {12, 12}, nullptr},
    {kRecord2Switch, "Capture Switch", 1, K::Boolean, 2, 0, 1, {0, 0}, nullptr},
    {kUnusedId, "PCM Playback Volume", 0, K::Integer, 2, 0, 31, {24, 24}, nullptr},
    {kInputSource, "Input Source", 0, K::Enumerated, 1, 0, 1, {0, 0}, kInputSourceItems},
    {kMasterVolume, "Master Playback Volume", 0, K::Integer, 1, 0, 64, {52, 0}, nullptr},
    {kMasterSwitch, "Master Playback Switch", 0, K::Boolean, 1, 0, 1, {1, 0}, nullptr},
};

// Each of the map's controls has its element here, at its id, with the map's channels
// and the window's range: the default card is the card the panel was drawn for.
constexpr bool elements_fit_the_map() {
    for (const ControlSpec& s : kControlMap) {
        // An id outside 1..15 would index past the table, which a constant expression may not do,
        // so that too fails the build.
        const ElementInfo& e = kElements[s.id - 1];
        const ElementKind kind = s.role == ControlRole::Level    ? K::Integer
                                 : s.role == ControlRole::Switch ? K::Boolean
                                                                 : K::Enumerated;
        if (e.id != s.id || e.kind != kind || e.channels != s.channels || e.min != 0 ||
            e.max != s.max)
            return false;
    }
    return true;
}
static_assert(elements_fit_the_map(), "the default card's elements are the control map's");

} // namespace

std::span<const ElementInfo> default_card_elements() {
    return kElements;
}

const ElementInfo* default_card_element(int32_t control_id) {
    // Both ends are checked before the subtraction: 15 gives kElements[14], while 0 and 16 give
    // nullptr.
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
        // Elements that are not enumerated have null items, so the pointer is tested before it is
        // read.
        for (const char* const* item = e.items; item && *item; ++item)
            row.element.items.emplace_back(*item);
        // Copies one value per channel: Master's {52, 0} becomes just 52, Front's {48, 48} stays a
        // pair.
        row.values.assign(e.initial, e.initial + e.channels);
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace tonewell::driver
