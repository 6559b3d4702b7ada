// Real cards' listings (tests/data/cards/) through the plugin: after
// `tonewell-card reset --from LISTING`, `amixer -D tonewell contents` shows the
// listing's own elements again, with their types, ranges, items, values and dB lines
// (an older amixer's unsigned print of a negative level, 42949614.46dB, is compared as
// the -58.50dB it was).  What the simulated card cannot hold (other interfaces, IEC958,
// BYTES, a name and index seen on a second device) is left out of what is expected;
// access flags are not compared.

#include "driver/sim/sim_card.h"
#include "tests/support/plugin_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tonewell::test {
namespace {

// One element as amixer contents prints it, in a form that compares as text.
struct Shown {
    std::string iface;
    int device = 0;
    std::string type;  // "type=INTEGER,values=2,min=0,max=31,step=0", no access
    std::string items; // "'Mic','Line'"
    std::string values;
    std::string db; // "dBscale-min=-46.50dB,step=1.50dB,mute=0", a range's lines after it
    bool operator==(const Shown& o) const {
        return type == o.type && items == o.items && values == o.values && db == o.db;
    }
};

std::ostream& operator<<(std::ostream& out, const Shown& s) {
    return out << s.type << " items " << s.items << " values " << s.values << " dB " << s.db;
}

// A dB line's text, its bars and indent taken off, each level as a signed number.
std::string db_text(std::string line) {
    line = line.substr(line.find_first_not_of("| "));
    std::string out;
    std::size_t at = 0;
    for (std::size_t eq; (eq = line.find('=', at)) != std::string::npos;) {
        std::size_t end = eq + 1;
        while (end < line.size() && (std::isdigit(static_cast<unsigned char>(line[end])) ||
                                     line[end] == '.' || line[end] == '-'))
            ++end;
        std::string number = line.substr(eq + 1, end - eq - 1);
        const auto dot = number.find('.');
        if (line.compare(end, 2, "dB") == 0 && dot != std::string::npos && number[0] != '-' &&
            std::stoll(number.substr(0, dot)) >= 21474836) {
            const long long centi = std::stoll(number.substr(0, dot)) * 100 +
                                    std::stoll(number.substr(dot + 1)) - (1LL << 32);
            char text[32];
            std::snprintf(text, sizeof text, "-%lld.%02lld", -centi / 100, -centi % 100);
            number = text;
        }
        out += line.substr(at, eq + 1 - at) + number;
        at = end;
    }
    return out + line.substr(at);
}

using Key = std::pair<std::string, int>; // name, index

// The value of `key=` in a comma-separated list, else empty.
std::string field(const std::string& list, const std::string& key) {
    std::istringstream in(list);
    std::string part;
    while (std::getline(in, part, ','))
        if (part.rfind(key + "=", 0) == 0)
            return part.substr(key.size() + 1);
    return {};
}

// Elements by name and index; of a name and index on several devices, the lowest.
std::map<Key, Shown> parse_contents(const std::string& text) {
    std::map<Key, Shown> out;
    std::istringstream in(text);
    std::string line;
    Shown* at = nullptr;
    std::map<Key, Shown> scratch;
    while (std::getline(in, line)) {
        if (line.rfind("numid=", 0) == 0) {
            const auto quote = line.find("name='");
            const auto end = line.rfind('\'');
            if (quote == std::string::npos || end <= quote + 5) {
                at = nullptr;
                continue;
            }
            const std::string name = line.substr(quote + 6, end - quote - 6);
            const std::string rest = line.substr(end + 1);
            const std::string index = field(rest, "index");
            const std::string device = field(rest, "device");
            Shown s;
            s.iface = field(line.substr(0, quote), "iface");
            s.device = device.empty() ? 0 : std::stoi(device);
            const Key key{name, index.empty() ? 0 : std::stoi(index)};
            auto [it, fresh] = out.emplace(key, s);
            if (!fresh && s.device < it->second.device)
                it->second = s;
            else if (!fresh) {
                at = &scratch[key]; // the higher device's lines, set aside
                continue;
            }
            at = &it->second;
        } else if (at && line.rfind("  ; type=", 0) == 0) {
            std::string type;
            std::istringstream parts(line.substr(4));
            std::string part;
            while (std::getline(parts, part, ','))
                if (part.rfind("access=", 0) != 0)
                    type += (type.empty() ? "" : ",") + part;
            at->type = type;
        } else if (at && line.rfind("  ; Item #", 0) == 0) {
            const auto q = line.find('\'');
            at->items += (at->items.empty() ? "" : ",") + line.substr(q);
        } else if (at && line.rfind("  : values=", 0) == 0) {
            at->values = line.substr(11);
        } else if (const auto bar = line.find_first_not_of("| ");
                   at && bar != std::string::npos &&
                   (line.compare(bar, 2, "dB") == 0 || line.compare(bar, 9, "rangemin=") == 0)) {
            at->db += (at->db.empty() ? "" : " ") + db_text(line);
        }
    }
    return out;
}

// What the simulated card holds of a listing: mixer elements of the three kinds, with
// a value the card could not hold ('?') as the element's minimum.
std::map<Key, Shown> expected_from(const std::string& listing) {
    std::map<Key, Shown> out;
    for (auto& [key, s] : parse_contents(listing)) {
        const std::string kind = field(s.type, "type");
        if (s.iface != "MIXER" || (kind != "INTEGER" && kind != "BOOLEAN" && kind != "ENUMERATED"))
            continue;
        if (kind != "INTEGER")
            s.db.clear(); // only an integer has a dB scale
        if (s.values.find('?') != std::string::npos) {
            const std::string least =
                kind == "BOOLEAN" ? "off" : (kind == "INTEGER" ? field(s.type, "min") : "0");
            std::string values;
            for (int ch = 0; ch < std::stoi(field(s.type, "values")); ++ch)
                values += (ch ? "," : "") + least;
            s.values = values;
        }
        out[key] = s;
    }
    return out;
}

class PluginListings : public AmixerOnPlugin {};

TEST_P(PluginListings, AmixerShowsTheListingsElements) {
    const std::string listing = card_listing_path(GetParam());
    const auto reset = run({bin_path("tonewell-card"), "reset", "--from", listing});
    if (reset.err.find("can hold none of its elements") != std::string::npos) {
        // tonewell-card makes no card of nothing (a card with no mixer element); the
        // empty card such a listing stands for is made here.
        std::string error;
        ASSERT_TRUE(driver::SimCard::create(dir.file("card"), {}, &error)) << error;
    } else {
        ASSERT_EQ(reset.status, 0) << reset.err;
    }
    const auto contents = run({amixer_path(), "-D", "tonewell", "contents"});
    ASSERT_EQ(contents.status, 0) << contents.err;

    const std::map<Key, Shown> want = expected_from(read_text(listing));
    const std::map<Key, Shown> got = parse_contents(contents.out);
    for (const auto& [key, shown] : want) {
        const auto it = got.find(key);
        if (it == got.end())
            ADD_FAILURE() << "missing: '" << key.first << "' index " << key.second;
        else
            EXPECT_EQ(it->second, shown) << "'" << key.first << "' index " << key.second;
    }
    for (const auto& [key, shown] : got)
        EXPECT_TRUE(want.count(key))
            << "not in the listing: '" << key.first << "' index " << key.second;
}

INSTANTIATE_TEST_SUITE_P(Cards, PluginListings, ::testing::ValuesIn(card_listings()),
                         listing_test_name);

} // namespace
} // namespace tonewell::test
