#pragma once

// A private ALSA setup for one test: HOME is the test's own folder, whose .asoundrc
// names the plugin in the build tree, and the simulated card lives in the same folder.
//
//   tonewell         the simulated card as it is
//   tonewell_varied  the same card shaped like another one (layout varied)

#include "tests/support/run_process.h"

#include <cstdlib>
#include <fstream>
#include <string>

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
           "ctl.tonewell { type tonewell }\n"
           "ctl.tonewell_varied { type tonewell layout varied }\n";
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

// The same for this process, before its first ALSA call.
inline void use_alsa_setup_here(const TempDir& dir) {
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("TONEWELL_SIM_CARD", dir.file("card").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("ALSA_CONFIG_PATH");
}

} // namespace tonewell::test
