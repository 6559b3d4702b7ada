#pragma once

// Batches: reads and writes of several controls in one go, the reads started ahead on
// one thread and taken on another, and the end of writes.  Part of driver/uniaud.h;
// defined in batch.cpp, each batch run by the backend (Backend::begin_reads).

#include "driver/status.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace tonewell::driver {

// One read of a batch: a control's channel.
struct ValueRead {
    int32_t control_id = 0;
    int32_t channel = 0;
    bool operator==(const ValueRead&) const = default;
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

    // The one loop of every retried write: `attempt` called until it gives 0 or more, at
    // most `attempts` times in all, pausing after every failed call; `made` counts them.
    template <typename Attempt> int32_t run(Attempt&& attempt, int& made) const {
        int32_t result;
        do {
            result = attempt();
            ++made;
            if (result < 0)
                std::this_thread::sleep_for(pause);
        } while (result < 0 && made < attempts);
        return result;
    }
};

// What a batch says besides its values.
struct BatchStatus {
    DriverStatus driver; // the status after the batch
    // A mark of the card's controls: changes whenever the controls the card has may have
    // changed (a card opened anew, another backend); 0 when the backend cannot tell, so
    // that a caller that wants to know asks describe_control() every time.
    uint64_t controls_mark = 0;
};

class Backend;      // what stands behind these calls, the driver's own
struct ReadySignal; // how started reads say they are in

// A read's answer: the value, or, when `failed`, none: the card did not answer (it is
// not open, the read failed), and `value` is the error (a negative errno).  A value is
// whatever the card holds; a control the card lacks reads as kAbsent, which is no
// failure.
struct ReadAnswer {
    int32_t value = 0;
    bool failed = false;
    bool operator==(const ReadAnswer&) const = default;
};

class ReadAhead;

// A batch of reads on the current backend, handed back with its answers: one a read, in
// the batch's order, each as the card holds it.  The card's elements are read once each,
// in one go.  While the batch lives, a write that its own thread makes through the
// driver to an element it read changes that read's answer as it changes the card (a
// slider's handler writing back, a locked partner pulled along), so the answers stay
// what the card holds; a write from another thread does not.
class ReadBatch {
  public:
    explicit ReadBatch(std::span<const ValueRead> reads);
    // The reads `ahead` started, taken on this thread: as they were read then, unless a
    // write through the driver came in between or the card opened anew (they are then
    // read now, as they are when none were started).
    explicit ReadBatch(ReadAhead& ahead);
    ~ReadBatch();
    ReadBatch(const ReadBatch&) = delete;
    ReadBatch& operator=(const ReadBatch&) = delete;
    const BatchStatus& status() const { return status_; }
    std::size_t size() const { return reads_.size(); }

    // The answer of the batch's read number i.
    ReadAnswer answer(std::size_t i) const;
    // The answer of the batch's first read of that control's channel; one it does not
    // hold is read now.
    ReadAnswer read(int32_t control_id, int32_t channel) const;

  private:
    Backend* backend_;
    BatchStatus status_;
    std::span<const ValueRead> reads_;
    // The answers: a pass's fit in the batch itself, a longer batch's on the heap.
    std::array<ReadAnswer, 16> few_{};
    std::vector<ReadAnswer> many_;
    std::span<ReadAnswer> answers_;
    bool answered_ = false; // false: each read is asked of the backend when wanted
};

// A batch of reads started on one thread and taken on another: the poller starts a
// refresh pass's reads, the window's thread takes them (ReadBatch(ahead)) once fd() says
// they are in.  Through ALSA they go to the device's worker at once and the taking finds
// them done; a backend that reads at once starts nothing (start() says so), and the
// reads are made when taken.  A start and a taking come one after the other, never at
// the same time; reads started and never taken are dropped by the next start.
class ReadAhead {
  public:
    explicit ReadAhead(std::span<const ValueRead> reads);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // An eventfd that polls readable once started reads are in, or after tell(); -1 when
    // the system gave none (reads are then never started).
    int fd() const;
    // Whether the current backend reads ahead at all (through ALSA), rather than at once
    // when the reads are taken (the simulated card).
    bool reads_ahead() const;
    // true when the reads are on their way and fd() will say when they are in; false
    // when nothing was started.
    bool start();
    // Makes fd() readable; clear() takes that back.
    void tell();
    void clear();

  private:
    friend class ReadBatch;
    std::vector<ValueRead> reads_;
    std::shared_ptr<ReadySignal> ready_;
    std::mutex mutex_;
    Backend* started_on_ = nullptr; // under mutex_
};

// A batch of writes on the current backend (Backend::put_values).
BatchStatus put_values(std::span<ValueWrite> writes, WriteRetry retry);

// Waits for a write under way (a batch, or one put_value) to end, and from then on
// fails every write (-ESHUTDOWN) without reaching the card: for a program that ends
// while another of its threads may still be writing.  For good.
void shut_writes();

} // namespace tonewell::driver
