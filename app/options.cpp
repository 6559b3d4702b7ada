/*
 * Turns a command line into an Options, and prints the option part of --help, from one constant
 * table. Each row of the table pairs an option's names with the programs that accept it and a
 * setter. parse_options walks the arguments from left to right, finds the row, settles where its
 * value comes from and hands that value to the setter, which stores it in Options or gives a
 * reason. The first failure ends the walk with `error` set and the fields filled only so far, so a
 * caller tests `error` before it uses anything else.
 */
#include "app/options.h"

#include "driver/uniaud.h"
#include "base/text.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <string_view>

namespace tonewell::app {
namespace {

using base::printable;

// Sets what an option says; false, with the reason in `error`, for a value it cannot
// take.  `flag` is how the user wrote the option ("-c", "--card").
using Apply = bool (*)(Options& o, std::string_view flag, std::string_view value,
                       std::string& error);

// `value` steers the parsing as well as the help: a row that names one has an argument consumed
// for it, and a row that leaves it empty refuses one. A setter whose row names a value may still
// be handed an empty one (`--device=`), so it has to judge that itself.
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
    // 0 means that neither was given yet. `-D hw:0 -D hw:1` ends with hw:1, while `-D hw:0 -c 1`
    // is refused whichever comes first.
    if (o.device_option != 0 && o.device_option != which) {
        error = "-c and -D both name the card; give one of them";
        return false;
    }
    o.device_option = which;
    o.device = std::move(device);
    return true;
}

bool set_device(Options& o, std::string_view flag, std::string_view value, std::string& error) {
    // Reached by `--device=` or by an empty next argument; the joined short form needs at least
    // one character after the letter.
    if (value.empty()) {
        error = "option '" + std::string(flag) + "' needs an ALSA device name, e.g. hw:1";
        return false;
    }
    return device_from(o, 'D', std::string(value), error);
}

bool set_card(Options& o, std::string_view flag, std::string_view value, std::string& error) {
    std::string why;
    // The card is turned into a device name here, so what reads Options later handles one form
    // only. `why` supplies the reason when there is no such name.
    const std::optional<std::string> device = driver::card_device(value, &why);
    if (!device) {
        error = std::string(flag) + ": " + why;
        return false;
    }
    return device_from(o, 'c', *device, error);
}

// "30", "2.5": seconds from 0 to 600, to the millisecond; nothing for anything else (a
// sign, an exponent, a space, a value above 600 by any fraction).
std::optional<std::chrono::milliseconds> seconds_of(std::string_view text) {
    constexpr auto npos = std::string_view::npos;
    // Without a dot, `whole` is the entire text and `fraction` is empty. An empty fraction is
    // therefore refused only when a dot was seen: "5" passes, "5." does not, and ".5" fails on its
    // empty whole.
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
    // The bound also keeps the sum below from overflowing, however long the text is: at most 999
    // seconds reach it. A whole made only of zeros leaves `significant` empty, which counts as 0.
    if (significant.size() > 3)
        return std::nullopt;
    long long ms = 0;
    for (const char c : significant)
        ms = ms * 10 + (c - '0');
    ms *= 1000;
    bool finer = false; // a digit that is not 0 past the millisecond
    for (std::size_t i = 0; i < fraction.size(); ++i) {
        // "2.5" gives 2000 + 5 * 100 = 2500 ms. Digits past the third are dropped, not rounded:
        // "0.0019" gives 1 ms and sets `finer`.
        const int d = fraction[i] - '0';
        if (i < 3)
            ms += d * (i == 0 ? 100 : i == 1 ? 10 : 1);
        else
            finer = finer || d != 0;
    }
    // `finer` matters only at the limit itself: "600.000" is accepted, while "600.0004" also comes
    // to 600000 ms and is refused.
    if (ms > 600'000 || (ms == 600'000 && finer))
        return std::nullopt;
    return std::chrono::milliseconds(ms);
}

// `to` is written only on success, so a refused value leaves the earlier duration in place.
bool seconds_into(std::chrono::milliseconds& to, std::string_view flag, std::string_view value,
                  std::string& error) {
    const auto seconds = seconds_of(value);
    if (!seconds) {
        error = std::string(flag) + ": '" + std::string(value) +
                "' is not a number of seconds from 0 to 600";
        return false;
    }
    to = *seconds;
    return true;
}

bool set_wait(Options& o, std::string_view flag, std::string_view value, std::string& error) {
    // 0 is also the default of `wait`, so this flag alone tells `--wait 0` from no --wait. main
    // needs it to refuse the option without a PROFILE.
    o.waits = true;
    return seconds_into(o.wait, flag, value, error);
}

bool set_hold(Options& o, std::string_view flag, std::string_view value, std::string& error) {
    o.holds = true;
    return seconds_into(o.hold, flag, value, error);
}

bool set_check(Options& o, std::string_view, std::string_view, std::string&) {
    o.check = true;
    return true;
}

bool set_keep(Options& o, std::string_view, std::string_view, std::string&) {
    o.keep = true;
    return true;
}

bool set_master(Options& o, std::string_view flag, std::string_view value, std::string& error) {
    // main dereferences the move it looks up for this word without testing it, so a word added
    // here must be one that profile::master_move knows too.
    if (value != "up" && value != "down" && value != "toggle") {
        error = std::string(flag) + ": '" + std::string(value) + "' is not up, down or toggle";
        return false;
    }
    o.master = std::string(value);
    return true;
}

bool set_tray(Options& o, std::string_view, std::string_view, std::string&) {
    o.tray = true;
    return true;
}

bool set_help(Options& o, std::string_view, std::string_view, std::string&) {
    o.help = true;
    return true;
}

bool set_version(Options& o, std::string_view, std::string_view, std::string&) {
    o.version = true;
    return true;
}

// The order of the rows is the order of --help. Names must be unique within a program, since the
// lookups run through the whole table and keep the last match. Every row needs a long name,
// because options_help prints "--" and the name without testing for an empty one.
constexpr OptionRow kOptions[] = {
    {'D', "device", "NAME", kBoth, "ALSA control device NAME: hw:1, pipewire, pulse, tonewell",
     set_device},
    {'c', "card", "CARD", kBoth, "ALSA card CARD, by number or id: the same as -D hw:CARD",
     set_card},
    {0, "wait", "SECONDS", kTonewell, "wait up to SECONDS (0 to 600) for a card not there yet",
     set_wait},
    {0, "hold", "SECONDS", kTonewell,
     "then for SECONDS (0 to 600) write back a control the apply wrote when something "
     "else moves it, 5 times at most (meant for the login)",
     set_hold},
    {0, "check", "", kTonewell,
     "write nothing; print each control that differs from PROFILE; exit 0 none "
     "differs, 3 some do, 1 and 2 as for the apply",
     set_check},
    {0, "keep", "", kTonewell,
     "stay; apply PROFILE again when the card comes back or the machine resumes", set_keep},
    {0, "tray", "", kTonewell,
     "without PROFILE: Master's icon in the tray, the panel hidden behind it", set_tray},
    {0, "master", "up|down|toggle", kTonewell,
     "move Master one notch up or down, or turn its switch over, and show the level on "
     "screen; no PROFILE (meant for a key binding)",
     set_master},
    {'h', "help", "", kBoth, "this text", set_help},
    {0, "version", "", kTonewell, "the version", set_version},
};

bool for_program(const OptionRow& row, Program program) {
    return (row.programs & static_cast<unsigned>(program)) != 0;
}

std::string_view program_name(Program program) {
    return program == Program::Tonewell ? "tonewell" : "tonewell-card";
}

// A word of one dash that spells a long option ("-check", "-card=1") is a long option
// mistyped, not a short one with its value joined ("-c heck"): the name it spells, or
// empty.  Any program's long names count, so that no such word ever reaches a card by
// accident.
std::string_view long_name_spelled(std::string_view arg) {
    if (arg.size() < 3 || arg[0] != '-' || arg[1] == '-')
        return {};
    // For "-card=1" the '=' is at 5, so four characters, "card", are taken. Without an '=' the
    // count is npos - 1, which substr cuts to the rest of the word.
    const std::string_view word = arg.substr(1, arg.find('=') - 1);
    for (const OptionRow& r : kOptions)
        if (!r.long_name.empty() && word == r.long_name)
            return r.long_name;
    return {};
}

} // namespace

// Neither --help nor --version ends the walk, so a mistake after them still sets `error`, and main
// reports that first.
Options parse_options(Program program, int argc, const char* const* argv) {
    Options o;
    const std::string hint =
        "; " + std::string(program_name(program)) + " --help lists the options";
    // tonewell takes options anywhere before "--", as getopt_long does; tonewell-card's
    // command ends them, since what follows is the command's own.
    const bool anywhere = program == Program::Tonewell;
    int at = 1;
    while (at < argc) {
        const std::string_view arg = argv[at];
        if (arg == "--") {
            ++at;
            break;
        }
        // The size test comes first because an empty argument has no arg[0]; such an argument is
        // an operand too. Past this point arg[1] exists.
        if (arg.size() < 2 || arg[0] != '-') {
            if (!anywhere)
                break; // the command
            o.operands.emplace_back(arg);
            ++at;
            continue;
        }
        // This has to come before the short lookup, which would take "-check" as -c with the value
        // "heck". The name is suggested only if this program has it: tonewell-card, which has no
        // --check, gives the general hint instead.
        if (const std::string_view name = long_name_spelled(arg); !name.empty()) {
            const bool has = std::any_of(std::begin(kOptions), std::end(kOptions),
                                         [&](const OptionRow& r) {
                                             return for_program(r, program) && r.long_name == name;
                                         });
            o.error = "unknown option '" + printable(arg) + "'" +
                      (has ? "; did you mean --" + std::string(name) + "?" : hint);
            return o;
        }
        const bool long_form = arg[1] == '-';
        const OptionRow* row = nullptr;
        std::string_view flag = arg;
        std::optional<std::string_view> joined; // a value in the same argument
        if (long_form) {
            // Only the first '=' splits, so a value may contain others. `--device=` leaves
            // `joined` present but empty, and the next argument is then not taken as the value.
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
            // A row without a short name holds 0, which cannot match: an argument has no NUL
            // before its end.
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
                // The next argument is the value whatever it looks like, even "--" or another
                // option. This step and the one at the loop's end together pass both arguments.
                value = argv[++at];
            } else {
                o.error = "option '" + std::string(flag) + "' needs its " +
                          std::string(row->value) + hint;
                return o;
            }
        } else if (joined) {
            // Only a long option gets here, as in `--check=1`; a short one with text joined has
            // already become an unknown option.
            o.error = "option '" + std::string(flag) + "' takes no value" + hint;
            return o;
        }
        if (!row->apply(o, flag, value, o.error)) {
            // Setters quote the user's text as it was typed; passing the whole reason through
            // printable here spares each of them from doing so.
            o.error = printable(o.error);
            return o;
        }
        ++at;
    }
    // Takes what follows "--", or tonewell-card's command and all after it, without looking for
    // options. It does nothing when the walk reached the end.
    for (; at < argc; ++at)
        o.operands.emplace_back(argv[at]);
    return o;
}

std::string ignored_operands(const Options& options) {
    if (options.operands.size() < 2)
        return {};
    // The size test above keeps this unsigned subtraction from wrapping. With operands a, b and c
    // it is 1, and the line reads "ignored 'b' and 1 more".
    const std::size_t more = options.operands.size() - 2;
    return "ignored '" + printable(options.operands[1]) + "'" +
           (more ? " and " + std::to_string(more) + " more" : std::string()) +
           ": only the first PROFILE is used";
}

std::string options_help(Program program) {
    // The option at the left, its help beside it, wrapped at a word to fit 80 columns.
    constexpr std::size_t kHelpColumn = 22, kWidth = 79;
    std::string text;
    for (const OptionRow& r : kOptions) {
        if (!for_program(r, program))
            continue;
        std::string line = "  ";
        line += r.short_name ? std::string("-") + r.short_name + ", " : std::string("    ");
        line += "--" + std::string(r.long_name);
        if (!r.value.empty())
            line += "=" + std::string(r.value);
        // At least two spaces separate the option from its help. "  -D, --device=NAME" is 19 wide
        // and is padded to 22; the --master entry is 29 wide, so its help starts after 31, and its
        // wrapped lines are indented by the same 31.
        line.resize(std::max(line.size() + 2, kHelpColumn), ' ');
        const std::size_t column = line.size();
        std::string_view help = r.help;
        while (line.size() + help.size() > kWidth) {
            const std::size_t room = kWidth - line.size();
            // A space exactly at `room` still counts, since it is dropped and the text before it
            // just fills the width.
            std::size_t cut = help.rfind(' ', room);
            // With no space inside the room, the cut moves to the first one beyond it, and that
            // line runs over.
            if (cut == std::string_view::npos || cut == 0)
                cut = help.find(' ');
            if (cut == std::string_view::npos)
                break; // one word wider than the room: it runs over
            text += line + std::string(help.substr(0, cut)) + "\n";
            // The space goes with the text before it, so each pass shortens `help` and the loop
            // ends.
            help.remove_prefix(cut + 1);
            line.assign(column, ' ');
        }
        text += line + std::string(help) + "\n";
    }
    return text;
}

} // namespace tonewell::app
