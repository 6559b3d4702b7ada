#include "driver/backend.h"

#include <cerrno>

namespace tonewell::driver {
namespace {

// Placeholder until the libasound backend lands: no card, every write fails.
class AlsaBackend final : public Backend {
public:
    int32_t get_cards() override { return 0; }
    int32_t get_value(int32_t, int32_t, int32_t) override { return -ENODEV; }
    int32_t put_value(int32_t, int32_t, int32_t, int32_t) override { return -ENODEV; }
};

} // namespace

std::unique_ptr<Backend> make_alsa_backend() { return std::make_unique<AlsaBackend>(); }

} // namespace tonewell::driver
