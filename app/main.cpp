// Entry point: with a profile path, apply it to the card (or check the card against it)
// and end without a window; without one, load the window module and run the panel.  The
// command-line mode never loads the window module, so it maps no GUI library.

#include "app/keep_mode.h"
#include "app/options.h"
#include "base/files.h"
#include "base/standard_fds.h"
#include "base/text.h"
#include "driver/uniaud.h"
#include "profile/apply.h"
#include "profile/check.h"
#include "profile/master_command.h"
#include "window/window_module.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

#ifndef TONEWELL_VERSION
// Used when the build defines no version. It must be a string literal, because main joins it to
// "tonewell " at compile time.
#define TONEWELL_VERSION "0.0.0"
#endif

namespace {

using tonewell::app::Program;

void usage() {
    std::fputs("usage: tonewell [PROFILE]\n"
               "       tonewell [OPTION]... [--] [PROFILE]\n"
               "       tonewell [OPTION]... --check [--] PROFILE\n"
               "       tonewell [OPTION]... --keep [--] PROFILE\n"
               "       tonewell [OPTION]... --master up|down|toggle\n"
               "Without PROFILE, opens the mixer panel for the card.\n"
               "With PROFILE, applies that profile to the card and ends without a window:\n"
               "  exit 0 applied to every control the card has; 1 profile, driver or card\n"
               "  unusable (nothing written); 2 some writes failed, or no card.  One line on\n"
               "  stderr says which.\n"
               "Options, anywhere before --; a second PROFILE is ignored:\n",
               stdout);
    std::fputs(tonewell::app::options_help(Program::Tonewell).c_str(), stdout);
    std::fputs("The card: the one -D or -c names; else TONEWELL_ALSA_DEVICE; else the card last\n"
               "chosen in the panel's Card menu ($XDG_CONFIG_HOME/tonewell/card); else hw:0.\n"
               "Environment: TONEWELL_DRIVER=alsa|sim (the simulated card only when set to sim;\n"
               "-D and -c always use ALSA), TONEWELL_ALSA_DEVICE, TONEWELL_SIM_CARD.\n",
               stdout);
}

// The end of a command whose device call hung (driver/one_shot.h), on the watchdog's
// thread while the call's thread still waits: its one line, then its status.
[[noreturn]] void end_hung(const std::string& line, int status) {
    const std::string text = "tonewell: " + line + "\n";
    tonewell::base::write_all(STDERR_FILENO, text.data(), text.size());
    ::_exit(status);
}

// A command that makes its calls and ends makes them on this thread, under the
// driver's watchdog: no worker to hand each to.  What must outlive a hung call (the
// window, a wait for the card, a hold, the keeper) keeps the worker.
void calls_inline_for(tonewell::driver::HangEnd end) {
    end.end = end_hung;
    tonewell::driver::run_calls_inline(std::move(end));
}

// The card the user chose opened, and a remembered card that can never open said.
void open_chosen_card(const tonewell::driver::CardChoice& card) {
    using namespace tonewell;
    if (driver::chosen_by_user(card))
        driver::use_chosen_card(card);
    if (card.remembered)
        if (const std::string never = driver::never_opens(*card.remembered); !never.empty())
            std::fprintf(stderr,
                         "tonewell: %s: '%s' can never open (%s); choose another card in the "
                         "panel's Card menu, or remove the file\n",
                         base::printable(driver::remembered_card_path()).c_str(),
                         base::printable(card.remembered->device()).c_str(), never.c_str());
}

// --master: Master moved on the card the panel would use, then the level on screen.
int run_master(const std::string& word, const tonewell::driver::CardChoice& card) {
    using namespace tonewell;
    calls_inline_for(profile::master_hang_end());
    open_chosen_card(card);
    const profile::MasterOutcome moved = profile::move_master(*profile::master_move(word));
    for (const std::string& note : moved.notes)
        std::fprintf(stderr, "tonewell: %s\n", note.c_str());
    if (!moved.line.empty())
        std::fprintf(stderr, "tonewell: %s\n", base::printable(moved.line).c_str());
    return moved.status;
}

// The window module's copy of the driver opens the card of the start itself.
int run_window(char* program, const tonewell::driver::CardChoice& card, bool tray) {
    const std::string here = tonewell::base::executable_folder();
    const std::string candidates[] = {
        here + "/" TONEWELL_MODULE_FROM_BUILD_BIN,
        here + "/" TONEWELL_MODULE_FROM_INSTALLED_BIN,
    };
    std::string last_error = "not found";
    for (const std::string& path : candidates) {
        if (::access(path.c_str(), R_OK) != 0)
            continue;
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            last_error = ::dlerror();
            continue;
        }
        auto entry = reinterpret_cast<tonewell::window::MainEntry>(
            ::dlsym(module, tonewell::window::kMainEntry));
        auto start_card = reinterpret_cast<tonewell::window::StartCardEntry>(
            ::dlsym(module, tonewell::window::kStartCardEntry));
        auto in_tray = reinterpret_cast<tonewell::window::StartInTrayEntry>(
            ::dlsym(module, tonewell::window::kStartInTrayEntry));
        if (!entry || !start_card || !in_tray) {
            last_error = path + ": no entry point";
            continue;
        }
        start_card(&card);
        if (tray)
            in_tray();
        // Qt sees no arguments: the command line is Tonewell's own.
        char* args[] = {program, nullptr};
        return entry(1, args);
    }
    std::fprintf(stderr, "tonewell: cannot load the window module: %s\n", last_error.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    using namespace tonewell;
    // Before any file is opened: none may take the number of a closed stdout or stderr.
    if (!base::open_closed_standard_fds())
        return 1;
    const app::Options options = app::parse_options(Program::Tonewell, argc, argv);
    if (!options.error.empty()) {
        std::fprintf(stderr, "tonewell: %s\n", options.error.c_str());
        return 1;
    }
    if (options.help) {
        usage();
        return 0;
    }
    if (options.version) {
        std::puts("tonewell " TONEWELL_VERSION);
        return 0;
    }
    // Only the first operand counts, and an empty one counts as none.
    const std::string profile = options.operands.empty() ? "" : options.operands.front();
    if (options.master &&
        (!options.operands.empty() || options.check || options.holds || options.keep ||
         options.waits || options.tray)) {
        std::fprintf(stderr, "tonewell: --master moves Master alone: it takes no PROFILE, "
                             "--check, --wait, --hold, --keep or --tray\n");
        return profile::kApplyUnusable;
    }
    if (profile.empty() && (options.check || options.holds || options.keep || options.waits)) {
        std::fprintf(stderr, "tonewell: no PROFILE given (see tonewell --help)\n");
        return profile::kApplyUnusable;
    }
    if (options.check && options.holds) {
        std::fprintf(stderr, "tonewell: --check writes nothing, so it holds nothing: --hold "
                             "goes without it\n");
        return profile::kApplyUnusable;
    }
    if (options.check && options.keep) {
        std::fprintf(stderr, "tonewell: --check writes nothing, so it keeps nothing: --keep "
                             "goes without it\n");
        return profile::kApplyUnusable;
    }
    if (!profile.empty() && options.tray) {
        std::fprintf(stderr, "tonewell: --tray puts the panel in the tray, so it takes no "
                             "PROFILE\n");
        return profile::kApplyUnusable;
    }
    if (const std::string ignored = app::ignored_operands(options); !ignored.empty())
        std::fprintf(stderr, "tonewell: %s\n", ignored.c_str());
    const driver::CardChoice card = driver::choose_card(options.device);
    if (!card.problem.empty())
        std::fprintf(stderr, "tonewell: %s\n", base::printable(card.problem).c_str());
    if (options.master)
        return run_master(*options.master, card);
    if (profile.empty())
        return run_window(argv[0], card, options.tray);
    if (options.check && options.wait.count() == 0)
        calls_inline_for(profile::check_hang_end(profile));
    else if (!options.check && !options.keep && options.wait.count() == 0 &&
             options.hold.count() == 0)
        calls_inline_for(profile::apply_hang_end(profile));
    open_chosen_card(card);
    if (options.check) {
        const auto checked = profile::check_profile_from_file(profile, options.wait);
        for (const std::string& note : checked.notes)
            std::fprintf(stderr, "tonewell: %s\n", note.c_str());
        for (const std::string& difference : checked.differences)
            std::printf("%s\n", difference.c_str());
        std::fflush(stdout);
        if (!checked.line.empty())
            std::fprintf(stderr, "tonewell: %s\n", checked.line.c_str());
        return checked.status;
    }
    profile::ApplySettings settings;
    settings.wait = options.wait;
    settings.hold = options.hold;
    if (options.keep)
        return app::run_keep(profile, settings);
    const auto applied = profile::apply_profile_from_file(profile, settings);
    for (const std::string& note : applied.notes)
        std::fprintf(stderr, "tonewell: %s\n", note.c_str());
    if (!applied.line.empty())
        std::fprintf(stderr, "tonewell: %s\n", applied.line.c_str());
    return applied.status;
}
