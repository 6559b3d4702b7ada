/*
 * Checks the panel's table at compile time and makes the names users see from it. The id-based
 * names go through a control's first row to its part, while lacking_parts walks the rows part by
 * part and lacking_text words its result. That walk relies on a part's rows being adjacent, which
 * a static_assert here enforces.
 */
#include "profile/panel.h"

#include <algorithm>
#include <cctype>

namespace tonewell::profile {
namespace {

// The bound is tested first, so a pass too large never indexes the array, and pass 0 is let
// through any number of times. Two rows with pass 7 fail at the second; a place nobody takes
// leaves the count at 13 instead of 14.
constexpr bool every_place_once() {
    std::array<int, kPassReads + 1> seen{};
    for (const PanelControl& c : kPanelControls)
        if (c.pass > kPassReads || (c.pass != 0 && seen[c.pass]++ != 0))
            return false;
    return std::count(seen.begin() + 1, seen.end(), 1) == kPassReads;
}
static_assert(every_place_once(), "each read of a pass has one place, and every place a read");
// The list is filled from the front, so a kPanelIds set too high leaves a 0 at its end. One set
// too low fails earlier, since a constant expression may not write past the array.
static_assert(std::find(kPanelIdList.begin(), kPanelIdList.end(), 0) == kPanelIdList.end(),
              "kPanelIds counts the controls of the rows");

// For two rows of one part that are not neighbours, the row just before the later one must be of
// that part too. Front, HPhone, Front fails at i = 0, j = 2.
constexpr bool parts_together() {
    for (std::size_t i = 0; i < kPanelWrites; ++i)
        for (std::size_t j = i + 2; j < kPanelWrites; ++j)
            if (kPanelControls[j].part == kPanelControls[i].part &&
                kPanelControls[j - 1].part != kPanelControls[i].part)
                return false;
    return true;
}
static_assert(parts_together(), "a part's rows stand together");

constexpr bool holds(std::span<const int32_t> ids, int32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

const PanelControl* first_row(int32_t id) {
    const auto row = std::find_if(kPanelControls.begin(), kPanelControls.end(),
                                  [id](const PanelControl& c) { return c.id == id; });
    return row == kPanelControls.end() ? nullptr : &*row;
}

std::string capitalised(std::string_view name) {
    std::string out(name);
    // toupper is undefined for a negative char, hence the cast to unsigned char.
    if (!out.empty())
        out.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(out.front())));
    return out;
}

} // namespace

std::string_view part_name(Part part) {
    switch (part) {
    case Part::Front:
        return "Front";
    case Part::HPhone:
        return "HPhone";
    case Part::Beep:
        return "Beep";
    case Part::Master:
        return "Master";
    case Part::Record1:
        return "record line 1";
    case Part::Record2:
        return "record line 2";
    case Part::MicBoost:
        return "Mic Boost";
    case Part::InputSource:
        return "Input Source";
    }
    return "control";
}

// In a tooltip a name stands as the window's captions do, with a capital.
std::string control_name(int32_t id) {
    const PanelControl* row = first_row(id);
    if (!row)
        return "control";
    return capitalised(part_name(row->part)) +
           (row->role == driver::ControlRole::Switch ? " switch" : " control");
}

std::string control_phrase(int32_t id) {
    const PanelControl* row = first_row(id);
    if (!row)
        return "control";
    return std::string(part_name(row->part)) +
           (row->role == driver::ControlRole::Switch ? " switch" : "");
}

std::string row_name(const PanelControl& c) {
    std::string name = capitalised(part_name(c.part));
    // A side is named only when the control has more than one row: kFrontVolume has two and gives
    // "Front left", kMasterVolume has one and gives "Master".
    const bool sides = std::count_if(kPanelControls.begin(), kPanelControls.end(),
                                     [&](const PanelControl& o) { return o.id == c.id; }) > 1;
    if (sides)
        name += c.channel == mixer::kLeft ? " left" : " right";
    return name + (c.role == driver::ControlRole::Switch ? " switch" : "");
}

std::string lacking_text(std::span<const int32_t> absent_ids) {
    using Which = PartLacking::Which;
    std::string text;
    for (const PartLacking& p : lacking_parts(absent_ids)) {
        if (!text.empty())
            text += ", ";
        text += part_name(p.part);
        if (p.which != Which::Whole)
            text += p.which == Which::Level ? " level" : " switch";
    }
    return text;
}

std::vector<PartLacking> lacking_parts(std::span<const int32_t> absent_ids) {
    using Which = PartLacking::Which;
    std::vector<PartLacking> parts;
    for (std::size_t i = 0; i < kPanelWrites; ++i) {
        const Part part = kPanelControls[i].part;
        if (i > 0 && kPanelControls[i - 1].part == part)
            continue; // a part's rows stand together
        bool has_switch = false, lacks_level = false, lacks_switch = false;
        for (const PanelControl& c : kPanelControls.subspan(i)) {
            if (c.part != part)
                break;
            const bool is_switch = c.role == driver::ControlRole::Switch;
            has_switch = has_switch || is_switch;
            (is_switch ? lacks_switch : lacks_level) |= holds(absent_ids, c.id);
        }
        if (!lacks_level && !lacks_switch)
            continue;
        // Equal flags mean both are lacking here, as neither lacking was skipped above. A part
        // without a switch is Whole too: Mic Boost absent gives "Mic Boost", while kFrontVolume
        // alone absent gives "Front level".
        parts.push_back({part, !has_switch || lacks_level == lacks_switch ? Which::Whole
                               : lacks_level                              ? Which::Level
                                                                          : Which::Switch});
    }
    return parts;
}

} // namespace tonewell::profile
