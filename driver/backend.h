#pragma once

// What stands behind the three uniaud functions.  The first call picks a backend from
// TONEWELL_DRIVER unless one was installed before; tests install their own.

#include "driver/mapping/db_scale.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

namespace tonewell::driver {

class ElementSource;

// A value a control gives when the card has no element for it: get_value and put_value
// return it, and a command-line apply does not count it as a failed write.
inline constexpr int32_t kAbsent = -ENOENT;

// Whether calls can reach a card now.  Ready: the last open worked.  NotReady: no card
// now, retrying may help (exit 2 of an apply).  Unusable: retrying cannot help, e.g. an
// unknown TONEWELL_DRIVER or a refused simulated-card file (exit 1, nothing written).
enum class DriverState { Ready, NotReady, Unusable };
struct DriverStatus {
    DriverState state = DriverState::Ready;
    std::string reason; // a few words, e.g. "ALSA device 'hw:0': no such device"; empty when Ready
};

// What a control id stands for on the card at hand.
struct ControlDescription {
    enum class State { Unknown, Absent, Present };
    State state = State::Unknown; // Unknown: no card open to look on
    std::string element;          // the element's name when Present
    uint32_t numid = 0;
    uint32_t index = 0;
    int64_t min = 0; // the element's own range
    int64_t max = 0;
    int64_t step = 1;
    int32_t channels = 0;
    DbScale db; // the element's dB scale; empty when the card tells none (level_text.h)
};

class Backend {
  public:
    virtual ~Backend() = default;
    virtual int32_t get_cards() = 0;
    virtual int32_t get_value(int32_t card, int32_t control_id, int32_t channel) = 0;
    virtual int32_t put_value(int32_t card, int32_t control_id, int32_t value, int32_t channel) = 0;

    // Opens the card when needed; never counts cards.
    virtual DriverStatus status() { return {}; }
    virtual ControlDescription describe(int32_t control_id) {
        (void)control_id;
        return {};
    }
};

// The current backend's status and control descriptions (see Backend).
DriverStatus driver_status();
ControlDescription describe_control(int32_t control_id);

// Whether the driver says on stderr, in one line, what went wrong with the device (on
// by default).  The command-line apply turns it off and folds driver_status().reason
// into its own single line.
void set_driver_messages(bool on);
bool driver_messages();

// Replaces the backend behind the C functions and returns the one it replaces.  Not
// meant to be called while another thread is inside a driver call.
std::unique_ptr<Backend> install_backend(std::unique_ptr<Backend> backend);

// The backend TONEWELL_DRIVER asks for ("alsa" when unset); an unknown name gives a
// backend with no card that fails every call, after one line on stderr.
std::unique_ptr<Backend> make_backend_from_environment();

// Name of the backend the environment selects, "alsa" or "sim" (or the unknown name).
std::string backend_name_from_environment();

// The element source TONEWELL_DRIVER asks for, for tools that look at the card's own
// elements (`tonewell-card list`); nullptr for a backend that has none.
std::unique_ptr<ElementSource> make_source_from_environment();

// The simulated card and the ALSA device through the mapping (mapping/control_mapping.h).
std::unique_ptr<Backend> make_sim_backend();
std::unique_ptr<Backend> make_alsa_backend();
// The ALSA control device `device` ("hw:1", "pipewire"), whatever the environment says.
std::unique_ptr<Backend> make_alsa_backend(std::string device);

} // namespace tonewell::driver
