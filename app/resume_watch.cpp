#include "app/resume_watch.h"

#include "base/sd_bus.h"
#include "base/text.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace tonewell::app {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kNotHeard = "a resume from suspend is not heard: ";
// A bus that does not answer the connection and the match, or a call, is given this long
// (sd-bus's own defaults are 90 s and 25 s).
constexpr uint64_t kAnswerUsec = 2'000'000;

using base::SdBus;

// The listener, driven by the keeper's poll: nothing here waits for the bus.  The
// connection, the match on logind's signal and the look for logind are asked at once
// and answered as the bus answers, each answer taken in take(); a bus that has not
// answered the match within kAnswerUsec (one that accepts and then says nothing: a
// stopped dbus-daemon) is said once and let go, so neither the apply nor the stop ever
// waits on it.  sd-bus's own wait for a silent bus is 90 s.
class LogindResume final : public profile::ResumeEvents {
  public:
    LogindResume(const SdBus& sd, sd_bus* bus)
        : sd_(sd), bus_(bus),
          answer_by_(std::chrono::steady_clock::now() + std::chrono::microseconds(kAnswerUsec)) {}
    ~LogindResume() override { let_go(); }
    LogindResume(const LogindResume&) = delete;
    LogindResume& operator=(const LogindResume&) = delete;

    // 0, or why the signal cannot be asked for.
    int listen() {
        return sd_.match_signal_async(bus_, &slot_, kLogind, "/org/freedesktop/login1",
                                      "org.freedesktop.login1.Manager", "PrepareForSleep",
                                      &LogindResume::on_signal, &LogindResume::on_match, this);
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
        if (!bus_)
            return std::nullopt;
        std::optional<std::chrono::steady_clock::time_point> at;
        if (!answered_)
            at = answer_by_;
        uint64_t usec = 0;
        if (sd_.get_timeout(bus_, &usec) >= 0 && usec != UINT64_MAX) {
            // sd-bus's times are CLOCK_MONOTONIC's, as steady_clock's are.
            const std::chrono::steady_clock::time_point bus_at{std::chrono::microseconds(usec)};
            at = at ? std::min(*at, bus_at) : bus_at;
        }
        return at;
    }

    bool take(std::vector<std::string>& lines) override {
        while (bus_) {
            const int r = sd_.process(bus_, nullptr);
            if (r == 0)
                break;
            if (r < 0) {
                lines.push_back(answered_ ? std::string("the system bus went away (") +
                                                base::error_text(r) +
                                                "): a resume from suspend is no longer heard"
                                          : std::string(kNotHeard) +
                                                "the system bus closed the "
                                                "connection (" +
                                                base::error_text(r) + ")");
                let_go();
            }
        }
        if (bus_ && !answered_ && std::chrono::steady_clock::now() >= answer_by_) {
            lines.push_back(std::string(kNotHeard) + "the system bus does not answer (nothing in " +
                            std::to_string(kAnswerUsec / 1'000'000) + " s)");
            let_go();
        }
        for (std::string& line : said_)
            lines.push_back(std::move(line));
        said_.clear();
        if (refused_)
            let_go();
        const bool resumed = resumed_;
        resumed_ = false;
        return resumed;
    }

  private:
    static int on_signal(sd_bus_message* m, void* self, sd_bus_error*) {
        auto& me = *static_cast<LogindResume*>(self);
        // PrepareForSleep(b): false once the machine woke up.  Any other shape is not it.
        int start = 0;
        if (me.sd_.message_has_signature(m, "b") > 0 && me.sd_.message_read(m, "b", &start) >= 0 &&
            !start)
            me.resumed_ = true;
        return 0;
    }

    // The bus's answer to the match: in place (then: is logind there?), or refused.
    static int on_match(sd_bus_message* m, void* self, sd_bus_error*) {
        auto& me = *static_cast<LogindResume*>(self);
        me.answered_ = true;
        if (me.sd_.message_is_method_error(m, nullptr) > 0) {
            me.said_.push_back(std::string(kNotHeard) +
                               "the system bus refused to pass logind's signals (" +
                               base::error_text(me.sd_.message_get_errno(m)) + ")");
            me.refused_ = true;
            return 0;
        }
        if (me.sd_.call_method_async(me.bus_, nullptr, "org.freedesktop.DBus",
                                     "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "NameHasOwner", &LogindResume::on_owner, self, "s",
                                     kLogind) < 0)
            return 0;
        return 0;
    }

    static int on_owner(sd_bus_message* m, void* self, sd_bus_error*) {
        auto& me = *static_cast<LogindResume*>(self);
        int has = 0;
        // No answer (the bus stopped answering since) tells nothing: the match is there.
        if (me.sd_.message_is_method_error(m, nullptr) <= 0 &&
            me.sd_.message_read(m, "b", &has) >= 0 && !has)
            me.said_.push_back(std::string(kNotHeard) +
                               "no logind on the system bus (heard once it comes)");
        return 0;
    }

    // The connection closed, never flushed: a bus that does not answer would hold a
    // flush for sd-bus's 90 s.
    void let_go() {
        if (slot_)
            sd_.slot_unref(std::exchange(slot_, nullptr));
        if (bus_)
            sd_.close_unref(std::exchange(bus_, nullptr));
    }

    const SdBus& sd_;
    sd_bus* bus_;
    sd_bus_slot* slot_ = nullptr;
    const std::chrono::steady_clock::time_point answer_by_;
    bool answered_ = false; // the bus answered the match
    bool refused_ = false;  // with an error
    bool resumed_ = false;
    std::vector<std::string> said_; // the answers' lines, for the next take()
};

} // namespace

std::unique_ptr<profile::ResumeEvents> listen_for_resume(std::string& why) {
    why.clear();
    std::string missing;
    const SdBus* sd = base::load_sd_bus(missing);
    if (!sd) {
        why = std::string(kNotHeard) + "no sd-bus (" + missing + ")";
        return nullptr;
    }
    sd_bus* bus = nullptr;
    if (const int r = sd->open_system(&bus); r < 0) {
        why = std::string(kNotHeard) + "no system bus (" + base::error_text(r) + ")";
        return nullptr;
    }
    sd->set_method_call_timeout(bus, kAnswerUsec);
    auto resume = std::make_unique<LogindResume>(*sd, bus);
    if (const int r = resume->listen(); r < 0) {
        why = std::string(kNotHeard) + "the system bus refused to pass logind's signals (" +
              base::error_text(r) + ")";
        return nullptr;
    }
    return resume;
}

} // namespace tonewell::app
