#include "profile/apply.h"

#include "driver/backend.h"
#include "driver/printable.h"
#include "mixer/control_map.h"
#include "mixer/put_with_retry.h"
#include "profile/panel.h"
#include "profile/profile_file.h"
#include "profile/refusals.h"

#include <algorithm>
#include <array>

namespace tonewell::profile {
namespace {

using namespace tonewell::mixer;

enum class Value { Level, Flag };

struct Step {
    int32_t id;
    int32_t channel;
    std::size_t byte;
    Value value;
};

// The order of the restore: playback, master, both record lines, mic boost, and last
// the input source, so that the card records from what the profile says it does.
constexpr Step kSteps[kApplyWrites] = {
    {kFrontVolume, kLeft, kFrontLeft, Value::Level},
    {kFrontVolume, kRight, kFrontRight, Value::Level},
    {kFrontSwitch, kLeft, kFrontLeftOn, Value::Flag},
    {kFrontSwitch, kRight, kFrontRightOn, Value::Flag},
    {kHPhoneVolume, kLeft, kHPhoneLeft, Value::Level},
    {kHPhoneVolume, kRight, kHPhoneRight, Value::Level},
    {kHPhoneSwitch, kLeft, kHPhoneLeftOn, Value::Flag},
    {kHPhoneSwitch, kRight, kHPhoneRightOn, Value::Flag},
    {kBeepVolume, kLeft, kBeepLeft, Value::Level},
    {kBeepVolume, kRight, kBeepRight, Value::Level},
    {kBeepSwitch, kLeft, kBeepLeftOn, Value::Flag},
    {kBeepSwitch, kRight, kBeepRightOn, Value::Flag},
    {kMasterVolume, kMono, kMasterLevel, Value::Level},
    {kMasterSwitch, kMono, kMasterOn, Value::Flag},
    {kRecord1Volume, kLeft, kRecord1Left, Value::Level},
    {kRecord1Volume, kRight, kRecord1Right, Value::Level},
    {kRecord1Switch, kLeft, kRecord1LeftOn, Value::Flag},
    {kRecord1Switch, kRight, kRecord1RightOn, Value::Flag},
    {kRecord2Volume, kLeft, kRecord2Left, Value::Level},
    {kRecord2Volume, kRight, kRecord2Right, Value::Level},
    {kRecord2Switch, kLeft, kRecord2LeftOn, Value::Flag},
    {kRecord2Switch, kRight, kRecord2RightOn, Value::Flag},
    {kMicBoost, kLeft, kMicBoostLevel, Value::Level},
    {kMicBoost, kRight, kMicBoostLevel, Value::Level},
    {kInputSource, kMono, kInputSourceByte, Value::Flag}, // 0 microphone, 1 line in
};

// The names a user knows the controls by, in the order of the writes.
struct Named {
    const char* name;
    int32_t level_id;
    int32_t switch_id; // 0: none
};
constexpr Named kNames[] = {
    {"Front", kFrontVolume, kFrontSwitch},
    {"HPhone", kHPhoneVolume, kHPhoneSwitch},
    {"Beep", kBeepVolume, kBeepSwitch},
    {"Master", kMasterVolume, kMasterSwitch},
    {"record line 1", kRecord1Volume, kRecord1Switch},
    {"record line 2", kRecord2Volume, kRecord2Switch},
    {"Mic Boost", kMicBoost, 0},
    {"Input Source", kInputSource, 0},
};

} // namespace

ApplyResult apply_profile_to_mixer(const Record& record) {
    std::array<driver::ValueWrite, kApplyWrites> writes;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const Step& s = kSteps[i];
        const uint8_t byte = record[s.byte];
        writes[i].control_id = s.id;
        writes[i].channel = s.channel;
        writes[i].value = s.value == Value::Flag ? flag_byte(flag_on(byte)) : byte;
    }
    const driver::BatchStatus batch = put_with_retry(writes);
    ApplyResult result;
    for (const driver::ValueWrite& w : writes) {
        if (w.attempts == 0 && w.result == driver::kAbsent) {
            if (std::find(result.absent_ids.begin(), result.absent_ids.end(), w.control_id) ==
                result.absent_ids.end())
                result.absent_ids.push_back(w.control_id);
        } else if (w.result < 0) {
            ++result.failed;
        }
    }
    if (result.failed > 0 && batch.driver.state != driver::DriverState::Ready)
        result.device_problem = batch.driver.reason;
    else
        result.refusals = refusals_text(writes);
    for (const driver::DriverMessage& m : batch.driver.messages)
        if (m.about == driver::DriverMessage::About::Settings)
            result.notes.push_back(driver::printable(m.text));
    return result;
}

std::string absent_controls_text(const std::vector<int32_t>& absent_ids) {
    auto lacks = [&](int32_t id) {
        return id != 0 && std::find(absent_ids.begin(), absent_ids.end(), id) != absent_ids.end();
    };
    std::string text;
    for (const Named& n : kNames) {
        const bool level = lacks(n.level_id);
        const bool on_off = lacks(n.switch_id);
        if (!level && !on_off)
            continue;
        if (!text.empty())
            text += ", ";
        text += n.name;
        if (n.switch_id != 0 && level != on_off)
            text += level ? " level" : " switch";
    }
    return text;
}

ApplyOutcome apply_profile_from_file(const std::string& path) {
    const std::string shown = driver::printable(path);
    const ReadResult read = read_profile_file(path);
    if (read.status != ReadStatus::Ok)
        return {kApplyUnusable, shown + ": " + read.reason, {}};
    // Retrying cannot mend an unknown driver or a refused card file: nothing is written.
    if (const driver::DriverStatus status = driver::driver_status();
        status.state == driver::DriverState::Unusable)
        return {kApplyUnusable, shown + ": not applied: " + driver::printable(status.reason), {}};
    const ApplyResult applied = apply_profile_to_mixer(read.record);
    // Nothing was written, and no retry finds a control on a card that has none.
    if (applied.absent_ids.size() == kPanelIds)
        return {kApplyUnusable,
                shown + ": not applied: the card has none of Tonewell's controls; see "
                        "tonewell-card map",
                applied.notes};
    std::string line;
    if (applied.failed > 0) {
        line = std::to_string(applied.failed) + " of " + std::to_string(kApplyWrites) +
               " writes failed";
        const std::string& why =
            applied.device_problem.empty() ? applied.refusals : applied.device_problem;
        if (!why.empty())
            line += " (" + driver::printable(why) + ")";
    }
    if (!applied.absent_ids.empty()) {
        line += line.empty() ? "applied; " : "; ";
        line += "the card has no " + absent_controls_text(applied.absent_ids);
    }
    return {applied.failed > 0 ? kApplyWritesFailed : kApplyOk,
            line.empty() ? std::string() : shown + ": " + line, applied.notes};
}

} // namespace tonewell::profile
