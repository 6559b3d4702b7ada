/*
 * Carries values between a panel row and its widget: the row number indexes both kPanelControls,
 * whose role picks the branch, and kPanelWidgets, which gives the widget, so the two tables must
 * keep one order.
 */
#include "window/panel_widgets.h"

namespace tonewell::window {

using driver::ControlRole;
using profile::kPanelControls;

void show_byte(TForm1& form, std::size_t row, uint8_t byte) {
    const PanelWidget& w = kPanelWidgets[row];
    switch (kPanelControls[row].role) {
    case ControlRole::Level:
        // The slider bounds the byte to its own range, so shown_value can afterwards differ from
        // the byte.
        slider_of(form, w)->setValue(byte);
        break;
    case ControlRole::Switch:
        button_of(form, w.widget)->setChecked(profile::flag_on(byte));
        break;
    case ControlRole::Selector:
        button_of(form, profile::flag_on(byte) ? w.line_in : w.widget)->setChecked(true);
        break;
    }
}

int32_t shown_value(const TForm1& form, std::size_t row) {
    const PanelWidget& w = kPanelWidgets[row];
    switch (kPanelControls[row].role) {
    case ControlRole::Level:
        return slider_of(form, w)->value();
    case ControlRole::Switch:
        return button_of(form, w.widget)->isChecked() ? 1 : 0;
    case ControlRole::Selector:
        // With neither button checked, this gives kSourceMic.
        return button_of(form, w.line_in)->isChecked() ? mixer::kSourceLine : mixer::kSourceMic;
    }
    return 0;
}

} // namespace tonewell::window
