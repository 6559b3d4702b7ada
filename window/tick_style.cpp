/*
 * Draws a slider in two layers: the base style paints all but the tick marks, then the marks are
 * painted over it as plain lines in a colour mixed from the slider's own palette. Any other
 * control, and a slider that asks for no marks, goes straight to the base style. The marks' length
 * and the handle's size are asked of the style in use, so the marks line up with the handle it
 * draws.
 */
#include "window/tick_style.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <algorithm>
#include <vector>

namespace tonewell::window {

// A base of the application's own kind; the proxy owns it.
TickStyle::TickStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

bool TickStyle::needed() {
    return QApplication::style()->name().compare("fusion", Qt::CaseInsensitive) == 0;
}

void TickStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                   QPainter* painter, const QWidget* widget) const {
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_Slider || !slider || !(slider->subControls & SC_SliderTickmarks)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // The option is const, so a copy loses the tick marks; otherwise the base style would draw its
    // own beneath these.
    QStyleOptionSlider rest = *slider;
    rest.subControls &= ~SubControls(SC_SliderTickmarks);
    QProxyStyle::drawComplexControl(control, &rest, painter, widget);

    const QPalette& palette = slider->palette;
    const QColor back = palette.color(QPalette::Window);
    const QColor text = palette.color(QPalette::WindowText);
    // Halfway in each channel: a background of 40 and a text of 240 give 140.
    const QColor tick((back.red() + text.red()) / 2, (back.green() + text.green()) / 2,
                      (back.blue() + text.blue()) / 2);

    // A mark at every interval from the minimum, and at the maximum, from the edge
    // inward; the end marks a pixel longer.
    const bool horizontal = slider->orientation == Qt::Horizontal;
    const QRect r = slider->rect;
    const int reach = proxy()->pixelMetric(PM_SliderTickmarkOffset, slider, widget);
    const int handle = proxy()->pixelMetric(PM_SliderLength, slider, widget);
    // The handle's middle travels the length less one handle, hence the half handle added to each
    // position. A width of 200 with a handle of 20 puts the marks between 10 and 190.
    const int span = (horizontal ? r.width() : r.height()) - handle;
    // An interval of 0 would never advance the loop below.
    const int interval = slider->tickInterval > 0 ? slider->tickInterval : 1;
    std::vector<QLine> lines;
    // The limit lets one step overshoot, to be clamped to the maximum: 0 to 10 by 4 gives 0, 4, 8
    // and 12, drawn at 10, while 0 to 8 by 4 ends on 8 without a double. The wider type keeps the
    // sum from overflowing near the largest int.
    for (long long v = slider->minimum; v <= slider->maximum + static_cast<long long>(interval) - 1;
         v += interval) {
        const int value = static_cast<int>(std::min<long long>(v, slider->maximum));
        const int at = sliderPositionFromValue(slider->minimum, slider->maximum, value, span,
                                               slider->upsideDown) +
                       handle / 2;
        const int from = value == slider->minimum || value == slider->maximum ? 1 : 2;
        const bool above = slider->tickPosition & QSlider::TicksAbove;
        const bool below = slider->tickPosition & QSlider::TicksBelow;
        if (horizontal) {
            if (above)
                lines.emplace_back(r.left() + at, r.top() + from, r.left() + at, r.top() + reach);
            if (below)
                lines.emplace_back(r.left() + at, r.bottom() - from, r.left() + at,
                                   r.bottom() - reach);
        } else {
            if (above)
                lines.emplace_back(r.left() + from, r.top() + at, r.left() + reach, r.top() + at);
            if (below)
                lines.emplace_back(r.right() - from, r.top() + at, r.right() - reach, r.top() + at);
        }
    }
    painter->save();
    painter->setPen(tick);
    painter->drawLines(lines.data(), static_cast<int>(lines.size()));
    painter->restore();
}

} // namespace tonewell::window
