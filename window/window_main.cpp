// The window module's one entry point, loaded by the program for the window mode.

#include "base/app_id.h"
#include "base/files.h"
#include "driver/uniaud.h"
#include "window/display_check.h"
#include "window/lines.h"
#include "window/one_panel.h"
#include "window/placement.h"
#include "window/qt_thread_ends.h"
#include "window/translations.h"
#include "window/tray_icon.h"
#include "window/unit_mix.h"
#include "window/window_module.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <fontconfig/fontconfig.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Work the window's first frame needs but the way to it does not, each on a thread of
// its own from the moment it can start, while Qt connects to the display and the form is
// built; the form waits for what it needs.
// - Fontconfig reads its configuration and its font caches once, the first time a font
//   is looked up: the form's first text needs them, and nothing before it does.
// - An image read without its format given loads every image plugin first, and the menu
//   bar reads one as it is made (the icon of its extension button).  Qt's plugin loader
//   serves any thread, so the menu bar waits for a plugin still loading, or finds it
//   loaded.
class Beside {
  public:
    explicit Beside(void (*work)()) : thread_(work) {}
    ~Beside() { wait(); }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
    void wait() {
        if (thread_.joinable())
            thread_.join();
    }

  private:
    std::thread thread_;
};

// The window's icon, for title bars and task lists, built in: no icon theme is searched
// for it.  Qt's own PNG reader reads it; a reader left to find the format itself would
// first load every image plugin.
QIcon window_icon() {
    QIcon icon;
    for (int size : {16, 20, 32, 40, 48}) {
        QImageReader reader(QString(":/tonewell/tonewell-%1.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        if (const QImage image = reader.read(); !image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

// Gives the application its icon once the window is first on the screen: nothing the
// window manager reads when it frames the window waits for it.
class IconOnceShown final : public QObject {
  public:
    explicit IconOnceShown(QWindow* window) : QObject(window) { window->installEventFilter(this); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            QApplication::setWindowIcon(window_icon());
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }
};

// The window's translations: in the build tree beside the programs, or installed.
QStringList translation_folders() {
    const QString here = QString::fromStdString(tonewell::base::executable_folder());
    return {here + "/" TONEWELL_TRANSLATIONS_FROM_BUILD_BIN,
            here + "/" TONEWELL_TRANSLATIONS_FROM_INSTALLED_BIN};
}

bool start_in_tray = false;

} // namespace

extern "C" __attribute__((visibility("default"))) void tonewell_window_start_in_tray() noexcept {
    start_in_tray = true;
}

extern "C" __attribute__((visibility("default"))) int tonewell_window_main(int argc, char** argv) {
    tonewell::window::DisplayCheck display;
    if (!display.usable()) {
        tonewell::window::stderr_lines().put(("no display: " + display.reason()).c_str());
        return 1;
    }
    Beside fontconfig([] { FcInit(); });
    tonewell::window::QuietStart quiet(display.platform());
    QApplication::setApplicationName("TWL");
    QGuiApplication::setDesktopFileName(tonewell::base::kAppId);
    // Qt goes straight to the platform the look found.
    std::string platform = display.platform();
    char platform_option[] = "-platform";
    std::vector<char*> qt_args(argv, argv + argc);
    qt_args.insert(qt_args.end(), {platform_option, platform.data(), nullptr});
    int qt_argc = argc + 2;
    const char* shown_on = std::getenv(platform == "wayland" ? "WAYLAND_DISPLAY" : "DISPLAY");
    // Made before the application, so that it goes after it: the threads Qt stopped are
    // then waited for to their end before the program exits (qt_thread_ends.h).
    struct QtThreadsEnd {
        ~QtThreadsEnd() { tonewell::window::wait_for_qt_threads_to_end(); }
    } qt_threads_end;
    QApplication app(qt_argc, qt_args.data());
    display.release();
    // A panel already on this display comes up instead of a second one.
    tonewell::window::OnePanel one_panel(QString::fromStdString(
        tonewell::window::panel_bus_name(platform, shown_on ? shown_on : "")));
    if (one_panel.start() == tonewell::window::OnePanel::Start::Raised) {
        quiet.done();
        return 0;
    }
    tonewell::window::need_a_screen(quiet);
    tonewell::window::need_a_whole_wayland();
    tonewell::window::install_translations(translation_folders(),
                                           tonewell::window::user_languages());
    fontconfig.wait();
    Beside image_plugins([] { QImageReader::supportedImageFormats(); });

    tonewell::window::TForm1 Form1;
    // What the driver said while the window looked at the card (a device that does not
    // open); the refresh passes say what comes later.
    tonewell::window::stderr_lines().say(tonewell::driver::take_driver_messages());
    tonewell::window::place_window(Form1);
    one_panel.serve(Form1);
    QWindow* window = Form1.windowHandle();
    if (window)
        new IconOnceShown(window);
    // In the tray the panel shows only where no tray holds the icon.
    std::unique_ptr<tonewell::window::TrayIcon> tray;
    std::optional<tonewell::window::ShownInTime> shown;
    if (start_in_tray) {
        tray = std::make_unique<tonewell::window::TrayIcon>(Form1, tonewell::window::stderr_lines(),
                                                            window_icon());
        tray->start();
    } else {
        shown.emplace(window, quiet);
        Form1.show();
    }
    if (!shown || !shown->watching())
        quiet.done();
    return QApplication::exec();
}
