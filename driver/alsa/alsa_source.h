#pragma once

// An ALSA control device as an element source: its handle on a deadline worker of its
// own (deadline_call.h), the phases of its batches and its events (alsa_card_events.h).

#include "driver/mapping/element_source.h"

#include <memory>
#include <string>

namespace tonewell::driver {

// The ALSA control device TONEWELL_ALSA_DEVICE names, else hw:0 (environment_device()).
std::unique_ptr<ElementSource> make_alsa_source();
// The ALSA control device `device`.
std::unique_ptr<ElementSource> make_alsa_source(std::string device);

} // namespace tonewell::driver
