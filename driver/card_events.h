#pragma once

// What tells a program that the card it uses may have come, gone or been replaced,
// without asking the card on a timer.  Each kind of device tells it its own way:
// - a kernel card (hw:N): its control node appears in and vanishes from /dev/snd;
// - the simulated card: its file is written, removed or replaced in its folder;
// - any other ALSA control device (Tonewell's plugin, a sound server's): the control
//   events of a handle of its own, which report the device gone (the plugin's card
//   away, a server that died) and elements added or removed; while it is not there
//   nothing can tell when it comes back, so it is looked at once a second.
// Events only say "look": whether the card is there, and whether it is the same one,
// is for the caller to ask the driver.  A change of a value is no such event (what a
// user sets is theirs), unless the watcher asks to hear of values too (Hear::Values,
// the tray's icon, which shows Master): then a take also says that a value changed,
// whoever wrote it (the caller's own writes too), on a kernel card through a watching
// handle of its own while the card is there, on the simulated card when its file is
// written.  A device that tells no values is looked at once a second (look_every).
//
// Part of driver/uniaud.h; card_events.cpp defines what it declares, the sources
// their own events (sim/sim_card_events.h, alsa/alsa_card_events.h).

#include <chrono>
#include <memory>
#include <optional>
#include <poll.h>
#include <span>
#include <vector>

namespace tonewell::driver {

// The longest a caller waits without an event before it looks at a device that cannot
// tell it anything.
inline constexpr std::chrono::milliseconds kLookAtMost{1000};

// What a watcher hears of.
enum class Hear {
    Card,   // the card's coming, going and replacement
    Values, // and the changes of its values
};

// What a take found.
struct CardNews {
    bool card = false;   // the card may have come, gone or been replaced: look at it
    bool values = false; // a value may have changed (Hear::Values only)
    bool any() const { return card || values; }
};

class CardEvents {
  public:
    virtual ~CardEvents() = default;

    // The descriptors to poll, with the events to poll them for; empty when none.
    // Asked again before every poll: they change as the card comes and goes.
    virtual std::vector<pollfd> poll_fds() const = 0;
    // After a poll: what it gave for poll_fds() (same order).  Takes what is waiting
    // and says what it told.
    virtual CardNews take(std::span<const pollfd> polled) = 0;
    // What the caller found when it looked (the card there or not), so that the events
    // follow the card: a device's own handle is opened while it is there.
    virtual void seen(bool there) = 0;
    // How long the caller may wait for an event before it looks anyway: nothing while
    // the events tell all the watcher asked to hear of, else at most kLookAtMost.
    virtual std::optional<std::chrono::milliseconds> look_every() const = 0;
};

// Events that tell nothing: a look every kLookAtMost.  For a backend that has none.
std::unique_ptr<CardEvents> make_look_only_events();

// The events of the card the three functions reach now (the backend installed, else
// the one the environment picks), telling what `hear` asks; nullptr only when out of
// memory.
std::unique_ptr<CardEvents> watch_card(Hear hear = Hear::Card);

} // namespace tonewell::driver
