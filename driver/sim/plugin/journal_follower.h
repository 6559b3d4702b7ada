#pragma once

// Which elements changed since the last look, told by the simulated card's journal.
// The journal, not a second read of the values, because a read of the card would
// take a pending read fault (tonewell-card fail-reads) meant for a client's own read.
// Every value change is a journaled write; when the journal does not continue what
// was seen last (cleared, or more writes than it holds), any element may have
// changed and `everything` says so.

#include "driver/sim/sim_card.h"

#include <cstdint>
#include <vector>

namespace tonewell::driver {

class JournalFollower {
  public:
    struct Changes {
        bool everything = false;
        std::vector<int32_t> ids; // in the order they changed, each once
    };

    // Starts from the journal as it is now.
    void start(const std::vector<JournalEntry>& journal);
    Changes next(const std::vector<JournalEntry>& journal);

  private:
    JournalEntry last_{}; // seq 0: the journal was empty
};

} // namespace tonewell::driver
