#include "driver/batch.h"

#include "driver/backend.h"
#include "driver/controls.h"

#include <cerrno>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tonewell::driver {

namespace {

// A batch's answers: in its own array when they fit, else on the heap.
std::span<ReadAnswer> room_for(std::size_t count, std::span<ReadAnswer> few,
                               std::vector<ReadAnswer>& many) {
    if (count <= few.size())
        return few.first(count);
    many.resize(count);
    return many;
}

} // namespace

ReadBatch::ReadBatch(std::span<const ValueRead> reads)
    : backend_(nullptr), reads_(reads), answers_(room_for(reads.size(), few_, many_)) {
    try {
        Backend& b = current_backend();
        status_ = b.begin_reads(reads_, answers_, answered_);
        backend_ = &b;
    } catch (...) {
        status_ = {{DriverState::NotReady, "out of memory"}, 0};
    }
}

ReadBatch::ReadBatch(ReadAhead& ahead)
    : backend_(nullptr), reads_(ahead.reads_),
      answers_(room_for(ahead.reads_.size(), few_, many_)) {
    std::lock_guard lock(ahead.mutex_);
    try {
        Backend& b = current_backend();
        status_ = b.take_reads(reads_, answers_, answered_, &ahead);
        backend_ = &b;
    } catch (...) {
        status_ = {{DriverState::NotReady, "out of memory"}, 0};
    }
    ahead.started_on_ = nullptr;
}

ReadBatch::~ReadBatch() {
    if (backend_)
        backend_->end_reads();
}

ReadAnswer ReadBatch::answer(std::size_t i) const {
    if (i >= reads_.size())
        return {-EINVAL, true};
    if (answered_)
        return answers_[i];
    if (!backend_)
        return {-ENOMEM, true};
    try {
        return backend_->read_value(kCard, reads_[i].control_id, reads_[i].channel);
    } catch (...) {
        return {-ENOMEM, true};
    }
}

ReadAnswer ReadBatch::read(int32_t control_id, int32_t channel) const {
    for (std::size_t i = 0; i < reads_.size(); ++i)
        if (reads_[i] == ValueRead{control_id, channel})
            return answer(i);
    try {
        return (backend_ ? *backend_ : current_backend()).read_value(kCard, control_id, channel);
    } catch (...) {
        return {-ENOMEM, true};
    }
}

// An eventfd: written when started reads are in, read to take that back.
struct ReadySignal {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~ReadySignal() {
        if (fd >= 0)
            ::close(fd);
    }
    void tell() const {
        const uint64_t one = 1;
        if (::write(fd, &one, sizeof one) != sizeof one) {
            // full (it never is: it is read at every pass) or closed: nothing to tell
        }
    }
    void clear() const {
        uint64_t count = 0;
        if (::read(fd, &count, sizeof count) != sizeof count) {
            // nothing was told
        }
    }
};

ReadAhead::ReadAhead(std::span<const ValueRead> reads)
    : reads_(reads.begin(), reads.end()), ready_(std::make_shared<ReadySignal>()) {}

ReadAhead::~ReadAhead() {
    std::lock_guard lock(mutex_);
    // Only on the backend it started on: one replaced since is gone, and its reads with it.
    if (started_on_ && started_on_ == installed_backend())
        started_on_->drop_reads(this);
}

int ReadAhead::fd() const {
    return ready_->fd;
}

bool ReadAhead::reads_ahead() const {
    try {
        return current_backend().reads_ahead();
    } catch (...) {
        return false;
    }
}

bool ReadAhead::start() {
    std::lock_guard lock(mutex_);
    started_on_ = nullptr;
    if (ready_->fd < 0)
        return false;
    try {
        Backend& b = current_backend();
        // The signal goes with the reads: it outlives this object should they come late.
        if (b.start_reads(
                reads_, [ready = ready_] { ready->tell(); }, this))
            started_on_ = &b;
    } catch (...) {
        // out of memory: nothing started, the reads are made when taken
    }
    return started_on_ != nullptr;
}

void ReadAhead::tell() {
    ready_->tell();
}

void ReadAhead::clear() {
    ready_->clear();
}

BatchStatus put_values(std::span<ValueWrite> writes, WriteRetry retry) {
    WriteGate& gate = write_gate();
    std::lock_guard writing(gate.mutex);
    if (gate.shut) {
        for (ValueWrite& w : writes) {
            w.result = -ESHUTDOWN;
            w.attempts = 1;
        }
        return {{DriverState::NotReady, "the program is ending"}, 0};
    }
    try {
        return current_backend().put_values(writes, retry);
    } catch (...) {
        for (ValueWrite& w : writes)
            if (w.attempts == 0 && w.result == 0)
                w.result = -ENOMEM;
        return {{DriverState::NotReady, "out of memory"}, 0};
    }
}

void shut_writes() {
    WriteGate& gate = write_gate();
    std::lock_guard writing(gate.mutex);
    gate.shut = true;
}

} // namespace tonewell::driver
