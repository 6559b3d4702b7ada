#include "mixer/put_with_retry.h"

#include "driver/uniaud.h"

#include <chrono>
#include <thread>

namespace tonewell::mixer {

int32_t put_with_retry(int32_t card, int32_t control_id, int32_t value, int32_t channel) {
    int attempts = 0;
    int32_t result;
    do {
        result = uniaud_mixer_put_value(card, control_id, value, channel);
        ++attempts;
        if (result < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
    } while (result < 0 && attempts < kPutAttempts);
    return result;
}

driver::BatchStatus put_with_retry(std::span<driver::ValueWrite> writes) {
    return driver::put_values(writes, {kPutAttempts, std::chrono::milliseconds(kRetryPauseMs)});
}

} // namespace tonewell::mixer
