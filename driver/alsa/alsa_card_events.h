#pragma once

// The events of an ALSA control device (card_events.h says what each kind gives).

#include "driver/card_events.h"

#include <memory>
#include <string>

namespace tonewell::driver {

std::unique_ptr<CardEvents> make_alsa_card_events(std::string device);

} // namespace tonewell::driver
