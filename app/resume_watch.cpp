#include "app/resume_watch.h"

#include <cstring>
#include <systemd/sd-bus.h>

namespace tonewell::app {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kNotHeard = "a resume from suspend is not heard: ";
// A bus that does not answer a call is given this long (the bus's own default is 25 s).
constexpr uint64_t kCallTimeoutUsec = 2'000'000;

std::string error_text(int err) {
    return std::strerror(err < 0 ? -err : err);
}

class LogindResume final : public profile::ResumeEvents {
  public:
    explicit LogindResume(sd_bus* bus) : bus_(bus) {}
    ~LogindResume() override {
        sd_bus_slot_unref(slot_);
        sd_bus_flush_close_unref(bus_);
    }
    LogindResume(const LogindResume&) = delete;
    LogindResume& operator=(const LogindResume&) = delete;

    // 0, or why the signal cannot be listened to.
    int listen() {
        return sd_bus_match_signal(bus_, &slot_, kLogind, "/org/freedesktop/login1",
                                   "org.freedesktop.login1.Manager", "PrepareForSleep",
                                   &LogindResume::on_signal, this);
    }

    bool logind_there() {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int has = 0;
        if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                               kLogind) >= 0)
            sd_bus_message_read(reply, "b", &has);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return has != 0;
    }

    std::optional<pollfd> poll_fd() const override {
        if (!bus_)
            return std::nullopt;
        const int fd = sd_bus_get_fd(bus_);
        const int events = sd_bus_get_events(bus_);
        if (fd < 0 || events < 0)
            return std::nullopt;
        return pollfd{fd, static_cast<short>(events), 0};
    }

    std::optional<std::chrono::steady_clock::time_point> due() const override {
        uint64_t usec = 0;
        if (!bus_ || sd_bus_get_timeout(bus_, &usec) < 0 || usec == UINT64_MAX)
            return std::nullopt;
        // sd-bus's times are CLOCK_MONOTONIC's, as steady_clock's are.
        return std::chrono::steady_clock::time_point(std::chrono::microseconds(usec));
    }

    bool take(std::vector<std::string>& lines) override {
        if (!bus_)
            return false;
        for (;;) {
            const int r = sd_bus_process(bus_, nullptr);
            if (r == 0)
                break;
            if (r < 0) {
                lines.push_back(std::string("the system bus went away (") + error_text(r) +
                                "): a resume from suspend is no longer heard");
                sd_bus_slot_unref(slot_);
                slot_ = nullptr;
                sd_bus_flush_close_unref(bus_);
                bus_ = nullptr;
                break;
            }
        }
        const bool resumed = resumed_;
        resumed_ = false;
        return resumed;
    }

  private:
    static int on_signal(sd_bus_message* m, void* self, sd_bus_error*) {
        int start = 0;
        if (sd_bus_message_read(m, "b", &start) >= 0 && !start)
            static_cast<LogindResume*>(self)->resumed_ = true;
        return 0;
    }

    sd_bus* bus_;
    sd_bus_slot* slot_ = nullptr;
    bool resumed_ = false;
};

} // namespace

std::unique_ptr<profile::ResumeEvents> listen_for_resume(std::string& why) {
    why.clear();
    sd_bus* bus = nullptr;
    if (const int r = sd_bus_open_system(&bus); r < 0) {
        why = std::string(kNotHeard) + "no system bus (" + error_text(r) + ")";
        return nullptr;
    }
    sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
    auto resume = std::make_unique<LogindResume>(bus);
    if (const int r = resume->listen(); r < 0) {
        why = std::string(kNotHeard) + "the system bus refused to pass logind's signals (" +
              error_text(r) + ")";
        return nullptr;
    }
    if (!resume->logind_there())
        why = std::string(kNotHeard) + "no logind on the system bus (heard once it comes)";
    return resume;
}

} // namespace tonewell::app
