// What the apply's line and the window's load say of writes that failed.

#include "profile/refusals.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace tonewell::profile {
namespace {

using driver::kAbsent;
using driver::ValueWrite;

ValueWrite failed(int32_t id, int32_t channel, int32_t value, int32_t result) {
    return {id, channel, value, result, 4};
}
ValueWrite written(int32_t id, int32_t channel, int32_t value) {
    return {id, channel, value, 0, 1};
}
// Carries the same kAbsent as a refused input source, but with 0 as its last member where failed()
// has 4.
ValueWrite lacking(int32_t id, int32_t channel) {
    return {id, channel, 0, kAbsent, 0};
}

// The whole text is compared, so the order of the controls, the separators and the choice of "is"
// or "are" count too.
TEST(Refusals, NameEachControlAndWhy) {
    struct Case {
        const char* what;
        std::vector<ValueWrite> writes;
        std::string said;
    };
    // The result picks the wording. With -EINVAL the value is set against the control's range, and
    // two channels share one phrase: 70 and 90 are both named, 99 twice is said once. Other errors
    // are grouped by their text: Front failed in both level and switch (controls 1 and 2), so it
    // stands bare, while Master failed only in its level and is called "Master level". For the
    // input source, kAbsent names the input asked for: 1 is line, 0 the microphone.
    const Case cases[] = {
        {"nothing failed", {written(14, 0, 20), lacking(6, 0), lacking(6, 1)}, ""},
        {"a level above its range", {failed(14, 0, 200, -EINVAL)}, "Master: 200 is outside 0..64"},
        {"each control's range",
         {failed(6, 0, 20, -EINVAL), written(6, 1, 9), failed(5, 0, 3, -EINVAL),
          failed(5, 1, 3, -EINVAL), failed(8, 1, 255, -EINVAL)},
         "Beep: 20 is outside 0..12; Mic Boost: 3 is outside 0..2; record line 1: 255 is "
         "outside 0..31"},
        {"both channels apart, then alike",
         {failed(1, 0, 70, -EINVAL), failed(1, 1, 90, -EINVAL), failed(3, 0, 99, -EINVAL),
          failed(3, 1, 99, -EINVAL)},
         "Front: 70 and 90 are outside 0..64; HPhone: 99 is outside 0..64"},
        {"the card's own error, by the controls it befell",
         {failed(1, 0, 10, -EIO), failed(2, 0, 1, -EIO), failed(14, 0, 10, -EIO),
          failed(9, 1, 1, -EBUSY), written(15, 0, 1)},
         "Front, Master level: Input/output error; record line 1 switch: Device or resource busy"},
        {"an error and a range together, in the order of the writes",
         {failed(1, 0, 10, -EIO), failed(14, 0, 200, -EINVAL)},
         "Front level: Input/output error; Master: 200 is outside 0..64"},
        {"a value out of range that failed otherwise: the card's error",
         {failed(6, 0, 20, -EIO)},
         "Beep level: Input/output error"},
        {"an input the card's source lacks",
         {failed(13, 0, 1, kAbsent)},
         "Input Source: the card has no line input"},
        {"the microphone",
         {failed(13, 0, 0, kAbsent)},
         "Input Source: the card has no microphone input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusals_text(c.writes), c.said);
    }
}

// A control the card does not have counts as not written but not as failed, so it adds nothing to
// the text. The same kAbsent on an input source that was tried is a failure, so the result code
// alone cannot decide.
TEST(Refusals, AControlTheCardLacksIsNoFailedWrite) {
    EXPECT_TRUE(not_written(lacking(6, 0)));
    EXPECT_FALSE(write_failed(lacking(6, 0)));
    EXPECT_TRUE(write_failed(failed(13, 0, 1, kAbsent))) << "tried, and refused";
    EXPECT_FALSE(write_failed(written(1, 0, 3)));
}

} // namespace
} // namespace tonewell::profile
