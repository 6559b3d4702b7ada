#pragma once

// A resume from suspend as logind tells it: its PrepareForSleep signal on the system
// bus, false once the machine woke up.  Only listened to: no inhibitor is taken, so
// the suspend never waits for Tonewell.  The bus is sd-bus's system bus, which
// DBUS_SYSTEM_BUS_ADDRESS may name.

#include "profile/keep.h"

#include <memory>
#include <string>

namespace tonewell::app {

// Listens for logind's resumes; nullptr and `why` (a line, without the program's name)
// when there is no system bus.  Waits for nothing: the bus's answers come through the
// keeper's turns, and what they have to say (no logind on the bus yet, which it listens
// for anyway; a bus that does not answer within 2 s, then let go) comes as a line of
// take() once.
std::unique_ptr<profile::ResumeEvents> listen_for_resume(std::string& why);

} // namespace tonewell::app
