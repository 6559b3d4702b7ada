/*
 * Polls the driver until the panel's controls are present and have stopped changing. One look goes
 * from the driver's state to the card count to a bit mask of controls, and the wait compares each
 * look's mask with the one before. Nothing is kept between calls.
 */
#include "profile/card_wait.h"

#include "driver/uniaud.h"
#include "profile/panel.h"

#include <algorithm>
#include <optional>
#include <thread>

namespace tonewell::profile {

CardPresence card_presence() {
    const driver::DriverStatus status = driver::driver_status();
    if (status.state != driver::DriverState::Ready)
        return {status.state, status.reason};
    if (uniaud_get_cards() < 1)
        return {driver::DriverState::NotReady, "the driver counts no card"};
    CardPresence seen;
    // The id is a bit position, so ids must lie in 0 to 31: id 3 sets 0x8.
    for (const int32_t id : kPanelIdList)
        if (driver::describe_control(id).state == driver::ControlDescription::State::Present)
            seen.controls |= uint32_t{1} << id;
    if (seen.controls == 0)
        return {driver::DriverState::NotReady, "the card has none of the panel's controls"};
    return seen;
}

CardPresence wait_for_card(std::chrono::milliseconds longest, std::chrono::milliseconds rhythm) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + longest;
    auto next = Clock::now();
    std::optional<Clock::time_point> settling; // since when the card has had `controls`
    uint32_t controls = 0;
    for (;;) {
        const CardPresence seen = card_presence();
        const auto now = Clock::now();
        if (seen.state == driver::DriverState::Unusable)
            return seen;
        if (seen.state == driver::DriverState::Ready) {
            if (!settling || seen.controls != controls) {
                settling = now;
                controls = seen.controls;
            }
            // With kSettle at 1000 ms, a mask that changes at 600 ms settles at 1600 ms at the
            // earliest.
            if (now - *settling >= kSettle || now >= end)
                return seen;
        } else {
            // A card that drops out settles from the beginning again, even if it returns with the
            // same controls.
            settling.reset();
            if (now >= end)
                return seen;
        }
        // On the rhythm, not a rhythm after each look: a look that took long is not added.
        next = std::max(next + rhythm, now);
        // Capping at `end` gives one last look at the deadline, which then returns.
        std::this_thread::sleep_until(std::min(next, end));
    }
}

std::string seconds_text(std::chrono::milliseconds time) {
    const long long ms = time.count();
    std::string text = std::to_string(ms / 1000);
    if (const long long rest = ms % 1000; rest != 0) {
        // Adding 1000 keeps leading zeros: 50 ms gives "1050", then "050", then "05", so "0.05 s".
        std::string fraction = std::to_string(1000 + rest).substr(1);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text + " s";
}

} // namespace tonewell::profile
