// A card's elements through libasound's control interface: a hardware card (hw:0), or
// a sound server's control device (pipewire, pulse), or any other ALSA control device.
//
// Every libasound call runs on the worker of a DeadlineCall (deadline_call.h); the
// caller waits at most 300 ms, for a batch too.  (A command that makes its calls and
// ends makes them on its own thread instead, under the watchdog that ends it at the
// deadline: driver/one_shot.h; the rest of this holds for it as it stands.)  A sound server's plugin waits on its
// server without a timeout, so a stopped server would otherwise hang the window for good
// (docs/sound-servers.md).  A call that does not return in time counts as the device
// gone: its worker and handle are abandoned, and a fresh worker opens a fresh handle on
// the usual rhythm.  The workers stuck in a device are counted for the device, not for
// the source (stuck_count_for): a source given up while its calls hang (the panel moved
// to another card) leaves them counted, and a new source on the same device opens
// nothing while two still hang there; each ends, with its handle and the plugin's
// sockets and threads, as soon as its call returns or the server dies.
//
// Who owns what.  The source belongs to its caller (the mapping, under its mutex): its
// phase, times, error and element list are touched only by the thread holding that
// mutex (the poller when it starts a pass's reads, the window's thread when it takes
// them or writes, a command line's only thread).  The worker owns the handle (inline,
// the DeadlineCall keeps it on the caller's thread), and a job what it captures
// (control_handle.h).  Reads started ahead (start_read_batch) are a
// shared batch kept in `ahead_` until they are taken; the worker tells the waiting
// thread they are in by the `ready` call given with them, after their result is
// published, so the taking finds them done.  The open and the looks at the list are in
// element_listing.h, libasound's messages and what its errors mean in alsa_messages.h.
//
// The open lists the elements without their dB scales, a TLV read an element that a
// command that only writes has no use for, until someone asks for them
// (want_db_scales: the window's descriptions and level texts, the check, the tool); they
// are then read at once, in a job of their own, and with the list at every open after.
//
// The device's phase (Phase, below) and the moves between them:
// - Closed: not open, to be opened at once: before the first open, and after the list
//   changed or a settling reopen closed it.
// - Open: open; its list is looked at again every 500 ms, by the job of the next call
//   (no job of its own), and a list that changed (a server's default sink or source came
//   or went) is opened anew at the call after: a new generation.
// - Settling: open again after an outage; the pulse plugin keeps the sink and source
//   that were the defaults when it opened, and a server that has just come back sets
//   its defaults a moment later, so the device is opened anew 0.5, 1.5 and 3.5 s after
//   it came back, and is Open after the last of these.
// - Gone: it went away while open (ENODEV and the like, and EIO or EPIPE, which is how
//   the servers' plugins say their server died); the next call opens it again at once.
// - OpenFailed: an open failed; it is tried again 100 ms later at the earliest.
// - Hung: a call did not return in time (or too many still hang in it, this source's or
//   an earlier one's on the same device); tried again 100 ms later at the earliest.
// An open from Gone, OpenFailed or Hung ends an outage: the device is then Settling.
// problem() says why the device is not open, with the first thing libasound said during
// a failed open.

#include "driver/alsa/alsa_source.h"

#include "base/text.h"
#include "driver/alsa/alsa_card_events.h"
#include "driver/alsa/alsa_messages.h"
#include "driver/alsa/control_handle.h"
#include "driver/alsa/deadline_call.h"
#include "driver/alsa/element_listing.h"
#include "driver/card_choice.h"
#include "driver/mapping/element_source.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tonewell::driver {

using base::printable;
namespace {

using namespace alsa;

using Clock = std::chrono::steady_clock;
constexpr auto kReopenInterval = std::chrono::milliseconds(100);
// Well inside the 2 s in which a restarted server's values should show.
constexpr auto kListCheckInterval = std::chrono::milliseconds(500);
constexpr auto kSettle = std::chrono::milliseconds(500);
constexpr int kSettleReopens = 3;

// Where the device stands; see the top of this file.
enum class Phase : uint8_t { Closed, Open, Settling, Gone, OpenFailed, Hung };

class AlsaSource final : public ElementSource {
  public:
    explicit AlsaSource(std::string device)
        : device_(std::move(device)),
          calls_(kCallDeadline, kMaxAbandoned, stuck_count_for(device_),
                 "ALSA device '" + printable(device_) + "': " +
                     reason_for(-ETIMEDOUT, true, false)) {
        install_message_handler();
        read_configuration();
    }
    // The handle closes on its worker as the worker ends (see DeadlineCall's destructor).
    ~AlsaSource() override = default;
    AlsaSource(const AlsaSource&) = delete;
    AlsaSource& operator=(const AlsaSource&) = delete;

    int ensure_open() override {
        const Clock::time_point now = Clock::now();
        switch (phase_) {
        case Phase::Open:
        case Phase::Settling:
            if (phase_ == Phase::Settling && now >= next_settle_)
                return reopen_to_settle(now);
            if (now >= next_list_check_) {
                // The look rides along with the next call's job (see look_too()).
                next_list_check_ = now + kListCheckInterval;
                list_look_due_ = true;
            }
            return 0;
        case Phase::Closed:
        case Phase::Gone:
        case Phase::OpenFailed:
        case Phase::Hung:
            break;
        }
        return may_open(now) ? open_now() : error_;
    }

    SourceState state() const override {
        return is_open() ? SourceState::Open : SourceState::NotReady;
    }

    std::string problem() const override {
        if (is_open())
            return {};
        std::string why = "ALSA device '" + printable(device_) + "': " +
                          reason_for(error_, phase_ == Phase::Hung, phase_ == Phase::OpenFailed);
        if (phase_ == Phase::OpenFailed && !alsa_said_.empty())
            why += " (" + printable(alsa_said_) + ")";
        return why;
    }

    // The scales of the open list in a job of their own; every open after reads them
    // with the list.
    void want_db_scales() override {
        if (std::exchange(with_db_, true) || !is_open())
            return;
        auto scales = std::make_shared<std::vector<DbScale>>();
        const auto look = look_too() ? std::make_shared<int>(0) : nullptr;
        const int err =
            calls_.call([scales, look](std::unique_ptr<WorkerOwned>& owned, CallValues) {
                auto* h = static_cast<Handle*>(owned.get());
                const int r = read_db_scales(h, *scales);
                if (look && r == 0)
                    *look = list_changed(h);
                return r;
            });
        if (err < 0) {
            failed(err);
            return;
        }
        for (std::size_t i = 0; i < elements_.size() && i < scales->size(); ++i)
            elements_[i].db = std::move((*scales)[i]);
        if (look)
            looked(*look);
    }

    uint64_t generation() const override { return generation_; }
    const std::vector<Element>& elements() const override { return is_open() ? elements_ : kNone; }

    int read(std::size_t at, std::span<int64_t> values) override {
        if (!is_open())
            return not_open_error();
        if (at >= elements_.size())
            return -EINVAL;
        const auto channels = static_cast<std::size_t>(elements_[at].channels);
        std::array<int64_t, kMaxChannels> got{};
        const auto look = look_too() ? std::make_shared<int>(0) : nullptr;
        const int err = calls_.call(
            [at, channels, look](std::unique_ptr<WorkerOwned>& owned, CallValues out) {
                auto* h = static_cast<Handle*>(owned.get());
                const int r = h ? read_element(*h, at, out.first(channels)) : -EBADFD;
                if (look && r == 0)
                    *look = list_changed(h);
                return r;
            },
            std::span(got).first(channels));
        if (err < 0)
            return failed(err);
        std::copy_n(got.begin(), std::min(values.size(), channels), values.begin());
        if (look)
            looked(*look);
        return 0;
    }

    int write(std::size_t at, std::span<const int64_t> values, uint64_t changed) override {
        (void)changed; // the element is written whole
        if (!is_open())
            return not_open_error();
        if (at >= elements_.size())
            return -EINVAL;
        const Element& e = elements_[at];
        const auto channels = static_cast<std::size_t>(e.channels);
        if (values.size() < channels)
            return -EINVAL;
        for (std::size_t c = 0; c < channels; ++c)
            if (values[c] < e.min || values[c] > e.max)
                return -EINVAL;
        std::array<int64_t, kMaxChannels> put{};
        std::copy_n(values.begin(), channels, put.begin());
        const auto look = look_too() ? std::make_shared<int>(0) : nullptr;
        const int err = calls_.call(
            [at, channels, look](std::unique_ptr<WorkerOwned>& owned, CallValues in) {
                auto* h = static_cast<Handle*>(owned.get());
                const int r = h ? write_element(*h, at, in.first(channels)) : -EBADFD;
                if (look && r == 0)
                    *look = list_changed(h);
                return r;
            },
            std::span(put).first(channels));
        if (err < 0)
            return failed(err);
        if (look)
            looked(*look);
        return 0;
    }

    int32_t cards() override { return ensure_open() == 0 ? 1 : 0; }

    // One job for the whole list.
    void read_batch(std::span<ElementRead> reads) override {
        const ReadRoom room = read_room(reads);
        int err = not_open_error();
        if (is_open()) {
            room_.handed = true;
            err = run_on(room.state, reads_work(room.batch), {});
        }
        copy_results(*room.batch, reads, err);
    }

    // The same job, handed to the worker at once; the worker calls `ready` when it is
    // done, and finish_read_batch() finds it so.
    bool start_read_batch(std::span<const ElementRead> reads,
                          std::function<void()> ready) override {
        if (!is_open())
            return false;
        ReadRoom room = read_room(reads);
        room.state->look = look_too();
        room_.handed = true;
        const int err =
            calls_.start(batch_job(room.state, reads_work(room.batch)), std::move(ready));
        if (err < 0) {
            failed(err);
            return false;
        }
        ahead_ = {std::move(room.batch), std::move(room.state), generation_};
        return true;
    }

    bool reads_ahead() const override { return true; }

    void finish_read_batch(std::span<ElementRead> reads) override {
        if (!ahead_.batch) {
            read_batch(reads);
            return;
        }
        const Ahead ahead = std::move(ahead_);
        ahead_ = {};
        const int err = calls_.finish();
        // What the job found says nothing of a device opened anew since it started.
        int ended = 0;
        if (ahead.generation == generation_ && is_open()) {
            ended = batch_ended(*ahead.state, err);
        } else if (!ahead.state->finished.load(std::memory_order_acquire)) {
            ahead.state->given_up.store(true, std::memory_order_release);
            ended = err < 0 ? err : -ETIMEDOUT;
        }
        copy_results(*ahead.batch, reads, ended);
    }

    int run_batch(BatchWork work, std::chrono::nanoseconds extra) override {
        if (!is_open())
            return not_open_error();
        return run_on(std::make_shared<BatchState>(), std::move(work), extra);
    }

    std::unique_ptr<CardEvents> watch() override { return make_alsa_card_events(device_); }

  private:
    // A batch's work as a job with `state`, on the open device, waited for.
    int run_on(const std::shared_ptr<BatchState>& state, BatchWork work,
               std::chrono::nanoseconds extra) {
        state->look = look_too();
        const int err =
            calls_.call(batch_job(state, std::move(work)), {}, calls_.deadline() + extra);
        return batch_ended(*state, err);
    }

    // A batch of reads as its job holds them: positions in, values and results out.
    struct JobReads {
        std::vector<std::size_t> at;
        std::vector<std::size_t> first; // of each read's values in `values`
        std::vector<int64_t> values;
        std::vector<int> result;
    };

    // Reads started and not yet taken, and the open they started on.
    struct Ahead {
        std::shared_ptr<JobReads> batch;
        std::shared_ptr<BatchState> state;
        uint64_t generation = 0;
    };

    // A batch of reads as its job holds them, and the job's state.  The last batch's are
    // filled anew for the next once its job has run to its end, and touches them no
    // more; while a job that was given up may still run, or reads started are not taken
    // yet, the next batch gets its own.
    struct ReadRoom {
        std::shared_ptr<JobReads> batch;
        std::shared_ptr<BatchState> state;
        bool handed = false; // to a job
    };

    ReadRoom read_room(std::span<const ElementRead> reads) {
        const bool free = room_.batch && ahead_.batch != room_.batch &&
                          (!room_.handed || room_.state->finished.load(std::memory_order_acquire));
        if (!free) {
            room_.batch = std::make_shared<JobReads>();
            room_.state = std::make_shared<BatchState>();
        }
        room_.handed = false;
        BatchState& state = *room_.state;
        state.given_up.store(false, std::memory_order_relaxed);
        state.finished.store(false, std::memory_order_relaxed);
        state.look = false;
        state.looked = 0;
        JobReads& batch = *room_.batch;
        batch.at.clear();
        batch.first.clear();
        batch.values.clear();
        for (const ElementRead& r : reads) {
            batch.at.push_back(r.at);
            batch.first.push_back(batch.values.size());
            const std::size_t channels =
                r.at < elements_.size() ? static_cast<std::size_t>(elements_[r.at].channels) : 0;
            batch.values.resize(batch.values.size() + std::min(channels, r.values.size()));
        }
        batch.first.push_back(batch.values.size());
        batch.result.assign(reads.size(), -EINVAL);
        return room_;
    }

    static BatchWork reads_work(std::shared_ptr<JobReads> batch) {
        return [batch = std::move(batch)](ElementCalls& calls) {
            for (std::size_t i = 0; i < batch->at.size(); ++i)
                batch->result[i] =
                    calls.read(batch->at[i], std::span(batch->values)
                                                 .subspan(batch->first[i],
                                                          batch->first[i + 1] - batch->first[i]));
        };
    }

    // The batch's results into the caller's reads; err: the batch as a whole failed.
    static void copy_results(const JobReads& batch, std::span<ElementRead> reads, int err) {
        for (std::size_t i = 0; i < reads.size() && i < batch.at.size(); ++i) {
            ElementRead& r = reads[i];
            r.result = err < 0 ? err : batch.result[i];
            if (r.result == 0)
                std::copy(batch.values.begin() + static_cast<std::ptrdiff_t>(batch.first[i]),
                          batch.values.begin() + static_cast<std::ptrdiff_t>(batch.first[i + 1]),
                          r.values.begin());
        }
    }

    // A batch's work as the worker's job: straight on the handle, the list looked at
    // after it when due.
    static DeadlineJob batch_job(std::shared_ptr<BatchState> state, BatchWork work) {
        return [state = std::move(state),
                work = std::move(work)](std::unique_ptr<WorkerOwned>& owned, CallValues) {
            auto* h = static_cast<Handle*>(owned.get());
            HandleCalls calls(h, *state);
            work(calls);
            if (state->look && calls.ended() == 0)
                state->looked = list_changed(h);
            state->finished.store(true, std::memory_order_release);
            return calls.ended();
        };
    }

    // After a batch's job gave err: 0 when the work ran to its end (its calls' results
    // say how they went), else why it did not.
    int batch_ended(BatchState& state, int err) {
        if (!state.finished.load(std::memory_order_acquire)) {
            state.given_up.store(true, std::memory_order_release);
            const int why = err < 0 ? err : -ETIMEDOUT;
            failed(why);
            return why;
        }
        if (err < 0)
            failed(err); // it went away, or hung, during the work
        else if (state.look)
            looked(state.looked);
        return 0;
    }

    bool is_open() const { return phase_ == Phase::Open || phase_ == Phase::Settling; }
    bool in_outage() const {
        return phase_ == Phase::Gone || phase_ == Phase::OpenFailed || phase_ == Phase::Hung;
    }
    int not_open_error() const { return error_ < 0 ? error_ : -ENODEV; }

    // The one retry check: after a failed open or a hang, not before the rhythm allows.
    bool may_open(Clock::time_point now) const {
        return (phase_ != Phase::OpenFailed && phase_ != Phase::Hung) || now >= retry_at_;
    }

    // A call that hangs, or a plugin whose calls still hang, is a device gone as well.
    bool hung(int err) const {
        return err == -ETIMEDOUT || (err == -EBUSY && calls_.stuck() >= kMaxAbandoned);
    }

    // Move: from any phase but Open and Settling, into one of them (an outage ends in
    // Settling), or into OpenFailed or Hung.
    int open_now() {
        const bool after_outage = in_outage();
        auto ex = std::make_shared<Exchange>();
        const std::string device = device_;
        const bool with_db = with_db_;
        const int err =
            calls_.call([ex, device, with_db](std::unique_ptr<WorkerOwned>& owned, CallValues) {
                return open_and_list(owned, device, with_db, *ex);
            });
        const Clock::time_point now = Clock::now();
        alsa_said_.clear();
        if (err < 0) {
            if (!hung(err) && !ex->lines.empty()) // else the job may still be adding to them
                alsa_said_ = std::move(ex->lines.front());
            phase_ = hung(err) ? Phase::Hung : Phase::OpenFailed;
            error_ = err;
            retry_at_ = now + kReopenInterval;
            return err;
        }
        elements_ = std::move(ex->elements);
        error_ = 0;
        next_list_check_ = now + kListCheckInterval;
        list_look_due_ = false;
        if (after_outage) {
            settle_left_ = kSettleReopens;
            next_settle_ = now + kSettle;
        }
        phase_ = settle_left_ > 0 ? Phase::Settling : Phase::Open;
        ++generation_;
        return 0;
    }

    // Move: Settling, when a settle time came, to Closed and at once open again.
    int reopen_to_settle(Clock::time_point now) {
        --settle_left_;
        next_settle_ = now + kSettle * (1 << (kSettleReopens - settle_left_));
        close(Phase::Closed, -ENODEV);
        return open_now();
    }

    // Whether this call's job also looks at the device's list, which is due now and then.
    bool look_too() { return std::exchange(list_look_due_, false); }

    // Move: after a job looked at the list (changed: 1 changed, 0 not, negative failed),
    // Open or Settling to Closed when it changed, so the next ensure_open() opens the
    // device anew (a new generation); a failed look counts as a failed call.
    void looked(int changed) {
        if (changed > 0)
            close(Phase::Closed, -ENODEV);
        else if (changed < 0)
            failed(changed);
    }

    // Move: Open or Settling, on a call that failed, to Gone (the device went away; it
    // may be opened again at once) or Hung (only on the rhythm).  Other errors leave it.
    int failed(int err) {
        if (hung(err))
            close(Phase::Hung, err);
        else if (device_gone(err))
            close(Phase::Gone, err);
        return err;
    }

    // Into a phase that is not open; calls then fail with err until a new open succeeds.
    // The handle is closed on its worker; one that hangs is abandoned there.  The element
    // list stays (unlisted) until the next open: a caller may still hold one of its
    // elements.
    void close(Phase to, int err) {
        if (is_open() && to != Phase::Hung)
            calls_.call([](std::unique_ptr<WorkerOwned>& owned, CallValues) {
                owned.reset();
                return 0;
            });
        phase_ = to;
        error_ = err;
        list_look_due_ = false;
        if (to == Phase::Hung)
            retry_at_ = Clock::now() + kReopenInterval;
    }

    static inline const std::vector<Element> kNone;

    std::string device_;
    DeadlineCall calls_;
    Phase phase_ = Phase::Closed;
    int error_ = -ENODEV;
    std::vector<Element> elements_;
    bool with_db_ = false; // the dB scales are read (want_db_scales)
    uint64_t generation_ = 0;
    Clock::time_point retry_at_{};        // OpenFailed, Hung: the next open not before
    Clock::time_point next_list_check_{}; // Open, Settling
    bool list_look_due_ = false;          // the next call's job looks at the list
    Clock::time_point next_settle_{};     // Settling: the next reopen
    int settle_left_ = 0;                 // Settling: reopens to come
    std::string alsa_said_; // OpenFailed: the first thing libasound said during that open
    Ahead ahead_;           // reads started and not yet taken
    ReadRoom room_;         // the last batch of reads and its job's state
};

} // namespace

std::unique_ptr<ElementSource> make_alsa_source() {
    return make_alsa_source(environment_device());
}

std::unique_ptr<ElementSource> make_alsa_source(std::string device) {
    return std::make_unique<AlsaSource>(std::move(device));
}

} // namespace tonewell::driver
