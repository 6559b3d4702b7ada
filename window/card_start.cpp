// The card the program's start chose, handed to the window module before its entry
// point runs: the module has its own copy of the driver, which must open it.

#include "window/card_handoff.h"
#include "window/window_module.h"

extern "C" __attribute__((visibility("default"))) void
tonewell_window_start_card(const tonewell::driver::CardChoice* choice) noexcept {
    if (!choice)
        return;
    try {
        tonewell::window::start_on_card(*choice);
    } catch (...) {
        // Out of memory: the window opens on the environment's card.
    }
}
