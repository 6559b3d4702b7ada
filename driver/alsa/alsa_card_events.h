#pragma once

// The events of an ALSA control device (driver/uniaud.h, CardEvents, says what each kind gives).

#include "driver/uniaud.h"

#include <memory>
#include <string>

namespace tonewell::driver {

std::unique_ptr<CardEvents> make_alsa_card_events(std::string device, Hear hear = Hear::Card);

} // namespace tonewell::driver
