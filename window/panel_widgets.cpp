/*
 * Translates between a row's value and its widget, choosing the widget access by the kind of value
 * the row holds.
 */
#include "window/panel_widgets.h"

namespace tonewell::window {

using profile::Holds;
using profile::kPanelControls;

void show_byte(TForm1& form, std::size_t row, uint8_t byte) {
    const PanelWidget& w = kPanelWidgets[row];
    switch (kPanelControls[row].holds) {
    case Holds::Level:
        // The slider clamps the byte to its own range, so shown_value may afterwards give a
        // different number.
        slider_of(form, w)->setValue(byte);
        break;
    case Holds::Switch:
        button_of(form, w.widget)->setChecked(profile::flag_on(byte));
        break;
    case Holds::Source:
        button_of(form, profile::flag_on(byte) ? w.line_in : w.widget)->setChecked(true);
        break;
    }
}

int32_t shown_value(const TForm1& form, std::size_t row) {
    const PanelWidget& w = kPanelWidgets[row];
    switch (kPanelControls[row].holds) {
    case Holds::Level:
        return slider_of(form, w)->value();
    case Holds::Switch:
        return button_of(form, w.widget)->isChecked() ? 1 : 0;
    case Holds::Source:
        // Only the line-in button is asked, so with neither button checked the answer is the
        // microphone.
        return button_of(form, w.line_in)->isChecked() ? mixer::kSourceLine : mixer::kSourceMic;
    }
    return 0;
}

} // namespace tonewell::window
