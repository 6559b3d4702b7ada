#include "profile/keep.h"

#include "base/text.h"
#include "driver/uniaud.h"
#include "profile/card_wait.h"
#include "profile/hold.h"
#include "profile/panel.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <pthread.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace tonewell::profile {
namespace {

using Clock = std::chrono::steady_clock;

// A look that an event asked for is made again a moment later: a driver tries a device
// that failed at most every 100 ms, and looks at a card file at most as often, so a card
// that came back just after a look is found by the second.
constexpr std::chrono::milliseconds kLookAgain{250};

constexpr std::array<driver::ValueRead, kPanelIds> kReads = [] {
    std::array<driver::ValueRead, kPanelIds> reads{};
    for (std::size_t i = 0; i < kPanelIds; ++i)
        reads[i] = {kPanelIdList[i], 0};
    return reads;
}();

struct Look {
    bool there = false;
    uint64_t shape = 0;
    std::vector<std::string> notes; // the driver's lines about the user's settings
};

// Whether the card is there, and which one.  The first read batch finds a device that
// went away since the last call (a call to it fails); the presence then opens one that
// came, and the last batch tells the shape of what is open now.
Look look_at_card() {
    Look look;
    { driver::ReadBatch probe(kReads); }
    if (card_presence().state == driver::DriverState::Ready) {
        driver::ReadBatch batch(kReads);
        look.there = batch.status().driver.state == driver::DriverState::Ready;
        look.shape = batch.status().controls_mark;
    }
    // A device's own lines are for the apply's line; the user's settings are said here.
    look.notes = driver::take_driver_messages(driver::DriverMessage::About::Settings);
    return look;
}

} // namespace

// What the applier hands over, under `mutex`: `written` once the writes are made (with
// `writes`), `finished` at its end (with `hold`, or `not_ready` when nothing was written).
struct Keeper::Applier {
    std::thread thread;
    std::mutex mutex;
    bool written = false;
    ApplyResult writes;
    bool finished = false;
    HoldResult hold;
    ApplyOutcome not_ready; // why nothing was written
};

Keeper::Keeper(std::string path, ApplySettings settings, int stop_fd, ResumeEvents* resume, Say say)
    : path_(std::move(path)), settings_(settings), stop_fd_(stop_fd), resume_(resume),
      say_(std::move(say)), events_(driver::watch_card()),
      done_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!events_)
        events_ = driver::make_look_only_events();
}

Keeper::~Keeper() {
    if (applier_ && applier_->thread.joinable())
        applier_->thread.join();
    if (done_fd_ >= 0)
        ::close(done_fd_);
}

KeepEnd Keeper::run() {
    while (turn(std::chrono::hours(24))) {
    }
    return end_;
}

// Move: into Applying, for `why`.
void Keeper::start_applier(Why why) {
    state_ = KeepState::Applying;
    why_ = why;
    writes_said_ = false;
    next_look_.reset();
    applier_ = std::make_unique<Applier>();
    Applier* applier = applier_.get();
    const std::string path = path_;
    const ApplySettings settings = settings_;
    const int done = done_fd_;
    applier->thread = std::thread([applier, path, settings, done] {
        // Named, for whoever looks at the process's threads.
        ::pthread_setname_np(::pthread_self(), "KeepApplier");
        auto tell = [done] {
            const uint64_t one = 1;
            ssize_t told = ::write(done, &one, sizeof one);
            (void)told;
        };
        // The profile is read once, and the card waited for, before the writes.
        ReadyProfile ready = ready_profile(path, settings.wait, "not applied");
        if (!ready.ready) {
            {
                std::lock_guard lock(applier->mutex);
                applier->not_ready = std::move(ready.outcome);
                applier->finished = true;
            }
            tell();
            return;
        }
        ApplyResult writes = apply_profile_to_mixer(ready.record);
        const bool hold = settings.hold.count() > 0 && !writes.written.empty() &&
                          apply_status(writes) != kApplyUnusable;
        const std::vector<std::size_t> rows = writes.written;
        {
            std::lock_guard lock(applier->mutex);
            applier->writes = std::move(writes);
            applier->written = true;
        }
        tell();
        HoldResult held;
        if (hold)
            held = hold_profile(ready.record, rows, settings.hold, kPanelRhythm);
        {
            std::lock_guard lock(applier->mutex);
            applier->hold = std::move(held);
            applier->finished = true;
        }
        tell();
    });
}

// What the applier told: its writes made, its end, or both.
void Keeper::applier_told() {
    uint64_t count = 0;
    ssize_t taken = ::read(done_fd_, &count, sizeof count);
    (void)taken;
    bool written = false;
    bool finished = false;
    ApplyResult writes;
    {
        std::lock_guard lock(applier_->mutex);
        written = applier_->written;
        finished = applier_->finished;
        if (written && !writes_said_)
            writes = applier_->writes;
    }
    if (written && !writes_said_) {
        writes_said_ = true;
        writes_made(writes);
    }
    if (finished)
        applier_done();
}

// The line of an apply whose writes are made, said as they are made.
void Keeper::writes_made(const ApplyResult& writes) {
    say_lines(writes.notes);
    if (why_ == Why::Start) {
        if (const std::string line = apply_line(path_, writes, ""); !line.empty())
            say_(line);
        return;
    }
    const std::string shown = base::printable(path_);
    const std::string said = writes_text(writes);
    if (apply_status(writes) == kApplyUnusable) {
        say_(shown + ": " + said);
        return;
    }
    say_(shown +
         (why_ == Why::CameBack ? ": applied again: the card came back"
                                : ": applied again after a resume") +
         (said.empty() ? "" : "; " + said));
}

// Move: out of Applying, once the applier is done: its last line, then a look.
void Keeper::applier_done() {
    applier_->thread.join();
    const bool written = applier_->written;
    const ApplyResult writes = std::move(applier_->writes);
    const HoldResult hold = std::move(applier_->hold);
    const ApplyOutcome not_ready = std::move(applier_->not_ready);
    applier_.reset();
    if (!written) {
        say_lines(not_ready.notes);
        if (!not_ready.line.empty())
            say_(not_ready.line);
        // Nothing this keep could mend later: as the command line's apply, status 1.
        if (why_ == Why::Start && not_ready.status == kApplyUnusable) {
            ended_ = true;
            end_ = {kApplyUnusable, false};
            return;
        }
    } else {
        if (const std::string let_go = hold_text(hold, HoldSaid::LetGo); !let_go.empty())
            say_(base::printable(path_) + ": " + let_go);
        if (why_ == Why::Start) {
            const int status = apply_status(writes);
            // A card that has none of the controls, or that is there and refused every
            // write: no later apply does better.  A service restarts the second (2).
            const bool refused_all =
                writes.written.empty() && writes.failed > 0 && writes.device_problem.empty();
            if (status == kApplyUnusable || refused_all) {
                ended_ = true;
                end_ = {status, false};
                return;
            }
        }
    }
    // The card's events heard meanwhile (the apply's own writes among them) stay for
    // Watching to look at: a card that went and came back during the hold may have told
    // nothing else.
    const Look found = look_at_card();
    say_lines(found.notes);
    events_->seen(found.there);
    shape_ = found.shape;
    // Another card than the writes went to: it came back during the hold (or the look
    // opened it anew).  None was written, the wait having given up on it: it came since.
    const bool another = found.there && (written ? writes.shape != 0 && found.shape != 0 &&
                                                       found.shape != writes.shape
                                                 : not_ready.status == kApplyWritesFailed);
    if (another) {
        resume_owed_ = false;
        start_applier(Why::CameBack);
        return;
    }
    state_ = found.there ? KeepState::Watching : KeepState::Away;
    if (const auto every = events_->look_every())
        next_look_ = Clock::now() + *every;
    if (resume_owed_ && state_ == KeepState::Watching) {
        resume_owed_ = false;
        start_applier(Why::Resumed);
    }
    resume_owed_ = false;
}

// Moves: Watching to Applying (another card) or Away; Away to Applying.
void Keeper::look() {
    const Look found = look_at_card();
    say_lines(found.notes);
    events_->seen(found.there);
    const bool other = found.shape != 0 && shape_ != 0 && found.shape != shape_;
    if (found.there && (state_ == KeepState::Away || other)) {
        start_applier(Why::CameBack);
        return;
    }
    if (found.there && shape_ == 0)
        shape_ = found.shape;
    state_ = found.there ? KeepState::Watching : KeepState::Away;
}

bool Keeper::turn(std::chrono::milliseconds longest) {
    if (ended_)
        return false;
    if (!started_) {
        started_ = true;
        start_applier(Why::Start);
    }
    const bool applying = state_ == KeepState::Applying;
    std::vector<pollfd> fds = {{stop_fd_, POLLIN, 0}};
    if (applying)
        fds.push_back({done_fd_, POLLIN, 0});
    if (resume_)
        if (const auto p = resume_->poll_fd())
            fds.push_back(*p);
    const std::size_t events_at = fds.size();
    if (!applying) {
        const std::vector<pollfd> card = events_->poll_fds();
        fds.insert(fds.end(), card.begin(), card.end());
    }
    const auto now = Clock::now();
    auto until = now + longest;
    if (!applying && next_look_)
        until = std::min(until, *next_look_);
    if (resume_)
        if (const auto due = resume_->due())
            until = std::min(until, *due);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    const int timeout = static_cast<int>(std::clamp<long long>(wait.count(), 0, 1 << 30));
    if (::poll(fds.data(), fds.size(), timeout) < 0)
        for (pollfd& p : fds)
            p.revents = 0; // EINTR: nothing seen, the turn ends
    if (fds[0].revents != 0) {
        // Move: the end, from any state; no write is under way once writes are shut out.
        if (applying)
            driver::shut_writes();
        ended_ = true;
        end_ = {kApplyOk, applying};
        return false;
    }
    bool resumed = false;
    if (resume_) {
        std::vector<std::string> lines;
        resumed = resume_->take(lines);
        say_lines(lines);
    }
    if (applying) {
        resume_owed_ = resume_owed_ || resumed;
        if (fds[1].revents & POLLIN)
            applier_told();
        return !ended_;
    }
    const bool changed = events_->take(std::span<const pollfd>(fds).subspan(events_at));
    const bool due = next_look_ && Clock::now() >= *next_look_;
    if (changed || due) {
        look();
        if (state_ != KeepState::Applying) {
            const auto every = events_->look_every();
            next_look_.reset();
            if (changed)
                next_look_ = Clock::now() + kLookAgain;
            else if (every)
                next_look_ = Clock::now() + *every;
        }
    }
    if (resumed && state_ == KeepState::Watching)
        start_applier(Why::Resumed);
    return true;
}

void Keeper::say_lines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        say_(line);
}

} // namespace tonewell::profile
