#pragma once

// tonewell-card's parts: its words (usage, help, one line a failure), its looks at the
// card through the driver (list, map, get, set), the simulated card's own commands,
// and the dispatch that runs one of them (tonewell_card.cpp).

#include "driver/uniaud.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tonewell::card_tool {

inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// The card the command line or the Card menu chose: an ALSA device, or the simulated
// card (as TONEWELL_DRIVER=sim would); the environment's backend when neither.
struct Chosen {
    std::optional<std::string> device;
    bool sim = false;

    std::string backend_name() const {
        return sim ? "sim" : device ? "alsa" : driver::backend_name_from_environment();
    }
    bool on_sim() const { return backend_name() == "sim"; }
};

// The words (tonewell_card_usage.cpp).  Every failure is one line on stderr, whatever
// it holds: names and paths in it are shown escaped.
int fail(const std::string& line, int status = kExitFailed);
// A command line that is not understood: what the command takes, in one line.
int usage(std::string_view command);
// --help: the commands, the options, the card.
void print_help();
// A whole decimal number, nothing after it.
bool parse(const char* text, int32_t& out);

// The looks through the driver (tonewell_card_look.cpp), on whichever backend is chosen.
int list(const Chosen& chosen);
int map(const Chosen& chosen);
int get(const Chosen& chosen, int32_t id, int32_t ch);
int set(const Chosen& chosen, int32_t id, int32_t ch, int32_t value);

// The simulated card's own commands (tonewell_card_sim.cpp): reset, cards, fail-writes,
// fail-reads and log, with their arguments as they came (argv[1] is the command), and
// reset --from FILE.
int sim_command(const Chosen& chosen, std::string_view command, int argc, char** argv);
int reset_from(const Chosen& chosen, const std::string& file);

} // namespace tonewell::card_tool
