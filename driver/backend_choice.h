#pragma once

// Which backend the three functions reach.  Part of driver/uniaud.h; defined in
// backend_choice.cpp.

#include <string>

namespace tonewell::driver {

// Where calls go from now on: the ALSA control device `device` ("hw:1", "pipewire"),
// whatever the environment says, or the simulated card.
void use_alsa_device(std::string device);
void use_simulated_card();

// Name of the backend the environment selects, "alsa" or "sim" (or the unknown name).
std::string backend_name_from_environment();

} // namespace tonewell::driver
