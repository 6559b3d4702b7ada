#include "driver/uniaud.h"

#include "base/text.h"
#include "driver/backend.h"
#include "driver/mapping/control_mapping.h"
#include "driver/mapping/element_source.h"
#include "driver/uniaud.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace tonewell::driver {

using base::printable;
namespace {

// No card, every call fails: what an unknown TONEWELL_DRIVER gets.  Says why once.
class NoCardBackend final : public Backend {
  public:
    explicit NoCardBackend(std::string reason) : reason_(std::move(reason)) {
        messages_.push_back({DriverMessage::About::Device, reason_ + "; no card"});
    }
    DriverStatus status() override {
        std::lock_guard lock(mutex_);
        return {DriverState::Unusable, reason_};
    }
    std::vector<DriverMessage> take_messages() override {
        std::lock_guard lock(mutex_);
        return std::move(messages_);
    }
    int32_t get_cards() override { return 0; }
    int32_t get_value(int32_t, int32_t, int32_t) override { return -ENODEV; }
    int32_t put_value(int32_t, int32_t, int32_t, int32_t) override { return -ENODEV; }

  private:
    std::mutex mutex_;
    std::string reason_;
    std::vector<DriverMessage> messages_;
};

std::mutex g_mutex;
std::unique_ptr<Backend> g_backend;
// Held by every write, and by shut_writes(); g_shut once writes are shut out.
std::mutex g_writes;
bool g_shut = false;
std::atomic<Backend*> g_current{nullptr};

Backend& current() {
    if (Backend* b = g_current.load(std::memory_order_acquire))
        return *b;
    std::lock_guard lock(g_mutex);
    if (!g_backend) {
        g_backend = make_backend_from_environment();
        g_current.store(g_backend.get(), std::memory_order_release);
    }
    return *g_backend;
}

} // namespace

BatchStatus Backend::begin_reads(std::span<const ValueRead>, std::span<ReadAnswer>,
                                 bool& answered) {
    answered = false;
    return {status(), 0};
}

BatchStatus Backend::put_values(std::span<ValueWrite> writes, WriteRetry retry) {
    // What the card lacks, asked once for each control.
    enum class Has : uint8_t { Unasked, Yes, No };
    std::array<Has, kControlIdBound> has{};
    for (ValueWrite& w : writes) {
        w.attempts = 0;
        if (w.control_id >= 0 && w.control_id < kControlIdBound) {
            Has& h = has[static_cast<std::size_t>(w.control_id)];
            if (h == Has::Unasked)
                h = describe(w.control_id).state == ControlDescription::State::Absent ? Has::No
                                                                                      : Has::Yes;
            if (h == Has::No) {
                w.result = kAbsent;
                continue;
            }
        }
        w.result = retry.run([&] { return put_value(kCard, w.control_id, w.value, w.channel); },
                             w.attempts);
    }
    return {status(), 0};
}

DriverStatus driver_status() {
    try {
        return current().status();
    } catch (...) {
        return {DriverState::NotReady, "out of memory"};
    }
}

ControlDescription describe_control(int32_t control_id) {
    try {
        return current().describe(control_id);
    } catch (...) {
        return {};
    }
}

std::unique_ptr<CardEvents> watch_card() {
    try {
        return current().watch();
    } catch (...) {
        return nullptr;
    }
}

std::vector<DriverMessage> take_driver_messages() {
    try {
        return current().take_messages();
    } catch (...) {
        return {};
    }
}

ReadBatch::ReadBatch(std::span<const ValueRead> reads)
    : backend_(nullptr), reads_(reads), answers_(reads.size()) {
    try {
        Backend& b = current();
        status_ = b.begin_reads(reads_, answers_, answered_);
        backend_ = &b;
    } catch (...) {
        status_ = {{DriverState::NotReady, "out of memory"}, 0};
    }
}

ReadBatch::ReadBatch(ReadAhead& ahead)
    : backend_(nullptr), reads_(ahead.reads_), answers_(ahead.reads_.size()) {
    std::lock_guard lock(ahead.mutex_);
    try {
        Backend& b = current();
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
        return (backend_ ? *backend_ : current()).read_value(kCard, control_id, channel);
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
    if (started_on_ && started_on_ == g_current.load(std::memory_order_acquire))
        started_on_->drop_reads(this);
}

int ReadAhead::fd() const {
    return ready_->fd;
}

bool ReadAhead::reads_ahead() const {
    try {
        return current().reads_ahead();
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
        Backend& b = current();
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
    std::lock_guard writing(g_writes);
    if (g_shut) {
        for (ValueWrite& w : writes) {
            w.result = -ESHUTDOWN;
            w.attempts = 1;
        }
        return {{DriverState::NotReady, "the program is ending"}, 0};
    }
    try {
        return current().put_values(writes, retry);
    } catch (...) {
        for (ValueWrite& w : writes)
            if (w.attempts == 0 && w.result == 0)
                w.result = -ENOMEM;
        return {{DriverState::NotReady, "out of memory"}, 0};
    }
}

void shut_writes() {
    std::lock_guard writing(g_writes);
    g_shut = true;
}

std::unique_ptr<Backend> install_backend(std::unique_ptr<Backend> backend) {
    std::lock_guard lock(g_mutex);
    std::swap(g_backend, backend);
    g_current.store(g_backend.get(), std::memory_order_release);
    return backend;
}

std::string backend_name_from_environment() {
    const char* name = std::getenv("TONEWELL_DRIVER");
    return (name && *name) ? name : "alsa";
}

std::unique_ptr<ElementSource> make_source_from_environment() {
    const std::string name = backend_name_from_environment();
    if (name == "sim")
        return make_sim_source();
    if (name == "alsa")
        return make_alsa_source();
    return nullptr;
}

std::unique_ptr<Backend> make_sim_backend() {
    return make_mapped_backend(make_sim_source());
}

std::unique_ptr<Backend> make_alsa_backend() {
    return make_mapped_backend(make_alsa_source());
}

std::unique_ptr<Backend> make_alsa_backend(std::string device) {
    return make_mapped_backend(make_alsa_source(std::move(device)));
}

void use_alsa_device(std::string device) {
    install_backend(make_alsa_backend(std::move(device)));
}

void use_simulated_card() {
    install_backend(make_sim_backend());
}

std::unique_ptr<Backend> make_backend_from_environment() {
    const std::string name = backend_name_from_environment();
    if (name == "alsa")
        return make_alsa_backend();
    if (name == "sim")
        return make_sim_backend();
    return std::make_unique<NoCardBackend>("unknown TONEWELL_DRIVER '" + printable(name) +
                                           "' (use 'alsa' or 'sim')");
}

} // namespace tonewell::driver

using tonewell::driver::current;

// No exception crosses the C interface.
extern "C" int32_t uniaud_get_cards(void) {
    try {
        return current().get_cards();
    } catch (...) {
        return 0;
    }
}

extern "C" int32_t uniaud_mixer_get_value(int32_t card, int32_t control_id, int32_t channel) {
    try {
        return current().get_value(card, control_id, channel);
    } catch (...) {
        return -ENOMEM;
    }
}

extern "C" int32_t uniaud_mixer_put_value(int32_t card, int32_t control_id, int32_t value,
                                          int32_t channel) {
    std::lock_guard writing(tonewell::driver::g_writes);
    if (tonewell::driver::g_shut)
        return -ESHUTDOWN;
    try {
        return current().put_value(card, control_id, value, channel);
    } catch (...) {
        return -ENOMEM;
    }
}
