#pragma once

// A simulated card's file of a test's own, in a folder of its own: open_card() opens it
// (making it with the default card), refusal() says why another file is refused.

#include "driver/sim/sim_card.h"
#include "tests/support/run_process.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tonewell::driver {

using tonewell::test::TempDir;

class SimCardTest : public ::testing::Test {
  protected:
    std::unique_ptr<SimCard> open_card() {
        std::string error;
        auto card = SimCard::open_path(path, &error);
        EXPECT_TRUE(card) << error;
        return card;
    }
    std::string refusal(const std::string& p) {
        std::string error;
        EXPECT_FALSE(SimCard::open_path(p, &error));
        return error;
    }
    TempDir dir;
    std::string path = dir.file("card");
};

} // namespace tonewell::driver
