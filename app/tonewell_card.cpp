// tonewell-card: looks at and changes the card from outside, the way a second program
// would.  get, set, map and list look at the card through the driver on whichever
// backend is chosen (tonewell_card_look.cpp); the rest are the simulated card's own
// controls (tonewell_card_sim.cpp).  Scripts drive it, so every failure is one line on
// stderr with the reason in it and status 1.  Here: the options, the card they choose,
// and the command run.

#include "app/tonewell_card.h"
#include "app/options.h"
#include "base/standard_fds.h"
#include "base/text.h"
#include "driver/uniaud.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tonewell::card_tool {
namespace {

int run_command(const Chosen& chosen, int argc, char** argv) {
    if (argc < 2)
        return usage("");
    const std::string_view command = argv[1];
    if (command == "list")
        return argc == 2 ? list(chosen) : usage(command);
    if (command == "map")
        return argc == 2 ? map(chosen) : usage(command);
    if (command == "get") {
        int32_t id = 0, ch = 0;
        if (argc != 4 || !parse(argv[2], id) || !parse(argv[3], ch))
            return usage(command);
        return get(chosen, id, ch);
    }
    if (command == "set") {
        int32_t id = 0, ch = 0, value = 0;
        if (argc != 5 || !parse(argv[2], id) || !parse(argv[3], ch) || !parse(argv[4], value))
            return usage(command);
        return set(chosen, id, ch, value);
    }
    if (command == "reset" && argc == 4 && std::string_view(argv[2]) == "--from")
        return reset_from(chosen, argv[3]);
    if (command == "reset" || command == "cards" || command == "fail-writes" ||
        command == "fail-reads" || command == "log")
        return sim_command(chosen, command, argc, argv);
    return usage(command);
}

} // namespace

// The options, then the command with its arguments as they come.
int run(int argc, char** argv) {
    using app::Program;
    const app::Options options = app::parse_options(Program::TonewellCard, argc, argv);
    if (!options.error.empty())
        return fail(options.error + "; usage: tonewell-card [OPTION]... COMMAND", kExitUsage);
    if (options.help) {
        print_help();
        return 0;
    }
    const driver::CardChoice card = driver::choose_card(options.device);
    if (!card.problem.empty())
        std::fprintf(stderr, "tonewell-card: %s\n", base::printable(card.problem).c_str());
    Chosen chosen;
    if (driver::chosen_by_user(card)) {
        if (card.sim)
            chosen.sim = true;
        else
            chosen.device = card.device;
        driver::use_chosen_card(card);
    }
    std::vector<std::string> operands = options.operands;
    operands.insert(operands.begin(), argv[0]);
    std::vector<char*> args;
    for (std::string& operand : operands)
        args.push_back(operand.data());
    args.push_back(nullptr);
    return run_command(chosen, static_cast<int>(operands.size()), args.data());
}

} // namespace tonewell::card_tool

int main(int argc, char** argv) {
    using namespace tonewell;
    // Before the card is opened: it must not take the number of a closed stdout or stderr.
    if (!base::open_closed_standard_fds())
        return 1;
    const int status = card_tool::run(argc, argv);
    // What was printed must have reached its reader (a full disk, a closed pipe).
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return status != 0 ? status
                           : card_tool::fail("cannot write the output: " + base::error_text(errno));
    return status;
}
