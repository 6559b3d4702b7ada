/*
 * Applies a saved profile to the card and sums up the outcome as an exit status and one line of
 * text. apply_profile_from_file() first has ready_profile() read the file, turn away an unusable
 * driver and wait for the card if asked; then apply_profile_to_mixer() writes the rows, and a hold
 * may follow. ApplyResult links the steps: the status, the text and the choice of rows to hold all
 * come from it.
 */
#include "profile/apply.h"

#include "base/text.h"
#include "driver/uniaud.h"
#include "mixer/put_with_retry.h"
#include "profile/card_wait.h"
#include "profile/hold.h"
#include "profile/panel.h"
#include "profile/profile_file.h"
#include "profile/refusals.h"

#include <algorithm>
#include <array>

namespace tonewell::profile {

// The write loop indexes kPanelControls up to kApplyWrites, so a differing count would read past
// the table or leave rows unwritten.
static_assert(kPanelWrites == kApplyWrites, "the apply writes each row of the panel once");

// The rows of the panel, in their order: playback, Master, both record lines, Mic
// Boost, and last the input source, so that the card records from what the profile
// says it does.
ApplyResult apply_profile_to_mixer(const Record& record) {
    std::array<driver::ValueWrite, kApplyWrites> writes;
    for (std::size_t row = 0; row < writes.size(); ++row) {
        const PanelControl& c = kPanelControls[row];
        writes[row] = {c.id, c.channel, profile_value(c, record)};
    }
    // Each write's attempts and result are filled in place, and the loop below sorts the rows by
    // them.
    const driver::BatchStatus batch = mixer::put_with_retry(writes);
    ApplyResult result;
    for (std::size_t row = 0; row < writes.size(); ++row) {
        const driver::ValueWrite& w = writes[row];
        // No attempt together with kAbsent means the control was skipped because the card lacks
        // it. Its id is noted once, however many channels it has: two rows of one missing volume
        // add one entry.
        if (w.attempts == 0 && w.result == driver::kAbsent) {
            if (std::find(result.absent_ids.begin(), result.absent_ids.end(), w.control_id) ==
                result.absent_ids.end())
                result.absent_ids.push_back(w.control_id);
        } else if (w.result < 0) {
            ++result.failed;
        } else {
            result.written.push_back(row);
        }
    }
    // The device's reason is used only when writes failed and the driver is no longer ready, since
    // it then explains them better than the single refusals. At most one of the two texts is set.
    if (result.failed > 0 && batch.driver.state != driver::DriverState::Ready)
        result.device_problem = batch.driver.reason;
    else
        result.refusals = refusals_text(writes);
    result.notes = driver::take_driver_messages(driver::DriverMessage::About::Settings);
    result.shape = batch.controls_mark;
    return result;
}

// Ids are noted once each, so a list as long as kPanelIds means that every control is missing.
// This is tested first and wins over the count of failed writes.
int apply_status(const ApplyResult& applied) {
    // Nothing was written, and no retry finds a control on a card that has none.
    if (applied.absent_ids.size() == kPanelIds)
        return kApplyUnusable;
    return applied.failed > 0 ? kApplyWritesFailed : kApplyOk;
}

std::string writes_text(const ApplyResult& applied) {
    if (applied.absent_ids.size() == kPanelIds)
        return "not applied: the card has none of Tonewell's controls; see tonewell-card map";
    std::string text;
    if (applied.failed > 0) {
        text = std::to_string(applied.failed) + " of " + std::to_string(kApplyWrites) +
               " writes failed";
        const std::string& why =
            applied.device_problem.empty() ? applied.refusals : applied.device_problem;
        if (!why.empty())
            text += " (" + base::printable(why) + ")";
    }
    // Missing controls are told even when no write failed, so the text can be non-empty while
    // apply_status() gives kApplyOk.
    if (!applied.absent_ids.empty())
        text +=
            (text.empty() ? "" : "; ") + ("the card has no " + lacking_text(applied.absent_ids));
    return text;
}

std::string apply_line(const std::string& path, const ApplyResult& applied,
                       const std::string& kept) {
    std::string line = writes_text(applied);
    // "applied; the card has no Front": a line that names no failure says it was applied.
    if (applied.failed == 0 && !line.empty() && applied.absent_ids.size() != kPanelIds)
        line = "applied; " + line;
    // Hold text alone is enough to produce a line, even after an apply with nothing else to say.
    if (!kept.empty())
        line += (line.empty() ? "" : "; ") + kept;
    return line.empty() ? std::string() : base::printable(path) + ": " + line;
}

// The checks go from the file to the driver to the card, and the first that fails fills the
// outcome and ends the call. None of them writes to the mixer, so a caller may stop at any of
// these points with the card's settings as they were.
ReadyProfile ready_profile(const std::string& path, std::chrono::milliseconds wait,
                           const std::string& not_done) {
    ReadyProfile ready;
    const std::string shown = base::printable(path);
    const ReadResult read = read_profile_file(path);
    if (read.status != ReadStatus::Ok) {
        ready.outcome = {kApplyUnusable, shown + ": " + read.reason, {}};
        return ready;
    }
    // Retrying cannot mend an unknown driver or a refused card file: nothing is written.
    if (const driver::DriverStatus status = driver::driver_status();
        status.state == driver::DriverState::Unusable) {
        ready.outcome = {
            kApplyUnusable, shown + ": " + not_done + ": " + base::printable(status.reason), {}};
        return ready;
    }
    // Without a wait, a card that is not there is not caught here: the profile counts as ready,
    // and the writes themselves report the trouble.
    if (wait.count() > 0) {
        const CardPresence card = wait_for_card(wait, kPanelRhythm);
        // The driver can turn out unusable during the wait as well. That gives kApplyUnusable,
        // while a card that merely did not come in time gives kApplyWritesFailed, the status for
        // which a later try may help.
        if (card.state == driver::DriverState::Unusable) {
            ready.outcome = {
                kApplyUnusable, shown + ": " + not_done + ": " + base::printable(card.why), {}};
            return ready;
        }
        if (card.state != driver::DriverState::Ready) {
            ready.outcome = {kApplyWritesFailed,
                             shown + ": " + not_done + " after waiting " + seconds_text(wait) +
                                 ": " + base::printable(card.why),
                             {}};
            return ready;
        }
    }
    ready.ready = true;
    // Filled on success only; while ready is false the record is just its empty default.
    ready.record = read.record;
    return ready;
}

ApplyOutcome apply_profile_from_file(const std::string& path) {
    return apply_profile_from_file(path, ApplySettings{});
}

driver::HangEnd apply_hang_end(const std::string& path) {
    const std::string shown = base::printable(path);
    return {shown + ": not applied", shown + ": applied in part", kApplyWritesFailed, nullptr};
}

ApplyOutcome apply_profile_from_file(const std::string& path, const ApplySettings& settings) {
    const ReadyProfile ready = ready_profile(path, settings.wait, "not applied");
    if (!ready.ready)
        return ready.outcome;
    const ApplyResult applied = apply_profile_to_mixer(ready.record);
    const int status = apply_status(applied);
    // What did take its value is held, also when other writes failed: the status says
    // those, and a retry applies the whole profile again.
    std::string kept;
    // Rows that failed or are missing are left out of the hold, as they never took the profile's
    // value. With no row written there is nothing to hold, and the time is not spent.
    if (status != kApplyUnusable && settings.hold.count() > 0 && !applied.written.empty())
        kept = hold_text(hold_profile(ready.record, applied.written, settings.hold, kPanelRhythm));
    return {status, apply_line(path, applied, kept), applied.notes};
}

} // namespace tonewell::profile
