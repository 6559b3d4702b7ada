/*
 * Condenses the failed writes among a list into a few clauses and words them as one line.
 * refusals_of groups failures that share a cause, in the order each cause first appears, and
 * refusals_text joins the clauses with "; ". Without a failed write the text is empty.
 */
#include "profile/refusals.h"

#include "base/text.h"
#include "driver/uniaud.h"
#include "profile/panel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tonewell::profile {
namespace {

// "Front", "Front switch", "Input Source": a control as a message names it.
std::string control_text(int32_t id) {
    for (const PanelControl& c : kPanelControls)
        if (c.id == id)
            return std::string(part_name(c.part)) +
                   (c.role == driver::ControlRole::Switch ? " switch" : "");
    return "control " + std::to_string(id);
}

// Linux returns errno values as -4095 to -1; a result outside that range is given as its bare
// number.
std::string error_text(int32_t result) {
    if (result < 0 && result >= -4095)
        return base::error_text(result);
    return "error " + std::to_string(result);
}

} // namespace

std::vector<Refusal> refusals_of(std::span<const driver::ValueWrite> writes) {
    using Clause = Refusal;
    std::vector<Clause> clauses;
    for (const driver::ValueWrite& w : writes) {
        if (!write_failed(w))
            continue;
        const driver::ControlSpec* spec = driver::find_control(w.control_id);
        Clause c{Clause::Kind::Error, 0, 0, {}, {}};
        // EINVAL counts as a range refusal only if the value really lies outside 0..max. With a
        // value inside, or a control not in the map, it stays a plain error.
        if (spec && w.result == -EINVAL && (w.value < 0 || w.value > spec->max)) {
            c.kind = Clause::Kind::Range;
            c.id = w.control_id;
        } else if (spec && spec->role == driver::ControlRole::Selector &&
                   w.result == driver::kAbsent) {
            c.kind = Clause::Kind::NoInput;
            c.id = w.control_id;
        } else {
            c.result = w.result;
        }
        // Errors merge by result across controls, the other kinds by control. With a maximum of
        // 87, refused writes of 90 left and 95 right become one clause with both values.
        auto same = std::find_if(clauses.begin(), clauses.end(), [&](const Clause& o) {
            return o.kind == c.kind &&
                   (c.kind == Clause::Kind::Error ? o.result == c.result : o.id == c.id);
        });
        // The iterator from insert is the one used below, since growing the vector can invalidate
        // older ones.
        if (same == clauses.end())
            same = clauses.insert(clauses.end(), c);
        if (same->kind == Clause::Kind::Error) {
            if (std::find(same->ids.begin(), same->ids.end(), w.control_id) == same->ids.end())
                same->ids.push_back(w.control_id);
        } else if (std::find(same->values.begin(), same->values.end(), w.value) ==
                   same->values.end()) {
            same->values.push_back(w.value);
        }
    }
    return clauses;
}

std::string refusals_text(std::span<const driver::ValueWrite> writes) {
    using Clause = Refusal;
    std::string text;
    for (const Clause& c : refusals_of(writes)) {
        if (!text.empty())
            text += "; ";
        switch (c.kind) {
        case Clause::Kind::Range: {
            text += control_text(c.id) + ": ";
            // Three values read "90, 95 and 99", two "90 and 95".
            for (std::size_t i = 0; i < c.values.size(); ++i)
                text += (i == 0                     ? ""
                         : i + 1 == c.values.size() ? " and "
                                                    : ", ") +
                        std::to_string(c.values[i]);
            text += c.values.size() == 1 ? " is" : " are";
            // The lookup cannot give null here: a Range clause is made only for a control that was
            // found.
            text += " outside 0.." + std::to_string(driver::find_control(c.id)->max);
            break;
        }
        case Clause::Kind::NoInput:
            text += control_text(c.id) + ": the card has no " +
                    (c.values.size() == 1 && c.values[0] == 0 ? "microphone input" : "line input");
            break;
        case Clause::Kind::Error:
            // lacking_text folds the ids into parts, so a volume and switch failing alike read
            // "Front", the volume alone "Front level".
            text += lacking_text(c.ids) + ": " + error_text(c.result);
            break;
        }
    }
    return text;
}

} // namespace tonewell::profile
