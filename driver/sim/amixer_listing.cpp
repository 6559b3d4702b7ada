/*
 * Turns the text of an 'amixer contents' listing into the rows of a simulated card, or into one
 * error with a line number. Lines are taken in order: a numid line closes the element before it
 * and opens the next, and the lines below it fill that element in. An element the card cannot hold
 * is followed to its end, and then just its reason is kept. Duplicates are dropped and the rows
 * put in order after the last line, so an error, which returns before that, comes with no rows.
 */
#include "driver/sim/amixer_listing.h"

#include "base/files.h"
#include "base/text.h"
#include "driver/sim/sim_card.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <tuple>

namespace tonewell::driver {

using base::fits32;
using base::printable;
using base::trim;
namespace {

// amixer prints a numid line, a type line, the items of an enumerated element, the
// values, and maybe TLV lines ("| dBscale...", "| container", "| chmap...").
//   numid=21,iface=MIXER,name='PCM Playback Volume',index=1,device=2
//     ; type=INTEGER,access=rw---R--,values=2,min=0,max=87,step=0
//     ; Item #0 'Mic'
//     : values=56,56
//     | dBminmax-min=-65.25dB,max=0.00dB
// A dB range prints its stretches on lines of their own, each with its law below:
//     | dBrange-
//       rangemin=0,,rangemax=4
//         | dBscale-min=-30.00dB,step=3.00dB,mute=1
// An integer element keeps its first dB item, as libasound does; other TLV lines, and a
// dB item amixer could only print as raw words ("dBscale-0x...,"), say nothing of dB.

struct Failure {
    // Counted from 1. A fault seen when an element ends names its numid line or the line that
    // ended it.
    int32_t line;
    std::string reason;
};

// substr stops at the end of s, so a text shorter than the prefix compares unequal and nothing
// past it is read.
bool starts(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// A number the text holds, or why not: a word that is no number, or a number too
// large for its field (an index above 32 bits), which is said as such.
enum class Parsed { Ok, NotANumber, OutOfRange };

// On failure out keeps what it held, as from_chars writes it on success alone. An unsigned T takes
// no sign, so "-1" is NotANumber there.
template <class T> Parsed parse_number(std::string_view s, T& out) {
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // Tested before the range: from_chars moves ptr past the digits even when they overflow, so
    // 99999999999x is a word that is no number, while 99999999999 alone is one too large.
    if (s.empty() || ptr != s.data() + s.size())
        return Parsed::NotANumber;
    if (ec == std::errc::result_out_of_range)
        return Parsed::OutOfRange;
    return ec == std::errc() ? Parsed::Ok : Parsed::NotANumber;
}

// Both failures become nullopt. A caller that wants to name an overflow asks numeral() about the
// same text afterwards.
template <class T> std::optional<T> number(std::string_view s) {
    T v{};
    if (parse_number(s, v) != Parsed::Ok)
        return std::nullopt;
    return v;
}

// Digits with an optional sign: what amixer prints for a number of any size.
bool numeral(std::string_view s) {
    if (!s.empty() && s.front() == '-')
        s.remove_prefix(1);
    // all_of holds for an empty range, so without the first test a lone "-" would pass as a
    // numeral.
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

template <class T> std::string range_of() {
    return std::to_string(std::numeric_limits<T>::min()) + " to " +
           std::to_string(std::numeric_limits<T>::max());
}

// "index 4294967296 is out of range (0 to 4294967295)", for a numeral that does not fit T.
template <class T> std::string out_of_range(std::string_view what, std::string_view numeral) {
    // A numeral in the text can run to any length; the message quotes 40 characters of it at most.
    constexpr std::size_t kMax = 40;
    return std::string(what) + " " + std::string(numeral.substr(0, kMax)) +
           (numeral.size() > kMax ? "..." : "") + " is out of range (" + range_of<T>() + ")";
}

// For error messages: what the text said, cut short.
std::string shown(std::string_view s) {
    constexpr std::size_t kMax = 40;
    return "'" + printable(s.substr(0, kMax)) + (s.size() > kMax ? "...'" : "'");
}

// One element from its numid line until choose() makes a row of it. The flags typed and has_values
// hold its lines to their order: type, then items, then values.
struct Pending {
    int32_t line = 0;
    uint32_t numid = 0;
    std::string name;
    uint32_t index = 0, device = 0, subdevice = 0;
    std::string why_left_out; // empty: kept so far
    bool typed = false;
    ElementKind kind = ElementKind::Integer;
    // 64 bits, since the text may claim any count. One above kMaxChannels leaves the element out,
    // so the cast to 32 bits in choose() meets small numbers.
    int64_t channels = 0;
    int64_t min = 0, max = 0, step = 0;
    // The count the type line promised, which item_names must reach before the values line. It
    // stays 0 for the other kinds, whose item_names stay empty too.
    int64_t items = 0;
    std::vector<std::string> item_names;
    bool has_values = false;
    std::vector<int64_t> values;
    DbScale db;
    bool db_found = false;         // its first dB item was read (or was unreadable)
    bool range_open = false;       // inside a "dBrange-" item
    bool range_unreadable = false; // a stretch's law amixer printed as raw words
    std::optional<std::pair<int64_t, int64_t>> stretch; // a "rangemin=" line awaiting its law

    std::string what() const { return "'" + printable(name) + "'"; }
};

// Good for one run: the element being read, the kept ones and the totals are members that run()
// does not clear.
class Parser {
  public:
    CardListing run(std::string_view text) {
        CardListing out;
        if (auto failure = read_all(text)) {
            out.error_line = failure->line;
            out.error = failure->reason;
            return out;
        }
        choose(out);
        return out;
    }

  private:
    std::optional<Failure> read_all(std::string_view text) {
        int32_t line_no = 0;
        while (!text.empty()) {
            // A last line without a newline is still read, and a newline at the very end starts no
            // further line: "a\nb" and "a\nb\n" both count two.
            const std::size_t end = text.find('\n');
            const std::string_view raw = text.substr(0, end);
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            ++line_no;
            // A NUL would cut a name short wherever it is later read as a C string, so the text is
            // refused at the line that holds one.
            if (raw.find('\0') != std::string_view::npos)
                return Failure{line_no, "not text (a NUL byte)"};
            if (auto failure = line(line_no, raw))
                return failure;
        }
        // An empty text has read no line, but error_line 0 means no error, hence at least 1.
        if (!seen_numid_)
            return Failure{std::max(line_no, 1), "no element ('numid=' line): not an 'amixer "
                                                 "contents' listing"};
        // No numid line follows the last element to close it, so the end of the text does.
        return finish(line_no);
    }

    std::optional<Failure> line(int32_t no, std::string_view raw) {
        const std::string_view s = trim(raw);
        if (s.empty() || s.front() == '#')
            return std::nullopt;
        if (starts(s, "numid=")) {
            if (auto failure = finish(no))
                return failure;
            seen_numid_ = true;
            return numid_line(no, s);
        }
        // The cases below, and the methods they call, use *current_ without asking, so this test
        // has to come before them.
        if (!current_)
            return Failure{no, "expected a 'numid=' line, found " + shown(s)};
        // In an open range with no stretch waiting, a line is the next stretch, raw words, or the
        // end of the range. When a stretch does wait, the line goes on to the cases below, where
        // tlv_line() takes its law.
        if (current_->range_open && !current_->stretch) {
            if (starts(s, "rangemin="))
                return stretch_line(no, s);
            // db_found stays set, so a later dB item does not step in for the one that could not
            // be read.
            if (starts(s, "0x")) { // a range amixer could not read: no dB
                current_->range_open = false;
                current_->db = {};
                return std::nullopt;
            }
            // The line that ends a range is not part of it: it is still handled below like any
            // other.
            if (auto failure = close_range(no))
                return failure;
        }
        if (s.front() == '|')
            return tlv_line(no, s);
        if (s.front() == ';') {
            const std::string_view rest = trim(s.substr(1));
            if (starts(rest, "type="))
                return type_line(no, rest);
            // The 6 characters of "Item #" come off, so item_line() gets "0 'Mic'".
            if (starts(rest, "Item #"))
                return item_line(no, rest.substr(6));
        } else if (s.front() == ':') {
            const std::string_view rest = trim(s.substr(1));
            if (starts(rest, "values="))
                return values_line(no, rest.substr(7));
        }
        return Failure{no, "not a line of 'amixer contents': " + shown(s)};
    }

    // numid=N,iface=X,name='NAME'[,index=N][,device=N][,subdevice=N]; the name may hold
    // quotes and commas, so what follows it is taken off the end.
    std::optional<Failure> numid_line(int32_t no, std::string_view s) {
        Pending p;
        p.line = no;
        s.remove_prefix(6);
        const std::size_t comma = s.find(',');
        const std::string_view numid = s.substr(0, comma);
        // The numeral test picks the message: 4294967296 is told its range, while a word, or a
        // numeral with a minus sign, is a bad numid.
        if (numeral(numid) && parse_number(numid, p.numid) == Parsed::OutOfRange)
            return Failure{no, out_of_range<uint32_t>("numid", numid)};
        if (parse_number(numid, p.numid) != Parsed::Ok || comma == std::string_view::npos)
            return Failure{no, "bad numid"};
        s.remove_prefix(comma + 1);
        if (!starts(s, "iface="))
            return Failure{no, "expected 'iface=' after the numid"};
        s.remove_prefix(6);
        // The first match ends the iface, so a name that itself holds ",name='" stays whole.
        const std::size_t name_at = s.find(",name='");
        if (name_at == std::string_view::npos || name_at == 0)
            return Failure{no, "expected an iface and a quoted name"};
        const std::string_view iface = s.substr(0, name_at);
        s.remove_prefix(name_at + 7);
        // Taken in the reverse of the printed order, because a key's text must be a numeral that
        // runs to the end of s. From PCM',index=1,device=2 the device 2 is cut first, then index 1
        // is last and is cut, which leaves PCM' for the name.
        for (auto [key, field] :
             {std::pair{",subdevice=", &p.subdevice}, std::pair{",device=", &p.device},
              std::pair{",index=", &p.index}}) {
            const std::size_t at = s.rfind(key);
            if (at == std::string_view::npos)
                continue;
            const std::string_view key_name(key);
            const std::string_view text = s.substr(at + key_name.size());
            if (!numeral(text))
                continue; // part of the name
            // The text is a numeral, so what fails here is above 32 bits or below zero, and the
            // range message fits both.
            if (parse_number(text, *field) != Parsed::Ok)
                return Failure{
                    // Takes the comma and the '=' off the key: ",index=" has 7 characters, and the
                    // 5 from position 1 are "index".
                    no, out_of_range<uint32_t>(key_name.substr(1, key_name.size() - 2), text)};
            s = s.substr(0, at);
        }
        // What is left must end in the name's own closing quote; quotes before it belong to the
        // name.
        if (s.empty() || s.back() != '\'')
            return Failure{no, "the name has no closing quote"};
        p.name = std::string(s.substr(0, s.size() - 1));
        if (p.name.size() > kMaxNameLength)
            return Failure{no, "name longer than " + std::to_string(kMaxNameLength) + " bytes"};
        // An element left out still becomes current_, so the lines below it have an owner and its
        // type line is still checked.
        if (iface != "MIXER")
            p.why_left_out = "not MIXER";
        else if (p.name.empty())
            p.why_left_out = "no name"; // no program could name it
        current_ = std::move(p);
        return std::nullopt;
    }

    // type=T,access=A,values=N[,min=A,max=B,step=S][,items=N]
    std::optional<Failure> type_line(int32_t no, std::string_view s) {
        Pending& p = *current_;
        if (p.typed)
            return Failure{no, p.what() + ": a second type line"};
        p.typed = true;
        std::string_view type;
        // Optional, so a field that is missing differs from one that says 0: an integer needs min
        // and max, but may go without a step.
        std::optional<int64_t> values, min, max, step, items;
        while (!s.empty()) {
            const std::size_t comma = s.find(',');
            const std::string_view field = s.substr(0, comma);
            s.remove_prefix(comma == std::string_view::npos ? s.size() : comma + 1);
            const std::size_t eq = field.find('=');
            if (eq == std::string_view::npos)
                return Failure{no, "expected key=value, found " + shown(field)};
            const std::string_view key = field.substr(0, eq), value = field.substr(eq + 1);
            // A key not listed here, such as access, gets no target and is passed over.
            std::optional<int64_t>* target = key == "values"  ? &values
                                             : key == "min"   ? &min
                                             : key == "max"   ? &max
                                             : key == "step"  ? &step
                                             : key == "items" ? &items
                                                              : nullptr;
            if (key == "type") {
                type = value;
            } else if (target) {
                int64_t v = 0;
                const Parsed parsed = parse_number(value, v);
                if (parsed == Parsed::OutOfRange && numeral(value))
                    return Failure{no, p.what() + ": " + out_of_range<int64_t>(key, value)};
                if (parsed != Parsed::Ok)
                    return Failure{no, "bad number in " + shown(field)};
                *target = v;
            }
        }
        if (!values || *values < 1)
            return Failure{no, p.what() + ": no channel count (values=N)"};
        p.channels = *values;
        if (type == "INTEGER") {
            p.kind = ElementKind::Integer;
            if (!min || !max)
                return Failure{no, p.what() + ": an integer without min and max"};
            if (*min > *max)
                return Failure{no, p.what() + ": min above max"};
            p.min = *min;
            p.max = *max;
            // Without a step field the step is 0.
            p.step = step.value_or(0);
            if (p.step < 0)
                return Failure{no, p.what() + ": a negative step"};
            // Left out, not refused: the text is sound, but a card keeps min, max and step in 32
            // bits.
            if (!fits32(p.min) || !fits32(p.max) || !fits32(p.step))
                left_out(p, "range beyond 32 bits");
        } else if (type == "BOOLEAN") {
            p.kind = ElementKind::Boolean;
            // min keeps its 0, so a switch has the range 0 to 1 that card_row_problem() asks for.
            p.max = 1;
        } else if (type == "ENUMERATED") {
            p.kind = ElementKind::Enumerated;
            // Bounded here, before items is used, so that item_line() cannot gather names past
            // kMaxItems for one element.
            if (!items || *items < 1 || *items > static_cast<int64_t>(kMaxItems))
                return Failure{no, p.what() + ": an enumerated element needs items=1 to " +
                                       std::to_string(kMaxItems)};
            p.items = *items;
            // Values of an enumerated element are item numbers from 0: items=3 gives the range 0
            // to 2.
            p.max = p.items - 1;
        } else if (type == "BYTES" || type == "IEC958" || type == "INTEGER64" || type == "NONE") {
            left_out(p, std::string(type));
        } else {
            return Failure{no, p.what() + ": unknown type " + shown(type)};
        }
        // Comes after the kind, and left_out() keeps the first reason, so a BYTES element with too
        // many channels is reported as BYTES.
        if (p.channels > kMaxChannels)
            left_out(p, "more than " + std::to_string(kMaxChannels) + " channels");
        return std::nullopt;
    }

    // Item #N 'NAME'
    std::optional<Failure> item_line(int32_t no, std::string_view s) {
        Pending& p = *current_;
        if (!p.typed)
            return Failure{no, p.what() + ": an item before the type line"};
        // Items of an element already left out are not read, whatever they say.
        if (!p.why_left_out.empty())
            return std::nullopt;
        if (p.kind != ElementKind::Enumerated)
            return Failure{no, p.what() + ": an item of an element that is not enumerated"};
        if (p.has_values)
            return Failure{no, p.what() + ": an item after the values"};
        const std::size_t space = s.find(' ');
        const std::string_view item = s.substr(0, space);
        const auto n = number<int64_t>(item);
        if (!n && numeral(item))
            return Failure{no, p.what() + ": " + out_of_range<int64_t>("item number", item)};
        if (!n || space == std::string_view::npos)
            return Failure{no, p.what() + ": bad item number"};
        // The names so far give the one number that may come next: after #0 and #1 it is #2. So a
        // gap, a repeat or an item past the promised count stops here, and an item's number is its
        // place in item_names.
        if (*n != static_cast<int64_t>(p.item_names.size()) || *n >= p.items)
            return Failure{no, p.what() + ": item #" + std::to_string(*n) + " out of order"};
        const std::string_view name = s.substr(space + 1);
        // The length is tested first because a single quote mark would be both the front and the
        // back.
        if (name.size() < 2 || name.front() != '\'' || name.back() != '\'')
            return Failure{no, p.what() + ": an item name not in quotes"};
        if (name.size() - 2 > kMaxItemLength)
            return Failure{no, p.what() + ": item name longer than " +
                                   std::to_string(kMaxItemLength) + " bytes"};
        p.item_names.emplace_back(name.substr(1, name.size() - 2));
        return std::nullopt;
    }

    std::optional<Failure> values_line(int32_t no, std::string_view s) {
        Pending& p = *current_;
        if (!p.typed)
            return Failure{no, p.what() + ": values before the type line"};
        if (p.has_values)
            return Failure{no, p.what() + ": a second values line"};
        // Set before the return for elements left out, so that a second values line is caught for
        // them too.
        p.has_values = true;
        if (!p.why_left_out.empty())
            return std::nullopt;
        // For an integer or a switch both sides are 0 and the test passes.
        if (static_cast<int64_t>(p.item_names.size()) != p.items)
            return Failure{no, p.what() + ": " + std::to_string(p.item_names.size()) + " of " +
                                   std::to_string(p.items) + " items listed"};
        // The body runs at least once and a comma demands another token, so "values=" and
        // "values=56," both end in an empty token, which is a bad value.
        while (true) {
            const std::size_t comma = s.find(',');
            const std::string_view token = s.substr(0, comma);
            // Tested before the token is read, so values cannot grow past the channel count,
            // however long the line is.
            if (static_cast<int64_t>(p.values.size()) == p.channels)
                return Failure{no, p.what() + ": more values than its " +
                                       std::to_string(p.channels) + " channels"};
            std::optional<int64_t> v;
            if (token == "?")
                v = p.min;
            else if (p.kind == ElementKind::Boolean)
                v = token == "on"    ? std::optional<int64_t>(1)
                    : token == "off" ? std::optional<int64_t>(0)
                                     : std::nullopt;
            else
                v = number<int64_t>(token);
            // A level above the top (a sound server's 150%) is kept as the card has it.
            if (p.kind != ElementKind::Boolean && numeral(token) && (!v || !fits32(*v)))
                return Failure{no, p.what() + ": " + out_of_range<int32_t>("value", token)};
            // An enumerated value is a place in item_names and must lie inside it. An integer is
            // not held to min and max here, just to 32 bits above.
            if (!v || (p.kind == ElementKind::Enumerated && (*v < 0 || *v >= p.items)))
                return Failure{no, p.what() + ": bad value " + shown(token)};
            p.values.push_back(*v);
            if (comma == std::string_view::npos)
                break;
            s.remove_prefix(comma + 1);
        }
        // Too many values stopped inside the loop, so this one catches too few.
        if (static_cast<int64_t>(p.values.size()) != p.channels)
            return Failure{no, p.what() + ": " + std::to_string(p.values.size()) + " values for " +
                                   std::to_string(p.channels) + " channels"};
        return std::nullopt;
    }

    // "-58.50dB" as centi-dB.  Old amixer versions print a negative level as its 32-bit
    // pattern taken unsigned, -58.50dB as 42949614.46dB: read as the negative it was.
    static std::optional<int32_t> level(std::string_view s) {
        if (s.size() < 2 || s.substr(s.size() - 2) != "dB")
            return std::nullopt;
        s.remove_suffix(2);
        // The sign comes off first and goes back on the sum: in -0.50dB the whole part is 0 and
        // could not carry it.
        const bool negative = !s.empty() && s.front() == '-';
        if (negative)
            s.remove_prefix(1);
        const std::size_t dot = s.find('.');
        // Wants 1 to 8 digits, a dot and two digits. A second dot gets through this test, but then
        // one of the two parts is no number and fails below.
        if (dot == std::string_view::npos || s.size() - dot != 3 || dot == 0 || dot > 8 ||
            std::any_of(s.begin(), s.end(),
                        [](char c) { return c != '.' && (c < '0' || c > '9'); }))
            return std::nullopt;
        const auto whole = number<int64_t>(s.substr(0, dot));
        const auto hundredths = number<int64_t>(s.substr(dot + 1));
        if (!whole || !hundredths)
            return std::nullopt;
        int64_t v = *whole * 100 + *hundredths;
        // -58.50dB gives 5850 and then -5850. The unsigned form 42949614.46dB gives 4294961446,
        // which is above the 32-bit maximum, and 4294961446 - 4294967296 is -5850 again.
        if (negative)
            v = -v;
        else if (v > std::numeric_limits<int32_t>::max() && v <= 0xffffffffLL)
            v -= int64_t{1} << 32;
        // Still too large are levels such as -99999999.99dB, or those above 42949672.95dB, which
        // no 32-bit pattern explains.
        if (!fits32(v))
            return std::nullopt;
        return static_cast<int32_t>(v);
    }

    // "min=-74.00dB,step=1.00dB,mute=0" or "min=-65.25dB,max=0.00dB" into part.
    static bool law_fields(std::string_view s, bool scale, DbPart& part) {
        std::optional<int32_t> min, second;
        // A min and max law has no mute field, so mute starts at 0 there to pass the test for
        // missing fields. A scale has to state it.
        std::optional<int64_t> mute = scale ? std::nullopt : std::optional<int64_t>(0);
        const std::string_view second_key = scale ? "step" : "max";
        int fields = 0;
        while (!s.empty()) {
            const std::size_t comma = s.find(',');
            const std::string_view field = s.substr(0, comma);
            s.remove_prefix(comma == std::string_view::npos ? s.size() : comma + 1);
            const std::size_t eq = field.find('=');
            const std::string_view key = field.substr(0, eq);
            const std::string_view value =
                eq == std::string_view::npos ? std::string_view{} : field.substr(eq + 1);
            ++fields;
            if (key == "min")
                min = level(value);
            else if (key == second_key)
                second = level(value);
            else if (scale && key == "mute")
                mute = number<int64_t>(value);
            else
                return false;
        }
        // The exact count together with no field missing means that no key came twice. A level
        // that could not be read also leaves its field empty and fails here.
        if (fields != (scale ? 3 : 2) || !min || !second || !mute || *mute < 0 || *mute > 1)
            return false;
        part.min = *min;
        if (scale) {
            // In hundredths of a dB: a step of 3.00dB is 300, and the largest taken is 655.35dB.
            if (*second < 0 || *second > 0xffff)
                return false;
            part.step = *second;
            part.mute = *mute == 1;
        } else {
            part.max = *second;
        }
        return true;
    }

    // "| dBscale-...", "| container" and the like; nested items are indented further
    // and may repeat the bar.
    std::optional<Failure> tlv_line(int32_t no, std::string_view s) {
        Pending& p = *current_;
        while (!s.empty() && (s.front() == '|' || s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        // Until the type line has been read the kind is not known, so a TLV line before it is
        // passed over.
        if (!p.typed || p.kind != ElementKind::Integer || !p.why_left_out.empty())
            return std::nullopt;
        // The first dB item wins. Inside a range a law is still wanted for the waiting stretch,
        // though db_found is set.
        if (p.db_found && !p.stretch)
            return std::nullopt;
        if (!p.stretch && s == "dBrange-") {
            p.db_found = true;
            p.range_open = true;
            p.db.ranged = true;
            return std::nullopt;
        }
        // The dash is part of each prefix, so "dBminmax-" does not match a dBminmaxmute item and
        // the order of the table does not matter.
        static constexpr std::pair<std::string_view, DbLaw> kLaws[] = {
            {"dBscale-", DbLaw::Scale},
            {"dBminmaxmute-", DbLaw::MinMaxMute},
            {"dBminmax-", DbLaw::MinMax},
            {"dBlinear-", DbLaw::Linear},
        };
        for (const auto& [prefix, law] : kLaws) {
            if (!starts(s, prefix))
                continue;
            const std::string_view fields = s.substr(prefix.size());
            DbPart part;
            part.law = law;
            if (starts(fields, "0x")) { // amixer's raw words: an item it could not read
                // Asked before the reset below: true if the words stood for a stretch's law, and
                // then close_range() gives up the whole range. Outside a range it is false and db
                // just stays empty.
                p.range_unreadable = p.stretch.has_value();
                p.stretch.reset();
                p.db_found = true;
                return std::nullopt;
            }
            if (!law_fields(fields, law == DbLaw::Scale, part))
                return Failure{no, p.what() + ": bad dB item " + shown(s)};
            if (p.stretch) {
                // The stretch says which raw values the law covers: rangemin=0,,rangemax=4
                // followed by min=-30.00dB,step=3.00dB,mute=1 gives a part with raw 0 to 4, min
                // -3000, step 300 and mute. Clearing it lets the next rangemin line in.
                std::tie(part.raw_min, part.raw_max) = *p.stretch;
                p.stretch.reset();
            }
            p.db.parts.push_back(part);
            p.db_found = true;
            return std::nullopt;
        }
        // Other TLV lines are passed over, but not between a stretch and its law.
        if (p.stretch)
            return Failure{no, p.what() + ": a dB stretch without its law"};
        return std::nullopt;
    }

    // "rangemin=0,,rangemax=4"
    std::optional<Failure> stretch_line(int32_t no, std::string_view s) {
        Pending& p = *current_;
        const std::size_t sep = s.find(",,rangemax=");
        // "rangemin=" is 9 characters long and ",,rangemax=" is 11. Without a separator both texts
        // count as missing and the line is refused.
        const auto low = number<int64_t>(s.substr(9, sep == std::string_view::npos ? 0 : sep - 9));
        const auto high =
            sep == std::string_view::npos ? std::nullopt : number<int64_t>(s.substr(sep + 11));
        if (!low || !high || !fits32(*low) || !fits32(*high))
            return Failure{no, p.what() + ": bad dB stretch " + shown(s)};
        if (*low > *high)
            return Failure{no, p.what() + ": a dB stretch upside down"};
        p.stretch = std::pair{*low, *high};
        return std::nullopt;
    }

    // The dB range before line `no` has all its stretches.
    std::optional<Failure> close_range(int32_t no) {
        Pending& p = *current_;
        // finish() calls this for every element, and most have no range open.
        if (!p.range_open)
            return std::nullopt;
        p.range_open = false;
        if (p.stretch)
            return Failure{no, p.what() + ": a dB stretch without its law"};
        // The stretches are checked together, once the last is in. A single unreadable one drops
        // them all, since the rest would leave raw values without a level.
        if (p.db.parts.empty() || p.range_unreadable) // no dB rather than a part of one
            p.db = {};
        else if (std::string why = db_scale_problem(p.db); !why.empty())
            return Failure{no, p.what() + ": " + why};
        return std::nullopt;
    }

    // The element before line `no` is complete.
    std::optional<Failure> finish(int32_t no) {
        if (!current_)
            return std::nullopt;
        // Has to come before the move below, as it works on current_.
        if (auto failure = close_range(no))
            return failure;
        Pending p = std::move(*current_);
        // An optional that was moved from still holds a value, so it is emptied by hand; otherwise
        // the element would look open.
        current_.reset();
        if (!p.typed)
            return Failure{p.line, p.what() + ": no type line"};
        // Asked before the values and the limits, so an element left out needs no values line and
        // takes no room on the card.
        if (!p.why_left_out.empty()) {
            dropped_.push_back(p.why_left_out);
            return std::nullopt;
        }
        if (!p.has_values)
            return Failure{p.line, p.what() + ": no values line"};
        if (kept_.size() == kMaxElements)
            return Failure{p.line, "more than " + std::to_string(kMaxElements) + " elements"};
        // Totals for the card as a whole: elements that are each small enough can still be too
        // many together.
        items_ += p.item_names.size();
        slots_ += static_cast<std::size_t>(p.channels);
        if (items_ > kMaxItems || slots_ > kMaxValueSlots)
            return Failure{no, "more items or channels than a card holds"};
        kept_.push_back(std::move(p));
        return std::nullopt;
    }

    static void left_out(Pending& p, std::string why) {
        if (p.why_left_out.empty())
            p.why_left_out = std::move(why);
    }

    // One element per name and index, in numid order when the numids allow it.
    void choose(CardListing& out) {
        std::vector<std::size_t> order(kept_.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        const auto key = [&](std::size_t i) {
            const Pending& p = kept_[i];
            // A tuple of references, so comparing copies no names. It holds because kept_ itself
            // stays put and just the indices are sorted.
            return std::tie(p.name, p.index, p.device, p.subdevice);
        };
        // Puts elements with the same name and index side by side, lowest device and then lowest
        // subdevice first; full equals stay in the order of the text.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
        std::vector<bool> keep(kept_.size(), true);
        for (std::size_t i = 1; i < order.size(); ++i) {
            const Pending& a = kept_[order[i - 1]];
            const Pending& b = kept_[order[i]];
            // Compared with its neighbour even if that one was dropped: of devices 0, 1 and 2
            // under one name and index, 1 and 2 both go and 0 stays.
            if (a.name == b.name && a.index == b.index) {
                keep[order[i]] = false;
                dropped_.push_back("same name and index as another");
            }
        }
        std::vector<std::size_t> chosen;
        for (std::size_t i = 0; i < kept_.size(); ++i)
            if (keep[i])
                chosen.push_back(i);
        std::vector<uint32_t> numids;
        for (std::size_t i : chosen)
            numids.push_back(kept_[i].numid);
        std::sort(numids.begin(), numids.end());
        // Sorted, so a repeat sits next to its twin and a 0 would be in front. The numids of
        // dropped elements do not count here.
        const bool by_numid = std::adjacent_find(numids.begin(), numids.end()) == numids.end() &&
                              (numids.empty() || numids.front() != 0);
        if (by_numid)
            std::sort(chosen.begin(), chosen.end(), [&](std::size_t a, std::size_t b) {
                return kept_[a].numid < kept_[b].numid;
            });
        // The strings and vectors are moved out of kept_, which is not used after this. Device and
        // subdevice served the choice above and are not passed on.
        for (std::size_t i : chosen) {
            Pending& p = kept_[i];
            CardRow row;
            row.element.numid = p.numid;
            row.element.name = std::move(p.name);
            row.element.index = p.index;
            row.element.kind = p.kind;
            row.element.channels = static_cast<int32_t>(p.channels);
            row.element.min = p.min;
            row.element.max = p.max;
            row.element.step = p.step;
            row.element.items = std::move(p.item_names);
            row.element.db = std::move(p.db);
            row.values = std::move(p.values);
            out.rows.push_back(std::move(row));
        }
        // Counts elements, not reasons: two IEC958 elements add 2 here and one entry to
        // left_out_why.
        out.left_out = static_cast<int32_t>(dropped_.size());
        for (std::string& why : dropped_)
            if (std::find(out.left_out_why.begin(), out.left_out_why.end(), why) ==
                out.left_out_why.end())
                out.left_out_why.push_back(std::move(why));
    }

    std::optional<Pending> current_;
    bool seen_numid_ = false;
    std::vector<Pending> kept_;
    // One entry for each element dropped, so a reason may repeat; choose() folds them.
    std::vector<std::string> dropped_;
    std::size_t items_ = 0, slots_ = 0;
};

} // namespace

CardListing parse_card_listing(std::string_view text) {
    return Parser().run(text);
}

std::string left_out_summary(const CardListing& listing) {
    if (listing.left_out == 0)
        return {};
    std::string out = "left out " + std::to_string(listing.left_out) +
                      (listing.left_out == 1 ? " element (" : " elements (");
    // Reasons stand in the order they first came up, and there may be fewer of them than elements.
    for (std::size_t i = 0; i < listing.left_out_why.size(); ++i)
        out += (i ? ", " : "") + listing.left_out_why[i];
    return out + ")";
}

} // namespace tonewell::driver
