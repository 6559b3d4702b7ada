#pragma once

// A private ALSA setup for one test: HOME is the test's own folder, whose .asoundrc
// names the plugin in the build tree as the device "tonewell", and the simulated card
// lives in the same folder.  A card of another shape is made from a listing
// (driver/sim/amixer_listing.h, or tonewell-card reset --from): tests/data/cards/ has real cards'
// and varied.txt, the default card's controls shaped the way other cards are.

#include "driver/sim/sim_card.h"
#include "tests/support/run_process.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tonewell::test {

// Where the build put things, from CMake; the environment may override each.
#ifndef TONEWELL_ALSA_PLUGIN
#define TONEWELL_ALSA_PLUGIN ""
#endif
#ifndef TONEWELL_AMIXER
#define TONEWELL_AMIXER ""
#endif
#ifndef TONEWELL_SANITIZE
#define TONEWELL_SANITIZE ""
#endif
#ifndef TONEWELL_SANITIZER_PRELOAD
#define TONEWELL_SANITIZER_PRELOAD ""
#endif

inline std::string setting(const char* name, const char* built_in) {
    const char* v = std::getenv(name);
    return v && *v ? v : built_in;
}

inline std::string plugin_path() {
    return setting("TONEWELL_ALSA_PLUGIN", TONEWELL_ALSA_PLUGIN);
}
inline std::string amixer_path() {
    return setting("TONEWELL_AMIXER", TONEWELL_AMIXER);
}
inline std::string sanitize_mode() {
    return TONEWELL_SANITIZE;
}
inline std::string sanitizer_preload() {
    return setting("TONEWELL_SANITIZER_PRELOAD", TONEWELL_SANITIZER_PRELOAD);
}

inline std::string asoundrc_text() {
    return "ctl_type.tonewell { lib \"" + plugin_path() +
           "\" }\n"
           "ctl.tonewell { type tonewell }\n";
}

// A listing of tests/data/cards/, e.g. "varied.txt".
inline std::string card_listing_path(const std::string& name) {
#ifdef TONEWELL_SOURCE_DIR
    return std::string(TONEWELL_SOURCE_DIR) + "/tests/data/cards/" + name;
#else
    return "tests/data/cards/" + name;
#endif
}

// The names of the listings in tests/data/cards/, sorted.
inline std::vector<std::string> card_listings() {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(card_listing_path("").c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
                out.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Environment for a child process that uses the setup in dir.
inline ProcessOptions alsa_options(const TempDir& dir) {
    ProcessOptions o;
    o.env = {{"HOME", dir.path()}, {"TONEWELL_SIM_CARD", dir.file("card")}};
    o.unset_env = {"XDG_CONFIG_HOME", "ALSA_CONFIG_PATH", "TONEWELL_ALSA_DEVICE"};
    return o;
}

// The same for an ALSA program no one here instrumented (amixer, alsamixer): a sanitized
// plugin needs the sanitizer runtime loaded into it first.
inline ProcessOptions alsa_client_options(const TempDir& dir) {
    ProcessOptions o = alsa_options(dir);
    if (const std::string preload = sanitizer_preload(); !preload.empty()) {
        o.env["LD_PRELOAD"] = preload;
        o.env["ASAN_OPTIONS"] = "detect_leaks=0";
    }
    return o;
}

// The same for this process, before its first ALSA call.
inline void use_alsa_setup_here(const TempDir& dir) {
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("TONEWELL_SIM_CARD", dir.file("card").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("ALSA_CONFIG_PATH");
}

// This process on the setup in dir, written now (before its first ALSA call), with the
// simulated card there opened; nullptr and the reason when the card cannot be.
inline std::unique_ptr<driver::SimCard> alsa_setup_here_with_card(const TempDir& dir,
                                                                  std::string* error) {
    write_file(dir.file(".asoundrc"), asoundrc_text());
    use_alsa_setup_here(dir);
    return driver::SimCard::open_path(dir.file("card"), error);
}

} // namespace tonewell::test
