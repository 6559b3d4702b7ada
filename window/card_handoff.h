#pragma once

// The card the program's start chose (driver::choose_card), handed to the window module
// before the window is made.  The module has its own copy of the driver, which opens a
// card the user chose here; the first window made afterwards takes the choice, to say
// who chose the card it is on.

#include "driver/uniaud.h"

#include <optional>

namespace tonewell::window {

void start_on_card(const driver::CardChoice& choice);

// The start's choice, once: nothing after the first take, or when none was handed.
std::optional<driver::CardChoice> take_start_card();

} // namespace tonewell::window
