#pragma once

#include <string>

namespace tonewell::window {

// Whether the window can be shown at all.  Qt aborts when it finds no display; this
// looks first, so that the program can say so in one line.  With QT_QPA_PLATFORM set
// the choice is the user's and is not second-guessed.
bool display_available(std::string* reason);

} // namespace tonewell::window
