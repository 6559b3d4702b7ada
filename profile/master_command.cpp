/*
 * Turns one command-line word into a single change of Master, and the result into an exit status
 * and a line to say. move_master asks the mixer for the change and then sorts what came back into
 * not read, partly failed or done; a hang is worded separately by master_hang_end.
 */
#include "profile/master_command.h"

#include "base/text.h"
#include "mixer/level_notice.h"
#include "mixer/master_step.h"
#include "profile/apply.h"

namespace tonewell::profile {

std::optional<MasterMove> master_move(std::string_view word) {
    if (word == "up")
        return MasterMove::Up;
    if (word == "down")
        return MasterMove::Down;
    if (word == "toggle")
        return MasterMove::Toggle;
    return std::nullopt;
}

MasterOutcome move_master(MasterMove move) {
    const mixer::MasterChange change = move == MasterMove::Toggle
                                           ? mixer::toggle_master()
                                           : mixer::step_master(move == MasterMove::Up ? 1 : -1);
    MasterOutcome outcome;
    const driver::DriverStatus driver = driver::driver_status();
    // Tested before the failed count, because with nothing read no write was made. A driver that
    // is not Ready gives its own reason ahead of the card's.
    if (!change.read) {
        outcome.status = kApplyWritesFailed;
        outcome.line = "Master: not moved: " +
                       (driver.state != driver::DriverState::Ready
                            ? driver.reason
                            : std::string("the card has no Master level to read"));
    } else if (change.failed > 0) {
        outcome.status = kApplyWritesFailed;
        outcome.line = "Master: " + std::to_string(change.failed) + " of " +
                       std::to_string(change.writes) + " writes failed (" +
                       (driver.state != driver::DriverState::Ready
                            ? driver.reason
                            : base::error_text(change.result)) +
                       ")";
    }
    outcome.notes = driver::take_driver_messages(driver::DriverMessage::About::Settings);
    // Being at an end already makes no write and no failure, so the level is shown then too.
    if (change.read && change.failed == 0)
        mixer::show_level(change.after);
    return outcome;
}

driver::HangEnd master_hang_end() {
    return {"Master: not moved", "Master: perhaps moved", kApplyWritesFailed, nullptr};
}

} // namespace tonewell::profile
