// The dB module against what amixer says: each scale is written as the dB lines of an
// `amixer contents` listing, and each value's level as `amixer sget` printed it for the
// same lines through the simulated card's plugin (alsa-utils 1.2.8, libasound 1.2.8).

#include "driver/mapping/db_scale.h"
#include "driver/sim/amixer_listing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

namespace tonewell::driver {
namespace {

// amixer's own print of a level: "-12.25", "-99999.99" for the mute point.
std::string as_amixer_prints(int64_t centi) {
    // The sign is taken off here and printed as text, because integer division drops it for levels
    // between 0 and -1 dB: -5 / 100 is 0, so without the separate "-" the level -0.05 would print
    // as "0.05".
    const int64_t size = centi < 0 ? -centi : centi;
    char text[32];
    // Two zero-padded digits keep the hundredths in place, so 1205 becomes "12.05" and not "12.5".
    // The longest 64-bit value with its sign and point takes 21 characters, which the buffer holds
    // with room for the terminator.
    std::snprintf(text, sizeof text, "%s%lld.%02lld", centi < 0 ? "-" : "",
                  static_cast<long long>(size / 100), static_cast<long long>(size % 100));
    return text;
}

// The dB scale of a one-element listing whose dB lines are `lines`.
DbScale scale_of(const std::string& lines, int64_t min, int64_t max) {
    // The element is a read-only stand for the dB lines: one integer value, set to the bottom of
    // its range so that the listing is consistent for every `min`, negative ones included. The two
    // spaces before `lines` are the indent of its first line only; range laws bring the indents of
    // their later lines with them.
    const std::string text = "numid=1,iface=MIXER,name='Master Playback Volume'\n"
                             "  ; type=INTEGER,access=rw---R--,values=1,min=" +
                             std::to_string(min) + ",max=" + std::to_string(max) +
                             ",step=0\n  : values=" + std::to_string(min) + "\n  " + lines + "\n";
    const CardListing listing = parse_card_listing(text);
    // EXPECT and not ASSERT, since a function that returns a value cannot use ASSERT. A listing
    // that fails to parse is reported here with its line and reason, and the caller gets an empty
    // scale.
    EXPECT_TRUE(listing.ok()) << listing.error_line << ": " << listing.error;
    return listing.ok() && listing.rows.size() == 1 ? listing.rows[0].element.db : DbScale{};
}

// One raw value and the three ways its level is told. `amixer_db` is compared with the exact
// hundredths, while `text` has one decimal, so -102.38 and "-102.4 dB" belong to the same row.
struct Value {
    int64_t raw;
    const char* amixer_db;      // amixer's "[...dB]", empty where it shows none
    const char* amixer_percent; // its "[...%]"
    const char* text;           // what Tonewell says
};
// One listing's dB lines with the raw range of the element they describe. A law outside a dBrange
// does not carry that range itself, so `min` and `max` go both into the listing and into each call
// that asks for a level.
struct Scale {
    const char* lines;
    int64_t min, max;
    std::vector<Value> values;
};

// The dB lines of real cards' listings (tests/data/cards/) and of the other laws ALSA
// has, with what amixer printed for each value.
const std::vector<Scale>& scales() {
    // Built on the first call and shared after that. For the min-max rows it is the distance from
    // the lowest level that is truncated: value 191 of 0..255 from -127.00 dB gives 12700 * 191 /
    // 255 = 9512, hence -31.88. For the amplitude rows, halfway from -48.00 to -0.50 dB averages
    // the amplitudes 0.0040 and 0.9441, which gives -6.48 and not the -24.25 of a law linear in
    // dB. The wrapped minimum 42949614.46 is 2^32 - 5850 read as hundredths.
    static const std::vector<Scale> kScales = {
        {"| dBscale-min=-74.00dB,step=1.00dB,mute=0",
         0,
         74,
         {{0, "-74.00", "0%", "-74.0 dB"},
          {37, "-37.00", "50%", "-37.0 dB"},
          {74, "0.00", "100%", "0.0 dB"}}},
        // The Raspberry Pi's: the lowest value mutes.
        {"| dBscale-min=-102.39dB,step=0.01dB,mute=1",
         -10239,
         400,
         {{-10239, "-99999.99", "0%", "mute"},
          {-10238, "-102.38", "0%", "-102.4 dB"},
          {-1000, "-10.00", "87%", "-10.0 dB"},
          {-5, "-0.05", "96%", "-0.1 dB"},
          {0, "0.00", "96%", "0.0 dB"},
          {400, "4.00", "100%", "4.0 dB"}}},
        {"| dBscale-min=-46.50dB,step=1.50dB,mute=0",
         0,
         31,
         {{0, "-46.50", "0%", "-46.5 dB"},
          {1, "-45.00", "3%", "-45.0 dB"},
          {30, "-1.50", "97%", "-1.5 dB"},
          {31, "0.00", "100%", "0.0 dB"}}},
        {"| dBscale-min=0.00dB,step=10.00dB,mute=0",
         0,
         3,
         {{0, "0.00", "0%", "0.0 dB"},
          {2, "20.00", "67%", "20.0 dB"},
          {3, "30.00", "100%", "30.0 dB"}}},
        {"| dBscale-min=-95.25dB,step=0.75dB,mute=0",
         0,
         255,
         {{0, "-95.25", "0%", "-95.3 dB"},
          {1, "-94.50", "0%", "-94.5 dB"},
          {127, "0.00", "50%", "0.0 dB"},
          {255, "96.00", "100%", "96.0 dB"}}},
        // Linear in dB, truncated towards zero as libasound's integers are.
        {"| dBminmax-min=-65.25dB,max=0.00dB",
         0,
         87,
         {{0, "-65.25", "0%", "-65.3 dB"},
          {1, "-64.50", "1%", "-64.5 dB"},
          {43, "-33.00", "49%", "-33.0 dB"},
          {86, "-0.75", "99%", "-0.8 dB"},
          {87, "0.00", "100%", "0.0 dB"}}},
        {"| dBminmax-min=-127.00dB,max=0.00dB",
         0,
         255,
         {{1, "-126.51", "0%", "-126.5 dB"},
          {191, "-31.88", "75%", "-31.9 dB"},
          {254, "-0.50", "100%", "-0.5 dB"}}},
        // An older amixer's print of -58.50dB.
        {"| dBminmax-min=42949614.46dB,max=19.50dB",
         0,
         78,
         {{0, "-58.50", "0%", "-58.5 dB"},
          {57, "-1.50", "73%", "-1.5 dB"},
          {58, "-0.50", "74%", "-0.5 dB"},
          {78, "19.50", "100%", "19.5 dB"}}},
        {"| dBminmax-min=0.18dB,max=23.81dB",
         0,
         31,
         {{0, "0.18", "0%", "0.2 dB"},
          {15, "11.61", "48%", "11.6 dB"},
          {31, "23.81", "100%", "23.8 dB"}}},
        {"| dBminmax-min=-47.87dB,max=0.06dB",
         0,
         100,
         {{3, "-46.44", "3%", "-46.4 dB"}, {99, "-0.42", "99%", "-0.4 dB"}}},
        {"| dBminmaxmute-min=-40.00dB,max=6.00dB",
         0,
         100,
         {{0, "-99999.99", "0%", "mute"},
          {1, "-39.54", "1%", "-39.5 dB"},
          {50, "-17.00", "50%", "-17.0 dB"},
          {100, "6.00", "100%", "6.0 dB"}}},
        // Linear in amplitude, through libm as libasound computes it.
        {"| dBlinear-min=-48.00dB,max=-0.50dB",
         0,
         100,
         {{0, "-48.00", "0%", "-48.0 dB"},
          {1, "-37.46", "1%", "-37.5 dB"},
          {50, "-6.48", "50%", "-6.5 dB"},
          {99, "-0.58", "99%", "-0.6 dB"},
          {100, "-0.50", "100%", "-0.5 dB"}}},
        {"| dBlinear-min=-99999.99dB,max=0.00dB",
         0,
         100,
         {{0, "-99999.99", "0%", "mute"},
          {1, "-40.00", "1%", "-40.0 dB"},
          {50, "-6.02", "50%", "-6.0 dB"},
          {100, "0.00", "100%", "0.0 dB"}}},
        // Ranges: each stretch its own law over its own values; a value in none has no
        // level, and is told in percent.
        {"| dBrange-\n    rangemin=0,,rangemax=1\n      | "
         "dBscale-min=-60.00dB,step=10.00dB,mute=1\n"
         "    rangemin=2,,rangemax=63\n      | dBscale-min=-50.00dB,step=0.80dB,mute=0",
         0,
         63,
         {{0, "-99999.99", "0%", "mute"},
          {1, "-50.00", "2%", "-50.0 dB"},
          {2, "-50.00", "3%", "-50.0 dB"},
          {40, "-19.60", "63%", "-19.6 dB"},
          {63, "-1.20", "100%", "-1.2 dB"}}},
        {"| dBrange-\n    rangemin=0,,rangemax=9\n      | dBminmax-min=-30.00dB,max=-21.00dB\n"
         "    rangemin=12,,rangemax=20\n      | dBscale-min=-12.00dB,step=1.50dB,mute=0",
         0,
         20,
         {{5, "-25.00", "25%", "-25.0 dB"},
          {10, "", "50%", "50%"},
          {12, "-12.00", "60%", "-12.0 dB"},
          {20, "0.00", "100%", "0.0 dB"}}},
    };
    return kScales;
}

// Takes every table row through the listing parser and then through all three outputs. For value
// 30 of 0..31 at -46.50 dB with steps of 1.50, the level is -4650 + 30 * 150 = -150, told as
// "-1.50" and "-1.5 dB", and the percent is 30 / 31, or 97%.
TEST(DbScale, LevelsAreWhatAmixerSaysForTheSameListingLines) {
    for (const Scale& s : scales()) {
        // The traces name the dB lines and the raw value in a failure, since the checks below are
        // the same statements for all rows.
        SCOPED_TRACE(s.lines);
        const DbScale scale = scale_of(s.lines, s.min, s.max);
        // ASSERT, because an empty scale would turn each level into a percent and bury the real
        // cause under failures for all the values.
        ASSERT_FALSE(scale.empty());
        EXPECT_EQ(db_scale_problem(scale), "");
        for (const Value& v : s.values) {
            SCOPED_TRACE(v.raw);
            // No level comes back for a value that lies in no stretch, such as 10 between the
            // stretches 0..9 and 12..20. That is compared as empty text, and `level_text` must
            // then fall back to "50%".
            const auto level = to_centi_db(scale, s.min, s.max, v.raw);
            EXPECT_EQ(level ? as_amixer_prints(*level) : "", v.amixer_db);
            // The percent is the value's place in the raw range and takes no account of the scale:
            // 127 of 0..255 is 50% although it stands for 0.00 dB.
            EXPECT_EQ(percent_text(v.raw, s.min, s.max), v.amixer_percent);
            EXPECT_EQ(level_text(scale, s.min, s.max, v.raw), v.text);
        }
    }
}

// Laws at the edges of what the data can say.  Levels never overflow and are never a
// non-number: the arithmetic is wide enough, and a level is what the text can show (at
// or below the mute point it mutes, and never above the highest level an item states).
// A law no card can mean is told in percent, as no scale.
TEST(DbScale, LawsAtTheEdgesAreToldAsTheTextCanShow) {
    // A raw value and its one-decimal text. Here the text tells whether the law was used at all: a
    // percent means it was turned down, "mute" or a dB figure that it was applied.
    struct Level {
        int64_t raw;
        const char* text;
    };
    // In the last case each step adds 65535 hundredths to -2147483648. After 32615 steps the level
    // is -10059623, still below the mute point of -9999999; one step more gives -9994088, the
    // "-99940.9 dB" of the third value and the lower end of the span.
    const struct {
        const char* what;
        const char* lines;
        int64_t min, max;
        std::vector<Level> levels;
        // What `db_span_text` gives at two decimals, or empty text where the levels are told in
        // percent or all of them mute.
        const char* span;
    } cases[] = {
        {"a min-max law over the whole int range",
         "| dBminmax-min=-21474836.48dB,max=21474836.47dB",
         -2147483648,
         2147483647,
         {{-2147483648, "mute"},
          {-1, "0.0 dB"},
          {0, "0.0 dB"},
          {2147483646, "21474836.5 dB"},
          {2147483647, "21474836.5 dB"}},
         "mute, -99999.98..21474836.47 dB"},
        {"a min-max law over the whole int range, the other way up",
         "| dBminmax-min=21474836.47dB,max=-21474836.48dB",
         -2147483648,
         2147483647,
         {{-2147483648, "0%"}, {0, "50%"}, {2147483647, "100%"}},
         ""},
        {"a linear law far above 0 dB",
         "| dBlinear-min=7000.00dB,max=8000.00dB",
         0,
         100,
         {{0, "0%"}, {1, "1%"}, {50, "50%"}, {100, "100%"}},
         ""},
        {"a linear law whose amplitudes are below what a double holds",
         "| dBlinear-min=-70000.00dB,max=-69000.00dB",
         0,
         100,
         {{0, "0%"}, {50, "50%"}, {100, "100%"}},
         ""},
        {"a linear law from the mute point to below it",
         "| dBlinear-min=-21474836.48dB,max=-100000.00dB",
         0,
         100,
         {{0, "mute"}, {1, "mute"}, {100, "mute"}},
         ""},
        {"a linear law upside down",
         "| dBlinear-min=0.00dB,max=-48.00dB",
         0,
         100,
         {{0, "0%"}, {50, "50%"}},
         ""},
        {"a step of zero over a range",
         "| dBscale-min=-10.00dB,step=0.00dB,mute=0",
         0,
         8,
         {{0, "0%"}, {4, "50%"}},
         ""},
        {"a step of zero over one value",
         "| dBscale-min=-10.00dB,step=0.00dB,mute=0",
         3,
         3,
         {{3, "-10.0 dB"}},
         "-10.00..-10.00 dB"},
        {"steps beyond the highest level an item states",
         "| dBscale-min=21474836.47dB,step=655.35dB,mute=0",
         -2147483648,
         2147483647,
         {{-2147483648, "21474836.5 dB"}, {2147483647, "21474836.5 dB"}},
         "21474836.47..21474836.47 dB"},
        {"steps below the mute point from the lowest",
         "| dBscale-min=-21474836.48dB,step=655.35dB,mute=0",
         -2147483648,
         2147483647,
         {{-2147483648, "mute"},
          {-2147483648 + 32615, "mute"},
          {-2147483648 + 32616, "-99940.9 dB"}},
         "mute, -99940.88..21474836.47 dB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DbScale scale = scale_of(c.lines, c.min, c.max);
        // A law that is told in percent is still kept in the scale: empty means no law was found,
        // not that the law is unusable. Without this check a scale lost in parsing would pass the
        // percent cases for the wrong reason.
        ASSERT_FALSE(scale.empty());
        for (const Level& l : c.levels)
            EXPECT_EQ(level_text(scale, c.min, c.max, l.raw), l.text) << l.raw;
        // The span must agree with the single levels: its lower end is the first value that does
        // not mute. In the whole-int case level and raw value are the same number, so that is
        // -9999998, shown as -99999.98.
        EXPECT_EQ(db_span_text(scale, c.min, c.max), c.span);
    }
    // Values of 64 bits, as a device's elements may have them.
    constexpr int64_t kLeast = std::numeric_limits<int64_t>::min();
    // The distance from the least to the greatest value is 2^64 - 1, which no signed 64-bit number
    // holds, so subtracting the ends directly would overflow before any law is applied.
    constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
    // The listing's 0..74 only gets the law parsed. The calls below pass their own, far wider
    // range, and the levels follow that one.
    const DbScale steps = scale_of("| dBscale-min=-74.00dB,step=1.00dB,mute=0", 0, 74);
    // 2^64 - 1 steps of 100 do not fit 64 bits either; the level stops at the highest 32-bit
    // value, 21474836.47 dB, and does not wrap round.
    EXPECT_EQ(to_centi_db(steps, kLeast, kMost, kMost), std::numeric_limits<int32_t>::max());
    // Steps are counted from the bottom of the range, not from zero, so the value just above the
    // least is one step up: -7400 + 100.
    EXPECT_EQ(to_centi_db(steps, kLeast, kMost, kLeast + 1), -7300);
    const DbScale minmax = scale_of("| dBminmax-min=-65.25dB,max=0.00dB", 0, 87);
    // Zero lies 2^63 above the least value, a hair over half the range. Half of 6525 is 3262.5,
    // truncated to 3262, and -6525 + 3262 is -3263.
    EXPECT_EQ(to_centi_db(minmax, kLeast, kMost, 0), -3263) << "halfway";
    const DbScale linear = scale_of("| dBlinear-min=-99999.99dB,max=0.00dB", 0, 100);
    // The bottom has no amplitude and mutes, but the next value has 1 / (2^64 - 1) of the full
    // one, and 20 * log10 of that is about -385.3. It is very quiet yet far above the mute point,
    // so it must not be told as "mute".
    EXPECT_EQ(level_text(linear, kLeast, kMost, kLeast + 1), "-385.3 dB");
}

// The fallback when an element has no dB data. The percent is counted from the range's lowest
// value, so 400 in -10239..400 is 100%, and a value above the range is not held at 100%.
TEST(DbScale, NoScaleIsToldInPercentOfTheRange) {
    const DbScale none;
    // No level at all, as opposed to a level of 0, which would read as full volume on many cards.
    EXPECT_EQ(to_centi_db(none, 0, 31, 12), std::nullopt);
    EXPECT_EQ(level_text(none, 0, 31, 14), "45%");
    EXPECT_EQ(level_text(none, -10239, 400, 400), "100%");
    EXPECT_EQ(level_text(none, 0, 65536, 98304), "150%") << "a sound server's 150%";
    // Both halves are needed to pin the rule: 12.5 goes down to 12 and 37.5 up to 38, each to the
    // even neighbour. Rounding halves up would give 13 for the first.
    EXPECT_EQ(level_text(none, 0, 8, 1), "12%") << "12.5 to even, as amixer rounds";
    EXPECT_EQ(level_text(none, 0, 8, 3), "38%");
    // The range has no width here, so the division by it must be avoided.
    EXPECT_EQ(level_text(none, 5, 5, 5), "0%") << "one value";
    EXPECT_EQ(db_span_text(none, 0, 31), "");
    constexpr int64_t kLeast = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
    EXPECT_EQ(level_text(none, kLeast, kMost, kMost), "100%") << "the widest range";
    EXPECT_EQ(level_text(none, kLeast, kMost, 0), "50%");
    // The true figure, about 9.2 * 10^20, is beyond 64 bits; the percent is held at 10^18.
    EXPECT_EQ(level_text(none, 0, 1, kMost), "1000000000000000000%") << "as far as it goes";
}

// Dropping a decimal rounds halves away from zero, unlike the percents: -1225 becomes -12.3 and -5
// becomes -0.1. What rounds to nothing loses its minus, so -4 is "0.0 dB", and 1195 carries over
// into 12.0. The mute test is at or below `kMuteCentiDb`, whatever the decimals.
TEST(DbScale, TextsOfLevels) {
    const struct {
        int64_t centi;
        int decimals;
        const char* text;
    } cases[] = {
        {-1200, 1, "-12.0 dB"},    {-1225, 1, "-12.3 dB"},
        {-1224, 1, "-12.2 dB"},    {-4, 1, "0.0 dB"},
        {-5, 1, "-0.1 dB"},        {0, 1, "0.0 dB"},
        {400, 1, "4.0 dB"},        {1195, 1, "12.0 dB"},
        {-5850, 2, "-58.50 dB"},   {-50, 2, "-0.50 dB"},
        {5, 2, "0.05 dB"},         {kMuteCentiDb, 1, "mute"},
        {kMuteCentiDb, 2, "mute"}, {kMuteCentiDb - 1, 1, "mute"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(db_text(c.centi, c.decimals), c.text) << c.centi;
}

// A range as `map` and `list` show it: the levels at the ends, or past a lowest value
// that mutes, the next one's.
TEST(DbScale, SpansGoFromTheLowestLevelToTheHighest) {
    // In the minmaxmute row value 0 mutes and value 1 is -4000 + 4600 / 100 = -3954, which begins
    // the span. In the first dBrange row value 0 mutes, value 1 is -60 + 10 = -50 dB, and the top
    // counts its steps from the stretch's own low end: -50 + 61 * 0.80 = -1.20. In the last row
    // the only value is also the lowest, so it mutes and nothing is left to span.
    const struct {
        const char* lines;
        int64_t min, max;
        const char* text;
    } cases[] = {
        {"| dBscale-min=-74.00dB,step=1.00dB,mute=0", 0, 74, "-74.00..0.00 dB"},
        {"| dBscale-min=-102.39dB,step=0.01dB,mute=1", -10239, 400, "mute, -102.38..4.00 dB"},
        {"| dBminmax-min=42949614.46dB,max=19.50dB", 0, 78, "-58.50..19.50 dB"},
        {"| dBminmaxmute-min=-40.00dB,max=6.00dB", 0, 100, "mute, -39.54..6.00 dB"},
        {"| dBlinear-min=-99999.99dB,max=0.00dB", 0, 100, "mute, -40.00..0.00 dB"},
        {"| dBrange-\n    rangemin=0,,rangemax=1\n      | "
         "dBscale-min=-60.00dB,step=10.00dB,mute=1\n"
         "    rangemin=2,,rangemax=63\n      | dBscale-min=-50.00dB,step=0.80dB,mute=0",
         0, 63, "mute, -50.00..-1.20 dB"},
        // Past a lowest stretch that mutes, the lowest level that does not.
        {"| dBrange-\n    rangemin=0,,rangemax=1\n      | "
         "dBminmaxmute-min=-99999.99dB,max=-99999.99dB\n"
         "    rangemin=2,,rangemax=31\n      | dBminmax-min=-30.00dB,max=1.00dB",
         0, 31, "mute, -30.00..1.00 dB"},
        // Every value mutes, the lowest far below the mute point: no range of levels.
        {"| dBscale-min=-21474836.48dB,step=0.01dB,mute=1", 0, 100, ""},
        // The top in no stretch: no range is told rather than a wrong one.
        {"| dBrange-\n    rangemin=0,,rangemax=9\n      | dBminmax-min=-30.00dB,max=-21.00dB", 0,
         20, ""},
        {"| dBscale-min=-6.00dB,step=3.00dB,mute=1", 4, 4, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        // A scale that failed to parse would give empty text too; the check inside `scale_of` is
        // what keeps such a case from passing unnoticed.
        EXPECT_EQ(db_span_text(scale_of(c.lines, c.min, c.max), c.min, c.max), c.text);
    }
}

// Builds the part a decoder should give for one law. The third number is a step for `Scale` and
// the highest level for the other laws, and the field not named keeps its default.
DbPart law(DbLaw kind, int32_t min, int32_t max_or_step, bool mute = false) {
    DbPart p;
    p.law = kind;
    p.min = min;
    (kind == DbLaw::Scale ? p.step : p.max) = max_or_step;
    p.mute = mute;
    return p;
}

// Ties a law to the raw values `low` to `high`, both included. It works on its own copy, so it can
// wrap a call of `law` directly. Such a part belongs in a scale whose second member is true.
DbPart stretch(int64_t low, int64_t high, DbPart p) {
    p.raw_min = low;
    p.raw_max = high;
    return p;
}

// A scale of one law that covers the element's whole range: the false flag says that the part has
// no stretch of its own.
DbScale one(DbPart p) {
    return {{p}, false};
}

// TLV words are unsigned, so a negative level is stored modulo 2^32: -7400 becomes 4294959896. The
// cast is also needed for the tables to compile, as a braced list does not accept a negative
// number for an unsigned word.
constexpr uint32_t u(int32_t v) {
    return static_cast<uint32_t>(v);
}

// What snd_ctl_elem_tlv_read gives a caller, into a scale: every kind, and data that
// holds none.  Data a driver gives comes back the same from the scale.
TEST(DbScale, TlvDataGivesTheScaleLibasoundFinds) {
    const struct {
        const char* what;
        // Each item is a type word, a length in bytes and then its data, so 8 stands for two
        // words. A dB scale's second word has the step in its low 16 bits and the mute flag at
        // 0x10000. A stretch takes 24 bytes, its low and high values followed by a whole law item,
        // which makes two of them 48.
        std::vector<uint32_t> words;
        DbScale scale;
        // False where no scale is found, and also where decoding drops something: the container
        // around a law, words past those it needs, or step bits above the mute flag cannot come
        // back.
        bool canonical; // what db_scale_to_tlv gives back
    } cases[] = {
        {"dB scale", {1, 8, u(-7400), 100}, one(law(DbLaw::Scale, -7400, 100)), true},
        {"dB scale, lowest mutes",
         {1, 8, u(-10239), 1 | 0x10000},
         one(law(DbLaw::Scale, -10239, 1, true)),
         true},
        {"min-max", {4, 8, u(-6525), 0}, one(law(DbLaw::MinMax, -6525, 0)), true},
        {"min-max with mute", {5, 8, u(-4000), 600}, one(law(DbLaw::MinMaxMute, -4000, 600)), true},
        {"linear", {2, 8, u(-4800), u(-50)}, one(law(DbLaw::Linear, -4800, -50)), true},
        {"a range",
         {3, 48, 0, 1, 1, 8, u(-6000), 1000 | 0x10000, 2, 63, 1, 8, u(-5000), 80},
         {{stretch(0, 1, law(DbLaw::Scale, -6000, 1000, true)),
           stretch(2, 63, law(DbLaw::Scale, -5000, 80))},
          true},
         true},
        {"a container whose first item is dB",
         {0, 16, 1, 8, u(-7400), 100},
         one(law(DbLaw::Scale, -7400, 100)),
         false},
        {"a law with more words than it needs",
         {4, 12, u(-6525), 0, 7},
         one(law(DbLaw::MinMax, -6525, 0)),
         false},
        {"step bits above the mute bit are not the step's",
         {1, 8, u(-7400), 100 | 0x20000},
         one(law(DbLaw::Scale, -7400, 100)),
         false},
        // libasound looks no further than a container's first item.
        {"a container with a channel map first",
         {0, 32, 0x101, 8, 3, 4, 1, 8, u(-7400), 100},
         {},
         false},
        {"a channel map", {0x101, 8, 3, 4}, {}, false},
        {"a length beyond the data", {1, 16, u(-7400), 100}, {}, false},
        {"a law too short", {1, 4, u(-7400)}, {}, false},
        {"no item", {1}, {}, false},
        {"a range whose law is too short", {3, 24, 0, 1, 1, 4, 5, 6}, {}, false},
        {"a range in a range", {3, 48, 0, 1, 3, 24, 0, 1, 1, 8, u(-6000), 1000, 0, 0}, {}, false},
        {"a stretch upside down", {3, 24, 9, 1, 1, 8, u(-6000), 1000}, {}, false},
        {"a range of no stretch", {3, 8, 0, 1}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DbScale got = db_scale_from_tlv(c.words);
        EXPECT_EQ(got, c.scale);
        if (c.canonical) {
            EXPECT_EQ(db_scale_to_tlv(got), c.words);
        }
    }
    // 264 bytes are 66 words, and the resize supplies them all, so the length is true to the data.
    // Extra words are accepted in a law, as in the case above, which leaves the size alone as the
    // reason to refuse this one.
    std::vector<uint32_t> large = {4, 264};
    large.resize(2 + 66);
    EXPECT_TRUE(db_scale_from_tlv(large).empty()) << "larger than libasound reads";
    EXPECT_TRUE(db_scale_to_tlv({}).empty());
}

TEST(DbScale, ProblemsOfAScale) {
    // A stretch takes 24 bytes as TLV data, so eleven come to 264, the length refused in the test
    // above, while ten come to 240.
    DbScale eleven{{}, true};
    // Stretches of one value each, in order and without overlap, so that their number is the only
    // thing wrong.
    for (int i = 0; i < 11; ++i)
        eleven.parts.push_back(stretch(i, i, law(DbLaw::MinMax, -100, 0)));
    DbScale ten = eleven;
    ten.parts.pop_back();
    // The two step cases follow from the TLV layout: 65535 is the most that 16 bits hold, and
    // 65536 would be the mute flag itself. Muting by flag belongs to `Scale` alone, since a
    // min-max law that mutes has its own kind, `MinMaxMute`. The number 3 marks a range in TLV
    // data and names no law.
    const struct {
        const char* what;
        DbScale scale;
        bool fine;
    } cases[] = {
        {"none", {}, true},
        {"a scale", one(law(DbLaw::Scale, -7400, 65535, true)), true},
        {"ten stretches", ten, true},
        {"eleven stretches", eleven, false},
        {"two laws without stretches",
         {{law(DbLaw::Scale, -7400, 100), law(DbLaw::Scale, -7400, 100)}, false},
         false},
        {"a step beyond 16 bits", one(law(DbLaw::Scale, -7400, 65536)), false},
        {"a negative step", one(law(DbLaw::Scale, -7400, -1)), false},
        {"a min-max law that mutes by a flag", one(law(DbLaw::MinMax, -7400, 0, true)), false},
        {"an unknown law", one(law(static_cast<DbLaw>(3), -7400, 0)), false},
        {"a stretch outside a range", one(stretch(0, 3, law(DbLaw::MinMax, -100, 0))), false},
        {"a stretch upside down", {{stretch(3, 0, law(DbLaw::MinMax, -100, 0))}, true}, false},
        {"a range of none", {{}, true}, false},
    };
    // Only whether a problem is told is checked, not its wording, so the messages can change
    // without touching this table.
    for (const auto& c : cases)
        EXPECT_EQ(db_scale_problem(c.scale).empty(), c.fine) << c.what;
}

} // namespace
} // namespace tonewell::driver
