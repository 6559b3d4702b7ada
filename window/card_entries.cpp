#include "window/card_entries.h"

#include <QtGlobal>

#include <utility>

namespace tonewell::window {

const char* const kSimText = QT_TRANSLATE_NOOP("CardMenu", "Tonewell simulated card");

namespace {

using driver::RememberedCard;

// The devices other than cards, by the names users know them by.
struct NamedDevice {
    std::string_view device;
    const char* text;
};
constexpr NamedDevice kServers[] = {
    {"pipewire", "PipeWire"},
    {"pulse", "PulseAudio"},
};

} // namespace

std::vector<CardEntry> card_entries(const std::vector<driver::AlsaCard>& cards,
                                    const std::function<bool(std::string_view)>& defined,
                                    bool on_sim_file) {
    std::vector<CardEntry> entries;
    for (const driver::AlsaCard& card : cards) {
        // Two cards of one name (two like headsets) are told apart by their ids.
        int same_name = 0;
        for (const driver::AlsaCard& other : cards)
            same_name += other.name == card.name;
        CardEntry e;
        e.text = card.name.empty() ? card.id : card.name;
        if (same_name > 1 || card.name.empty())
            e.text += " (" + card.id + ")";
        if (driver::valid_card_id(card.id)) {
            e.target = {false, "hw:" + card.id};
            e.remembered = {RememberedCard::Kind::Card, card.id};
        } else {
            // An id ALSA could not take back in hw:ID: the card is opened by its number
            // for now, and cannot be remembered.
            e.target = {false, "hw:" + std::to_string(card.number)};
        }
        e.card_number = card.number;
        entries.push_back(std::move(e));
    }
    for (const NamedDevice& d : kServers) {
        if (!defined(d.device))
            continue;
        CardEntry e;
        e.text = d.text;
        e.target = {false, std::string(d.device)};
        e.remembered = {RememberedCard::Kind::Device, std::string(d.device)};
        entries.push_back(std::move(e));
    }
    CardEntry sim;
    sim.text = kSimText;
    if (!on_sim_file && defined(kSimDevice)) {
        sim.target = {false, std::string(kSimDevice)};
        sim.remembered = {RememberedCard::Kind::Device, std::string(kSimDevice)};
    } else {
        sim.target = {true, {}};
        sim.remembered = {RememberedCard::Kind::Sim, "sim"};
    }
    entries.push_back(std::move(sim));
    return entries;
}

int entry_for(const std::vector<CardEntry>& entries, const CardTarget& target) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CardEntry& e = entries[i];
        if (e.target == target || (!target.sim && e.card_number >= 0 &&
                                   target.device == "hw:" + std::to_string(e.card_number)))
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace tonewell::window
