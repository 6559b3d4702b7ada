/*
 * Runs put_with_retry against a backend that fails a set number of writes, and checks the result,
 * the number of attempts, their arguments and the pauses between them. The fake stamps each call
 * with the time it came, so the pauses are measured from outside. The installed backend is shared
 * state: each case puts its fake in and then restores the previous one.
 */
#include "driver/backend.h"
#include "driver/uniaud.h"
#include "mixer/put_with_retry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace tonewell::mixer {
namespace {

using Clock = std::chrono::steady_clock;

// Fails the first `failures` writes, then succeeds; remembers when each came.
class FailsFirstWrites final : public driver::Backend {
  public:
    explicit FailsFirstWrites(int failures) : failures_(failures) {}
    int32_t get_cards() override { return 1; }
    int32_t get_value(int32_t, int32_t, int32_t) override { return 0; }
    int32_t put_value(int32_t card, int32_t id, int32_t value, int32_t channel) override {
        calls.push_back({card, id, value, channel, Clock::now()});
        // The call is logged first, so the count starts at 1: with one failure asked for, call 1
        // answers -EIO and call 2 answers 7. Using 7 and not 0 shows that the backend's own result
        // is handed back.
        return static_cast<int>(calls.size()) <= failures_ ? -EIO : 7;
    }
    struct Call {
        int32_t card, id, value, channel;
        Clock::time_point at;
    };
    std::vector<Call> calls;

  private:
    int failures_;
};

struct RetryCase {
    int failures;
    int attempts;
    int32_t result;
};

TEST(PutWithRetry, TriesUpToFourTimesWithAPauseAfterEveryFailure) {
    const RetryCase cases[] = {
        {0, 1, 7}, {1, 2, 7}, {3, 4, 7}, {4, 4, -EIO}, {9, 4, -EIO},
    };
    for (const RetryCase& c : cases) {
        auto owned = std::make_unique<FailsFirstWrites>(c.failures);
        // The move passes on ownership but not the object, so this reference holds until the
        // previous backend is restored.
        FailsFirstWrites& fake = *owned;
        auto previous = driver::install_backend(std::move(owned));

        const int32_t result = put_with_retry(0, 14, 33, 0);
        const auto returned = Clock::now();

        EXPECT_EQ(result, c.result) << c.failures << " failures";
        // This has to hold before the timing loop, which indexes the calls up to the expected
        // attempts.
        ASSERT_EQ(static_cast<int>(fake.calls.size()), c.attempts) << c.failures;
        for (const auto& call : fake.calls) {
            EXPECT_EQ(call.card, 0);
            EXPECT_EQ(call.id, 14);
            EXPECT_EQ(call.value, 33);
            EXPECT_EQ(call.channel, 0);
        }
        // Each failed attempt is followed by at least 2 ms, the last one included.
        for (int i = 0; i < c.attempts; ++i) {
            const bool failed = i < c.failures;
            // The last attempt has no successor, so its pause is measured up to the return.
            const auto next = i + 1 < c.attempts ? fake.calls[i + 1].at : returned;
            if (failed) {
                EXPECT_GE(next - fake.calls[i].at, std::chrono::milliseconds(kRetryPauseMs))
                    << "attempt " << i + 1 << " of case " << c.failures;
            }
        }
        driver::install_backend(std::move(previous));
    }
}

} // namespace
} // namespace tonewell::mixer
