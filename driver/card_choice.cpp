#include "driver/card_choice.h"

#include "driver/backend.h"
#include "driver/printable.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonewell::driver {
namespace {

// ALSA's SNDRV_CARDS: card numbers run 0 to 31.
constexpr int kMaxCardNumber = 31;
// A card's id is at most 15 characters (the id[16] of ALSA's card info).
constexpr std::size_t kMaxCardIdLength = 15;
// How much of a card given on the command line a message shows: a card id and then
// some, never the whole of a long one.
constexpr std::size_t kMaxCardShown = 24;
// A remembered-card file is a line or two; anything much longer is not one.
constexpr std::size_t kMaxFile = 4096;

bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string quoted(std::string_view s) {
    return "'" + printable(s) + "'";
}

std::string quoted_start(std::string_view s) {
    return s.size() <= kMaxCardShown ? quoted(s)
                                     : "'" + printable(s.substr(0, kMaxCardShown)) + "...'";
}

// Letters, digits, '_' and '-', not starting with '-', not all digits.
bool id_characters(std::string_view id) {
    if (id.empty() || id.front() == '-' || all_digits(id))
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

std::string config_home() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return config;
    const char* home = std::getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.config";
    return {};
}

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Makes `folder` and the folders above it that are not there, each 0700.
int make_folders(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const std::string parent = folder_of(folder);
    if (parent != folder)
        if (const int err = make_folders(parent); err != 0)
            return err;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

std::string RememberedCard::device() const {
    return kind == Kind::Card ? "hw:" + name : name;
}

bool valid_card_id(std::string_view id) {
    return id.size() <= kMaxCardIdLength && id_characters(id);
}

std::optional<std::string> card_device(std::string_view card, std::string* why) {
    if (all_digits(card)) {
        int number = 0;
        const auto [end, ec] = std::from_chars(card.data(), card.data() + card.size(), number);
        if (ec == std::errc() && end == card.data() + card.size() && number <= kMaxCardNumber)
            return "hw:" + std::to_string(number);
        if (why)
            *why = "card numbers run 0 to " + std::to_string(kMaxCardNumber) + ", not " +
                   quoted_start(card);
        return std::nullopt;
    }
    if (valid_card_id(card))
        return "hw:" + std::string(card);
    if (why && id_characters(card))
        *why = quoted_start(card) + " is longer than a card id (" +
               std::to_string(kMaxCardIdLength) + " characters at most)";
    else if (why)
        *why = quoted_start(card) +
               " is neither a card number nor a card id (letters, digits, '_' and '-')";
    return std::nullopt;
}

std::string remembered_card_path() {
    const std::string home = config_home();
    return home.empty() ? std::string() : home + "/tonewell/card";
}

std::optional<RememberedCard> parse_remembered_card(std::string_view text, std::string* why) {
    const auto fail = [why](int line, std::string what) -> std::optional<RememberedCard> {
        if (why)
            *why = line > 0 ? "line " + std::to_string(line) + ": " + what : what;
        return std::nullopt;
    };
    std::optional<RememberedCard> card;
    int number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        line = trim(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return fail(number, "not 'card = ID' or 'device = NAME'");
        const std::string_view key = trim(line.substr(0, eq));
        const std::string_view value = trim(line.substr(eq + 1));
        if (card)
            return fail(number, "a second card; the file names one");
        if (key == "card") {
            if (!valid_card_id(value))
                return fail(number, quoted(value) + " is not a card id");
            card = RememberedCard{RememberedCard::Kind::Card, std::string(value)};
        } else if (key == "device") {
            if (std::find(std::begin(kNamedDevices), std::end(kNamedDevices), value) ==
                std::end(kNamedDevices))
                return fail(number, quoted(value) + " is none of pipewire, pulse, tonewell");
            card = RememberedCard{RememberedCard::Kind::Device, std::string(value)};
        } else {
            return fail(number, quoted(key) + " is not 'card' or 'device'");
        }
    }
    if (!card)
        return fail(0, "names no card");
    return card;
}

std::string remembered_card_text(const RememberedCard& card) {
    return std::string("# The card the Tonewell panel opens, as last chosen in its Card menu.\n") +
           (card.kind == RememberedCard::Kind::Card ? "card = " : "device = ") + card.name + "\n";
}

RememberedRead read_remembered_card(const std::string& path) {
    RememberedRead r;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            r.problem = std::string("cannot read: ") + std::strerror(errno);
        return r;
    }
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        r.problem = std::string("cannot read: ") + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        r.problem = "not a regular file";
    } else {
        char buffer[kMaxFile + 1];
        while (text.size() <= kMaxFile) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                r.problem = std::string("cannot read: ") + std::strerror(errno);
                break;
            }
            if (n == 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        if (r.problem.empty() && text.size() > kMaxFile)
            r.problem = "longer than " + std::to_string(kMaxFile) + " bytes, not a card";
    }
    ::close(fd);
    if (r.problem.empty())
        r.card = parse_remembered_card(text, &r.problem);
    return r;
}

bool write_remembered_card(const std::string& path, const RememberedCard& card,
                           std::string* error) {
    const auto fail = [&](int err) {
        if (error)
            *error = printable(path) + ": cannot write: " + std::strerror(err);
        return false;
    };
    const std::string folder = folder_of(path);
    if (const int err = make_folders(folder); err != 0)
        return fail(err);
    // A name of its own beside the file, so that a rename puts it in place whole.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        uint32_t random = 0;
        if (::getrandom(&random, sizeof random, 0) != sizeof random)
            random =
                static_cast<uint32_t>(::getpid()) * 2654435761u + static_cast<uint32_t>(attempt);
        temp = folder + "/.card." + std::to_string(random);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            return fail(errno);
    }
    if (fd < 0)
        return fail(EEXIST);
    const bool written = write_all(fd, remembered_card_text(card)) && ::fsync(fd) == 0;
    const int write_error = errno;
    if (::close(fd) != 0 || !written) {
        const int err = written ? errno : write_error;
        ::unlink(temp.c_str());
        return fail(err);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(err);
    }
    return true;
}

CardChoice choose_card(const std::optional<std::string>& option_device) {
    CardChoice c;
    if (option_device) {
        c.origin = CardOrigin::Option;
        c.device = *option_device;
        return c;
    }
    if (backend_name_from_environment() != "alsa") {
        c.origin = CardOrigin::Environment;
        return c;
    }
    if (const char* device = std::getenv("TONEWELL_ALSA_DEVICE"); device && *device) {
        c.origin = CardOrigin::Environment;
        c.device = device;
        return c;
    }
    c.device = "hw:0";
    const std::string path = remembered_card_path();
    if (path.empty())
        return c;
    RememberedRead read = read_remembered_card(path);
    if (read.card) {
        c.origin = CardOrigin::Remembered;
        c.device = read.card->device();
        c.remembered = std::move(read.card);
    } else if (!read.problem.empty()) {
        c.problem = printable(path) + ": " + read.problem + "; ignored, opening hw:0";
    }
    return c;
}

bool chosen_by_user(const CardChoice& choice) {
    return choice.origin == CardOrigin::Option || choice.origin == CardOrigin::Remembered;
}

} // namespace tonewell::driver
