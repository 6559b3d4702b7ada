// The Card menu's entries for what the machine has, and which of them stands for the
// card the panel is on.

#include "window/card_entries.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tonewell::test {
namespace {

using driver::AlsaCard;
using window::CardEntry;
using window::CardTarget;

TEST(CardEntries, ForTheCardsAndTheDevicesTheConfigurationDefines) {
    const std::vector<AlsaCard> cards = {
        {0, "PCH", "HDA Intel PCH"},
        {1, "Headset", "USB Headset"},
        {2, "Headset_1", "USB Headset"},
        {3, "odd id", "Odd Card"}, // an id ALSA could not take back as hw:ID
    };
    auto defined = [](std::string_view name) { return name == "pipewire" || name == "tonewell"; };
    const std::vector<CardEntry> entries = window::card_entries(cards, defined, false);
    struct Expected {
        std::string text;
        CardTarget target;
        std::string remembered; // the device it is remembered as; empty: not remembered
    };
    const std::vector<Expected> expected = {
        {"HDA Intel PCH", {false, "hw:PCH"}, "hw:PCH"},
        {"USB Headset (Headset)", {false, "hw:Headset"}, "hw:Headset"},
        {"USB Headset (Headset_1)", {false, "hw:Headset_1"}, "hw:Headset_1"},
        {"Odd Card", {false, "hw:3"}, ""},
        {"PipeWire", {false, "pipewire"}, "pipewire"},
        {"Tonewell simulated card", {false, "tonewell"}, "tonewell"},
    };
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(entries[i].text, expected[i].text);
        EXPECT_EQ(entries[i].target, expected[i].target);
        EXPECT_EQ(entries[i].remembered.name.empty() ? "" : entries[i].remembered.device(),
                  expected[i].remembered);
    }

    // Which entry is checked, for the device the panel is on.
    struct Current {
        CardTarget target;
        int entry;
    };
    for (const Current& c :
         {Current{{false, "hw:PCH"}, 0}, Current{{false, "hw:0"}, 0}, Current{{false, "hw:2"}, 2},
          Current{{false, "hw:Headset_1"}, 2}, Current{{false, "hw:3"}, 3},
          Current{{false, "pipewire"}, 4}, Current{{false, "tonewell"}, 5},
          Current{{false, "hw:9"}, -1}, Current{{false, "default"}, -1}, Current{{true, ""}, -1}}) {
        SCOPED_TRACE(c.target.device);
        EXPECT_EQ(window::entry_for(entries, c.target), c.entry);
    }

    // Choosing the card the panel is on by another of its names moves nothing.
    EXPECT_EQ(window::entry_for({entries[0]}, {false, "hw:0"}), 0);

    // A panel on the simulated card's file has its entry, standing for the file, and so
    // has every panel where the configuration has no ctl.tonewell: the file is what is
    // remembered then, since the device would never open at the next start.
    for (const bool on_file : {true, false}) {
        SCOPED_TRACE(on_file ? "on the file" : "no ctl.tonewell");
        for (const auto& defined : std::vector<std::function<bool(std::string_view)>>{
                 [](std::string_view) { return false; },
                 [&](std::string_view name) { return on_file && name == "tonewell"; }}) {
            const std::vector<CardEntry> on_sim = window::card_entries({}, defined, on_file);
            ASSERT_EQ(on_sim.size(), 1u);
            EXPECT_EQ(on_sim[0].text, "Tonewell simulated card");
            EXPECT_EQ(on_sim[0].target, (CardTarget{true, ""}));
            EXPECT_EQ(on_sim[0].remembered,
                      (driver::RememberedCard{driver::RememberedCard::Kind::Sim, "sim"}));
            EXPECT_EQ(window::entry_for(on_sim, {true, ""}), 0);
        }
    }

    // Whatever the machine has, the menu leads back to card 0 and to the simulated card.
    const std::vector<CardEntry> servers_only = window::card_entries(
        {{0, "PCH", "HDA Intel PCH"}}, [](std::string_view name) { return name == "pipewire"; },
        false);
    ASSERT_EQ(servers_only.size(), 3u);
    EXPECT_EQ(servers_only[0].target, (CardTarget{false, "hw:PCH"}));
    EXPECT_EQ(servers_only[0].card_number, 0);
    EXPECT_EQ(servers_only[1].target, (CardTarget{false, "pipewire"}));
    EXPECT_EQ(servers_only[2].target, (CardTarget{true, ""}));
}

} // namespace
} // namespace tonewell::test
