#pragma once

// The profile's refusals in the window's words, in the user's language: why a profile
// could not be read, and why writes of a load failed.  The core says them in English on
// stderr (profile_file.h, refusals.h) and hands the window their kinds and figures; the
// window words them here.  An error the C library names stays as it names it, in the
// user's locale.

#include "driver/uniaud.h"
#include "profile/panel.h"
#include "profile/profile_file.h"

#include <QString>

#include <span>

namespace tonewell::window {

// A part of the panel as a sentence names it ("record line 1"), in the user's language.
QString part_text(profile::Part part);

// "too short: 20 of 33 bytes", "cannot open: No such file or directory", "is a folder,
// not a regular file", "not a Tonewell profile (bad signature)".
QString read_refusal_text(const profile::ReadResult& read);

// Why a save failed: "cannot write: No space left on device", "the name is a folder,
// not a file; nothing was replaced".
QString write_refusal_text(const profile::WriteResult& written);

// "Master: 200 is outside 0..64; Front, HPhone: Input/output error", in the order of
// the writes, the controls named as the command line names them; empty when none failed.
QString write_refusals_text(std::span<const driver::ValueWrite> writes);

} // namespace tonewell::window
