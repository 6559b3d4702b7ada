// The name search: which element each control takes on the cards real listings show.

#include "driver/mapping/name_search.h"
#include "tests/support/fake_element_source.h"

#include <gtest/gtest.h>

namespace tonewell::test {
namespace {

// Which element each control takes on shapes the listings of real cards show.
TEST_F(Mapping, TheNameTableOnCardShapes) {
    // Each pair in expect is a control id and the text element_of gives for it: the element's
    // name, followed by ",N" when its index is not 0, or "none" when the control has no element.
    // Controls left out of expect are not checked. A row may therefore be there only to tempt the
    // search into a wrong choice, as the CD volume does beside PCM.
    struct Case {
        const char* what;
        std::vector<Row> rows;
        std::vector<std::pair<int32_t, std::string>> expect;
    };
    // A playback name with a capture of the same name counts as an input's monitor, unless it is
    // the card's one playback volume. In the headset case Line and Mic drop out that way, Speaker
    // is left alone and becomes the Master, and Front gets "none" rather than the same element
    // twice. Where PCM and Surround stand beside Speaker no single output is left, so Speaker goes
    // to Front instead. The DAC rows list index 1 before index 0, so taking the first match would
    // give "DAC Playback Volume,1" and fail.
    const Case cases[] = {
        {"a headset's only output is its Master, its inputs' monitors are not",
         {integer("Line Playback Volume", {0, 0}, 0, 255), boolean("Line Capture Switch", {1}),
          integer("Mic Playback Volume", {0}, 0, 255), integer("Mic Capture Volume", {0}, 0, 128),
          boolean("Speaker Playback Switch", {1}),
          integer("Speaker Playback Volume", {0, 0}, 0, 255)},
         {{kMasterVolume, "Speaker Playback Volume"},
          {kMasterSwitch, "Speaker Playback Switch"},
          {kFrontVolume, "none"},
          {kFrontSwitch, "none"},
          {kRecord1Volume, "Mic Capture Volume"}}},
        {"no Master volume: PCM beside CD and the beep; the Master switch stays",
         {boolean("Master Playback Switch", {1}), integer("PCM Playback Volume", {0, 0}, 0, 255),
          integer("CD Playback Volume", {5, 5}, 0, 23),
          integer("Beep Playback Volume", {0, 0}, 0, 15), boolean("Front Playback Switch", {1, 1})},
         {{kMasterVolume, "PCM Playback Volume"},
          {kMasterSwitch, "Master Playback Switch"},
          {kFrontVolume, "none"},
          {kFrontSwitch, "Front Playback Switch"},
          {kBeepVolume, "Beep Playback Volume"}}},
        {"a USB hi-fi's one playback volume is its Master, though a capture shares its name",
         {boolean("PCM Capture Switch", {1}), integer("PCM Capture Volume", {58, 58}, 0, 78),
          boolean("PCM Playback Switch", {1}), integer("PCM Playback Volume", {0, 0}, 0, 255)},
         {{kMasterVolume, "PCM Playback Volume"},
          {kMasterSwitch, "PCM Playback Switch"},
          {kRecord1Volume, "none"}}},
        {"among two playback names, the one with a capture of its name is an input's monitor",
         {integer("Synth Playback Volume", {0, 0}, 0, 31),
          integer("Synth Capture Volume", {0, 0}, 0, 31),
          integer("PCM Playback Volume", {0, 0}, 0, 255)},
         {{kMasterVolume, "PCM Playback Volume"}}},
        {"two outputs and no Master: none is the Master",
         {integer("PCM Playback Volume", {0}, 0, 87),
          integer("Surround Playback Volume", {0}, 0, 87),
          integer("Speaker Playback Volume", {0, 0}, 0, 87)},
         {{kMasterVolume, "none"}, {kFrontVolume, "Speaker Playback Volume"}}},
        {"an output at two indexes: the lower",
         {integer("DAC Playback Volume", {0}, 0, 127, 1),
          integer("DAC Playback Volume", {0, 0}, 0, 127), boolean("DAC Playback Switch", {1}, 1),
          boolean("DAC Playback Switch", {1, 1})},
         {{kMasterVolume, "DAC Playback Volume"}, {kMasterSwitch, "DAC Playback Switch"}}},
        {"a headphone at index 1 only, a second capture only at index 1",
         {integer("Headphone Playback Volume", {0, 0}, 0, 100, 1),
          boolean("Headphone Playback Switch", {1, 1}, 1),
          integer("Capture Volume", {0, 0}, 0, 15, 1)},
         {{kHPhoneVolume, "Headphone Playback Volume,1"},
          {kHPhoneVolume + 1, "Headphone Playback Switch,1"},
          {kRecord1Volume, "none"},
          {kRecord2Volume, "Capture Volume,1"}}},
        {"the boosts: Mic Boost first, then any '... Mic Boost'",
         {integer("Front Mic Boost Volume", {0, 0}, 0, 3),
          integer("Mic Boost Volume", {0, 0}, 0, 3)},
         {{kMicBoost, "Mic Boost Volume"}}},
        {"",
         {integer("Internal Mic Boost Volume", {0, 0}, 0, 3), boolean("Mic Boost (+20dB)", {0})},
         {{kMicBoost, "Internal Mic Boost Volume"}}},
        {"a name of the wrong kind does not count",
         {integer("Front Playback Switch", {0}, 0, 3), integer("Input Source", {0}, 0, 3),
          enumerated("Capture Source", {"Mic", "Line"}, {0})},
         {{kFrontSwitch, "none"}, {kInputSource, "Capture Source"}}},
        {"a level is an integer: a boolean of a level's name does not count, but for Mic Boost",
         {boolean("Beep Playback Volume", {0}), boolean("Mic Boost (+20dB)", {0})},
         {{kBeepVolume, "none"}, {kMicBoost, "Mic Boost (+20dB)"}}},
        {"an input source with neither a microphone nor a line is none; the next name counts",
         {enumerated("Input Source", {"Internal", "Dock"}, {0}),
          enumerated("Capture Source", {"Front Mic", "Rear"}, {0})},
         {{kInputSource, "Capture Source"}}},
        {"", {enumerated("Input Source", {"Internal", "Dock"}, {0})}, {{kInputSource, "none"}}},
        {"", {enumerated("Input Source", {"Line", "CD"}, {0})}, {{kInputSource, "Input Source"}}},
    };
    for (const Case& c : cases) {
        // A failed expectation below prints only the control's number, and the same control
        // appears in many cases; the trace adds which card shape it was.
        SCOPED_TRACE(c.what);
        // The rows are the whole card, and no overrides text is passed, so every element found
        // here is the name search's own choice.
        open(c.rows);
        // Absence is compared as the text "none", so a control that wrongly finds an element fails
        // just like one that misses its own. EXPECT rather than ASSERT lets the remaining controls
        // of the case be checked after a mismatch, which shows whether one wrong choice moved
        // others.
        for (const auto& [id, element] : c.expect)
            EXPECT_EQ(element_of(id), element) << "control " << id;
    }
}

} // namespace
} // namespace tonewell::test
