// Entry point: with a profile path, apply it to card 0 (or check the card against it)
// and end without a window; without one, load the window module and run the panel.  The
// command-line mode never loads the window module, so it maps no GUI library.

#include "driver/util.h"
#include "profile/apply.h"
#include "profile/check.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

#ifndef TONEWELL_VERSION
#define TONEWELL_VERSION "0.0.0"
#endif

namespace {

constexpr const char* kUsage =
    "usage: tonewell [PROFILE]\n"
    "       tonewell [--wait SECONDS] [--hold SECONDS] [--] PROFILE\n"
    "       tonewell [--wait SECONDS] --check [--] PROFILE\n"
    "Without PROFILE, opens the mixer panel for card 0.\n"
    "With PROFILE, applies that profile to card 0 and ends without a window:\n"
    "  exit 0 applied to every control the card has, 1 profile or driver unusable\n"
    "  (nothing written), 2 some writes failed or no card; one line on stderr says which.\n"
    "Options (before PROFILE; everything after PROFILE is ignored):\n"
    "  --wait SECONDS  wait up to SECONDS (0 to 600) for a card that is not there yet\n"
    "  --hold SECONDS  for SECONDS after the apply, write back a control it wrote when\n"
    "                  anything else moves it, 5 times at most (meant for the login)\n"
    "  --check         write nothing; print each control that differs from PROFILE;\n"
    "                  exit 0 none differs, 3 some do, 1 and 2 as for the apply\n"
    "  -h, --help      this text\n"
    "  --version       the version\n"
    "Environment: TONEWELL_DRIVER=alsa|sim (the simulated card only when set to sim),\n"
    "TONEWELL_ALSA_DEVICE, TONEWELL_SIM_CARD.\n";

// What the command line asks for.
struct Request {
    enum class Mode { Window, Apply, Check, Usage, Version, Refused };
    Mode mode = Mode::Window;
    std::string profile;
    tonewell::profile::ApplySettings settings;
    bool check = false;
    bool holds = false;  // --hold given, 0 or not
    std::string refusal; // Refused: what is wrong, for its one line
};

// "30", "2.5": seconds from 0 to 600, to the millisecond; nothing for anything else (a
// sign, an exponent, a space, a value above 600 by any fraction).
std::optional<std::chrono::milliseconds> seconds_of(std::string_view text) {
    constexpr auto npos = std::string_view::npos;
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction = dot == npos ? std::string_view{} : text.substr(dot + 1);
    const auto digits = [](std::string_view d) {
        return !d.empty() && d.find_first_not_of("0123456789") == npos;
    };
    if (!digits(whole) || (dot != npos && !digits(fraction)))
        return std::nullopt;
    // Past its leading zeros, a whole of four digits is above 600 anyway.
    const std::string_view significant =
        whole.substr(std::min(whole.find_first_not_of('0'), whole.size()));
    if (significant.size() > 3)
        return std::nullopt;
    long long ms = 0;
    for (const char c : significant)
        ms = ms * 10 + (c - '0');
    ms *= 1000;
    bool finer = false; // a digit that is not 0 past the millisecond
    for (std::size_t i = 0; i < fraction.size(); ++i) {
        const int d = fraction[i] - '0';
        if (i < 3)
            ms += d * (i == 0 ? 100 : i == 1 ? 10 : 1);
        else
            finer = finer || d != 0;
    }
    if (ms > 600'000 || (ms == 600'000 && finer))
        return std::nullopt;
    return std::chrono::milliseconds(ms);
}

// A number of seconds into `to`; why it is refused, else empty.
std::string seconds_into(std::chrono::milliseconds& to, std::string_view name,
                         std::string_view value) {
    const auto seconds = seconds_of(value);
    if (!seconds)
        return std::string(name) + ": '" + std::string(value) +
               "' is not a number of seconds from 0 to 600";
    to = *seconds;
    return {};
}

// The options, a row each: its names, whether it takes a value (--wait 30, --wait=30),
// and what it sets; it gives why it refuses the value, else empty.  -h and --version
// end the reading.
struct Option {
    std::string_view name;
    std::string_view short_name;
    bool takes_value;
    std::string (*set)(Request& r, std::string_view value);
};
constexpr Option kOptions[] = {
    {"--wait", "", true,
     [](Request& r, std::string_view v) { return seconds_into(r.settings.wait, "--wait", v); }},
    {"--hold", "", true,
     [](Request& r, std::string_view v) {
         r.holds = true;
         return seconds_into(r.settings.hold, "--hold", v);
     }},
    {"--check", "", false,
     [](Request& r, std::string_view) {
         r.check = true;
         return std::string();
     }},
    {"--help", "-h", false,
     [](Request& r, std::string_view) {
         r.mode = Request::Mode::Usage;
         return std::string();
     }},
    {"--version", "", false,
     [](Request& r, std::string_view) {
         r.mode = Request::Mode::Version;
         return std::string();
     }},
};

// Options come before the profile, and "--" ends them, so that a profile may start with
// a dash; the first argument that is not an option is the profile, and the rest is
// ignored.  An empty profile is none: the window.
Request read_command_line(int argc, char** argv) {
    Request r;
    auto refuse = [&](std::string why) {
        r.mode = Request::Mode::Refused;
        r.refusal = std::move(why);
        return r;
    };
    bool any_option = false;
    int at = 1;
    for (; at < argc; ++at) {
        const std::string_view arg = argv[at];
        if (arg == "--") {
            ++at;
            break;
        }
        if (arg.size() < 2 || arg[0] != '-')
            break;
        const std::string_view name = arg.substr(0, arg.find('='));
        const Option* option = nullptr;
        for (const Option& o : kOptions)
            if (name == o.name || (!o.short_name.empty() && arg == o.short_name))
                option = &o;
        if (!option || (!option->takes_value && name.size() < arg.size()))
            return refuse("unknown option '" + std::string(arg) + "' (see tonewell --help)");
        std::string_view value;
        if (option->takes_value && name.size() < arg.size())
            value = arg.substr(name.size() + 1);
        else if (option->takes_value && at + 1 < argc)
            value = argv[++at];
        else if (option->takes_value)
            return refuse(std::string(name) + " needs SECONDS");
        if (std::string why = option->set(r, value); !why.empty())
            return refuse(std::move(why));
        if (r.mode != Request::Mode::Window)
            return r; // --help, --version
        any_option = true;
    }
    r.profile = at < argc ? argv[at] : "";
    if (r.profile.empty())
        return any_option ? refuse("no PROFILE given (see tonewell --help)") : r;
    if (r.check && r.holds)
        return refuse("--check writes nothing, so it holds nothing: --hold goes without it");
    r.mode = r.check ? Request::Mode::Check : Request::Mode::Apply;
    return r;
}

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
    const Request request = read_command_line(argc, argv);
    switch (request.mode) {
    case Request::Mode::Usage:
        std::fputs(kUsage, stdout);
        return 0;
    case Request::Mode::Version:
        std::puts("tonewell " TONEWELL_VERSION);
        return 0;
    case Request::Mode::Refused:
        std::fprintf(stderr, "tonewell: %s\n", request.refusal.c_str());
        return tonewell::profile::kApplyUnusable;
    case Request::Mode::Apply: {
        const auto applied =
            tonewell::profile::apply_profile_from_file(request.profile, request.settings);
        if (!applied.line.empty())
            std::fprintf(stderr, "tonewell: %s\n", applied.line.c_str());
        return applied.status;
    }
    case Request::Mode::Check: {
        const auto checked =
            tonewell::profile::check_profile_from_file(request.profile, request.settings.wait);
        for (const std::string& difference : checked.differences)
            std::printf("%s\n", difference.c_str());
        std::fflush(stdout);
        if (!checked.line.empty())
            std::fprintf(stderr, "tonewell: %s\n", checked.line.c_str());
        return checked.status;
    }
    case Request::Mode::Window:
        break;
    }
    return run_window(argc, argv);
}
