#pragma once

// A card's elements read from the text `amixer -c N contents` prints, so a listing from
// a bug report becomes a simulated card.  The text comes from strangers: any input
// gives either a whole card or an error naming a line, never half a card.
//
// What the simulated card cannot hold is left out and counted: elements of another
// interface than MIXER, without a name, of kind BYTES, IEC958 or INTEGER64, of more
// than kMaxChannels channels or a range beyond 32 bits, and a second element of the
// same name and index (a listing may show one name and index on several devices; the
// lowest device is kept).  The rows come in the listing's numid order when its numids are all
// non-zero and distinct, else in the order of the text.  A value shown as '?' reads as the
// element's minimum.  An integer element's dB lines give its dB scale (db_scale.h); a
// level an older amixer printed unsigned (42949614.46dB) is the negative it was.

#include "driver/mapping/element_source.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tonewell::driver {

struct CardListing {
    std::vector<CardRow> rows; // element.numid is the listing's
    int32_t left_out = 0;
    std::vector<std::string> left_out_why; // "IEC958", "not MIXER" ...: each reason once
    int32_t error_line = 0;                // 1-based; 0 with no error
    std::string error;                     // empty when the text was read whole
    bool ok() const { return error.empty(); }
};

CardListing parse_card_listing(std::string_view text);

// "left out 3 elements (IEC958, not MIXER)", or empty when nothing was.
std::string left_out_summary(const CardListing& listing);

} // namespace tonewell::driver
