#pragma once

// The window's side of the panel's rows (profile/panel.h): row for row, the widget that
// shows it and the handler its changes run; then the balance locks with the pairs they
// hold together, and the record line buttons.  The wiring, saving, restoring, greying
// and the refresh pass read them.

#include "profile/panel.h"
#include "window/unit_mix.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tonewell::window {

// A widget of the form, the same on every TForm1.
using WidgetOf = QWidget* (*)(const TForm1&);
template <auto member> QWidget* widget_of(const TForm1& form) {
    return form.*member;
}

// A name is what a screen reader calls the widget: its column, side and kind, as a
// user would say it; a widget of a record line's rows adds the line chosen.  Rows that
// share a widget call it by one name (the tests hold them to it).
struct PanelWidget {
    int32_t id;       // the row it shows, so that the table cannot slip by a row
    int32_t channel;  //
    WidgetOf widget;  // a level's slider, a switch's box, the input source's button for 0
    const char* name; // the widget's accessible name
    TForm1::Handler handler;
    WidgetOf line_in = nullptr; // the input source's button for 1, and its name
    const char* line_in_name = nullptr;
};

namespace panel_widgets {
using namespace tonewell::mixer;
using F = Ui::TForm1;
using W = TForm1;

// The "Record" widgets show either line; the input source is its two buttons.
inline constexpr PanelWidget kRows[] = {
    {kFrontVolume, kLeft, widget_of<&F::TrackBar3>, "Front left level", &W::TrackBar3OnChange},
    {kFrontVolume, kRight, widget_of<&F::TrackBar4>, "Front right level", &W::TrackBar4OnChange},
    {kFrontSwitch, kLeft, widget_of<&F::CheckBox4>, "Front left on", &W::CheckBox4OnClick},
    {kFrontSwitch, kRight, widget_of<&F::CheckBox3>, "Front right on", &W::CheckBox3OnClick},
    {kHPhoneVolume, kLeft, widget_of<&F::TrackBar5>, "HPhone left level", &W::TrackBar5OnChange},
    {kHPhoneVolume, kRight, widget_of<&F::TrackBar6>, "HPhone right level", &W::TrackBar6OnChange},
    {kHPhoneSwitch, kLeft, widget_of<&F::CheckBox6>, "HPhone left on", &W::CheckBox6OnClick},
    {kHPhoneSwitch, kRight, widget_of<&F::CheckBox5>, "HPhone right on", &W::CheckBox5OnClick},
    {kBeepVolume, kLeft, widget_of<&F::TrackBar8>, "Beep left level", &W::TrackBar8OnChange},
    {kBeepVolume, kRight, widget_of<&F::TrackBar9>, "Beep right level", &W::TrackBar9OnChange},
    {kBeepSwitch, kLeft, widget_of<&F::CheckBox9>, "Beep left on", &W::CheckBox9OnClick},
    {kBeepSwitch, kRight, widget_of<&F::CheckBox8>, "Beep right on", &W::CheckBox8OnClick},
    {kMasterVolume, kMono, widget_of<&F::TrackBar1>, "Master level", &W::TrackBar1OnChange},
    {kMasterSwitch, kMono, widget_of<&F::CheckBox1>, "Master on", &W::CheckBox1OnClick},
    {kRecord1Volume, kLeft, widget_of<&F::TrackBar2>, "Record left level", &W::TrackBar2OnChange},
    {kRecord1Volume, kRight, widget_of<&F::TrackBar7>, "Record right level", &W::TrackBar7OnChange},
    {kRecord1Switch, kLeft, widget_of<&F::CheckBox7>, "Record left on", &W::CheckBox7OnClick},
    {kRecord1Switch, kRight, widget_of<&F::CheckBox2>, "Record right on", &W::CheckBox2OnClick},
    {kRecord2Volume, kLeft, widget_of<&F::TrackBar2>, "Record left level", &W::TrackBar2OnChange},
    {kRecord2Volume, kRight, widget_of<&F::TrackBar7>, "Record right level", &W::TrackBar7OnChange},
    {kRecord2Switch, kLeft, widget_of<&F::CheckBox7>, "Record left on", &W::CheckBox7OnClick},
    {kRecord2Switch, kRight, widget_of<&F::CheckBox2>, "Record right on", &W::CheckBox2OnClick},
    {kMicBoost, kLeft, widget_of<&F::TrackBar10>, "Mic Boost level", &W::TrackBar10OnChange},
    {kMicBoost, kRight, widget_of<&F::TrackBar10>, "Mic Boost level", &W::TrackBar10OnChange},
    {kInputSource, kMono, widget_of<&F::RadioButtonMic>, "Input source: microphone",
     &W::RadioButtonMicOnClick, widget_of<&F::RadioButtonLineIn>, "Input source: line in"},
};

constexpr bool beside_the_rows() {
    if (std::size(kRows) != profile::kPanelWrites)
        return false;
    for (std::size_t i = 0; i < std::size(kRows); ++i)
        if (kRows[i].id != profile::kPanelControls[i].id ||
            kRows[i].channel != profile::kPanelControls[i].channel)
            return false;
    return true;
}
static_assert(beside_the_rows(), "one widget a row of kPanelControls, in its order");

// A lock holds its pair of level sliders together, and greys with them.
struct PanelLock {
    profile::Offset byte;
    WidgetOf lock;
    const char* name;
    WidgetOf left, right;
    TForm1::Handler handler;
};
inline constexpr PanelLock kLocks[] = {
    {profile::kFrontLock, widget_of<&F::CheckBoxBal1>, "Front balance lock",
     widget_of<&F::TrackBar3>, widget_of<&F::TrackBar4>, &W::CheckBox1OnClick},
    {profile::kHPhoneLock, widget_of<&F::CheckBoxBal2>, "HPhone balance lock",
     widget_of<&F::TrackBar5>, widget_of<&F::TrackBar6>, &W::CheckBox1OnClick},
    {profile::kBeepLock, widget_of<&F::CheckBoxBal4>, "Beep balance lock", widget_of<&F::TrackBar8>,
     widget_of<&F::TrackBar9>, &W::CheckBox1OnClick},
    {profile::kRecordLock, widget_of<&F::CheckBoxBal3>, "Record balance lock",
     widget_of<&F::TrackBar2>, widget_of<&F::TrackBar7>, &W::CheckBox1OnClick},
};

// The record line the "Record" widgets stand for; the profile's byte is 1 for line 2.
// `chosen` is what the names of the line's widgets add while it is chosen.
struct PanelLine {
    profile::Part part;
    WidgetOf button;
    const char* name;
    const char* chosen;
    TForm1::Handler handler;
};
inline constexpr PanelLine kLines[] = {
    {profile::Part::Record1, widget_of<&F::RadioButtonLine1>, "Record mixer: line 1", "line 1",
     &W::RadioButtonLine1OnClick},
    {profile::Part::Record2, widget_of<&F::RadioButtonLine2>, "Record mixer: line 2", "line 2",
     &W::RadioButtonLine1OnClick},
};
// What the names of the record line's widgets add while neither line is chosen.
inline constexpr const char* kNoLineChosen = "no line chosen";
} // namespace panel_widgets

inline constexpr std::span<const PanelWidget> kPanelWidgets = panel_widgets::kRows;
using panel_widgets::PanelLine;
using panel_widgets::PanelLock;
inline constexpr std::span<const PanelLock> kPanelLocks = panel_widgets::kLocks;
inline constexpr std::span<const PanelLine> kPanelLines = panel_widgets::kLines;

// The widgets by the kind of their row (the tests hold every row to its kind).
inline QSlider* slider_of(const TForm1& form, const PanelWidget& w) {
    return static_cast<QSlider*>(w.widget(form));
}
inline QAbstractButton* button_of(const TForm1& form, WidgetOf which) {
    return static_cast<QAbstractButton*>(which(form));
}

// Whether a part's rows are a record line's, which the "Record" widgets show while it
// is chosen.
inline bool of_a_line(profile::Part part) {
    return std::any_of(kPanelLines.begin(), kPanelLines.end(),
                       [part](const PanelLine& line) { return line.part == part; });
}
// The record line the "Record" widgets stand for now, or none.
inline const PanelLine* chosen_line(const TForm1& form) {
    for (const PanelLine& line : kPanelLines)
        if (button_of(form, line.button)->isChecked())
            return &line;
    return nullptr;
}

// Sets a row's widget to what a profile byte says.
void show_byte(TForm1& form, std::size_t row, uint8_t byte);
// What a row's widget shows, as the card takes it: a level, 0 or 1, a source value.
int32_t shown_value(const TForm1& form, std::size_t row);

} // namespace tonewell::window
