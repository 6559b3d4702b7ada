#pragma once

// The simulated card as an element source.

#include "driver/mapping/element_source.h"
#include "driver/sim/sim_card.h"

#include <memory>

namespace tonewell::driver {

// The simulated card's file (sim_card_path()), created with the default card on first
// use.  Problems read "simulated card: <reason>".
std::unique_ptr<ElementSource> make_sim_source();
// The same with the access it is opened with: a tool that only looks at the card opens
// it ReadOnly, so a card the user may not write still reads.
std::unique_ptr<ElementSource> make_sim_source(SimCard::Access access);

} // namespace tonewell::driver
