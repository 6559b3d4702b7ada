// The machine's cards and the control devices libasound's configuration defines, as
// the Card menu reads them: through libasound itself, against what the kernel and the
// configuration files say.

#include "driver/uniaud.h"
#include "tests/support/alsa_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace tonewell::test {
namespace {

TEST(CardList, TheDevicesTheConfigurationDefines) {
    TempDir dir;
    write_file(dir.file(".asoundrc"), asoundrc_text());
    use_alsa_setup_here(dir);
    EXPECT_TRUE(driver::alsa_defines_ctl("tonewell")) << "~/.asoundrc's ctl.tonewell";
    EXPECT_TRUE(driver::alsa_defines_ctl("hw")) << "libasound's own";
    EXPECT_FALSE(driver::alsa_defines_ctl("nonesuch"));
    // What the system's files say, as its configuration folder holds them.
    std::ifstream pipewire("/usr/share/alsa/alsa.conf.d/50-pipewire.conf");
    if (pipewire) {
        EXPECT_TRUE(driver::alsa_defines_ctl("pipewire"));
    }
}

// Every card the kernel lists in /proc/asound/cards, by number, id and name
// (" 0 [PCH            ]: HDA-Intel - HDA Intel PCH").
TEST(CardList, TheCardsTheKernelHas) {
    std::ifstream proc("/proc/asound/cards");
    if (!proc)
        GTEST_SKIP() << "no /proc/asound/cards: no sound cards on this machine";
    std::vector<driver::AlsaCard> expected;
    for (std::string line; std::getline(proc, line);) {
        const auto open = line.find('['), close = line.find(']'), dash = line.find(" - ");
        if (open == std::string::npos || close == std::string::npos || dash == std::string::npos)
            continue; // a card's long name, on its own line
        std::string id = line.substr(open + 1, close - open - 1);
        id.erase(id.find_last_not_of(' ') + 1);
        expected.push_back({std::stoi(line.substr(0, open)), id, line.substr(dash + 3)});
    }
    const std::vector<driver::AlsaCard> cards = driver::alsa_cards();
    ASSERT_EQ(cards.size(), expected.size());
    for (std::size_t i = 0; i < cards.size(); ++i) {
        EXPECT_EQ(cards[i].number, expected[i].number);
        EXPECT_EQ(cards[i].id, expected[i].id);
        EXPECT_EQ(cards[i].name, expected[i].name);
    }
}

} // namespace
} // namespace tonewell::test
