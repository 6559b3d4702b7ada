#pragma once

// The "File" menu's profile commands.  The menu handlers ask for the file; these do the
// work, so that a path no dialog would give (a folder, say) can be tried as well.

#include "profile/profile.h"

#include <QString>

namespace tonewell::window {

class TForm1;

// The window's playback state, both record lines as the card has them, the locks and
// the two radio choices.  No record line chosen counts as line 1.
tonewell::profile::Record build_profile(TForm1& form);

// Card and window take exactly the profile's levels, switches, locks, record line and
// input source: no lock mirrors during the restore, the "Record" controls show the
// chosen line's values, and the input source is written after the other 24 writes.
void restore_profile(TForm1& form, const tonewell::profile::Record& record);

// On failure a message box says what failed and names the path; an existing profile is
// then left as it was.
bool save_profile(TForm1& form, const QString& path);
// Pauses the poller, if one runs, for the whole of its work.
bool load_profile(TForm1& form, const QString& path);

} // namespace tonewell::window
