/*
 * Holds the fixed table that ties named panel controls to a mixer control id, a channel and a kind
 * of value, and gives it out whole or one row by name. The table is constant with static storage,
 * so the span and the row pointers stay valid for the whole run and nobody frees them.
 */
#include "mixer/control_map.h"

namespace tonewell::mixer {
namespace {

using V = ValueKind;
// Ids start at 1, so a 0 in the last column cannot be mistaken for a control. The four Record1
// rows name the Record2 control of the same kind there. Both radio buttons share one id and
// channel, so the name alone tells them apart.
constexpr ControlBinding kBindings[] = {
    {"TrackBar3", kFrontVolume, kLeft, V::Level, 64, 0},
    {"TrackBar4", kFrontVolume, kRight, V::Level, 64, 0},
    {"CheckBox4", kFrontSwitch, kLeft, V::Switch, 1, 0},
    {"CheckBox3", kFrontSwitch, kRight, V::Switch, 1, 0},
    {"TrackBar5", kHPhoneVolume, kLeft, V::Level, 64, 0},
    {"TrackBar6", kHPhoneVolume, kRight, V::Level, 64, 0},
    {"CheckBox6", kHPhoneSwitch, kLeft, V::Switch, 1, 0},
    {"CheckBox5", kHPhoneSwitch, kRight, V::Switch, 1, 0},
    {"TrackBar10", kMicBoost, kLeft, V::Level, 2, 0},
    {"TrackBar8", kBeepVolume, kLeft, V::Level, 12, 0},
    {"TrackBar9", kBeepVolume, kRight, V::Level, 12, 0},
    {"CheckBox9", kBeepSwitch, kLeft, V::Switch, 1, 0},
    {"CheckBox8", kBeepSwitch, kRight, V::Switch, 1, 0},
    {"TrackBar2", kRecord1Volume, kLeft, V::Level, 31, kRecord2Volume},
    {"TrackBar7", kRecord1Volume, kRight, V::Level, 31, kRecord2Volume},
    {"CheckBox7", kRecord1Switch, kLeft, V::Switch, 1, kRecord2Switch},
    {"CheckBox2", kRecord1Switch, kRight, V::Switch, 1, kRecord2Switch},
    {"RadioButtonMic", kInputSource, kMono, V::Selector, 1, 0},
    {"RadioButtonLineIn", kInputSource, kMono, V::Selector, 1, 0},
    {"TrackBar1", kMasterVolume, kMono, V::Level, 64, 0},
    {"CheckBox1", kMasterSwitch, kMono, V::Switch, 1, 0},
};

} // namespace

std::span<const ControlBinding> control_bindings() {
    return kBindings;
}

const ControlBinding* find_binding(std::string_view control) {
    for (const ControlBinding& b : kBindings)
        if (b.control == control)
            return &b;
    // An unknown or empty name gives null, so test the result before using it.
    return nullptr;
}

} // namespace tonewell::mixer
