#pragma once

#include <QWidget>

namespace tonewell::window {

// Puts the window at the design's place on its screen, kept inside the screen when
// the screen is too small for that place.  Called before the window is shown; once a
// window manager has framed the shown window, it is placed again by the real frame.
void place_window(QWidget& window);

} // namespace tonewell::window
