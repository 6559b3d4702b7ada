#include "window/refresh_pass.h"

#include "driver/uniaud.h"
#include "mixer/controls.h"
#include "window/panel_widgets.h"
#include "window/unit_mix.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace tonewell::window {
namespace {

using namespace tonewell::mixer;

// The pass's reads, in their order, from the panel's table.
constexpr std::array<driver::ValueRead, profile::kPassReads> kPassBatch = [] {
    std::array<driver::ValueRead, profile::kPassReads> batch{};
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const profile::PanelControl& c = profile::kPanelControls[profile::kPassRows[i]];
        batch[i] = {c.id, c.channel};
    }
    return batch;
}();
static_assert(std::ranges::all_of(profile::kPassRows,
                                  [](std::size_t row) {
                                      return profile::kPanelControls[row].role !=
                                             driver::ControlRole::Selector;
                                  }),
              "a pass shows levels on sliders and switches on boxes");

// A pass's reads failed: said once, unless the driver says why in a line of its own.  A
// device that closed in the pass (gone, or hung) is said by the driver at its next open
// that fails; one that opens again at once and still fails is said by the next pass.
void note_failed_reads(TForm1& f, const driver::BatchStatus& status,
                       const std::vector<driver::DriverMessage>& messages, int error,
                       PassMemory& memory, Lines& lines) {
    const bool driver_said = std::ranges::any_of(messages, [](const driver::DriverMessage& m) {
        return m.about == driver::DriverMessage::About::Device;
    });
    if (driver_said || memory.answering == Answering::Said) {
        memory.answering = Answering::Said;
        return;
    }
    if (status.driver.state != driver::DriverState::Ready && memory.answering == Answering::Yes) {
        memory.answering = Answering::Unsaid;
        return;
    }
    memory.answering = Answering::Said;
    lines.say(TForm1::tr("%1 does not answer (reads fail: %2); the panel keeps what it shows "
                         "until it does")
                  .arg(f.card_text(), QString::fromLocal8Bit(std::strerror(-error))));
}

// Qt's own test: a slider whose value and thumb are both at `value` already does
// nothing when set to it, so only one that is not is set.
void show_level(QSlider* slider, int32_t value) {
    if (slider->value() != value || slider->sliderPosition() != value)
        slider->setValue(value);
}

void show_switch(QAbstractButton* box, bool on) {
    if (box->isChecked() != on)
        box->setChecked(on);
}

void show_pass(TForm1& f, const driver::ReadBatch& batch, PassMemory& memory, Lines& lines) {
    const std::vector<driver::DriverMessage> said = driver::take_driver_messages();
    lines.say(said);
    // The card's controls are looked at again only when they may have changed.
    const uint64_t mark = batch.status().controls_mark;
    if (mark == 0 || mark != memory.controls_mark) {
        f.follow_card_shape();
        memory.controls_mark = mark;
    }
    // Each read sets its row's slider or box.  A control the card lacks is not read;
    // should the card lose it between the look and the read, its read says so and the
    // control is left as well.  A read that fails leaves its control as it is, and so
    // does a level below 0.
    std::optional<int> failed; // the error of a read that failed
    for (std::size_t i = 0; i < profile::kPassRows.size(); ++i) {
        const std::size_t row = profile::kPassRows[i];
        const profile::PanelControl& c = profile::kPanelControls[row];
        if (f.card_lacks(c.id))
            continue;
        const driver::ReadAnswer read = batch.answer(i);
        if (read.failed) {
            failed = read.value;
        } else if (c.role == driver::ControlRole::Level) {
            if (read.value >= 0)
                show_level(slider_of(f, kPanelWidgets[row]), read.value);
        } else if (read.value != driver::kAbsent) {
            show_switch(button_of(f, kPanelWidgets[row].widget), switch_on(read.value));
        }
    }
    if (failed)
        note_failed_reads(f, batch.status(), said, *failed, memory, lines);
    else
        memory.answering = Answering::Yes;
}

} // namespace

std::span<const driver::ValueRead> pass_reads() {
    return kPassBatch;
}

void refresh_from_mixer(TForm1& f) {
    PassMemory fresh;
    refresh_from_mixer(f, fresh);
}

void refresh_from_mixer(TForm1& f, PassMemory& memory, Lines& lines) {
    const driver::ReadBatch batch(kPassBatch);
    show_pass(f, batch, memory, lines);
}

void refresh_from_mixer(TForm1& f, driver::ReadAhead& ahead, PassMemory& memory, Lines& lines) {
    const driver::ReadBatch batch(ahead);
    show_pass(f, batch, memory, lines);
}

} // namespace tonewell::window
