/*
 * Moves Master by notches or turns its switch over, writing only what differs. step_master() and
 * toggle_master() share one path: read_master() takes the state from the card, stepped() or
 * toggled() works out the new one without touching the card, and write_master() writes the
 * difference. WheelSum stands apart and turns wheel deltas into the notches a caller passes in.
 */
#include "mixer/master_step.h"

#include "mixer/controls.h"
#include "mixer/put_with_retry.h"

#include <algorithm>

namespace tonewell::mixer {
namespace {

constexpr int32_t kMasterMax = driver::kControlMap[driver::control_row(kMasterVolume)].max;

} // namespace

int WheelSum::add(int delta, WheelAxis axis) {
    // Kept within one notch of 0, so no run of deltas can overflow it.
    const long long sum =
        static_cast<long long>(rest_) + (axis == WheelAxis::Horizontal ? -1LL : 1LL) * delta;
    // Division cuts towards 0, so the rest keeps its sign. With a unit of 120 and a rest of 100, a
    // vertical delta of 50 gives one notch and leaves 30.
    const long long notches = sum / unit_;
    rest_ = static_cast<int>(sum - notches * unit_);
    // A notch is at least one step, so kMasterMax notches already cross the whole range; any
    // beyond that are dropped, not kept in the rest.
    return static_cast<int>(std::clamp<long long>(notches, -kMasterMax, kMasterMax));
}

MasterState stepped(MasterState now, int notches) {
    if (notches == 0)
        return now;
    // Worked out in 64 bits, so a huge count cannot overflow before the clamp. Level 62 and one
    // notch of 3 make 65, which becomes 64.
    const long long to = static_cast<long long>(now.level) +
                         static_cast<long long>(notches) * notch_steps(kMasterMax);
    now.level = static_cast<int32_t>(std::clamp<long long>(to, 0, kMasterMax));
    // Holds at the top of the range too, where the switch may be the only thing that changes.
    if (notches > 0 && now.has_switch)
        now.on = true;
    return now;
}

MasterState toggled(MasterState now) {
    if (now.has_switch)
        now.on = !now.on;
    return now;
}

std::optional<MasterState> read_master(bool* there) {
    static constexpr driver::ValueRead kReads[] = {{kMasterVolume, kMono}, {kMasterSwitch, kMono}};
    const driver::ReadBatch batch(kReads);
    if (there)
        *there = batch.status().driver.state == driver::DriverState::Ready;
    // Answers are taken by position, so these indices must follow the order of kReads.
    const driver::ReadAnswer level = batch.answer(0);
    const driver::ReadAnswer on = batch.answer(1);
    if (level.failed || level.value == driver::kAbsent || level.value < 0)
        return std::nullopt;
    MasterState state;
    state.level = std::min(level.value, kMasterMax);
    // A switch that could not be read counts as none, so toggled() leaves it alone and
    // write_master() never writes it.
    state.has_switch = !on.failed && on.value != driver::kAbsent;
    state.on = !state.has_switch || switch_on(on.value);
    return state;
}

namespace {

MasterChange write_master(const MasterState& before, const MasterState& after) {
    MasterChange change;
    change.read = true;
    change.before = before;
    change.after = after;
    auto write = [&change](int32_t id, int32_t value) {
        // A failed level write does not stop the switch write; when both fail, the switch's result
        // is the one kept.
        const int32_t result = put_with_retry(kCard, id, value, kMono);
        ++change.writes;
        if (result < 0) {
            ++change.failed;
            change.result = result;
        }
    };
    if (after.level != before.level)
        write(kMasterVolume, after.level);
    if (after.has_switch && after.on != before.on)
        write(kMasterSwitch, after.on ? 1 : 0);
    return change;
}

} // namespace

MasterChange step_master(int notches) {
    const std::optional<MasterState> now = read_master();
    if (!now)
        return {};
    return write_master(*now, stepped(*now, notches));
}

MasterChange toggle_master() {
    const std::optional<MasterState> now = read_master();
    if (!now)
        return {};
    return write_master(*now, toggled(*now));
}

std::string master_level_text(int32_t level, const driver::ControlDescription& d) {
    std::string text = driver::percent_text(level, 0, kMasterMax);
    if (!d.db.empty())
        if (const std::string db = driver::level_text(kMasterVolume, d, level); !db.empty())
            text += ", " + db;
    return text;
}

} // namespace tonewell::mixer
