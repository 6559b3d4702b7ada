#pragma once

// A card as a list of elements with raw values: what the mapping of Tonewell's controls
// (mapping/mapped_backend.h) works on.  Two sources stand behind it: the simulated card's file
// and an ALSA control device.  Values are the element's own units, never the window's.
//
// A source is used from one thread at a time (the mapping holds a mutex around it).
// When the device goes away the source closes it, and calls fail until ensure_open()
// opens a device again, which it tries at most every 100 ms.  Every successful open
// increases generation(): the element list may then differ, so positions into an
// older list must not be used.
//
// Calls come one at a time (read, write) or in a batch: read_batch() reads a list of
// elements in one go, and run_batch() runs a piece of work whose calls go straight to
// the device in one go (for the ALSA source: one job on the worker that owns the
// handle, under one deadline for the whole).  A batch of reads may also be started and
// its results taken later (start_read_batch), so that a refresh pass's reads are done
// by the time the window's thread wants them.

#include "driver/mapping/db_scale.h"
#include "driver/mapping/default_card.h"
#include "driver/uniaud.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tonewell::driver {

inline constexpr int32_t kMaxChannels = 64;

// One element as a card lists it.  MIXER interface only.
struct Element {
    uint32_t numid = 0; // the card's own numid (the simulated card: list position + 1)
    std::string name;   // "Front Playback Volume"
    uint32_t index = 0;
    ElementKind kind = ElementKind::Integer;
    int32_t channels = 1; // 1 to kMaxChannels
    int64_t min = 0;      // Integer; Boolean 0..1; Enumerated 0..items-1
    int64_t max = 0;
    int64_t step = 1;               // 0 counts as 1
    std::vector<std::string> items; // Enumerated only
    DbScale db;                     // Integer only; empty when the card tells no dB
};

// An element with its values, channels 0 .. channels-1: a row of a card that is built
// (the default card, a card read from a listing).
struct CardRow {
    Element element;
    std::vector<int64_t> values;
};

enum class SourceState {
    Open,     // elements() and the calls below are usable
    NotReady, // no device now (not there, gone, not ready yet); retrying may help
    Unusable, // retrying cannot help (a refused card file, an unknown driver)
};

// One element read of a batch: elements()[at] into values (its channels), and the result
// read() would give.
struct ElementRead {
    std::size_t at = 0;
    std::span<int64_t> values;
    int result = 0;
};

// The calls a batch's work makes: read() and write() as the source's own, made directly
// on the open device.  After the device went away (or hung) during the work, every
// further call gives that error at once.
class ElementCalls {
  public:
    virtual int read(std::size_t at, std::span<int64_t> values) = 0;
    virtual int write(std::size_t at, std::span<const int64_t> values, uint64_t changed) = 0;

  protected:
    ~ElementCalls() = default;
};

// Work for run_batch.  It owns everything it uses (captured by value or by shared_ptr):
// through ALSA it runs on the worker, and a caller whose wait ended at the deadline may
// be gone when it runs on.
using BatchWork = std::function<void(ElementCalls& calls)>;

class ElementSource {
  public:
    virtual ~ElementSource() = default;

    // Opens the device when it is not open; a failed open is tried again only after
    // 100 ms.  0 when open, else a negative errno (-ENODEV when the device is not there).
    virtual int ensure_open() = 0;
    virtual SourceState state() const = 0;
    // Looks now whether the open device is still the one there, where the source looks
    // only now and then otherwise (the simulated card's file, replaced or removed): for a
    // caller told that something changed, or that asks the driver's status.
    virtual void look_now() {}
    // Why the device is not open, in a few words for a message line, e.g.
    // "ALSA device 'hw:0': no such device"; empty while it is open.
    virtual std::string problem() const = 0;

    // From now on the elements' dB scales (Element::db) are read: at once for the open
    // device, and at every open after.  Until then a source may leave them empty (an
    // ALSA device's are its TLV data, a read an element, which a command that only
    // writes needs none of); whoever shows a level's dB (a description, a level's text,
    // a listing) asks first.  A device that fails meanwhile is closed as for a read.
    virtual void want_db_scales() {}

    // Increases with every successful open.
    virtual uint64_t generation() const = 0;
    // The open device's elements, in the card's order.  Empty while not open.
    virtual const std::vector<Element>& elements() const = 0;

    // The raw values of elements()[at], channels 0 .. channels-1, into values.
    // 0, or a negative errno: -EIO and the like for a failed read, -ENODEV when the
    // device went away (it is then closed).
    virtual int read(std::size_t at, std::span<int64_t> values) = 0;
    // Writes elements()[at] whole.  changed has bit c set for each channel c the write
    // is meant to set (the simulated card journals those channels only; ALSA writes the
    // element whole anyway).  0 or a negative errno as for read; -EINVAL for a value
    // outside the element's range.
    virtual int write(std::size_t at, std::span<const int64_t> values, uint64_t changed) = 0;

    // Cards the source reports: the simulated card's setting; 1 for an ALSA device
    // that is open, else 0.
    virtual int32_t cards() = 0;

    // Every read of the list in one go; each result as read() gives it.  The same
    // element may be in the list only once.
    virtual void read_batch(std::span<ElementRead> reads);

    // The same reads started now, their results taken by finish_read_batch() with the
    // same list, maybe on another thread: true when they went to the device and `ready`
    // will be called once they are in; false when nothing was started (a source that
    // reads at once, a device not open), and finish_read_batch() reads them.  Calls
    // made in between wait for the started reads first.
    virtual bool start_read_batch(std::span<const ElementRead> reads, std::function<void()> ready);
    // Whether start_read_batch() can ever start anything.
    virtual bool reads_ahead() const { return false; }
    virtual void finish_read_batch(std::span<ElementRead> reads);

    // Runs `work` on the open device in one go, under one deadline: a call's, and `extra`
    // for the pauses the work makes.  0 when the work ran to its end (its calls' results
    // say how they went; a device that went away meanwhile is closed now).  Else a
    // negative errno, and the work did not run or did not end in time: it may still be
    // running then, so nothing it owns may be looked at (-ETIMEDOUT: the device hung and
    // is closed; -ENODEV and the like: not open).
    virtual int run_batch(BatchWork work, std::chrono::nanoseconds extra);

    // What tells when this device may have come, gone or been replaced, and what else
    // `hear` asks (card_events.h).
    virtual std::unique_ptr<CardEvents> watch(Hear) { return make_look_only_events(); }
};

} // namespace tonewell::driver
