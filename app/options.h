#pragma once

// The command-line options of tonewell and tonewell-card, read by one table (kOptions
// in options.cpp): a new option is one more row and, where it sets something, one more
// field here.
//
// tonewell takes its options anywhere before "--", as getopt_long does: `tonewell
// p.twf --check` checks.  tonewell-card's come first: its command ends them, and it and
// everything after it are operands, the command's own.  "--" ends them in both, so that
// an argument after it is an operand even when it starts with '-'; a lone "-" is an
// operand.  A short option takes its value as the next argument or joined to it (-D
// NAME, -DNAME), a long one as the next argument or after '=' (--device NAME,
// --device=NAME).  A word of one dash that spells a long option ("-check") is refused,
// where it would be read as a short option with its value joined ("-c heck").

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tonewell::app {

enum class Program : unsigned { Tonewell = 1, TonewellCard = 2 };

struct Options {
    // -D NAME, or -c CARD as the device hw:CARD.
    std::optional<std::string> device;
    char device_option = 0; // 'D' or 'c', whichever gave it
    // --wait SECONDS, --hold SECONDS (0 to 600, to the millisecond), --check, --keep.
    std::chrono::milliseconds wait{0};
    std::chrono::milliseconds hold{0};
    bool waits = false; // --wait given, 0 or not
    bool holds = false; // --hold given, 0 or not
    bool check = false;
    bool keep = false; // --keep
    bool tray = false; // --tray
    // --master up|down|toggle: the word, checked.
    std::optional<std::string> master;
    bool help = false;
    bool version = false;
    std::vector<std::string> operands;
    // Why the command line cannot be used, in one line without the program's name;
    // empty when it can.
    std::string error;
};

Options parse_options(Program program, int argc, const char* const* argv);

// tonewell uses only its first operand: the line that says the others were ignored,
// without the program's name, or empty when there are none.
std::string ignored_operands(const Options& options);

// The options' lines of --help, one an option, from the same table.
std::string options_help(Program program);

} // namespace tonewell::app
