#pragma once

// The simulated card: one small file that every process maps shared, so a window, a
// command-line apply, tonewell-card and the ALSA plugin all see one card.  Besides the
// element values it holds the fault settings (failing writes and reads, the card count)
// and a journal of the last 256 write attempts.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tonewell::driver {

struct JournalEntry {
    uint64_t seq;
    int32_t id;
    int32_t channel;
    int32_t value;
    int32_t result;
};

inline constexpr int32_t kJournalCapacity = 256;

// TONEWELL_SIM_CARD, else $XDG_RUNTIME_DIR/tonewell/sim-card, else /tmp/tonewell-<uid>/sim-card.
std::string sim_card_path();

class SimCard {
  public:
    // Opens the card file, creating it (and its folder, 0700) with the initial values on
    // first use.  On failure gives nullptr and a one-line reason naming the path.
    static std::unique_ptr<SimCard> open(std::string* error);
    static std::unique_ptr<SimCard> open_path(const std::string& path, std::string* error);

    ~SimCard();
    SimCard(const SimCard&) = delete;
    SimCard& operator=(const SimCard&) = delete;

    // The value of one channel, or -EINVAL (unknown id or channel), -EIO (a failing read).
    int32_t get(int32_t control_id, int32_t channel);
    // 0, or -EINVAL (unknown id or channel, value out of range), -EIO (a failing write);
    // a failure changes nothing.  Every attempt is journaled.
    int32_t put(int32_t control_id, int32_t value, int32_t channel);

    int32_t cards() const;
    void set_cards(int32_t count);
    void fail_writes(int32_t count);
    void fail_reads(int32_t count);
    // Initial values; clears faults and journal, the card count back to 1.
    void reset();
    // Oldest first, at most kJournalCapacity entries.
    std::vector<JournalEntry> journal() const;
    void clear_journal();

    const std::string& path() const;

  private:
    struct Impl;
    explicit SimCard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace tonewell::driver
