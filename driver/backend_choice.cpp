/*
 * Reads TONEWELL_DRIVER, an empty value counting as unset, and installs an ALSA or simulated
 * backend, destroying at once the one it replaces.
 */
#include "driver/backend_choice.h"

#include "driver/backend.h"

#include <cstdlib>

namespace tonewell::driver {

std::string backend_name_from_environment() {
    const char* name = std::getenv("TONEWELL_DRIVER");
    return (name && *name) ? name : "alsa";
}

void use_alsa_device(std::string device) {
    install_backend(make_alsa_backend(std::move(device)));
}

void use_simulated_card() {
    install_backend(make_sim_backend());
}

} // namespace tonewell::driver
