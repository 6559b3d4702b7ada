/*
 * Turns each kind of text into bytes and hands them to the virtual put(), the one way out for a
 * line; driver messages pass through the string_view overload, so they are escaped too.
 */
#include "window/lines.h"

#include "base/text.h"

#include <cstdio>

namespace tonewell::window {

void Lines::say(std::string_view outside) {
    put(base::printable(outside).c_str());
}

void Lines::say(const QString& own) {
    put(own.toLocal8Bit().constData());
}

void Lines::say(const std::vector<driver::DriverMessage>& messages) {
    for (const driver::DriverMessage& m : messages)
        say(m.text);
}

namespace {

class StderrLines final : public Lines {
  public:
    void put(const char* line) override { std::fprintf(stderr, "tonewell: %s\n", line); }
};

} // namespace

Lines& stderr_lines() {
    static StderrLines lines;
    return lines;
}

} // namespace tonewell::window
