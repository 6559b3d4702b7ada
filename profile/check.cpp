/*
 * Reads the panel's rows from the card and reports where they differ from a profile. The values to
 * expect come from values_after_writes, given the writes an apply would make and the card's
 * control descriptions. Reads, writes, descriptions and expected values share one row index, so
 * their order must stay the same. The check from a path first gets a ready profile, then turns the
 * comparison into a status, a line and notes.
 */
#include "profile/check.h"

#include "base/text.h"
#include "driver/uniaud.h"
#include "profile/apply.h"
#include "profile/panel.h"

#include <algorithm>
#include <array>

namespace tonewell::profile {
namespace {

// A value as the line says it: a switch on or off, a level or the source as a number.
std::string value_text(const PanelControl& c, int32_t value) {
    if (c.role == driver::ControlRole::Switch)
        return value != 0 ? "on" : "off";
    return std::to_string(value);
}

} // namespace

CheckResult check_profile_on_mixer(const Record& record) {
    std::array<driver::ValueRead, kPanelWrites> reads;
    for (std::size_t row = 0; row < kPanelWrites; ++row)
        reads[row] = {kPanelControls[row].id, kPanelControls[row].channel};
    CheckResult result;
    driver::ReadBatch batch(reads);
    // What the apply would leave on each row's channel, on the card as it is now.
    std::array<driver::ValueWrite, kPanelWrites> writes;
    std::array<driver::ControlDescription, kPanelWrites> descriptions;
    for (std::size_t row = 0; row < kPanelWrites; ++row) {
        const PanelControl& c = kPanelControls[row];
        writes[row] = {c.id, c.channel, profile_value(c, record)};
        descriptions[row] = driver::describe_control(c.id);
    }
    const std::vector<int32_t> after = driver::values_after_writes(writes, descriptions);
    for (std::size_t row = 0; row < kPanelWrites; ++row) {
        const PanelControl& c = kPanelControls[row];
        const int32_t now = batch.answer(row).value;
        // Rows for different channels of one control share an id, hence the search before adding
        // it. A lacking control counts as neither a difference nor a failure.
        if (now == driver::kAbsent) {
            if (std::find(result.absent_ids.begin(), result.absent_ids.end(), c.id) ==
                result.absent_ids.end())
                result.absent_ids.push_back(c.id);
            continue;
        }
        // Any other negative answer is a failed read, with no value to compare.
        if (now < 0) {
            ++result.failed;
            continue;
        }
        // The line shows the profile's own value, not the expected one: if 33 would land on 32, a
        // card at 32 matches, while one at 20 gives "card 20, profile 33".
        if (now != after[row])
            result.differences.push_back(row_name(c) + ": card " + value_text(c, now) +
                                         ", profile " + value_text(c, writes[row].value));
    }
    // Stays empty when reads fail on a device that is ready.
    if (result.failed > 0 && batch.status().driver.state != driver::DriverState::Ready)
        result.device_problem = batch.status().driver.reason;
    return result;
}

CheckOutcome check_profile_from_file(const std::string& path, std::chrono::milliseconds wait) {
    const ReadyProfile ready = ready_profile(path, wait, "not checked");
    if (!ready.ready)
        return {ready.outcome.status, {}, ready.outcome.line, {}};
    CheckResult checked = check_profile_on_mixer(ready.record);
    std::vector<std::string> notes =
        driver::take_driver_messages(driver::DriverMessage::About::Settings);
    std::string line;
    if (checked.failed > 0) {
        line = std::to_string(checked.failed) + " of " + std::to_string(kPanelWrites) +
               " reads failed";
        if (!checked.device_problem.empty())
            line += " (" + checked.device_problem + ")";
    }
    if (!checked.absent_ids.empty())
        line +=
            (line.empty() ? "" : "; ") + ("the card has no " + lacking_text(checked.absent_ids));
    // Failed reads outrank differences, which are still returned: 1 failed and 3 differing gives
    // kApplyWritesFailed. Absent controls alone leave kCheckSame. The status must be chosen before
    // the differences are moved out below.
    const int status = checked.failed > 0             ? kApplyWritesFailed
                       : !checked.differences.empty() ? kCheckDiffers
                                                      : kCheckSame;
    return {status, std::move(checked.differences),
            line.empty() ? "" : base::printable(path) + ": " + line, std::move(notes)};
}

driver::HangEnd check_hang_end(const std::string& path) {
    const std::string line = base::printable(path) + ": not checked";
    return {line, line, kApplyWritesFailed, nullptr};
}

} // namespace tonewell::profile
