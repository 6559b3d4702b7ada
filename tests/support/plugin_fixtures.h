#pragma once

// Fixtures on the simulated card's ALSA plugin, in a private ALSA setup (alsa_support.h):
// AlsaOnPlugin for the real libasound in this process, AmixerOnPlugin for the ALSA
// programs no one here wrote, run as children.

#include "driver/sim/sim_card.h"
#include "tests/support/alsa_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

namespace tonewell::test {

// This process on the setup in `dir`, written before its first ALSA call, with the
// simulated card there opened as `card`; the device "tonewell" is that card.
class AlsaOnPlugin : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(plugin_path().empty()) << "no plugin path (TONEWELL_ALSA_PLUGIN)";
        std::string error;
        card = alsa_setup_here_with_card(dir, &error);
        ASSERT_TRUE(card) << error;
    }

    TempDir dir;
    std::unique_ptr<driver::SimCard> card;
};

// amixer and tonewell-card on the setup in `dir`, one listing of tests/data/cards/ a
// test (its parameter).  Skips where amixer is not installed, and in a sanitized build
// that has no runtime to preload into it.
class AmixerOnPlugin : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        ASSERT_FALSE(plugin_path().empty()) << "no plugin path (TONEWELL_ALSA_PLUGIN)";
        if (amixer_path().empty())
            GTEST_SKIP() << "amixer not found at configure time; install alsa-utils";
        if (!sanitize_mode().empty() && sanitizer_preload().empty())
            GTEST_SKIP() << "sanitized plugin, but no runtime to preload into amixer";
        write_file(dir.file(".asoundrc"), asoundrc_text());
    }
    ProcessResult run(std::vector<std::string> argv) {
        ProcessOptions o = alsa_client_options(dir);
        o.env["TONEWELL_DRIVER"] = "sim";
        return run_process(argv, o);
    }

    TempDir dir;
};

// A listing's test name: "17-bcm2835-rpi-2012.txt" as 17_bcm2835_rpi_2012.
inline std::string listing_test_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param.substr(0, info.param.find(".txt"));
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

} // namespace tonewell::test
