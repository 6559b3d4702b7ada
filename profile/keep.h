#pragma once

// Keeping a profile on the card for as long as the program runs (`tonewell --keep`):
// applied at the start as the command line applies it, and again, each time with the
// same wait and hold, whenever the card comes back (its device went away or stopped
// answering and answers again, or another card stands in its place) or the machine
// resumed from suspend.  The profile is read again each time, so a profile saved in
// between is what comes back.  In between, the card is the user's: a value someone sets
// is never looked at, and nothing is asked of the card until an event says it may have
// changed (driver/uniaud.h, CardEvents); a device that can tell nothing is looked at once a
// second.
//
// The keeper's states and its moves:
// - Applying: the applier reads the profile (once), waits for the card, writes it and
//   holds it.  Its line is said once the writes are made; after the hold, a second one
//   only if the hold let a control go.  When it ends the card is looked at: the card
//   the writes went to, Watching; another one (it came back during the hold, or after
//   the wait gave up on it), Applying again ("the card came back"); none, Away.  The
//   card's events heard meanwhile are kept for Watching to look at.  A resume heard
//   meanwhile is an apply owed: Applying again once Watching.
// - Watching: the card is there as applied.  An event, then a look: the same card,
//   Watching; another one (the driver opened it anew), Applying ("the card came back");
//   none, Away.  A resume: Applying ("after a resume").
// - Away: no card.  An event or a look's time, then a look: a card, Applying ("the card
//   came back").  A resume leaves it Away: the profile comes with the card.
// The stop (SIGTERM, SIGINT, SIGHUP) ends every state at once, Applying too: the
// driver's writes are shut out first, which waits for a write under way, and the applier
// is left to the end of the process.  The first apply ends the keep when no later one
// could do better: the profile or the driver unusable (status 1), or a card that is
// there and refused every write (status 2, which a service restarts).
//
// Which thread owns what.  The keeper's thread owns its state, the card's events, the
// resume events and every look at the card.  The applier thread exists only while
// Applying: it owns the apply (profile, wait, writes, hold).  It hands its outcome over
// in two steps under the applier's mutex, the writes' once they are made and the
// hold's at its end, and tells each on an eventfd; the keeper's thread reads the
// writes' outcome after the first and joins the thread after the second.  The keeper's
// thread makes no driver call while the applier runs, but the one that shuts the
// driver's writes out at the stop (driver::shut_writes, which the driver's own lock
// orders against the applier's writes).

#include "profile/apply.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <vector>

namespace tonewell::driver {
class CardEvents;
}

namespace tonewell::profile {

enum class KeepState : uint8_t { Applying, Watching, Away };

// What tells of a resume from suspend (the entry point's logind listener).
class ResumeEvents {
  public:
    virtual ~ResumeEvents() = default;
    // The descriptor to poll, with its events; none when there is nothing to poll.
    virtual std::optional<pollfd> poll_fd() const = 0;
    // When it must be given a turn without an event, if ever.
    virtual std::optional<std::chrono::steady_clock::time_point> due() const = 0;
    // Handles what came; true when the machine resumed since the last call.  What it has
    // to say (the bus went away) goes into `lines`, each line once.
    virtual bool take(std::vector<std::string>& lines) = 0;
};

// How a keep ended: its exit status (kApplyOk at the stop; what the first apply gave when
// it ended the keep), and whether the applier is still running (the
// driver's writes are shut out for good; the process must end without waiting for it).
struct KeepEnd {
    int status = kApplyOk;
    bool applier_left = false;
};

class Keeper {
  public:
    // A line to say, without the program's name.
    using Say = std::function<void(const std::string&)>;

    // Keeps the profile at `path` on the card the driver reaches now.  `stop_fd` polls
    // readable when it is time to end; `resume` may be null.
    Keeper(std::string path, ApplySettings settings, int stop_fd, ResumeEvents* resume, Say say);
    // Waits for an applier still running.
    ~Keeper();
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

    // Runs until the stop, or until the first apply ends it (the profile, the driver or
    // the card unusable: status 1, as the command line's apply; every write refused by
    // the card: status 2).
    KeepEnd run();

    // One turn: waits at most `longest` for what comes first and handles it.  False once
    // the keeper has ended (end() says how).  run() is these turns.
    bool turn(std::chrono::milliseconds longest);
    KeepState state() const { return state_; }
    const KeepEnd& end() const { return end_; }

  private:
    enum class Why : uint8_t { Start, CameBack, Resumed };

    void start_applier(Why why);
    void applier_told();
    void writes_made(const ApplyResult& writes);
    void applier_done();
    void look();
    void say_lines(const std::vector<std::string>& lines);

    std::string path_;
    ApplySettings settings_;
    int stop_fd_;
    ResumeEvents* resume_;
    Say say_;
    std::unique_ptr<driver::CardEvents> events_;

    KeepState state_ = KeepState::Applying;
    Why why_ = Why::Start;
    bool started_ = false;     // the first apply has been started
    bool resume_owed_ = false; // a resume heard while Applying
    bool ended_ = false;
    KeepEnd end_;
    uint64_t shape_ = 0;       // the card's as last looked at; 0: the driver cannot tell
    bool writes_said_ = false; // the applier's writes have been told
    std::optional<std::chrono::steady_clock::time_point> next_look_;

    int done_fd_ = -1; // eventfd: the applier is done
    struct Applier;
    std::unique_ptr<Applier> applier_;
};

} // namespace tonewell::profile
