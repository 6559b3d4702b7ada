#pragma once

// One shown TForm1 on the recording driver, and the user's actions on its controls as
// real input events.

#include "tests/support/recording_backend.h"
#include "window/unit_mix.h"

#include <QAbstractButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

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

} // namespace tonewell::test
