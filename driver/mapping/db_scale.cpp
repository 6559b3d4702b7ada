#include "driver/mapping/db_scale.h"

#include "base/files.h"
#include "base/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace tonewell::driver {

using base::fits32;
namespace {

// libasound's largest dB item, in bytes of payload.
constexpr uint32_t kMaxTlvPayload = 256;

// Containers and ranges are not laws, so a range stretch that holds another range or a container
// is refused by read_law.
bool is_law(uint32_t type) {
    return type == kTlvDbScale || type == kTlvDbLinear || type == kTlvDbMinMax ||
           type == kTlvDbMinMaxMute;
}

// Wide enough for a product of two differences of 64-bit values.
__extension__ typedef __int128 Wide;

// The highest level a dB item states; a level above it is told as it.  At the other
// end the mute point: a level at or below it mutes, as the texts say.
constexpr int64_t kTopCentiDb = std::numeric_limits<int32_t>::max();

int64_t told(Wide level) {
    return static_cast<int64_t>(std::clamp<Wide>(level, kMuteCentiDb, kTopCentiDb));
}

int64_t told(double level) {
    if (std::isnan(level) || level <= static_cast<double>(kMuteCentiDb))
        return kMuteCentiDb;
    return level >= static_cast<double>(kTopCentiDb) ? kTopCentiDb : static_cast<int64_t>(level);
}

// A law's amplitude at a level, for the linear law.
double amplitude(int32_t centi_db) {
    return std::pow(10.0, centi_db / 2000.0);
}

// Whether a law says something a card can mean over rangemin..rangemax: levels that
// never fall as the value rises, and amplitudes a double can hold for the linear law.
// Else the element's levels are told in percent.
bool law_meant(const DbPart& p, int64_t rangemin, int64_t rangemax) {
    switch (p.law) {
    case DbLaw::Scale:
        return p.step != 0 || rangemin >= rangemax;
    case DbLaw::MinMax:
    case DbLaw::MinMaxMute:
        return p.min <= p.max;
    case DbLaw::Linear:
        return p.min <= p.max && std::isfinite(amplitude(p.max)) &&
               (p.min <= kMuteCentiDb || std::isnormal(amplitude(p.min)));
    }
    return false;
}

bool scale_meant(const DbScale& scale, int64_t min, int64_t max) {
    if (!scale.ranged)
        return !scale.parts.empty() && law_meant(scale.parts[0], min, max);
    for (const DbPart& p : scale.parts)
        if (!law_meant(p, p.raw_min, p.raw_max))
            return false;
    return true;
}

// One law over rangemin..rangemax, as snd_tlv_convert_to_dB computes it, but in
// arithmetic wide enough for any values and told as the texts can show it.
int64_t law_level(const DbPart& p, int64_t rangemin, int64_t rangemax, int64_t raw) {
    switch (p.law) {
    case DbLaw::Scale:
        if (p.mute && raw == rangemin)
            return kMuteCentiDb;
        return told((Wide{raw} - rangemin) * p.step + p.min);
    case DbLaw::MinMax:
    case DbLaw::MinMaxMute:
        if (raw <= rangemin || rangemax <= rangemin)
            return p.law == DbLaw::MinMaxMute ? kMuteCentiDb : told(Wide{p.min});
        if (raw >= rangemax)
            return told(Wide{p.max});
        return told((Wide{p.max} - p.min) * (Wide{raw} - rangemin) / (Wide{rangemax} - rangemin) +
                    p.min);
    case DbLaw::Linear: {
        if (raw <= rangemin || rangemax <= rangemin)
            return told(Wide{p.min});
        if (raw >= rangemax)
            return told(Wide{p.max});
        double share = static_cast<double>(Wide{raw} - rangemin) /
                       static_cast<double>(Wide{rangemax} - rangemin);
        if (p.min <= kMuteCentiDb)
            return told(Wide{static_cast<int64_t>(100.0 * 20.0 * std::log10(share))} + p.max);
        const double low = amplitude(p.min);
        const double high = amplitude(p.max);
        share = (high - low) * share + low;
        return told(100.0 * 20.0 * std::log10(share));
    }
    }
    return 0;
}

// A law item's two payload words into a part; false when it is not a law.
bool read_law(uint32_t type, uint32_t a, uint32_t b, DbPart& out) {
    // Must come before the cast: DbLaw holds eight bits, so a larger type number would be narrowed
    // and could pass for a real law.
    if (!is_law(type))
        return false;
    out.law = static_cast<DbLaw>(type);
    out.min = static_cast<int32_t>(a);
    if (out.law == DbLaw::Scale) {
        // A Scale's second word packs the step in its low 16 bits and the mute flag in bit 16:
        // 0x1004b is step 75 with mute.
        out.step = static_cast<int32_t>(b & 0xffff);
        out.mute = (b >> 16 & 1) != 0;
    } else {
        out.max = static_cast<int32_t>(b);
    }
    return true;
}

void write_law(const DbPart& p, std::vector<uint32_t>& out) {
    out.push_back(static_cast<uint32_t>(p.law));
    out.push_back(2 * sizeof(uint32_t));
    out.push_back(static_cast<uint32_t>(p.min));
    if (p.law == DbLaw::Scale)
        out.push_back((static_cast<uint32_t>(p.step) & 0xffff) | (p.mute ? 0x10000u : 0u));
    else
        out.push_back(static_cast<uint32_t>(p.max));
}

// Payload lengths are in bytes but items start on whole words, so 9 bytes take 3 words.
uint32_t words_of(uint32_t bytes) {
    return (bytes + sizeof(uint32_t) - 1) / sizeof(uint32_t);
}

// The item at the start of `words`, or a container's first item, as libasound's
// snd_tlv_parse_dB_info finds it.
DbScale parse_item(std::span<const uint32_t> words, int depth) {
    // The depth limit bounds the recursion on containers nested in containers.
    if (words.size() < 2 || depth > 8)
        return {};
    const uint32_t type = words[0];
    const uint32_t size = words[1];
    // The room left is a whole number of words, so a size that passes here still fits once
    // words_of rounds it up, and subspan stays in bounds.
    if (size > (words.size() - 2) * sizeof(uint32_t))
        return {};
    const auto payload = words.subspan(2, words_of(size));
    if (type == kTlvContainer)
        return parse_item(payload, depth + 1);
    if (type != kTlvDbRange && !is_law(type))
        return {};
    // A range needs at least the four words that head a stretch, a single law its two payload
    // words.
    if (size > kMaxTlvPayload || size < (type == kTlvDbRange ? 4u : 2u) * sizeof(uint32_t))
        return {};
    DbScale scale;
    if (type != kTlvDbRange) {
        DbPart part;
        read_law(type, payload[0], payload[1], part);
        scale.parts.push_back(part);
        return scale;
    }
    // Stretches of: rangemin, rangemax, then a law item of its own length.
    scale.ranged = true;
    // Each turn consumes one stretch by its law's stated length, so a longer law item is stepped
    // over correctly. One to three words left at the end are ignored.
    for (std::size_t at = 0; at + 4 <= payload.size();) {
        const uint32_t law_size = payload[at + 3];
        DbPart part;
        part.raw_min = static_cast<int32_t>(payload[at]);
        part.raw_max = static_cast<int32_t>(payload[at + 1]);
        // The length tests run before read_law touches the two payload words. One bad stretch
        // discards the whole scale rather than leaving a partial one.
        if (law_size < 2 * sizeof(uint32_t) || at + 4 + words_of(law_size) > payload.size() ||
            !read_law(payload[at + 2], payload[at + 4], payload[at + 5], part))
            return {};
        scale.parts.push_back(part);
        at += 4 + words_of(law_size);
    }
    // Catches a stretch whose rangemin lies above its rangemax, which the loop does not test.
    if (!db_scale_problem(scale).empty())
        return {};
    return scale;
}

} // namespace

std::string db_scale_problem(const DbScale& scale) {
    if (scale.parts.size() > kMaxDbParts)
        return "more than " + std::to_string(kMaxDbParts) + " dB stretches";
    if (!scale.ranged && scale.parts.size() > 1)
        return "several dB laws without their stretches";
    if (scale.ranged && scale.parts.empty())
        return "a dB range without stretches";
    for (const DbPart& p : scale.parts) {
        if (!is_law(static_cast<uint32_t>(p.law)))
            return "an unknown dB law";
        // Fields the law does not use must be zero because write_law does not store them;
        // otherwise they would be lost on the way through TLV data.
        if (p.law == DbLaw::Scale ? (p.step < 0 || p.step > 0xffff || p.max != 0)
                                  : (p.step != 0 || p.mute))
            return "a dB law with fields of another";
        if (scale.ranged && (!fits32(p.raw_min) || !fits32(p.raw_max) || p.raw_min > p.raw_max))
            return "a dB stretch upside down or beyond 32 bits";
        if (!scale.ranged && (p.raw_min != 0 || p.raw_max != 0))
            return "a dB law with a stretch of its own outside a range";
    }
    return {};
}

std::optional<int64_t> to_centi_db(const DbScale& scale, int64_t min, int64_t max, int64_t raw) {
    if (!scale_meant(scale, min, max))
        return std::nullopt;
    if (!scale.ranged)
        return law_level(scale.parts[0], min, max, raw);
    for (const DbPart& p : scale.parts)
        if (raw >= p.raw_min && raw <= p.raw_max)
            return law_level(p, p.raw_min, p.raw_max, raw);
    return std::nullopt;
}

namespace {

// The lowest value of lo..hi whose level does not mute, found by halving: over one
// stretch the levels never fall, so the values that mute come first.
std::optional<int64_t> lowest_unmuted(const DbScale& scale, int64_t min, int64_t max, int64_t lo,
                                      int64_t hi) {
    auto unmuted = [&](int64_t raw) {
        const auto level = to_centi_db(scale, min, max, raw);
        return level && *level > kMuteCentiDb;
    };
    if (lo > hi || !unmuted(hi))
        return std::nullopt;
    while (lo < hi) {
        const auto mid = static_cast<int64_t>(lo + (Wide{hi} - lo) / 2);
        if (unmuted(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

} // namespace

std::optional<DbSpan> db_span(const DbScale& scale, int64_t min, int64_t max) {
    const auto lowest = to_centi_db(scale, min, max, min);
    const auto high = to_centi_db(scale, min, max, max);
    if (!lowest || !high)
        return std::nullopt;
    DbSpan span{*lowest <= kMuteCentiDb, *lowest, *high};
    if (!span.lowest_mutes)
        return span;
    // The first stretch, from the lowest value up, with a value that does not mute.
    std::vector<std::pair<int64_t, int64_t>> stretches;
    if (!scale.ranged)
        stretches.emplace_back(min, max);
    else
        for (const DbPart& p : scale.parts)
            stretches.emplace_back(std::max(p.raw_min, min), std::min(p.raw_max, max));
    std::sort(stretches.begin(), stretches.end());
    for (const auto& [lo, hi] : stretches) {
        if (const auto raw = lowest_unmuted(scale, min, max, lo, hi)) {
            span.low = *to_centi_db(scale, min, max, *raw);
            return span;
        }
    }
    return std::nullopt; // every value mutes
}

std::string db_text(int64_t centi_db, int decimals) {
    if (centi_db <= kMuteCentiDb)
        return "mute";
    const bool negative = centi_db < 0;
    const uint64_t size =
        negative ? uint64_t{0} - static_cast<uint64_t>(centi_db) : static_cast<uint64_t>(centi_db);
    char text[48];
    if (decimals <= 1) {
        // Rounds on the magnitude, so halves move away from zero: -1225 becomes 123 tenths, "-12.3
        // dB". The sign is dropped when nothing is left, so -4 reads "0.0 dB".
        const uint64_t tenths = (size + 5) / 10;
        std::snprintf(text, sizeof text, "%s%llu.%llu dB", negative && tenths ? "-" : "",
                      static_cast<unsigned long long>(tenths / 10),
                      static_cast<unsigned long long>(tenths % 10));
    } else {
        std::snprintf(text, sizeof text, "%s%llu.%02llu dB", negative ? "-" : "",
                      static_cast<unsigned long long>(size / 100),
                      static_cast<unsigned long long>(size % 100));
    }
    return text;
}

std::string percent_text(int64_t raw, int64_t min, int64_t max) {
    if (max <= min)
        return "0%";
    const double share =
        static_cast<double>(Wide{raw} - min) / static_cast<double>(Wide{max} - min);
    // Far outside the range the share is told as far as a number of ours goes.
    constexpr double kMost = 1e18;
    return std::to_string(static_cast<int64_t>(std::clamp(std::rint(share * 100), -kMost, kMost))) +
           "%";
}

std::string level_text(const DbScale& scale, int64_t min, int64_t max, int64_t raw) {
    if (const auto level = to_centi_db(scale, min, max, raw))
        return db_text(*level, 1);
    return percent_text(raw, min, max);
}

std::string db_span_text(const DbScale& scale, int64_t min, int64_t max) {
    const auto span = db_span(scale, min, max);
    if (!span)
        return {};
    std::string low = db_text(span->low, 2);
    if (span->high > kMuteCentiDb)
        low.resize(low.size() - 3); // the unit once, at the end
    return (span->lowest_mutes ? "mute, " : "") + low + ".." + db_text(span->high, 2);
}

DbScale db_scale_from_tlv(std::span<const uint32_t> words) {
    return parse_item(words, 0);
}

// Expects a scale that db_scale_problem accepts, since the casts keep only 32 bits of a stretch's
// ends and 16 of a step.
std::vector<uint32_t> db_scale_to_tlv(const DbScale& scale) {
    std::vector<uint32_t> out;
    if (scale.parts.empty())
        return out;
    if (!scale.ranged) {
        write_law(scale.parts[0], out);
        return out;
    }
    out.push_back(kTlvDbRange);
    // Each stretch takes six words: its two ends, then the law's type, length and two payload
    // words. Ten stretches make 240 bytes, within kMaxTlvPayload; eleven would make 264.
    out.push_back(static_cast<uint32_t>(scale.parts.size() * 6 * sizeof(uint32_t)));
    for (const DbPart& p : scale.parts) {
        out.push_back(static_cast<uint32_t>(static_cast<int32_t>(p.raw_min)));
        out.push_back(static_cast<uint32_t>(static_cast<int32_t>(p.raw_max)));
        write_law(p, out);
    }
    return out;
}

} // namespace tonewell::driver
