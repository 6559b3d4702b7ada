/*
 * Feeds text in the form 'amixer contents' prints to parse_card_listing() and checks the rows, the
 * left-out counts, the dB scales and the errors that come back. Real listings are read from the
 * test data through listing() and searched with find(), while the rarer shapes are written out
 * inline so that a test controls the exact bytes and line numbers. Three outcomes are kept apart:
 * an element the card can hold becomes a row, one it cannot hold is skipped and counted, and
 * malformed text gives an error and no rows. Kept rows are also passed to card_row_problem() in
 * several tests, so that the parser and the card agree on what is acceptable.
 */
#include "driver/sim/amixer_listing.h"
#include "driver/sim/sim_card.h"
#include "tests/support/run_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tonewell::driver {
namespace {

using tonewell::test::read_text;

// The string literals are joined at compile time, so the macro must itself expand to a string
// literal. The trailing slash matters to nobody but a reader who appends a file name.
const std::string kCards = TONEWELL_SOURCE_DIR "/tests/data/cards/";

// The listing whose file name starts with prefix ("19" for the emu10k1 card).
CardListing listing(const std::string& prefix) {
    // Directory order is unspecified, so two files sharing a prefix would make the choice
    // arbitrary. The "-" or ".txt" after the prefix is part of the match: "1" does not pick up
    // "10-...".
    for (const auto& entry : std::filesystem::directory_iterator(kCards))
        if (const std::string name = entry.path().filename().string();
            name.rfind(prefix + "-", 0) == 0 || name == prefix + ".txt")
            return parse_card_listing(read_text(entry.path()));
    // ADD_FAILURE records the failure without returning, which a function with a return value
    // needs: the fatal gtest macros work only in functions returning void. The caller goes on with
    // an empty listing.
    ADD_FAILURE() << "no listing " << prefix;
    return {};
}

// The pointer goes into l.rows, so the listing must outlive it. A temporary passed as l lasts
// until the end of the full expression, which is enough for a use inside one EXPECT but not for a
// pointer kept in a variable.
const CardRow* find(const CardListing& l, const std::string& name, uint32_t index = 0) {
    for (const CardRow& row : l.rows)
        if (row.element.name == name && row.element.index == index)
            return &row;
    // Null means no row has both this name and this index; a match on the name alone does not
    // count.
    return nullptr;
}

// What parsing one whole listing must give. The reasons are compared as an ordered list, and a
// reason shared by several elements stands once: listing "06" leaves out 9 elements for a single
// reason.
struct Count {
    const char* listing;
    std::size_t rows;
    int32_t left_out;
    std::vector<std::string> why;
};

// Parses whole listings of real cards, so a change in the parser that drops or admits one element
// too many shows up as a changed count.
TEST(CardListing, EveryListingParsesWithWhatTheCardCannotHoldCounted) {
    const Count counts[] = {
        {"01", 35, 4, {"IEC958"}},
        {"03", 18, 3, {"IEC958"}},
        {"04", 29, 2, {"same name and index as another"}},
        {"06", 20, 9, {"not MIXER"}},
        {"07", 25, 0, {}},
        {"08", 39, 3, {"IEC958"}},
        {"10", 13, 0, {}},
        {"12", 2, 0, {}},
        {"13", 8, 4, {"not MIXER"}},
        {"14", 11, 18, {"not MIXER"}},
        {"16", 0, 5, {"not MIXER"}},
        {"17", 3, 0, {}},
        {"19", 71, 7, {"IEC958", "not MIXER"}},
        {"20", 4, 0, {}},
        {"21", 4, 0, {}},
        {"varied", 13, 0, {}}, // not a real card: the shape the ALSA tests try
    };
    // Adds 1 for a .txt file and 0 for anything else, since the comparison converts to a number.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kCards))
        files += entry.path().extension() == ".txt";
    // Ties the table to the folder: a listing added to the test data fails here until it has its
    // expected counts above.
    EXPECT_EQ(files, std::size(counts)) << "a listing without a row here";
    for (const Count& c : counts) {
        SCOPED_TRACE(c.listing);
        const CardListing l = listing(c.listing);
        // A listing that fails to parse ends the whole test, as the counts below would mean
        // nothing; the message gives the parser's line and reason.
        ASSERT_TRUE(l.ok()) << l.error_line << ": " << l.error;
        EXPECT_EQ(l.rows.size(), c.rows);
        EXPECT_EQ(l.left_out, c.left_out);
        EXPECT_EQ(l.left_out_why, c.why);
        // A row the parser keeps must be one the card accepts, so an empty problem is expected
        // even for the oddest real element.
        for (const CardRow& row : l.rows)
            EXPECT_EQ(card_row_problem(row), "") << row.element.name;
    }
    // The count is of elements and the brackets hold the distinct reasons. With nothing left out
    // the summary is empty rather than "left out 0 elements".
    EXPECT_EQ(left_out_summary(listing("19")), "left out 7 elements (IEC958, not MIXER)");
    EXPECT_EQ(left_out_summary(listing("07")), "");
}

// One element picked out of a listing, with what its row must hold. There is no channel count
// here: the check takes it from the number of values, so 12 zeros also say that the element has 12
// channels.
struct Spot {
    const char* listing;
    const char* name;
    uint32_t index;
    uint32_t numid;
    ElementKind kind;
    // The range is filled in for kinds whose text gives none: a switch gets 0 to 1, and an
    // enumerated element 0 to its last item, so three items give a max of 2.
    int64_t min, max, step;
    std::vector<std::string> items;
    std::vector<int64_t> values;
};

// Looks at single elements in depth, where the test above counts them. The picks cover the three
// kinds, an index above 0, a negative range, eight and twelve channels, and numids of 0.
TEST(CardListing, ElementsKeepTheirShapeAndValues) {
    using K = ElementKind;
    // Values of an enumerated element are item numbers counted from 0: {5, 5} in listing "08" is
    // "Mix" on both channels.
    const Spot spots[] = {
        {"01", "Master Playback Volume", 0, 36, K::Integer, 0, 31, 0, {}, {31}},
        {"01", "Master Playback Switch", 0, 37, K::Boolean, 0, 1, 0, {}, {1}},
        {"04",
         "Capture Source",
         0,
         5,
         K::Enumerated,
         0,
         2,
         0,
         {"Mic Jack", "Internal Mic", "PCM"},
         {1}},
        // Two elements of this name and index, on devices 0 and 2: device 0 is kept.
        {"04", "Capture Volume", 0, 3, K::Integer, 0, 15, 0, {}, {15, 15}},
        {"04", "Capture Volume", 2, 26, K::Integer, 0, 31, 0, {}, {0, 0}},
        {"08",
         "Capture Source",
         0,
         27,
         K::Enumerated,
         0,
         7,
         0,
         {"Mic", "CD", "Video", "Aux", "Line", "Mix", "Mix Mono", "Phone"},
         {5, 5}},
        {"08", "Mic Boost (+20dB)", 0, 17, K::Boolean, 0, 1, 0, {}, {1}},
        {"10", "Speaker Playback Volume", 0, 6, K::Integer, 0, 255, 0, {}, {148, 148}},
        {"10",
         "PCM Capture Source",
         0,
         13,
         K::Enumerated,
         0,
         2,
         0,
         {"Mic", "Line", "IEC958 In"},
         {0}},
        {"13",
         "xCORE USB Audio 2.0 Output Playback Volume",
         1,
         6,
         K::Integer,
         0,
         127,
         0,
         {},
         {127}},
        {"14",
         "PCM Playback Volume",
         0,
         21,
         K::Integer,
         0,
         87,
         0,
         {},
         {56, 56, 56, 56, 56, 56, 56, 56}},
        {"14", "PCM Playback Volume", 1, 25, K::Integer, 0, 87, 0, {}, {59, 59}},
        {"17", "PCM Playback Volume", 0, 1, K::Integer, -10239, 400, 0, {}, {-1000}},
        {"17", "PCM Playback Route", 0, 3, K::Integer, 0, 2, 1, {}, {1}},
        {"19", "Headphone Playback Volume", 1, 32, K::Integer, 0, 100, 0, {}, {0, 0}},
        {"19",
         "EMU10K1 PCM Send Routing",
         0,
         69,
         K::Integer,
         0,
         15,
         0,
         {},
         std::vector<int64_t>(12, 0)},
        {"20", "Master Playback Volume", 0, 0, K::Integer, 0, 65536, 1, {}, {59637, 64881}},
        {"20", "Master Playback Switch", 0, 0, K::Boolean, 0, 1, 0, {}, {0}},
    };
    for (const Spot& s : spots) {
        SCOPED_TRACE(std::string(s.listing) + " " + s.name);
        // Held in a local because row points into it for the rest of the loop body.
        const CardListing l = listing(s.listing);
        const CardRow* row = find(l, s.name, s.index);
        // Must stop here when the element is missing, since the next line dereferences the
        // pointer.
        ASSERT_TRUE(row);
        const Element& e = row->element;
        EXPECT_EQ(e.numid, s.numid);
        EXPECT_EQ(e.kind, s.kind);
        // A stereo volume with values {148, 148} must therefore report 2 channels.
        EXPECT_EQ(e.channels, static_cast<int32_t>(s.values.size()));
        EXPECT_EQ(e.min, s.min);
        EXPECT_EQ(e.max, s.max);
        EXPECT_EQ(e.step, s.step);
        EXPECT_EQ(e.items, s.items);
        EXPECT_EQ(row->values, s.values);
    }
    // The element exists at index 1, as the table above shows, so this proves that the index is
    // kept and not reset to 0 for a name that occurs once.
    EXPECT_FALSE(find(listing("19"), "Headphone Playback Volume", 0)) << "only at index 1";
    EXPECT_FALSE(find(listing("08"), "IEC958 Playback Default")) << "IEC958 left out";
}

// Numids order the card when they can; else the text does (the pulse plugin's are all 0).
TEST(CardListing, RowsComeInNumidOrderWhenTheNumidsAllowIt) {
    // The comparison is strict, so it also shows that no numid occurs twice in this listing. The
    // loop starts at 1 because it looks back one row.
    const CardListing hda = listing("01");
    for (std::size_t i = 1; i < hda.rows.size(); ++i)
        EXPECT_LT(hda.rows[i - 1].element.numid, hda.rows[i].element.numid);
    EXPECT_EQ(hda.rows.front().element.name, "Front Playback Volume");

    // With equal numids there is nothing to sort by, and the names must come in the order of the
    // text, which here puts the switch before the volume.
    const CardListing pulse = listing("20");
    std::vector<std::string> names;
    for (const CardRow& row : pulse.rows)
        names.push_back(row.element.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Master Playback Switch", "Master Playback Volume",
                                               "Capture Switch", "Capture Volume"}));

    // Two elements share numid 7 but differ in name. Both are kept, since a repeated numid is no
    // reason to leave one out, and "B" stays first as in the text, which an ordering by name would
    // undo.
    const CardListing twice = parse_card_listing("numid=7,iface=MIXER,name='B'\n"
                                                 "  ; type=BOOLEAN,access=rw------,values=1\n"
                                                 "  : values=on\n"
                                                 "numid=7,iface=MIXER,name='A'\n"
                                                 "  ; type=BOOLEAN,access=rw------,values=1\n"
                                                 "  : values=off\n");
    ASSERT_TRUE(twice.ok()) << twice.error;
    ASSERT_EQ(twice.rows.size(), 2u);
    EXPECT_EQ(twice.rows[0].element.name, "B");
}

// Packs the odd but valid forms into one text: a comment line, a blank line, CRLF and LF endings
// mixed, a last line without an ending, a quote and a comma inside names, and an empty item name.
TEST(CardListing, NamesMayHoldQuotesAndCommasAndTheTextOtherLineEnds) {
    const CardListing l =
        parse_card_listing("# card: made up\r\n"
                           "numid=3,iface=MIXER,name='Bob's, Mic Volume',index=2,device=1\r\n"
                           "  ; type=INTEGER,access=rw---R--,values=1,min=-5,max=5\r\n"
                           "  : values=?\r\n"
                           "  | dBscale-min=-46.50dB,step=1.50dB,mute=0\r\n"
                           "\r\n"
                           "numid=2,iface=MIXER,name='Tail,index=x',index=1\n"
                           "  ; type=ENUMERATED,access=rw------,values=2,items=2\n"
                           "  ; Item #0 'It's'\n"
                           "  ; Item #1 ''\n"
                           "  : values=1,0\n"
                           "numid=1,iface=MIXER,name='Loud'\n"
                           "  ; type=INTEGER,access=rw------,values=1,min=0,max=65536,step=1\n"
                           "  : values=98304");
    ASSERT_TRUE(l.ok()) << l.error_line << ": " << l.error;
    ASSERT_EQ(l.rows.size(), 3u);
    // The text lists numids 3, 2, 1, so the rows come out reversed and the first is 'Loud'. Its
    // value 98304 is above the max of 65536, and the parser must neither clamp nor refuse it.
    EXPECT_EQ(l.rows[0].values, std::vector<int64_t>{98304}) << "above the top is kept";
    // The ",index=x" inside the quotes belongs to the name; the index is read from the field after
    // the closing quote, which gives 1.
    EXPECT_EQ(l.rows[1].element.name, "Tail,index=x");
    EXPECT_EQ(l.rows[1].element.index, 1u);
    EXPECT_EQ(l.rows[1].element.items, (std::vector<std::string>{"It's", ""}));
    EXPECT_EQ(l.rows[2].element.name, "Bob's, Mic Volume");
    EXPECT_EQ(l.rows[2].element.index, 2u);
    EXPECT_EQ(l.rows[2].values, std::vector<int64_t>{-5}) << "'?' reads as the minimum";
}

// Eight elements go in and one comes out. Being left out is not an error, so ok() must hold,
// unlike for the malformed texts further down.
TEST(CardListing, WhatACardCannotHoldIsLeftOutAndCounted) {
    const std::string boolean = "  ; type=BOOLEAN,access=rw------,values=1\n  : values=on\n";
    // Elements that are left out are not held to the rules for values: 'Many' declares 65 channels
    // and gives one value, which in a kept element is an error, and the IEC958 value in brackets
    // would not read as a number. 'Huge' fails on its max, since 4294967295 is above 2147483647.
    // The second 'Kept' has another numid but the same name and index, which is what counts as a
    // duplicate.
    const CardListing l =
        parse_card_listing("numid=1,iface=MIXER,name='Kept'\n" + boolean +
                           "numid=2,iface=CARD,name='Jack'\n" + boolean +
                           "numid=3,iface=MIXER,name='Wide'\n"
                           "  ; type=INTEGER64,access=rw------,values=1,min=0,max=9000000000\n"
                           "  : values=1\n"
                           "numid=4,iface=MIXER,name='Huge'\n"
                           "  ; type=INTEGER,access=rw------,values=1,min=0,max=4294967295\n"
                           "  : values=1\n"
                           "numid=5,iface=MIXER,name='Many'\n"
                           "  ; type=BOOLEAN,access=rw------,values=65\n"
                           "  : values=on\n"
                           "numid=6,iface=MIXER,name='Kept'\n" +
                           boolean +
                           "numid=7,iface=PCM,name='ELD',device=2\n"
                           "  ; type=BYTES,access=r--v----,values=4\n"
                           "  : values=0x00,0x00,0x00,0x00\n"
                           "numid=8,iface=MIXER,name='IEC958 Playback Default'\n"
                           "  ; type=IEC958,access=rw------,values=1\n"
                           "  : values=[AES0=0x04 AES1=0x00 AES2=0x00 AES3=0x01]\n");
    ASSERT_TRUE(l.ok()) << l.error_line << ": " << l.error;
    ASSERT_EQ(l.rows.size(), 1u);
    EXPECT_EQ(l.rows[0].element.numid, 1u);
    EXPECT_EQ(l.left_out, 7);
    // Reasons stand in the order they are first met. "not MIXER" covers numids 2 and 7 but is
    // named once, so six reasons explain seven elements.
    EXPECT_EQ(left_out_summary(l),
              "left out 7 elements (not MIXER, INTEGER64, range beyond 32 bits, more than 64 "
              "channels, IEC958, same name and index as another)");
}

// An element whose name is empty is one no program could name: left out, and a card
// refuses it.
TEST(CardListing, AnElementWithoutANameIsLeftOut) {
    // Shared by the three elements below, so that they differ in nothing but numid, name and
    // index.
    const std::string boolean = "  ; type=BOOLEAN,access=rw------,values=1\n  : values=on\n";
    // The two nameless elements have different indexes, so neither can be taken for a duplicate of
    // the other, and "no name" is the reason for both.
    const CardListing l = parse_card_listing("numid=1,iface=MIXER,name='Kept'\n" + boolean +
                                             "numid=2,iface=MIXER,name=''\n" + boolean +
                                             "numid=3,iface=MIXER,name='',index=1\n" + boolean);
    ASSERT_TRUE(l.ok()) << l.error_line << ": " << l.error;
    ASSERT_EQ(l.rows.size(), 1u);
    EXPECT_EQ(l.rows[0].element.name, "Kept");
    EXPECT_EQ(left_out_summary(l), "left out 2 elements (no name)");
    // Starts from a row that parsed well and clears just the name, so the problem reported can
    // come from nothing else.
    CardRow nameless = l.rows[0];
    nameless.element.name.clear();
    EXPECT_EQ(card_row_problem(nameless), "no name");
}

// dB lines as amixer prints them, into each element's scale: the laws, a range of
// stretches, an older amixer's unsigned print of a negative level, and the TLV lines
// that say nothing of dB.
TEST(CardListing, IntegerElementsKeepTheirDbScale) {
    // The type and values lines come before the dB line, as amixer prints them. The range of 0 to
    // 63 is also what the last stretch of 'Range' runs up to.
    const std::string head = "  ; type=INTEGER,access=rw---R--,values=1,min=0,max=63,step=0\n"
                             "  : values=0\n";
    // Builds the first line of an element; the name also serves as the key for looking up its
    // scale afterwards.
    const auto numid = [](int n, const char* name) {
        return "numid=" + std::to_string(n) + ",iface=MIXER,name='" + name + "'\n";
    };
    const CardListing l = parse_card_listing(
        numid(1, "Scale") + head + "  | dBscale-min=-102.39dB,step=0.01dB,mute=1\n" +
        numid(2, "Old") + head + "  | dBminmax-min=42949614.46dB,max=0.00dB\n" +
        numid(3, "Muting") + head + "  | dBminmaxmute-min=-40.00dB,max=6.00dB\n" +
        numid(4, "Linear") + head + "  | dBlinear-min=-99999.99dB,max=-0.50dB\n" +
        numid(5, "Range") + head +
        "  | dBrange-\n    rangemin=0,,rangemax=1\n"
        "      | dBscale-min=-60.00dB,step=10.00dB,mute=1\n"
        "    rangemin=2,,rangemax=63\n      | dBminmax-min=-50.00dB,max=0.00dB\n\n" +
        numid(6, "Contained") + head + "  | container\n    | chmap-fixed=FL,FR\n" +
        "    | dBscale-min=-6.00dB,step=3.00dB,mute=0\n  | "
        "dBscale-min=-9.00dB,step=1.00dB,mute=0\n" +
        numid(7, "Raw words") + head + "  | dBscale-0xffffe002,0x00000064,0x00000000,\n" +
        numid(8, "Unreadable range") + head + "  | dBrange-\n0x00000000,0x00000001,\n" +
        numid(12, "Unreadable stretch") + head +
        "  | dBrange-\n    rangemin=0,,rangemax=1\n      | dBscale-0x00000000,0x00000001,\n"
        "    rangemin=2,,rangemax=63\n      | dBminmax-min=-50.00dB,max=0.00dB\n" +
        numid(9, "Switch") + "  ; type=BOOLEAN,access=rw------,values=1\n  : values=on\n" +
        "  | dBscale-min=-6.00dB,step=3.00dB,mute=0\n" + numid(10, "None") + head +
        "  | chmap-fixed=FL,FR\n" + numid(11, "Small") + head +
        "  | dBminmax-min=-0.50dB,max=0.06dB\n");
    ASSERT_TRUE(l.ok()) << l.error_line << ": " << l.error;
    // Unreadable dB data costs an element its scale but not its place: the raw and unreadable ones
    // are among these twelve rows.
    ASSERT_EQ(l.rows.size(), 12u);
    // Returns a copy of the scale, so the result does not depend on the row.
    const auto scale_of = [&](const char* name) { return find(l, name)->element.db; };
    // The expected scale for a single law: one part with both bounds 0, and the final flag false
    // because it is no range. Levels and steps are in hundredths of a dB, so -102.39dB is -10239
    // and a step of 0.01dB is 1.
    const auto one = [](DbLaw law, int32_t min, int32_t max, int32_t step, bool mute) {
        return DbScale{{DbPart{0, 0, law, min, max, step, mute}}, false};
    };
    EXPECT_EQ(scale_of("Scale"), one(DbLaw::Scale, -10239, 0, 1, true));
    // 42949614.46dB is 4294961446 hundredths, a negative 32-bit number printed as unsigned. Taking
    // away 4294967296 gives -5850, that is -58.50dB.
    EXPECT_EQ(scale_of("Old"), one(DbLaw::MinMax, -5850, 0, 0, false)) << "42949614.46dB";
    // Muting is told by the law itself here; the mute flag stays false, as it mirrors the mute
    // field of a dBscale line.
    EXPECT_EQ(scale_of("Muting"), one(DbLaw::MinMaxMute, -4000, 600, 0, false));
    EXPECT_EQ(scale_of("Linear"), one(DbLaw::Linear, -9999999, -50, 0, false));
    // Each part carries the raw values it covers, 0 to 1 and 2 to 63, and its own law. The flag at
    // the end is true and sets a range apart from a single law.
    EXPECT_EQ(scale_of("Range"), (DbScale{{DbPart{0, 1, DbLaw::Scale, -6000, 0, 1000, true},
                                           DbPart{2, 63, DbLaw::MinMax, -5000, 0, 0, false}},
                                          true}));
    // The scale of -6.00dB inside the container wins over the -9.00dB one that follows it, and the
    // chmap line before it is passed over.
    EXPECT_EQ(scale_of("Contained"), one(DbLaw::Scale, -600, 0, 300, false)) << "the first";
    EXPECT_TRUE(scale_of("Raw words").empty()) << "amixer could not read it either";
    EXPECT_TRUE(scale_of("Unreadable range").empty());
    // One stretch is raw words and the other reads well. The whole scale is dropped, since keeping
    // the good stretch would leave values 0 and 1 without a level.
    EXPECT_TRUE(scale_of("Unreadable stretch").empty()) << "no part of a range";
    EXPECT_TRUE(scale_of("Switch").empty()) << "only integers have a dB scale";
    EXPECT_TRUE(scale_of("None").empty());
    // Guards two slips in reading decimals: the minus of -0.50 must survive a whole part of 0, and
    // .06 is 6 hundredths, not 60.
    EXPECT_EQ(scale_of("Small"), one(DbLaw::MinMax, -50, 6, 0, false));
    for (const CardRow& row : l.rows)
        EXPECT_EQ(card_row_problem(row), "") << row.element.name;

    // The real cards' lines.
    EXPECT_EQ(find(listing("17"), "PCM Playback Volume")->element.db,
              one(DbLaw::Scale, -10239, 0, 1, true));
    // The index is needed here, as find() looks for index 0 by default.
    EXPECT_EQ(find(listing("13"), "Mic Capture Volume", 1)->element.db,
              one(DbLaw::MinMax, -12700, 0, 0, false));
    // A range may end above 0dB: 1950 is +19.50dB.
    EXPECT_EQ(find(listing("21"), "PCM Capture Volume")->element.db,
              one(DbLaw::MinMax, -5850, 1950, 0, false));
    EXPECT_TRUE(find(listing("08"), "Master Playback Volume")->element.db.empty())
        << "an old listing without dB lines";
}

// A broken text and the error it must give. The text is a std::string because one case holds a NUL
// byte, at which a plain C string would end.
struct Malformed {
    const char* what;
    std::string text;
    // Counted from 1 within the text.
    int32_t line;
    const char* reason; // a part of the message
};

std::string element(const std::string& type, const std::string& values,
                    const std::string& name = "Master Playback Volume") {
    return "numid=1,iface=MIXER,name='" + name + "'\n  ; type=" + type + "\n  : values=" + values +
           "\n";
}

// Goes through the ways a text can be refused and checks that the error points at the right line.
TEST(CardListing, MalformedTextIsAnErrorAtItsLineWithNoCard) {
    const std::string volume = "INTEGER,access=rw---R--,values=2,min=0,max=31,step=0";
    const std::string good = element(volume, "31,31");
    const std::string enum2 = "numid=2,iface=MIXER,name='Input Source'\n"
                              "  ; type=ENUMERATED,access=rw------,values=1,items=2\n";
    // The loop runs to kMaxElements inclusive, which is one element too many. The names S0, S1 and
    // so on differ, so that none is left out as a duplicate. At three lines each, the element over
    // the limit starts at 3 * 1024 + 1 = 3073.
    std::string too_many;
    for (std::size_t i = 0; i <= kMaxElements; ++i)
        too_many += element("BOOLEAN,access=rw------,values=1", "on", "S" + std::to_string(i));
    std::string eleven = good + "  | dBrange-\n";
    for (int i = 0; i < 11; ++i)
        eleven += "    rangemin=" + std::to_string(i) + ",,rangemax=" + std::to_string(i) +
                  "\n      | dBminmax-min=-1.00dB,max=0.00dB\n";
    // Something missing is reported where it is noticed or where its element began: an absent type
    // or values line at the element's numid line, but a stretch without its law at the line after
    // it. The level 42949672.96dB is 4294967296 hundredths, one more than an unsigned 32-bit
    // number holds, so it cannot be a negative level printed as unsigned and is refused. The NUL
    // case passes the length 8 because the string would otherwise be cut at the NUL.
    const Malformed cases[] = {
        {"not a listing", "Simple mixer control 'Master',0\n", 1, "expected a 'numid=' line"},
        {"empty", "", 1, "no element"},
        {"comments only", "# card: x\n# note: y\n", 2, "no element"},
        {"bad numid", "numid=x,iface=MIXER,name='A'\n", 1, "bad numid"},
        {"no iface", "numid=1,name='A'\n", 1, "iface="},
        {"no name", "numid=1,iface=MIXER\n", 1, "quoted name"},
        {"open quote", "numid=1,iface=MIXER,name='A,index=1\n", 1, "closing quote"},
        {"long name", element(volume, "1,1", std::string(44, 'n')), 1, "longer than 43"},
        {"no type", "numid=1,iface=MIXER,name='A'\n" + good, 1, "no type line"},
        {"no values", good + "numid=2,iface=MIXER,name='B'\n  ; type=BOOLEAN,values=1\n", 4,
         "no values line"},
        {"no range", element("INTEGER,access=rw------,values=1", "1"), 2, "without min and max"},
        {"upside down", element("INTEGER,values=1,min=5,max=1", "1"), 2, "min above max"},
        {"negative step", element("INTEGER,values=1,min=0,max=1,step=-1", "1"), 2, "step"},
        {"no channels", element("BOOLEAN,access=rw------", "on"), 2, "channel count"},
        {"zero channels", element("BOOLEAN,values=0", ""), 2, "channel count"},
        {"bad number", element("INTEGER,values=1,min=0,max=3x", "1"), 2, "bad number"},
        {"bad field", element("INTEGER,values=1,junk", "1"), 2, "key=value"},
        {"unknown type", element("FLOAT,values=1", "1"), 2, "unknown type"},
        {"too few values", element(volume, "31"), 3, "1 values for 2 channels"},
        {"too many values", element(volume, "31,31,31"), 3, "more values"},
        {"empty value", element(volume, "31,"), 3, "bad value"},
        {"bad switch", element("BOOLEAN,values=1", "maybe"), 3, "bad value"},
        {"beyond 32 bits", element(volume, "1,4294967296"), 3,
         "value 4294967296 is out of range (-2147483648 to 2147483647)"},
        {"below 32 bits", element(volume, "-2147483649,1"), 3, "value -2147483649 is out of range"},
        {"index beyond 32 bits", "numid=1,iface=MIXER,name='A',index=4294967296\n", 1,
         "index 4294967296 is out of range (0 to 4294967295)"},
        {"negative index", "numid=1,iface=MIXER,name='A',index=-1\n", 1,
         "index -1 is out of range"},
        {"device beyond 32 bits", "numid=1,iface=MIXER,name='A',device=99999999999\n", 1,
         "device 99999999999 is out of range"},
        {"numid beyond 32 bits", "numid=4294967297,iface=MIXER,name='A'\n", 1,
         "numid 4294967297 is out of range"},
        {"min beyond 64 bits", element("INTEGER,values=1,min=-99999999999999999999,max=1", "1"), 2,
         "min -99999999999999999999 is out of range"},
        {"item number beyond 64 bits", enum2 + "  ; Item #99999999999999999999 'Mic'\n", 3,
         "item number 99999999999999999999 is out of range"},
        {"second type", good + "  ; type=BOOLEAN,values=1\n", 4, "second type line"},
        {"second values", good + "  : values=1,1\n", 4, "second values line"},
        {"values first", "numid=1,iface=MIXER,name='A'\n  : values=1\n", 2, "before the type"},
        {"stray line", good + "  ? what\n", 4, "not a line of 'amixer contents'"},
        {"stray colon", good + "  : value=3\n", 4, "not a line"},
        {"nul byte", good + std::string("numid=2\0", 8) + "\n", 4, "NUL"},
        {"item of integer", good.substr(0, good.rfind("  :")) + "  ; Item #0 'x'\n", 3,
         "not enumerated"},
        {"no items", element("ENUMERATED,values=1", "0"), 2, "items=1 to"},
        {"item order", enum2 + "  ; Item #1 'Line'\n", 3, "out of order"},
        {"item too many", enum2 + "  ; Item #0 'a'\n  ; Item #1 'b'\n  ; Item #2 'c'\n", 5,
         "out of order"},
        {"item unquoted", enum2 + "  ; Item #0 Mic\n", 3, "not in quotes"},
        {"item long", enum2 + "  ; Item #0 '" + std::string(64, 'i') + "'\n", 3, "longer than 63"},
        {"items missing", enum2 + "  ; Item #0 'Mic'\n  : values=0\n", 4, "1 of 2 items"},
        {"item value", enum2 + "  ; Item #0 'Mic'\n  ; Item #1 'Line'\n  : values=2\n", 5,
         "bad value"},
        {"item after values",
         enum2 + "  ; Item #0 'Mic'\n  ; Item #1 'Line'\n  : values=1\n  ; Item #2 'x'\n", 6,
         "after the values"},
        {"too many elements", too_many, static_cast<int32_t>(3 * kMaxElements + 1),
         "more than 1024 elements"},
        {"bad dB level", good + "  | dBscale-min=-4.5dB,step=1.50dB,mute=0\n", 4, "bad dB item"},
        {"dB level not a number", good + "  | dBminmax-min=--4.50dB,max=0.00dB\n", 4,
         "bad dB item"},
        {"dB level beyond 32 bits", good + "  | dBminmax-min=42949672.96dB,max=0.00dB\n", 4,
         "bad dB item"},
        {"dB step negative", good + "  | dBscale-min=-46.50dB,step=-1.50dB,mute=0\n", 4,
         "bad dB item"},
        {"dB mute not 0 or 1", good + "  | dBscale-min=-46.50dB,step=1.50dB,mute=2\n", 4,
         "bad dB item"},
        {"dB field missing", good + "  | dBscale-min=-46.50dB,step=1.50dB\n", 4, "bad dB item"},
        {"dB field unknown", good + "  | dBminmax-min=-46.50dB,top=0.00dB\n", 4, "bad dB item"},
        {"stretch outside a range", good + "    rangemin=0,,rangemax=4\n", 4, "not a line"},
        {"stretch without its law",
         good + "  | dBrange-\n    rangemin=0,,rangemax=4\n  | container\n", 6, "without its law"},
        {"stretch at the end", good + "  | dBrange-\n    rangemin=0,,rangemax=4\n" + good, 6,
         "without its law"},
        {"bad stretch", good + "  | dBrange-\n    rangemin=0,,rangemax=x\n", 5, "bad dB stretch"},
        {"more stretches than libasound reads", eleven, 26, "more than 10 dB stretches"},
        {"stretch upside down",
         good + "  | dBrange-\n    rangemin=9,,rangemax=4\n"
                "      | dBscale-min=-4.50dB,step=1.50dB,mute=0\n",
         5, "upside down"},
    };
    // The checks are EXPECTs, so one failing case does not hide those after it, and the trace
    // names the case.
    for (const Malformed& c : cases) {
        SCOPED_TRACE(c.what);
        const CardListing l = parse_card_listing(c.text);
        EXPECT_FALSE(l.ok());
        EXPECT_EQ(l.error_line, c.line) << l.error;
        // Looks for a part of the message, which leaves its other wording free to change.
        EXPECT_NE(l.error.find(c.reason), std::string::npos) << l.error;
        // Many cases have a complete element before the bad line, and that one must be dropped
        // too: a caller gets a full card or none.
        EXPECT_TRUE(l.rows.empty()) << "half a card";
    }
}

} // namespace
} // namespace tonewell::driver
