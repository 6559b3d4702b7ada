// The simulated card as a source of elements.  A card file that is removed or replaced
// (reset, a rename over it) is a card that went away.  For reads the card's place is
// looked at (one stat of the path) on a rhythm of its own, at most once a second, on the
// calls' own path, so the check costs one clock read per call and one per batch, and a
// replaced card is found within that second; a write looks every time, so that none
// lands in a card that is no longer there, and the driver's status looks too (a caller
// that heard of a change asks it).  A new file there is opened on the next
// ensure_open(), and a missing one is looked for again every 100 ms.  Only the first
// open creates a card.  A batch runs in the caller's thread (a file does not hang), its
// reads in one read of the file.

#include "driver/sim/sim_source.h"

#include "base/text.h"
#include "driver/sim/sim_card_events.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace tonewell::driver {

using base::printable;
namespace {

using Clock = std::chrono::steady_clock;
// A missing card is looked for again this often; the open card's place, this often.
constexpr auto kRhythm = std::chrono::milliseconds(100);
constexpr auto kPlaceRhythm = std::chrono::seconds(1);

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
        next_check_ = now + kPlaceRhythm;
        return 0;
    }

    SourceState state() const override { return state_; }

    void look_now() override {
        if (card_)
            still_there(Clock::now(), Look::Now);
    }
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
        if (!card_ || !still_there(Clock::now(), Look::Now))
            return -ENODEV;
        return checked(card_->write(at, values, changed));
    }

    int32_t cards() override {
        if (ensure_open() != 0)
            return 0;
        return card_->cards();
    }

    void read_batch(std::span<ElementRead> reads) override {
        if (!card_ || !still_there(Clock::now())) {
            for (ElementRead& r : reads)
                r.result = -ENODEV;
            return;
        }
        card_->read_batch(reads);
        if (std::any_of(reads.begin(), reads.end(),
                        [](const ElementRead& r) { return r.result == -ENODEV; }))
            checked(-ENODEV);
    }

    // The work's calls under one hold of the card's lock (SimCard::Batch).
    int run_batch(BatchWork work, std::chrono::nanoseconds) override {
        if (!card_ || !still_there(Clock::now(), Look::Now))
            return -ENODEV;
        bool cut_short = false;
        SimCard::Batch batch(*card_);
        Calls calls(batch, cut_short);
        work(calls);
        // What the work wrote reached no card: its writes failed.
        if (batch.finish() != 0)
            return checked(-ENODEV);
        if (cut_short)
            checked(-ENODEV);
        return 0;
    }

    std::unique_ptr<CardEvents> watch(Hear hear) override {
        return make_sim_card_events(card_ ? card_->path() : sim_card_path(), hear);
    }

  private:
    // A batch's calls: the card's own, with no look at the path in between.
    class Calls final : public ElementCalls {
      public:
        Calls(SimCard::Batch& batch, bool& cut_short) : batch_(batch), cut_short_(cut_short) {}
        int read(std::size_t at, std::span<int64_t> values) override {
            return noted(batch_.read(at, values));
        }
        int write(std::size_t at, std::span<const int64_t> values, uint64_t changed) override {
            return noted(batch_.write(at, values, changed));
        }

      private:
        int noted(int result) {
            cut_short_ = cut_short_ || result == -ENODEV;
            return result;
        }
        SimCard::Batch& batch_;
        bool& cut_short_;
    };

    int plain_read(std::size_t at, std::span<int64_t> values) {
        return card_ ? checked(card_->read(at, values)) : -ENODEV;
    }

    // False, with the card closed, when the path no longer names the open file.  Reads
    // look on the place's rhythm; writes look every time, so that nothing is ever
    // written into a card removed or replaced.
    enum class Look { OnRhythm, Now };
    bool still_there(Clock::time_point now, Look look = Look::OnRhythm) {
        if (look == Look::OnRhythm && now < next_check_)
            return true;
        next_check_ = now + kPlaceRhythm;
        if (card_->still_at_path())
            return true;
        gone("the card file was removed or replaced");
        return false;
    }

    int checked(int result) {
        if (result == -ENODEV)
            gone("the card file was cut short or another card copied over it");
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
