#pragma once

// A card element's dB scale, as the driver hands it out in a control's description.
// Part of driver/uniaud.h; mapping/db_scale.h reads and converts it.

#include <cstdint>
#include <vector>

namespace tonewell::driver {

// A card element's dB scale as ALSA's TLV data says it (mapping/db_scale.h reads and
// converts it): a law from raw values to hundredths of a dB over the element's range
// or, for a range scale, over stretches of it.  The law's numbers are ALSA's TLV types.
enum class DbLaw : uint8_t {
    Scale = 1,      // min + step per raw step; the lowest may mute
    Linear = 2,     // linear in amplitude from min to max
    MinMax = 4,     // linear in dB from min to max
    MinMaxMute = 5, // the same, the lowest mutes
};

// One law over raw values raw_min..raw_max.  Levels in centi-dB.
struct DbPart {
    int64_t raw_min = 0; // a range scale's stretch; unused (0) in a scale of one law
    int64_t raw_max = 0;
    DbLaw law = DbLaw::Scale;
    int32_t min = 0;   // the level at the stretch's lowest value
    int32_t max = 0;   // Linear, MinMax, MinMaxMute: the level at its highest
    int32_t step = 0;  // Scale: per raw step, 0..65535
    bool mute = false; // Scale: the lowest value mutes
    bool operator==(const DbPart&) const = default;
};

// No parts: the element has no dB scale.  One part, not ranged: its law covers the
// element's whole range.  Ranged: ALSA's dB range, each part over its own stretch; a
// value in no stretch has no level.
struct DbScale {
    std::vector<DbPart> parts;
    bool ranged = false;
    bool empty() const { return parts.empty(); }
    bool operator==(const DbScale&) const = default;
};

} // namespace tonewell::driver
