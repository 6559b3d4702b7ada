#pragma once

// The window module's face to the program that loads it for the window mode
// (app/main.cpp): three C entry points, found by name once the module is loaded, that the
// program calls in this order.  They take the program's own C++ types, which the module
// shares with it: the module is built with the program, from the same sources, and is
// found beside it (in the build tree, or installed with it).

#include "driver/uniaud.h"

extern "C" {

// The card the program's start chose (driver::choose_card), copied: the module has its
// own copy of the driver, which opens the card a user chose.  Null: the environment's.
// Lets no exception out (out of memory, the window opens on the environment's card).
void tonewell_window_start_card(const tonewell::driver::CardChoice* choice) noexcept;

// The panel starts in the tray (tonewell --tray), hidden behind its icon.
void tonewell_window_start_in_tray() noexcept;

// Runs the window until it closes; the program's exit status.
int tonewell_window_main(int argc, char** argv);

} // extern "C"

namespace tonewell::window {

using StartCardEntry = decltype(&tonewell_window_start_card);
using StartInTrayEntry = decltype(&tonewell_window_start_in_tray);
using MainEntry = decltype(&tonewell_window_main);
inline constexpr const char* kStartCardEntry = "tonewell_window_start_card";
inline constexpr const char* kStartInTrayEntry = "tonewell_window_start_in_tray";
inline constexpr const char* kMainEntry = "tonewell_window_main";

} // namespace tonewell::window
