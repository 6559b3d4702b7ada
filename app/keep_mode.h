#pragma once

// `tonewell --keep PROFILE`: the keeper (profile/keep.h) with the process's stop signals
// and logind's resumes, its lines on stderr.

#include "profile/apply.h"

#include <string>

namespace tonewell::app {

// Runs until SIGTERM, SIGINT or SIGHUP (status 0), or until the first apply finds the
// profile, the driver or the card unusable (status 1) or the card refuses every write
// (status 2).  Blocks those signals first: call it
// before any thread is started.
int run_keep(const std::string& profile, const profile::ApplySettings& settings);

} // namespace tonewell::app
