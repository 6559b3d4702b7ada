#include "window/group_frame_style.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>
#include <qdrawutil.h>

#include <algorithm>

namespace tonewell::window {
namespace {

constexpr int kCaptionIndent = 6; // from the box's left edge to the caption's gap
constexpr int kCaptionGap = 2;    // clear line on either side of the caption's text
constexpr int kLineWidth = 2;     // room the frame's line takes inside its rectangle

} // namespace

// A base of the application's own kind, so that the frames and the rest of the window
// look alike; the proxy owns it.
GroupFrameStyle::GroupFrameStyle()
    : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

// The caption's letters start at the box's top edge, with no leading above them: the
// children below start a line of caps and a little lower, and a caption set on the
// font's full line height would reach down into the sliders' grooves.
namespace {

int caps_height(const QFontMetrics& metrics) {
    return -metrics.tightBoundingRect(QStringLiteral("H")).top();
}

} // namespace

QRect GroupFrameStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                      SubControl part, const QWidget* widget) const {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || !box)
        return QProxyStyle::subControlRect(control, option, part, widget);
    const int caps = caps_height(box->fontMetrics);
    const QRect frame = box->rect.adjusted(0, caps / 2, 0, 0);
    switch (part) {
    case SC_GroupBoxFrame:
        return frame;
    case SC_GroupBoxContents:
        return frame.adjusted(kLineWidth, kLineWidth, -kLineWidth, -kLineWidth);
    case SC_GroupBoxLabel: {
        if (box->text.isEmpty())
            return {};
        const int width = box->fontMetrics.horizontalAdvance(box->text);
        const int below = std::max(0, box->fontMetrics.tightBoundingRect(box->text).bottom());
        QRect label(box->rect.left() + kCaptionIndent, box->rect.top(), width + 2 * kCaptionGap,
                    caps + below + 1);
        return label.intersected(box->rect);
    }
    default:
        return {};
    }
}

void GroupFrameStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                         QPainter* painter, const QWidget* widget) const {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || !box) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QRect label = subControlRect(control, option, SC_GroupBoxLabel, widget);
    painter->save();
    QRegion around_caption(box->rect);
    around_caption -= label;
    painter->setClipRegion(around_caption);
    // An etched line, dark above light, as the design's platform draws its groups.
    // (Qt's styles would add their own caption margin to any frame they draw.)
    const QRect frame = subControlRect(control, option, SC_GroupBoxFrame, widget);
    qDrawShadeRect(painter, frame, box->palette, true, 1, 0);
    painter->restore();
    if (!label.isEmpty()) {
        painter->save();
        painter->setPen(box->palette.color(QPalette::WindowText));
        painter->setFont(widget ? widget->font() : painter->font());
        painter->drawText(
            QPoint(label.left() + kCaptionGap, label.top() + caps_height(box->fontMetrics)),
            box->text);
        painter->restore();
    }
}

} // namespace tonewell::window
