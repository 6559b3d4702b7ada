#pragma once

// Whether the window can be shown at all, and Qt's start kept to one line when it
// cannot.  Qt aborts with a page of advice when it finds no display; the program says
// why in one line and exits 1 instead.

#include <string>
#include <vector>

struct xcb_connection_t;

namespace tonewell::window {

// Looks for the display Qt is going to use, in Qt's own order: the platforms
// QT_QPA_PLATFORM names, else Wayland first where WAYLAND_DISPLAY is set (or the session
// is a Wayland one), then X where DISPLAY is.  The look stops at the first display that
// answers, so a Wayland session's X server (XWayland, started on its first client) is
// never asked; a Wayland display must answer a first request (Qt would wait on a
// silent one for good); platforms it cannot look at are taken on trust.  platform() is then
// what Qt is to try: that display's platform and those after it, so a Wayland display
// that is gone is never tried, nor its failure reported, beside an X display that works.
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
    // For Qt's -platform, when usable: "wayland;xcb", "xcb", "xcb:nomitshm".
    const std::string& platform() const { return platform_; }
    // Once Qt holds its own connection.
    void release();

  private:
    bool look_at(const std::string& platform, std::vector<std::string>* reasons);

    bool usable_ = false;
    std::string reason_;
    std::string platform_;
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
