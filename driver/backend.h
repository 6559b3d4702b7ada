#pragma once

// What stands behind the three uniaud functions.  The first call picks a backend from
// TONEWELL_DRIVER unless one was installed before; tests install their own.

#include "driver/card_events.h"
#include "driver/mapping/db_scale.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tonewell::driver {

class ElementSource;

// What get_value and put_value give for a control the card has no element for (and
// put_value for an input source the card cannot choose).  Its own code: no device
// error gives it, since those are negative errnos (-4095 .. -1).
inline constexpr int32_t kAbsent = -65536;

// A line the driver has to say that no result carries, without a program's name and
// without its newline: whoever prints it puts its own name first ("tonewell: ",
// "tonewell-card: ").
struct DriverMessage {
    enum class About : uint8_t {
        Device,   // a device or driver that cannot be used: what DriverStatus::reason says
        Settings, // the user's settings (the overrides file): nothing a status says
    };
    About about = About::Settings;
    std::string text;
};

// Whether calls can reach a card now.  Ready: the last open worked.  NotReady: no card
// now, retrying may help (exit 2 of an apply).  Unusable: retrying cannot help, e.g. an
// unknown TONEWELL_DRIVER or a refused simulated-card file (exit 1, nothing written).
enum class DriverState { Ready, NotReady, Unusable };
struct DriverStatus {
    DriverStatus(DriverState s = DriverState::Ready, std::string why = {},
                 std::vector<DriverMessage> lines = {})
        : state(s), reason(std::move(why)), messages(std::move(lines)) {}
    DriverState state = DriverState::Ready;
    std::string reason; // a few words, e.g. "ALSA device 'hw:0': no such device"; empty when Ready
    // What the driver has to say, each handed out once, oldest first: a device that does
    // not open (once an episode, libasound's own words about it folded in), an unknown
    // TONEWELL_DRIVER, an overrides file that cannot be read and its bad lines.  The
    // driver prints nothing itself; whoever has a place to say things (the window, the
    // tool) prints these, the command-line apply folds the Device ones into its one line
    // and prints the Settings ones before it.
    std::vector<DriverMessage> messages;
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

// One read of a batch: a control's channel.
struct ValueRead {
    int32_t control_id = 0;
    int32_t channel = 0;
};

// One write of a batch, and how it went: result is the last attempt's answer (0, or
// negative as put_value's), attempts how many were made; a control the card lacks is not
// tried at all (attempts 0, result kAbsent).
struct ValueWrite {
    int32_t control_id = 0;
    int32_t channel = 0;
    int32_t value = 0;
    int32_t result = 0;
    int attempts = 0;
};

// How a batch tries its writes: a write that fails is tried again after `pause`, up to
// `attempts` times in all, with a pause after the last failed one too.
struct WriteRetry {
    int attempts = 1;
    std::chrono::milliseconds pause{0};
};

// What a batch says besides its values.
struct BatchStatus {
    DriverStatus driver; // the status after the batch, with the messages so far
    // Changes whenever the controls the card has may have changed (a card opened anew,
    // another backend); 0 when the backend cannot tell, so that a caller that wants to
    // know asks describe_control() every time.
    uint64_t shape = 0;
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

    // A refresh pass's reads in one go: the elements behind `reads`, each once, and until
    // end_reads() get_value answers those controls from what was read; a put_value in
    // between (a handler writing back) changes what it answers as it changes the card.
    // A backend without batches of its own answers each get_value when asked.
    virtual BatchStatus begin_reads(std::span<const ValueRead> reads);
    virtual void end_reads() {}

    // The writes, in order, in one go, each tried as `retry` says; what the card lacks
    // is asked first, and a control it lacks is not written.  A backend without batches
    // of its own asks describe() and writes through put_value.
    virtual BatchStatus put_values(std::span<ValueWrite> writes, WriteRetry retry);

    // The messages not handed out yet (see DriverStatus).
    virtual std::vector<DriverMessage> take_messages() { return {}; }

    // What tells when the card may have come, gone or been replaced (card_events.h);
    // a backend that has nothing to tell gives a look every second.
    virtual std::unique_ptr<CardEvents> watch() { return make_look_only_events(); }
};

// The current backend's status and control descriptions (see Backend).
DriverStatus driver_status();
ControlDescription describe_control(int32_t control_id);

// What a control reads as once `value` went to it, on the element `d` describes: `value`
// itself, except a level on an element with fewer steps than the window's range, which
// reads as the card's step it landed on (mapping/level_scale.h).  A value outside the
// control's range, which the card refuses, and a control `d` does not describe as
// present, read as `value`.  Pure: asks the card nothing.
int32_t value_after_write(int32_t control_id, int32_t value, const ControlDescription& d);
// The current backend's messages not handed out yet.
std::vector<DriverMessage> take_driver_messages();

// A batch of reads on the current backend for as long as it lives (Backend::begin_reads).
class ReadBatch {
  public:
    explicit ReadBatch(std::span<const ValueRead> reads);
    ~ReadBatch();
    ReadBatch(const ReadBatch&) = delete;
    ReadBatch& operator=(const ReadBatch&) = delete;
    const BatchStatus& status() const { return status_; }

  private:
    Backend* backend_;
    BatchStatus status_;
};

// A batch of writes on the current backend (Backend::put_values).
BatchStatus put_values(std::span<ValueWrite> writes, WriteRetry retry);

// Waits for a write under way (a batch, or one put_value) to end, and from then on
// fails every write (-ESHUTDOWN) without reaching the card: for a program that ends
// while another of its threads may still be writing.  For good.
void shut_writes();

// Replaces the backend behind the C functions and returns the one it replaces.  Not
// meant to be called while another thread is inside a driver call.
std::unique_ptr<Backend> install_backend(std::unique_ptr<Backend> backend);

// The backend TONEWELL_DRIVER asks for ("alsa" when unset); an unknown name gives a
// backend with no card that fails every call, and says so in a message.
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
