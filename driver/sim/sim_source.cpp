// The simulated card as a source of elements.  A card file that is removed or replaced
// (reset, a rename over it) is a card that went away: the path is compared with the
// open file at most every 100 ms, on the calls' own path, so the check costs one clock
// read per call, and one per batch; a new file there is opened on the next
// ensure_open(), and a missing one is looked for again every 100 ms.  Only the first
// open creates a card.  A batch runs in the caller's thread: a file does not hang.

#include "driver/sim/sim_source.h"

#include "base/text.h"
#include "driver/sim/sim_card_events.h"

#include <cerrno>
#include <chrono>

namespace tonewell::driver {

using base::printable;
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRhythm = std::chrono::milliseconds(100);

class SimSource final : public ElementSource {
  public:
    explicit SimSource(SimCard::Access access) : access_(access) { ensure_open(); }

    int ensure_open() override {
        const auto now = Clock::now();
        if (card_)
            return still_there(now) ? 0 : -ENODEV;
        if (tried_ && now < next_try_)
            return -ENODEV;
        tried_ = true;
        next_try_ = now + kRhythm;
        std::string error;
        bool lasting = false;
        card_ = SimCard::open(&error, opened_ ? SimCard::Missing::Fail : SimCard::Missing::Create,
                              access_, &lasting);
        if (!card_) {
            // A file that is not there may come, a full disk may empty; a refused one stays.
            state_ = lasting ? SourceState::Unusable : SourceState::NotReady;
            problem_ = "simulated card: " + error;
            return -ENODEV;
        }
        opened_ = true;
        ++generation_;
        state_ = SourceState::Open;
        problem_.clear();
        next_check_ = now + kRhythm;
        return 0;
    }

    SourceState state() const override { return state_; }
    std::string problem() const override { return problem_; }
    uint64_t generation() const override { return generation_; }

    const std::vector<Element>& elements() const override {
        static const std::vector<Element> kNone;
        return card_ ? card_->elements() : kNone;
    }

    int read(std::size_t at, std::span<int64_t> values) override {
        if (!card_ || !still_there(Clock::now()))
            return -ENODEV;
        return checked(card_->read(at, values));
    }

    int write(std::size_t at, std::span<const int64_t> values, uint64_t changed) override {
        if (!card_ || !still_there(Clock::now()))
            return -ENODEV;
        return checked(card_->write(at, values, changed));
    }

    int32_t cards() override {
        if (ensure_open() != 0)
            return 0;
        return card_->cards();
    }

    void read_batch(std::span<ElementRead> reads) override {
        const bool there = card_ && still_there(Clock::now());
        for (ElementRead& r : reads)
            r.result = there ? plain_read(r.at, r.values) : -ENODEV;
    }

    int run_batch(BatchWork work, std::chrono::nanoseconds) override {
        if (!card_ || !still_there(Clock::now()))
            return -ENODEV;
        Calls calls(*this);
        work(calls);
        return 0;
    }

    std::unique_ptr<CardEvents> watch() override {
        return make_sim_card_events(card_ ? card_->path() : sim_card_path());
    }

  private:
    // A batch's calls: the card's own, with no look at the path in between.
    class Calls final : public ElementCalls {
      public:
        explicit Calls(SimSource& source) : source_(source) {}
        int read(std::size_t at, std::span<int64_t> values) override {
            return source_.plain_read(at, values);
        }
        int write(std::size_t at, std::span<const int64_t> values, uint64_t changed) override {
            return source_.card_ ? source_.checked(source_.card_->write(at, values, changed))
                                 : -ENODEV;
        }

      private:
        SimSource& source_;
    };

    int plain_read(std::size_t at, std::span<int64_t> values) {
        return card_ ? checked(card_->read(at, values)) : -ENODEV;
    }

    // False, with the card closed, when the path no longer names the open file.
    bool still_there(Clock::time_point now) {
        if (now < next_check_)
            return true;
        next_check_ = now + kRhythm;
        if (card_->still_at_path())
            return true;
        gone("the card file was removed or replaced");
        return false;
    }

    int checked(int result) {
        if (result == -ENODEV)
            gone("the card file was cut short");
        return result;
    }

    // The next ensure_open() looks at once: a replaced card is then there already.
    void gone(const char* why) {
        problem_ = "simulated card: " + printable(card_->path()) + ": " + why;
        card_.reset();
        state_ = SourceState::NotReady;
        tried_ = false;
    }

    const SimCard::Access access_;
    std::unique_ptr<SimCard> card_;
    SourceState state_ = SourceState::NotReady;
    std::string problem_;
    uint64_t generation_ = 0;
    bool opened_ = false;
    bool tried_ = false;
    Clock::time_point next_try_{};
    Clock::time_point next_check_{};
};

} // namespace

std::unique_ptr<ElementSource> make_sim_source() {
    return make_sim_source(SimCard::Access::ReadWrite);
}

std::unique_ptr<ElementSource> make_sim_source(SimCard::Access access) {
    return std::make_unique<SimSource>(access);
}

} // namespace tonewell::driver
