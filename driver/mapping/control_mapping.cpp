#include "driver/mapping/control_mapping.h"

#include "driver/mapping/level_scale.h"
#include "driver/printable.h"
#include "driver/util.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace tonewell::driver {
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
    std::array<uint8_t, kControlIdBound> rows{};
    for (std::size_t i = 0; i < std::size(kControls); ++i)
        rows[static_cast<std::size_t>(kControls[i].spec.id)] = static_cast<uint8_t>(i + 1);
    return rows;
}();

bool ends_with_text(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Whether an element is of the kind a control takes: a level an integer (Mic Boost also
// a boolean, AC'97's "Mic Boost (+20dB)" switch), a switch a boolean, the input source
// an enumeration that has a microphone or a line to choose.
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

// Whether a level's values go through the level scale: is_identity(), from an element's
// description.
bool scales(const ControlSpec& spec, const ControlDescription& d) {
    return spec.role == ControlRole::Level && !(d.min == 0 && d.max == spec.max && d.step <= 1);
}

bool gone(int err) {
    return err == -ENODEV;
}

// Every mapping built gets a shape of its own (BatchStatus::shape), whichever backend
// built it.
std::atomic<uint64_t> g_shapes{0};

// One write as a piece of work can carry it out with nothing but the element's values:
// worked out from the control and its element before the work runs.  On a card whose
// ranges are not the window's, the two writes of a stereo pair may share one step
// (parts), as one element write.
struct Part {
    std::size_t write = 0; // its ValueWrite in the batch
    int32_t value = 0;     // the window's
    int64_t level = 0;     // the card's: the scaled level, the switch's 0 or 1, the item
    ChannelSpan span{0, 0};
    bool unwritten = false; // done with no write: the card holds it already, above its top
};

struct Step {
    int32_t control_id = 0;
    std::size_t at = 0;
    std::size_t channels = 0; // the element's
    ControlRole role = ControlRole::Level;
    int32_t window_channels = 1;
    int32_t window_max = 0;
    LevelRange card;
    std::array<Part, 2> parts{};
    std::size_t part_count = 1;
    uint64_t changed = 0;
    int fails_with = 0; // every attempt gives this, with no call (no such input item)
    bool as_is = false; // out of the window's range on an unscaled element: for the card to refuse
    bool needs_read = true;  // the new values depend on the ones the element holds
    bool have_now = false;   // now holds the element's values (a refresh pass read them)
    bool have_known = false; // known holds the values last read or written
    std::array<int64_t, kMaxChannels> now{};
    std::array<int64_t, kMaxChannels> known{};
    // How it went.
    int result = 0;
    int attempts = 0;
    bool holds = false; // values are what the card holds now
    std::array<int64_t, kMaxChannels> values{};
};

// A read a step did not need to make.
constexpr int kUnread = 1;

int64_t level_of(const Step& s, int64_t raw) {
    switch (s.role) {
    case ControlRole::Level:
        return to_window_level(raw, {0, s.window_max, 1}, s.card);
    case ControlRole::Switch:
        return raw > 0 ? 1 : 0;
    case ControlRole::Selector:
        break;
    }
    return raw; // a selector compares items
}

// The element's new values from the ones it holds, in values (read: what the read of
// them gave).  1: write them; 0: write nothing, the write is done; negative: the write
// fails so.
int compose(Step& s, int read, const int64_t* known, std::span<int64_t> values) {
    if (s.as_is) {
        std::fill(values.begin(), values.end(), s.parts[0].value);
        return 1;
    }
    // The write sets whole elements, so it starts from what the card holds now.  When
    // that read fails the write still goes through, from what was known before.
    if (gone(read))
        return read;
    if (read != 0 && known)
        std::copy_n(known, values.size(), values.begin());
    else if (read != 0)
        std::fill(values.begin(), values.end(), s.parts[0].level);
    bool any = false;
    for (std::size_t i = 0; i < s.part_count; ++i) {
        Part& p = s.parts[i];
        // A selector reads 0 for any item but line, so the item itself must match.
        const int64_t now = values[static_cast<std::size_t>(p.span.first)];
        const bool unchanged =
            read == 0 &&
            (s.role == ControlRole::Selector ? now == p.level : level_of(s, now) == p.value);
        // Above the top, as a sound server's 150%: the card would refuse it.
        p.unwritten = unchanged && std::any_of(values.begin(), values.end(), [&](int64_t v) {
                          return v < s.card.min || v > s.card.max;
                      });
        any = any || !p.unwritten;
        if (unchanged)
            continue; // the raw values go back as they are
        if (s.role == ControlRole::Level && s.window_channels == 1 && values.size() > 1) {
            // A mono level over several channels moves them all by as much.
            const int64_t step = std::max<int64_t>(s.card.step, 1);
            const int64_t top = s.card.min + (s.card.max - s.card.min) / step * step;
            const int64_t delta = p.level - values[0];
            for (int64_t& v : values)
                v = std::clamp(v + delta, s.card.min, std::max(top, s.card.min));
            values[0] = p.level;
        } else {
            for (int32_t ch = p.span.first; ch <= p.span.last; ++ch)
                values[static_cast<std::size_t>(ch)] = p.level;
        }
    }
    return any ? 1 : 0;
}

// The steps of a batch and how they are tried, shared by the caller and the work.
struct WritePlan {
    std::vector<Step> steps;
    WriteRetry retry;
};

// The work of a batch of writes: each step with its attempts and pauses, in order.
void run_steps(WritePlan& plan, ElementCalls& calls) {
    for (std::size_t k = 0; k < plan.steps.size(); ++k) {
        Step& s = plan.steps[k];
        const auto values = std::span(s.values).first(s.channels);
        // What this batch last left on the element, when it knows: the card holds that
        // now, so it is not read again.
        const int64_t* left = nullptr;
        for (std::size_t j = k; j-- > 0;)
            if (plan.steps[j].at == s.at && plan.steps[j].fails_with == 0) {
                left = plan.steps[j].holds ? plan.steps[j].values.data() : nullptr;
                break;
            }
        // Known before, for a read that fails: what the batch last wrote there, else what
        // the mapping knew.
        const int64_t* known = s.have_known ? s.known.data() : nullptr;
        for (std::size_t j = k; j-- > 0;)
            if (plan.steps[j].at == s.at && plan.steps[j].holds) {
                known = plan.steps[j].values.data();
                break;
            }
        do {
            int result = s.fails_with;
            if (result == 0) {
                int read = kUnread;
                if (s.as_is) {
                    // written as it stands
                } else if (s.have_now && s.attempts == 0) {
                    std::copy_n(s.now.begin(), s.channels, values.begin());
                    read = 0;
                } else if (left && s.attempts == 0) {
                    std::copy_n(left, s.channels, values.begin());
                    read = 0;
                } else if (s.needs_read) {
                    read = calls.read(s.at, values);
                }
                result = compose(s, read, known, values);
                if (result > 0)
                    result = calls.write(s.at, values, s.changed);
                s.holds = result == 0;
            }
            s.result = result < 0 ? result : 0;
            ++s.attempts;
            if (s.result < 0)
                std::this_thread::sleep_for(plan.retry.pause);
        } while (s.result < 0 && s.attempts < plan.retry.attempts);
    }
}

class MappedBackend final : public Backend {
  public:
    MappedBackend(std::unique_ptr<ElementSource> source, std::string overrides_path)
        : source_(std::move(source)), overrides_path_(std::move(overrides_path)),
          shape_(++g_shapes) {}

    int32_t get_cards() override {
        std::lock_guard lock(mutex_);
        return source_->cards();
    }

    DriverStatus status() override {
        std::lock_guard lock(mutex_);
        open();
        return status_now();
    }

    std::vector<DriverMessage> take_messages() override {
        std::lock_guard lock(mutex_);
        return std::move(messages_);
    }

    std::unique_ptr<CardEvents> watch() override {
        std::lock_guard lock(mutex_);
        return source_->watch();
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
        if (const Held* h = held(card, control_id, channel)) {
            if (h->result < 0)
                return h->result;
            return read_as(*find_control(control_id), source_->elements()[h->at], control_id,
                           channel, std::span(held_values_).subspan(h->first, h->channels));
        }
        Target t;
        if (const int err = target(card, control_id, channel, t); err < 0)
            return err;
        std::array<int64_t, kMaxChannels> raw{};
        const auto values = std::span(raw).first(static_cast<std::size_t>(t.element->channels));
        if (const int err = source_->read(t.at, values); err < 0)
            return err;
        remember(control_id, values);
        return read_as(*t.spec, *t.element, control_id, channel, values);
    }

    int32_t put_value(int32_t card, int32_t control_id, int32_t value, int32_t channel) override {
        std::lock_guard lock(mutex_);
        Target t;
        if (const int err = target(card, control_id, channel, t); err < 0)
            return err;
        auto plan = std::make_shared<WritePlan>();
        Step& s = plan->steps.emplace_back();
        if (const int err = prepare(t, control_id, value, channel, s); err < 0)
            return err;
        if (const Held* h = held(card, control_id, channel); h && h->result == 0) {
            s.have_now = true;
            std::copy_n(held_values_.begin() + static_cast<std::ptrdiff_t>(h->first), h->channels,
                        s.now.begin());
        }
        if (const int err = run(plan); err < 0)
            return err;
        finish(s);
        return s.result;
    }

    BatchStatus begin_reads(std::span<const ValueRead> reads) override {
        std::lock_guard lock(mutex_);
        holding_ = false;
        if (open() == 0) {
            refresh();
            held_of_.fill(-1);
            held_.clear();
            element_reads_.clear();
            std::size_t total = 0;
            for (const ValueRead& r : reads) {
                const auto id = static_cast<std::size_t>(r.control_id);
                if (!find_control(r.control_id) || held_of_[id] >= 0 || !mapping_[id])
                    continue;
                const Element& e = source_->elements()[*mapping_[id]];
                held_of_[id] = static_cast<int8_t>(held_.size());
                held_.push_back({*mapping_[id], total, static_cast<std::size_t>(e.channels), 0});
                total += static_cast<std::size_t>(e.channels);
            }
            held_values_.resize(total);
            for (const Held& h : held_)
                element_reads_.push_back(
                    {h.at, std::span(held_values_).subspan(h.first, h.channels), 0});
            source_->read_batch(element_reads_);
            for (std::size_t i = 0; i < held_.size(); ++i)
                held_[i].result = element_reads_[i].result;
            for (std::size_t id = 0; id < held_of_.size(); ++id)
                if (const int8_t i = held_of_[id];
                    i >= 0 && held_[static_cast<std::size_t>(i)].result == 0) {
                    const Held& h = held_[static_cast<std::size_t>(i)];
                    remember(static_cast<int32_t>(id),
                             std::span(held_values_).subspan(h.first, h.channels));
                }
            holding_ = true;
        }
        return {status_now(), shape_};
    }

    void end_reads() override {
        std::lock_guard lock(mutex_);
        holding_ = false;
    }

    BatchStatus put_values(std::span<ValueWrite> writes, WriteRetry retry) override {
        std::lock_guard lock(mutex_);
        retry.attempts = std::max(retry.attempts, 1);
        for (ValueWrite& w : writes) {
            w.result = 0;
            w.attempts = 0;
        }
        std::size_t next = 0;
        while (next < writes.size()) {
            if (const int err = open(); err < 0) {
                // No device: each attempt of this write looks for it again, after a pause.
                ValueWrite& w = writes[next];
                w.result = err;
                ++w.attempts;
                std::this_thread::sleep_for(retry.pause);
                if (w.attempts >= retry.attempts)
                    ++next;
                continue;
            }
            refresh();
            next = write_from(writes, next, retry);
        }
        return {status_now(), shape_};
    }

  private:
    struct Target {
        const ControlSpec* spec = nullptr;
        const Element* element = nullptr;
        std::size_t at = 0;
    };

    // An element a refresh pass read: its values in held_values_ from `first` on.
    struct Held {
        std::size_t at;
        std::size_t first;
        std::size_t channels;
        int result;
    };

    int target(int32_t card, int32_t control_id, int32_t channel, Target& t) {
        const ControlSpec* spec = find_control(control_id);
        if (card != kCard || !spec || channel < 0 || channel >= spec->channels)
            return -EINVAL;
        if (const int err = open(); err < 0)
            return err;
        refresh();
        return locate(card, control_id, channel, t);
    }

    // The same on the mapping as it stands, the device open.
    int locate(int32_t card, int32_t control_id, int32_t channel, Target& t) const {
        t.spec = find_control(control_id);
        if (card != kCard || !t.spec || channel < 0 || channel >= t.spec->channels)
            return -EINVAL;
        const auto at = mapping_[static_cast<std::size_t>(control_id)];
        if (!at)
            return kAbsent;
        t.at = *at;
        t.element = &source_->elements()[*at];
        return 0;
    }

    // What a pass read for this control, while it is held and the device is open on the
    // list the pass read from (a batch or a write may have closed it meanwhile).
    const Held* held(int32_t card, int32_t control_id, int32_t channel) const {
        if (!holding_ || card != kCard || source_->state() != SourceState::Open ||
            source_->generation() != generation_)
            return nullptr;
        const ControlSpec* spec = find_control(control_id);
        if (!spec || channel < 0 || channel >= spec->channels)
            return nullptr;
        const int8_t i = held_of_[static_cast<std::size_t>(control_id)];
        return i < 0 ? nullptr : &held_[static_cast<std::size_t>(i)];
    }

    // Raw values of element e as the window value of one channel.
    int32_t read_as(const ControlSpec& spec, const Element& e, int32_t control_id, int32_t channel,
                    std::span<const int64_t> values) const {
        const auto id = static_cast<std::size_t>(control_id);
        const int32_t ch = card_channels(channel, spec.channels, e.channels).first;
        const int64_t raw = values[static_cast<std::size_t>(ch)];
        if (identity_[id] && spec.role == ControlRole::Level)
            return static_cast<int32_t>(std::clamp<int64_t>(raw, 0, spec.max));
        return static_cast<int32_t>(window_value(spec, e, raw));
    }

    // One write as a step, or as the second part of step s (part 1).  0, or why it cannot
    // be one: kAbsent for an input source item the card lacks, -EINVAL for a value outside
    // the control's range on an element that needs scaling.
    int prepare(const Target& t, int32_t control_id, int32_t value, int32_t channel, Step& s,
                std::size_t part = 0) {
        const ControlSpec& spec = *t.spec;
        const Element& e = *t.element;
        const auto id = static_cast<std::size_t>(control_id);
        Part& p = s.parts[part];
        if (part == 0) {
            s.control_id = control_id;
            s.at = t.at;
            s.channels = static_cast<std::size_t>(e.channels);
            s.role = spec.role;
            s.window_channels = spec.channels;
            s.window_max = spec.max;
            s.card = {e.min, e.max, e.step};
        }
        p.value = value;
        p.span = card_channels(channel, spec.channels, e.channels);
        if (value < 0 || value > spec.max) {
            if (!identity_[id])
                return -EINVAL;
            s.as_is = true; // for the card to refuse
        }
        for (int32_t ch = p.span.first; ch <= p.span.last; ++ch)
            s.changed |= uint64_t{1} << ch;
        if (s.as_is)
            return 0;
        p.level = value;
        if (spec.role == ControlRole::Level)
            p.level = to_card_level(value, {0, spec.max, 1}, s.card);
        else if (spec.role == ControlRole::Selector && (p.level = source_item(value, e.items)) < 0)
            return kAbsent; // no such input on this card
        s.part_count = part + 1;
        const auto& known = known_[id];
        s.have_known = known.size() == s.channels;
        if (s.have_known)
            std::copy(known.begin(), known.end(), s.known.begin());
        // On a card of the window's own ranges every write reads first, as it always has.
        // Elsewhere a switch or a selector that sets every channel depends on nothing the
        // element holds.
        s.needs_read = exact_ || s.role == ControlRole::Level ||
                       std::popcount(s.changed) < static_cast<int>(s.channels);
        return 0;
    }

    // Whether the write may join step s as its second part: the same control on the same
    // element right after it, on a card whose ranges are not the window's.
    bool joins(const Step& s, int32_t control_id, const Target& t) const {
        return !exact_ && s.part_count == 1 && !s.as_is && s.fails_with == 0 &&
               s.control_id == control_id && s.at == t.at;
    }

    // The writes from `from` on, as one piece of work on the source; gives where to go on
    // (writes.size() when all are done).
    std::size_t write_from(std::span<ValueWrite> writes, std::size_t from, WriteRetry retry) {
        auto plan = std::make_shared<WritePlan>();
        plan->retry = retry;
        plan->steps.reserve(writes.size() - from);
        for (std::size_t i = from; i < writes.size(); ++i) {
            ValueWrite& w = writes[i];
            Target t;
            const int err = locate(kCard, w.control_id, w.channel, t);
            if (err == kAbsent) {
                w.result = kAbsent; // the card lacks it: not written
                continue;
            }
            if (err == 0 && !plan->steps.empty() && joins(plan->steps.back(), w.control_id, t)) {
                Step joined = plan->steps.back();
                if (prepare(t, w.control_id, w.value, w.channel, joined, 1) == 0 && !joined.as_is) {
                    joined.parts[1].write = i;
                    plan->steps.back() = joined;
                    continue;
                }
            }
            Step& s = plan->steps.emplace_back();
            s.parts[0].write = i;
            s.control_id = w.control_id;
            s.attempts = w.attempts; // made while the device was not there
            if (err < 0)
                s.fails_with = err;
            else if (const int why = prepare(t, w.control_id, w.value, w.channel, s); why < 0)
                s.fails_with = why;
        }
        const auto pauses = std::chrono::duration_cast<std::chrono::nanoseconds>(
            retry.pause * retry.attempts * static_cast<int>(plan->steps.size()));
        const int err = plan->steps.empty() ? 0 : run(plan, pauses);
        for (const Step& s : plan->steps) {
            // part_count and write are the caller's own: the work never changes them.
            for (std::size_t i = 0; i < s.part_count; ++i) {
                ValueWrite& w = writes[s.parts[i].write];
                if (err < 0) {
                    w.result = err;
                    w.attempts = std::max(w.attempts, 1);
                } else {
                    w.result = s.parts[i].unwritten ? 0 : s.result;
                    w.attempts = s.attempts;
                }
            }
            if (err == 0)
                finish(s);
        }
        return writes.size();
    }

    // The plan's steps on the source in one go.  0 when they ran to their end; else the
    // work may still be running, and only what it never writes may be looked at.
    int run(const std::shared_ptr<WritePlan>& plan, std::chrono::nanoseconds pauses = {}) {
        return source_->run_batch([plan](ElementCalls& calls) { run_steps(*plan, calls); }, pauses);
    }

    // After a step ran: what it wrote is what the card holds now.
    void finish(const Step& s) {
        const auto values = std::span(s.values).first(s.channels);
        if (s.holds)
            remember(s.control_id, values);
        if (!holding_)
            return;
        for (std::size_t id = 0; id < held_of_.size(); ++id) {
            if (held_of_[id] < 0)
                continue;
            Held& h = held_[static_cast<std::size_t>(held_of_[id])];
            if (h.at != s.at)
                continue;
            if (s.holds) {
                std::copy(values.begin(), values.end(),
                          held_values_.begin() + static_cast<std::ptrdiff_t>(h.first));
                h.result = 0;
            } else if (s.result < 0) {
                held_of_[id] = -1; // no longer known: a read asks the card again
            }
        }
    }

    // A device that does not open is said in one line, and again only after it had
    // opened in between.
    int open() {
        const int err = source_->ensure_open();
        if (err == 0) {
            reported_ = false;
        } else if (!reported_) {
            reported_ = true;
            messages_.push_back({DriverMessage::About::Device, source_->problem()});
        }
        return err;
    }

    DriverStatus status_now() {
        DriverStatus d;
        switch (source_->state()) {
        case SourceState::Open:
            break;
        case SourceState::NotReady:
            d = {DriverState::NotReady, source_->problem(), {}};
            break;
        case SourceState::Unusable:
            d = {DriverState::Unusable, source_->problem(), {}};
            break;
        }
        d.messages = std::move(messages_);
        messages_.clear();
        return d;
    }

    // The mapping of the element list the source has now.
    void refresh() {
        if (built_ && generation_ == source_->generation())
            return;
        // The file's bad lines, and those that do not fit this card, by their numbers.
        std::vector<std::string> problems;
        if (!overrides_read_) {
            overrides_read_ = true;
            OverridesFile file = read_overrides(overrides_path_);
            overrides_ = std::move(file.overrides);
            if (!file.unreadable.empty())
                say_setting(std::move(file.unreadable));
            problems = std::move(file.problems);
        }
        const std::vector<Element>& elements = source_->elements();
        mapping_ = map_controls(elements, overrides_, &problems);
        std::stable_sort(problems.begin(), problems.end(), [](const auto& a, const auto& b) {
            return std::atoi(a.c_str()) < std::atoi(b.c_str());
        });
        for (const std::string& p : problems)
            say_setting(printable(overrides_path_) + ":" + p);
        for (const ControlSpec& spec : kSpecs) {
            const auto id = static_cast<std::size_t>(spec.id);
            identity_[id] = mapping_[id] && is_identity(spec, elements[*mapping_[id]]);
            known_[id].clear();
        }
        exact_ = std::all_of(kSpecs.begin(), kSpecs.end(), [&](const ControlSpec& spec) {
            const auto id = static_cast<std::size_t>(spec.id);
            return !mapping_[id] || identity_[id];
        });
        generation_ = source_->generation();
        built_ = true;
        holding_ = false;
        shape_ = ++g_shapes;
    }

    // An overrides line's problem is said once, however often the card opens anew; a
    // card of another shape may have problems of its own.
    void say_setting(std::string line) {
        if (std::find(said_settings_.begin(), said_settings_.end(), line) != said_settings_.end())
            return;
        said_settings_.push_back(line);
        messages_.push_back({DriverMessage::About::Settings, std::move(line)});
    }

    void remember(int32_t control_id, std::span<const int64_t> values) {
        auto& known = known_[static_cast<std::size_t>(control_id)];
        known.assign(values.begin(), values.end());
    }

    std::mutex mutex_;
    std::unique_ptr<ElementSource> source_;
    std::string overrides_path_;
    bool reported_ = false;
    std::vector<DriverMessage> messages_;
    std::vector<std::string> said_settings_;
    bool overrides_read_ = false;
    Overrides overrides_;
    bool built_ = false;
    uint64_t generation_ = 0;
    uint64_t shape_;
    Mapping mapping_;
    std::array<bool, kControlIdBound> identity_{};
    // Every control the card has has the window's range (the default card): each write
    // of a batch is its own element write, with its own read, as the card's journal
    // always showed them.
    bool exact_ = true;
    std::array<std::vector<int64_t>, kControlIdBound> known_; // the values last read or written
    // A refresh pass's reads, while held (holding_).
    bool holding_ = false;
    std::array<int8_t, kControlIdBound> held_of_{}; // control id -> held_, -1 for none
    std::vector<Held> held_;
    std::vector<int64_t> held_values_;
    std::vector<ElementRead> element_reads_;
};

} // namespace

std::unique_ptr<Backend> make_mapped_backend(std::unique_ptr<ElementSource> source) {
    return make_mapped_backend(std::move(source), overrides_path());
}

std::unique_ptr<Backend> make_mapped_backend(std::unique_ptr<ElementSource> source,
                                             std::string overrides_path) {
    return std::make_unique<MappedBackend>(std::move(source), std::move(overrides_path));
}

int32_t value_after_write(int32_t control_id, int32_t value, const ControlDescription& d) {
    const ControlSpec* spec = find_control(control_id);
    if (!spec || d.state != ControlDescription::State::Present || value < 0 || value > spec->max ||
        !scales(*spec, d))
        return value;
    const LevelRange window{0, spec->max, 1};
    const LevelRange card{d.min, d.max, d.step};
    return static_cast<int32_t>(to_window_level(to_card_level(value, window, card), window, card));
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
