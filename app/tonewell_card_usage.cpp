// tonewell-card's words: the commands as --help lists them, what a command takes when
// it is not understood, and the one line a failure.

#include "app/options.h"
#include "app/tonewell_card.h"
#include "base/text.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace tonewell::card_tool {
namespace {

// Ends on the heading for the options, because print_help() prints the shared option list right
// after it.
constexpr const char* kUsage =
    "usage: tonewell-card [OPTION]... COMMAND\n"
    "  list               the card's elements: numid, name, index, values, dB range\n"
    "  map                the element each of Tonewell's controls uses, or none\n"
    "  get ID CH          one channel's value, in the window's units\n"
    "  set ID CH VALUE    write one channel, in the window's units\n"
    "                     (ID is Tonewell's control id, the second column of map)\n"
    "simulated card only (TONEWELL_DRIVER=sim):\n"
    "  reset              initial values; clears faults and journal\n"
    "  reset --from FILE  the card an 'amixer -c N contents' listing describes\n"
    "  cards N            number of cards the card reports\n"
    "  fail-writes N      the next N writes fail\n"
    "  fail-reads N       the next N reads fail\n"
    "  log [--clear]      write attempts, oldest first: SEQ NUMID CH VALUE RESULT\n"
    "                     (the element's numid and raw value, as list shows them)\n"
    "options, before COMMAND:\n";
constexpr const char* kCardHelp =
    "The card: the one -D or -c names; else TONEWELL_ALSA_DEVICE; else the card last\n"
    "chosen in the panel's Card menu; else hw:0.  -D and -c always use ALSA.\n";

} // namespace

// Hands `status` back so that a command can report and leave in one `return fail(...)`. The whole
// line is escaped here, so callers pass names and paths in as they are.
int fail(const std::string& line, int status) {
    std::fprintf(stderr, "tonewell-card: %s\n", base::printable(line).c_str());
    return status;
}

// Serves both a known command with wrong arguments and a word that is no command. `get 3` gives
// "usage: tonewell-card get ID CH" and the pointer to --help, while an empty `command` means that
// none was typed.
int usage(std::string_view command) {
    struct Form {
        std::string_view command, form;
    };
    // A command that run_command() knows needs its row here too, or its misuse would be reported
    // as an unknown command.
    static constexpr Form kForms[] = {
        {"list", "list"},
        {"map", "map"},
        {"get", "get ID CH"},
        {"set", "set ID CH VALUE"},
        {"reset", "reset [--from FILE]"},
        {"cards", "cards N"},
        {"fail-writes", "fail-writes N"},
        {"fail-reads", "fail-reads N"},
        {"log", "log [--clear]"},
    };
    for (const Form& f : kForms)
        if (f.command == command)
            return fail("usage: tonewell-card " + std::string(f.form) +
                            " (tonewell-card --help lists every command)",
                        kExitUsage);
    const std::string what =
        command.empty() ? "no command" : "unknown command '" + std::string(command) + "'";
    return fail(what + "; usage: tonewell-card COMMAND (tonewell-card --help lists every command)",
                kExitUsage);
}

void print_help() {
    std::fputs(kUsage, stdout);
    std::fputs(app::options_help(app::Program::TonewellCard).c_str(), stdout);
    std::fputs(kCardHelp, stdout);
}

// from_chars takes a leading minus but no plus sign or space. "12x" stops before the x, so `ptr`
// is not `end`; "3000000000" does not fit an int32_t and sets `ec`; an empty text has no digits
// and fails as well. `out` counts only when this returns true: "12x" has already stored 12 in it.
bool parse(const char* text, int32_t& out) {
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && ptr == end && ptr != text;
}

} // namespace tonewell::card_tool
