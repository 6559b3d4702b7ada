#include "driver/backend.h"
#include "profile/apply.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <tuple>
#include <vector>

namespace tonewell::profile {
namespace {

using Write = std::tuple<int32_t, int32_t, int32_t>; // id, channel, value

class RecordingBackend final : public driver::Backend {
  public:
    int32_t get_cards() override { return 1; }
    int32_t get_value(int32_t, int32_t, int32_t) override { return 0; }
    int32_t put_value(int32_t card, int32_t id, int32_t value, int32_t channel) override {
        EXPECT_EQ(card, 0);
        writes.emplace_back(id, channel, value);
        return failing_ids.count(id) ? -EIO : 0;
    }
    std::vector<Write> writes;
    std::set<int32_t> failing_ids;
};

class ApplyProfile : public ::testing::Test {
  protected:
    void SetUp() override {
        auto owned = std::make_unique<RecordingBackend>();
        fake = owned.get();
        previous = driver::install_backend(std::move(owned));
    }
    void TearDown() override { driver::install_backend(std::move(previous)); }
    RecordingBackend* fake = nullptr;
    std::unique_ptr<driver::Backend> previous;
};

TEST_F(ApplyProfile, WritesThe24ValuesInRestoreOrder) {
    Record r = blank_record();
    for (std::size_t i = 4; i < kProfileSize; ++i)
        r[i] = static_cast<uint8_t>(100 + i); // every byte tells where it came from
    r[kFrontLeftOn] = 2;
    r[kFrontRightOn] = 255;
    r[kHPhoneLeftOn] = 0;
    r[kMasterOn] = 0;

    EXPECT_EQ(apply_profile_to_mixer(r), 0);
    const std::vector<Write> expected = {
        {1, 0, 104},  {1, 1, 105},  {2, 0, 1},   {2, 1, 1},   {3, 0, 109}, {3, 1, 110},
        {4, 0, 0},    {4, 1, 1},    {6, 0, 114}, {6, 1, 115}, {7, 0, 1},   {7, 1, 1},
        {14, 0, 119}, {15, 0, 0},   {8, 0, 121}, {8, 1, 122}, {9, 0, 1},   {9, 1, 1},
        {10, 0, 125}, {10, 1, 126}, {11, 0, 1},  {11, 1, 1},  {5, 0, 130}, {5, 1, 130},
    };
    EXPECT_EQ(fake->writes, expected);
}

TEST_F(ApplyProfile, RunsToTheEndAndCountsWritesThatStillFailed) {
    fake->failing_ids = {14, 5};
    EXPECT_EQ(apply_profile_to_mixer(blank_record()), 3);
    EXPECT_EQ(fake->writes.size(), 21u + 3 * 4) << "three writes tried four times each";
    EXPECT_EQ(std::get<0>(fake->writes.back()), 5);
}

} // namespace
} // namespace tonewell::profile
