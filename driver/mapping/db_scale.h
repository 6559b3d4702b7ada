#pragma once

// A card element's dB scale, and a level as a user reads it.
//
// The scale is what ALSA's TLV data says: a law from raw values to hundredths of a dB
// (centi-dB), over the element's range or, for a range scale, over stretches of it
// with a law each.  The conversion gives what libasound's snd_tlv_convert_to_dB gives
// for the same data, value for value, truncation and the mute point included, so
// Tonewell says what amixer and alsamixer say of the same card.  Every law is monotonic
// over its stretch, so the levels at the ends of an element's range are the ends of its
// dB range (db_span).
//
// Unlike libasound the arithmetic never overflows, whatever the values: a level is
// worked out wide and told between the mute point (at or below it a level mutes) and
// the highest level a dB item can state.  A law no card can mean (one whose levels fall
// as the value rises, a step of zero over several values, amplitudes beyond a double)
// is no scale: its element's levels are told in percent.
//
// The texts: a level in dB ("-12.0 dB", "mute" where the law mutes) when the element
// has a scale, else in percent of its range ("45%", rounded as amixer rounds it), and a
// range ("-65.25..0.00 dB", "mute, -102.38..4.00 dB" when the lowest value mutes).
//
// TLV data is read as libasound reads it: a dB item, or a container whose first item is
// one.  Anything else, or a malformed item, gives no scale: never a wrong one.

#include "driver/uniaud.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tonewell::driver {

// DbLaw, DbPart and DbScale are uniaud.h's, as ControlDescription carries them; so is
// percent_text.

// ALSA's TLV item types (SND_CTL_TLVT_*), as the numbers the kernel and the plugin
// API exchange.
inline constexpr uint32_t kTlvContainer = 0;
inline constexpr uint32_t kTlvDbScale = 1;
inline constexpr uint32_t kTlvDbLinear = 2;
inline constexpr uint32_t kTlvDbRange = 3;
inline constexpr uint32_t kTlvDbMinMax = 4;
inline constexpr uint32_t kTlvDbMinMaxMute = 5;
static_assert(static_cast<uint32_t>(DbLaw::Scale) == kTlvDbScale &&
              static_cast<uint32_t>(DbLaw::Linear) == kTlvDbLinear &&
              static_cast<uint32_t>(DbLaw::MinMax) == kTlvDbMinMax &&
              static_cast<uint32_t>(DbLaw::MinMaxMute) == kTlvDbMinMaxMute);

// The level of a value that mutes (SND_CTL_TLV_DB_GAIN_MUTE).
inline constexpr int64_t kMuteCentiDb = -9999999;

// A range scale has at most this many stretches (libasound refuses a dB item of more
// than 256 bytes).
inline constexpr std::size_t kMaxDbParts = 10;

// Why a scale cannot be an element's (a step above 65535, a stretch upside down, more
// than kMaxDbParts stretches ...), or empty when it can.
std::string db_scale_problem(const DbScale& scale);

// The level of raw value `raw` of an element of range min..max, in centi-dB, or
// kMuteCentiDb; nullopt when the element has no scale or the value no level.
std::optional<int64_t> to_centi_db(const DbScale& scale, int64_t min, int64_t max, int64_t raw);

// The element's levels from its lowest to its highest value.  low is the lowest value's
// level, or, when that value mutes, the lowest level of a value that does not; nullopt
// without a scale, when an end has no level, or when every value mutes.
struct DbSpan {
    bool lowest_mutes = false;
    int64_t low = 0;
    int64_t high = 0;
};
std::optional<DbSpan> db_span(const DbScale& scale, int64_t min, int64_t max);

// "-12.0 dB" (decimals 1), "-12.25 dB" (decimals 2); halves away from zero; "mute" for
// kMuteCentiDb.
std::string db_text(int64_t centi_db, int decimals);
// The level of raw as a user reads it: db_text(..., 1) where it has a level, else
// percent_text.
std::string level_text(const DbScale& scale, int64_t min, int64_t max, int64_t raw);
// "-65.25..0.00 dB", "mute, -102.38..4.00 dB"; empty without a scale.
std::string db_span_text(const DbScale& scale, int64_t min, int64_t max);

// The scale in TLV data as snd_ctl_elem_tlv_read returns it (host-order 32-bit words:
// type, length in bytes, payload).  Empty when it holds no dB item or a malformed one.
DbScale db_scale_from_tlv(std::span<const uint32_t> words);
// The scale as TLV data, as a driver gives it; empty for no scale.
std::vector<uint32_t> db_scale_to_tlv(const DbScale& scale);

} // namespace tonewell::driver
