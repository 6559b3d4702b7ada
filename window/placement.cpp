// Where the window stands: the design's place, kept on the screen, and placed again
// once a window manager has framed it.

#include "window/placement.h"

#include "window/unit_mix.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <optional>

namespace tonewell::window {

namespace {

// The frame's top-left corner for a frame of `size`: the design's place, pulled back
// onto a screen too small for it, since a window placed off the screen could not be
// reached to be moved back.
QPoint design_place(const QScreen& screen, QSize size) {
    const QRect desktop = screen.geometry();
    QPoint top_left(desktop.left() + kFrameLeft,
                    desktop.top() + desktop.height() - kFrameBottom - size.height());
    const QRect usable = screen.availableGeometry();
    top_left.setX(std::clamp(top_left.x(), usable.left(),
                             std::max(usable.left(), usable.right() + 1 - size.width())));
    top_left.setY(std::clamp(top_left.y(), usable.top(),
                             std::max(usable.top(), usable.bottom() + 1 - size.height())));
    return top_left;
}

// The frame's margins as the window manager gives them now: the native window's, which
// Qt reads again from the window manager once the frame has changed.  Margins with a
// negative side were read from a frame not yet sized around the window, and say
// nothing yet.
std::optional<QMargins> frame_margins(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    const QMargins margins = handle ? handle->frameMargins() : QMargins();
    if (margins.left() < 0 || margins.top() < 0 || margins.right() < 0 || margins.bottom() < 0)
        return std::nullopt;
    return margins;
}

// Places the window so that a frame of these margins around it stands at the design's
// place.  QWidget keeps a copy of the frame's margins of its own, taken when the window
// last moved; with a window manager busy enough that is while the window sits in a
// frame not yet sized, and the copy stays so until the window moves again.
// frameGeometry() and move() both go by that copy, so neither is used here: the
// frame's size and the window's place in it come from the margins, and the window is
// given its own rectangle.
void place_by_frame(QWidget& window, QMargins margins) {
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QSize size = window.size();
    const QPoint frame = design_place(*screen, size.grownBy(margins));
    window.setGeometry(QRect(frame + QPoint(margins.left(), margins.top()), size));
}

// A window manager frames a window only once it is shown, so the height of the frame
// (title bar, borders) is known only then.  Until the window has been placed by a real
// frame, every exposure or move of the shown window looks whether the frame has
// changed, and places the window again if so.  A window manager maps the window last,
// once its frame is set up, so by its first exposure the margins are the frame's.
// Without a window manager the frame stays the window, and the first place holds.
class PlaceOnceFramed final : public QObject {
  public:
    PlaceOnceFramed(QWidget& window, QMargins placed_by)
        : QObject(&window), window_(window), margins_(placed_by) {
        window.windowHandle()->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Expose && event->type() != QEvent::Move)
            return QObject::eventFilter(watched, event);
        if (!window_.windowHandle()->isExposed())
            return false;
        const std::optional<QMargins> now = frame_margins(window_);
        if (!now)
            return false;
        if (*now != margins_) {
            margins_ = *now;
            place_by_frame(window_, margins_);
        }
        if (!now->isNull())
            deleteLater();
        return false;
    }

  private:
    QWidget& window_;
    QMargins margins_;
};

} // namespace

void place_window(QWidget& window) {
    window.adjustSize();
    window.winId(); // the native window, whose frame is watched
    const QMargins margins = frame_margins(window).value_or(QMargins());
    place_by_frame(window, margins);
    if (window.windowHandle())
        new PlaceOnceFramed(window, margins);
}

} // namespace tonewell::window
