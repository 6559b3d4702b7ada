/*
 * Turns Master's state into a desktop notification and sends it over the session bus within a
 * fixed time. level_notice() makes the texts; show_notice() reads the id of the last notification
 * from a file, sends the call with it, lets wait_for() run the bus until on_answer() has the
 * reply, and stores the new id. LevelNotifier does the same on a thread of its own, fed through a
 * single slot that the mutex guards.
 */
#include "mixer/level_notice.h"

#include "base/app_id.h"
#include "base/files.h"
#include "base/replace_file.h"
#include "base/sd_bus.h"
#include "base/text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <poll.h>
#include <sys/stat.h>

namespace tonewell::mixer {
namespace {

constexpr int32_t kMasterMax = driver::kControlMap[driver::control_row(driver::kMasterVolume)].max;
constexpr int32_t kExpireMs = 1500;
// The id file holds a number of at most ten digits and its newline.
constexpr std::size_t kIdFileMost = 16;

using Clock = std::chrono::steady_clock;

// The id in the file, or 0 (a new notification) for no file or a bad one.
uint32_t last_id(const std::string& path) {
    if (path.empty())
        return 0;
    const base::SmallFile file = base::read_small_file(path, kIdFileMost, base::Longer::Refused);
    if (file.status != base::SmallFile::Status::Ok)
        return 0;
    std::string_view text = file.text;
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    // Signs, spaces and other characters are turned down here, because strtoull would accept some
    // of them.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != text.npos)
        return 0;
    // The copy supplies the ending null that a string_view lacks. Ten digits always fit the 64-bit
    // result, but not always an id: 4294967296 gets this far and then becomes 0.
    const unsigned long long id = std::strtoull(std::string(text).c_str(), nullptr, 10);
    return id <= UINT32_MAX ? static_cast<uint32_t>(id) : 0;
}

void keep_id(const std::string& path, uint32_t id) {
    if (path.empty())
        return;
    const std::string folder = base::folder_of(path);
    // Makes the last folder of the path only; one that exists already is fine. Any failure is
    // dropped silently, and the next notification then starts from whatever the file held before.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return;
    const std::string text = std::to_string(id) + "\n";
    base::replace_file(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Shared by show_notice() and on_answer() through a plain pointer, so it must live until the
// call's slot is released.
struct Answer {
    const base::SdBus* sd = nullptr;
    bool done = false;
    uint32_t id = 0;
};

int on_answer(sd_bus_message* m, void* self, sd_bus_error*) {
    auto& answer = *static_cast<Answer*>(self);
    // Set for an error reply too, so that the wait ends at once. The id then stays 0, which
    // show_notice() does not store.
    answer.done = true;
    uint32_t id = 0;
    if (answer.sd->message_is_method_error(m, nullptr) <= 0 &&
        answer.sd->message_read(m, "u", &id) >= 0)
        answer.id = id;
    return 0;
}

// Drives the bus until the answer came or the time is up; sd-bus's own waits (90 s for
// a bus that takes the connection and says nothing) never come into it.
void wait_for(const base::SdBus& sd, sd_bus* bus, const Answer& answer, Clock::time_point until) {
    while (!answer.done) {
        const int r = sd.process(bus, nullptr);
        if (r < 0)
            return;
        // Something was handled and more may be queued inside the bus, where poll() would not see
        // it, so process again before sleeping.
        if (r > 0)
            continue;
        const Clock::time_point now = Clock::now();
        if (now >= until)
            return;
        const int fd = sd.get_fd(bus);
        const int events = sd.get_events(bus);
        if (fd < 0 || events < 0)
            return;
        // Rounded up: 0.4 ms left becomes 1 ms, where rounding down would give poll() a timeout of
        // 0 and make the loop spin.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        uint64_t usec = 0;
        // The bus gives an absolute time on the monotonic clock, in microseconds, and UINT64_MAX
        // when it has no timeout of its own.
        if (sd.get_timeout(bus, &usec) >= 0 && usec != UINT64_MAX) {
            const Clock::time_point bus_at{std::chrono::microseconds(usec)};
            // Sleeps until the earlier of the two times. A bus time already past is raised to 0,
            // since a negative timeout would make poll() wait without end.
            left = std::min(left, std::max(std::chrono::milliseconds(0),
                                           std::chrono::ceil<std::chrono::milliseconds>(
                                               bus_at - now)));
        }
        pollfd p{fd, static_cast<short>(events), 0};
        // An interrupting signal is no failure: the loop goes round and works out the remaining
        // time afresh.
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
            return;
    }
}

} // namespace

const char* master_icon_name(const std::optional<MasterState>& master) {
    if (!master || (master->has_switch && !master->on) || master->level <= 0)
        return "audio-volume-muted";
    // Multiplying avoids the rounding of a divided limit. With a range of 64, level 21 gives 63
    // and is low, 22 gives 66 and is medium, and 43 gives 129, past 128, and is high.
    if (master->level * 3 < kMasterMax)
        return "audio-volume-low";
    if (master->level * 3 < kMasterMax * 2)
        return "audio-volume-medium";
    return "audio-volume-high";
}

int32_t master_percent(int32_t level) {
    const int32_t in = std::clamp<int32_t>(level, 0, kMasterMax);
    // In the default rounding mode halves go to the even number: 8 of 64 is 12.5 and gives 12.
    return static_cast<int32_t>(std::lrint(static_cast<double>(in) * 100.0 / kMasterMax));
}

LevelNotice level_notice(const MasterState& master, const driver::ControlDescription& d) {
    LevelNotice notice;
    notice.summary = "Master";
    notice.icon = master_icon_name(master);
    // Only the switch counts here. A level of 0 with the switch on gets the muted icon too, but
    // keeps its level text as the body.
    const bool muted = master.has_switch && !master.on;
    notice.body = muted ? "muted" : master_level_text(master.level, d);
    notice.value = muted ? 0 : master_percent(master.level);
    return notice;
}

std::string notice_id_path() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative path would depend on the working directory, so it counts as no path; last_id()
    // and keep_id() both accept the empty string.
    if (!runtime || runtime[0] != '/')
        return {};
    return std::string(runtime) + "/tonewell/notification";
}

void show_notice(const LevelNotice& notice) {
    // The clock starts before the library is loaded and the bus opened, so time spent on those
    // shortens the wait for the answer.
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kAnswerMs);
    std::string why;
    const base::SdBus* sd = base::load_sd_bus(why);
    if (!sd)
        return;
    sd_bus* bus = nullptr;
    if (sd->open_user(&bus) < 0)
        return;
    const std::string path = notice_id_path();
    const uint32_t last = last_id(path);
    sd_bus_message* call = nullptr;
    sd_bus_slot* slot = nullptr;
    Answer answer;
    answer.sd = sd;
    const char* tag = base::kAppId;
    int r = sd->message_new_method_call(bus, &call, "org.freedesktop.Notifications",
                                        "/org/freedesktop/Notifications",
                                        "org.freedesktop.Notifications", "Notify");
    // The values must follow the type string exactly, as nothing checks them at compile time. The
    // 0 is the number of actions and the 5 the number of hints, each hint being a key, a type and
    // a value; a new hint needs the 5 raised.
    if (r >= 0)
        r = sd->message_append(call, "susssasa{sv}i", "Tonewell", last, notice.icon.c_str(),
                               notice.summary.c_str(), notice.body.c_str(), 0, 5, "value", "i",
                               notice.value, "x-canonical-private-synchronous", "s", tag,
                               "x-dunst-stack-tag", "s", tag, "transient", "b", 1, "urgency",
                               "y", 0, kExpireMs);
    if (r >= 0)
        r = sd->call_async(bus, &slot, call, on_answer, &answer,
                           static_cast<uint64_t>(kAnswerMs) * 1000);
    if (r >= 0)
        wait_for(*sd, bus, answer, until);
    // Releasing the slot drops a call still unanswered, so on_answer() cannot run later with a
    // pointer to the local answer.
    if (slot)
        sd->slot_unref(slot);
    if (call)
        sd->message_unref(call);
    // Closed, never flushed: a bus that does not answer would hold a flush for 90 s.
    sd->close_unref(bus);
    // A server that replaced the old notification gives the same id back, and the file is then
    // left alone.
    if (answer.id != 0 && answer.id != last)
        keep_id(path, answer.id);
}

void show_level(const MasterState& master) {
    show_notice(level_notice(master, driver::describe_control(driver::kMasterVolume)));
}

// The thread starts while members are being initialised. thread_ is declared last in the class, so
// the mutex, the condition variable and the flags that run() uses exist by then; keep it last.
LevelNotifier::LevelNotifier() : thread_([this] { run(); }) {}

LevelNotifier::~LevelNotifier() {
    {
        // Setting the flag under the mutex keeps it from falling between run()'s test and its
        // sleep, where the wake-up would be lost.
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void LevelNotifier::post(const MasterState& master, const driver::ControlDescription& d) {
    {
        const std::lock_guard lock(mutex_);
        waiting_ = level_notice(master, d);
    }
    wake_.notify_one();
}

void LevelNotifier::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The condition also catches a notice posted while the last one was being shown, when no
        // one was waiting for the wake-up.
        wake_.wait(lock, [this] { return ending_ || waiting_; });
        if (ending_)
            return;
        const LevelNotice notice = std::move(*waiting_);
        // Emptied before the mutex is let go, so that a post() during the showing fills the slot
        // again and is not wiped out afterwards.
        waiting_.reset();
        // The bus work runs unlocked; otherwise post() would block for as long as the server
        // takes.
        lock.unlock();
        show_notice(notice);
        lock.lock();
    }
}

} // namespace tonewell::mixer
