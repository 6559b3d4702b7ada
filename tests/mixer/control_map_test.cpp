#include "driver/elements.h"
#include "mixer/control_map.h"

#include <gtest/gtest.h>

namespace tonewell::mixer {
namespace {

// The window's ranges and the card's elements are two tables; they must agree, or a
// slider would send values the card refuses.
TEST(ControlMap, EveryBindingNamesAnElementChannelAndRangeOfTheCard) {
    for (const ControlBinding& b : control_bindings()) {
        for (int32_t id : {b.id, b.line2_id}) {
            if (id == 0)
                continue;
            const driver::ElementInfo* e = driver::find_element(id);
            ASSERT_NE(e, nullptr) << b.control;
            EXPECT_LT(b.channel, e->channels) << b.control;
            EXPECT_EQ(e->min, 0) << b.control;
            EXPECT_EQ(e->max, b.max) << b.control;
        }
        EXPECT_NE(b.id, 12) << "id 12 is never used";
    }
}

} // namespace
} // namespace tonewell::mixer
