#pragma once

// The user's folders as the XDG base directory rules want them made (base/files.h
// names them: config_home).

#include <string>

namespace tonewell::base {

// Makes `folder` and the folders above it that are not there, each 0700, as the rules
// ask of the user's folders; 0, or the errno of what failed.
int make_folders(const std::string& folder);

} // namespace tonewell::base
