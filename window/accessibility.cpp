// What a screen reader says of the panel.  Every slider, check box and radio button is
// called by its column, side and kind ("Front left level", "Master on", "Front balance
// lock", "Input source: microphone"), read from the panel's tables; the "Record"
// widgets, which stand for whichever record line is chosen, add the line ("Record left
// level, line 2", "..., no line chosen").  A slider's tooltip and accessible description
// tell its level as the card does, in dB where the element has a dB scale, else in
// percent of its range (driver/level_text.h), and follow the slider's every change, the
// line chosen and the card's description.  Nothing here asks the driver: the card's
// description is the one the window last looked at (card_shape.cpp).  A greyed slider
// keeps the tooltip naming what the card lacks, and its description says the same.
//
// The group frames are called by their captions: Qt would call a frame inside another
// frame, and each widget without a name of its own, by the outer frame's caption.

#include "driver/uniaud.h"
#include "window/panel_widgets.h"
#include "window/translations.h"

#include <QCursor>
#include <QGroupBox>
#include <QToolTip>

#include <algorithm>
#include <string>
#include <vector>

namespace tonewell::window {
namespace {

using driver::ControlRole;
using profile::kPanelControls;
using State = driver::ControlDescription::State;

// The level row a slider stands for now: its own, or for a "Record" slider the chosen
// line's; none while no line is chosen.
const profile::PanelControl* row_shown(const TForm1& f, const QSlider* slider) {
    const PanelLine* line = chosen_line(f);
    for (std::size_t row = 0; row < kPanelControls.size(); ++row) {
        const profile::PanelControl& c = kPanelControls[row];
        if (c.role != ControlRole::Level || kPanelWidgets[row].widget(f) != slider)
            continue;
        if (!of_a_line(c.part) || (line && line->part == c.part))
            return &c;
    }
    return nullptr;
}

// The level sliders, each once.
std::vector<QSlider*> level_sliders(const TForm1& f) {
    std::vector<QSlider*> sliders;
    for (std::size_t row = 0; row < kPanelControls.size(); ++row) {
        if (kPanelControls[row].role != ControlRole::Level)
            continue;
        QSlider* slider = slider_of(f, kPanelWidgets[row]);
        if (std::find(sliders.begin(), sliders.end(), slider) == sliders.end())
            sliders.push_back(slider);
    }
    return sliders;
}

void set_name(QWidget* widget, const QString& name) {
    if (widget->accessibleName() != name)
        widget->setAccessibleName(name);
}

} // namespace

void TForm1::name_controls() {
    for (QGroupBox* frame : ClientArea->findChildren<QGroupBox*>())
        set_name(frame, frame->title());
    for (const PanelWidget& w : kPanelWidgets) {
        set_name(w.widget(*this), panel_text(w.name));
        if (w.line_in)
            set_name(w.line_in(*this), panel_text(w.line_in_name));
    }
    for (const PanelLock& lock : kPanelLocks)
        set_name(lock.lock(*this), panel_text(lock.name));
    for (const PanelLine& line : kPanelLines) {
        set_name(line.button(*this), panel_text(line.name));
        // toggled: also when a profile load chooses the line.
        connect(button_of(*this, line.button), &QAbstractButton::toggled, this, [this] {
            name_line_widgets();
            show_tips();
        });
    }
    name_line_widgets();
    for (QSlider* slider : level_sliders(*this))
        connect(slider, &QSlider::valueChanged, this, [this, slider] { show_level(slider); });
    show_tips();
}

void TForm1::name_line_widgets() {
    const PanelLine* line = chosen_line(*this);
    const QString chosen = panel_text(line ? line->chosen : panel_widgets::kNoLineChosen);
    for (std::size_t row = 0; row < kPanelControls.size(); ++row)
        if (of_a_line(kPanelControls[row].part))
            set_name(kPanelWidgets[row].widget(*this),
                     QCoreApplication::translate("Panel", "%1, %2")
                         .arg(panel_text(kPanelWidgets[row].name), chosen));
}

void TForm1::show_levels() {
    for (QSlider* slider : level_sliders(*this))
        show_level(slider);
}

void TForm1::show_level(QSlider* slider) {
    QString text = tip_of(slider); // no card, what the card lacks, no record line chosen
    if (text.isEmpty()) {
        if (const profile::PanelControl* row = row_shown(*this, slider)) {
            const driver::ControlDescription& d = described_[static_cast<std::size_t>(row->id)];
            text = d.state == State::Absent
                       ? lacks_text({control_label(row->id)})
                       : level_label(driver::level_text(row->id, d, slider->value()));
        }
        // No card described yet: the slider's own place in its range.
        if (text.isEmpty())
            text = level_label(
                driver::percent_text(slider->value(), slider->minimum(), slider->maximum()));
    }
    if (slider->toolTip() != text) {
        slider->setToolTip(text);
        if (QToolTip::isVisible() && slider->underMouse())
            QToolTip::showText(QCursor::pos(), text, slider);
    }
    if (slider->accessibleDescription() != text)
        slider->setAccessibleDescription(text);
}

} // namespace tonewell::window
