// The options of both programs: what each command line gives, and the one line for
// each that cannot be used.

#include "app/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tonewell::test {
namespace {

using app::Options;
using app::Program;

// Runs a list of words through app::parse_options as the argv of one of the two programs, with no
// process started; the tests below compare what comes back, either the error line or the device,
// operands and flags. The program's name goes in front as argv[0], so a row holds just what a user
// would type after it. The same list can give different results for the two programs, which is why
// each call names one.
Options parse(Program program, std::vector<std::string> args) {
    args.insert(args.begin(), program == Program::Tonewell ? "tonewell" : "tonewell-card");
    // Pointers are gathered after the insert, not before: inserting shifts the strings and may
    // reallocate them, which would leave earlier c_str() results dangling. From here on args must
    // stay unchanged until parse_options returns.
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    // argv ends in a null pointer as main's does, and the count leaves it out: for {"-c", "1"} the
    // count is 3 and argv has 4 entries.
    argv.push_back(nullptr);
    return app::parse_options(program, static_cast<int>(args.size()), argv.data());
}

using Operands = std::vector<std::string>;

// A command line that is accepted, with the fields it must give. The flags default to false and
// are filled by position, so a row that expects only check writes false, false, true. A device of
// nullopt means that no option named a card, which is not the same as an empty name.
struct Good {
    std::vector<std::string> args;
    std::optional<std::string> device;
    Operands operands;
    bool help = false;
    bool version = false;
    bool check = false;
};

// Short options take the rest of their word as the value, so "-checkered" is -c with the card
// "heckered", while "-c01" is read as the number 1 and becomes hw:1. After "--" everything is an
// operand, even "--check", but a "--" that follows -D is that option's value.
TEST(Options, CommandLinesThatCanBeUsed) {
    const Good cases[] = {
        {{}, std::nullopt, {}},
        {{"p.twf"}, std::nullopt, {"p.twf"}},
        {{"-D", "hw:1", "p.twf"}, "hw:1", {"p.twf"}},
        {{"-Dpipewire"}, "pipewire", {}},
        {{"--device=pulse", "p.twf"}, "pulse", {"p.twf"}},
        {{"--device", "tonewell"}, "tonewell", {}},
        {{"-c", "1", "p.twf"}, "hw:1", {"p.twf"}},
        {{"-c01"}, "hw:1", {}}, // a number, not libasound's octal
        {{"-c", "31"}, "hw:31", {}},
        {{"--card=PCH"}, "hw:PCH", {}},
        {{"--card", "USB_Audio-2"}, "hw:USB_Audio-2", {}},
        {{"-c", "ABCDEFGHIJKLMNO"}, "hw:ABCDEFGHIJKLMNO", {}}, // ALSA's longest id
        {{"-D", "hw:1", "-D", "hw:2"}, "hw:2", {}},            // the last counts
        {{"-c", "1", "-c", "Headset"}, "hw:Headset", {}},
        {{"-D", "hw:0,0"}, "hw:0,0", {}}, // any device string libasound takes
        // Options anywhere before "--", as getopt_long takes them: after the profile too.
        {{"p.twf", "--check"}, std::nullopt, {"p.twf"}, false, false, true},
        {{"p.twf", "-c", "1"}, "hw:1", {"p.twf"}},
        {{"p.twf", "-D", "hw:1", "-D", "hw:2"}, "hw:2", {"p.twf"}},
        {{"a.twf", "--wait", "5", "b.twf", "--check"}, std::nullopt, {"a.twf", "b.twf"}, false,
         false, true},
        {{"p.twf", "--help"}, std::nullopt, {"p.twf"}, true},
        {{"p.twf", "--", "--check", "-c1"}, std::nullopt, {"p.twf", "--check", "-c1"}},
        {{"--", "--help"}, std::nullopt, {"--help"}},
        // -c with its card joined: a number or an id, which no long option spells.
        {{"-c1", "p.twf"}, "hw:1", {"p.twf"}},
        {{"-cPCH"}, "hw:PCH", {}},
        {{"-checkered"}, "hw:heckered", {}},
        {{"-c", "0", "--", "-p.twf", "more"}, "hw:0", {"-p.twf", "more"}},
        {{"--"}, std::nullopt, {}},
        {{"-"}, std::nullopt, {"-"}},
        {{"", "p.twf"}, std::nullopt, {"", "p.twf"}},
        {{"-D", "--"}, "--", {}}, // a value is taken as it comes
        {{"-h"}, std::nullopt, {}, true},
        {{"--help", "p.twf"}, std::nullopt, {"p.twf"}, true},
        {{"--version"}, std::nullopt, {}, false, true},
    };
    for (const Good& c : cases) {
        // Names the row in a failure; the checks are EXPECTs, so the rows after a failing one
        // still run.
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Options o = parse(Program::Tonewell, c.args);
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.device, c.device);
        EXPECT_EQ(o.operands, c.operands);
        EXPECT_EQ(o.help, c.help);
        EXPECT_EQ(o.version, c.version);
        EXPECT_EQ(o.check, c.check);
    }
}

// A command line that is refused. Only the error is compared, so these rows say nothing about what
// the other fields hold.
struct Bad {
    std::vector<std::string> args;
    std::string error;
};

TEST(Options, CommandLinesThatCannotBeUsedSayWhyInOneLine) {
    // Ends the lines about unknown options and about values that are missing or not wanted; a
    // value that is present but wrong gets a line saying what is accepted instead. Being a plain
    // pointer, it needs a std::string on its left to be joined.
    const char* const hint = "; tonewell --help lists the options";
    // The text is compared whole, so a change of wording in the parser has to be made here too. A
    // later --help does not rescue an unknown option before it. The three values of 100000
    // characters show which complaint wins: letters are too long for an id, digits are out of
    // range, commas are not allowed at all, and each is cut to 24 characters and "...".
    const Bad cases[] = {
        {{"-x"}, std::string("unknown option '-x'") + hint},
        {{"--frobnicate", "p.twf"}, std::string("unknown option '--frobnicate'") + hint},
        {{"--dev=hw:1"}, std::string("unknown option '--dev=hw:1'") + hint}, // no abbreviations
        {{"-hD"}, std::string("unknown option '-hD'") + hint},
        {{"-\x1b[2J"}, std::string("unknown option '-\\x1b[2J'") + hint},
        {{"p.twf", "-x", "--help"}, std::string("unknown option '-x'") + hint},
        {{"-D", "hw:1", "p.twf", "-c", "2"}, "-c and -D both name the card; give one of them"},
        {{"p.twf", "--wait", "soon"}, "--wait: 'soon' is not a number of seconds from 0 to 600"},
        {{"--master", "UP"}, "--master: 'UP' is not up, down or toggle"},
        {{"--master="}, "--master: '' is not up, down or toggle"},
        {{"--master"}, std::string("option '--master' needs its up|down|toggle") + hint},
        {{"-D"}, std::string("option '-D' needs its NAME") + hint},
        {{"--device"}, std::string("option '--device' needs its NAME") + hint},
        {{"-c"}, std::string("option '-c' needs its CARD") + hint},
        {{"--card"}, std::string("option '--card' needs its CARD") + hint},
        {{"-D", ""}, "option '-D' needs an ALSA device name, e.g. hw:1"},
        {{"--device="}, "option '--device' needs an ALSA device name, e.g. hw:1"},
        {{"--help=yes"}, std::string("option '--help' takes no value") + hint},
        {{"-c", "0", "-D", "hw:0"}, "-c and -D both name the card; give one of them"},
        {{"-D", "pipewire", "--card=1", "p.twf"}, "-c and -D both name the card; give one of them"},
        {{"-c", "a,b"},
         "-c: 'a,b' is neither a card number nor a card id (letters, digits, '_' and '-')"},
        {{"--card=my card"},
         "--card: 'my card' is neither a card number nor a card id (letters, digits, '_' and '-')"},
        {{"-c", "PCH\"x"},
         "-c: 'PCH\"x' is neither a card number nor a card id (letters, digits, '_' and '-')"},
        {{"-c", "-1"},
         "-c: '-1' is neither a card number nor a card id (letters, digits, '_' and '-')"},
        {{"-c", ""},
         "-c: '' is neither a card number nor a card id (letters, digits, '_' and '-')"},
        {{"-c", "32"}, "-c: card numbers run 0 to 31, not '32'"},
        {{"-c", "99999999999999999999"},
         "-c: card numbers run 0 to 31, not '99999999999999999999'"},
        // Longer than ALSA's ids: refused, and only the start of a long one shown.
        {{"-c", "ABCDEFGHIJKLMNOP"},
         "-c: 'ABCDEFGHIJKLMNOP' is longer than a card id (15 characters at most)"},
        {{"-c", std::string(100000, 'x')},
         "-c: '" + std::string(24, 'x') + "...' is longer than a card id (15 characters at most)"},
        {{"-c", std::string(100000, '9')},
         "-c: card numbers run 0 to 31, not '" + std::string(24, '9') + "...'"},
        {{"-c", std::string(100000, ',')},
         "-c: '" + std::string(24, ',') +
             "...' is neither a card number nor a card id (letters, digits, '_' and '-')"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Options o = parse(Program::Tonewell, c.args);
        EXPECT_EQ(o.error, c.error);
        // With the text already equal to the row's, this also keeps the table itself to one line
        // per error.
        EXPECT_EQ(o.error.find('\n'), std::string::npos);
    }
}

// A long option written with one dash is refused with the option it spells, where
// "-check" was "-c heck", a card named heck; the names of options to come (--tray,
// --master) are refused already.  Where the program has the option, the line names it.
TEST(Options, AWordOfOneDashThatSpellsALongOptionIsRefused) {
    EXPECT_EQ(parse(Program::Tonewell, {"-check", "p.twf"}).error,
              "unknown option '-check'; did you mean --check?");
    // The quoted word keeps its "=1", the suggestion drops it.
    EXPECT_EQ(parse(Program::Tonewell, {"p.twf", "-card=1"}).error,
              "unknown option '-card=1'; did you mean --card?");
    // tonewell-card has no --check to suggest, so the same word gets the general hint.
    EXPECT_EQ(parse(Program::TonewellCard, {"-check", "get", "14", "0"}).error,
              "unknown option '-check'; tonewell-card --help lists the options");
    for (const Program program : {Program::Tonewell, Program::TonewellCard}) {
        // The help text decides which options a program has, so an option added there changes the
        // expected line here without a second list to update.
        const std::string help = app::options_help(program);
        const std::string hint = program == Program::Tonewell
                                     ? "; tonewell --help lists the options"
                                     : "; tonewell-card --help lists the options";
        for (const char* name : {"check", "keep", "wait", "hold", "help", "version", "tray",
                                 "master", "card", "device"}) {
            const std::string arg = std::string("-") + name;
            SCOPED_TRACE(arg);
            // The space or "=" after the name makes it match whole, as in "--card=CARD"; a longer
            // option that merely starts with the name does not count. A name directly followed by
            // a line break would be missed.
            const bool has = help.find("--" + std::string(name) + " ") != std::string::npos ||
                             help.find("--" + std::string(name) + "=") != std::string::npos;
            const std::string said =
                "unknown option '" + arg + "'" +
                (has ? "; did you mean --" + std::string(name) + "?" : hint);
            EXPECT_EQ(parse(program, {arg}).error, said);
            // The "5" changes nothing: the word is refused before anything after it could be taken
            // as its value.
            EXPECT_EQ(parse(program, {arg, "5"}).error, said);
            EXPECT_EQ(parse(program, {arg + "=5"}).error,
                      "unknown option '" + arg + "=5'" +
                          (has ? "; did you mean --" + std::string(name) + "?" : hint));
        }
    }
}

// tonewell uses its first operand and says which others it ignored, in one line.
TEST(Options, OperandsAfterTheProfileAreSaidIgnored) {
    // Options between operands are not counted: of a.twf, --check, b.twf, c.twf and d.twf, the
    // first is used, b.twf is named and the other two make "2 more". An empty first operand still
    // holds the first place, so p.twf after it is ignored.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, ""},
        {{"p.twf", "--check"}, ""},
        {{"a.twf", "b.twf"}, "ignored 'b.twf': only the first PROFILE is used"},
        {{"a.twf", "--check", "b.twf", "c.twf", "d.twf"},
         "ignored 'b.twf' and 2 more: only the first PROFILE is used"},
        {{"", "p.twf"}, "ignored 'p.twf': only the first PROFILE is used"},
        {{"a.twf", "--", "-\x1b"}, "ignored '-\\x1b': only the first PROFILE is used"},
    };
    for (const auto& [args, line] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Options o = parse(Program::Tonewell, args);
        // An ASSERT, because the operands mean something only when the line was accepted; a
        // failure here ends the whole test, not just this row.
        ASSERT_EQ(o.error, "");
        EXPECT_EQ(app::ignored_operands(o), line);
    }
}

TEST(Options, EachProgramHasItsOwn) {
    // tonewell-card: the same card options, no --version; its command ends the options.
    Options o = parse(Program::TonewellCard, {"-c", "PCH", "reset", "--from", "f.txt"});
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.device, "hw:PCH");
    // The parentheses around the braced list are needed: the preprocessor would otherwise split
    // the macro's arguments at its commas.
    EXPECT_EQ(o.operands, (Operands{"reset", "--from", "f.txt"}));
    o = parse(Program::TonewellCard, {"set", "14", "0", "-c", "1"});
    EXPECT_EQ(o.error, "");
    // Here -c follows the command "set", so it stays an operand and picks no card, where tonewell
    // would still take it after a profile.
    EXPECT_EQ(o.device, std::nullopt);
    EXPECT_EQ(o.operands, (Operands{"set", "14", "0", "-c", "1"}));
    o = parse(Program::TonewellCard, {"--version"});
    EXPECT_EQ(o.error, "unknown option '--version'; tonewell-card --help lists the options");

    const std::string tonewell = app::options_help(Program::Tonewell);
    const std::string card = app::options_help(Program::TonewellCard);
    for (const char* line : {"-D, --device=NAME", "-c, --card=CARD", "-h, --help"}) {
        EXPECT_NE(tonewell.find(line), std::string::npos) << tonewell;
        EXPECT_NE(card.find(line), std::string::npos) << card;
    }
    EXPECT_NE(tonewell.find("--version"), std::string::npos);
    // Matches the refusal above: an option that tonewell-card does not take must not be listed in
    // its help.
    EXPECT_EQ(card.find("--version"), std::string::npos);
}

} // namespace
} // namespace tonewell::test
