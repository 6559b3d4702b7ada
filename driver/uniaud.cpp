// The three C functions and the backend they reach now.

#include "driver/uniaud.h"

#include "driver/backend.h"

#include <atomic>
#include <cerrno>
#include <mutex>

namespace tonewell::driver {
namespace {

std::mutex g_mutex;
std::unique_ptr<Backend> g_backend;
// Mirrors g_backend's pointer so readers need no lock; stored only while g_mutex is held.
std::atomic<Backend*> g_current{nullptr};
WriteGate g_writes;

} // namespace

Backend& current_backend() {
    if (Backend* b = g_current.load(std::memory_order_acquire))
        return *b;
    std::lock_guard lock(g_mutex);
    // Checked again under the lock: of two threads that both loaded null, the second finds the
    // backend the first one built.
    if (!g_backend) {
        g_backend = make_backend_from_environment();
        // Release pairs with the acquire loads, so a thread that sees the pointer sees a finished
        // backend.
        g_current.store(g_backend.get(), std::memory_order_release);
    }
    return *g_backend;
}

Backend* installed_backend() {
    return g_current.load(std::memory_order_acquire);
}

std::unique_ptr<Backend> install_backend(std::unique_ptr<Backend> backend) {
    std::lock_guard lock(g_mutex);
    // The old backend passes to the caller, and references to it last only as long as it does.
    // After installing null, the next current_backend() builds one from the environment.
    std::swap(g_backend, backend);
    g_current.store(g_backend.get(), std::memory_order_release);
    return backend;
}

WriteGate& write_gate() {
    return g_writes;
}

} // namespace tonewell::driver

using tonewell::driver::current_backend;

// No exception crosses the C interface.
extern "C" int32_t uniaud_get_cards(void) {
    try {
        return current_backend().get_cards();
    } catch (...) {
        return 0;
    }
}

extern "C" int32_t uniaud_mixer_get_value(int32_t card, int32_t control_id, int32_t channel) {
    try {
        return current_backend().get_value(card, control_id, channel);
    } catch (...) {
        return -ENOMEM;
    }
}

extern "C" int32_t uniaud_mixer_put_value(int32_t card, int32_t control_id, int32_t value,
                                          int32_t channel) {
    tonewell::driver::WriteGate& gate = tonewell::driver::write_gate();
    // Held through the backend call, so writes made here run one at a time.
    std::lock_guard writing(gate.mutex);
    if (gate.shut)
        return -ESHUTDOWN;
    try {
        return current_backend().put_value(card, control_id, value, channel);
    } catch (...) {
        return -ENOMEM;
    }
}
