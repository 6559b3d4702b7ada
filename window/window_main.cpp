// The window module's one entry point, loaded by the program for the window mode.

#include "driver/backend.h"
#include "window/display_check.h"
#include "window/thread_update.h"
#include "window/unit_mix.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>

extern "C" __attribute__((visibility("default"))) int tonewell_window_main(int argc, char** argv) {
    tonewell::window::DisplayCheck display;
    if (!display.usable()) {
        std::fprintf(stderr, "tonewell: no display: %s\n", display.reason().c_str());
        return 1;
    }
    tonewell::window::QuietStart quiet;
    QApplication::setApplicationName("TWL");
    QGuiApplication::setDesktopFileName("tonewell");
    QApplication app(argc, argv);
    display.release();
    // The installed hicolor icon, for title bars and task lists that ask the window.
    QApplication::setWindowIcon(QIcon::fromTheme("tonewell"));

    tonewell::window::TForm1 Form1;
    // What the driver said while the window looked at the card (a device that does not
    // open); the refresh passes say what comes later.
    tonewell::window::print_driver_messages(tonewell::driver::take_driver_messages());
    tonewell::window::place_window(Form1);
    Form1.show();
    quiet.done();
    return QApplication::exec();
}
