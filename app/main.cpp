// Entry point: with a profile path, apply it to card 0 and end without a window;
// without one, load the window module and run the panel.  The command-line mode never
// loads the window module, so it maps no GUI library.

#include "driver/util.h"
#include "profile/apply.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <string_view>
#include <unistd.h>

#ifndef TONEWELL_VERSION
#define TONEWELL_VERSION "0.0.0"
#endif

namespace {

constexpr const char* kUsage =
    "usage: tonewell [PROFILE]\n"
    "       tonewell -- PROFILE\n"
    "Without PROFILE, opens the mixer panel for card 0.\n"
    "With PROFILE, applies that profile to card 0 and ends without a window:\n"
    "  exit 0 applied to every control the card has, 1 profile, driver or card unusable\n"
    "  (nothing written), 2 some writes failed or no card; one line on stderr says which.\n"
    "Environment: TONEWELL_DRIVER=alsa|sim (the simulated card only when set to sim),\n"
    "TONEWELL_ALSA_DEVICE, TONEWELL_SIM_CARD.\n";

int run_window(int argc, char** argv) {
    const std::string here = tonewell::driver::executable_folder();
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
        using Entry = int (*)(int, char**);
        auto entry = reinterpret_cast<Entry>(::dlsym(module, "tonewell_window_main"));
        if (!entry) {
            last_error = path + ": no entry point";
            continue;
        }
        return entry(argc, argv);
    }
    std::fprintf(stderr, "tonewell: cannot load the window module: %s\n", last_error.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // Only the first argument counts; "--" lets it name a profile called "--help".
    std::string_view first = argc > 1 ? argv[1] : "";
    if (first == "-h" || first == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (first == "--version") {
        std::puts("tonewell " TONEWELL_VERSION);
        return 0;
    }
    if (first == "--")
        first = argc > 2 ? argv[2] : "";
    if (!first.empty()) {
        const auto applied = tonewell::profile::apply_profile_from_file(std::string(first));
        for (const std::string& note : applied.notes)
            std::fprintf(stderr, "tonewell: %s\n", note.c_str());
        if (!applied.line.empty())
            std::fprintf(stderr, "tonewell: %s\n", applied.line.c_str());
        return applied.status;
    }
    return run_window(argc, argv);
}
