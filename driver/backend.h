#pragma once

// What stands behind the three uniaud functions.  The first call picks a backend from
// TONEWELL_DRIVER unless one was installed before; tests install their own.

#include <cstdint>
#include <memory>
#include <string>

namespace tonewell::driver {

class Backend {
  public:
    virtual ~Backend() = default;
    virtual int32_t get_cards() = 0;
    virtual int32_t get_value(int32_t card, int32_t control_id, int32_t channel) = 0;
    virtual int32_t put_value(int32_t card, int32_t control_id, int32_t value, int32_t channel) = 0;
};

// Replaces the backend behind the C functions and returns the one it replaces.  Not
// meant to be called while another thread is inside a driver call.
std::unique_ptr<Backend> install_backend(std::unique_ptr<Backend> backend);

// The backend TONEWELL_DRIVER asks for ("alsa" when unset); an unknown name gives a
// backend with no card that fails every call, after one line on stderr.
std::unique_ptr<Backend> make_backend_from_environment();

// Name of the backend the environment selects, "alsa" or "sim" (or the unknown name).
std::string backend_name_from_environment();

std::unique_ptr<Backend> make_sim_backend();
std::unique_ptr<Backend> make_alsa_backend();

} // namespace tonewell::driver
