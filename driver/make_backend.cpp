// The backends and the element sources behind them: the one file of the driver's top
// that sees the sources below it (mapping/, sim/, alsa/), as they build on the top.

#include "base/text.h"
#include "driver/alsa/alsa_source.h"
#include "driver/backend.h"
#include "driver/backend_choice.h"
#include "driver/mapping/mapped_backend.h"
#include "driver/sim/sim_source.h"

#include <cerrno>
#include <mutex>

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

} // namespace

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
    if (std::unique_ptr<ElementSource> source = make_source_from_environment())
        return make_mapped_backend(std::move(source));
    return std::make_unique<NoCardBackend>("unknown TONEWELL_DRIVER '" +
                                           printable(backend_name_from_environment()) +
                                           "' (use 'alsa' or 'sim')");
}

} // namespace tonewell::driver
