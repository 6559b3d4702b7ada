// The floor for the window's start: a bare QMainWindow of a given size, with nothing in
// it, or with one QLabel of text; it runs until its window is closed.
//
// usage: tonewell-bench-bare-window WIDTHxHEIGHT [--label]

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    int width = 0, height = 0;
    if (argc < 2 || std::sscanf(argv[1], "%dx%d", &width, &height) != 2 || width <= 0 ||
        height <= 0 || (argc > 2 && std::strcmp(argv[2], "--label") != 0)) {
        std::fprintf(stderr, "usage: tonewell-bench-bare-window WIDTHxHEIGHT [--label]\n");
        return 2;
    }
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Bare");
    if (argc > 2)
        window.setCentralWidget(new QLabel("Master"));
    window.setFixedSize(width, height);
    window.show();
    return QApplication::exec();
}
