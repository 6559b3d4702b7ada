#pragma once

// What stands behind the three uniaud functions and the rest of uniaud.h, inside the
// driver.  The first call picks a backend from TONEWELL_DRIVER unless one was installed
// before; tests install their own.  backend.cpp holds a backend's defaults, uniaud.cpp
// the current backend, and make_backend.cpp, the one file of the driver's top that sees
// the sources below it, makes them.

#include "driver/uniaud.h"

#include <mutex>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tonewell::driver {

class ElementSource;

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

    // A batch's reads in one go (ReadBatch): every answer into `answers` (one a read, in
    // order), and `answered` true; until end_reads() a put_value that the calling thread
    // makes through this backend changes the answers of the reads on what it wrote as it
    // changes the card.  A backend without batches of its own leaves `answered` false,
    // and each read is asked of read_value() when it is wanted.
    virtual BatchStatus begin_reads(std::span<const ValueRead> reads, std::span<ReadAnswer> answers,
                                    bool& answered);
    virtual void end_reads() {}

    // get_value, saying whether the read failed (ReadBatch::read).  A backend that cannot
    // tell a failure from a value gives every answer as a value.
    virtual ReadAnswer read_value(int32_t card, int32_t control_id, int32_t channel) {
        return {get_value(card, control_id, channel), false};
    }

    // Whether start_reads() can ever start anything: a backend whose reads go to a
    // device's own thread (ALSA's worker), not one that reads at once.
    virtual bool reads_ahead() const { return false; }
    // Reads started now and taken later by take_reads(), on another thread (ReadAhead).
    // true when they went to the device and `ready` will be called, on the device's own
    // thread, once they are in; false when nothing was started (a backend that reads at
    // once, a device not open): take_reads then reads.  `ticket` names the start; a
    // backend keeps one started batch, and a start drops the one before.
    virtual bool start_reads(std::span<const ValueRead> reads, std::function<void()> ready,
                             const void* ticket) {
        (void)reads, (void)ready, (void)ticket;
        return false;
    }
    // The started reads' answers, as begin_reads gives them and held as it holds them:
    // as they were read, unless a write through this backend came in between, the device
    // opened anew or `ticket` started nothing here; then they are read now.
    virtual BatchStatus take_reads(std::span<const ValueRead> reads, std::span<ReadAnswer> answers,
                                   bool& answered, const void* ticket) {
        (void)ticket;
        return begin_reads(reads, answers, answered);
    }
    // Started reads that will not be taken.
    virtual void drop_reads(const void* ticket) { (void)ticket; }

    // The writes, in order, in one go, each tried as `retry` says; what the card lacks
    // is asked first, and a control it lacks is not written.  A backend without batches
    // of its own asks describe() and writes through put_value.
    virtual BatchStatus put_values(std::span<ValueWrite> writes, WriteRetry retry);

    // The messages not handed out yet (see DriverStatus).
    virtual std::vector<DriverMessage> take_messages() { return {}; }

    // What tells when the card may have come, gone or been replaced, and with
    // Hear::Values when a value changed (CardEvents); a backend that has nothing to
    // tell gives a look every second.
    virtual std::unique_ptr<CardEvents> watch(Hear) { return make_look_only_events(); }
};

// Replaces the backend behind the C functions and returns the one it replaces.  Not
// meant to be called while another thread is inside a driver call.
std::unique_ptr<Backend> install_backend(std::unique_ptr<Backend> backend);

// The backend every call goes to: the one installed, else, at the first call, the one
// the environment asks for (make_backend_from_environment).  Throws only when out of
// memory.
Backend& current_backend();
// The backend installed now, nullptr before the first call; never makes one.
Backend* installed_backend();

// Held by every write through the driver (put_value, put_values) and by shut_writes();
// `shut` is true, under `mutex`, once writes are shut out.
struct WriteGate {
    std::mutex mutex;
    bool shut = false;
};
WriteGate& write_gate();

// The backend TONEWELL_DRIVER asks for ("alsa" when unset); an unknown name gives a
// backend with no card that fails every call, and says so in a message.
std::unique_ptr<Backend> make_backend_from_environment();

// The element source TONEWELL_DRIVER asks for, for tools that look at the card's own
// elements (`tonewell-card list`); nullptr for a backend that has none.
std::unique_ptr<ElementSource> make_source_from_environment();

// The simulated card and the ALSA device through the mapping (mapping/mapped_backend.h).
std::unique_ptr<Backend> make_sim_backend();
std::unique_ptr<Backend> make_alsa_backend();
// The ALSA control device `device` ("hw:1", "pipewire"), whatever the environment says.
std::unique_ptr<Backend> make_alsa_backend(std::string device);

} // namespace tonewell::driver
