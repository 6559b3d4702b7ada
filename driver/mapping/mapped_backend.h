#pragma once

// The mapped backend: one of the three functions' backends over any card, Tonewell's
// controls found on the card's own elements (name_search.h) and their values scaled to
// the elements' ranges (values.h, level_scale.h), its writes worked out as a write plan
// (write_plan.h).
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

#include <memory>
#include <string>

namespace tonewell::driver {

// See the top of this file.  Calls are serialised by a mutex, so two threads may call at
// once.
std::unique_ptr<Backend> make_mapped_backend(std::unique_ptr<ElementSource> source);
// The same with the overrides file at `overrides_path` (empty: none).
std::unique_ptr<Backend> make_mapped_backend(std::unique_ptr<ElementSource> source,
                                             std::string overrides_path);

} // namespace tonewell::driver
