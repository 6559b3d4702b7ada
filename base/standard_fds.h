#pragma once

// Descriptors 0, 1 and 2 as every program and the plugin need them.  A program started
// with one of them closed (`tonewell --check p.twf >&-`, a unit with no journal) would
// otherwise get the number for the next file it opens, and what it prints would be
// written into that file: the simulated card's header, a profile.

namespace tonewell::base {

// Opens /dev/null on each of 0, 1, 2 that is closed, first thing in main, before any
// other file is opened.  false when one stays closed (no /dev/null to open).
bool open_closed_standard_fds();

// fd moved to the lowest free number above 2 (close-on-exec), the old number closed;
// fd itself when it is above 2 already, and -1, with errno, as it came or when there is
// no number to move it to.  For a descriptor that library code keeps in a program that
// it does not own (the ALSA plugin lives in amixer, alsamixer ...).
int above_standard_fds(int fd);

} // namespace tonewell::base
