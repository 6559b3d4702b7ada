#include "app/resume_watch.h"

#include "base/text.h"

#include <cstring>
#include <dlfcn.h>
#include <systemd/sd-bus.h>

namespace tonewell::app {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kNotHeard = "a resume from suspend is not heard: ";
// A bus that does not answer a call is given this long (the bus's own default is 25 s).
constexpr uint64_t kCallTimeoutUsec = 2'000'000;

// sd-bus, loaded when a keep first listens: linked into the program, libsystemd and
// the seven libraries it brings would be mapped by every start, and a command-line
// apply would spend a third of its time on them.
struct SdBus {
    decltype(&sd_bus_open_system) open_system = nullptr;
    decltype(&sd_bus_set_method_call_timeout) set_method_call_timeout = nullptr;
    decltype(&sd_bus_match_signal) match_signal = nullptr;
    decltype(&sd_bus_call_method) call_method = nullptr;
    decltype(&sd_bus_message_read) message_read = nullptr;
    decltype(&sd_bus_message_unref) message_unref = nullptr;
    decltype(&sd_bus_error_free) error_free = nullptr;
    decltype(&sd_bus_get_fd) get_fd = nullptr;
    decltype(&sd_bus_get_events) get_events = nullptr;
    decltype(&sd_bus_get_timeout) get_timeout = nullptr;
    decltype(&sd_bus_process) process = nullptr;
    decltype(&sd_bus_slot_unref) slot_unref = nullptr;
    decltype(&sd_bus_flush_close_unref) flush_close_unref = nullptr;
};

template <class F> bool bind(void* library, const char* name, F& f) {
    f = reinterpret_cast<F>(::dlsym(library, name));
    return f != nullptr;
}

// Loaded once and kept for the process's life; nullptr and why when it cannot be.
const SdBus* load_sd_bus(std::string& why) {
    static SdBus sd;
    static std::string problem;
    static const bool loaded = [] {
        void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* e = ::dlerror();
            problem = e ? e : "libsystemd.so.0 not found";
            return false;
        }
        const bool all =
            bind(library, "sd_bus_open_system", sd.open_system) &&
            bind(library, "sd_bus_set_method_call_timeout", sd.set_method_call_timeout) &&
            bind(library, "sd_bus_match_signal", sd.match_signal) &&
            bind(library, "sd_bus_call_method", sd.call_method) &&
            bind(library, "sd_bus_message_read", sd.message_read) &&
            bind(library, "sd_bus_message_unref", sd.message_unref) &&
            bind(library, "sd_bus_error_free", sd.error_free) &&
            bind(library, "sd_bus_get_fd", sd.get_fd) &&
            bind(library, "sd_bus_get_events", sd.get_events) &&
            bind(library, "sd_bus_get_timeout", sd.get_timeout) &&
            bind(library, "sd_bus_process", sd.process) &&
            bind(library, "sd_bus_slot_unref", sd.slot_unref) &&
            bind(library, "sd_bus_flush_close_unref", sd.flush_close_unref);
        if (!all)
            problem = "libsystemd.so.0 lacks sd-bus's calls";
        return all;
    }();
    if (!loaded)
        why = problem;
    return loaded ? &sd : nullptr;
}

class LogindResume final : public profile::ResumeEvents {
  public:
    LogindResume(const SdBus& sd, sd_bus* bus) : sd_(sd), bus_(bus) {}
    ~LogindResume() override {
        sd_.slot_unref(slot_);
        sd_.flush_close_unref(bus_);
    }
    LogindResume(const LogindResume&) = delete;
    LogindResume& operator=(const LogindResume&) = delete;

    // 0, or why the signal cannot be listened to.
    int listen() {
        return sd_.match_signal(bus_, &slot_, kLogind, "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "PrepareForSleep",
                                &LogindResume::on_signal, this);
    }

    bool logind_there() {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int has = 0;
        if (sd_.call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                            kLogind) >= 0)
            sd_.message_read(reply, "b", &has);
        sd_.message_unref(reply);
        sd_.error_free(&error);
        return has != 0;
    }

    std::optional<pollfd> poll_fd() const override {
        if (!bus_)
            return std::nullopt;
        const int fd = sd_.get_fd(bus_);
        const int events = sd_.get_events(bus_);
        if (fd < 0 || events < 0)
            return std::nullopt;
        return pollfd{fd, static_cast<short>(events), 0};
    }

    std::optional<std::chrono::steady_clock::time_point> due() const override {
        uint64_t usec = 0;
        if (!bus_ || sd_.get_timeout(bus_, &usec) < 0 || usec == UINT64_MAX)
            return std::nullopt;
        // sd-bus's times are CLOCK_MONOTONIC's, as steady_clock's are.
        return std::chrono::steady_clock::time_point(std::chrono::microseconds(usec));
    }

    bool take(std::vector<std::string>& lines) override {
        if (!bus_)
            return false;
        for (;;) {
            const int r = sd_.process(bus_, nullptr);
            if (r == 0)
                break;
            if (r < 0) {
                lines.push_back(std::string("the system bus went away (") + base::error_text(r) +
                                "): a resume from suspend is no longer heard");
                sd_.slot_unref(slot_);
                slot_ = nullptr;
                sd_.flush_close_unref(bus_);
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
        auto& me = *static_cast<LogindResume*>(self);
        int start = 0;
        if (me.sd_.message_read(m, "b", &start) >= 0 && !start)
            me.resumed_ = true;
        return 0;
    }

    const SdBus& sd_;
    sd_bus* bus_;
    sd_bus_slot* slot_ = nullptr;
    bool resumed_ = false;
};

} // namespace

std::unique_ptr<profile::ResumeEvents> listen_for_resume(std::string& why) {
    why.clear();
    std::string missing;
    const SdBus* sd = load_sd_bus(missing);
    if (!sd) {
        why = std::string(kNotHeard) + "no sd-bus (" + missing + ")";
        return nullptr;
    }
    sd_bus* bus = nullptr;
    if (const int r = sd->open_system(&bus); r < 0) {
        why = std::string(kNotHeard) + "no system bus (" + base::error_text(r) + ")";
        return nullptr;
    }
    sd->set_method_call_timeout(bus, kCallTimeoutUsec);
    auto resume = std::make_unique<LogindResume>(*sd, bus);
    if (const int r = resume->listen(); r < 0) {
        why = std::string(kNotHeard) + "the system bus refused to pass logind's signals (" +
              base::error_text(r) + ")";
        return nullptr;
    }
    if (!resume->logind_there())
        why = std::string(kNotHeard) + "no logind on the system bus (heard once it comes)";
    return resume;
}

} // namespace tonewell::app
