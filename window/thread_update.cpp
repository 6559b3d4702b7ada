#include "window/thread_update.h"

#include "base/text.h"
#include "driver/uniaud.h"
#include "mixer/control_map.h"
#include "window/card_menu.h"
#include "window/panel_widgets.h"
#include "window/unit_mix.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tonewell::window {

using namespace tonewell::mixer;

void print_driver_messages(const std::vector<driver::DriverMessage>& messages) {
    for (const driver::DriverMessage& m : messages)
        std::fprintf(stderr, "tonewell: %s\n", base::printable(m.text).c_str());
}

void refresh_from_mixer(TForm1& f) {
    PassMemory fresh;
    refresh_from_mixer(f, fresh);
}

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
                                      return profile::kPanelControls[row].holds !=
                                             profile::Holds::Source;
                                  }),
              "a pass shows levels on sliders and switches on boxes");

namespace {

// A pass's reads failed: said once, unless the driver says why in a line of its own.  A
// device that closed in the pass (gone, or hung) is said by the driver at its next open
// that fails; one that opens again at once and still fails is said by the next pass.
void note_failed_reads(TForm1& f, const driver::BatchStatus& status,
                       const std::vector<driver::DriverMessage>& messages, int error,
                       PassMemory& memory) {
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
    const QString card = f.card_chooser ? f.card_chooser->card_text() : TForm1::tr("the card");
    std::fprintf(stderr, "tonewell: %s\n",
                 TForm1::tr("%1 does not answer (reads fail: %2); the panel keeps what it shows "
                            "until it does")
                     .arg(card, QString::fromLocal8Bit(std::strerror(-error)))
                     .toLocal8Bit()
                     .constData());
}

} // namespace

void refresh_from_mixer(TForm1& f, PassMemory& memory) {
    // One batch: the card's elements read once each, one look at whether it is open;
    // the reads below are answered from it.
    const driver::ReadBatch held(kPassBatch);
    const std::vector<driver::DriverMessage> said = driver::take_driver_messages();
    print_driver_messages(said);
    // The card's controls are looked at again only when they may have changed.
    const uint64_t shape = held.status().shape;
    if (shape == 0 || shape != memory.shape) {
        f.follow_card_shape();
        memory.shape = shape;
    }
    // Each read sets its row's slider or box.  A control the card lacks is not read;
    // should the card lose it between the look and the read, its read says so and the
    // control is left as well.  A read that fails leaves its control as it is, and so
    // does a level below 0.
    std::optional<int> failed; // the error of a read that failed
    for (const std::size_t row : profile::kPassRows) {
        const profile::PanelControl& c = profile::kPanelControls[row];
        if (f.card_lacks(c.id))
            continue;
        const driver::ReadAnswer read = held.read(c.id, c.channel);
        if (read.failed) {
            failed = read.value;
        } else if (c.holds == profile::Holds::Level) {
            if (read.value >= 0)
                slider_of(f, kPanelWidgets[row])->setValue(read.value);
        } else if (read.value != driver::kAbsent) {
            button_of(f, kPanelWidgets[row].widget)->setChecked(switch_on(read.value));
        }
    }
    if (failed)
        note_failed_reads(f, held.status(), said, *failed, memory);
    else
        memory.answering = Answering::Yes;
}

TThread::~TThread() {
    stop();
}

void TThread::start() {
    std::lock_guard lock(mutex_);
    stopping_ = false;
    thread_ = std::thread([this] { Execute(); });
}

void TThread::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool TThread::sleep_unless_stopped(std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, period, [this] { return stopping_; });
}

TThreadUpdate::TThreadUpdate(TForm1& form, Start start)
    : form_(form), request_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (request_fd_ >= 0) {
        requests_ = std::make_unique<QSocketNotifier>(request_fd_, QSocketNotifier::Read);
        QObject::connect(requests_.get(), &QSocketNotifier::activated, [this] {
            uint64_t count = 0;
            if (::read(request_fd_, &count, sizeof count) == sizeof count)
                run_pass();
        });
    }
    if (start == Start::Now)
        this->start();
}

TThreadUpdate::~TThreadUpdate() {
    stop();
    requests_.reset();
    if (request_fd_ >= 0)
        ::close(request_fd_);
}

// The first request goes out at once, before the first sleep.
void TThreadUpdate::Execute() {
    do
        request_pass();
    while (sleep_unless_stopped(profile::kPanelRhythm));
}

void TThreadUpdate::request_pass() {
    if (request_fd_ < 0 || pending_.exchange(true))
        return;
    const uint64_t one = 1;
    if (::write(request_fd_, &one, sizeof one) != sizeof one)
        pending_.store(false);
}

void TThreadUpdate::run_pass() {
    if (paused_) {
        ++passes_skipped_;
    } else {
        refresh_from_mixer(form_, memory_);
        ++passes_run_;
    }
    pending_.store(false);
}

} // namespace tonewell::window
