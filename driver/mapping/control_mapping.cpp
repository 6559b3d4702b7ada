#include "driver/mapping/control_mapping.h"

#include "driver/mapping/level_scale.h"
#include "driver/util.h"
#include "mixer/control_map.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tonewell::driver {
namespace {

using namespace tonewell::mixer;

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
// fits (a volume an integer or boolean, a switch a boolean, the source an enumeration);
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

constexpr Row kControls[] = {
    {{kMasterVolume, "master", R::Level, 1, 64}, 0, {name("Master Playback Volume"), kOnlyOutput}},
    {{kMasterSwitch, "master-switch", R::Switch, 1, 1},
     kMasterVolume,
     {kSwitchBeside, name("Master Playback Switch")}},
    {{kFrontVolume, "front", R::Level, 2, 64},
     0,
     {name("Front Playback Volume"), name("Speaker Playback Volume")}},
    {{kFrontSwitch, "front-switch", R::Switch, 2, 1},
     kFrontVolume,
     {kSwitchBeside, name("Front Playback Switch"), name("Speaker Playback Switch")}},
    // The SB Live! has its headphone volume at index 1 only.
    {{kHPhoneVolume, "hphone", R::Level, 2, 64},
     0,
     {name("Headphone Playback Volume"), name("Headphone Playback Volume", 1)}},
    {{kHPhoneSwitch, "hphone-switch", R::Switch, 2, 1},
     kHPhoneVolume,
     {kSwitchBeside, name("Headphone Playback Switch")}},
    // AC'97 cards have a PC Speaker where HD-Audio has a Beep.
    {{kBeepVolume, "beep", R::Level, 2, 12},
     0,
     {name("Beep Playback Volume"), name("PC Speaker Playback Volume")}},
    {{kBeepSwitch, "beep-switch", R::Switch, 2, 1},
     kBeepVolume,
     {kSwitchBeside, name("Beep Playback Switch"), name("PC Speaker Playback Switch")}},
    // USB microphones and headsets name their capture after the microphone.
    {{kRecord1Volume, "record1", R::Level, 2, 31},
     0,
     {name("Capture Volume"), name("Mic Capture Volume")}},
    {{kRecord1Switch, "record1-switch", R::Switch, 2, 1},
     kRecord1Volume,
     {kSwitchBeside, name("Capture Switch"), name("Mic Capture Switch")}},
    // Only a second capture of its own: some devices answer index 1 with index 0.
    {{kRecord2Volume, "record2", R::Level, 2, 31}, 0, {name("Capture Volume", 1)}},
    {{kRecord2Switch, "record2-switch", R::Switch, 2, 1},
     kRecord2Volume,
     {kSwitchBeside, name("Capture Switch", 1)}},
    // HD-Audio "Mic Boost Volume" (older: "Mic Boost"), laptops "Internal Mic Boost
    // Volume", AC'97 a "Mic Boost (+20dB)" switch.
    {{kMicBoost, "mic-boost", R::Level, 2, 2},
     0,
     {name("Mic Boost Volume"), name("Mic Boost"), ends_with(" Mic Boost Volume"),
      ends_with(" Mic Boost"), name("Mic Boost (+20dB)")}},
    // HD-Audio "Input Source", AC'97 "Capture Source", a USB headset's "PCM Capture Source".
    {{kInputSource, "input-source", R::Selector, 1, 1},
     0,
     {name("Input Source"), name("Capture Source"), name("PCM Capture Source")}},
};

constexpr auto kSpecs = [] {
    std::array<ControlSpec, std::size(kControls)> specs{};
    for (std::size_t i = 0; i < specs.size(); ++i)
        specs[i] = kControls[i].spec;
    return specs;
}();

// Control id -> its row in kControls + 1, 0 for none.
constexpr auto kRowOf = [] {
    std::array<uint8_t, 16> rows{};
    for (std::size_t i = 0; i < std::size(kControls); ++i)
        rows[static_cast<std::size_t>(kControls[i].spec.id)] = static_cast<uint8_t>(i + 1);
    return rows;
}();

bool ends_with_text(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool fits(ControlRole role, ElementKind kind) {
    switch (role) {
    case ControlRole::Level:
        return kind == ElementKind::Integer || kind == ElementKind::Boolean;
    case ControlRole::Switch:
        return kind == ElementKind::Boolean;
    case ControlRole::Selector:
        return kind == ElementKind::Enumerated;
    }
    return false;
}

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
                                      uint32_t index, ControlRole role) {
    for (std::size_t at = 0; at < elements.size(); ++at)
        if (elements[at].name == name && elements[at].index == index &&
            fits(role, elements[at].kind))
            return at;
    return std::nullopt;
}

// "Speaker Playback Volume" -> "Speaker Playback Switch", at the same index.
std::optional<std::size_t> switch_beside(std::span<const Element> elements,
                                         std::optional<std::size_t> volume) {
    constexpr std::string_view kVolume = " Volume";
    if (!volume || !ends_with_text(elements[*volume].name, kVolume))
        return std::nullopt;
    const Element& v = elements[*volume];
    const std::string name = v.name.substr(0, v.name.size() - kVolume.size()) + " Switch";
    return find_named(elements, name, v.index, ControlRole::Switch);
}

std::string known_keys() {
    std::string keys;
    for (const ControlSpec& s : kSpecs)
        keys += (keys.empty() ? "" : ", ") + std::string(s.key);
    return keys;
}

bool parse_index(std::string_view text, uint32_t& out) {
    if (text.empty() || text.size() > 9)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    out = v;
    return true;
}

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

// Whether every window value is the card value itself, so that no value needs scaling.
bool is_identity(const ControlSpec& spec, const Element& e) {
    if (spec.role == ControlRole::Selector)
        return e.items.size() == 2 && source_item(0, e.items) == 0 && source_item(1, e.items) == 1;
    return e.min == 0 && e.max == spec.max && e.step <= 1;
}

bool gone(int err) {
    return err == -ENODEV;
}

class MappedBackend final : public Backend {
  public:
    MappedBackend(std::unique_ptr<ElementSource> source, std::string overrides_path)
        : source_(std::move(source)), overrides_path_(std::move(overrides_path)) {}

    int32_t get_cards() override {
        std::lock_guard lock(mutex_);
        return source_->cards();
    }

    DriverStatus status() override {
        std::lock_guard lock(mutex_);
        open();
        switch (source_->state()) {
        case SourceState::Open:
            return {};
        case SourceState::NotReady:
            return {DriverState::NotReady, source_->problem()};
        case SourceState::Unusable:
            return {DriverState::Unusable, source_->problem()};
        }
        return {};
    }

    ControlDescription describe(int32_t control_id) override {
        std::lock_guard lock(mutex_);
        ControlDescription d;
        if (!find_control(control_id) || open() < 0 || source_->state() != SourceState::Open)
            return d;
        refresh();
        const auto at = mapping_[static_cast<std::size_t>(control_id)];
        if (!at) {
            d.state = ControlDescription::State::Absent;
            return d;
        }
        const Element& e = source_->elements()[*at];
        d.state = ControlDescription::State::Present;
        d.element = e.name;
        d.numid = e.numid;
        d.index = e.index;
        d.min = e.min;
        d.max = e.max;
        d.step = e.step;
        d.channels = e.channels;
        d.db = e.db;
        return d;
    }

    int32_t get_value(int32_t card, int32_t control_id, int32_t channel) override {
        std::lock_guard lock(mutex_);
        Target t;
        if (const int err = target(card, control_id, channel, t); err < 0)
            return err;
        std::array<int64_t, kMaxChannels> raw{};
        const auto values = std::span(raw).first(static_cast<std::size_t>(t.element->channels));
        if (const int err = source_->read(t.at, values); err < 0)
            return err;
        remember(control_id, values);
        const int32_t ch = card_channels(channel, t.spec->channels, t.element->channels).first;
        if (identity_[static_cast<std::size_t>(control_id)] && t.spec->role == ControlRole::Level)
            return static_cast<int32_t>(std::clamp<int64_t>(raw[ch], 0, t.spec->max));
        return static_cast<int32_t>(window_value(*t.spec, *t.element, raw[ch]));
    }

    int32_t put_value(int32_t card, int32_t control_id, int32_t value, int32_t channel) override {
        std::lock_guard lock(mutex_);
        Target t;
        if (const int err = target(card, control_id, channel, t); err < 0)
            return err;
        const ControlSpec& spec = *t.spec;
        const Element& e = *t.element;
        const auto n = static_cast<std::size_t>(e.channels);
        const ChannelSpan span = card_channels(channel, spec.channels, e.channels);
        uint64_t changed = 0;
        for (int32_t ch = span.first; ch <= span.last; ++ch)
            changed |= uint64_t{1} << ch;
        std::array<int64_t, kMaxChannels> raw{};
        const auto values = std::span(raw).first(n);

        if (value < 0 || value > spec.max) {
            if (!identity_[static_cast<std::size_t>(control_id)])
                return -EINVAL;
            std::fill(values.begin(), values.end(), value); // for the card to refuse
            return source_->write(t.at, values, changed);
        }

        int64_t level = value;
        if (spec.role == ControlRole::Level)
            level = to_card_level(value, {0, spec.max, 1}, {e.min, e.max, e.step});
        else if (spec.role == ControlRole::Selector && (level = source_item(value, e.items)) < 0)
            return kAbsent; // no such input on this card

        // The write sets whole elements, so it starts from what the card holds now.  When
        // that read fails the write still goes through, from what was known before.
        const int read = source_->read(t.at, values);
        if (gone(read))
            return read;
        const auto& known = known_[static_cast<std::size_t>(control_id)];
        if (read < 0 && known.size() == n)
            std::copy(known.begin(), known.end(), values.begin());
        else if (read < 0)
            std::fill(values.begin(), values.end(), level);

        // A selector reads 0 for any item but line, so the item itself must match.
        const int64_t now = values[static_cast<std::size_t>(span.first)];
        const bool unchanged =
            read == 0 && (spec.role == ControlRole::Selector ? now == level
                                                             : window_value(spec, e, now) == value);
        if (unchanged && std::any_of(values.begin(), values.end(),
                                     [&](int64_t v) { return v < e.min || v > e.max; }))
            return 0; // above the top, as a sound server's 150%: the card would refuse it
        if (!unchanged) {
            if (spec.role == ControlRole::Level && spec.channels == 1 && n > 1) {
                const int64_t top = e.min + (e.max - e.min) / std::max<int64_t>(e.step, 1) *
                                                std::max<int64_t>(e.step, 1);
                const int64_t delta = level - values[0];
                for (int64_t& v : values)
                    v = std::clamp(v + delta, e.min, std::max(top, e.min));
                values[0] = level;
            } else {
                for (int32_t ch = span.first; ch <= span.last; ++ch)
                    values[static_cast<std::size_t>(ch)] = level;
            }
        }
        const int err = source_->write(t.at, values, changed);
        if (err < 0)
            return err;
        remember(control_id, values);
        return 0;
    }

  private:
    struct Target {
        const ControlSpec* spec = nullptr;
        const Element* element = nullptr;
        std::size_t at = 0;
    };

    int target(int32_t card, int32_t control_id, int32_t channel, Target& t) {
        t.spec = find_control(control_id);
        if (card != 0 || !t.spec || channel < 0 || channel >= t.spec->channels)
            return -EINVAL;
        if (const int err = open(); err < 0)
            return err;
        refresh();
        const auto at = mapping_[static_cast<std::size_t>(control_id)];
        if (!at)
            return kAbsent;
        t.at = *at;
        t.element = &source_->elements()[*at];
        return 0;
    }

    // A device that does not open is said in one line, and again only after it had
    // opened in between.
    int open() {
        const int err = source_->ensure_open();
        if (err == 0) {
            reported_ = false;
        } else if (!reported_) {
            reported_ = true;
            if (driver_messages())
                std::fprintf(stderr, "tonewell: %s\n", source_->problem().c_str());
        }
        return err;
    }

    // The mapping of the element list the source has now.
    void refresh() {
        if (built_ && generation_ == source_->generation())
            return;
        if (!overrides_read_)
            read_overrides();
        const std::vector<Element>& elements = source_->elements();
        mapping_ = map_controls(elements, overrides_);
        for (const ControlSpec& spec : kSpecs) {
            const auto id = static_cast<std::size_t>(spec.id);
            identity_[id] = mapping_[id] && is_identity(spec, elements[*mapping_[id]]);
            known_[id].clear();
        }
        generation_ = source_->generation();
        built_ = true;
    }

    void read_overrides() {
        overrides_read_ = true;
        if (overrides_path_.empty())
            return;
        std::FILE* f = std::fopen(overrides_path_.c_str(), "re");
        if (!f) {
            if (errno != ENOENT && errno != ENOTDIR && driver_messages())
                std::fprintf(stderr, "tonewell: %s: %s; no overrides\n", overrides_path_.c_str(),
                             std::strerror(errno));
            return;
        }
        std::string text;
        char buf[4096];
        for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;)
            text.append(buf, got);
        std::fclose(f);
        std::vector<std::string> problems;
        overrides_ = parse_overrides(text, &problems);
        if (driver_messages())
            for (const std::string& p : problems)
                std::fprintf(stderr, "tonewell: %s:%s; line ignored\n", overrides_path_.c_str(),
                             p.c_str());
    }

    void remember(int32_t control_id, std::span<const int64_t> values) {
        auto& known = known_[static_cast<std::size_t>(control_id)];
        known.assign(values.begin(), values.end());
    }

    std::mutex mutex_;
    std::unique_ptr<ElementSource> source_;
    std::string overrides_path_;
    bool reported_ = false;
    bool overrides_read_ = false;
    Overrides overrides_;
    bool built_ = false;
    uint64_t generation_ = 0;
    Mapping mapping_;
    std::array<bool, 16> identity_{};
    std::array<std::vector<int64_t>, 16> known_; // the values last read or written
};

} // namespace

std::unique_ptr<Backend> make_mapped_backend(std::unique_ptr<ElementSource> source) {
    return make_mapped_backend(std::move(source), overrides_path());
}

std::unique_ptr<Backend> make_mapped_backend(std::unique_ptr<ElementSource> source,
                                             std::string overrides_path) {
    return std::make_unique<MappedBackend>(std::move(source), std::move(overrides_path));
}

std::string overrides_path() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return std::string(config) + "/tonewell/controls";
    const char* home = std::getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.config/tonewell/controls";
    return {};
}

std::span<const ControlSpec> mapped_controls() {
    return kSpecs;
}

const ControlSpec* find_control(int32_t control_id) {
    if (control_id < 0 || control_id >= static_cast<int32_t>(kRowOf.size()))
        return nullptr;
    const uint8_t row = kRowOf[static_cast<std::size_t>(control_id)];
    return row ? &kSpecs[row - 1u] : nullptr;
}

const ControlSpec* find_control(std::string_view key) {
    for (const ControlSpec& s : kSpecs)
        if (s.key == key)
            return &s;
    return nullptr;
}

Overrides parse_overrides(std::string_view text, std::vector<std::string>* problems) {
    Overrides out;
    int number = 0;
    auto problem = [&](std::string what) {
        if (problems)
            problems->push_back(std::to_string(number) + ": " + what);
    };
    while (!text.empty()) {
        ++number;
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        line = trim(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            problem("no '=' (write: CONTROL = ELEMENT NAME[, index N] or CONTROL = none)");
            continue;
        }
        const std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        const ControlSpec* spec = find_control(key);
        if (!spec) {
            problem("unknown control '" + std::string(key) + "' (known: " + known_keys() + ")");
            continue;
        }
        Override o;
        if (const std::size_t comma = value.rfind(','); comma != std::string_view::npos) {
            std::string_view tail = trim(value.substr(comma + 1));
            if (tail.substr(0, 5) == "index") {
                tail = trim(tail.substr(5));
                if (!tail.empty() && tail.front() == '=')
                    tail = trim(tail.substr(1));
                if (!parse_index(tail, o.index)) {
                    problem("bad index '" + std::string(tail) + "'");
                    continue;
                }
                value = trim(value.substr(0, comma));
            }
        }
        if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (value.empty()) {
            problem("no element name for '" + std::string(key) + "'");
            continue;
        }
        if (value != "none")
            o.name = std::string(value);
        out[static_cast<std::size_t>(spec->id)] = std::move(o);
    }
    return out;
}

Mapping map_controls(std::span<const Element> elements, const Overrides& overrides) {
    Mapping mapping;
    std::vector<bool> taken(elements.size(), false);
    std::array<bool, 16> decided{};
    for (const Row& row : kControls) {
        const auto id = static_cast<std::size_t>(row.spec.id);
        if (!overrides[id])
            continue;
        decided[id] = true;
        if (!overrides[id]->name.empty())
            mapping[id] =
                find_named(elements, overrides[id]->name, overrides[id]->index, row.spec.role);
        if (mapping[id])
            taken[*mapping[id]] = true;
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
                at = find_named(elements, c.text, c.index, row.spec.role);
                break;
            case Find::EndsWith:
                for (std::size_t i = 0; i < elements.size() && !at; ++i)
                    if (!taken[i] && ends_with_text(elements[i].name, c.text) &&
                        elements[i].index == c.index && fits(row.spec.role, elements[i].kind))
                        at = i;
                break;
            case Find::OnlyOutput:
                at = only_output_volume(elements);
                break;
            case Find::SwitchBeside:
                at = switch_beside(elements, mapping[static_cast<std::size_t>(row.volume)]);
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
    return line >= 0 && item == line ? 1 : 0;
}

} // namespace tonewell::driver
