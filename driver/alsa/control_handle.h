#pragma once

// The open handle of an ALSA control device and the element I/O on it.
//
// Who owns what.  The worker of the source's DeadlineCall (deadline_call.h) owns the
// Handle, the open snd_ctl_t with the ids, kinds and ranges of the listed elements: no
// other thread touches it, and it is closed on the worker (made inline, the
// DeadlineCall keeps it, on the one thread that makes the calls).  A job owns what it
// captures: positions and values go in by value (a single call) or in a shared batch,
// and come back through the call's values or that batch, which the caller reads only
// once the job said it ran to its end (BatchState::finished).  A batch whose caller
// gave up on it (the deadline passed: BatchState::given_up) makes no further device
// call.
//
// Elements are addressed by interface, name and index, never by numid: the servers'
// plugins number their elements by list position but answer numids by fixed slots.

#include "driver/alsa/alsa_messages.h"
#include "driver/alsa/deadline_call.h"
#include "driver/mapping/element_source.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tonewell::driver::alsa {

struct IdFree {
    void operator()(snd_ctl_elem_id_t* id) const { snd_ctl_elem_id_free(id); }
};
struct ValueFree {
    void operator()(snd_ctl_elem_value_t* v) const { snd_ctl_elem_value_free(v); }
};
struct InfoFree {
    void operator()(snd_ctl_elem_info_t* i) const { snd_ctl_elem_info_free(i); }
};
struct ListFree {
    void operator()(snd_ctl_elem_list_t* l) const {
        snd_ctl_elem_list_free_space(l);
        snd_ctl_elem_list_free(l);
    }
};
using IdPtr = std::unique_ptr<snd_ctl_elem_id_t, IdFree>;

// What a write must stay inside, and how the values are laid out, for one element.
struct Slot {
    ElementKind kind = ElementKind::Integer;
    int64_t min = 0;
    int64_t max = 0;
};

// The worker's: the open handle and how to address each listed element.
struct Handle final : WorkerOwned {
    snd_ctl_t* ctl = nullptr;
    std::vector<IdPtr> ids;  // as elements(), numid cleared
    std::vector<Slot> slots; // as elements()
    // As elements(): an element's numid as listed when its dB data (TLV) can be read,
    // else 0; a plugin answers TLV reads by the listed numid.
    std::vector<uint32_t> db_numids;
    std::unique_ptr<snd_ctl_elem_value_t, ValueFree> value;
    std::string listed; // list_text() when opened
    ~Handle() override {
        if (ctl)
            snd_ctl_close(ctl);
    }
};

// On the worker: elements()[at]'s values, channel by channel, into out.
int read_element(Handle& h, std::size_t at, std::span<int64_t> out);

// On the worker: writes elements()[at] whole; -EINVAL for a value outside its range.
int write_element(Handle& h, std::size_t at, std::span<const int64_t> in);

// What a batch shares between its caller and its job.
struct BatchState {
    std::atomic<bool> given_up{false}; // the caller stopped waiting: no more device calls
    std::atomic<bool> finished{false}; // the work ran to its end: its answers may be read
    bool look = false;                 // the job looks at the list after the work
    int looked = 0;                    // and how that went (list_changed())
};

// A batch's calls on the worker, straight on the handle.  The first call that finds the
// device gone ends the batch's use of it: every later call gives that error at once, and
// so does every call after the caller gave up.
class HandleCalls final : public ElementCalls {
  public:
    HandleCalls(Handle* handle, const BatchState& state) : handle_(handle), state_(state) {}

    int read(std::size_t at, std::span<int64_t> values) override {
        if (const int stop = stopped(); stop < 0)
            return stop;
        return noted(read_element(*handle_, at, values));
    }
    int write(std::size_t at, std::span<const int64_t> values, uint64_t) override {
        if (const int stop = stopped(); stop < 0)
            return stop;
        return noted(write_element(*handle_, at, values));
    }

    // 0, or the error that ended the batch's use of the device.
    int ended() const { return ended_; }

  private:
    int stopped() {
        if (ended_ == 0 && !handle_)
            ended_ = -EBADFD;
        if (ended_ == 0 && state_.given_up.load(std::memory_order_acquire))
            ended_ = -ETIMEDOUT;
        return ended_;
    }
    int noted(int result) {
        if (device_gone(result))
            ended_ = result;
        return result;
    }

    Handle* handle_;
    const BatchState& state_;
    int ended_ = 0;
};

} // namespace tonewell::driver::alsa
