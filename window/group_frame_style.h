#pragma once

// Group boxes drawn the way the design's platform draws them: the caption set into the
// frame's top line, a little in from the left, the line broken behind it.  The form
// places every child from the box's top edge, so the frame has to start there; Qt's own
// styles start it below a line of caption, which puts the top rows of children across
// or above the frame.  Everything but the group boxes keeps the application's style.

#include <QProxyStyle>

namespace tonewell::window {

class GroupFrameStyle final : public QProxyStyle {
  public:
    GroupFrameStyle();

    // The frame's top line runs through the middle of the caption's line of text.
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override;
};

} // namespace tonewell::window
