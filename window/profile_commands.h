#pragma once

// The "File" menu's profile commands.  The menu handlers ask for the file; these do the
// work, so that a path no dialog would give (a folder, say) can be tried as well.

#include "driver/uniaud.h"
#include "profile/profile.h"

#include <QString>

#include <vector>

namespace tonewell::window {

class TForm1;

// The window's playback state, both record lines as the card has them, the locks and
// the two radio choices.  No record line chosen counts as line 1.
tonewell::profile::Record build_profile(TForm1& form);

// Card and window take exactly the profile's levels, switches, locks, record line and
// input source: no lock mirrors during the restore, the "Record" controls show the
// chosen line's values, and the input source is written after the other 24 writes.
// Gives the restore's own 25 writes, one a row, as the command-line apply counts them:
// a control the window knows the card lacks is not written (attempts 0, kAbsent).
std::vector<tonewell::driver::ValueWrite> restore_profile(TForm1& form,
                                                          const tonewell::profile::Record& record);

// On failure a message box says what failed and names the path; an existing profile is
// then left as it was.
bool save_profile(TForm1& form, const QString& path);
// Pauses the poller, if one runs, for the whole of its work.  A profile that cannot be
// read changes nothing; one whose writes fail is restored as far as the card takes it,
// and a message box says how many writes failed and why.  True when every write the
// card has a control for went through.
bool load_profile(TForm1& form, const QString& path);

} // namespace tonewell::window
