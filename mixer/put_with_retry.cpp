/*
 * Sends single and batched mixer writes to the driver under the one kPutRetry policy, so that both
 * are retried alike.
 */
#include "mixer/put_with_retry.h"

namespace tonewell::mixer {

int32_t put_with_retry(int32_t card, int32_t control_id, int32_t value, int32_t channel) {
    // Filled by run() and then dropped; callers get the result alone.
    int attempts = 0;
    return kPutRetry.run([&] { return uniaud_mixer_put_value(card, control_id, value, channel); },
                         attempts);
}

driver::BatchStatus put_with_retry(std::span<driver::ValueWrite> writes) {
    return driver::put_values(writes, kPutRetry);
}

} // namespace tonewell::mixer
