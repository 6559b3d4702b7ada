// The window as laid out: every component against the design's tables, the fixed
// client area, the fonts, the focus order, the menu and its shortcuts.

#include "driver/mapping/default_card.h"
#include "tests/window/form_fixture.h"
#include "tests/window/modal_script.h"

#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace tonewell::test {
namespace {

using tonewell::window::TForm1;

// One row of the design: the object name to look up, then what the widget found under it must
// report about itself.
struct Component {
    const char* name;
    // Compared with the meta-object's class name, so a subclass that declares its own Q_OBJECT
    // would no longer match.
    const char* qt_class;
    const char* parent;
    QRect geometry; // left, top, width, height in the parent
    // Null means there is no caption to compare, as for the sliders; an empty string demands an
    // empty caption, as for the bare check boxes.
    const char* caption;
};

// Top-left geometry: the Top column of the design.
const Component kComponents[] = {
    {"MasterGroupBox", "QGroupBox", "ClientArea", {210, 0, 69, 265}, "Master"},
    {"FrontGroupBox", "QGroupBox", "ClientArea", {0, 0, 69, 265}, "Front"},
    {"HPhoneGroupBox", "QGroupBox", "ClientArea", {70, 0, 69, 265}, "HPhone"},
    {"CaptureGroupBox", "QGroupBox", "ClientArea", {280, 0, 211, 265}, "Record"},
    {"BeepGroupBox", "QGroupBox", "ClientArea", {140, 0, 69, 265}, "Beep"},

    {"CheckBox1", "QCheckBox", "MasterGroupBox", {8, 213, 15, 20}, ""},
    {"TrackBar1", "QSlider", "MasterGroupBox", {6, 11, 21, 200}, nullptr},

    {"CheckBox3", "QCheckBox", "FrontGroupBox", {30, 213, 15, 20}, ""},
    {"Label3", "QLabel", "FrontGroupBox", {30, 229, 15, 12}, "R"},
    {"CheckBox4", "QCheckBox", "FrontGroupBox", {8, 213, 15, 20}, ""},
    {"Label4", "QLabel", "FrontGroupBox", {8, 229, 15, 12}, "L"},
    {"TrackBar3", "QSlider", "FrontGroupBox", {6, 11, 21, 200}, nullptr},
    {"TrackBar4", "QSlider", "FrontGroupBox", {28, 11, 21, 200}, nullptr},
    {"CheckBoxBal1", "QCheckBox", "FrontGroupBox", {8, 243, 49, 18}, "Bal"},

    {"CheckBox5", "QCheckBox", "HPhoneGroupBox", {30, 213, 15, 20}, ""},
    {"Label5", "QLabel", "HPhoneGroupBox", {30, 229, 15, 10}, "R"},
    {"CheckBox6", "QCheckBox", "HPhoneGroupBox", {8, 213, 15, 20}, ""},
    {"Label6", "QLabel", "HPhoneGroupBox", {8, 229, 15, 10}, "L"},
    {"TrackBar5", "QSlider", "HPhoneGroupBox", {6, 11, 21, 200}, nullptr},
    {"TrackBar6", "QSlider", "HPhoneGroupBox", {28, 12, 21, 200}, nullptr},
    {"CheckBoxBal2", "QCheckBox", "HPhoneGroupBox", {8, 243, 49, 18}, "Bal"},

    {"CheckBox8", "QCheckBox", "BeepGroupBox", {30, 213, 15, 20}, ""},
    {"Label7", "QLabel", "BeepGroupBox", {30, 229, 15, 10}, "R"},
    {"CheckBox9", "QCheckBox", "BeepGroupBox", {8, 213, 15, 20}, ""},
    {"Label8", "QLabel", "BeepGroupBox", {8, 229, 15, 10}, "L"},
    {"TrackBar8", "QSlider", "BeepGroupBox", {6, 11, 21, 200}, nullptr},
    {"TrackBar9", "QSlider", "BeepGroupBox", {28, 11, 21, 200}, nullptr},
    {"CheckBoxBal4", "QCheckBox", "BeepGroupBox", {8, 243, 49, 18}, "Bal"},

    {"CheckBox2", "QCheckBox", "CaptureGroupBox", {32, 213, 15, 20}, ""},
    {"Label1", "QLabel", "CaptureGroupBox", {32, 229, 15, 10}, "R"},
    {"CheckBox7", "QCheckBox", "CaptureGroupBox", {10, 213, 15, 20}, ""},
    {"Label2", "QLabel", "CaptureGroupBox", {10, 229, 15, 12}, "L"},
    {"TrackBar2", "QSlider", "CaptureGroupBox", {8, 12, 21, 200}, nullptr},
    {"TrackBar7", "QSlider", "CaptureGroupBox", {30, 13, 21, 200}, nullptr},
    {"CheckBoxBal3", "QCheckBox", "CaptureGroupBox", {10, 243, 49, 18}, "Bal"},
    {"GroupBox1", "QGroupBox", "CaptureGroupBox", {62, 13, 139, 44}, "Mic Boost"},
    {"RadioGroup1", "QGroupBox", "CaptureGroupBox", {62, 69, 139, 64}, "Input Source"},
    {"RadioGroup2", "QGroupBox", "CaptureGroupBox", {62, 141, 139, 68}, "Record Mixer"},
    {"TrackBar10", "QSlider", "GroupBox1", {10, 14, 121, 19}, nullptr},
    {"RadioButtonMic", "QRadioButton", "RadioGroup1", {10, 16, 96, 20}, "Micropfone"},
    {"RadioButtonLineIn", "QRadioButton", "RadioGroup1", {10, 36, 97, 20}, "LineIn"},
    {"RadioButtonLine1", "QRadioButton", "RadioGroup2", {10, 16, 96, 20}, "Line 1"},
    {"RadioButtonLine2", "QRadioButton", "RadioGroup2", {10, 36, 97, 20}, "Line 2"},
};

// What a slider must report. The minimum is left out because the range test expects 0 throughout;
// the contrast test reads only the name and the orientation.
struct SliderSpec {
    const char* name;
    int max;
    int frequency;
    Qt::Orientation orientation;
};

// With a maximum of 64 and a frequency of 4 the marks fall at 0, 4, 8 and so on to 64, seventeen
// in all; with 12 and 1 there are thirteen.
const SliderSpec kSliders[] = {
    {"TrackBar1", 64, 4, Qt::Vertical}, {"TrackBar3", 64, 4, Qt::Vertical},
    {"TrackBar4", 64, 4, Qt::Vertical}, {"TrackBar5", 64, 4, Qt::Vertical},
    {"TrackBar6", 64, 4, Qt::Vertical}, {"TrackBar2", 31, 1, Qt::Vertical},
    {"TrackBar7", 31, 1, Qt::Vertical}, {"TrackBar8", 12, 1, Qt::Vertical},
    {"TrackBar9", 12, 1, Qt::Vertical}, {"TrackBar10", 2, 1, Qt::Horizontal},
};

// Tries the widget kinds that carry text in turn. Check boxes and radio buttons share the
// QAbstractButton branch, and a widget of another kind gives an empty string.
QString caption_of(QWidget* w) {
    if (auto* box = qobject_cast<QGroupBox*>(w))
        return box->title();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    return {};
}

using FormLayout = FormTest;

// Looks up each row by object name at any depth under the form, so the parent is compared
// separately. A name that is not found ends the test, since the checks after it read the widget.
TEST_F(FormLayout, EveryComponentHasItsClassPlaceSizeAndCaption) {
    for (const Component& c : kComponents) {
        SCOPED_TRACE(c.name);
        auto* w = form->findChild<QWidget*>(c.name);
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(w->metaObject()->className(), c.qt_class);
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), c.parent);
        EXPECT_EQ(w->geometry(), c.geometry);
        if (c.caption) {
            EXPECT_EQ(caption_of(w), c.caption);
        }
        // Only the horizontal bit is tested, which leaves the vertical alignment free.
        if (auto* label = qobject_cast<QLabel*>(w)) {
            EXPECT_TRUE(label->alignment() & Qt::AlignHCenter);
        }
        // A box stands for an on/off switch or a lock, so a third, partial state would have no
        // value to write.
        if (auto* box = qobject_cast<QCheckBox*>(w)) {
            EXPECT_FALSE(box->isTristate());
        }
    }
}

// The frame as the group's style reports it and as it paints it: its top line runs
// through the caption, and every child lies within the line.
TEST_F(FormLayout, EveryChildSitsInsideItsGroupsFrame) {
    // Opens the protected initStyleOption as input::thumb does for sliders. The member pointer
    // keeps the type of QGroupBox's own method, so it can be applied to the form's real boxes.
    struct Access : QGroupBox {
        using QGroupBox::initStyleOption;
    };
    void (QGroupBox::*init)(QStyleOptionGroupBox*) const = &Access::initStyleOption;
    const QList<QGroupBox*> boxes = form->findChildren<QGroupBox*>();
    // Five columns plus the three boxes nested in the Record column. The exact count also keeps
    // the loop below from passing because it found nothing.
    ASSERT_EQ(boxes.size(), 8);
    for (QGroupBox* box : boxes) {
        SCOPED_TRACE(box->objectName().toStdString());
        QStyleOptionGroupBox option;
        (box->*init)(&option);
        QStyle* style = box->style();
        // This rectangle and the next two are in the box's own coordinates, the same ones its
        // direct children's geometry uses.
        const QRect frame =
            style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, box);
        const QRect inside =
            style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, box);
        const QRect caption =
            style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        // QRect's bottom and right are the last pixels inside, so a box 265 high must have its
        // frame end at row 264.
        EXPECT_EQ(frame.bottom(), box->height() - 1);
        EXPECT_EQ(frame.left(), 0);
        EXPECT_EQ(frame.right(), box->width() - 1);
        EXPECT_LT(caption.top(), frame.top());
        EXPECT_GT(caption.bottom(), frame.top());
        // The true asks for proper containment: the contents may not share an edge with the frame,
        // or a child could cover the line.
        EXPECT_TRUE(frame.contains(inside, true));
        // Direct children only: a grandchild's geometry is relative to the nested box, and it is
        // checked when the outer loop reaches that box.
        for (QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            SCOPED_TRACE(child->objectName().toStdString());
            EXPECT_TRUE(inside.contains(child->geometry()))
                << child->geometry().x() << "," << child->geometry().y() << " " << child->width()
                << "x" << child->height();
        }

        // The painted line: the frame's dark edge left and right of the caption's gap on
        // the top row, and down the left side.
        const QImage image = box->grab().toImage();
        const QColor dark = box->palette().color(QPalette::Dark);
        // Compares exact RGB values, so a blended pixel does not count as dark. Widget coordinates
        // index the image directly, which needs a device pixel ratio of 1.
        auto is_dark = [&](int x, int y) { return image.pixelColor(x, y).rgb() == dark.rgb(); };
        int dark_on_top = 0, top_points = 0;
        // The bound leaves out the frame's last column. The caption's columns are skipped as well,
        // because the line is broken there.
        for (int x = frame.left(); x < frame.right(); ++x) {
            if (x >= caption.left() && x <= caption.right())
                continue;
            ++top_points;
            dark_on_top += is_dark(x, frame.top());
        }
        // Comparing the two counts gives one failure with both totals instead of one for each
        // missing pixel.
        EXPECT_EQ(dark_on_top, top_points);
        // One pixel into the caption, on the line's own row, the line must be interrupted; the
        // next check makes sure it does not reach above the frame's top corner.
        EXPECT_FALSE(is_dark(caption.left() + 1, frame.top()));
        EXPECT_FALSE(is_dark(frame.left(), frame.top() - 1));
        // The assertion ends the test at the first gap, so a missing side reports one row and not
        // a couple of hundred.
        for (int y = frame.top(); y < frame.bottom(); ++y)
            ASSERT_TRUE(is_dark(frame.left(), y)) << "left side at " << y;
    }
}

// These settings decide what the handlers write: the range clamps a value before it reaches the
// card, and the steps set how far one key press or groove click moves.
TEST_F(FormLayout, SlidersHaveTheirRangeStepsAndTicks) {
    for (const SliderSpec& s : kSliders) {
        SCOPED_TRACE(s.name);
        auto* slider = form->findChild<QSlider*>(s.name);
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->minimum(), 0);
        EXPECT_EQ(slider->maximum(), s.max);
        EXPECT_EQ(slider->tickInterval(), s.frequency);
        EXPECT_EQ(slider->orientation(), s.orientation);
        // Qt gives TicksRight and TicksBelow the same value, so the choice only names the side
        // that fits the orientation.
        EXPECT_EQ(slider->tickPosition(),
                  s.orientation == Qt::Vertical ? QSlider::TicksRight : QSlider::TicksBelow);
        EXPECT_FALSE(slider->invertedAppearance()); // Min at the bottom
        EXPECT_EQ(slider->singleStep(), 1);
        // A groove click moves by this step, so a slider at 0 goes to 5. TrackBar10 ends at 2, so
        // there the same click gives 2.
        EXPECT_EQ(slider->pageStep(), 5);
    }
}

// How far a colour stands out from another: the contrast ratio of their relative
// luminances (1 to 21), as the accessibility guidelines measure it.
double contrast(const QColor& a, const QColor& b) {
    // Turns the gamma-encoded channels into linear light before weighting them; green counts most
    // and blue least. The weights add up to 1, so white has luminance 1 and black 0.
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // Taking the larger value first makes the order of the arguments irrelevant, and the 0.05
    // keeps black from dividing by zero. Grey 0x35 has a luminance of about 0.036, so white on it
    // gives 1.05 / 0.086, about 12, while black on it gives only about 1.7.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The most any pixel of `area` of the widget, as painted, stands out from the window's
// background.
double standing_out(QWidget* widget, const QRect& area) {
    // The grab paints the widget again into an image, so the measure covers what the style draws
    // and not just the palette's entries.
    const QImage image = widget->grab().toImage();
    const QColor back = widget->palette().color(QPalette::Window);
    // 1 is the contrast of a colour with itself. An area that is blank, or lies outside the image,
    // keeps this value and so fails either bound the callers use.
    double most = 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.rect().contains(x, y))
                most = std::max(most, contrast(image.pixelColor(x, y), back));
    // The result is a maximum, so a single strong pixel decides it. Callers must therefore pass an
    // area that leaves out other contrasting parts, such as a slider's thumb or a box's indicator.
    return most;
}

// The palette a dark desktop gives its programs, and Qt's own made from a dark button.
QPalette desktop_dark() {
    // The shades fall from Light through Midlight, Button, Mid and Dark to Shadow, and Dark is
    // darker than Window. Dark on Window reaches only about 1.3:1 here, so ticks painted in the
    // Dark role would miss the 3:1 bound under this palette.
    QPalette p;
    // The first pair is spelled out because it fixes the list's element type; the bare braces
    // after it convert to that type.
    for (auto [role, colour] : {std::pair{QPalette::Window, "#2a2e32"},
                                {QPalette::WindowText, "#fcfcfc"},
                                {QPalette::Base, "#1b1e20"},
                                {QPalette::AlternateBase, "#232629"},
                                {QPalette::Text, "#fcfcfc"},
                                {QPalette::Button, "#31363b"},
                                {QPalette::ButtonText, "#fcfcfc"},
                                {QPalette::Light, "#40464c"},
                                {QPalette::Midlight, "#383d43"},
                                {QPalette::Mid, "#25292c"},
                                {QPalette::Dark, "#141618"},
                                {QPalette::Shadow, "#0d0e0f"},
                                {QPalette::Highlight, "#3daee9"},
                                {QPalette::HighlightedText, "#fcfcfc"}})
        p.setColor(role, QColor(colour));
    // Each colour was set without naming a colour group, so it holds for active, inactive and
    // disabled widgets alike.
    return p;
}

// Tick marks stand out from the window as the guidelines ask of a control's parts
// (3:1), and every caption as they ask of text (4.5:1), under a light palette and
// under dark ones: the window paints with the palette's roles, not with fixed shades.
TEST_F(FormLayout, TicksAndCaptionsStandOutUnderLightAndDarkPalettes) {
    // The application palette is shared by the whole process. This copy serves as the first case
    // and is what the end of the test puts back.
    const QPalette outer = QApplication::palette();
    struct Case {
        const char* name;
        QPalette palette;
    };
    // The two dark palettes differ in kind: Qt derives the shades of the first from a single grey,
    // while the second sets its roles one by one.
    for (const Case& c : {Case{"the style's own", outer},
                          Case{"dark, from a dark button", QPalette(QColor(0x35, 0x35, 0x35))},
                          Case{"a dark desktop's", desktop_dark()}}) {
        SCOPED_TRACE(c.name);
        QApplication::setPalette(c.palette);
        // The window is built anew after the palette changes, so anything the form derives from
        // the palette while it is constructed is tested too. The macro is needed because a failed
        // assertion inside open_form returns only from open_form.
        ASSERT_NO_FATAL_FAILURE(open_form());
        for (const SliderSpec& s : kSliders) {
            SCOPED_TRACE(s.name);
            auto* slider = form->findChild<QSlider*>(s.name);
            ASSERT_NE(slider, nullptr);
            // The ticks lie beside the thumb's track: right of it, or below it.
            const QRect thumb = input::thumb(slider);
            // The corners are inclusive, hence the minus ones: a slider 21 by 200 ends at (20,
            // 199). Starting one pixel past the thumb keeps the thumb's own outline from passing
            // for a tick.
            const QRect ticks = s.orientation == Qt::Vertical
                                    ? QRect(QPoint(thumb.right() + 1, 0),
                                            QPoint(slider->width() - 1, slider->height() - 1))
                                    : QRect(QPoint(0, thumb.bottom() + 1),
                                            QPoint(slider->width() - 1, slider->height() - 1));
            EXPECT_GE(standing_out(slider, ticks), 3.0);
        }
        for (QGroupBox* box : form->findChildren<QGroupBox*>()) {
            SCOPED_TRACE(box->objectName().toStdString());
            // The option is filled by hand here: initFrom copies the state, palette and font
            // metrics common to all widgets, and the caption's rectangle also needs the title and
            // the parts to lay out.
            QStyleOptionGroupBox option;
            option.initFrom(box);
            option.text = box->title();
            option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            const QRect caption = box->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                               QStyle::SC_GroupBoxLabel, box);
            EXPECT_GE(standing_out(box, caption), 4.5);
        }
        for (QLabel* label : form->findChildren<QLabel*>()) {
            SCOPED_TRACE(label->objectName().toStdString());
            EXPECT_GE(standing_out(label, label->rect()), 4.5);
        }
        for (QAbstractButton* button : form->findChildren<QAbstractButton*>()) {
            // The bare switches have no text, so there would be nothing to measure.
            if (button->text().isEmpty())
                continue;
            SCOPED_TRACE(button->objectName().toStdString());
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            // The contents rectangle starts beside the indicator, whose outline or mark could
            // otherwise reach 4.5 while the text itself stays faint. Radio buttons and check boxes
            // have separate elements for it.
            const QRect text = button->style()->subElementRect(qobject_cast<QRadioButton*>(button)
                                                                   ? QStyle::SE_RadioButtonContents
                                                                   : QStyle::SE_CheckBoxContents,
                                                               &option, button);
            EXPECT_GE(standing_out(button, text), 4.5);
        }
    }
    // Without this, tests run later in the same process would open their windows in the dark
    // desktop's palette.
    QApplication::setPalette(outer);
}

// What each control writes, found by working the real form, must fit the element on
// the default card: a slider's range is its element's, a box writes a switch, and every
// channel written exists.  Record is worked on each line in turn.
TEST_F(FormLayout, EveryControlWritesAnElementOfTheCardThatFitsIt) {
    using tonewell::driver::ElementKind;
    // Checks the writes recorded since the last clear against the card's description and then
    // clears them for the next control. The argument top is both the element's expected maximum
    // and the value that must have been written: 31 for TrackBar2, 1 for a box.
    auto check_puts = [this](QWidget* control, int top) {
        SCOPED_TRACE(control->objectName().toStdString());
        const std::vector<std::string> puts = driver->puts();
        // A control that wrote nothing would otherwise pass, because the loop below would have no
        // work.
        ASSERT_FALSE(puts.empty());
        for (const std::string& put : puts) {
            SCOPED_TRACE(put);
            int id = 0, channel = 0, value = 0;
            // All three numbers must be read: "put 8 0 31" gives id 8, channel 0 and value 31.
            ASSERT_EQ(std::sscanf(put.c_str(), "put %d %d %d", &id, &channel, &value), 3);
            const tonewell::driver::ElementInfo* e = tonewell::driver::default_card_element(id);
            ASSERT_NE(e, nullptr);
            // Channels count from 0, so an element with two channels takes 0 and 1.
            EXPECT_LT(channel, e->channels);
            EXPECT_EQ(e->min, 0);
            EXPECT_EQ(e->max, top);
            EXPECT_EQ(value, top);
            // The two sides must agree: a slider has to write an integer element, and a button
            // must not.
            EXPECT_EQ(e->kind == ElementKind::Integer, qobject_cast<QSlider*>(control) != nullptr);
        }
        driver->clear_calls();
    };
    for (QRadioButton* line : {form->RadioButtonLine1, form->RadioButtonLine2}) {
        input::click(line);
        // Choosing a line reads its values from the card, and the sliders this moves write them
        // back; those calls do not belong to the controls under test.
        driver->clear_calls();
        for (QSlider* s : form->findChildren<QSlider*>()) {
            // A slider runs its handler only when its value changes. On the second line TrackBar1
            // still stands at 64 from the first, so without this step setting it to 64 again would
            // write nothing.
            s->setValue(0);
            driver->clear_calls();
            s->setValue(s->maximum());
            check_puts(s, s->maximum());
        }
        // The "Bal" boxes are left out because a click on one sends the master switch, not an
        // element of its own. They also stay unchecked, so no slider pulls its partner along.
        for (QCheckBox* b :
             {form->CheckBox1, form->CheckBox3, form->CheckBox4, form->CheckBox5, form->CheckBox6,
              form->CheckBox7, form->CheckBox2, form->CheckBox8, form->CheckBox9}) {
            // Boxes are still on from the first line's round. Turning them off first makes the
            // measured click the one that writes 1.
            if (b->isChecked())
                input::click(b);
            driver->clear_calls();
            input::click(b);
            check_puts(b, 1);
        }
    }
    // Only LineIn is worked: it writes 1, the top of its element, while RadioButtonMic writes 0
    // and would fail the value check.
    input::click(form->RadioButtonLineIn);
    check_puts(form->RadioButtonLineIn, 1);
}

TEST_F(FormLayout, OpensWithTheInitialStateAndWritesNothing) {
    // The fixture's window goes first, so that whatever the driver records afterwards comes from
    // the fresh one.
    form.reset();
    driver->clear_calls();
    const int queries_before = driver->card_queries();
    TForm1 fresh;
    fresh.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
    // Lets work that was queued while the window opened run before the record is read; a late
    // write would otherwise go unnoticed.
    QCoreApplication::processEvents();
    EXPECT_TRUE(driver->calls().empty());
    // Opening looks the card up exactly once. Lookups are counted apart from the reads and writes,
    // whose record must stay empty.
    EXPECT_EQ(driver->card_queries(), queries_before + 1);

    for (QSlider* s : fresh.findChildren<QSlider*>())
        EXPECT_EQ(s->value(), 0) << s->objectName().toStdString();
    for (QCheckBox* b : fresh.findChildren<QCheckBox*>())
        EXPECT_FALSE(b->isChecked()) << b->objectName().toStdString();
    EXPECT_TRUE(fresh.RadioButtonMic->isChecked());
    EXPECT_FALSE(fresh.RadioButtonLineIn->isChecked());
    // With neither line chosen the record controls have no element to write to, so they move
    // without a driver call until the user picks one.
    EXPECT_FALSE(fresh.RadioButtonLine1->isChecked());
    EXPECT_FALSE(fresh.RadioButtonLine2->isChecked());
}

TEST_F(FormLayout, ClientAreaIsFixedBelowTheMenuBar) {
    EXPECT_EQ(form->windowTitle(), "Tonewell");
    EXPECT_EQ(form->ClientArea->size(), QSize(492, 265));
    // The area starts on the row right after the menu bar's last one, and the height check below
    // leaves no room for anything under it.
    EXPECT_EQ(form->ClientArea->y(), form->MainMenu1->geometry().bottom() + 1);
    EXPECT_EQ(form->height(), form->MainMenu1->height() + 265);
    // Equal limits are what fix the size: Qt clamps a resize to them, as the larger and the
    // smaller attempt below show.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());

    const QSize before = form->size();
    for (QSize attempt : {QSize(800, 600), QSize(300, 200)}) {
        form->resize(attempt);
        QCoreApplication::processEvents();
        EXPECT_EQ(form->size(), before);
        EXPECT_EQ(form->ClientArea->size(), QSize(492, 265));
    }
}

// The design's faces are asked for by name; what draws is the nearest kind installed.
TEST_F(FormLayout, FontsAreRequestedByNameWithTheNearestKindDrawn) {
    // Six narrow and six wide letters have the same advance only in a fixed-pitch font, so this
    // judges the font that is really used, whatever its name.
    auto monospace = [](const QFont& f) {
        QFontMetrics m(f);
        return m.horizontalAdvance("iiiiii") == m.horizontalAdvance("WWWWWW");
    };
    // The casts give the list one element type, as the members may be declared with different
    // widget classes.
    for (QWidget* column :
         {static_cast<QWidget*>(form->MasterGroupBox), static_cast<QWidget*>(form->FrontGroupBox),
          static_cast<QWidget*>(form->HPhoneGroupBox), static_cast<QWidget*>(form->CaptureGroupBox),
          static_cast<QWidget*>(form->BeepGroupBox)}) {
        QList<QWidget*> all = column->findChildren<QWidget*>();
        // findChildren does not include the widget it is called on, so the column itself is added
        // by hand.
        all.prepend(column);
        for (QWidget* w : all) {
            SCOPED_TRACE(w->objectName().toStdString());
            // family() gives back the name that was asked for even if no such font is installed,
            // so this holds on any machine.
            EXPECT_EQ(w->font().family(), "System VIO");
            EXPECT_EQ(w->font().pointSize(), 9);
            EXPECT_TRUE(monospace(w->font()));
        }
    }
    for (QWidget* menu :
         {static_cast<QWidget*>(form->MainMenu1), static_cast<QWidget*>(form->MenuItem1),
          static_cast<QWidget*>(form->CardMenu), static_cast<QWidget*>(form->MenuItem5)}) {
        SCOPED_TRACE(menu->objectName().toStdString());
        EXPECT_EQ(menu->font().family(), "WarpSans Bold");
        EXPECT_EQ(menu->font().pointSize(), 9);
        // QFontInfo describes the font that was matched, whereas the QFont would only repeat the
        // request.
        EXPECT_TRUE(QFontInfo(menu->font()).bold());
        EXPECT_FALSE(monospace(menu->font()));
    }
}

// The expected order is not the order on screen: the Beep column stands left of Master, yet its
// controls come last.
TEST_F(FormLayout, TabMovesThroughTheColumnsInTheDesignsOrder) {
    const std::vector<std::string> expected = {
        "CheckBox1",        "TrackBar1",        "CheckBox3",  "CheckBox4",      "TrackBar3",
        "TrackBar4",        "CheckBoxBal1",     "CheckBox5",  "CheckBox6",      "TrackBar5",
        "TrackBar6",        "CheckBoxBal2",     "CheckBox2",  "CheckBox7",      "TrackBar2",
        "TrackBar7",        "CheckBoxBal3",     "TrackBar10", "RadioButtonMic", "RadioButtonLineIn",
        "RadioButtonLine1", "RadioButtonLine2", "CheckBox8",  "CheckBox9",      "TrackBar8",
        "TrackBar9",        "CheckBoxBal4"};
    std::vector<std::string> order;
    QWidget* w = form->CheckBox1;
    do {
        // The focus chain links all the window's widgets, including labels, boxes and the menu
        // bar, so those that Tab skips or that lie outside the client area are filtered out.
        if ((w->focusPolicy() & Qt::TabFocus) && form->ClientArea->isAncestorOf(w))
            order.push_back(w->objectName().toStdString());
        // The chain is a ring, so the walk ends on returning to CheckBox1. The size limit stops it
        // one entry past the expected list, enough to show a surplus control.
        w = w->nextInFocusChain();
    } while (w != form->CheckBox1 && order.size() <= expected.size());
    EXPECT_EQ(order, expected);
}

TEST_F(FormLayout, MenuHasItsEntriesShortcutsAndInertHelpLines) {
    // "Card" (card_menu_test.cpp) sits between the design's two menus.
    ASSERT_EQ(form->MainMenu1->actions().size(), 3);
    // A menu bar holds each menu's action, not the menu, so comparing these pointers checks both
    // the identity and the order.
    EXPECT_EQ(form->MainMenu1->actions()[0], form->MenuItem1->menuAction());
    EXPECT_EQ(form->MainMenu1->actions()[1], form->CardMenu->menuAction());
    EXPECT_EQ(form->MainMenu1->actions()[2], form->MenuItem5->menuAction());
    EXPECT_EQ(form->MenuItem1->title(), "File");
    EXPECT_EQ(form->CardMenu->title(), "Card");
    EXPECT_EQ(form->MenuItem5->title(), "Help");

    const QList<QAction*> file = form->MenuItem1->actions();
    ASSERT_EQ(file.size(), 4);
    EXPECT_EQ(file[0], form->MenuItem2);
    EXPECT_EQ(file[1], form->MenuItem3);
    EXPECT_EQ(file[2], form->MenuItem4);
    EXPECT_EQ(file[3], form->MenuItem7);
    EXPECT_TRUE(form->MenuItem4->isSeparator());

    struct Entry {
        QAction* action;
        const char* text;
        const char* shortcut;
    };
    for (const Entry& e :
         {Entry{form->MenuItem2, "Load profile", "F3"},
          Entry{form->MenuItem3, "Save parametrs", "F2"}, Entry{form->MenuItem7, "Exit", "Alt+X"},
          Entry{form->MenuItem6, "Product information", ""},
          Entry{form->MenuItem8, "Tonewell developers", ""},
          Entry{form->MenuItem9, "v. 0.0.3a", ""}}) {
        SCOPED_TRACE(e.text);
        EXPECT_EQ(e.action->text(), e.text);
        // An action without a shortcut gives an empty string, which is what the help lines expect.
        EXPECT_EQ(e.action->shortcut().toString(QKeySequence::NativeText), e.shortcut);
    }
    const QList<QAction*> help = form->MenuItem5->actions();
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // the macro's arguments.
    EXPECT_EQ(help, (QList<QAction*>{form->MenuItem6, form->MenuItem8, form->MenuItem9}));

    for (QAction* inert : help)
        inert->trigger();
    // The fixture cleared the record after opening the form, so a call found here could only come
    // from this test.
    EXPECT_TRUE(driver->calls().empty());
    EXPECT_TRUE(form->isVisible());
}

// The keys reach the entries through the window, with the menu closed.
TEST_F(FormLayout, ShortcutsRunTheirEntriesWithoutOpeningTheMenu) {
    // Returns the result instead of asserting, because an assertion inside the lambda would leave
    // only the lambda and let the test go on.
    auto activate = [this] {
        form->activateWindow();
        return QTest::qWaitForWindowActive(form.get());
    };
    {
        // One cancel for each dialog, so neither key press leaves a file chosen or a dialog open.
        ModalScript dialogs({ModalScript::cancel(), ModalScript::cancel()});
        ASSERT_TRUE(activate());
        // Each key goes to a different control, to show that the shortcuts work wherever the focus
        // is.
        QTest::keyClick(form->TrackBar1, Qt::Key_F3);
        ASSERT_TRUE(activate());
        QTest::keyClick(form->CheckBox4, Qt::Key_F2);
        EXPECT_EQ(dialogs.titles(),
                  (std::vector<std::string>{"Open Tonewell Profile", "Save Tonewell Parametrs"}));
    }
    EXPECT_FALSE(form->MenuItem1->isVisible());

    // Exit comes last because it closes the window, after which no further shortcut could be
    // tried.
    ASSERT_TRUE(activate());
    QTest::keyClick(form->RadioButtonMic, Qt::Key_X, Qt::AltModifier);
    EXPECT_FALSE(form->isVisible());
}

} // namespace
} // namespace tonewell::test
