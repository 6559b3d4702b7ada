// tonewell-card reset --from, the simulated card's own command: what it leaves in the
// card's file.

#include "driver/sim/sim_card.h"
#include "tests/support/run_process.h"
#include "tests/support/sim_card_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tonewell::driver {
namespace {

using tonewell::test::TempDir;

const std::string kCards = TONEWELL_SOURCE_DIR "/tests/data/cards/";

// tonewell-card reset --from: a listing becomes the card; a listing that cannot be
// read leaves the card exactly as it was.
class ResetFromTool : public SimCardTest {
  protected:
    // The driver is a parameter so that a test can ask for another backend while the card's path
    // stays set, and then see that the file at that path was not touched.
    tonewell::test::ProcessResult tool(std::vector<std::string> args,
                                       const std::string& driver = "sim") {
        args.insert(args.begin(), tonewell::test::bin_path("tonewell-card"));
        tonewell::test::ProcessOptions o;
        o.env = {{"TONEWELL_DRIVER", driver}, {"TONEWELL_SIM_CARD", path}};
        return tonewell::test::run_process(args, o);
    }
    // The whole file, so a comparison also catches a changed journal, not just changed values.
    std::string card_bytes() { return tonewell::test::read_text(path); }
};

TEST_F(ResetFromTool, AListingBecomesTheCardAndResetBringsTheDefaultBack) {
    auto r = tool({"reset", "--from", kCards + "19-emu10k1-sblive-2002.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The 7 are not among the 71: what is left out is counted apart, and the opened card holds
    // exactly 71.
    EXPECT_EQ(r.out, "71 elements; left out 7 elements (IEC958, not MIXER)\n");
    auto card = open_card();
    ASSERT_EQ(card->elements().size(), 71u);
    EXPECT_EQ(card->elements()[0].name, "Wave Playback Volume");

    r = tool({"reset", "--from", kCards + "17-bcm2835-rpi-2012.txt"});
    EXPECT_EQ(r.out, "3 elements\n");
    EXPECT_FALSE(card->still_at_path()) << "replaced, not rewritten in place";

    // The handle still belongs to the card that the second listing replaced, so the default card
    // can be seen only after opening the path again.
    card->fail_writes(3);
    EXPECT_EQ(tool({"reset"}).status, 0);
    card = open_card();
    EXPECT_EQ(card->elements().size(), 15u);
    // put takes id, value, channel, where the command line's set takes id, channel, value: this
    // writes 3 to channel 0 of element 1.
    EXPECT_EQ(card->put(1, 3, 0), 0) << "faults went with the old card";
    EXPECT_EQ(card->journal().size(), 1u);
}

TEST_F(ResetFromTool, AListingThatCannotBeReadLeavesTheCardAsItWas) {
    auto card = open_card();
    // A value written first makes this card differ from a new default one, so a failed reset that
    // left a default card would show.
    card->put(14, 20, 0);
    const std::string before = card_bytes();
    const std::string bad = dir.file("bad.txt");
    std::ofstream(bad) << "# card: broken\nnumid=1,iface=MIXER,name='Master Playback Volume'\n"
                          "  ; type=INTEGER,access=rw---R--,values=2,min=0,max=31\n"
                          "  : values=31\n";
    struct Case {
        std::string file;
        std::string line; // stderr, whole
    };
    const Case cases[] = {
        {bad, "tonewell-card: " + bad + ":4: 'Master Playback Volume': 1 values for 2 channels\n"},
        {dir.file("missing.txt"), "tonewell-card: " + dir.file("missing.txt") +
                                      ": cannot open: No such file or directory\n"},
        {dir.path(), "tonewell-card: " + dir.path() + ": is a folder, not a regular file\n"},
    };
    for (const Case& c : cases) {
        auto r = tool({"reset", "--from", c.file});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(r.out, "");
        // Equal bytes alone would also pass for a card replaced by a copy of itself; the open
        // handle tells the two apart.
        EXPECT_TRUE(card->still_at_path());
        EXPECT_EQ(card_bytes(), before) << c.file;
    }
    // This listing is one the sim driver accepts in the test above, so the refusal comes from the
    // driver.
    auto r = tool({"reset", "--from", kCards + "17-bcm2835-rpi-2012.txt"}, "alsa");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("simulated card only"), std::string::npos) << r.err;
    EXPECT_EQ(card_bytes(), before);
}

} // namespace
} // namespace tonewell::driver
