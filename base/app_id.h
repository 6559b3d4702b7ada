#pragma once

// The program's one reverse-DNS id: its AppStream id, the name of its menu entry
// (<id>.desktop), of its autostart entry, its names on the session bus and its tray
// item's Id.  The build sets it once (TONEWELL_APP_ID in the top CMakeLists.txt).

namespace tonewell::base {

inline constexpr const char* kAppId = TONEWELL_APP_ID;

} // namespace tonewell::base
