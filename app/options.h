#pragma once

// The command-line options of tonewell and tonewell-card, read by one table (kOptions
// in options.cpp): a new option is one more row and, where it sets something, one more
// field here.
//
// Options come first.  The first argument that is not an option (tonewell's profile,
// tonewell-card's command) ends them: it and everything after it are operands, read
// by the program as before.  "--" ends them too, so that the argument after it is an
// operand even when it starts with '-'; a lone "-" is an operand.  A short option takes
// its value as the next argument or joined to it (-D NAME, -DNAME), a long one as the
// next argument or after '=' (--device NAME, --device=NAME).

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
    bool help = false;
    bool version = false;
    std::vector<std::string> operands;
    // Why the command line cannot be used, in one line without the program's name;
    // empty when it can.
    std::string error;
};

Options parse_options(Program program, int argc, const char* const* argv);

// The options' lines of --help, one an option, from the same table.
std::string options_help(Program program);

} // namespace tonewell::app
