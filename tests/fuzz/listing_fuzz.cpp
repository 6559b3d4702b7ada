// The card-listing reader on any text.  On every input it gives either a card or an
// error at a line of the text, never both; every row of a card is one the simulated
// card takes, and its dB scale gives what db_checks.h asks of any; and a card printed
// back the way amixer prints it reads as the same card.

#include "driver/sim/amixer_listing.h"
#include "driver/sim/sim_card.h"
#include "tests/fuzz/db_checks.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace {

using namespace tonewell::driver;

// Ends the process through abort, which the fuzzer counts as a crash of the current input; an
// empty detail also drops the ": " before it.
[[noreturn]] void broken(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "listing_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ",
                 detail.c_str());
    std::abort();
}

// The detail arguments sit inside the failing branch, so the strings they build cost nothing while
// the check holds.
#define CHECK(cond, ...)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            broken(#cond __VA_OPT__(, ) __VA_ARGS__);                                              \
    } while (0)

const char* type_name(ElementKind kind) {
    switch (kind) {
    case ElementKind::Boolean:
        return "BOOLEAN";
    case ElementKind::Enumerated:
        return "ENUMERATED";
    default:
        return "INTEGER";
    }
}

// A level as amixer prints it: "-58.50dB".
std::string level(int64_t centi) {
    // The sign is printed apart from the digits because division drops it for small levels: -50 /
    // 100 is 0, yet the text must be "-0.50dB". -5850 gives 58 and 50, so "-58.50dB".
    const int64_t size = centi < 0 ? -centi : centi;
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld.%02lld", centi < 0 ? "-" : "",
                  static_cast<long long>(size / 100), static_cast<long long>(size % 100));
    return std::string(text) + "dB";
}

std::string law_line(const DbPart& p) {
    switch (p.law) {
    case DbLaw::Scale:
        return "| dBscale-min=" + level(p.min) + ",step=" + level(p.step) +
               ",mute=" + (p.mute ? "1" : "0");
    case DbLaw::MinMax:
        return "| dBminmax-min=" + level(p.min) + ",max=" + level(p.max);
    case DbLaw::MinMaxMute:
        return "| dBminmaxmute-min=" + level(p.min) + ",max=" + level(p.max);
    case DbLaw::Linear:
        return "| dBlinear-min=" + level(p.min) + ",max=" + level(p.max);
    }
    return {};
}

// An element's dB scale as amixer prints it; a row without one gets a channel map.
std::string db_lines(const DbScale& db) {
    // The channel map must not be taken for a scale: same() compares db too, so this row has to
    // read back with an empty one.
    if (db.empty())
        return "  | container\n    | chmap-fixed=FL,FR\n";
    if (!db.ranged)
        return "  " + law_line(db.parts[0]) + "\n";
    // Each part takes two lines, its raw bounds and then its law, and a blank line closes the
    // range.
    std::string out = "  | dBrange-\n";
    for (const DbPart& p : db.parts)
        out += "    rangemin=" + std::to_string(p.raw_min) +
               ",,rangemax=" + std::to_string(p.raw_max) + "\n      " + law_line(p) + "\n";
    return out + "\n";
}

// The rows as `amixer contents` prints them, numbered from 1.
std::string print(const std::vector<CardRow>& rows) {
    // Index is printed only when it is not 0, and min, max and step only for an Integer. same()
    // compares them for every kind, so the reader has to arrive at equal values for the rest
    // without seeing them in the text.
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Element& e = rows[i].element;
        out += "numid=" + std::to_string(i + 1) + ",iface=MIXER,name='" + e.name + "'";
        if (e.index)
            out += ",index=" + std::to_string(e.index);
        out += "\n  ; type=" + std::string(type_name(e.kind)) +
               ",access=rw------,values=" + std::to_string(e.channels);
        if (e.kind == ElementKind::Integer)
            out += ",min=" + std::to_string(e.min) + ",max=" + std::to_string(e.max) +
                   ",step=" + std::to_string(e.step);
        if (e.kind == ElementKind::Enumerated)
            out += ",items=" + std::to_string(e.items.size());
        out += "\n";
        for (std::size_t n = 0; n < e.items.size(); ++n)
            out += "  ; Item #" + std::to_string(n) + " '" + e.items[n] + "'\n";
        out += "  : values=";
        for (std::size_t ch = 0; ch < rows[i].values.size(); ++ch) {
            const int64_t v = rows[i].values[ch];
            out += ch ? "," : "";
            out += e.kind == ElementKind::Boolean ? (v ? "on" : "off") : std::to_string(v);
        }
        out += "\n" + db_lines(e.db);
    }
    return out;
}

bool same(const std::vector<CardRow>& a, const std::vector<CardRow>& b) {
    // With both ends given, lists of different length compare unequal instead of running past the
    // shorter one. Order counts as well.
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [](const CardRow& x, const CardRow& y) {
            const Element &e = x.element, &f = y.element;
            return e.name == f.name && e.index == f.index && e.kind == f.kind &&
                   e.channels == f.channels && e.min == f.min && e.max == f.max &&
                   e.step == f.step && e.items == f.items && e.db == f.db && x.values == y.values;
        });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const CardListing l = parse_card_listing(text);
    const auto lines = static_cast<int32_t>(std::count(text.begin(), text.end(), '\n') + 1);
    if (!l.ok()) {
        CHECK(l.rows.empty(), "half a card with an error");
        CHECK(l.error_line >= 1 && l.error_line <= lines, std::to_string(l.error_line));
        return 0;
    }
    CHECK(l.error_line == 0);
    CHECK(l.rows.size() <= kMaxElements);
    // Several left-out elements may share a reason, but there can't be more reasons than elements
    // left out.
    CHECK(l.left_out >= static_cast<int32_t>(l.left_out_why.size()));
    CHECK((l.left_out == 0) == left_out_summary(l).empty());
    std::set<std::pair<std::string, uint32_t>> ids;
    for (const CardRow& row : l.rows) {
        CHECK(card_row_problem(row).empty(), row.element.name + ": " + card_row_problem(row));
        // The same name may come again under another index; insert reports false only when the
        // pair repeats.
        CHECK(ids.insert({row.element.name, row.element.index}).second, "a name and index twice");
        // Integer values are not held to min..max here; check_db_scale accepts such raws and
        // leaves them out of its order check.
        if (row.element.kind != ElementKind::Integer)
            for (int64_t v : row.values)
                CHECK(v >= row.element.min && v <= row.element.max, row.element.name);
        const Element& e = row.element;
        if (!e.db.empty()) {
            std::vector<int64_t> raws(row.values.begin(), row.values.end());
            // The ends, their neighbours and the middle: 0..87 adds 0, 1, 43, 86 and 87. When min
            // equals max, the neighbours lie outside the range, where only the level and its text
            // are checked.
            raws.insert(raws.end(),
                        {e.min, e.min + 1, e.min + (e.max - e.min) / 2, e.max - 1, e.max});
            tonewell::fuzz::check_db_scale(e.db, e.min, e.max, raws);
        }
    }
    if (!l.rows.empty()) {
        // Only accepted rows are printed, so the second reading may leave nothing out, even where
        // the first did.
        const CardListing again = parse_card_listing(print(l.rows));
        CHECK(again.ok(), std::to_string(again.error_line) + ": " + again.error);
        CHECK(again.left_out == 0);
        CHECK(same(again.rows, l.rows), "printed and read again, another card");
    }
    return 0;
}
