// The floor of the hidden tray: a bare QApplication holding one QSystemTrayIcon, shown,
// and nothing else.  It runs until it is ended.
//
// usage: tonewell-bench-bare-tray

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QImage image(22, 22, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    QSystemTrayIcon icon(QIcon(QPixmap::fromImage(image)));
    icon.setToolTip("Bare");
    icon.show();
    return QApplication::exec();
}
