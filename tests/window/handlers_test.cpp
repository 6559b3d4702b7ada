// What each user action on the window writes to the card, in order: the handler
// tables as cases, each a real input event on a real control and the exact sequence
// of driver calls it must cause.

#include "tests/window/form_fixture.h"

#include <functional>
#include <string>
#include <vector>

namespace tonewell::test {
namespace {

using tonewell::window::TForm1;
using Calls = std::vector<std::string>;

struct HandlerCase {
    const char* name;
    std::function<void(TForm1&, RecordingBackend&)> before; // done, then the record cleared
    std::function<void(TForm1&)> action;
    Calls calls;
    std::function<void(TForm1&)> after = nullptr; // further checks of the window
};

void PrintTo(const HandlerCase& c, std::ostream* os) {
    *os << c.name;
}

void nothing(TForm1&, RecordingBackend&) {}

// User actions, on a component named by its member.
template <class Member> auto on_groove(Member slider) {
    return [slider](TForm1& f) { input::groove_up(f.*slider); };
}
template <class Member> auto on_click(Member button) {
    return [button](TForm1& f) { input::click(f.*button); };
}
template <class... Members> auto clicked_first(Members... buttons) {
    return [buttons...](TForm1& f, RecordingBackend&) { (input::click(f.*buttons), ...); };
}

const HandlerCase kCases[] = {
    // Master
    {"MasterLevel", nothing, on_groove(&TForm1::TrackBar1), {"put 14 0 5"}},
    {"MasterSwitchOn", nothing, on_click(&TForm1::CheckBox1), {"put 15 0 1"}},
    {"MasterSwitchOff",
     clicked_first(&TForm1::CheckBox1),
     on_click(&TForm1::CheckBox1),
     {"put 15 0 0"}},

    // Playback pairs, free and locked: a locked move writes the moved channel first.
    {"FrontLeft",
     nothing,
     on_groove(&TForm1::TrackBar3),
     {"put 1 0 5"},
     [](TForm1& f) { EXPECT_EQ(f.TrackBar4->value(), 0); }},
    {"FrontLeftLocked",
     clicked_first(&TForm1::CheckBoxBal1),
     on_groove(&TForm1::TrackBar3),
     {"put 1 0 5", "put 1 1 5"},
     [](TForm1& f) { EXPECT_EQ(f.TrackBar4->value(), 5); }},
    {"FrontRight", nothing, on_groove(&TForm1::TrackBar4), {"put 1 1 5"}},
    {"FrontRightLocked",
     clicked_first(&TForm1::CheckBoxBal1),
     on_groove(&TForm1::TrackBar4),
     {"put 1 1 5", "put 1 0 5"},
     [](TForm1& f) { EXPECT_EQ(f.TrackBar3->value(), 5); }},
    {"HPhoneLeft", nothing, on_groove(&TForm1::TrackBar5), {"put 3 0 5"}},
    {"HPhoneLeftLocked",
     clicked_first(&TForm1::CheckBoxBal2),
     on_groove(&TForm1::TrackBar5),
     {"put 3 0 5", "put 3 1 5"}},
    {"HPhoneRight", nothing, on_groove(&TForm1::TrackBar6), {"put 3 1 5"}},
    {"HPhoneRightLocked",
     clicked_first(&TForm1::CheckBoxBal2),
     on_groove(&TForm1::TrackBar6),
     {"put 3 1 5", "put 3 0 5"}},
    {"BeepLeft", nothing, on_groove(&TForm1::TrackBar8), {"put 6 0 5"}},
    {"BeepLeftLocked",
     clicked_first(&TForm1::CheckBoxBal4),
     on_groove(&TForm1::TrackBar8),
     {"put 6 0 5", "put 6 1 5"}},
    {"BeepRight", nothing, on_groove(&TForm1::TrackBar9), {"put 6 1 5"}},
    {"BeepRightLocked",
     clicked_first(&TForm1::CheckBoxBal4),
     on_groove(&TForm1::TrackBar9),
     {"put 6 1 5", "put 6 0 5"}},
    // A lock of one pair does not pull another pair.
    {"FrontLockLeavesHPhoneFree",
     clicked_first(&TForm1::CheckBoxBal1),
     on_groove(&TForm1::TrackBar5),
     {"put 3 0 5"}},

    // Switches
    {"FrontLeftSwitch", nothing, on_click(&TForm1::CheckBox4), {"put 2 0 1"}},
    {"FrontRightSwitch", nothing, on_click(&TForm1::CheckBox3), {"put 2 1 1"}},
    {"HPhoneLeftSwitch", nothing, on_click(&TForm1::CheckBox6), {"put 4 0 1"}},
    {"HPhoneRightSwitch", nothing, on_click(&TForm1::CheckBox5), {"put 4 1 1"}},
    {"BeepLeftSwitch", nothing, on_click(&TForm1::CheckBox9), {"put 7 0 1"}},
    {"BeepRightSwitch", nothing, on_click(&TForm1::CheckBox8), {"put 7 1 1"}},
    {"MicBoostBothChannels", nothing, on_groove(&TForm1::TrackBar10), {"put 5 0 2", "put 5 1 2"}},

    // Every "Bal" box re-sends the master switch from CheckBox1, and moves nothing.
    {"FrontLockSendsMasterOff", nothing, on_click(&TForm1::CheckBoxBal1), {"put 15 0 0"}},
    {"HPhoneLockSendsMasterOff", nothing, on_click(&TForm1::CheckBoxBal2), {"put 15 0 0"}},
    {"RecordLockSendsMasterOff", nothing, on_click(&TForm1::CheckBoxBal3), {"put 15 0 0"}},
    {"BeepLockSendsMasterOff", nothing, on_click(&TForm1::CheckBoxBal4), {"put 15 0 0"}},
    {"LockSendsMasterOn",
     clicked_first(&TForm1::CheckBox1),
     on_click(&TForm1::CheckBoxBal4),
     {"put 15 0 1"}},
    {"LockOnUnequalPairMovesNothing",
     [](TForm1& f, RecordingBackend&) { input::groove_up(f.TrackBar3); },
     on_click(&TForm1::CheckBoxBal1),
     {"put 15 0 0"},
     [](TForm1& f) {
         EXPECT_EQ(f.TrackBar3->value(), 5);
         EXPECT_EQ(f.TrackBar4->value(), 0);
     }},

    // Record, before any line is chosen: nothing is written.
    {"RecordLeftNoLine", nothing, on_groove(&TForm1::TrackBar2), {}},
    {"RecordRightNoLine", nothing, on_groove(&TForm1::TrackBar7), {}},
    {"RecordLeftSwitchNoLine", nothing, on_click(&TForm1::CheckBox7), {}},
    {"RecordRightSwitchNoLine", nothing, on_click(&TForm1::CheckBox2), {}},
    {"RecordLockedNoLine",
     clicked_first(&TForm1::CheckBoxBal3),
     on_groove(&TForm1::TrackBar2),
     {},
     [](TForm1& f) { EXPECT_EQ(f.TrackBar7->value(), 5); }},

    // Record on line 1 (ids 8, 9) and on line 2 (ids 10, 11).
    {"RecordLeftLine1",
     clicked_first(&TForm1::RadioButtonLine1),
     on_groove(&TForm1::TrackBar2),
     {"put 8 0 5"}},
    {"RecordRightLine1",
     clicked_first(&TForm1::RadioButtonLine1),
     on_groove(&TForm1::TrackBar7),
     {"put 8 1 5"}},
    {"RecordLeftSwitchLine1",
     clicked_first(&TForm1::RadioButtonLine1),
     on_click(&TForm1::CheckBox7),
     {"put 9 0 1"}},
    {"RecordRightSwitchLine1",
     clicked_first(&TForm1::RadioButtonLine1),
     on_click(&TForm1::CheckBox2),
     {"put 9 1 1"}},
    {"RecordLeftLockedLine1",
     clicked_first(&TForm1::RadioButtonLine1, &TForm1::CheckBoxBal3),
     on_groove(&TForm1::TrackBar2),
     {"put 8 0 5", "put 8 1 5"}},
    {"RecordRightLockedLine1",
     clicked_first(&TForm1::RadioButtonLine1, &TForm1::CheckBoxBal3),
     on_groove(&TForm1::TrackBar7),
     {"put 8 1 5", "put 8 0 5"}},
    {"RecordLeftLine2",
     clicked_first(&TForm1::RadioButtonLine2),
     on_groove(&TForm1::TrackBar2),
     {"put 10 0 5"}},
    {"RecordRightLine2",
     clicked_first(&TForm1::RadioButtonLine2),
     on_groove(&TForm1::TrackBar7),
     {"put 10 1 5"}},
    {"RecordLeftSwitchLine2",
     clicked_first(&TForm1::RadioButtonLine2),
     on_click(&TForm1::CheckBox7),
     {"put 11 0 1"}},
    {"RecordRightSwitchLine2",
     clicked_first(&TForm1::RadioButtonLine2),
     on_click(&TForm1::CheckBox2),
     {"put 11 1 1"}},
    {"RecordLeftLockedLine2",
     clicked_first(&TForm1::RadioButtonLine2, &TForm1::CheckBoxBal3),
     on_groove(&TForm1::TrackBar2),
     {"put 10 0 5", "put 10 1 5"}},
    {"RecordLineBackTo1",
     clicked_first(&TForm1::RadioButtonLine2, &TForm1::RadioButtonLine1),
     on_groove(&TForm1::TrackBar2),
     {"put 8 0 5"}},

    // Input source
    {"LineIn",
     nothing,
     on_click(&TForm1::RadioButtonLineIn),
     {"put 13 0 1"},
     [](TForm1& f) { EXPECT_FALSE(f.RadioButtonMic->isChecked()); }},
    {"MicropfoneAfterLineIn",
     clicked_first(&TForm1::RadioButtonLineIn),
     on_click(&TForm1::RadioButtonMic),
     {"put 13 0 0"}},
    {"MicropfoneAlreadyChecked", nothing, on_click(&TForm1::RadioButtonMic), {"put 13 0 0"}},

    // Choosing a record line shows its values; the moved sliders write them back.
    {"ChooseLine1",
     [](TForm1&, RecordingBackend& d) {
         d.set_value(8, 0, 20);
         d.set_value(8, 1, 25);
         d.set_value(9, 0, 1);
         d.set_value(9, 1, 0);
     },
     on_click(&TForm1::RadioButtonLine1),
     {"get 8 0 -> 20", "put 8 0 20", "get 8 1 -> 25", "put 8 1 25", "get 9 0 -> 1", "get 9 1 -> 0"},
     [](TForm1& f) {
         EXPECT_EQ(f.TrackBar2->value(), 20);
         EXPECT_EQ(f.TrackBar7->value(), 25);
         EXPECT_TRUE(f.CheckBox7->isChecked());
         EXPECT_FALSE(f.CheckBox2->isChecked());
         EXPECT_FALSE(f.RadioButtonLine2->isChecked());
     }},
    // Under the record lock the right channel comes to the left level, and the right
    // read then finds it there.  A negative switch shows off.
    {"ChooseLine2Locked",
     [](TForm1& f, RecordingBackend& d) {
         input::click(f.CheckBoxBal3);
         d.set_value(10, 0, 12);
         d.set_value(10, 1, 7);
         d.set_value(11, 0, 0);
         d.set_value(11, 1, -5);
     },
     on_click(&TForm1::RadioButtonLine2),
     {"get 10 0 -> 12", "put 10 0 12", "put 10 1 12", "get 10 1 -> 12", "get 11 0 -> 0",
      "get 11 1 -> -5"},
     [](TForm1& f) {
         EXPECT_EQ(f.TrackBar2->value(), 12);
         EXPECT_EQ(f.TrackBar7->value(), 12);
         EXPECT_FALSE(f.CheckBox7->isChecked());
         EXPECT_FALSE(f.CheckBox2->isChecked());
     }},
    // Clicking the checked line again reads it again; nothing moved, nothing written.
    {"ChooseLine1Again",
     [](TForm1& f, RecordingBackend& d) {
         d.set_value(8, 0, 3);
         d.set_value(9, 1, 1);
         input::click(f.RadioButtonLine1);
     },
     on_click(&TForm1::RadioButtonLine1),
     {"get 8 0 -> 3", "get 8 1 -> 0", "get 9 0 -> 0", "get 9 1 -> 1"}},
    // A failing level read leaves its slider alone, so nothing is written for it.
    {"ChooseLineWithFailingRead",
     [](TForm1& f, RecordingBackend& d) {
         input::groove_up(f.TrackBar2); // no line yet: moves, writes nothing
         d.set_value(8, 1, 9);
         d.fail_reads(8, 0, -5);
     },
     on_click(&TForm1::RadioButtonLine1),
     {"get 8 0 -> -5", "get 8 1 -> 9", "put 8 1 9", "get 9 0 -> 0", "get 9 1 -> 0"},
     [](TForm1& f) { EXPECT_EQ(f.TrackBar2->value(), 5); }},

    // A write that keeps failing is tried four times, and the box keeps the user's state.
    {"FailingWriteKeepsTheUsersState",
     [](TForm1&, RecordingBackend& d) { d.fail_writes(4); },
     on_click(&TForm1::CheckBox1),
     {"put 15 0 1 failed", "put 15 0 1 failed", "put 15 0 1 failed", "put 15 0 1 failed"},
     [](TForm1& f) { EXPECT_TRUE(f.CheckBox1->isChecked()); }},
};

class Handlers : public FormTest, public testing::WithParamInterface<HandlerCase> {};

TEST_P(Handlers, UserActionWritesExactly) {
    const HandlerCase& c = GetParam();
    c.before(*form, *driver);
    driver->clear_calls();
    c.action(*form);
    EXPECT_EQ(driver->calls(), c.calls);
    if (c.after)
        c.after(*form);
}

INSTANTIATE_TEST_SUITE_P(Window, Handlers, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HandlerCase>& info) {
                             return std::string(info.param.name);
                         });

using SliderEvents = FormTest;

// A drag writes each new position, and the release runs the handler once more.
TEST_F(SliderEvents, DragWritesEachPositionAndOnceMoreOnRelease) {
    input::click(form->CheckBoxBal1);
    driver->clear_calls();
    input::drag(form->TrackBar3, 60);
    const int v = form->TrackBar3->value();
    ASSERT_GT(v, 5);
    const std::string left = "put 1 0 " + std::to_string(v);
    const std::string right = "put 1 1 " + std::to_string(v);
    EXPECT_EQ(driver->calls(), (Calls{left, right, left}));
    EXPECT_EQ(form->TrackBar4->value(), v);
}

TEST_F(SliderEvents, ArrowAndPageKeysStepByLineAndPage) {
    form->TrackBar1->setFocus();
    input::key(form->TrackBar1, Qt::Key_Up);
    input::key(form->TrackBar1, Qt::Key_PageUp);
    input::key(form->TrackBar1, Qt::Key_Down);
    EXPECT_EQ(driver->calls(), (Calls{"put 14 0 1", "put 14 0 6", "put 14 0 5"}));
}

TEST_F(SliderEvents, SpaceTogglesACheckBoxLikeAClick) {
    form->CheckBox6->setFocus();
    input::key(form->CheckBox6, Qt::Key_Space);
    EXPECT_EQ(driver->calls(), (Calls{"put 4 0 1"}));
}

// Set from the program, a slider clamps first and runs its handler only on a change.
TEST_F(SliderEvents, BeepSetTo20StopsAt12AndWritesOnce) {
    form->TrackBar8->setValue(20);
    EXPECT_EQ(form->TrackBar8->value(), 12);
    form->TrackBar8->setValue(20);
    EXPECT_EQ(driver->calls(), (Calls{"put 6 0 12"}));
}

// Set from the program, check boxes and radio buttons run nothing.
TEST_F(SliderEvents, ProgramSetButtonsRunNoHandler) {
    form->CheckBox1->setChecked(true);
    form->CheckBoxBal1->setChecked(true);
    form->RadioButtonLineIn->setChecked(true);
    form->RadioButtonLine2->setChecked(true);
    EXPECT_TRUE(driver->calls().empty());
    EXPECT_FALSE(form->RadioButtonMic->isChecked());
}

TEST_F(SliderEvents, ExitClosesTheWindow) {
    form->MenuItem1->popup(form->mapToGlobal(QPoint(0, 0)));
    form->MenuItem7->trigger();
    EXPECT_FALSE(form->isVisible());
}

} // namespace
} // namespace tonewell::test
