#pragma once

// Master in notches, as a tray icon's wheel and a key binding move it.
//
// A notch is about 5% of the window's range of Master (3 of its 64 steps), whole steps
// only.  Wheel deltas come in the host's unit (120 a notch, as X11 and Qt send a wheel's
// click); a touchpad's smaller deltas are added up until they make a notch, and what is
// left over waits for the next.  Vertical deltas count as the host sends them (up is
// more); horizontal ones are reversed, so that right is less, as the peers do it.  A
// level never goes past either end of the range.  Up from a muted Master (its switch
// off) also turns the switch on; down leaves it off.
//
// The reads are one batch (driver::ReadBatch) and every write goes through
// put_with_retry, as the panel's own writes do: level first, then the switch, so that an
// unmute never sounds at the old level.

#include "driver/uniaud.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tonewell::mixer {

// The wheel's unit: one notch of a wheel mouse.
inline constexpr int kWheelUnit = 120;

// Steps a notch on a level of window range 0..max: 5% of it rounded, at least 1.
constexpr int32_t notch_steps(int32_t max) {
    const int32_t steps = (max * 5 + 50) / 100;
    return steps < 1 ? 1 : steps;
}

enum class WheelAxis { Vertical, Horizontal };

// Adds a wheel's deltas up to whole notches.
class WheelSum {
  public:
    explicit WheelSum(int unit = kWheelUnit) : unit_(unit > 0 ? unit : kWheelUnit) {}
    // The whole notches the delta completes (more than 0 up), keeping the rest.
    int add(int delta, WheelAxis axis);
    int rest() const { return rest_; }

  private:
    int unit_;
    int rest_ = 0;
};

// Master as the card has it: its level in the window's range, and its switch where the
// card has one.
struct MasterState {
    int32_t level = 0;
    bool has_switch = false;
    bool on = true; // true without a switch
    bool operator==(const MasterState&) const = default;
};

// Where `notches` take Master from `now`; pure.
MasterState stepped(MasterState now, int notches);
// Master's switch turned over; without a switch, `now`.
MasterState toggled(MasterState now);

// Master on the card now; nothing when its level cannot be read or the card lacks it.
// `there`, when given, says whether the card answered (whether it has Master or not).
std::optional<MasterState> read_master(bool* there = nullptr);

// What a step or a toggle did.
struct MasterChange {
    bool read = false; // false: Master could not be read, and nothing was written
    MasterState before;
    MasterState after;   // as written; `before` where nothing had to change
    int writes = 0;      // writes made
    int failed = 0;      // of them, those that still failed after their retries
    int32_t result = 0;  // the last failed write's result
};

// Master read, moved `notches` and written; no write where nothing changes.
MasterChange step_master(int notches);
// Master's switch read, turned over and written.
MasterChange toggle_master();

// Master's level as the panel tells it: the slider's place in percent, and beside it
// the level in dB where the card has a scale ("45%, -12.0 dB"); `d` describes Master
// (driver::describe_control).
std::string master_level_text(int32_t level, const driver::ControlDescription& d);

} // namespace tonewell::mixer
