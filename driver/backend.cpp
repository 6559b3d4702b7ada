// What a backend does where it has nothing of its own: reads one at a time, writes
// through put_value.

#include "driver/backend.h"

#include "driver/controls.h"

#include <array>

namespace tonewell::driver {

BatchStatus Backend::begin_reads(std::span<const ValueRead>, std::span<ReadAnswer>,
                                 bool& answered) {
    answered = false;
    return {status(), 0};
}

BatchStatus Backend::put_values(std::span<ValueWrite> writes, WriteRetry retry) {
    // What the card lacks, asked once for each control.
    enum class Has : uint8_t { Unasked, Yes, No };
    std::array<Has, kControlIdBound> has{};
    for (ValueWrite& w : writes) {
        w.attempts = 0;
        if (w.control_id >= 0 && w.control_id < kControlIdBound) {
            Has& h = has[static_cast<std::size_t>(w.control_id)];
            if (h == Has::Unasked)
                h = describe(w.control_id).state == ControlDescription::State::Absent ? Has::No
                                                                                      : Has::Yes;
            if (h == Has::No) {
                w.result = kAbsent;
                continue;
            }
        }
        w.result = retry.run([&] { return put_value(kCard, w.control_id, w.value, w.channel); },
                             w.attempts);
    }
    return {status(), 0};
}

} // namespace tonewell::driver
