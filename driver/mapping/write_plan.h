#pragma once

// The write plan: a batch of writes worked out, before any of it runs, into steps that
// need nothing but the element's values, and the work that carries the steps out with
// their attempts and pauses, on whatever thread the element source runs its batches.
// The mapped backend makes the plan and reads what the steps leave (mapped_backend.cpp).

#include "driver/backend.h"
#include "driver/mapping/element_source.h"
#include "driver/mapping/level_scale.h"
#include "driver/mapping/values.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tonewell::driver {

// One write as a piece of work can carry it out with nothing but the element's values:
// worked out from the control and its element before the work runs.  On a card whose
// ranges are not the window's, the two writes of a stereo pair may share one step
// (writes), as one element write.
struct StepWrite {
    std::size_t index = 0; // its ValueWrite in the batch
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
    std::array<StepWrite, 2> writes{};
    std::size_t write_count = 1;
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

// The steps of a batch and how they are tried, shared by the caller and the work.
struct WritePlan {
    std::vector<Step> steps;
    WriteRetry retry;
};

// The work of a batch of writes: each step with its attempts and pauses, in order.
void run_steps(WritePlan& plan, ElementCalls& calls);

} // namespace tonewell::driver
