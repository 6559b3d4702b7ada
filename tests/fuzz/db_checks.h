#pragma once

// What every dB scale must give, whatever its data, for the fuzzers that find scales
// (in listings, in TLV words): levels the texts can show, in order over one law, a
// range text with both its ends, and the same scale back from the TLV words a driver
// would give for it.

#include "driver/mapping/db_scale.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tonewell::fuzz {

[[noreturn]] inline void db_broken(const char* what, const std::string& detail) {
    std::fprintf(stderr, "db check: %s: %s\n", what, detail.c_str());
    std::abort();
}

// "-12.25", as the range text shows an end.
inline bool is_db_number(std::string_view s) {
    if (!s.empty() && s.front() == '-')
        s.remove_prefix(1);
    const std::size_t dot = s.find('.');
    if (dot == 0 || dot == std::string_view::npos || s.size() != dot + 3)
        return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return c == '.' || (c >= '0' && c <= '9'); }) &&
           s.find('.', dot + 1) == std::string_view::npos;
}

// "-30.00..1.00 dB", "mute, -30.00..1.00 dB", "-30.00 dB..mute".
inline bool is_span_text(std::string_view t) {
    if (t.substr(0, 6) == "mute, ")
        t.remove_prefix(6);
    const std::size_t dots = t.find("..");
    if (dots == std::string_view::npos)
        return false;
    std::string_view low = t.substr(0, dots);
    std::string_view high = t.substr(dots + 2);
    auto unit = [](std::string_view& s) {
        const bool has = s.size() > 3 && s.substr(s.size() - 3) == " dB";
        if (has)
            s.remove_suffix(3);
        return has;
    };
    if (high == "mute")
        return unit(low) && is_db_number(low);
    return !unit(low) && is_db_number(low) && unit(high) && is_db_number(high);
}

inline void check_db_scale(const driver::DbScale& scale, int64_t min, int64_t max,
                           std::vector<int64_t> raws) {
    using namespace tonewell::driver;
    const std::string what = std::to_string(min) + ".." + std::to_string(max);
    std::sort(raws.begin(), raws.end());
    std::optional<int64_t> before;
    for (const int64_t raw : raws) {
        const auto level = to_centi_db(scale, min, max, raw);
        const std::string text = level_text(scale, min, max, raw);
        if (level) {
            if (*level < kMuteCentiDb || *level > std::numeric_limits<int32_t>::max())
                db_broken("a level the text cannot show", what + " at " + std::to_string(raw));
            if (text != db_text(*level, 1))
                db_broken("a level text not of its level", text);
            // Over one law the levels never fall; the linear law's rounding may take one
            // hundredth back, as libasound's does.
            const int64_t slack = !scale.ranged && scale.parts[0].law == DbLaw::Linear ? 1 : 0;
            if (raw < min || raw > max)
                continue; // beyond the range a scale that mutes at its lowest rises again
            if (!scale.ranged && before && *level + slack < *before)
                db_broken("levels that fall over one law", what + " at " + std::to_string(raw));
            before = level;
        } else if (text.empty() || text.back() != '%') {
            db_broken("no level, and no percent", text);
        }
    }
    const auto span = db_span(scale, min, max);
    const std::string span_text = db_span_text(scale, min, max);
    if (span.has_value() == span_text.empty())
        db_broken("a span without its text, or a text without its span", span_text);
    if (span) {
        const auto lowest = to_centi_db(scale, min, max, min);
        if (!lowest || to_centi_db(scale, min, max, max) != span->high ||
            span->lowest_mutes != (*lowest <= kMuteCentiDb) ||
            (!span->lowest_mutes && span->low != *lowest) || span->low <= kMuteCentiDb)
            db_broken("a span not of its ends", what + ": " + span_text);
        if (!is_span_text(span_text))
            db_broken("a range text cut short", span_text);
    }
    if (!scale.empty() && db_scale_problem(scale).empty() &&
        db_scale_from_tlv(db_scale_to_tlv(scale)) != scale)
        db_broken("TLV words that read as another scale", what);
}

} // namespace tonewell::fuzz
