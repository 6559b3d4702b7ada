// The card the program's start chose, handed to the window module before its entry
// point runs: the module has its own copy of the driver, which must open it.

#include "window/card_menu.h"

extern "C" __attribute__((visibility("default"))) void
tonewell_window_start_card(int origin, const char* device, int sim) {
    try {
        tonewell::window::start_on_card(static_cast<tonewell::driver::CardOrigin>(origin),
                                        device ? device : "", sim != 0);
    } catch (...) {
        // Out of memory: the window opens on the environment's card.
    }
}
