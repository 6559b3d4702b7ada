#pragma once

// The window's lines: each "tonewell: LINE" on stderr, as the program says everything
// it has to say.  Text from outside (the driver's messages, a device's or a file's name)
// is shown with its control characters escaped (base::printable); the window's own
// texts, translated, go out in the locale's encoding.  What says lines is handed the
// Lines they go to, so that a test can hear them.

#include "driver/uniaud.h"

#include <QString>

#include <string_view>
#include <vector>

namespace tonewell::window {

class Lines {
  public:
    virtual ~Lines() = default;
    // One line as it goes out, without the program's name and the newline.
    virtual void put(const char* line) = 0;

    void say(std::string_view outside);
    void say(const QString& own);
    // A line each.
    void say(const std::vector<driver::DriverMessage>& messages);
};

// The lines on stderr.
Lines& stderr_lines();

} // namespace tonewell::window
