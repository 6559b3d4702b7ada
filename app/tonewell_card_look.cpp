// tonewell-card's looks at the card: get and set go through the uniaud functions and
// map asks the same backend, so they show what Tonewell does on whichever backend is
// chosen; list shows the card's own elements.  The driver's own lines are folded into
// the command's one line, not printed.

#include "app/tonewell_card.h"
#include "base/text.h"
#include "driver/alsa/alsa_source.h"
#include "driver/backend.h"
#include "driver/mapping/default_card.h"
#include "driver/mapping/element_source.h"
#include "driver/mapping/mapped_backend.h"
#include "driver/mapping/name_search.h"
#include "driver/mapping/values.h"
#include "driver/sim/sim_card.h"
#include "driver/sim/sim_source.h"

#include <cerrno>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace tonewell::card_tool {
namespace {

using namespace tonewell::driver;
using base::error_text;
using base::printable;

constexpr const char* kIdHint = "ids are Tonewell's control ids, see `tonewell-card map`";

// "front (control 1)"
std::string control_name(const ControlSpec& spec) {
    return std::string(spec.key) + " (control " + std::to_string(spec.id) + ")";
}

// What a failed get or set (value < 0: a get) says about control `id`.
std::string failure(int32_t id, int32_t channel, const int32_t* value, int32_t result) {
    const ControlSpec* spec = find_control(id);
    if (!spec)
        return std::to_string(id) + " is none of Tonewell's control ids; see `tonewell-card map`";
    if (result == kAbsent)
        return "this card has no element for " + std::string(spec->key) +
               " (tonewell-card map shows what Tonewell uses)";
    if (result == -EINVAL && (channel < 0 || channel >= spec->channels))
        return control_name(*spec) + " has " +
               (spec->channels == 1 ? std::string("channel 0 only") : "channels 0 and 1") + "; " +
               kIdHint;
    if (result == -EINVAL && value && (*value < 0 || *value > spec->max))
        return control_name(*spec) + " takes 0.." + std::to_string(spec->max) + "; " + kIdHint;
    return control_name(*spec) + ": " + error_text(result);
}

// A card that is not there, in one line, with where else to look: the simulated card,
// unless TONEWELL_DRIVER=sim is set already and -D or -c chose ALSA over it.
int no_card(const Chosen& chosen, const std::string& command, const std::string& why) {
    std::string line = command + ": " + why;
    if (chosen.backend_name() == "alsa" && backend_name_from_environment() != "sim")
        line += "; no ALSA card here (TONEWELL_DRIVER=sim uses the simulated card)";
    return fail(line);
}

// Commands that only look at the card open the simulated card read-only, so a card
// the user may not write still shows.
void look_only(const Chosen& chosen) {
    if (chosen.on_sim())
        install_backend(make_mapped_backend(make_sim_source(SimCard::Access::ReadOnly)));
}

// An element's dB range follows its values, for an element that has one.
void print_row(uint32_t numid, const std::string& name, uint32_t index, const std::string& values,
               const std::string& db_range = {}) {
    std::printf("%2u  %-26s %u  %s%s%s\n", numid, printable(name).c_str(), index, values.c_str(),
                db_range.empty() ? "" : "  ", db_range.c_str());
}

// Elements whose values could not be read: the rows say so, and one line sums up.
struct ReadFailures {
    std::size_t count = 0;
    std::string first;
    void add(uint32_t numid, const std::string& name, int err) {
        if (count++ == 0)
            first = "numid " + std::to_string(numid) + " '" + name + "': " + error_text(err);
    }
    int status(std::size_t total) const {
        if (count == 0)
            return 0;
        return fail("list: cannot read " + std::to_string(count) + " of " + std::to_string(total) +
                    " elements (" + first + ")");
    }
};

// The elements through the backend's own control ids, for a backend that has no
// element source of its own.
int list_controls() {
    ReadFailures failures;
    for (const ElementInfo& e : default_card_elements()) {
        std::string values;
        int32_t first_error = 0;
        for (int32_t ch = 0; ch < e.channels; ++ch) {
            const int32_t v = uniaud_mixer_get_value(0, e.id, ch);
            if (ch)
                values += ',';
            if (v < 0) {
                values += "error (" + error_text(v) + ")";
                first_error = first_error ? first_error : v;
            } else {
                values += std::to_string(v);
            }
        }
        if (first_error)
            failures.add(static_cast<uint32_t>(e.id), e.name, first_error);
        print_row(static_cast<uint32_t>(e.id), e.name, e.index, values);
    }
    return failures.status(default_card_elements().size());
}

// Every element with its raw values, read by `read`.
template <class Read> int list_elements(const std::vector<Element>& list, Read read) {
    ReadFailures failures;
    for (std::size_t at = 0; at < list.size(); ++at) {
        const Element& e = list[at];
        int64_t raw[kMaxChannels];
        std::string values;
        if (const int err = read(at, std::span(raw, static_cast<std::size_t>(e.channels)));
            err < 0) {
            values = "error (" + error_text(err) + ")";
            failures.add(e.numid, e.name, err);
        } else {
            for (int32_t ch = 0; ch < e.channels; ++ch)
                values += (ch ? "," : "") + std::to_string(raw[ch]);
        }
        print_row(e.numid, e.name, e.index, values, db_span_text(e.db, e.min, e.max));
    }
    return failures.status(list.size());
}

// What the driver had to say about the user's settings (the overrides file), a line
// each under this program's name.  What it said about the device is folded into the
// command's own line, or is past once the card answers.
void say_driver_messages() {
    for (const std::string& line : take_driver_messages(DriverMessage::About::Settings))
        std::fprintf(stderr, "tonewell-card: %s\n", line.c_str());
}

// The card must answer before a control is looked at; the overrides file's bad lines
// are said once, when the mapping reads it.
bool card_ready(const Chosen& chosen, const std::string& command, int& status) {
    if (const DriverStatus s = driver_status(); s.state != DriverState::Ready) {
        take_driver_messages(); // folded into the one line
        status = no_card(chosen, command, s.reason);
        return false;
    }
    describe_control(mapped_controls().front().id);
    say_driver_messages();
    return true;
}

} // namespace

int list(const Chosen& chosen) {
    if (chosen.on_sim()) {
        std::string error;
        auto card = SimCard::open(&error, SimCard::Missing::Create, SimCard::Access::ReadOnly);
        if (!card)
            return fail("list: simulated card: " + error);
        return list_elements(card->elements(), [&](std::size_t at, std::span<int64_t> values) {
            return card->read(at, values);
        });
    }
    auto source = chosen.device ? make_alsa_source(*chosen.device) : make_source_from_environment();
    if (!source) {
        if (const DriverStatus s = driver_status(); s.state != DriverState::Ready)
            return no_card(chosen, "list", s.reason);
        return list_controls();
    }
    if (source->ensure_open() < 0)
        return no_card(chosen, "list", source->problem());
    source->want_db_scales();
    if (source->state() != SourceState::Open)
        return no_card(chosen, "list", source->problem());
    return list_elements(source->elements(), [&](std::size_t at, std::span<int64_t> values) {
        return source->read(at, values);
    });
}

int map(const Chosen& chosen) {
    look_only(chosen);
    int status = 0;
    if (!card_ready(chosen, "map", status))
        return status;
    for (const ControlSpec& spec : mapped_controls()) {
        const ControlDescription d = describe_control(spec.id);
        std::string where;
        switch (d.state) {
        case ControlDescription::State::Unknown:
            where = "unknown";
            break;
        case ControlDescription::State::Absent:
            where = "none";
            break;
        case ControlDescription::State::Present:
            where = "numid=" + std::to_string(d.numid) + " '" + printable(d.element) + "' index " +
                    std::to_string(d.index) + ", " + std::to_string(d.min) + ".." +
                    std::to_string(d.max) + ", " + std::to_string(d.channels) +
                    (d.channels == 1 ? " channel" : " channels");
            if (const std::string db = db_range_text(d); !db.empty())
                where += ", " + db;
            break;
        }
        std::printf("%-15s %2d  %s\n", std::string(spec.key).c_str(), spec.id, where.c_str());
    }
    return 0;
}

int get(const Chosen& chosen, int32_t id, int32_t ch) {
    look_only(chosen);
    const std::string command = "get " + std::to_string(id) + " " + std::to_string(ch);
    int status = 0;
    if (!card_ready(chosen, command, status))
        return status;
    const int32_t v = uniaud_mixer_get_value(0, id, ch);
    if (v < 0)
        return fail(command + ": " + failure(id, ch, nullptr, v));
    std::printf("%d\n", v);
    return 0;
}

int set(const Chosen& chosen, int32_t id, int32_t ch, int32_t value) {
    const std::string command =
        "set " + std::to_string(id) + " " + std::to_string(ch) + " " + std::to_string(value);
    int status = 0;
    if (!card_ready(chosen, command, status))
        return status;
    const int32_t r = uniaud_mixer_put_value(0, id, value, ch);
    if (r < 0)
        return fail(command + ": " + failure(id, ch, &value, r));
    return 0;
}

} // namespace tonewell::card_tool
