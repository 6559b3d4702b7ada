#pragma once

// The simulated card as an element source (see make_sim_source() in
// mapping/element_source.h), here with the access it is opened with: a tool that only
// looks at the card opens it ReadOnly, so a card the user may not write still reads.

#include "driver/mapping/element_source.h"
#include "driver/sim/sim_card.h"

#include <memory>

namespace tonewell::driver {

std::unique_ptr<ElementSource> make_sim_source(SimCard::Access access);

} // namespace tonewell::driver
