#pragma once

// Where a simulated card may live and who may open it.  The card lives in a folder of
// the user's own (the runtime folder's "tonewell", made 0700), or where
// TONEWELL_SIM_CARD says.  A file of the wrong size or magic is refused, never reset: it
// may be someone's data.  So is a card of another version (TWLSIM02 had no dB laws): the
// program that made it may still have it open, and it lives in the runtime folder, so
// removing it (or a new login) starts a new card.

#include "base/files.h"
#include "driver/sim/card_layout.h"
#include "driver/sim/sim_card.h"

#include <string>
#include <sys/types.h>

namespace tonewell::driver::sim_file {

// Whether an errno is something that may pass: a full disk, a short-lived lack of
// memory or descriptors.  Anything else a retry meets again.
bool passing(int e);

// The folder must be ours and a real folder.  The default place (`ours`) is made
// 0700 when missing and `create`; a missing one is not there yet, which may pass.  A
// folder named by TONEWELL_SIM_CARD must exist.  A refusal says how to mend it.
bool prepare_folder(const std::string& folder, bool ours, bool create, std::string* error,
                    bool& lasting);

// A card's file opened, made first when missing and `missing` says so, and found to be
// a regular file of the user's own that holds a card of this version: its descriptor,
// what it is on the disk and its header.  Otherwise a reason naming the path, and
// *lasting whether trying again cannot help.  A file at the default place (`ours`)
// that is no card may be removed: only Tonewell puts files there.  One at a path the
// user named may be anything of theirs.
struct OpenedCard {
    base::Fd fd{-1};
    dev_t dev = 0;
    ino_t ino = 0;
    Header header{};
};
bool open_card_file(const std::string& path, bool read_only, SimCard::Missing missing, bool ours,
                    OpenedCard& out, std::string& error, bool& lasting);

} // namespace tonewell::driver::sim_file
