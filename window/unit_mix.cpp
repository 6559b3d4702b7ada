#include "window/unit_mix.h"

#include "driver/uniaud.h"
#include "mixer/controls.h"
#include "mixer/put_with_retry.h"
#include "window/card_menu.h"
#include "window/group_frame_style.h"
#include "window/lines.h"
#include "window/panel_widgets.h"
#include "window/thread_update.h"
#include "window/tick_style.h"

#include <QLayout>

#include <algorithm>

namespace tonewell::window {
namespace {

using namespace tonewell::mixer;

void put(int32_t id, int32_t value, int32_t channel) {
    put_with_retry(kCard, id, value, channel);
}

} // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
    // While the form is built its columns take their kind of face from the window, so
    // that fontconfig is asked for the nearest face of the design's once, with the kind
    // request_fonts then gives them for good; the window keeps no font of its own.
    QFont building = font();
    building.setStyleHint(QFont::TypeWriter);
    setFont(building);
    setupUi(this);
    MenuItem4 = MenuItem1->insertSeparator(MenuItem7);
    MenuItem4->setObjectName("MenuItem4");
    // The client area stays 492 x 265 below the menu bar, whatever the frame.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    request_fonts();
    setFont(QFont());
    frame_groups();
    bind_events();
    name_controls();
    chooser_ = new CardChooser(*this);
    follow_card_shape();
    Form1OnCreate(this);
}

// The poller ends before the window it refreshes.
TForm1::~TForm1() {
    UpdateThread.reset();
}

// The design's faces rarely exist here; the hints let fontconfig pick the nearest kind.
void TForm1::request_fonts() {
    for (QWidget* column :
         {MasterGroupBox, FrontGroupBox, HPhoneGroupBox, CaptureGroupBox, BeepGroupBox}) {
        QFont font = column->font();
        font.setStyleHint(QFont::TypeWriter);
        column->setFont(font);
    }
    for (QWidget* menu : {static_cast<QWidget*>(MainMenu1), static_cast<QWidget*>(MenuItem1),
                          static_cast<QWidget*>(MenuItem5)}) {
        QFont font = menu->font();
        font.setStyleHint(QFont::SansSerif);
        menu->setFont(font);
    }
}

// The group boxes' frames and the sliders' ticks.  Made after the widgets, so that
// they outlive them when the window's children go.
void TForm1::frame_groups() {
    auto* style = new GroupFrameStyle;
    style->setParent(this);
    for (QGroupBox* box : findChildren<QGroupBox*>())
        box->setStyle(style);
    if (TickStyle::needed()) {
        auto* ticks = new TickStyle;
        ticks->setParent(this);
        for (QSlider* slider : findChildren<QSlider*>())
            slider->setStyle(ticks);
    }
}

template <class Sender, class Signal>
void TForm1::bind(Sender* sender, Signal signal, Handler handler) {
    connect(sender, signal, this, [this, sender, handler] { (this->*handler)(sender); });
}

// Each widget of the panel's tables runs its row's handler: a slider's on every new
// position and once more when a dragged thumb is let go, a button's on a click (user
// action only, and again on an already-checked radio button).  A widget that shows
// several rows is bound once.
void TForm1::bind_events() {
    std::vector<QWidget*> bound;
    auto bind_widget = [this, &bound](QWidget* widget, Handler handler) {
        if (std::find(bound.begin(), bound.end(), widget) != bound.end())
            return;
        bound.push_back(widget);
        if (auto* slider = qobject_cast<QSlider*>(widget)) {
            bind(slider, &QSlider::valueChanged, handler);
            bind(slider, &QSlider::sliderReleased, handler);
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            bind(button, &QAbstractButton::clicked, handler);
        }
    };
    for (const PanelWidget& w : kPanelWidgets) {
        bind_widget(w.widget(*this), w.handler);
        if (w.line_in)
            bind_widget(w.line_in(*this), w.handler);
    }
    for (const PanelLock& lock : kPanelLocks)
        bind_widget(lock.lock(*this), lock.handler);
    for (const PanelLine& line : kPanelLines)
        bind_widget(line.button(*this), line.handler);
    bind(MenuItem2, &QAction::triggered, &TForm1::MenuItem2OnClick);
    bind(MenuItem3, &QAction::triggered, &TForm1::MenuItem3OnClick);
    bind(MenuItem7, &QAction::triggered, &TForm1::MenuItem7OnClick);
}

// The window follows the card only when the driver reports exactly one.
void TForm1::Form1OnCreate(QObject*) {
    UpdateThread.reset();
    if (uniaud_get_cards() == 1)
        start_poller(TThreadUpdate::Start::Now);
}

TThreadUpdate& TForm1::start_poller(TThreadUpdate::Start start) {
    UpdateThread.reset();
    UpdateThread = std::make_unique<TThreadUpdate>(*this, start);
    return *UpdateThread;
}

QString TForm1::card_text() const {
    return chooser_ ? chooser_->card_text() : tr("the card");
}

void TForm1::leave_card() {
    UpdateThread.reset();
}

void TForm1::restart_on_card() {
    follow_card_shape();
    Form1OnCreate(this);
}

// What a change of `widget` writes, read from the panel's tables: each row the widget
// shows, in the rows' order (so Mic Boost left then right, record line 1 before line 2),
// a record line's rows only while that line is chosen, both record-line buttons tested
// each time and never remembered, and an input-source button only while it is checked.
// Then, when the widget's pair is locked, its partner is set to the same position; the
// partner's own handler writes its channel and finds nothing left to mirror.
void TForm1::write_rows_of(const QWidget* widget) {
    for (std::size_t row = 0; row < kPanelWidgets.size(); ++row) {
        const PanelWidget& w = kPanelWidgets[row];
        const profile::PanelControl& c = profile::kPanelControls[row];
        if (c.part == profile::Part::Record1 && !RadioButtonLine1->isChecked())
            continue;
        if (c.part == profile::Part::Record2 && !RadioButtonLine2->isChecked())
            continue;
        if (c.role == driver::ControlRole::Selector) {
            if (w.widget(*this) != widget && w.line_in(*this) != widget)
                continue;
            if (button_of(*this, w.widget)->isChecked())
                put(c.id, kSourceMic, c.channel);
            if (button_of(*this, w.line_in)->isChecked())
                put(c.id, kSourceLine, c.channel);
        } else if (w.widget(*this) == widget) {
            put(c.id, shown_value(*this, row), c.channel);
        }
    }
    for (const PanelLock& lock : kPanelLocks) {
        if (!button_of(*this, lock.lock)->isChecked())
            continue;
        auto* left = static_cast<QSlider*>(lock.left(*this));
        auto* right = static_cast<QSlider*>(lock.right(*this));
        if (left == widget)
            right->setValue(left->value());
        else if (right == widget)
            left->setValue(right->value());
    }
}

void TForm1::TrackBar1OnChange(QObject*) {
    write_rows_of(TrackBar1);
}
void TForm1::CheckBox1OnClick(QObject*) {
    write_rows_of(CheckBox1);
}
void TForm1::TrackBar3OnChange(QObject*) {
    write_rows_of(TrackBar3);
}
void TForm1::TrackBar4OnChange(QObject*) {
    write_rows_of(TrackBar4);
}
void TForm1::CheckBox4OnClick(QObject*) {
    write_rows_of(CheckBox4);
}
void TForm1::CheckBox3OnClick(QObject*) {
    write_rows_of(CheckBox3);
}
void TForm1::TrackBar5OnChange(QObject*) {
    write_rows_of(TrackBar5);
}
void TForm1::TrackBar6OnChange(QObject*) {
    write_rows_of(TrackBar6);
}
void TForm1::CheckBox6OnClick(QObject*) {
    write_rows_of(CheckBox6);
}
void TForm1::CheckBox5OnClick(QObject*) {
    write_rows_of(CheckBox5);
}
void TForm1::TrackBar8OnChange(QObject*) {
    write_rows_of(TrackBar8);
}
void TForm1::TrackBar9OnChange(QObject*) {
    write_rows_of(TrackBar9);
}
void TForm1::CheckBox9OnClick(QObject*) {
    write_rows_of(CheckBox9);
}
void TForm1::CheckBox8OnClick(QObject*) {
    write_rows_of(CheckBox8);
}
void TForm1::TrackBar2OnChange(QObject*) {
    write_rows_of(TrackBar2);
}
void TForm1::TrackBar7OnChange(QObject*) {
    write_rows_of(TrackBar7);
}
void TForm1::CheckBox7OnClick(QObject*) {
    write_rows_of(CheckBox7);
}
void TForm1::CheckBox2OnClick(QObject*) {
    write_rows_of(CheckBox2);
}
void TForm1::TrackBar10OnChange(QObject*) {
    write_rows_of(TrackBar10);
}
void TForm1::RadioButtonMicOnClick(QObject*) {
    write_rows_of(RadioButtonMic);
}

// Shows the chosen line in the "Record" controls.  The sliders' handlers write the
// levels back to that line, and a locked pair comes together on the left level.  A read
// that fails leaves its control where it is, so a failing read never becomes a level
// written to the card, nor a switch shown off; a level below 0 is left too, and a switch
// the card lacks is left as it is.
void TForm1::RadioButtonLine1OnClick(QObject*) {
    auto show_line = [this](int32_t volume_id, int32_t switch_id) {
        const driver::ValueRead reads[] = {
            {volume_id, kLeft}, {volume_id, kRight}, {switch_id, kLeft}, {switch_id, kRight}};
        const driver::ReadBatch line_reads(reads);
        stderr_lines().say(driver::take_driver_messages());
        if (const auto level = line_reads.read(volume_id, kLeft); !level.failed && level.value >= 0)
            TrackBar2->setValue(level.value);
        if (const auto level = line_reads.read(volume_id, kRight);
            !level.failed && level.value >= 0)
            TrackBar7->setValue(level.value);
        if (const auto on = line_reads.read(switch_id, kLeft);
            !on.failed && on.value != driver::kAbsent)
            CheckBox7->setChecked(switch_on(on.value));
        if (const auto on = line_reads.read(switch_id, kRight);
            !on.failed && on.value != driver::kAbsent)
            CheckBox2->setChecked(switch_on(on.value));
    };
    if (RadioButtonLine1->isChecked())
        show_line(kRecord1Volume, kRecord1Switch);
    if (RadioButtonLine2->isChecked())
        show_line(kRecord2Volume, kRecord2Switch);
}

// "File" menu; the profile commands are in profile_commands.cpp.

void TForm1::MenuItem7OnClick(QObject*) {
    close();
}

} // namespace tonewell::window
