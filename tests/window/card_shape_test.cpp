// Controls the card lacks: greyed with a tooltip, left alone by the refresh pass, and
// followed when the card changes shape.

#include "tests/support/run_process.h"
#include "tests/window/form_fixture.h"
#include "window/refresh_pass.h"

#include <QCheckBox>
#include <QLabel>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace tonewell::test {
namespace {

using tonewell::window::refresh_from_mixer;
using State = tonewell::driver::ControlDescription::State;
using Names = std::set<std::string>;
using Calls = std::vector<std::string>;

class CardShape : public FormTest {
  protected:
    void SetUp() override {
        keep_hidden();
        FormTest::SetUp();
    }

    // Opens the window anew on a card that lacks `ids`.
    void open_on_card_lacking(const std::vector<int>& ids) {
        form.reset();
        for (int id : ids)
            driver->describe_as(id, State::Absent);
        open_form();
    }

    // Every component of the client area that is greyed, itself or through its group.
    Names greyed() const {
        Names out;
        for (QWidget* w : form->ClientArea->findChildren<QWidget*>())
            if (!w->isEnabledTo(form.get()))
                out.insert(w->objectName().toStdString());
        return out;
    }

    std::string tip(QWidget* w) const { return w->toolTip().toStdString(); }
};

struct Lacking {
    const char* name;
    std::vector<int> ids;
    Names greyed;
};

const Names kFront = {"FrontGroupBox", "TrackBar3", "TrackBar4", "CheckBoxBal1",
                      "CheckBox4",     "CheckBox3", "Label4",    "Label3"};

// Per group, what goes grey for which missing ids.
const Lacking kLacking[] = {
    {"Nothing", {}, {}},
    {"FrontLevel", {1}, {"TrackBar3", "TrackBar4", "CheckBoxBal1"}},
    {"FrontSwitch", {2}, {"CheckBox4", "CheckBox3"}},
    {"AllOfFront", {1, 2}, kFront},
    {"MasterSwitch", {15}, {"CheckBox1"}},
    {"RecordLine2", {10, 11}, {"RadioButtonLine2"}},
    {"RecordLine2Level", {10}, {}},
    {"RecordLevelsOfBothLines", {8, 10}, {"TrackBar2", "TrackBar7", "CheckBoxBal3"}},
    {"InputSource", {13}, {"RadioGroup1", "RadioButtonMic", "RadioButtonLineIn"}},
    {"MicBoost", {5}, {"GroupBox1", "TrackBar10"}},
    {"BeepEntirely",
     {6, 7},
     {"BeepGroupBox", "TrackBar8", "TrackBar9", "CheckBoxBal4", "CheckBox9", "CheckBox8", "Label8",
      "Label7"}},
};

class Greying : public CardShape, public testing::WithParamInterface<Lacking> {};

TEST_P(Greying, GreysExactlyTheControlsOfTheMissingElements) {
    open_on_card_lacking(GetParam().ids);
    EXPECT_EQ(greyed(), GetParam().greyed);
    // Whatever is not greyed keeps no tooltip but a slider's level (the recording driver
    // describes no range: the slider's place in its own, at 0), and the "Record" controls,
    // with no record line chosen yet, say to choose one; a slider's accessible description
    // is its tooltip.  The window is otherwise as it was.
    const std::set<QWidget*> record = {form->TrackBar2, form->TrackBar7, form->CheckBox7,
                                       form->CheckBox2};
    for (QWidget* w : form->ClientArea->findChildren<QWidget*>()) {
        const bool slider = qobject_cast<QSlider*>(w) != nullptr;
        if (w->isEnabled()) {
            EXPECT_EQ(tip(w), record.contains(w) ? "choose a line under Record Mixer first"
                              : slider           ? "0%"
                                                 : "")
                << w->objectName().toStdString();
        }
        if (slider) {
            EXPECT_EQ(w->accessibleDescription(), w->toolTip()) << w->objectName().toStdString();
        }
    }
    EXPECT_TRUE(driver->calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Window, Greying, testing::ValuesIn(kLacking),
                         [](const testing::TestParamInfo<Lacking>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CardShape, TooltipsNameWhatIsMissing) {
    open_on_card_lacking({1, 2, 10, 11, 13, 14});
    EXPECT_EQ(tip(form->TrackBar3), "This card has no Front control");
    EXPECT_EQ(tip(form->CheckBox4), "This card has no Front switch");
    EXPECT_EQ(tip(form->FrontGroupBox), "This card has no Front control or Front switch");
    EXPECT_EQ(tip(form->RadioButtonLine2),
              "This card has no Record line 2 control or Record line 2 switch");
    EXPECT_EQ(tip(form->RadioButtonLineIn), "This card has no Input Source control");
    EXPECT_EQ(tip(form->TrackBar1), "This card has no Master control");
    EXPECT_EQ(tip(form->CheckBox1), "");
    EXPECT_TRUE(form->CheckBox1->isEnabled());
}

// The "Record" controls stand for the line chosen under Record Mixer: while none is,
// they say so, and a drag or click writes nothing; once one is, they tell the line's
// level, or nothing.  A record line the card lacks is what they say while it is chosen.
TEST_F(CardShape, TheRecordControlsSayALineIsToBeChosenFirst) {
    open_on_card_lacking({10});
    const std::string first = "choose a line under Record Mixer first";
    for (QWidget* w :
         std::vector<QWidget*>{form->TrackBar2, form->TrackBar7, form->CheckBox7, form->CheckBox2})
        EXPECT_EQ(tip(w), first) << w->objectName().toStdString();
    EXPECT_EQ(form->TrackBar2->accessibleDescription().toStdString(), first);
    EXPECT_EQ(tip(form->CheckBoxBal3), "") << "the lock writes nothing anyway";
    EXPECT_EQ(tip(form->TrackBar10), "0%");
    form->TrackBar2->setValue(20);
    form->CheckBox7->click();
    EXPECT_EQ(tip(form->TrackBar2), first) << "the slider moved, and still stands for no line";
    EXPECT_TRUE(driver->calls().empty()) << testing::PrintToString(driver->calls());

    form->RadioButtonLine1->click();
    EXPECT_EQ(tip(form->TrackBar2), "0%"); // line 1's level read back
    EXPECT_EQ(tip(form->CheckBox7), "");
    form->RadioButtonLine2->click();
    EXPECT_EQ(tip(form->TrackBar2), "This card has no Record line 2 control");
    EXPECT_EQ(tip(form->CheckBox7), "");
}

// A card with Master alone, like a USB headset's: the pass reads the two Master
// elements and nothing else, and the rest of the window keeps what it shows.
TEST_F(CardShape, ThePassLeavesControlsTheCardLacksAlone) {
    open_on_card_lacking({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13});
    form->CheckBox4->setChecked(true);
    form->TrackBar5->blockSignals(true);
    form->TrackBar5->setValue(33);
    form->TrackBar5->blockSignals(false);
    driver->set_value(14, 0, 40);
    driver->set_value(15, 0, 1);
    driver->clear_calls();
    refresh_from_mixer(*form);
    EXPECT_EQ(driver->calls(), (Calls{"get 14 0 -> 40", "put 14 0 40", "get 15 0 -> 1"}));
    EXPECT_TRUE(form->CheckBox4->isChecked());
    EXPECT_EQ(form->TrackBar5->value(), 33);
    EXPECT_TRUE(form->CheckBox1->isChecked());
}

// Should the card lose a control between the look and the read, the read's answer
// leaves the control as it is; so does any other failing switch read.
TEST_F(CardShape, AReadAnsweringAbsentLeavesTheSwitch) {
    form->CheckBox1->setChecked(true);
    form->CheckBox4->setChecked(true);
    driver->fail_reads(15, 0, tonewell::driver::kAbsent);
    driver->fail_reads(2, 0, -EIO);
    refresh_from_mixer(*form);
    EXPECT_TRUE(form->CheckBox1->isChecked());
    EXPECT_TRUE(form->CheckBox4->isChecked()) << "a failed read is no value";
}

// A card that changes shape under the open window: a control it gains comes back at
// the next pass, one it loses goes grey; nothing changes while no card answers, and a
// pass that finds the same shape touches no control's state.
TEST_F(CardShape, FollowsACardThatChangesShape) {
    int enabled_changes = 0;
    struct Counter : QObject {
        int* count;
        explicit Counter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            *count += e->type() == QEvent::EnabledChange || e->type() == QEvent::ToolTipChange;
            return false;
        }
    } counter(&enabled_changes);
    form->TrackBar3->installEventFilter(&counter);

    driver->describe_as(1, State::Absent);
    refresh_from_mixer(*form);
    EXPECT_FALSE(form->TrackBar3->isEnabled());
    EXPECT_EQ(tip(form->TrackBar3), "This card has no Front control");
    const int after_losing = enabled_changes;
    EXPECT_GT(after_losing, 0);

    refresh_from_mixer(*form);
    driver->describe_as(1, State::Unknown); // the card went away
    refresh_from_mixer(*form);
    EXPECT_FALSE(form->TrackBar3->isEnabled());
    EXPECT_EQ(enabled_changes, after_losing);

    tonewell::driver::ControlDescription front;
    front.state = State::Present;
    front.max = 64;
    driver->describe_as(1, front);
    driver->set_value(1, 0, 17);
    driver->clear_calls();
    refresh_from_mixer(*form);
    EXPECT_TRUE(form->TrackBar3->isEnabled());
    EXPECT_EQ(tip(form->TrackBar3), "27%") << "the level, in place of what the card lacked";
    EXPECT_EQ(form->TrackBar3->value(), 17);
    const Calls puts = driver->puts();
    EXPECT_NE(std::find(puts.begin(), puts.end(), "put 1 0 17"), puts.end());
}

// The shape is looked at when the window opens, before any pass.
TEST_F(CardShape, IsLookedAtWhenTheWindowOpens) {
    const int before = driver->describe_queries();
    open_on_card_lacking({5});
    EXPECT_GT(driver->describe_queries(), before);
    EXPECT_FALSE(form->TrackBar10->isEnabled());
}

// The window offscreen on the simulated card made from a USB headset's listing, through
// the real mapping: the headset has Master, one record line and a capture source.
TEST(CardShapeOfARealCard, AUsbHeadsetGreysAllButMasterRecordLine1AndTheSource) {
    TempDir dir;
    const std::string card = dir.file("card");
    ProcessOptions o;
    o.env = {{"TONEWELL_DRIVER", "sim"}, {"TONEWELL_SIM_CARD", card}};
    ASSERT_EQ(
        run_process({bin_path("tonewell-card"), "reset", "--from",
                     TONEWELL_SOURCE_DIR "/tests/data/cards/10-usb-headset-pcm-capture-source.txt"},
                    o)
            .status,
        0);
    const char* outer = std::getenv("TONEWELL_SIM_CARD");
    const std::string previous = outer ? outer : "";
    ::setenv("TONEWELL_SIM_CARD", card.c_str(), 1);
    auto replaced = tonewell::driver::install_backend(tonewell::driver::make_sim_backend());
    {
        tonewell::window::TForm1 form;
        Names greyed;
        for (QWidget* w : form.ClientArea->findChildren<QWidget*>())
            if (!w->isEnabledTo(&form))
                greyed.insert(w->objectName().toStdString());
        Names expected = kFront;
        for (const char* name : {"HPhoneGroupBox", "TrackBar5", "TrackBar6", "CheckBoxBal2",
                                 "CheckBox6", "CheckBox5", "Label6", "Label5", "BeepGroupBox",
                                 "TrackBar8", "TrackBar9", "CheckBoxBal4", "CheckBox9", "CheckBox8",
                                 "Label8", "Label7", "GroupBox1", "TrackBar10", "RadioButtonLine2"})
            expected.insert(name);
        EXPECT_EQ(greyed, expected);
        EXPECT_EQ(form.TrackBar10->toolTip().toStdString(), "This card has no Mic Boost control");
    }
    tonewell::driver::install_backend(std::move(replaced));
    if (outer)
        ::setenv("TONEWELL_SIM_CARD", previous.c_str(), 1);
    else
        ::unsetenv("TONEWELL_SIM_CARD");
}

// The same with a card whose input source offers neither a microphone nor a line: the
// window has no input source on it.
TEST(CardShapeOfARealCard, AnInputSourceWithNeitherInputIsGreyed) {
    TempDir dir;
    const std::string card = dir.file("card"), listing = dir.file("card.txt");
    std::ofstream(listing) << "numid=1,iface=MIXER,name='Master Playback Volume'\n"
                              "  ; type=INTEGER,access=rw---R--,values=1,min=0,max=64,step=0\n"
                              "  : values=20\n"
                              "numid=2,iface=MIXER,name='Input Source'\n"
                              "  ; type=ENUMERATED,access=rw------,values=1,items=2\n"
                              "  ; Item #0 'Internal'\n"
                              "  ; Item #1 'Dock'\n"
                              "  : values=1\n";
    ProcessOptions o;
    o.env = {{"TONEWELL_DRIVER", "sim"}, {"TONEWELL_SIM_CARD", card}};
    ASSERT_EQ(run_process({bin_path("tonewell-card"), "reset", "--from", listing}, o).status, 0);
    const char* outer = std::getenv("TONEWELL_SIM_CARD");
    const std::string previous = outer ? outer : "";
    ::setenv("TONEWELL_SIM_CARD", card.c_str(), 1);
    auto replaced = tonewell::driver::install_backend(tonewell::driver::make_sim_backend());
    {
        tonewell::window::TForm1 form;
        for (QWidget* w : std::initializer_list<QWidget*>{form.RadioGroup1, form.RadioButtonMic,
                                                          form.RadioButtonLineIn}) {
            EXPECT_FALSE(w->isEnabledTo(&form)) << w->objectName().toStdString();
        }
        EXPECT_EQ(form.RadioButtonLineIn->toolTip().toStdString(),
                  "This card has no Input Source control");
        EXPECT_TRUE(form.TrackBar1->isEnabled());
    }
    tonewell::driver::install_backend(std::move(replaced));
    if (outer)
        ::setenv("TONEWELL_SIM_CARD", previous.c_str(), 1);
    else
        ::unsetenv("TONEWELL_SIM_CARD");
    EXPECT_EQ(run_process({bin_path("tonewell-card"), "log"}, o).out, "") << "nothing written";
}

} // namespace
} // namespace tonewell::test
