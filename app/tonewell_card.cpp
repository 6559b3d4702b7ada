// tonewell-card: looks at and changes the card from outside, the way a second program
// would.  get and set go through the uniaud functions and map asks the same backend, so
// they show what Tonewell does on whichever backend TONEWELL_DRIVER selects; list shows
// the card's own elements; the rest are the simulated card's own controls.

#include "driver/backend.h"
#include "driver/mapping/control_mapping.h"
#include "driver/mapping/default_card.h"
#include "driver/mapping/element_source.h"
#include "driver/sim/amixer_listing.h"
#include "driver/sim/sim_card.h"
#include "driver/uniaud.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace tonewell::driver;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: tonewell-card COMMAND\n"
    "  list               the card's elements: numid, name, index, values\n"
    "  map                the element each of Tonewell's controls uses, or none\n"
    "  get ID CH          one channel's value, in the window's units\n"
    "  set ID CH VALUE    write one channel, in the window's units\n"
    "simulated card only (TONEWELL_DRIVER=sim):\n"
    "  reset              initial values; clears faults and journal\n"
    "  reset --from FILE  the card an 'amixer -c N contents' listing describes\n"
    "  cards N            number of cards the card reports\n"
    "  fail-writes N      the next N writes fail\n"
    "  fail-reads N       the next N reads fail\n"
    "  log [--clear]      write attempts, oldest first: SEQ ID CH VALUE RESULT\n";

int usage() {
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

bool parse(const char* text, int32_t& out) {
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && ptr == end && ptr != text;
}

std::string reason(int32_t result) {
    return std::strerror(result < 0 ? -result : result);
}

// What a failed get or set says about control `id`.
std::string failure(int32_t id, int32_t result) {
    const ControlSpec* spec = find_control(id);
    if (result == kAbsent && spec)
        return "this card has no element for " + std::string(spec->key) +
               " (tonewell-card map shows what Tonewell uses)";
    return reason(result);
}

// A card that is not there, in one line, with where else to look.
int no_card(const std::string& why) {
    std::fprintf(stderr, "tonewell-card: %s\n", why.c_str());
    if (backend_name_from_environment() == "alsa")
        std::fputs("tonewell-card: no ALSA card here; TONEWELL_DRIVER=sim uses the simulated "
                   "card\n",
                   stderr);
    return kExitFailed;
}

void print_row(uint32_t numid, const std::string& name, uint32_t index, const std::string& values) {
    std::printf("%2u  %-26s %u  %s\n", numid, name.c_str(), index, values.c_str());
}

// The elements through the backend's own control ids, for a backend that has no
// element source of its own.
int list_controls() {
    int status = 0;
    for (const ElementInfo& e : elements()) {
        std::string values;
        for (int32_t ch = 0; ch < e.channels; ++ch) {
            const int32_t v = uniaud_mixer_get_value(0, e.id, ch);
            if (ch)
                values += ',';
            if (v < 0) {
                values += "error (" + reason(v) + ")";
                status = kExitFailed;
            } else {
                values += std::to_string(v);
            }
        }
        print_row(static_cast<uint32_t>(e.id), e.name, e.index, values);
    }
    return status;
}

// What the driver had to say, as it says it: one line each.
void say_driver_messages() {
    for (const std::string& line : take_driver_messages())
        std::fprintf(stderr, "%s\n", line.c_str());
}

int list() {
    auto source = make_source_from_environment();
    if (!source) {
        if (const DriverStatus s = driver_status(); s.state != DriverState::Ready)
            return no_card(s.reason);
        return list_controls();
    }
    if (source->ensure_open() < 0)
        return no_card(source->problem());
    int status = 0;
    const std::vector<Element>& list = source->elements();
    for (std::size_t at = 0; at < list.size(); ++at) {
        const Element& e = list[at];
        int64_t raw[kMaxChannels];
        std::string values;
        if (const int err = source->read(at, std::span(raw, static_cast<std::size_t>(e.channels)));
            err < 0) {
            values = "error (" + reason(err) + ")";
            status = kExitFailed;
        } else {
            for (int32_t ch = 0; ch < e.channels; ++ch)
                values += (ch ? "," : "") + std::to_string(raw[ch]);
        }
        print_row(e.numid, e.name, e.index, values);
    }
    return status;
}

int map() {
    if (const DriverStatus s = driver_status(); s.state != DriverState::Ready)
        return no_card(s.reason);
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
            where = "numid=" + std::to_string(d.numid) + " '" + d.element + "' index " +
                    std::to_string(d.index) + ", " + std::to_string(d.min) + ".." +
                    std::to_string(d.max) + ", " + std::to_string(d.channels) +
                    (d.channels == 1 ? " channel" : " channels");
            break;
        }
        std::printf("%-15s %2d  %s\n", std::string(spec.key).c_str(), spec.id, where.c_str());
    }
    say_driver_messages(); // the overrides file's bad lines
    return 0;
}

int sim_command(std::string_view command, int argc, char** argv) {
    const std::string backend = backend_name_from_environment();
    if (backend != "sim") {
        std::fprintf(stderr,
                     "tonewell-card: '%.*s' works on the simulated card only "
                     "(TONEWELL_DRIVER is '%s'; set TONEWELL_DRIVER=sim)\n",
                     static_cast<int>(command.size()), command.data(), backend.c_str());
        return kExitFailed;
    }
    int32_t n = 0;
    const bool takes_count =
        command == "cards" || command == "fail-writes" || command == "fail-reads";
    if (takes_count && (argc != 3 || !parse(argv[2], n) || n < 0))
        return usage();
    const bool clear = command == "log" && argc == 3 && std::string_view(argv[2]) == "--clear";
    if (!takes_count && argc != 2 && !clear)
        return usage();

    std::string error;
    auto card = SimCard::open(&error);
    if (!card) {
        std::fprintf(stderr, "tonewell-card: simulated card: %s\n", error.c_str());
        return kExitFailed;
    }
    if (command == "reset")
        card->reset();
    else if (command == "cards")
        card->set_cards(n);
    else if (command == "fail-writes")
        card->fail_writes(n);
    else if (command == "fail-reads")
        card->fail_reads(n);
    else if (clear)
        card->clear_journal();
    else
        for (const JournalEntry& j : card->journal())
            std::printf("%llu %d %d %d %d\n", static_cast<unsigned long long>(j.seq), j.id,
                        j.channel, j.value, j.result);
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
// read whole leaves the card as it was.
int reset_from(const std::string& file) {
    if (backend_name_from_environment() != "sim") {
        std::fprintf(stderr, "tonewell-card: 'reset' works on the simulated card only "
                             "(set TONEWELL_DRIVER=sim)\n");
        return kExitFailed;
    }
    std::string text;
    if (const char* why = read_listing(file, text)) {
        std::fprintf(stderr, "tonewell-card: %s: cannot read: %s\n", file.c_str(), why);
        return kExitFailed;
    }
    const CardListing listing = parse_card_listing(text);
    if (!listing.ok()) {
        std::fprintf(stderr, "tonewell-card: %s:%d: %s\n", file.c_str(), listing.error_line,
                     listing.error.c_str());
        return kExitFailed;
    }
    std::string error;
    auto card = SimCard::open(&error);
    if (!card || !card->reset_to(listing.rows, &error)) {
        std::fprintf(stderr, "tonewell-card: simulated card: %s\n", error.c_str());
        return kExitFailed;
    }
    const std::string left_out = left_out_summary(listing);
    std::printf("%zu element%s%s%s\n", listing.rows.size(), listing.rows.size() == 1 ? "" : "s",
                left_out.empty() ? "" : "; ", left_out.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    const std::string_view command = argv[1];
    if (command == "-h" || command == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "list")
        return argc == 2 ? list() : usage();
    if (command == "map")
        return argc == 2 ? map() : usage();
    if (command == "get") {
        int32_t id = 0, ch = 0;
        if (argc != 4 || !parse(argv[2], id) || !parse(argv[3], ch))
            return usage();
        const int32_t v = uniaud_mixer_get_value(0, id, ch);
        say_driver_messages();
        if (v < 0) {
            std::fprintf(stderr, "tonewell-card: get %d %d: %s\n", id, ch, failure(id, v).c_str());
            return kExitFailed;
        }
        std::printf("%d\n", v);
        return 0;
    }
    if (command == "set") {
        int32_t id = 0, ch = 0, value = 0;
        if (argc != 5 || !parse(argv[2], id) || !parse(argv[3], ch) || !parse(argv[4], value))
            return usage();
        const int32_t r = uniaud_mixer_put_value(0, id, value, ch);
        say_driver_messages();
        if (r < 0) {
            std::fprintf(stderr, "tonewell-card: set %d %d %d: %s\n", id, ch, value,
                         failure(id, r).c_str());
            return kExitFailed;
        }
        return 0;
    }
    if (command == "reset" && argc == 4 && std::string_view(argv[2]) == "--from")
        return reset_from(argv[3]);
    if (command == "reset" || command == "cards" || command == "fail-writes" ||
        command == "fail-reads" || command == "log")
        return sim_command(command, argc, argv);
    return usage();
}
