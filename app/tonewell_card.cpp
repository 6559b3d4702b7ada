// tonewell-card: looks at and changes the card from outside, the way a second program
// would.  get and set go through the uniaud functions and map asks the same backend, so
// they show what Tonewell does on whichever backend TONEWELL_DRIVER selects; list shows
// the card's own elements; the rest are the simulated card's own controls.  Scripts
// drive it, so every failure is one line on stderr with the reason in it and status 1;
// the driver's own lines are folded in, not printed.

#include "app/options.h"
#include "base/standard_fds.h"
#include "base/text.h"
#include "driver/alsa/alsa_source.h"
#include "driver/backend.h"
#include "driver/mapping/control_mapping.h"
#include "driver/mapping/default_card.h"
#include "driver/mapping/element_source.h"
#include "driver/sim/amixer_listing.h"
#include "driver/sim/sim_card.h"
#include "driver/sim/sim_source.h"
#include "driver/uniaud.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tonewell::driver;
using namespace tonewell::base;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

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

// The ALSA device the command line or the Card menu chose, or the simulated card the
// menu chose (as TONEWELL_DRIVER=sim would); the environment's backend when none.
std::optional<std::string> g_device;
bool g_sim = false;

std::string backend_name() {
    return g_sim ? "sim" : g_device ? "alsa" : backend_name_from_environment();
}

// Every failure is one line on stderr, whatever it holds: names and paths in it are
// shown escaped.
int fail(const std::string& line, int status = kExitFailed) {
    std::fprintf(stderr, "tonewell-card: %s\n", printable(line).c_str());
    return status;
}

// A command line that is not understood: what the command takes, in one line.
int usage(std::string_view command) {
    struct Form {
        std::string_view command, form;
    };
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

bool parse(const char* text, int32_t& out) {
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && ptr == end && ptr != text;
}

std::string reason(int32_t result) {
    return std::strerror(result < 0 ? -result : result);
}

constexpr const char* kIdHint = "ids are Tonewell's control ids, see `tonewell-card map`";

// "front (control 1)"
std::string control_name(const ControlSpec& spec) {
    return std::string(spec.key) + " (control " + std::to_string(spec.id) + ")";
}

// What a failed get or set (value < 0: a get) says about control `id`.
std::string failure(int32_t id, int32_t channel, const int32_t* value, int32_t result) {
    const ControlSpec* spec = find_control(id);
    if (!spec)
        return std::to_string(id) + " is none of Tonewell's control ids; see `tonewell-card map`";
    if (result == kAbsent)
        return "this card has no element for " + std::string(spec->key) +
               " (tonewell-card map shows what Tonewell uses)";
    if (result == -EINVAL && (channel < 0 || channel >= spec->channels))
        return control_name(*spec) + " has " +
               (spec->channels == 1 ? std::string("channel 0 only") : "channels 0 and 1") + "; " +
               kIdHint;
    if (result == -EINVAL && value && (*value < 0 || *value > spec->max))
        return control_name(*spec) + " takes 0.." + std::to_string(spec->max) + "; " + kIdHint;
    return control_name(*spec) + ": " + reason(result);
}

// A card that is not there, in one line, with where else to look: the simulated card,
// unless TONEWELL_DRIVER=sim is set already and -D or -c chose ALSA over it.
int no_card(const std::string& command, const std::string& why) {
    std::string line = command + ": " + why;
    if (backend_name() == "alsa" && backend_name_from_environment() != "sim")
        line += "; no ALSA card here (TONEWELL_DRIVER=sim uses the simulated card)";
    return fail(line);
}

bool on_sim() {
    return backend_name() == "sim";
}

// What a simulated card's command says on another backend.
int not_on_sim(std::string_view command) {
    if (g_device)
        return fail("'" + std::string(command) +
                    "' works on the simulated card only, not on ALSA device '" + *g_device +
                    "' (set TONEWELL_DRIVER=sim, without -D or -c)");
    return fail("'" + std::string(command) +
                "' works on the simulated card only (TONEWELL_DRIVER is '" +
                backend_name_from_environment() + "'; set TONEWELL_DRIVER=sim)");
}

// Commands that only look at the card open the simulated card read-only, so a card
// the user may not write still shows.
void look_only() {
    if (on_sim())
        install_backend(make_mapped_backend(make_sim_source(SimCard::Access::ReadOnly)));
}

// An element's dB range follows its values, for an element that has one.
void print_row(uint32_t numid, const std::string& name, uint32_t index, const std::string& values,
               const std::string& db_range = {}) {
    std::printf("%2u  %-26s %u  %s%s%s\n", numid, printable(name).c_str(), index, values.c_str(),
                db_range.empty() ? "" : "  ", db_range.c_str());
}

// Elements whose values could not be read: the rows say so, and one line sums up.
struct ReadFailures {
    std::size_t count = 0;
    std::string first;
    void add(uint32_t numid, const std::string& name, int err) {
        if (count++ == 0)
            first = "numid " + std::to_string(numid) + " '" + name + "': " + reason(err);
    }
    int status(std::size_t total) const {
        if (count == 0)
            return 0;
        return fail("list: cannot read " + std::to_string(count) + " of " + std::to_string(total) +
                    " elements (" + first + ")");
    }
};

// The elements through the backend's own control ids, for a backend that has no
// element source of its own.
int list_controls() {
    ReadFailures failures;
    for (const ElementInfo& e : elements()) {
        std::string values;
        int32_t first_error = 0;
        for (int32_t ch = 0; ch < e.channels; ++ch) {
            const int32_t v = uniaud_mixer_get_value(0, e.id, ch);
            if (ch)
                values += ',';
            if (v < 0) {
                values += "error (" + reason(v) + ")";
                first_error = first_error ? first_error : v;
            } else {
                values += std::to_string(v);
            }
        }
        if (first_error)
            failures.add(static_cast<uint32_t>(e.id), e.name, first_error);
        print_row(static_cast<uint32_t>(e.id), e.name, e.index, values);
    }
    return failures.status(elements().size());
}

// Every element with its raw values, read by `read`.
template <class Read> int list_elements(const std::vector<Element>& list, Read read) {
    ReadFailures failures;
    for (std::size_t at = 0; at < list.size(); ++at) {
        const Element& e = list[at];
        int64_t raw[kMaxChannels];
        std::string values;
        if (const int err = read(at, std::span(raw, static_cast<std::size_t>(e.channels)));
            err < 0) {
            values = "error (" + reason(err) + ")";
            failures.add(e.numid, e.name, err);
        } else {
            for (int32_t ch = 0; ch < e.channels; ++ch)
                values += (ch ? "," : "") + std::to_string(raw[ch]);
        }
        print_row(e.numid, e.name, e.index, values, db_span_text(e.db, e.min, e.max));
    }
    return failures.status(list.size());
}

// What the driver had to say about the user's settings (the overrides file), a line
// each under this program's name.  What it said about the device is folded into the
// command's own line, or is past once the card answers.
void say_driver_messages() {
    for (const DriverMessage& m : take_driver_messages())
        if (m.about == DriverMessage::About::Settings)
            std::fprintf(stderr, "tonewell-card: %s\n", printable(m.text).c_str());
}

int list() {
    if (on_sim()) {
        std::string error;
        auto card = SimCard::open(&error, SimCard::Missing::Create, SimCard::Access::ReadOnly);
        if (!card)
            return fail("list: simulated card: " + error);
        return list_elements(card->elements(), [&](std::size_t at, std::span<int64_t> values) {
            return card->read(at, values);
        });
    }
    auto source = g_device ? make_alsa_source(*g_device) : make_source_from_environment();
    if (!source) {
        if (const DriverStatus s = driver_status(); s.state != DriverState::Ready)
            return no_card("list", s.reason);
        return list_controls();
    }
    if (source->ensure_open() < 0)
        return no_card("list", source->problem());
    return list_elements(source->elements(), [&](std::size_t at, std::span<int64_t> values) {
        return source->read(at, values);
    });
}

// The card must answer before a control is looked at; the overrides file's bad lines
// are said once, when the mapping reads it.
bool card_ready(const std::string& command, int& status) {
    if (const DriverStatus s = driver_status(); s.state != DriverState::Ready) {
        take_driver_messages(); // folded into the one line
        status = no_card(command, s.reason);
        return false;
    }
    describe_control(mapped_controls().front().id);
    say_driver_messages();
    return true;
}

int map() {
    look_only();
    int status = 0;
    if (!card_ready("map", status))
        return status;
    for (const ControlSpec& spec : mapped_controls()) {
        const ControlDescription d = describe_control(spec.id);
        std::string where;
        switch (d.state) {
        case ControlDescription::State::Unknown:
            where = "unknown";
            break;
        case ControlDescription::State::Absent:
            where = "none";
            break;
        case ControlDescription::State::Present:
            where = "numid=" + std::to_string(d.numid) + " '" + printable(d.element) + "' index " +
                    std::to_string(d.index) + ", " + std::to_string(d.min) + ".." +
                    std::to_string(d.max) + ", " + std::to_string(d.channels) +
                    (d.channels == 1 ? " channel" : " channels");
            if (const std::string db = db_range_text(d); !db.empty())
                where += ", " + db;
            break;
        }
        std::printf("%-15s %2d  %s\n", std::string(spec.key).c_str(), spec.id, where.c_str());
    }
    return 0;
}

int get(int32_t id, int32_t ch) {
    look_only();
    const std::string command = "get " + std::to_string(id) + " " + std::to_string(ch);
    int status = 0;
    if (!card_ready(command, status))
        return status;
    const int32_t v = uniaud_mixer_get_value(0, id, ch);
    if (v < 0)
        return fail(command + ": " + failure(id, ch, nullptr, v));
    std::printf("%d\n", v);
    return 0;
}

int set(int32_t id, int32_t ch, int32_t value) {
    const std::string command =
        "set " + std::to_string(id) + " " + std::to_string(ch) + " " + std::to_string(value);
    int status = 0;
    if (!card_ready(command, status))
        return status;
    const int32_t r = uniaud_mixer_put_value(0, id, value, ch);
    if (r < 0)
        return fail(command + ": " + failure(id, ch, &value, r));
    return 0;
}

int sim_command(std::string_view command, int argc, char** argv) {
    if (!on_sim())
        return not_on_sim(command);
    int32_t n = 0;
    const bool takes_count =
        command == "cards" || command == "fail-writes" || command == "fail-reads";
    if (takes_count && (argc != 3 || !parse(argv[2], n) || n < 0))
        return usage(command);
    const bool clear = command == "log" && argc == 3 && std::string_view(argv[2]) == "--clear";
    if (!takes_count && argc != 2 && !clear)
        return usage(command);

    const std::string what(command);
    std::string error;
    auto card = SimCard::open(&error);
    if (!card)
        return fail(what + ": simulated card: " + error);
    const auto changed = [&](int r) {
        return r == 0 ? 0 : fail(what + ": simulated card: " + card->path() + ": " + reason(r));
    };
    if (command == "reset")
        return card->reset(&error) ? 0 : fail("reset: simulated card: " + error);
    if (command == "cards")
        return changed(card->set_cards(n));
    if (command == "fail-writes")
        return changed(card->fail_writes(n));
    if (command == "fail-reads")
        return changed(card->fail_reads(n));
    if (clear)
        return changed(card->clear_journal());
    std::vector<JournalEntry> journal;
    if (const int r = card->read_journal(journal); r < 0)
        return changed(r);
    for (const JournalEntry& j : journal)
        std::printf("%llu %d %d %d %d\n", static_cast<unsigned long long>(j.seq), j.id, j.channel,
                    j.value, j.result);
    return 0;
}

// The whole file into text, or why not.  A pipe will do (amixer's output straight in).
const char* read_listing(const std::string& file, std::string& text) {
    constexpr std::size_t kMaxListing = 16 << 20;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::strerror(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return "a folder";
    }
    char buffer[65536];
    while (text.size() <= kMaxListing) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return std::strerror(e);
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text.size() > kMaxListing ? "longer than 16 MiB" : nullptr;
}

// The card a listing describes, in place of the current one; a listing that cannot be
// read whole, or that leaves out every element, leaves the card as it was.
int reset_from(const std::string& file) {
    if (!on_sim())
        return not_on_sim("reset");
    std::string text;
    if (const char* why = read_listing(file, text))
        return fail(file + ": cannot read: " + why);
    const CardListing listing = parse_card_listing(text);
    if (!listing.ok())
        return fail(file + ":" + std::to_string(listing.error_line) + ": " + listing.error);
    if (listing.rows.empty())
        return fail(file + ": the simulated card can hold none of its elements: " +
                    left_out_summary(listing) + "; the card stays as it was");
    std::string error;
    auto card = SimCard::open(&error);
    if (!card || !card->reset_to(listing.rows, &error))
        return fail("reset --from: simulated card: " + error);
    const std::string left_out = left_out_summary(listing);
    std::printf("%zu element%s%s%s\n", listing.rows.size(), listing.rows.size() == 1 ? "" : "s",
                left_out.empty() ? "" : "; ", left_out.c_str());
    return 0;
}

int run_command(int argc, char** argv) {
    if (argc < 2)
        return usage("");
    const std::string_view command = argv[1];
    if (command == "list")
        return argc == 2 ? list() : usage(command);
    if (command == "map")
        return argc == 2 ? map() : usage(command);
    if (command == "get") {
        int32_t id = 0, ch = 0;
        if (argc != 4 || !parse(argv[2], id) || !parse(argv[3], ch))
            return usage(command);
        return get(id, ch);
    }
    if (command == "set") {
        int32_t id = 0, ch = 0, value = 0;
        if (argc != 5 || !parse(argv[2], id) || !parse(argv[3], ch) || !parse(argv[4], value))
            return usage(command);
        return set(id, ch, value);
    }
    if (command == "reset" && argc == 4 && std::string_view(argv[2]) == "--from")
        return reset_from(argv[3]);
    if (command == "reset" || command == "cards" || command == "fail-writes" ||
        command == "fail-reads" || command == "log")
        return sim_command(command, argc, argv);
    return usage(command);
}

// The options, then the command with its arguments as they come.
int run(int argc, char** argv) {
    using tonewell::app::Program;
    const tonewell::app::Options options =
        tonewell::app::parse_options(Program::TonewellCard, argc, argv);
    if (!options.error.empty())
        return fail(options.error + "; usage: tonewell-card [OPTION]... COMMAND", kExitUsage);
    if (options.help) {
        std::fputs(kUsage, stdout);
        std::fputs(tonewell::app::options_help(Program::TonewellCard).c_str(), stdout);
        std::fputs(kCardHelp, stdout);
        return 0;
    }
    const CardChoice card = choose_card(options.device);
    if (!card.problem.empty())
        std::fprintf(stderr, "tonewell-card: %s\n", printable(card.problem).c_str());
    if (chosen_by_user(card)) {
        if (card.sim)
            g_sim = true;
        else
            g_device = card.device;
        use_chosen_card(card);
    }
    std::vector<std::string> operands = options.operands;
    operands.insert(operands.begin(), argv[0]);
    std::vector<char*> args;
    for (std::string& operand : operands)
        args.push_back(operand.data());
    args.push_back(nullptr);
    return run_command(static_cast<int>(operands.size()), args.data());
}

} // namespace

int main(int argc, char** argv) {
    // Before the card is opened: it must not take the number of a closed stdout or stderr.
    if (!tonewell::base::open_closed_standard_fds())
        return 1;
    const int status = run(argc, argv);
    // What was printed must have reached its reader (a full disk, a closed pipe).
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return status != 0 ? status
                           : fail(std::string("cannot write the output: ") + std::strerror(errno));
    return status;
}
