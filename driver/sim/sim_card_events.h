#pragma once

// The simulated card's events: its file watched by inotify, by name in its folder (a
// card removed, or replaced by a rename over it, as `tonewell-card reset` does) and by
// inode (a write: `tonewell-card cards 0` and every value written), and the folder
// itself (moved away or removed, and a new one made) and its files' modes (a card that
// could not be read until a chmod).  A write of the file is also a value changed, for a
// watcher that hears of values.  Nothing is polled: a look is asked for only when
// the folder cannot be watched (it is not there, or not yet again).

#include "driver/uniaud.h"

#include <memory>
#include <string>

namespace tonewell::driver {

std::unique_ptr<CardEvents> make_sim_card_events(std::string path, Hear hear = Hear::Card);

} // namespace tonewell::driver
