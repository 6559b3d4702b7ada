#pragma once

// Sliders whose tick marks stand out from the window whatever its palette.  Fusion
// draws them in a shade darker than the window's background, which a dark palette
// leaves all but invisible; here they are drawn in the colour halfway between the
// window's background and its text, in the slider's own palette (greyed with it), of
// the lengths Fusion gives them.  The rest of the slider is the style's.
// Other styles draw their ticks from the palette already and are left as they are.

#include <QProxyStyle>

namespace tonewell::window {

class TickStyle final : public QProxyStyle {
  public:
    TickStyle();

    // Whether the application's style is one whose ticks need this.
    static bool needed();

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override;
};

} // namespace tonewell::window
