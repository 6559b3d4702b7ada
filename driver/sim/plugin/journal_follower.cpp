#include "driver/sim/plugin/journal_follower.h"

#include <algorithm>

namespace tonewell::driver {
namespace {

bool same(const JournalEntry& a, const JournalEntry& b) {
    return a.seq == b.seq && a.id == b.id && a.channel == b.channel && a.value == b.value &&
           a.result == b.result;
}

} // namespace

void JournalFollower::start(const std::vector<JournalEntry>& journal) {
    last_ = journal.empty() ? JournalEntry{} : journal.back();
}

JournalFollower::Changes JournalFollower::next(const std::vector<JournalEntry>& journal) {
    Changes out;
    const uint64_t seen = last_.seq;
    if (journal.empty()) {
        // Emptied since: cleared, perhaps with a reset of every value.
        out.everything = seen != 0;
    } else if (journal.front().seq > seen + 1) {
        out.everything = true; // writes lost off the ring, or a new journal past ours
    } else if (seen != 0 && journal.back().seq < seen) {
        out.everything = true;
    } else if (seen != 0 && journal.front().seq <= seen) {
        // The entry seen last must still be there as it was.
        out.everything = !same(journal[seen - journal.front().seq], last_);
    }
    if (!out.everything) {
        for (const JournalEntry& e : journal)
            if (e.seq > seen && e.result == 0 &&
                std::find(out.ids.begin(), out.ids.end(), e.id) == out.ids.end())
                out.ids.push_back(e.id);
    }
    start(journal);
    return out;
}

} // namespace tonewell::driver
