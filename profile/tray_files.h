#pragma once

// The files the tray icon's menu offers and writes: the user's profiles, by name, and
// the XDG autostart entry that starts Tonewell in the tray at login.

#include <string>
#include <vector>

namespace tonewell::profile {

// The folder the profiles are kept in: $XDG_CONFIG_HOME/tonewell; empty without a home.
std::string profile_folder();

// The regular files (or links to them) named *.twf in `folder`, in name order, by their
// paths; none for a folder that cannot be read.  A name that is only ".twf" counts as
// none.
std::vector<std::string> profiles_in(const std::string& folder);

// $XDG_CONFIG_HOME/autostart/<id>.desktop; empty without a home.
std::string autostart_path();

// The entry that runs `program` --tray at login: the program's path quoted as the
// desktop entry rules quote an argument.
std::string autostart_entry(const std::string& program);

// Whether the entry is there.
bool autostarts();

// Writes the entry (the folder made as needed) or removes it; false, with the reason
// in `error`, when that cannot be done.
bool set_autostart(bool on, const std::string& program, std::string& error);

} // namespace tonewell::profile
