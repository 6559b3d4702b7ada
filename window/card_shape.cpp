// Controls the card lacks.  A window control whose element the card does not have is
// shown disabled, with a tooltip naming what is missing, and the refresh pass leaves it
// alone.  Which elements the card has is looked at when the window opens and again at
// the start of every pass, since a card may appear later, or its file be replaced by a
// card of another shape; states change only when the card's answer does.  While no card
// is open to look at, the window keeps what it last knew.

#include "driver/backend.h"
#include "mixer/control_map.h"
#include "window/unit_mix.h"

#include <QStringList>

#include <array>

namespace tonewell::window {
namespace {

using namespace tonewell::mixer;
using State = driver::ControlDescription::State;

// What a control is called in the tooltip of a control that stands for it.
const char* control_name(int32_t id) {
    switch (id) {
    case kFrontVolume:
        return "Front control";
    case kFrontSwitch:
        return "Front switch";
    case kHPhoneVolume:
        return "HPhone control";
    case kHPhoneSwitch:
        return "HPhone switch";
    case kMicBoost:
        return "Mic Boost control";
    case kBeepVolume:
        return "Beep control";
    case kBeepSwitch:
        return "Beep switch";
    case kRecord1Volume:
        return "Record line 1 control";
    case kRecord1Switch:
        return "Record line 1 switch";
    case kRecord2Volume:
        return "Record line 2 control";
    case kRecord2Switch:
        return "Record line 2 switch";
    case kInputSource:
        return "Input Source control";
    case kMasterVolume:
        return "Master control";
    case kMasterSwitch:
        return "Master switch";
    default:
        return "control";
    }
}

constexpr int32_t kIds[] = {kFrontVolume,   kFrontSwitch,   kHPhoneVolume,  kHPhoneSwitch,
                            kMicBoost,      kBeepVolume,    kBeepSwitch,    kRecord1Volume,
                            kRecord1Switch, kRecord2Volume, kRecord2Switch, kInputSource,
                            kMasterVolume,  kMasterSwitch};

// Each window control and the ids it stands for; it is disabled when the card lacks all
// of them.  A group's frame and caption go grey only when nothing in it is left, a
// lock with its pair's level, a channel's label with its whole column.  The "Record"
// sliders and boxes stand for either line, each radio button for its own line.
struct Stands {
    const char* control;
    std::array<int32_t, 6> ids; // ended by 0
};

constexpr Stands kStands[] = {
    {"MasterGroupBox", {kMasterVolume, kMasterSwitch}},
    {"TrackBar1", {kMasterVolume}},
    {"CheckBox1", {kMasterSwitch}},

    {"FrontGroupBox", {kFrontVolume, kFrontSwitch}},
    {"TrackBar3", {kFrontVolume}},
    {"TrackBar4", {kFrontVolume}},
    {"CheckBoxBal1", {kFrontVolume}},
    {"CheckBox4", {kFrontSwitch}},
    {"CheckBox3", {kFrontSwitch}},
    {"Label4", {kFrontVolume, kFrontSwitch}},
    {"Label3", {kFrontVolume, kFrontSwitch}},

    {"HPhoneGroupBox", {kHPhoneVolume, kHPhoneSwitch}},
    {"TrackBar5", {kHPhoneVolume}},
    {"TrackBar6", {kHPhoneVolume}},
    {"CheckBoxBal2", {kHPhoneVolume}},
    {"CheckBox6", {kHPhoneSwitch}},
    {"CheckBox5", {kHPhoneSwitch}},
    {"Label6", {kHPhoneVolume, kHPhoneSwitch}},
    {"Label5", {kHPhoneVolume, kHPhoneSwitch}},

    {"BeepGroupBox", {kBeepVolume, kBeepSwitch}},
    {"TrackBar8", {kBeepVolume}},
    {"TrackBar9", {kBeepVolume}},
    {"CheckBoxBal4", {kBeepVolume}},
    {"CheckBox9", {kBeepSwitch}},
    {"CheckBox8", {kBeepSwitch}},
    {"Label8", {kBeepVolume, kBeepSwitch}},
    {"Label7", {kBeepVolume, kBeepSwitch}},

    {"CaptureGroupBox",
     {kRecord1Volume, kRecord1Switch, kRecord2Volume, kRecord2Switch, kMicBoost, kInputSource}},
    {"TrackBar2", {kRecord1Volume, kRecord2Volume}},
    {"TrackBar7", {kRecord1Volume, kRecord2Volume}},
    {"CheckBoxBal3", {kRecord1Volume, kRecord2Volume}},
    {"CheckBox7", {kRecord1Switch, kRecord2Switch}},
    {"CheckBox2", {kRecord1Switch, kRecord2Switch}},
    {"Label2", {kRecord1Volume, kRecord1Switch, kRecord2Volume, kRecord2Switch}},
    {"Label1", {kRecord1Volume, kRecord1Switch, kRecord2Volume, kRecord2Switch}},
    {"GroupBox1", {kMicBoost}},
    {"TrackBar10", {kMicBoost}},
    {"RadioGroup1", {kInputSource}},
    {"RadioButtonMic", {kInputSource}},
    {"RadioButtonLineIn", {kInputSource}},
    {"RadioGroup2", {kRecord1Volume, kRecord1Switch, kRecord2Volume, kRecord2Switch}},
    {"RadioButtonLine1", {kRecord1Volume, kRecord1Switch}},
    {"RadioButtonLine2", {kRecord2Volume, kRecord2Switch}},
};

QString missing_text(const std::array<int32_t, 6>& ids) {
    QStringList names;
    for (int32_t id : ids)
        if (id != 0)
            names << control_name(id);
    QString text = "This card has no ";
    for (qsizetype i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text;
}

} // namespace

bool TForm1::card_lacks(int32_t control_id) const {
    return control_id >= 0 && control_id < static_cast<int32_t>(absent_.size()) &&
           absent_.test(static_cast<std::size_t>(control_id));
}

void TForm1::follow_card_shape() {
    std::bitset<16> absent = absent_;
    for (int32_t id : kIds) {
        const State state = driver::describe_control(id).state;
        if (state != State::Unknown)
            absent.set(static_cast<std::size_t>(id), state == State::Absent);
    }
    if (absent == absent_)
        return;
    absent_ = absent;
    for (const Stands& s : kStands) {
        auto* control = findChild<QWidget*>(s.control);
        if (!control)
            continue;
        bool lacks_all = true;
        for (int32_t id : s.ids)
            if (id != 0)
                lacks_all = lacks_all && card_lacks(id);
        if (control->isEnabledTo(control->parentWidget()) == lacks_all)
            control->setEnabled(!lacks_all);
        control->setToolTip(lacks_all ? missing_text(s.ids) : QString());
    }
}

} // namespace tonewell::window
