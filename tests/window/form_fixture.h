#pragma once

// One shown TForm1 on the recording driver, and the user's actions on its controls as
// real input events.

#include "tests/support/recording_backend.h"
#include "window/lines.h"
#include "window/unit_mix.h"

#include <QAbstractButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tonewell::test {

namespace input {

// The mouse on the middle of a check box or radio button.
inline void click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

inline QRect thumb(QSlider* slider) {
    // initStyleOption is protected; a member pointer taken through a subclass reaches it.
    struct Access : QSlider {
        using QSlider::initStyleOption;
    };
    void (QSlider::*init)(QStyleOptionSlider*) const = &Access::initStyleOption;
    QStyleOptionSlider option;
    (slider->*init)(&option);
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle,
                                           slider);
}

// A click on the groove near its top (or right) end: one page step up.
inline void groove_up(QSlider* slider) {
    const QRect handle = thumb(slider);
    const QPoint at = slider->orientation() == Qt::Vertical
                          ? QPoint(handle.center().x(), 3)
                          : QPoint(slider->width() - 4, handle.center().y());
    QTest::mouseClick(slider, Qt::LeftButton, {}, at);
}

// Presses the thumb, moves it `distance` pixels up (or right) and lets go.
inline void drag(QSlider* slider, int distance) {
    const QPoint from = thumb(slider).center();
    const QPoint to = slider->orientation() == Qt::Vertical ? from - QPoint(0, distance)
                                                            : from + QPoint(distance, 0);
    QTest::mousePress(slider, Qt::LeftButton, {}, from);
    QTest::mouseMove(slider, to);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, to);
}

inline void key(QWidget* widget, Qt::Key k, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(widget, k, modifiers);
}

} // namespace input

// The window's lines as a test hears them, each without the program's name.
class HeardLines final : public tonewell::window::Lines {
  public:
    void put(const char* line) override { heard.emplace_back(line); }
    std::vector<std::string> heard;
};

class FormTest : public testing::Test {
  protected:
    void SetUp() override { open_form(); }

    void open_form() {
        form = std::make_unique<tonewell::window::TForm1>();
        if (shown_) {
            form->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        }
        driver->clear_calls();
    }

    // Tests of the passes leave the window unshown: painting starts Qt's own image
    // threads, whose races among themselves TSan would report.
    void keep_hidden() { shown_ = false; }

    ScopedRecordingBackend driver;
    std::unique_ptr<tonewell::window::TForm1> form;

  private:
    bool shown_ = true;
};

// The passes' tests: the form unshown (painting starts Qt's own image threads, whose
// races among themselves TSan would report), on the recording driver.
// The sim card's initial playback values.
inline void initial_card(RecordingBackend& d) {
    const int values[][3] = {{14, 0, 52}, {15, 0, 1}, {2, 0, 1},  {2, 1, 1},  {4, 0, 1},
                             {4, 1, 1},   {1, 0, 48}, {1, 1, 48}, {3, 0, 40}, {3, 1, 40},
                             {6, 0, 6},   {6, 1, 6},  {7, 0, 0},  {7, 1, 0}};
    for (const auto& v : values)
        d.set_value(v[0], v[1], v[2]);
}

// The reads of one pass, in order.
inline const char* const kReadOrder[] = {"get 14 0", "get 15 0", "get 2 0", "get 2 1", "get 4 0",
                                         "get 4 1",  "get 1 0",  "get 1 1", "get 3 0", "get 3 1",
                                         "get 6 0",  "get 6 1",  "get 7 0", "get 7 1"};

inline std::vector<std::string> reads_only(const std::vector<std::string>& calls) {
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c.starts_with("get "))
            out.push_back(c.substr(0, c.find(" ->")));
    return out;
}

class Passes : public FormTest {
  protected:
    void SetUp() override {
        keep_hidden();
        FormTest::SetUp();
    }
};

} // namespace tonewell::test
