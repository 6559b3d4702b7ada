#pragma once

// Whether the window can be shown at all, and Qt's start kept to one line when it
// cannot.  Qt aborts with a page of advice when it finds no display; the program says
// why in one line and exits 1 instead.

#include <string>
#include <vector>

struct xcb_connection_t;

namespace tonewell::window {

// Looks for the display Qt is going to use: the platforms QT_QPA_PLATFORM names (any
// of them will do, as for Qt), else an X or a Wayland display.  Platforms it cannot
// look at are taken on trust.
//
// The X connection of the look is held until release(): an X server resets when its
// last client leaves, and a reset just as Qt connects would drop Qt's connection.
class DisplayCheck {
  public:
    DisplayCheck();
    ~DisplayCheck();
    DisplayCheck(const DisplayCheck&) = delete;
    DisplayCheck& operator=(const DisplayCheck&) = delete;

    bool usable() const { return usable_; }
    // Why not, in a few words, when not usable.
    const std::string& reason() const { return reason_; }
    // Once Qt holds its own connection.
    void release();

  private:
    bool look_at(const std::string& platform, std::vector<std::string>* reasons);

    bool usable_ = false;
    std::string reason_;
    xcb_connection_t* x_ = nullptr;
};

// Holds Qt's messages back while Qt starts.  Should Qt end in a fatal error (a platform
// that cannot start, no screen), the program says so as `tonewell: no display: ...`
// and exits 1.  Once done() is called, what was held back is said as usual.
class QuietStart {
  public:
    QuietStart();
    ~QuietStart();
    QuietStart(const QuietStart&) = delete;
    QuietStart& operator=(const QuietStart&) = delete;
    void done();
};

} // namespace tonewell::window
