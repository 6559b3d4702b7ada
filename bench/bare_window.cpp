// The floors for the window: a bare QMainWindow of a given size, with nothing in it, or
// with one QLabel of text; with --timer MS, a QTimer on its thread firing every MS
// milliseconds into an empty slot (the floor of an open window woken at the poller's
// rhythm).  It runs until its window is closed.
//
// usage: tonewell-bench-bare-window WIDTHxHEIGHT [--label] [--timer MS]

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    int width = 0, height = 0;
    bool label = false;
    int timer_ms = 0;
    bool usage = argc < 2 || std::sscanf(argv[1], "%dx%d", &width, &height) != 2 || width <= 0 ||
                 height <= 0;
    for (int i = 2; i < argc && !usage; ++i) {
        if (std::strcmp(argv[i], "--label") == 0)
            label = true;
        else if (std::strcmp(argv[i], "--timer") == 0 && i + 1 < argc)
            usage = (timer_ms = std::atoi(argv[++i])) <= 0;
        else
            usage = true;
    }
    if (usage) {
        std::fprintf(stderr,
                     "usage: tonewell-bench-bare-window WIDTHxHEIGHT [--label] [--timer MS]\n");
        return 2;
    }
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Bare");
    if (label)
        window.setCentralWidget(new QLabel("Master"));
    window.setFixedSize(width, height);
    QTimer rhythm;
    if (timer_ms > 0) {
        rhythm.setTimerType(Qt::PreciseTimer);
        QObject::connect(&rhythm, &QTimer::timeout, [] {});
        rhythm.start(timer_ms);
    }
    window.show();
    return QApplication::exec();
}
