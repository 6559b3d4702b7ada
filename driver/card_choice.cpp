/*
 * Settles which card to open: the command line's option first, then the environment, then the
 * remembered file, then the default device. choose_card() only decides and changes nothing;
 * use_chosen_card() installs a backend from its answer. The remembered choice comes in through
 * read_remembered_card() and parse_remembered_card(), and goes out through remembered_card_text(),
 * so the parser and that text must change together. A bad file never stops the choice: its problem
 * is handed back as text and the default device stands.
 */
#include "driver/uniaud.h"

#include "base/files.h"
#include "base/key_value.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "base/xdg.h"
#include "driver/backend.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <sys/stat.h>

namespace tonewell::driver {
namespace {

using base::folder_of;
using base::printable;

// ALSA's SNDRV_CARDS: card numbers run 0 to 31.
constexpr int kMaxCardNumber = 31;
// A card's id is at most 15 characters (the id[16] of ALSA's card info).
constexpr std::size_t kMaxCardIdLength = 15;
// How much of a card given on the command line a message shows: a card id and then
// some, never the whole of a long one.
constexpr std::size_t kMaxCardShown = 24;
// A remembered-card file is a line or two; anything much longer is not one.
constexpr std::size_t kMaxFile = 4096;

// Empty text is not a number here, so an empty card falls through to the id checks and is refused
// there.
bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string quoted(std::string_view s) {
    return "'" + printable(s) + "'";
}

// The cut is made on the raw bytes, before printable(): a text of 30 shows its first 24 and then
// "...".
std::string quoted_start(std::string_view s) {
    return s.size() <= kMaxCardShown ? quoted(s)
                                     : "'" + printable(s.substr(0, kMaxCardShown)) + "...'";
}

// Letters, digits, '_' and '-', not starting with '-', not all digits.
bool id_characters(std::string_view id) {
    // An id of digits alone would be taken for a card number by card_device(), which looks for a
    // number first.
    if (id.empty() || id.front() == '-' || all_digits(id))
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

} // namespace

std::string RememberedCard::device() const {
    switch (kind) {
    case Kind::Card:
        return "hw:" + name;
    case Kind::Device:
        return name;
    case Kind::Sim:
        break;
    }
    // The simulated card has no ALSA name; callers tell it by its kind, not by this empty text.
    return {};
}

// Empty means only that no reason is known here: ids and the simulated card are not checked, and
// the open may still fail.
std::string never_opens(const RememberedCard& card) {
    if (card.kind != RememberedCard::Kind::Device || alsa_defines_ctl(card.name))
        return {};
    return "the ALSA configuration defines no ctl." + printable(card.name);
}

bool valid_card_id(std::string_view id) {
    return id.size() <= kMaxCardIdLength && id_characters(id);
}

std::optional<std::string> card_device(std::string_view card, std::string* why) {
    if (all_digits(card)) {
        int number = 0;
        const auto [end, ec] = std::from_chars(card.data(), card.data() + card.size(), number);
        // A number too large for int fails in from_chars and gets the same message as 32. Writing
        // the number anew drops leading zeros: "007" gives "hw:7".
        if (ec == std::errc() && end == card.data() + card.size() && number <= kMaxCardNumber)
            return "hw:" + std::to_string(number);
        if (why)
            *why = "card numbers run 0 to " + std::to_string(kMaxCardNumber) + ", not " +
                   quoted_start(card);
        return std::nullopt;
    }
    if (valid_card_id(card))
        return "hw:" + std::string(card);
    // The characters are fine here, so only the length can have failed valid_card_id().
    if (why && id_characters(card))
        *why = quoted_start(card) + " is longer than a card id (" +
               std::to_string(kMaxCardIdLength) + " characters at most)";
    else if (why)
        *why = quoted_start(card) +
               " is neither a card number nor a card id (letters, digits, '_' and '-')";
    return std::nullopt;
}

std::string remembered_card_path() {
    const std::string home = base::config_home();
    return home.empty() ? std::string() : home + "/tonewell/card";
}

std::optional<RememberedCard> parse_remembered_card(std::string_view text, std::string* why) {
    const auto fail = [why](int line, std::string what) -> std::optional<RememberedCard> {
        if (why)
            *why = line > 0 ? "line " + std::to_string(line) + ": " + what : what;
        return std::nullopt;
    };
    std::optional<RememberedCard> card;
    for (const base::KeyValueLine& line : base::key_value_lines(text)) {
        const int number = line.number;
        if (!line.assigns)
            return fail(number, "not 'card = ID' or 'device = NAME'");
        const std::string_view key = line.key;
        const std::string_view value = line.value;
        // Checked before the key, so any second assignment fails, even one that repeats the first.
        if (card)
            return fail(number, "a second card; the file names one");
        if (key == "card") {
            if (!valid_card_id(value))
                return fail(number, quoted(value) + " is not a card id");
            card = RememberedCard{RememberedCard::Kind::Card, std::string(value)};
        } else if (key == "driver") {
            if (value != "sim")
                return fail(number, quoted(value) + " is not sim");
            card = RememberedCard{RememberedCard::Kind::Sim, "sim"};
        } else if (key == "device") {
            // Only the listed names pass, so the file cannot name an arbitrary ALSA device; one
            // such as "hw:1" is refused.
            if (std::find(std::begin(kNamedDevices), std::end(kNamedDevices), value) ==
                std::end(kNamedDevices))
                return fail(number, quoted(value) + " is none of pipewire, pulse, tonewell");
            card = RememberedCard{RememberedCard::Kind::Device, std::string(value)};
        } else {
            return fail(number, quoted(key) + " is not 'card', 'device' or 'driver'");
        }
    }
    if (!card)
        return fail(0, "names no card");
    return card;
}

// The name is written as it stands, unchecked: a simulated card must carry "sim", as the parser
// gives it, or the line is refused when read back.
std::string remembered_card_text(const RememberedCard& card) {
    const char* key = card.kind == RememberedCard::Kind::Card     ? "card = "
                      : card.kind == RememberedCard::Kind::Device ? "device = "
                                                                  : "driver = ";
    return std::string("# The card the Tonewell panel opens, as last chosen in its Card menu.\n") +
           key + card.name + "\n";
}

RememberedRead read_remembered_card(const std::string& path) {
    using base::SmallFile;
    RememberedRead r;
    const SmallFile file = base::read_small_file(path, kMaxFile, base::Longer::Refused);
    switch (file.status) {
    case SmallFile::Status::Ok:
        r.card = parse_remembered_card(file.text, &r.problem);
        break;
    // No file is no problem: card and problem both stay empty, and choose_card() keeps the default
    // without a message.
    case SmallFile::Status::Missing:
        break;
    default:
        r.problem = base::small_file_problem(file, kMaxFile, "a remembered-card file");
        break;
    }
    return r;
}

bool write_remembered_card(const std::string& path, const RememberedCard& card,
                           std::string* error) {
    const auto fail = [&](const std::string& why) {
        if (error)
            *error = printable(path) + ": " + why;
        return false;
    };
    // The folder may not exist before the first choice is remembered.
    if (const int err = base::make_folders(folder_of(path)); err != 0)
        return fail("cannot write: " + base::error_text(err));
    const std::string text = remembered_card_text(card);
    const base::ReplaceResult written = base::replace_file(
        path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    // fail() returns false, so a failed write fills in the error and gives false in one
    // expression.
    return written.ok || fail(written.reason);
}

std::string environment_device() {
    const char* device = std::getenv("TONEWELL_ALSA_DEVICE");
    return device && *device ? device : std::string(kDefaultDevice);
}

CardChoice choose_card(const std::optional<std::string>& option_device) {
    CardChoice c;
    if (option_device) {
        c.origin = CardOrigin::Option;
        c.device = *option_device;
        return c;
    }
    // Any other driver name ends the choice here, an unknown one too: neither TONEWELL_ALSA_DEVICE
    // nor the remembered file is looked at.
    if (backend_name_from_environment() != "alsa") {
        c.origin = CardOrigin::Environment;
        return c;
    }
    if (const char* device = std::getenv("TONEWELL_ALSA_DEVICE"); device && *device) {
        c.origin = CardOrigin::Environment;
        c.device = device;
        return c;
    }
    // Set before the file is read, so a missing path, a missing file or a bad one all leave a
    // device to open.
    c.device = kDefaultDevice;
    const std::string path = remembered_card_path();
    if (path.empty())
        return c;
    RememberedRead read = read_remembered_card(path);
    if (read.card) {
        c.origin = CardOrigin::Remembered;
        c.device = read.card->device();
        c.sim = read.card->kind == RememberedCard::Kind::Sim;
        // Moved last, since the lines above still read the card.
        c.remembered = std::move(read.card);
    } else if (!read.problem.empty()) {
        c.problem = printable(path) + ": " + read.problem + "; ignored, opening " + c.device;
    }
    return c;
}

// False for the environment's choice and for the default.
bool chosen_by_user(const CardChoice& choice) {
    return choice.origin == CardOrigin::Option || choice.origin == CardOrigin::Remembered;
}

// Replaces the current backend, so no other thread may be inside a driver call meanwhile. `sim` is
// looked at first because a remembered simulated card leaves the device empty.
void use_chosen_card(const CardChoice& choice) {
    if (choice.sim)
        use_simulated_card();
    else
        use_alsa_device(choice.device);
}

} // namespace tonewell::driver
