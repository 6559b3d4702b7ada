#pragma once

// Tonewell's controls on a card of any shape: the name search (name_search.cpp), the
// values (values.cpp, level_scale.h, db_scale.h), the write plan (write_plan.h) and the
// mapped backend over them all (mapped_backend.cpp).
//
// Every control id stands for at most one element of the card, found in the card's
// own element list by name and index (see kControls in control_mapping.cpp for the names
// and where they come from); a user's overrides file may name another.  Values cross
// in the window's units and land on the element's own range by level_scale.h.
//
// A write changes only what it means to:
// - writing the value a control reads as now writes the element's raw values back as
//   they are, so a poller's write-back never rounds a level the window cannot show;
// - a mono control over an element of several channels (Master over a stereo element)
//   moves every channel by the same amount, so a balance set elsewhere is kept; its
//   switch sets every channel;
// - a level above the element's top (a sound server's 150%) reads as the top and stays
//   until the control is moved.
// When an element's range is the window's (the default simulated card) a value goes to
// the card as it stands, also one outside the range, so the card refuses and journals
// such writes as it always has.
//
// Batches (Backend::begin_reads, put_values) go to the source in one go.  A refresh
// pass's reads each element once; a write made while they are held starts from what they
// read instead of reading again.  A batch of writes runs every write of its own, in its
// order, with its retries, as one piece of work on the source; only where an element's
// range is not the window's may two writes that follow each other on the two channels of
// one element go to the card as one element write.

#include "driver/backend.h"
#include "driver/mapping/element_source.h"
#include "driver/mapping/overrides.h"
#include "driver/uniaud.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tonewell::driver {

// One of the three functions' backends over any card: see the top of this file.
// Calls are serialised by a mutex, so two threads may call at once.
std::unique_ptr<Backend> make_mapped_backend(std::unique_ptr<ElementSource> source);
// The same with the overrides file at `overrides_path` (empty: none).
std::unique_ptr<Backend> make_mapped_backend(std::unique_ptr<ElementSource> source,
                                             std::string overrides_path);

// Where each control id lands on `elements`: its position there, or none.  An override
// takes the element it names only when the card has it and it is of the control's kind
// (a level an integer, a switch a boolean, the input source an enumeration with a
// microphone or a line among its items); else the control has none, and `problems`
// says why as "LINE: what is wrong".
using Mapping = std::array<std::optional<std::size_t>, kControlIdBound>;
Mapping map_controls(std::span<const Element> elements, const Overrides& overrides,
                     std::vector<std::string>* problems = nullptr);

// Whether an element is of the kind a control takes: a level an integer (Mic Boost also
// a boolean), a switch a boolean, the input source an enumeration that has a
// microphone or a line to choose.
bool fits(const ControlSpec& spec, const Element& e);

// The window value raw value `raw` of element `e` reads as.
int64_t window_value(const ControlSpec& spec, const Element& e, int64_t raw);
// Whether every window value is the card value itself, so that no value needs scaling.
bool is_identity(const ControlSpec& spec, const Element& e);
// Whether a level's values go through the level scale: is_identity(), from an element's
// description.
bool scales(const ControlSpec& spec, const ControlDescription& d);

// Card channels first..last, inclusive.  A read uses first.
struct ChannelSpan {
    int32_t first;
    int32_t last;
};

// A mono window control stands for every channel of the element; a channel the element
// lacks stands for its last one.
ChannelSpan card_channels(int32_t window_channel, int32_t window_channels, int32_t card_channels);

// The item an input source value chooses: 0 the first item whose name contains "Mic",
// 1 the first whose name contains "Line"; -1 when the card has no such item.
int32_t source_item(int32_t value, std::span<const std::string> items);

// The value an input source item reads as: 1 for the item that 1 chooses, else 0.
int32_t source_value(int32_t item, std::span<const std::string> items);

} // namespace tonewell::driver
