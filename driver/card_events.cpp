/*
 * Gets the card's event source from the current backend, and supplies a timer-only one for
 * backends that have none.
 */
#include "driver/card_events.h"

#include "driver/backend.h"

namespace tonewell::driver {
namespace {

class LookOnly final : public CardEvents {
  public:
    std::vector<pollfd> poll_fds() const override { return {}; }
    CardNews take(std::span<const pollfd>) override { return {}; }
    void seen(bool) override {}
    std::optional<std::chrono::milliseconds> look_every() const override { return kLookAtMost; }
};

} // namespace

std::unique_ptr<CardEvents> make_look_only_events() {
    return std::make_unique<LookOnly>();
}

std::unique_ptr<CardEvents> watch_card(Hear hear) {
    try {
        return current_backend().watch(hear);
    } catch (...) {
        // Whatever is thrown while the backend is found or asked ends here, so callers must check
        // for null.
        return nullptr;
    }
}

} // namespace tonewell::driver
