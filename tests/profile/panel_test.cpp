// The panel's one description: that the command-line apply writes what its rows say,
// in their order, that its message names what the rows name, and that every profile
// byte belongs to something.

#include "driver/backend.h"
#include "profile/apply.h"
#include "profile/panel.h"
#include "tests/support/recording_backend.h"

#include <gtest/gtest.h>

#include <bitset>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace tonewell::profile {
namespace {

using Write = test::RecordedWrite;

// A card that has every control of the panel but those in `lacking`.
void has_all_but(test::RecordingBackend& card, const std::set<int32_t>& lacking) {
    card.set_cards(1);
    for (const int32_t id : kPanelIdList)
        card.describe_as(id, lacking.count(id) ? driver::ControlDescription::State::Absent
                                               : driver::ControlDescription::State::Present);
}

// Levels beyond any range and flag bytes other than 1, so that a byte taken as the
// wrong kind, or from the wrong place, shows.
Record numbered() {
    Record r = blank_record();
    for (std::size_t i = 4; i < kProfileSize; ++i)
        r[i] = static_cast<uint8_t>(i * 7);
    return r;
}

TEST(Panel, TheApplyWritesTheRowsInTheirOrder) {
    test::ScopedRecordingBackend card;
    has_all_but(*card, {});
    const Record r = numbered();
    apply_profile_to_mixer(r);

    // Control, channel and value, in the order written: byte N of numbered() is N * 7 (a
    // level as it stands, a switch's or the source's a flag), Mic Boost's both from byte
    // 30, and the input source last.
    const std::vector<Write> expected = {
        {1, 0, 28},  {1, 1, 35},  {2, 0, 1},   {2, 1, 1},  {3, 0, 63},   {3, 1, 70},   {4, 0, 1},
        {4, 1, 1},   {6, 0, 98},  {6, 1, 105}, {7, 0, 1},  {7, 1, 1},    {14, 0, 133}, {15, 0, 1},
        {8, 0, 147}, {8, 1, 154}, {9, 0, 1},   {9, 1, 1},  {10, 0, 175}, {10, 1, 182}, {11, 0, 1},
        {11, 1, 1},  {5, 0, 210}, {5, 1, 210}, {13, 0, 1},
    };
    EXPECT_EQ(card->writes(), expected);
    EXPECT_EQ(kPanelWrites, static_cast<std::size_t>(kApplyWrites));
}

// Every set of lacking controls: the apply finds each of them, in the order of the rows,
// and writes none of them.
TEST(Panel, TheApplyFindsWhatACardLacks) {
    for (unsigned set = 0; set < (1u << kPanelIds); ++set) {
        test::ScopedRecordingBackend card;
        std::vector<int32_t> ids;
        std::set<int32_t> lacking;
        for (std::size_t i = 0; i < kPanelIds; ++i)
            if (set & (1u << i)) {
                ids.push_back(kPanelIdList[i]);
                lacking.insert(kPanelIdList[i]);
            }
        has_all_but(*card, lacking);
        const ApplyResult result = apply_profile_to_mixer(numbered());
        ASSERT_EQ(result.absent_ids, ids) << "set " << set;
        for (const Write& w : card->writes())
            ASSERT_EQ(lacking.count(std::get<0>(w)), 0u) << "set " << set;
        std::vector<std::size_t> rows;
        for (std::size_t row = 0; row < kPanelWrites; ++row)
            if (!lacking.count(kPanelControls[row].id))
                rows.push_back(row);
        ASSERT_EQ(result.written, rows) << "set " << set;
    }
}

TEST(Panel, ATooltipNamesEachControl) {
    using namespace tonewell::mixer;
    const std::pair<int32_t, const char*> names[] = {
        {kFrontVolume, "Front control"},
        {kFrontSwitch, "Front switch"},
        {kHPhoneVolume, "HPhone control"},
        {kHPhoneSwitch, "HPhone switch"},
        {kMicBoost, "Mic Boost control"},
        {kBeepVolume, "Beep control"},
        {kBeepSwitch, "Beep switch"},
        {kRecord1Volume, "Record line 1 control"},
        {kRecord1Switch, "Record line 1 switch"},
        {kRecord2Volume, "Record line 2 control"},
        {kRecord2Switch, "Record line 2 switch"},
        {kInputSource, "Input Source control"},
        {kMasterVolume, "Master control"},
        {kMasterSwitch, "Master switch"},
        {12, "control"},
        {0, "control"},
    };
    for (const auto& [id, name] : names)
        EXPECT_EQ(control_name(id), name) << id;
}

// A byte kept by two rows would save one over the other; only Mic Boost's two channels
// share theirs.  The rest are the locks and the record line shown, the window's own.
TEST(Panel, EveryByteAfterTheSignatureHasOneOwner) {
    std::multiset<std::size_t> taken;
    std::set<std::pair<int32_t, int32_t>> channels;
    for (const PanelControl& c : kPanelControls) {
        taken.insert(c.byte);
        EXPECT_TRUE(channels.insert({c.id, c.channel}).second) << c.id << " " << c.channel;
    }
    for (std::size_t byte = 4; byte < kProfileSize; ++byte) {
        const bool window_only = byte == kFrontLock || byte == kHPhoneLock || byte == kBeepLock ||
                                 byte == kRecordLock || byte == kRecordLineByte;
        const std::size_t owners = byte == kMicBoostLevel ? 2 : window_only ? 0 : 1;
        EXPECT_EQ(taken.count(byte), owners) << "byte " << byte;
    }
}

// The pass reads the playback controls, each channel once: never a record line, the
// boost or the source, which the window does not follow.
TEST(Panel, ThePassReadsEachPlaybackChannelOnce) {
    std::set<std::size_t> rows(kPassRows.begin(), kPassRows.end());
    EXPECT_EQ(rows.size(), kPassReads);
    for (std::size_t row = 0; row < kPanelWrites; ++row) {
        const Part part = kPanelControls[row].part;
        const bool playback = part == Part::Front || part == Part::HPhone || part == Part::Beep ||
                              part == Part::Master;
        EXPECT_EQ(rows.count(row) == 1, playback) << "row " << row;
    }
}

} // namespace
} // namespace tonewell::profile
