#include "app/options.h"

#include "driver/card_choice.h"
#include "driver/printable.h"

#include <algorithm>
#include <string_view>

namespace tonewell::app {
namespace {

using driver::printable;

// Sets what an option says; false, with the reason in `error`, for a value it cannot
// take.  `flag` is how the user wrote the option ("-c", "--card").
using Apply = bool (*)(Options& o, std::string_view flag, std::string_view value,
                       std::string& error);

struct OptionRow {
    char short_name;            // 0: none
    std::string_view long_name; // empty: none
    std::string_view value;     // the value's name in --help; empty: takes none
    unsigned programs;          // Program bits
    std::string_view help;
    Apply apply;
};

constexpr unsigned kBoth =
    static_cast<unsigned>(Program::Tonewell) | static_cast<unsigned>(Program::TonewellCard);
constexpr unsigned kTonewell = static_cast<unsigned>(Program::Tonewell);

// -c and -D both say which device: one of them, as often as wanted (the last counts).
bool device_from(Options& o, char which, std::string device, std::string& error) {
    if (o.device_option != 0 && o.device_option != which) {
        error = "-c and -D both name the card; give one of them";
        return false;
    }
    o.device_option = which;
    o.device = std::move(device);
    return true;
}

bool set_device(Options& o, std::string_view flag, std::string_view value, std::string& error) {
    if (value.empty()) {
        error = "option '" + std::string(flag) + "' needs an ALSA device name, e.g. hw:1";
        return false;
    }
    return device_from(o, 'D', std::string(value), error);
}

bool set_card(Options& o, std::string_view flag, std::string_view value, std::string& error) {
    std::string why;
    const std::optional<std::string> device = driver::card_device(value, &why);
    if (!device) {
        error = std::string(flag) + ": " + why;
        return false;
    }
    return device_from(o, 'c', *device, error);
}

bool set_help(Options& o, std::string_view, std::string_view, std::string&) {
    o.help = true;
    return true;
}

bool set_version(Options& o, std::string_view, std::string_view, std::string&) {
    o.version = true;
    return true;
}

constexpr OptionRow kOptions[] = {
    {'D', "device", "NAME", kBoth, "the ALSA control device NAME: hw:1, pipewire, pulse, tonewell",
     set_device},
    {'c', "card", "CARD", kBoth, "ALSA card CARD, by its number or its id: the same as -D hw:CARD",
     set_card},
    {'h', "help", "", kBoth, "this text", set_help},
    {0, "version", "", kTonewell, "the version", set_version},
};

bool for_program(const OptionRow& row, Program program) {
    return (row.programs & static_cast<unsigned>(program)) != 0;
}

std::string_view program_name(Program program) {
    return program == Program::Tonewell ? "tonewell" : "tonewell-card";
}

} // namespace

Options parse_options(Program program, int argc, const char* const* argv) {
    Options o;
    const std::string hint =
        "; " + std::string(program_name(program)) + " --help lists the options";
    int at = 1;
    while (at < argc) {
        const std::string_view arg = argv[at];
        if (arg == "--") {
            ++at;
            break;
        }
        if (arg.size() < 2 || arg[0] != '-')
            break; // the first operand
        const bool long_form = arg[1] == '-';
        const OptionRow* row = nullptr;
        std::string_view flag = arg;
        std::optional<std::string_view> joined; // a value in the same argument
        if (long_form) {
            const std::size_t eq = arg.find('=');
            flag = arg.substr(0, eq);
            if (eq != std::string_view::npos)
                joined = arg.substr(eq + 1);
            for (const OptionRow& r : kOptions)
                if (for_program(r, program) && !r.long_name.empty() &&
                    flag.substr(2) == r.long_name)
                    row = &r;
        } else {
            flag = arg.substr(0, 2);
            if (arg.size() > 2)
                joined = arg.substr(2);
            for (const OptionRow& r : kOptions)
                if (for_program(r, program) && r.short_name == arg[1])
                    row = &r;
            if (row && row->value.empty() && joined)
                row = nullptr; // "-hx": no such option
        }
        if (!row) {
            o.error = "unknown option '" + printable(arg) + "'" + hint;
            return o;
        }
        std::string_view value;
        if (!row->value.empty()) {
            if (joined) {
                value = *joined;
            } else if (at + 1 < argc) {
                value = argv[++at];
            } else {
                o.error = "option '" + std::string(flag) + "' needs its " +
                          std::string(row->value) + hint;
                return o;
            }
        } else if (joined) {
            o.error = "option '" + std::string(flag) + "' takes no value" + hint;
            return o;
        }
        if (!row->apply(o, flag, value, o.error)) {
            o.error = printable(o.error);
            return o;
        }
        ++at;
    }
    for (; at < argc; ++at)
        o.operands.emplace_back(argv[at]);
    return o;
}

std::string options_help(Program program) {
    std::string text;
    for (const OptionRow& r : kOptions) {
        if (!for_program(r, program))
            continue;
        std::string left = "  ";
        left += r.short_name ? std::string("-") + r.short_name + ", " : std::string("    ");
        left += "--" + std::string(r.long_name);
        if (!r.value.empty())
            left += "=" + std::string(r.value);
        left.resize(std::max<std::size_t>(left.size() + 2, 22), ' ');
        text += left + std::string(r.help) + "\n";
    }
    return text;
}

} // namespace tonewell::app
