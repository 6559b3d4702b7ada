/*
 * Opens the shared card once, at construction, and forwards calls to it; if that open fails, the
 * object stays usable without a card, keeps the reason for status() and does not try again.
 */
#include "driver/backend.h"
#include "driver/sim_card.h"

#include <cerrno>
#include <cstdio>

namespace tonewell::driver {
namespace {

// The three functions on the shared simulated card; card 0 only.
class SimBackend final : public Backend {
  public:
    SimBackend() {
        std::string error;
        card_ = SimCard::open(&error);
        if (!card_) {
            problem_ = "simulated card: " + error;
            if (driver_messages())
                std::fprintf(stderr, "tonewell: %s\n", problem_.c_str());
        }
    }
    DriverStatus status() override {
        if (!card_)
            return {DriverState::Unusable, problem_};
        // The count is read from the file on each call, so set_cards(0) shows here at once; a
        // count that cannot be read also arrives as 0.
        if (card_->cards() <= 0)
            return {DriverState::NotReady, "simulated card: reports no card"};
        return {};
    }
    int32_t get_cards() override { return card_ ? card_->cards() : 0; }
    int32_t get_value(int32_t card, int32_t id, int32_t channel) override {
        if (!card_)
            return -ENODEV;
        if (card != 0)
            return -EINVAL;
        return card_->get(id, channel);
    }
    int32_t put_value(int32_t card, int32_t id, int32_t value, int32_t channel) override {
        if (!card_)
            return -ENODEV;
        // Returns before put(), so a wrong card number is not journalled and uses up no pending
        // write fault.
        if (card != 0)
            return -EINVAL;
        return card_->put(id, value, channel);
    }

  private:
    // Null after a failed open, so each method tests it first.
    std::unique_ptr<SimCard> card_;
    std::string problem_;
};

} // namespace

std::unique_ptr<Backend> make_sim_backend() {
    return std::make_unique<SimBackend>();
}

} // namespace tonewell::driver
