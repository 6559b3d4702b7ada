// Real cards' control lists (tests/data/cards/) as simulated cards: which element each
// of Tonewell's controls uses there, and what a profile apply leaves on the card, seen
// from outside through tonewell-card as a user would.

#include "driver/mapping/level_scale.h"
#include "driver/mapping/mapped_backend.h"
#include "driver/mapping/name_search.h"
#include "driver/mapping/values.h"
#include "driver/sim/amixer_listing.h"
#include "driver/sim/sim_card.h"
#include "tests/support/run_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace tonewell::test {
namespace {

// What each listing has for Tonewell, checked by hand against the listing; every
// control not named here must be none.  Each entry: control key, element, its index.
struct Present {
    // Matched against ControlSpec::key. A key misspelt here matches no control, and the real one
    // is then expected to be none.
    const char* key;
    const char* element;
    // Tells apart elements that share a name, as two capture lines do: Capture Volume 0 is record1
    // and Capture Volume 1 is record2.
    uint32_t index;
};
struct Listing {
    const char* file;
    // Empty means the card has none of the controls, and the profile test then expects the apply
    // to fail with status 1.
    std::vector<Present> present;
};

// Built on the first call and kept, so the table is ready whenever gtest asks for the parameters,
// and EveryListingIsChecked reads the same one.
const std::vector<Listing>& listings() {
    static const std::vector<Listing> kListings = {
        {"01-hda-desktop-ich9-realtek-style.txt",
         {{"master", "Master Playback Volume", 0},
          {"master-switch", "Master Playback Switch", 0},
          {"front", "Front Playback Volume", 0},
          {"front-switch", "Front Playback Switch", 0},
          {"hphone-switch", "Headphone Playback Switch", 0}, // no headphone volume
          {"beep", "Beep Playback Volume", 0},
          {"beep-switch", "Beep Playback Switch", 0},
          {"record1", "Capture Volume", 0},
          {"record1-switch", "Capture Switch", 0},
          {"record2", "Capture Volume", 1},
          {"record2-switch", "Capture Switch", 1},
          {"mic-boost", "Mic Boost Volume", 0}, // not "Front Mic Boost Volume"
          {"input-source", "Input Source", 0}}},
        {"03-hda-desktop-alc660-via-regression.txt",
         {{"master", "PCM Playback Volume", 0}, // no Master volume; CD is an input
          {"master-switch", "Master Playback Switch", 0},
          {"front-switch", "Front Playback Switch", 0},
          {"hphone-switch", "Headphone Playback Switch", 0},
          {"beep", "Beep Playback Volume", 0},
          {"beep-switch", "Beep Playback Switch", 0},
          {"record1", "Capture Volume", 0},
          {"record1-switch", "Capture Switch", 0},
          {"input-source", "Input Source", 0}}},
        {"04-hda-laptop-sony-vaio-ar88l.txt",
         {{"master", "Master Playback Volume", 0},
          {"master-switch", "Master Playback Switch", 0},
          {"front", "Front Playback Volume", 0},
          {"front-switch", "Front Playback Switch", 0},
          {"hphone", "Headphone Playback Volume", 0},
          {"hphone-switch", "Headphone Playback Switch", 0},
          {"record1", "Capture Volume", 0},
          {"record1-switch", "Capture Switch", 0},
          {"record2", "Capture Volume", 1},
          {"record2-switch", "Capture Switch", 1},
          {"mic-boost", "Mic Boost", 0},
          {"input-source", "Input Source", 0}}}, // before its Capture Source
        {"06-hda-laptop-internal-mic-3inputsrc.txt",
         {{"master", "Master Playback Volume", 0},
          {"master-switch", "Master Playback Switch", 0},
          {"front", "Speaker Playback Volume", 0},
          {"front-switch", "Speaker Playback Switch", 0},
          {"hphone", "Headphone Playback Volume", 0},
          {"hphone-switch", "Headphone Playback Switch", 0},
          {"beep", "Beep Playback Volume", 0},
          {"beep-switch", "Beep Playback Switch", 0},
          {"record1", "Capture Volume", 0},
          {"record1-switch", "Capture Switch", 0},
          {"record2", "Capture Volume", 1},
          {"record2-switch", "Capture Switch", 1},
          {"mic-boost", "Mic Boost Volume", 0},
          {"input-source", "Input Source", 0}}},
        {"07-ac97-ess-allegro-gateway-solo9550.txt",
         {{"master", "Master Playback Volume", 0}, // not Master Mono
          {"master-switch", "Master Playback Switch", 0},
          {"beep", "PC Speaker Playback Volume", 0},
          {"beep-switch", "PC Speaker Playback Switch", 0},
          {"record1", "Capture Volume", 0},
          {"record1-switch", "Capture Switch", 0},
          {"mic-boost", "Mic Boost (+20dB)", 0},
          {"input-source", "Capture Source", 0}}},
        {"08-ac97-ali-m5451-cmi9739.txt",
         {{"master", "Master Playback Volume", 0},
          {"master-switch", "Master Playback Switch", 0},
          {"beep", "PC Speaker Playback Volume", 0},
          {"beep-switch", "PC Speaker Playback Switch", 0},
          {"record1", "Capture Volume", 0},
          {"record1-switch", "Capture Switch", 0},
          {"mic-boost", "Mic Boost (+20dB)", 0},
          {"input-source", "Capture Source", 0}}},
        {"10-usb-headset-pcm-capture-source.txt",
         {{"master", "Speaker Playback Volume", 0}, // Line and Mic are the inputs' monitors
          {"master-switch", "Speaker Playback Switch", 0},
          {"record1", "Mic Capture Volume", 0},
          {"record1-switch", "Mic Capture Switch", 0},
          {"input-source", "PCM Capture Source", 0}}},
        {"12-usb-webcam-usb20-video-mic.txt",
         {{"record1", "Mic Capture Volume", 0}, {"record1-switch", "Mic Capture Switch", 0}}},
        {"13-usb-xmos-xcore-uac2.txt",
         {{"master", "xCORE USB Audio 2.0 Output Playback Volume", 0},
          {"master-switch", "xCORE USB Audio 2.0 Output Playback Switch", 0},
          {"record1", "Mic Capture Volume", 0},
          {"record1-switch", "Mic Capture Switch", 0}}},
        {"14-usb-asus-alc4080-b850e.txt",
         {{"master", "PCM Playback Volume", 0}, // 8 channels
          {"master-switch", "PCM Playback Switch", 0},
          {"record1", "Mic Capture Volume", 0},
          {"record1-switch", "Mic Capture Switch", 0}}},
        {"16-asoc-sc7180-chromebook-hdmi-only.txt", {}},
        {"17-bcm2835-rpi-2012.txt",
         {{"master", "PCM Playback Volume", 0}, {"master-switch", "PCM Playback Switch", 0}}},
        {"19-emu10k1-sblive-2002.txt",
         {{"master", "Master Playback Volume", 0},
          {"master-switch", "Master Playback Switch", 0},
          {"hphone", "Headphone Playback Volume", 1}, // its only one; no switch beside it
          {"beep", "PC Speaker Playback Volume", 0},
          {"beep-switch", "PC Speaker Playback Switch", 0},
          {"record1", "Capture Volume", 0},
          {"record1-switch", "Capture Switch", 0},
          {"mic-boost", "Mic Boost (+20dB)", 0},
          {"input-source", "Capture Source", 0}}},
        {"20-pulse-plugin-default.txt",
         {{"master", "Master Playback Volume", 0},
          {"master-switch", "Master Playback Switch", 0},
          {"record1", "Capture Volume", 0},
          {"record1-switch", "Capture Switch", 0}}},
        // Its one playback volume is its Master, although a capture shares its name.
        {"21-usb-hifi-dac-pcm-capture.txt",
         {{"master", "PCM Playback Volume", 0}, {"master-switch", "PCM Playback Switch", 0}}},
    };
    return kListings;
}

// gtest finds this through the parameter's type and prints the file name in its messages instead
// of the bytes of the struct.
void PrintTo(const Listing& listing, std::ostream* os) {
    *os << listing.file;
}

std::string listing_path(const std::string& file) {
    return std::string(TONEWELL_SOURCE_DIR) + "/tests/data/cards/" + file;
}

// One line of `tonewell-card map`.
struct Used {
    bool present = false;
    uint32_t numid = 0;
    std::string element;
    uint32_t index = 0;
    int64_t min = 0, max = 0;
    int32_t channels = 0;
    std::string db; // its dB range, when it has one
};

// One line of `tonewell-card list`: numid, name, index, values, and the dB range of an
// element that has one.
struct Row {
    std::string name;
    uint32_t index = 0;
    // One raw value per channel, indexed by channel; expect_write changes them in place to build
    // the expected card.
    std::vector<int64_t> values;
    std::string db;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A line is the control key, its id and then either none or the element: a number, the quoted
// name, the index, the range, the channel count and perhaps a dB range. A control with none still
// gets an entry, so the size of the result counts the controls printed.
std::map<std::string, Used> parse_map(const std::string& out) {
    std::map<std::string, Used> used;
    for (const std::string& line : lines_of(out)) {
        std::istringstream in(line);
        std::string key;
        int32_t id = 0;
        in >> key >> id;
        std::string rest;
        std::getline(in >> std::ws, rest);
        Used u;
        if (rest != "none") {
            u.present = true;
            const auto q1 = rest.find('\''), q2 = rest.rfind('\'');
            u.numid = static_cast<uint32_t>(std::stoul(rest.substr(6, q1 - 6)));
            u.element = rest.substr(q1 + 1, q2 - q1 - 1);
            std::sscanf(rest.c_str() + q2 + 1, " index %u, %ld..%ld, %d", &u.index, &u.min, &u.max,
                        &u.channels);
            // The dB range may hold a comma of its own, so it is taken whole from the first comma
            // after the channel count: "2 channels, mute, -45.00..0.00 dB" gives "mute,
            // -45.00..0.00 dB". Starting at q2 keeps the word channel inside a name from being
            // taken for the count.
            if (const auto unit = rest.find(" channel", q2); unit != std::string::npos) {
                const auto comma = rest.find(", ", unit);
                if (comma != std::string::npos)
                    u.db = rest.substr(comma + 2);
            }
        }
        used[key] = u;
    }
    return used;
}

std::map<uint32_t, Row> parse_list(const std::string& out) {
    std::map<uint32_t, Row> rows;
    for (std::string line : lines_of(out)) {
        Row r;
        // The dB range comes off first, because the split below counts words from the end. It is
        // set off by two spaces and has single ones inside, so the last double space is the gap.
        if (line.size() > 3 && line.compare(line.size() - 3, 3, " dB") == 0) {
            const auto gap = line.rfind("  ");
            r.db = line.substr(gap + 2);
            line.resize(gap);
        }
        std::istringstream in(line);
        std::vector<std::string> words{std::istream_iterator<std::string>(in), {}};
        if (words.size() < 4)
            continue;
        r.index = static_cast<uint32_t>(std::stoul(words[words.size() - 2]));
        std::istringstream values(words.back());
        for (std::string v; std::getline(values, v, ',');)
            r.values.push_back(std::stoll(v));
        // Names vary in length, so the other fields are taken from the two ends and the name is
        // what is left. "3 Front Playback Volume 0 44,44" has six words, and words 1 to 3 make the
        // name.
        for (std::size_t w = 1; w + 2 < words.size(); ++w)
            r.name += (w > 1 ? " " : "") + words[w];
        rows[static_cast<uint32_t>(std::stoul(words[0]))] = r;
    }
    return rows;
}

// The writes of a profile apply, in its order: control id, channel, value.
struct Step {
    int32_t id, channel, value;
};
// The numbers given to byte and flag are offsets into the profile, read unchecked up to 31, so the
// caller must make sure of the length first. The order counts: on an element with one channel, the
// writes for channels 0 and 1 both land on value 0 and the later one stays.
std::vector<Step> apply_steps(const std::string& b) {
    // char may be signed, and a byte over 127 would turn negative without the cast.
    auto byte = [&](int at) { return static_cast<int32_t>(static_cast<unsigned char>(b[at])); };
    auto flag = [&](int at) { return byte(at) ? 1 : 0; };
    // Id 5 takes one byte for both channels, while 14, 15 and 13 are written on channel 0 alone.
    return {{1, 0, byte(4)},   {1, 1, byte(5)},   {2, 0, flag(6)},   {2, 1, flag(7)},
            {3, 0, byte(9)},   {3, 1, byte(10)},  {4, 0, flag(11)},  {4, 1, flag(12)},
            {6, 0, byte(14)},  {6, 1, byte(15)},  {7, 0, flag(16)},  {7, 1, flag(17)},
            {14, 0, byte(19)}, {15, 0, flag(20)}, {8, 0, byte(21)},  {8, 1, byte(22)},
            {9, 0, flag(23)},  {9, 1, flag(24)},  {10, 0, byte(25)}, {10, 1, byte(26)},
            {11, 0, flag(27)}, {11, 1, flag(28)}, {5, 0, byte(30)},  {5, 1, byte(30)},
            {13, 0, flag(31)}};
}

// What one write leaves on an element: the value it reads as now keeps the raw values;
// otherwise the channel it stands for takes the level scaled, and a mono level moves the
// other channels by as much.
void expect_write(std::vector<int64_t>& raw, const Used& e, const driver::ControlSpec& spec,
                  int32_t channel, int32_t value, std::span<const std::string> items) {
    // A selector is set even when it already reads as the wanted value: a card on CD reads 0, as
    // Mic does, and writing 0 still moves it to Mic. Without a fitting item the element stays as
    // it was.
    if (spec.role == driver::ControlRole::Selector) {
        if (const int32_t item = driver::source_item(value, items); item >= 0)
            std::fill(raw.begin(), raw.end(), item);
        return;
    }
    const bool mono = spec.channels == 1;
    // The right channel of a stereo control falls back to the last channel the element has, so on
    // a mono element it is value 0. A mono control is judged by value 0 alone.
    const auto c = static_cast<std::size_t>(mono ? 0 : std::min(channel, e.channels - 1));
    const driver::LevelRange window{0, spec.max, 1}, card{e.min, e.max, 1};
    if (spec.role == driver::ControlRole::Switch) {
        if ((raw[c] > 0 ? 1 : 0) == value)
            return;
        if (mono)
            std::fill(raw.begin(), raw.end(), value);
        else
            raw[c] = value;
        return;
    }
    // Several raw values can read as one slider value, and rewriting would shift them: 43 on 0..87
    // reads as 32 of 64, and scaling 32 back would make it 44. An equal reading therefore leaves
    // the raw value alone.
    if (driver::to_window_level(raw[c], window, card) == value)
        return;
    const int64_t level = driver::to_card_level(value, window, card);
    // Taken before the loop, which overwrites raw[c]. With raw values 40 and 50 on 0..87, a mono
    // 32 of 64 scales to 44, so both move by 4, to 44 and 54, and the difference stays. A channel
    // that would leave the range stops at its end.
    const int64_t delta = level - raw[c];
    if (mono)
        for (int64_t& v : raw)
            v = std::clamp(v + delta, e.min, e.max);
    raw[c] = level;
}

// Each test gets its own simulated card, made from one listing in a temporary directory, and works
// on it by running the programs themselves. SetUp leaves the parsed map in used for the tests to
// compare with.
class ListingCards : public ::testing::TestWithParam<Listing> {
  protected:
    // Puts the program's path in front of its arguments and points it at the sim driver, with the
    // card file and config folder under dir, so the runs of one test share a card.
    ProcessResult run(const std::string& program, std::vector<std::string> args) {
        args.insert(args.begin(), bin_path(program));
        ProcessOptions o;
        o.env = {{"TONEWELL_DRIVER", "sim"},
                 {"TONEWELL_SIM_CARD", dir.file("card")},
                 {"XDG_CONFIG_HOME", dir.file("config")}};
        return run_process(args, o);
    }
    void SetUp() override {
        const std::string listing = listing_path(GetParam().file);
        const ProcessResult reset = run("tonewell-card", {"reset", "--from", listing});
        // Parsed here as well, to learn whether the simulated card can hold anything from the
        // listing. That decides which outcome of reset is the right one.
        const driver::CardListing parsed = driver::parse_card_listing(read_text(listing));
        if (parsed.ok() && parsed.rows.empty()) {
            // tonewell-card refuses to make a card of nothing; the card such a listing
            // stands for (a card with no mixer element at all) is made here.
            ASSERT_EQ(reset.status, 1) << reset.out;
            ASSERT_EQ(reset.err, "tonewell-card: " + listing +
                                     ": the simulated card can hold none of its elements: " +
                                     driver::left_out_summary(parsed) +
                                     "; the card stays as it was\n");
            std::string error;
            ASSERT_TRUE(driver::SimCard::create(dir.file("card"), parsed.rows, &error)) << error;
        } else {
            ASSERT_EQ(reset.status, 0) << reset.err;
        }
        const ProcessResult map = run("tonewell-card", {"map"});
        ASSERT_EQ(map.status, 0) << map.err;
        used = parse_map(map.out);
    }
    TempDir dir;
    std::map<std::string, Used> used;
};

TEST_P(ListingCards, MapFindsWhatTheCardHasAndNothingElse) {
    // The count comes first because used[key] below adds a missing control as an empty entry, and
    // one that map failed to print would then pass as none.
    ASSERT_EQ(used.size(), driver::mapped_controls().size());
    for (const driver::ControlSpec& spec : driver::mapped_controls()) {
        const std::string key(spec.key);
        const Present* want = nullptr;
        for (const Present& p : GetParam().present)
            if (p.key == key)
                want = &p;
        const Used& got = used[key];
        // A control the table leaves out must find nothing; this catches a search that settles for
        // an element meant for something else.
        if (!want) {
            EXPECT_FALSE(got.present) << key << " uses '" << got.element << "'";
            continue;
        }
        EXPECT_TRUE(got.present) << key << " finds none";
        EXPECT_EQ(got.element, want->element) << key;
        EXPECT_EQ(got.index, want->index) << key;
    }
}

// The profile's values, scaled, on the elements Tonewell uses; every other element as
// it was.
TEST_P(ListingCards, AProfileLandsOnWhatTheCardHas) {
    const ProcessResult before = run("tonewell-card", {"list"});
    ASSERT_EQ(before.status, 0) << before.err;
    // Starts as the card stands now. The steps are played on this copy, and rows no step touches
    // are then expected unchanged.
    std::map<uint32_t, Row> expect = parse_list(before.out);

    const std::string profile = read_text(std::string(TONEWELL_SOURCE_DIR) + "/data/sample.twf");
    // apply_steps indexes up to byte 31 without a check, so a profile of another size must stop
    // the test here.
    ASSERT_EQ(profile.size(), 33u);
    std::string error;
    // Opened only for the item names, which the parsed list and map do not carry and expect_write
    // needs for the input source.
    const auto card = driver::SimCard::open_path(dir.file("card"), &error);
    ASSERT_TRUE(card) << error;
    for (const Step& s : apply_steps(profile)) {
        const driver::ControlSpec& spec = *driver::find_control(s.id);
        const Used& e = used[std::string(spec.key)];
        // numids count from 1 and elements() from 0, hence the minus one. With at(), a numid that
        // map prints and list lacks throws instead of adding an empty row.
        if (e.present)
            expect_write(expect.at(e.numid).values, e, spec, s.channel, s.value,
                         card->elements().at(e.numid - 1).items);
    }

    const std::string sample = std::string(TONEWELL_SOURCE_DIR) + "/data/sample.twf";
    const ProcessResult apply = run("tonewell", {sample});
    if (GetParam().present.empty()) {
        // A card with none of Tonewell's controls: no retry finds one there.
        EXPECT_EQ(apply.status, 1) << apply.err;
        EXPECT_EQ(apply.err, "tonewell: " + sample +
                                 ": not applied: the card has none of Tonewell's controls; see "
                                 "tonewell-card map\n");
    } else {
        EXPECT_NE(apply.status, 1) << apply.err;
    }
    // The log must be empty exactly when the card has none of the controls: a refused apply writes
    // nothing, and the others write at least once.
    EXPECT_EQ(run("tonewell-card", {"log"}).out.empty(), GetParam().present.empty())
        << "written to a card that has none of the controls";
    const ProcessResult after = run("tonewell-card", {"list"});
    ASSERT_EQ(after.status, 0) << after.err;
    const std::map<uint32_t, Row> got = parse_list(after.out);
    ASSERT_EQ(got.size(), expect.size());
    for (const auto& [numid, row] : expect)
        EXPECT_EQ(got.at(numid).values, row.values) << "numid " << numid << " '" << row.name << "'";
}

// "-46.50", as amixer prints hundredths of a dB.
std::string hundredths(int64_t centi) {
    // The sign is printed on its own, since -50 / 100 is 0 and would lose it: -50 becomes -0.50.
    // The remainder is padded to two digits, so 5 becomes 0.05.
    const int64_t size = centi < 0 ? -centi : centi;
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld.%02lld", centi < 0 ? "-" : "",
                  static_cast<long long>(size / 100), static_cast<long long>(size % 100));
    return text;
}

// "-58.50dB" as hundredths; an older amixer's 42949614.46dB is the same level.
int64_t listed_level(const std::string& text) {
    const bool negative = text[0] == '-';
    const auto dot = text.find('.');
    int64_t v = std::stoll(text.substr(negative, dot - negative)) * 100 +
                std::stoll(text.substr(dot + 1, 2));
    if (negative)
        v = -v;
    // The large form is the negative level wrapped to 32 unsigned bits: 42949614.46 is 4294961446
    // hundredths, and less 2^32 that is -5850.
    if (v >= (int64_t{1} << 31))
        v -= int64_t{1} << 32;
    return v;
}

// The dB range each integer element of a listing has, by name and index, worked out
// from its type line and its dB line: what `list` and `map` must show.
std::map<std::pair<std::string, uint32_t>, std::string> listed_db_ranges(const std::string& file) {
    std::map<std::pair<std::string, uint32_t>, std::string> out;
    std::ifstream in(listing_path(file));
    // An element spans several lines, so key, mixer, min and max carry over from its numid line
    // and type line to the dB line that follows.
    std::pair<std::string, uint32_t> key;
    int64_t min = 0, max = 0;
    bool mixer = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("numid=", 0) == 0) {
            const auto q1 = line.find("name='") + 6, q2 = line.rfind('\'');
            // Looked for after the name's closing quote; a line without it means index 0.
            const auto index = line.find(",index=", q2);
            key = {line.substr(q1, q2 - q1),
                   index == std::string::npos
                       ? 0u
                       : static_cast<uint32_t>(std::stoul(line.substr(index + 7)))};
            mixer = line.find("iface=MIXER") != std::string::npos;
        } else if (const auto t = line.find("; type=INTEGER"); t != std::string::npos) {
            std::sscanf(line.c_str() + line.find(",min="), ",min=%ld,max=%ld", &min, &max);
        } else if (const auto b = line.find("| dB");
                   b != std::string::npos && mixer && !out.count(key)) {
            // Cuts out the text from after the given name through the next dB, so min= in
            // "dBscale-min=-46.50dB,step=1.50dB,mute=0" gives "-46.50dB".
            const auto field = [&](const char* name) {
                const auto at = line.find(name) + std::strlen(name);
                return line.substr(at, line.find("dB", at) + 2 - at);
            };
            // A scale gives its lowest level and the gain per value, so the top is worked out:
            // -46.50 by 1.50 over 0..31 ends at 0.00. With mute=1 the lowest value is silence, so
            // the range is marked mute and starts one step up, at -45.00.
            if (line.find("dBscale-min=") != std::string::npos) {
                const int64_t low = listed_level(field("min=")),
                              step = listed_level(field("step="));
                const bool mute = line.find("mute=1") != std::string::npos;
                out[key] = (mute ? "mute, " : "") + hundredths(low + (mute ? step : 0)) + ".." +
                           hundredths(low + step * (max - min)) + " dB";
            } else if (line.find("dBminmax-min=") != std::string::npos) {
                out[key] = hundredths(listed_level(field("min="))) + ".." +
                           hundredths(listed_level(field("max="))) + " dB";
            } else {
                // An unfamiliar form fails the test, since passing over it quietly would leave the
                // expected range empty.
                ADD_FAILURE() << "a dB line this test cannot work out: " << line;
            }
        }
    }
    return out;
}

// `list` shows the dB range of every element the listing gives a dB line, and `map`
// the same for the elements Tonewell uses.
TEST_P(ListingCards, ListAndMapShowTheListingsDbRanges) {
    const ProcessResult list = run("tonewell-card", {"list"});
    ASSERT_EQ(list.status, 0) << list.err;
    const auto want = listed_db_ranges(GetParam().file);
    std::map<std::pair<std::string, uint32_t>, std::string> shown;
    for (const auto& [numid, row] : parse_list(list.out)) {
        shown[{row.name, row.index}] = row.db;
        const auto it = want.find({row.name, row.index});
        // A row with no dB line in the listing must show none. The check runs over the card's
        // rows, as a simulated card may leave out some of the listing's elements.
        EXPECT_EQ(row.db, it == want.end() ? "" : it->second) << "'" << row.name << "'";
    }
    for (const auto& [key, used] : this->used) {
        const std::pair<std::string, uint32_t> element{used.element, used.index};
        if (used.present) {
            EXPECT_EQ(used.db, shown[element]) << key;
        }
    }
}

std::string listing_name(const ::testing::TestParamInfo<Listing>& info) {
    // gtest takes only letters, digits and underscores here, and each name once, so just the two
    // leading digits are used: 01 becomes card01. No two listings may share them.
    std::string name = std::string(info.param.file).substr(0, 2);
    return "card" + name;
}

INSTANTIATE_TEST_SUITE_P(Real, ListingCards, ::testing::ValuesIn(listings()), listing_name);

// Every real card's listing the tests keep (NN-name.txt) has its row above.
TEST(ListingCardsData, EveryListingIsChecked) {
    const std::filesystem::path folder = std::string(TONEWELL_SOURCE_DIR) + "/tests/data/cards";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        if (entry.path().extension() != ".txt" || file.empty() || !std::isdigit(file[0]))
            continue;
        // A listing added to the folder without a row in the table fails here instead of going
        // untested.
        EXPECT_TRUE(std::any_of(listings().begin(), listings().end(),
                                [&](const Listing& l) { return file == l.file; }))
            << file << " has no expected mapping";
    }
}

} // namespace
} // namespace tonewell::test
