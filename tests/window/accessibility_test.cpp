// What Qt's accessibility layer hands a screen reader, in this process: each control's
// name, and each slider's level in the card's own terms in its description and tooltip,
// following the slider, the record line chosen and the card.  (The same read through
// AT-SPI on a real X server: atspi_window_test.cpp.)

#include "driver/uniaud.h"
#include "tests/window/form_fixture.h"
#include "window/panel_widgets.h"
#include "window/refresh_pass.h"

#include <QAccessible>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tonewell::test {
namespace {

using tonewell::driver::ControlDescription;
using tonewell::driver::DbLaw;
using tonewell::driver::DbPart;
using tonewell::window::refresh_from_mixer;
using State = ControlDescription::State;

std::string said(QWidget* w, QAccessible::Text what) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(what).toStdString() : std::string("(not accessible)");
}
std::string name_of(QWidget* w) {
    return said(w, QAccessible::Name);
}
std::string description_of(QWidget* w) {
    return said(w, QAccessible::Description);
}

// An element of `max + 1` values; with a dB scale from `min_cdb`, `step_cdb` a value.
ControlDescription element(int64_t max, std::optional<int32_t> min_cdb = std::nullopt,
                           int32_t step_cdb = 0, bool mute = false) {
    ControlDescription d;
    d.state = State::Present;
    d.max = max;
    d.channels = 2;
    if (min_cdb)
        d.db.parts.push_back(DbPart{0, 0, DbLaw::Scale, *min_cdb, 0, step_cdb, mute});
    return d;
}

class Accessibility : public FormTest {
  protected:
    // The window opened anew on a card described so.
    void open_on(const std::map<int32_t, ControlDescription>& card) {
        form.reset();
        for (const auto& [id, d] : card)
            driver->describe_as(id, d);
        open_form();
    }

    std::vector<QWidget*> controls() const {
        std::vector<QWidget*> out;
        for (QWidget* w : form->ClientArea->findChildren<QWidget*>())
            if (qobject_cast<QSlider*>(w) || qobject_cast<QCheckBox*>(w) ||
                qobject_cast<QRadioButton*>(w))
                out.push_back(w);
        return out;
    }
};

// Every control's name is its own, from the panel's tables, and says its side where
// it has one: a "left" control stands above the column's "L", a "right" one above its
// "R".  The visible texts stay as the design has them.
TEST_F(Accessibility, EachControlHasANameOfItsOwnThatSaysItsSide) {
    std::set<std::string> names, sliders_and_boxes;
    const std::vector<QWidget*> all = controls();
    for (QWidget* w : all) {
        const std::string name = name_of(w);
        SCOPED_TRACE(w->objectName().toStdString() + ": " + name);
        EXPECT_FALSE(name.empty());
        names.insert(name);
        if (!qobject_cast<QRadioButton*>(w))
            sliders_and_boxes.insert(name);
        const bool left = name.find(" left ") != std::string::npos;
        const bool right = name.find(" right ") != std::string::npos;
        if (!left && !right)
            continue;
        const QLabel* side = nullptr;
        for (QLabel* label : w->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            if (label->text() == (left ? "L" : "R"))
                side = label;
        ASSERT_NE(side, nullptr) << "no label for its side in its column";
        EXPECT_LE(std::abs(w->geometry().center().x() - side->geometry().center().x()), 3);
    }
    EXPECT_EQ(all.size(), 27u);
    EXPECT_EQ(names.size(), all.size());
    EXPECT_EQ(sliders_and_boxes.size(), 23u);

    // The names are the tables' (a record line's widgets add the line chosen, none yet).
    using namespace tonewell::window;
    for (const PanelWidget& w : kPanelWidgets) {
        const std::string name = name_of(w.widget(*form));
        EXPECT_TRUE(name == w.name || name == std::string(w.name) + ", no line chosen") << name;
        if (w.line_in) {
            EXPECT_EQ(name_of(w.line_in(*form)), w.line_in_name);
        }
    }
    EXPECT_EQ(name_of(form->TrackBar7), "Record right level, no line chosen");
    EXPECT_EQ(name_of(form->CheckBoxBal1), "Front balance lock");
    EXPECT_EQ(name_of(form->RadioButtonMic), "Input source: microphone");
    EXPECT_EQ(name_of(form->RadioButtonLine2), "Record mixer: line 2");
    // A frame inside "Record" is called by its own caption.
    EXPECT_EQ(name_of(form->GroupBox1), "Mic Boost");
    EXPECT_EQ(name_of(form->RadioGroup2), "Record Mixer");

    // What the eye sees is unchanged.
    EXPECT_EQ(form->CheckBoxBal3->text(), "Bal");
    EXPECT_EQ(form->CheckBox4->text(), "");
    EXPECT_EQ(form->RadioButtonMic->text(), "Micropfone");
    EXPECT_EQ(form->RadioButtonLine1->text(), "Line 1");
}

// The "Record" controls stand for the line chosen, by the user or by a profile's load.
TEST_F(Accessibility, TheRecordControlsNamesSayTheLineChosen) {
    input::click(form->RadioButtonLine2);
    for (QWidget* w :
         {static_cast<QWidget*>(form->TrackBar2), static_cast<QWidget*>(form->TrackBar7),
          static_cast<QWidget*>(form->CheckBox7), static_cast<QWidget*>(form->CheckBox2)})
        EXPECT_TRUE(name_of(w).ends_with(", line 2")) << name_of(w);
    EXPECT_EQ(name_of(form->TrackBar2), "Record left level, line 2");
    input::click(form->RadioButtonLine1);
    EXPECT_EQ(name_of(form->CheckBox2), "Record right on, line 1");
    form->RadioButtonLine2->setChecked(true); // as a profile's load chooses it
    EXPECT_EQ(name_of(form->TrackBar7), "Record right level, line 2");
    EXPECT_EQ(name_of(form->CheckBoxBal3), "Record balance lock");
    EXPECT_EQ(name_of(form->RadioButtonLine1), "Record mixer: line 1");
}

// A level as the card tells it, following the slider however it moves: the keyboard,
// the mouse, the refresh pass.  Master: 32 steps of 1.5 dB from -46.5 dB; Front: 101
// steps without a scale; Beep: a scale whose lowest value mutes.
TEST_F(Accessibility, ASlidersDescriptionAndTooltipTellItsLevelAsItMoves) {
    open_on({{mixer::kMasterVolume, element(31, -4650, 150)},
             {mixer::kFrontVolume, element(100)},
             {mixer::kBeepVolume, element(31, -4650, 150, true)}});
    struct Case {
        QSlider* slider;
        std::function<void()> move;
        const char* told;
    };
    auto key = [](QSlider* s, Qt::Key k) { return [s, k] { input::key(s, k); }; };
    const Case cases[] = {
        {form->TrackBar1, [] {}, "-46.5 dB"},
        {form->TrackBar1, key(form->TrackBar1, Qt::Key_End), "0.0 dB"},
        {form->TrackBar1, key(form->TrackBar1, Qt::Key_PageDown), "-3.0 dB"}, // 59: card 29
        {form->TrackBar1, [&] { input::drag(form->TrackBar1, -400); }, "-46.5 dB"},
        {form->TrackBar1, [&] { form->TrackBar1->setValue(32); }, "-22.5 dB"},
        {form->TrackBar3, [] {}, "0%"},
        {form->TrackBar3, [&] { input::groove_up(form->TrackBar3); }, "8%"}, // 5: card 8
        {form->TrackBar4, [&] { form->TrackBar4->setValue(32); }, "50%"},
        {form->TrackBar8, [] {}, "mute"},
        {form->TrackBar8, key(form->TrackBar8, Qt::Key_Up), "-42.0 dB"}, // 1: card 3,
        {form->TrackBar9, key(form->TrackBar9, Qt::Key_End), "0.0 dB"},
    };
    for (const Case& c : cases) {
        c.move();
        SCOPED_TRACE(c.slider->objectName().toStdString() + " at " +
                     std::to_string(c.slider->value()));
        EXPECT_EQ(description_of(c.slider), c.told);
        EXPECT_EQ(c.slider->toolTip().toStdString(), c.told);
    }

    // Another program moves Master; the pass shows it, and the slider tells it.
    driver->set_value(mixer::kMasterVolume, mixer::kMono, 64);
    refresh_from_mixer(*form);
    EXPECT_EQ(description_of(form->TrackBar1), "0.0 dB");
}

// The same slider tells the other line's level once the other line is chosen, and
// while none is, that one is to be chosen first (it writes nothing until then).
TEST_F(Accessibility, ARecordSliderTellsTheChosenLinesLevel) {
    open_on(
        {{mixer::kRecord1Volume, element(31, -1650, 150)}, {mixer::kRecord2Volume, element(62)}});
    form->TrackBar2->setValue(31);
    EXPECT_EQ(description_of(form->TrackBar2), "choose a line under Record Mixer first");
    EXPECT_EQ(form->TrackBar2->toolTip().toStdString(), "choose a line under Record Mixer first");
    input::click(form->RadioButtonLine1);
    form->TrackBar2->setValue(31); // the line's value read back was 0
    EXPECT_EQ(description_of(form->TrackBar2), "30.0 dB");
    input::click(form->RadioButtonLine2);
    form->TrackBar2->setValue(15);
    EXPECT_EQ(description_of(form->TrackBar2), "48%"); // card 30 of 62
}

// A card described anew (another card in its place): the texts follow without a move.
TEST_F(Accessibility, TheTextsFollowTheCardsDescription) {
    open_on({{mixer::kMasterVolume, element(31, -4650, 150)}});
    form->TrackBar1->setValue(64);
    EXPECT_EQ(description_of(form->TrackBar1), "0.0 dB");
    driver->describe_as(mixer::kMasterVolume, element(31));
    driver->set_value(mixer::kMasterVolume, mixer::kMono, 64);
    refresh_from_mixer(*form); // the recording driver tells no shape: looked at every pass
    EXPECT_EQ(description_of(form->TrackBar1), "100%");
    driver->describe_as(mixer::kMasterVolume, State::Absent);
    refresh_from_mixer(*form);
    EXPECT_EQ(description_of(form->TrackBar1), "This card has no Master control");
}

// A greyed slider keeps the tooltip naming what the card lacks, whatever sets it, and
// its description says the same; the switch beside it is told by its state alone.
TEST_F(Accessibility, AGreyedSliderKeepsWhatTheCardLacks) {
    ControlDescription none;
    none.state = State::Absent;
    open_on({{mixer::kFrontVolume, none}, {mixer::kMasterVolume, element(31, -4650, 150)}});
    form->TrackBar3->setValue(10); // as a profile's load sets it
    EXPECT_EQ(form->TrackBar3->toolTip().toStdString(), "This card has no Front control");
    EXPECT_EQ(description_of(form->TrackBar3), "This card has no Front control");
    EXPECT_EQ(description_of(form->CheckBox1), "");
    EXPECT_EQ(form->CheckBox1->toolTip().toStdString(), "");
}

} // namespace
} // namespace tonewell::test
