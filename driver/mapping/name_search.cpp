// The name search: where each of Tonewell's controls lands on a card's element list,
// one table in order of preference (kControls) and the overrides that take precedence.

#include "driver/mapping/name_search.h"

#include "base/text.h"

#include <algorithm>
#include <array>

namespace tonewell::driver {

using base::printable;

namespace {

// How one name of a row is looked for.
enum class Find : uint8_t {
    End,         // no more names
    Name,        // the element of this name at this index
    EndsWith,    // the first element whose name ends with this text, at this index
    OnlyOutput,  // the card's one output volume, see only_output_volume()
    SwitchBeside // the switch of the volume the row's `volume` control found
};

struct Candidate {
    Find find = Find::End;
    const char* text = nullptr;
    uint32_t index = 0;
};

struct Row {
    ControlSpec spec;
    int32_t volume; // for a switch: the control whose element's switch it prefers, else 0
    std::array<Candidate, 5> names;
};

// The names come from real cards' `amixer contents` listings (tests/data/cards/, with
// the source of each at its top): desktop and laptop HD-Audio, AC'97, USB headsets,
// microphones and DACs, a Raspberry Pi, an SB Live! and the pulse plugin.  Rows are
// looked up top to bottom and each takes the first name the card has with a kind that
// fits (see fits(): a level an integer, a switch a boolean, the source an enumeration
// with a microphone or a line to choose);
// an element taken by a row above is not taken again, so Master comes first: a USB
// headset's only "Speaker" volume is its Master, not its Front.
using R = ControlRole;
constexpr Candidate name(const char* text, uint32_t index = 0) {
    return {Find::Name, text, index};
}
constexpr Candidate ends_with(const char* text) {
    return {Find::EndsWith, text, 0};
}
constexpr Candidate kOnlyOutput{Find::OnlyOutput, nullptr, 0};
constexpr Candidate kSwitchBeside{Find::SwitchBeside, nullptr, 0};

// A row's control as the control map describes it.
constexpr ControlSpec spec(int32_t control_id) {
    return kControlMap[static_cast<std::size_t>(control_row(control_id))];
}

constexpr Row kControls[] = {
    {spec(kMasterVolume), 0, {name("Master Playback Volume"), kOnlyOutput}},
    {spec(kMasterSwitch), kMasterVolume, {kSwitchBeside, name("Master Playback Switch")}},
    {spec(kFrontVolume), 0, {name("Front Playback Volume"), name("Speaker Playback Volume")}},
    {spec(kFrontSwitch),
     kFrontVolume,
     {kSwitchBeside, name("Front Playback Switch"), name("Speaker Playback Switch")}},
    // The SB Live! has its headphone volume at index 1 only.
    {spec(kHPhoneVolume),
     0,
     {name("Headphone Playback Volume"), name("Headphone Playback Volume", 1)}},
    {spec(kHPhoneSwitch), kHPhoneVolume, {kSwitchBeside, name("Headphone Playback Switch")}},
    // AC'97 cards have a PC Speaker where HD-Audio has a Beep.
    {spec(kBeepVolume), 0, {name("Beep Playback Volume"), name("PC Speaker Playback Volume")}},
    {spec(kBeepSwitch),
     kBeepVolume,
     {kSwitchBeside, name("Beep Playback Switch"), name("PC Speaker Playback Switch")}},
    // USB microphones and headsets name their capture after the microphone.
    {spec(kRecord1Volume), 0, {name("Capture Volume"), name("Mic Capture Volume")}},
    {spec(kRecord1Switch),
     kRecord1Volume,
     {kSwitchBeside, name("Capture Switch"), name("Mic Capture Switch")}},
    // Only a second capture of its own: some devices answer index 1 with index 0.
    {spec(kRecord2Volume), 0, {name("Capture Volume", 1)}},
    {spec(kRecord2Switch), kRecord2Volume, {kSwitchBeside, name("Capture Switch", 1)}},
    // HD-Audio "Mic Boost Volume" (older: "Mic Boost"), laptops "Internal Mic Boost
    // Volume", AC'97 a "Mic Boost (+20dB)" switch.
    {spec(kMicBoost),
     0,
     {name("Mic Boost Volume"), name("Mic Boost"), ends_with(" Mic Boost Volume"),
      ends_with(" Mic Boost"), name("Mic Boost (+20dB)")}},
    // HD-Audio "Input Source", AC'97 "Capture Source", a USB headset's "PCM Capture Source".
    {spec(kInputSource),
     0,
     {name("Input Source"), name("Capture Source"), name("PCM Capture Source")}},
};

// The rows are the control map's, one a control and in its order.
constexpr bool rows_follow_the_map() {
    if (std::size(kControls) != std::size(kControlMap))
        return false;
    for (std::size_t i = 0; i < std::size(kControls); ++i)
        if (kControls[i].spec.id != kControlMap[i].id)
            return false;
    return true;
}
static_assert(rows_follow_the_map(), "one row a control of kControlMap, in its order");

bool ends_with_text(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Whether an element is of the kind a control takes: a level an integer (Mic Boost also
// a boolean, AC'97's "Mic Boost (+20dB)" switch), a switch a boolean, the input source
// an enumeration that has a microphone or a line to choose.
} // namespace

bool fits(const ControlSpec& spec, const Element& e) {

    switch (spec.role) {
    case ControlRole::Level:
        return e.kind == ElementKind::Integer ||
               (e.kind == ElementKind::Boolean && spec.id == kMicBoost);
    case ControlRole::Switch:
        return e.kind == ElementKind::Boolean;
    case ControlRole::Selector:
        return e.kind == ElementKind::Enumerated &&
               (source_item(0, e.items) >= 0 || source_item(1, e.items) >= 0);
    }
    return false;
}

namespace {

// A playback volume of something other than the output: an input mixed into the
// output (its name is an input's), the beep, or an output the panel has a row of its
// own for.
bool is_other_playback(std::string_view stem) {
    for (std::string_view own : {"Front", "Headphone", "Beep", "PC Speaker"})
        if (stem == own)
            return true;
    for (std::size_t at = 0; at <= stem.size();) {
        std::size_t end = stem.find(' ', at);
        if (end == std::string_view::npos)
            end = stem.size();
        const std::string_view word = stem.substr(at, end - at);
        for (std::string_view input : {"Mic", "Line", "CD", "Aux", "Phone", "Video"})
            if (word == input)
                return true;
        at = end + 1;
    }
    return false;
}

// Whether the card has a capture control of this name, as an input mixed into the
// output has ("Line Playback Volume" beside "Line Capture Volume").
bool has_capture_of(std::string_view stem, std::span<const Element> elements) {
    for (const Element& e : elements) {
        const std::string_view n = e.name;
        if (n.size() > stem.size() && n.substr(0, stem.size()) == stem &&
            (n.substr(stem.size()) == " Capture Volume" ||
             n.substr(stem.size()) == " Capture Switch"))
            return true;
    }
    return false;
}

// The card's output volume when it has no Master: its one "... Playback Volume" name
// (a headset's "Speaker", a Raspberry Pi's "PCM", a DAC's volume named after itself)
// besides the other playbacks above; at its lowest index.  The one name is the output
// whatever capture control shares it: a USB DAC's playback and capture units may both
// be "PCM".  Only among several names does a capture of the same name tell an input's
// monitor from the output.  None when two names remain.
std::optional<std::size_t> only_output_volume(std::span<const Element> elements) {
    constexpr std::string_view kSuffix = " Playback Volume";
    const auto stem_of = [&](const Element& e) {
        return std::string_view(e.name).substr(0, e.name.size() - kSuffix.size());
    };
    const auto one_name = [&](bool without_captures) {
        std::optional<std::size_t> found;
        for (std::size_t at = 0; at < elements.size(); ++at) {
            const Element& e = elements[at];
            if (e.kind != ElementKind::Integer || !ends_with_text(e.name, kSuffix) ||
                is_other_playback(stem_of(e)) ||
                (without_captures && has_capture_of(stem_of(e), elements)))
                continue;
            if (!found)
                found = at;
            else if (elements[*found].name != e.name)
                return std::pair{false, std::optional<std::size_t>()};
            else if (e.index < elements[*found].index)
                found = at;
        }
        return std::pair{true, found};
    };
    if (const auto [one, found] = one_name(false); one)
        return found;
    return one_name(true).second;
}

std::optional<std::size_t> find_named(std::span<const Element> elements, std::string_view name,
                                      uint32_t index) {
    for (std::size_t at = 0; at < elements.size(); ++at)
        if (elements[at].name == name && elements[at].index == index)
            return at;
    return std::nullopt;
}

std::optional<std::size_t> find_fitting(std::span<const Element> elements, std::string_view name,
                                        uint32_t index, const ControlSpec& spec) {
    const auto at = find_named(elements, name, index);
    return at && fits(spec, elements[*at]) ? at : std::nullopt;
}

// "Speaker Playback Volume" -> "Speaker Playback Switch", at the same index.
std::optional<std::size_t> switch_beside(std::span<const Element> elements,
                                         std::optional<std::size_t> volume,
                                         const ControlSpec& spec) {
    constexpr std::string_view kVolume = " Volume";
    if (!volume || !ends_with_text(elements[*volume].name, kVolume))
        return std::nullopt;
    const Element& v = elements[*volume];
    const std::string name = v.name.substr(0, v.name.size() - kVolume.size()) + " Switch";
    return find_fitting(elements, name, v.index, spec);
}

} // namespace

namespace {

// "a level", as a control's kind is said in an override's problem.
const char* role_text(ControlRole role) {
    switch (role) {
    case ControlRole::Level:
        return "a level";
    case ControlRole::Switch:
        return "a switch";
    case ControlRole::Selector:
        return "an input source";
    }
    return "a control";
}

const char* kind_text(ElementKind kind) {
    switch (kind) {
    case ElementKind::Integer:
        return "a level";
    case ElementKind::Boolean:
        return "a switch";
    case ElementKind::Enumerated:
        return "a list of items";
    }
    return "another kind";
}

// Why an override's element cannot serve its control, or empty when it can.
std::string unfit_text(const ControlSpec& spec, const Element& e) {
    if (fits(spec, e))
        return {};
    if (spec.role == ControlRole::Selector && e.kind == ElementKind::Enumerated)
        return "has neither a microphone nor a line among its items";
    return std::string("is ") + kind_text(e.kind) + ", not " + role_text(spec.role);
}

} // namespace

Mapping map_controls(std::span<const Element> elements, const Overrides& overrides,
                     std::vector<std::string>* problems) {
    Mapping mapping;
    std::vector<bool> taken(elements.size(), false);
    std::array<bool, kControlIdBound> decided{};
    for (const Row& row : kControls) {
        const auto id = static_cast<std::size_t>(row.spec.id);
        if (!overrides[id])
            continue;
        decided[id] = true;
        const Override& o = *overrides[id];
        if (o.name.empty())
            continue;
        const std::string named =
            "'" + printable(o.name) + "'" + (o.index ? " index " + std::to_string(o.index) : "");
        const std::string uses_none = "; " + std::string(row.spec.key) + " uses none";
        std::string why;
        const auto at = find_named(elements, o.name, o.index);
        if (!at)
            why = "the card has no element " + named +
                  " (tonewell-card list shows the card's elements)" + uses_none;
        else if (const std::string unfit = unfit_text(row.spec, elements[*at]); !unfit.empty())
            why = named + " " + unfit + uses_none;
        if (!why.empty()) {
            if (problems)
                problems->push_back(std::to_string(o.line) + ": " + why);
            continue;
        }
        mapping[id] = at;
        taken[*at] = true;
    }
    for (const Row& row : kControls) {
        const auto id = static_cast<std::size_t>(row.spec.id);
        if (decided[id])
            continue;
        for (const Candidate& c : row.names) {
            std::optional<std::size_t> at;
            switch (c.find) {
            case Find::End:
                break;
            case Find::Name:
                at = find_fitting(elements, c.text, c.index, row.spec);
                break;
            case Find::EndsWith:
                for (std::size_t i = 0; i < elements.size() && !at; ++i)
                    if (!taken[i] && ends_with_text(elements[i].name, c.text) &&
                        elements[i].index == c.index && fits(row.spec, elements[i]))
                        at = i;
                break;
            case Find::OnlyOutput:
                at = only_output_volume(elements);
                break;
            case Find::SwitchBeside:
                at = switch_beside(elements, mapping[static_cast<std::size_t>(row.volume)],
                                   row.spec);
                break;
            }
            if (at && !taken[*at]) {
                mapping[id] = at;
                taken[*at] = true;
                break;
            }
        }
    }
    return mapping;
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
    return line >= 0 && item == line ? 1 : 0;
}

} // namespace tonewell::driver
