#pragma once

// Whether the window can be shown at all, and Qt's start kept to one line when it
// cannot.  Qt aborts with a page of advice when it finds no display; the program says
// why in one line and exits 1 instead.

#include <memory>
#include <string>
#include <vector>

class QWindow;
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
//
// `platforms` is what Qt was told to try (DisplayCheck::platform()).  Should a Wayland
// connection break while Qt starts on it (Qt then says so and ends the process), its
// warning is said once and the program starts again on the platforms after Wayland
// (QT_QPA_PLATFORM set to them), where there are any; else it is no display.
class QuietStart {
  public:
    explicit QuietStart(const std::string& platforms);
    ~QuietStart();
    QuietStart(const QuietStart&) = delete;
    QuietStart& operator=(const QuietStart&) = delete;
    void done();
    // Says `tonewell: no display: REASON` alone, what was held back with it, and exits 1.
    [[noreturn]] void fail(const std::string& reason);
};

// The window first on the screen within the display check's time, on a platform the
// check could not look at (neither X nor Wayland: offscreen, vkkhrdisplay): one that
// never shows it, or cannot show what the widgets paint (vkkhrdisplay takes Vulkan
// windows alone), is said as `tonewell: no display: ...` and the program exits 1.  Qt's messages
// stay held until the window is shown, so that such a start says one line.  On X and Wayland the
// window manager decides when a window is shown (another desktop, a minimised start):
// not watching(), and the caller says the held messages once the window is asked to
// show.  Made before the window is shown: a platform may expose it within show().
class ShownInTime {
  public:
    ShownInTime(QWindow* window, QuietStart& quiet);
    ~ShownInTime();
    bool watching() const { return watch_ != nullptr; }
    ShownInTime(const ShownInTime&) = delete;
    ShownInTime& operator=(const ShownInTime&) = delete;

  private:
    struct Watch;
    std::unique_ptr<Watch> watch_;
};

// Whether the platform Qt started has a screen; else says so as `tonewell: no display:
// ...` through `quiet` and exits 1 (linuxfb without a framebuffer starts with none).
void need_a_screen(QuietStart& quiet);

// On Wayland, whether Qt's connection is still whole once Qt has started: Qt goes on
// past a connection that broke under its start (it says so from its event thread and
// the process ends, or starts again on X, see QuietStart), and a window made meanwhile
// would be made on a compositor Qt never found.  A connection whose peer hung up is
// waited on until that happens, within the display check's time.
void need_a_whole_wayland();

} // namespace tonewell::window
