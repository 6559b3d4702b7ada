#include "window/thread_update.h"

#include "driver/backend.h"
#include "driver/uniaud.h"
#include "mixer/control_map.h"
#include "window/unit_mix.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tonewell::window {

using namespace tonewell::mixer;

void refresh_from_mixer(TForm1& f) {
    f.follow_card_shape();
    // A control the card lacks is not read; should the card lose it between the look
    // and the read, its read says so and the control is left as well.
    auto level = [&f](QSlider* slider, int32_t id, int32_t channel) {
        if (f.card_lacks(id))
            return;
        const int32_t value = uniaud_mixer_get_value(kCard, id, channel);
        if (value >= 0)
            slider->setValue(value);
    };
    auto on_off = [&f](QCheckBox* box, int32_t id, int32_t channel) {
        if (f.card_lacks(id))
            return;
        const int32_t value = uniaud_mixer_get_value(kCard, id, channel);
        if (value != driver::kAbsent)
            box->setChecked(switch_on(value));
    };
    level(f.TrackBar1, kMasterVolume, kMono);
    on_off(f.CheckBox1, kMasterSwitch, kMono);
    on_off(f.CheckBox4, kFrontSwitch, kLeft);
    on_off(f.CheckBox3, kFrontSwitch, kRight);
    on_off(f.CheckBox6, kHPhoneSwitch, kLeft);
    on_off(f.CheckBox5, kHPhoneSwitch, kRight);
    level(f.TrackBar3, kFrontVolume, kLeft);
    level(f.TrackBar4, kFrontVolume, kRight);
    level(f.TrackBar5, kHPhoneVolume, kLeft);
    level(f.TrackBar6, kHPhoneVolume, kRight);
    level(f.TrackBar8, kBeepVolume, kLeft);
    level(f.TrackBar9, kBeepVolume, kRight);
    on_off(f.CheckBox9, kBeepSwitch, kLeft);
    on_off(f.CheckBox8, kBeepSwitch, kRight);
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
    while (sleep_unless_stopped(kRefreshPeriod));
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
        refresh_from_mixer(form_);
        ++passes_run_;
    }
    pending_.store(false);
}

} // namespace tonewell::window
