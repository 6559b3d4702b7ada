#include "profile/apply.h"

#include "mixer/control_map.h"
#include "mixer/put_with_retry.h"
#include "profile/profile_file.h"

#include <cstdio>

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

// The order of the restore: playback, master, both record lines, mic boost.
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
};

} // namespace

int apply_profile_to_mixer(const Record& record) {
    int failed = 0;
    for (const Step& s : kSteps) {
        const uint8_t byte = record[s.byte];
        const int32_t value = s.value == Value::Flag ? flag_byte(flag_on(byte)) : byte;
        if (put_with_retry(kCard, s.id, value, s.channel) < 0)
            ++failed;
    }
    return failed;
}

int apply_profile_from_file(const std::string& path) {
    const ReadResult read = read_profile_file(path);
    if (read.status != ReadStatus::Ok) {
        std::fprintf(stderr, "tonewell: %s: %s\n", path.c_str(), read.reason.c_str());
        return kApplyUnusable;
    }
    const int failed = apply_profile_to_mixer(read.record);
    if (failed > 0) {
        std::fprintf(stderr, "tonewell: %s: %d of %d writes failed\n", path.c_str(), failed,
                     kApplyWrites);
        return kApplyWritesFailed;
    }
    return kApplyOk;
}

} // namespace tonewell::profile
