#pragma once

#include "driver/uniaud.h"
#include "profile/profile.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tonewell::profile {

// The playback and record writes of a profile, then the input source.
inline constexpr int kApplyWrites = 25;

struct ApplyResult {
    int failed = 0;                   // writes whose last attempt still failed
    std::vector<int32_t> absent_ids;  // controls the card lacks, in write order, once each
    std::string device_problem;       // why the device was not there, when writes failed so
    std::string refusals;             // else which controls refused and why (refusals.h)
    std::vector<std::string> notes;   // the driver's lines about the user's settings
    std::vector<std::size_t> written; // the rows of kPanelControls that took their value
    uint64_t shape = 0;               // the card's the writes went to (BatchStatus::shape)
};

// The 25 writes of a profile to card 0, always all of them, as one batch through
// put_with_retry: the driver is asked first which controls the card has, and a control
// it lacks is not written (it lands in absent_ids, and is no failed write).  Never asks
// for the number of cards.
ApplyResult apply_profile_to_mixer(const Record& record);

// Exit status of the command-line apply.
inline constexpr int kApplyOk = 0;           // every control the card has took its value
inline constexpr int kApplyUnusable = 1;     // not applied, nothing written
inline constexpr int kApplyWritesFailed = 2; // applied, some writes failed

// The exit status of an apply whose writes went as `applied` says.
int apply_status(const ApplyResult& applied);

// What the writes have to say, in the words of the apply's line, parts joined by "; ":
// "3 of 25 writes failed (Master: 200 is outside 0..64); the card has no Front"; the card
// having none of the controls is said as "not applied: ..."; empty when every control
// the card has took its value.
std::string writes_text(const ApplyResult& applied);

// The command-line apply's line on `path`'s writes and, when the hold wrote something
// back, on its hold (hold_text()); empty when there is nothing to say.
std::string apply_line(const std::string& path, const ApplyResult& applied,
                       const std::string& kept);

// What the command-line apply did: its exit status, and the one line it has to say
// ("PATH: 3 of 25 writes failed (Master: 200 is outside 0..64)"), without the program's
// name and the newline; empty when there is nothing to say.  Every non-zero status has
// its line, and so does a card that lacks some of the controls; a card that has none of
// them is not applied (status 1).  What the driver says of the device is folded into
// the line; what it says of the user's settings (an overrides file's bad lines) comes in
// `notes`, a line each, to be said before it.  Names and paths in them are escaped
// (base::printable).
struct ApplyOutcome {
    int status = kApplyOk;
    std::string line;
    std::vector<std::string> notes;
};

// Reads and applies a profile.
ApplyOutcome apply_profile_from_file(const std::string& path);

// What the command-line apply says when it makes its device calls inline and one hangs
// (driver/one_shot.h): "PATH: not applied" while no write went to the device, "PATH:
// applied in part" once one did, then the device's words; status 2, as for writes that
// failed.  Whoever prints sets `end`.
driver::HangEnd apply_hang_end(const std::string& path);

// What the command line may add around the writes.
struct ApplySettings {
    // A card that is not there yet is waited for this long, looked at on the panel's
    // rhythm (card_wait.h); once it is there the profile is applied.  Still not there
    // at the end: status 2, nothing written.  0: not waited for.
    std::chrono::milliseconds wait{0};
    // After the writes, the controls that took their value are held this long
    // (hold.h), and the line names what was written back.  0: no hold.
    std::chrono::milliseconds hold{0};
};
ApplyOutcome apply_profile_from_file(const std::string& path, const ApplySettings& settings);

// The steps before the command line writes or reads a card: the profile read, a driver
// that no retry mends refused, and the wait for the card.  When not `ready`, `outcome`
// says why, in a line that says the profile was `not_done` ("not applied").
struct ReadyProfile {
    bool ready = false;
    Record record{};
    ApplyOutcome outcome;
};
ReadyProfile ready_profile(const std::string& path, std::chrono::milliseconds wait,
                           const std::string& not_done);

} // namespace tonewell::profile
