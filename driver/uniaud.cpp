#include "driver/uniaud.h"

#include "driver/backend.h"
#include "driver/mapping/control_mapping.h"
#include "driver/mapping/element_source.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tonewell::driver {
namespace {

// No card, every call fails: what an unknown TONEWELL_DRIVER gets.
class NoCardBackend final : public Backend {
  public:
    explicit NoCardBackend(std::string reason) : reason_(std::move(reason)) {}
    DriverStatus status() override { return {DriverState::Unusable, reason_}; }
    int32_t get_cards() override { return 0; }
    int32_t get_value(int32_t, int32_t, int32_t) override { return -ENODEV; }
    int32_t put_value(int32_t, int32_t, int32_t, int32_t) override { return -ENODEV; }

  private:
    std::string reason_;
};

std::mutex g_mutex;
std::unique_ptr<Backend> g_backend;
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

std::atomic<bool> g_messages{true};

} // namespace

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

void set_driver_messages(bool on) {
    g_messages.store(on, std::memory_order_relaxed);
}

bool driver_messages() {
    return g_messages.load(std::memory_order_relaxed);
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

std::unique_ptr<Backend> make_backend_from_environment() {
    const std::string name = backend_name_from_environment();
    if (name == "alsa")
        return make_alsa_backend();
    if (name == "sim")
        return make_sim_backend();
    std::string reason = "unknown TONEWELL_DRIVER '" + name + "' (use 'alsa' or 'sim')";
    if (driver_messages())
        std::fprintf(stderr, "tonewell: %s; no card\n", reason.c_str());
    return std::make_unique<NoCardBackend>(std::move(reason));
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
    try {
        return current().put_value(card, control_id, value, channel);
    } catch (...) {
        return -ENOMEM;
    }
}
