// Levels in dB on a simulated card, as the ALSA programs people use show them through
// the plugin and as Tonewell says them (driver/mapping/db_scale.h): amixer's simple
// controls on every listing of tests/data/cards/ and on a card of every dB law, at the
// ends of each element's range and between; alsamixer's "dB gain" as the card moves.

#include "driver/mapping/db_scale.h"
#include "driver/sim/amixer_listing.h"
#include "driver/sim/sim_card.h"
#include "tests/driver/sim/plugin/plugin_support.h"
#include "tests/support/plugin_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <map>
#include <sstream>

namespace tonewell::test {
namespace {

using driver::DbScale;
using driver::Element;

// Every law ALSA has, each on an element of its own, named so that amixer's simple
// controls find it (a playback and a capture volume of one name, a volume of neither).
const char* const kEveryLaw = "numid=1,iface=MIXER,name='Master Playback Volume'\n"
                              "  ; type=INTEGER,access=rw---R--,values=2,min=0,max=63,step=0\n"
                              "  : values=40,63\n"
                              "  | dBrange-\n"
                              "    rangemin=0,,rangemax=1\n"
                              "      | dBscale-min=-60.00dB,step=10.00dB,mute=1\n"
                              "    rangemin=2,,rangemax=63\n"
                              "      | dBscale-min=-50.00dB,step=0.80dB,mute=0\n"
                              "numid=2,iface=MIXER,name='PCM Playback Volume'\n"
                              "  ; type=INTEGER,access=rw---R--,values=2,min=0,max=255,step=0\n"
                              "  : values=0,200\n"
                              "  | dBminmax-min=42949614.46dB,max=0.00dB\n"
                              "numid=3,iface=MIXER,name='Headphone Playback Volume'\n"
                              "  ; type=INTEGER,access=rw---R--,values=2,min=0,max=100,step=0\n"
                              "  : values=0,50\n"
                              "  | dBminmaxmute-min=-40.00dB,max=6.00dB\n"
                              "numid=4,iface=MIXER,name='Speaker Playback Volume'\n"
                              "  ; type=INTEGER,access=rw---R--,values=2,min=0,max=100,step=0\n"
                              "  : values=1,50\n"
                              "  | dBlinear-min=-99999.99dB,max=0.00dB\n"
                              "numid=5,iface=MIXER,name='Speaker Capture Volume'\n"
                              "  ; type=INTEGER,access=rw---R--,values=2,min=-20,max=80,step=0\n"
                              "  : values=1,50\n"
                              "  | dBlinear-min=-48.00dB,max=-0.50dB\n"
                              "numid=6,iface=MIXER,name='Mic Boost Volume'\n"
                              "  ; type=INTEGER,access=rw---R--,values=2,min=0,max=3,step=0\n"
                              "  : values=0,0\n"
                              "  | dBscale-min=0.00dB,step=10.00dB,mute=0\n"
                              "numid=7,iface=MIXER,name='Capture Volume'\n"
                              "  ; type=INTEGER,access=rw---R--,values=2,min=0,max=20,step=0\n"
                              "  : values=0,0\n"
                              "  | dBrange-\n"
                              "    rangemin=0,,rangemax=9\n"
                              "      | dBminmax-min=-30.00dB,max=-21.00dB\n"
                              "    rangemin=12,,rangemax=20\n"
                              "      | dBscale-min=-12.00dB,step=1.50dB,mute=0\n";

std::vector<std::string> listing_files() {
    std::vector<std::string> out = card_listings();
    out.push_back("every law");
    return out;
}

// One channel of one simple control as `amixer scontents` prints it: "Front Left:
// Playback 40 [63%] [-19.60dB] [on]", "Mono: 2 [67%] [20.00dB]".
struct Printed {
    std::string control; // 'Master',0 -> "Master"
    uint32_t index = 0;
    std::string direction; // "Playback", "Capture" or "" for a volume of both
    // The element's own value as amixer printed it, 40 in the first example above.
    int64_t raw = 0;
    std::string percent; // "63%"
    std::string db;      // "-19.60", empty when amixer shows none
};

// Each "RAW [NN%]" of a level line, with the "Playback" or "Capture" before it and the
// "[X.XXdB]" after it.
std::vector<Printed> parse_scontents(const std::string& text) {
    std::vector<Printed> out;
    // Carries the control name and index of the latest heading; each level found below it starts
    // as a copy.
    Printed at;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        constexpr std::string_view kHead = "Simple mixer control '";
        if (line.rfind(kHead, 0) == 0) {
            // The last "'," is taken, so a quote inside the control's name does not cut it short.
            // The index follows directly: "Simple mixer control 'Master',0" gives "Master" and 0.
            const auto quote = line.rfind("',");
            at.control = line.substr(kHead.size(), quote - kHead.size());
            at.index = static_cast<uint32_t>(std::stoul(line.substr(quote + 2)));
            continue;
        }
        const auto colon = line.find(": ");
        // Levels are on indented lines with a "name: " in front. The other indented lines of that
        // form name limits, channels and capabilities, and are dropped before their numbers can be
        // taken for levels.
        if (line.rfind("  ", 0) != 0 || colon == std::string::npos ||
            line.find("Limits:") != std::string::npos ||
            line.find("channels:") != std::string::npos ||
            line.find("Capabilities:") != std::string::npos)
            continue;
        std::istringstream words(line.substr(colon + 2));
        // Splits at whitespace; the empty braces are the end iterator.
        std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
        std::string direction;
        // For "Playback 40 [63%] [-19.60dB] [on]" the first word sets the direction, 40 is
        // recorded because a percent follows it, and the rest matches nothing. A line with a
        // Playback and a Capture level gives two entries, as the direction changes on the way. The
        // bound keeps w[i + 1] valid.
        for (std::size_t i = 0; i + 1 < w.size(); ++i) {
            if (w[i] == "Playback" || w[i] == "Capture") {
                direction = w[i];
                continue;
            }
            const bool number = w[i].find_first_not_of("-0123456789") == std::string::npos;
            // The length test comes first so that the substr below it cannot start before the
            // beginning of a short word.
            if (!number || w[i + 1].size() < 3 || w[i + 1].front() != '[' ||
                w[i + 1].substr(w[i + 1].size() - 2) != "%]")
                continue;
            Printed p = at;
            p.direction = direction;
            p.raw = std::stoll(w[i]);
            // Drops the brackets but keeps the sign: "[63%]" has 5 characters, and 3 from position
            // 1 are "63%".
            p.percent = w[i + 1].substr(1, w[i + 1].size() - 2);
            // "[-19.60dB]" has 10 characters, and 6 from position 1 are "-19.60". A switch such as
            // "[on]" is too short and "[off]" has the wrong ending, so db stays empty for a
            // control without a scale.
            if (i + 2 < w.size() && w[i + 2].size() > 4 &&
                w[i + 2].substr(w[i + 2].size() - 3) == "dB]")
                p.db = w[i + 2].substr(1, w[i + 2].size() - 4);
            out.push_back(p);
        }
    }
    return out;
}

// The element a simple control's level stands for.
const Element* element_of(const std::vector<Element>& elements, const Printed& p) {
    // Puts back the suffix that a simple control's name lacks. "Mic Boost" with no direction is
    // "Mic Boost Volume", "Speaker" with Capture is "Speaker Capture Volume", and "Capture" with
    // Capture is plain "Capture Volume", not "Capture Capture Volume".
    const std::string name = p.direction.empty() ? p.control + " Volume"
                             : p.control == "Capture" && p.direction == "Capture"
                                 ? std::string("Capture Volume")
                                 : p.control + " " + p.direction + " Volume";
    for (const Element& e : elements)
        if (e.name == name && e.index == p.index && e.kind == driver::ElementKind::Integer)
            return &e;
    // Null means no integer element has that name and index; the caller skips the level. Otherwise
    // the pointer is into `elements`, which has to outlive it.
    return nullptr;
}

// The sign is printed apart from the digits because integer division would lose it: -50 / 100 is
// 0, but the text has to be "-0.50". -1960 gives "-19.60".
std::string as_amixer_prints(int64_t centi) {
    const int64_t size = centi < 0 ? -centi : centi;
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld.%02lld", centi < 0 ? "-" : "",
                  static_cast<long long>(size / 100), static_cast<long long>(size % 100));
    return text;
}

class PluginDb : public AmixerOnPlugin {
  protected:
    std::string listing_text() {
        return GetParam() == "every law" ? std::string(kEveryLaw)
                                         : read_text(card_listing_path(GetParam()));
    }
};

// Each element with a dB scale at its lowest value, the next, the middle, the last but
// one and its highest: amixer's level and percent for each channel are Tonewell's.
TEST_P(PluginDb, AmixerAndTonewellTellEveryLevelAlike) {
    const driver::CardListing listing = driver::parse_card_listing(listing_text());
    ASSERT_TRUE(listing.ok()) << listing.error;
    std::string error;
    // create() writes the file and open_path() then opens it like any other user of it, so later
    // writes through `card` are what amixer sees.
    ASSERT_TRUE(driver::SimCard::create(dir.file("card"), listing.rows, &error)) << error;
    auto card = driver::SimCard::open_path(dir.file("card"), &error);
    ASSERT_TRUE(card) << error;
    const std::vector<Element>& elements = card->elements();

    // Lets the end of the test tell an element that agreed from one that was never shown, since
    // unmatched levels are skipped silently in the loop.
    std::map<std::string, int> compared; // element name and index -> levels compared
    // Every element is set before amixer runs, so five runs cover the whole card instead of five
    // for each element.
    for (int round = 0; round < 5; ++round) {
        for (std::size_t at = 0; at < elements.size(); ++at) {
            const Element& e = elements[at];
            if (e.db.empty())
                continue;
            const int64_t span = e.max - e.min;
            // For 0..63 the rounds give 0, 1, 31, 62 and 63; for -20..80 they give -20, -19, 30,
            // 79 and 80. The min with span keeps an element of a single value in range. On
            // kEveryLaw's "Capture Volume", 0..20, the middle is 10, which lies between its two
            // parts (0..9 and 12..20), so both sides must also agree in a gap.
            const int64_t raw = std::array<int64_t, 5>{
                e.min, e.min + std::min<int64_t>(1, span), e.min + span / 2,
                e.max - std::min<int64_t>(1, span), e.max}[static_cast<std::size_t>(round)];
            const std::vector<int64_t> values(static_cast<std::size_t>(e.channels), raw);
            // The mask has a bit for each channel; all ones writes them all.
            ASSERT_EQ(card->write(at, values, ~uint64_t{0}), 0) << e.name;
        }
        const ProcessResult shown = run({amixer_path(), "-D", "tonewell", "scontents"});
        ASSERT_EQ(shown.status, 0) << shown.err;
        for (const Printed& p : parse_scontents(shown.out)) {
            const Element* e = element_of(elements, p);
            // A control without a dB scale was not set above and has no level to compare.
            if (!e || e->db.empty())
                continue;
            SCOPED_TRACE("'" + e->name + "' index " + std::to_string(e->index) + " at " +
                         std::to_string(p.raw));
            // The level is worked out from the raw value amixer printed, so both sides convert the
            // same number. Where Tonewell has no level for it, amixer must show none either.
            const auto level = driver::to_centi_db(e->db, e->min, e->max, p.raw);
            EXPECT_EQ(level ? as_amixer_prints(*level) : "", p.db);
            EXPECT_EQ(driver::percent_text(p.raw, e->min, e->max), p.percent);
            ++compared[e->name + "," + std::to_string(e->index)];
        }
    }
    // Every playback or capture volume with a scale was compared, on every round.
    for (const Element& e : elements) {
        // " Volume" is 7 characters, and the length test keeps the compare from starting before
        // the name does. Elements with other endings are set above but not required here, as
        // element_of() builds only names that end this way.
        const bool simple =
            e.name.size() > 7 && e.name.compare(e.name.size() - 7, 7, " Volume") == 0;
        if (!e.db.empty() && simple) {
            // An element never seen is not in the map, and the lookup gives 0, which fails. The
            // check is "at least" because an element with several channels adds one for each
            // channel shown.
            EXPECT_GE(compared[e.name + "," + std::to_string(e.index)], 5)
                << "'" << e.name << "' index " << e.index << " not seen in amixer's scontents";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, PluginDb, ::testing::ValuesIn(listing_files()), listing_test_name);

// alsamixer's "dB gain" for the item it shows, following the card; "mute" at the
// lowest value of a scale that mutes, as Tonewell says it.
TEST(PluginDbAlsamixer, ShowsTheCardsLevelsInDb) {
    TempDir dir;
    ASSERT_FALSE(plugin_path().empty()) << "no plugin path (TONEWELL_ALSA_PLUGIN)";
    if (tmux_path().empty() || alsamixer_path().empty())
        GTEST_SKIP() << "tmux or alsamixer not found at configure time";
    if (!sanitize_mode().empty() && sanitizer_preload().empty())
        GTEST_SKIP() << "sanitized plugin, but no runtime to preload into alsamixer";
    write_file(dir.file(".asoundrc"), asoundrc_text());
    const driver::CardListing pi =
        driver::parse_card_listing(read_text(card_listing_path("17-bcm2835-rpi-2012.txt")));
    ASSERT_TRUE(pi.ok()) << pi.error;
    std::string error;
    ASSERT_TRUE(driver::SimCard::create(dir.file("card"), pi.rows, &error)) << error;
    auto card = driver::SimCard::open_path(dir.file("card"), &error);
    ASSERT_TRUE(card) << error;
    // The writes below go to position 0, so the name check makes sure that this is the element
    // whose level is looked for on the screen.
    const Element& pcm = card->elements().at(0);
    ASSERT_EQ(pcm.name, "PCM Playback Volume");

    // Started once, before the writes. Each new level has to reach a program that is already
    // running, not one that reads the card afresh.
    TerminalProgram alsamixer(dir, with_alsa_setup(dir, {alsamixer_path(), "-D", "tonewell"}));
    ASSERT_TRUE(alsamixer.started());
    // An ordinary level, the lowest value, the one just above it and the highest. The third shows
    // that only the lowest value mutes and that the display leaves "mute" again.
    for (const int64_t raw : {int64_t{-1000}, int64_t{-10239}, int64_t{-10238}, int64_t{400}}) {
        ASSERT_EQ(card->write(0, std::vector<int64_t>{raw}, 1), 0);
        // level_text() decides whether the value is a mute; any other level is written again in
        // amixer's form, as its own text differs from what alsamixer prints.
        std::string said = driver::level_text(pcm.db, pcm.min, pcm.max, raw);
        if (said != "mute") // alsamixer gives hundredths, with no unit
            said = as_amixer_prints(*driver::to_centi_db(pcm.db, pcm.min, pcm.max, raw));
        const std::string want = "Item: PCM [dB gain: " + said + "]";
        // The screen changes some time after the write, so it is checked repeatedly until the text
        // appears or five seconds pass. The raw values differ from step to step, so the screen of
        // the step before does not match.
        const auto screen = alsamixer.wait_for(
            [&](const std::string& s) { return s.find(want) != std::string::npos; },
            std::chrono::milliseconds(5000));
        EXPECT_TRUE(screen) << "no '" << want << "' on:\n" << alsamixer.screen();
    }
}

} // namespace
} // namespace tonewell::test
