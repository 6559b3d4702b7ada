// The options of both programs: what each command line gives, and the one line for
// each that cannot be used.

#include "app/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tonewell::test {
namespace {

using app::Options;
using app::Program;

Options parse(Program program, std::vector<std::string> args) {
    args.insert(args.begin(), program == Program::Tonewell ? "tonewell" : "tonewell-card");
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return app::parse_options(program, static_cast<int>(args.size()), argv.data());
}

using Operands = std::vector<std::string>;

struct Good {
    std::vector<std::string> args;
    std::optional<std::string> device;
    Operands operands;
    bool help = false;
    bool version = false;
};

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
        // Options end at the first operand, or at "--".
        {{"p.twf", "-x", "--help"}, std::nullopt, {"p.twf", "-x", "--help"}},
        {{"-D", "hw:1", "p.twf", "-c", "2"}, "hw:1", {"p.twf", "-c", "2"}},
        {{"--", "--help"}, std::nullopt, {"--help"}},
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
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Options o = parse(Program::Tonewell, c.args);
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.device, c.device);
        EXPECT_EQ(o.operands, c.operands);
        EXPECT_EQ(o.help, c.help);
        EXPECT_EQ(o.version, c.version);
    }
}

struct Bad {
    std::vector<std::string> args;
    std::string error;
};

TEST(Options, CommandLinesThatCannotBeUsedSayWhyInOneLine) {
    const char* const hint = "; tonewell --help lists the options";
    const Bad cases[] = {
        {{"-x"}, std::string("unknown option '-x'") + hint},
        {{"--frobnicate", "p.twf"}, std::string("unknown option '--frobnicate'") + hint},
        {{"--dev=hw:1"}, std::string("unknown option '--dev=hw:1'") + hint}, // no abbreviations
        {{"-hD"}, std::string("unknown option '-hD'") + hint},
        {{"-\x1b[2J"}, std::string("unknown option '-\\x1b[2J'") + hint},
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
        EXPECT_EQ(o.error.find('\n'), std::string::npos);
    }
}

TEST(Options, EachProgramHasItsOwn) {
    // tonewell-card: the same card options, no --version; its command ends the options.
    Options o = parse(Program::TonewellCard, {"-c", "PCH", "reset", "--from", "f.txt"});
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.device, "hw:PCH");
    EXPECT_EQ(o.operands, (Operands{"reset", "--from", "f.txt"}));
    o = parse(Program::TonewellCard, {"--version"});
    EXPECT_EQ(o.error, "unknown option '--version'; tonewell-card --help lists the options");

    const std::string tonewell = app::options_help(Program::Tonewell);
    const std::string card = app::options_help(Program::TonewellCard);
    for (const char* line : {"-D, --device=NAME", "-c, --card=CARD", "-h, --help"}) {
        EXPECT_NE(tonewell.find(line), std::string::npos) << tonewell;
        EXPECT_NE(card.find(line), std::string::npos) << card;
    }
    EXPECT_NE(tonewell.find("--version"), std::string::npos);
    EXPECT_EQ(card.find("--version"), std::string::npos);
}

} // namespace
} // namespace tonewell::test
