#pragma once

// A real PipeWire of the test's own: dbus-daemon, pipewire, wireplumber and
// pipewire-pulse, headless, in a private runtime folder and HOME, with a null sink
// `nullsink` and a null source `nullmic` as the defaults.  The `pipewire` and `pulse`
// ALSA control devices of a process with env() reach it.  Readiness is polled
// (`pactl info`, the defaults), never slept for.  Every process is ended by its id by
// the destructor, also when a test fails half way; a stopped one is continued first.
// Each is also started under `setpriv --pdeathsig KILL`, so that a test that dies
// (a sanitizer's abort, a timeout's kill) takes its servers with it.
//
//   PipewireSession pw;
//   if (!pw.missing().empty()) GTEST_SKIP() << pw.missing();
//   ASSERT_TRUE(pw.start()) << pw.error();

#include "tests/support/x_session.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace tonewell::test {

class PipewireSession {
  public:
    PipewireSession() {
        ::mkdir(dir_.file("run").c_str(), 0700);
        ::mkdir(dir_.file("home").c_str(), 0700);
        env_ = {{"XDG_RUNTIME_DIR", dir_.file("run")},
                {"HOME", dir_.file("home")},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.file("run/bus")},
                {"PIPEWIRE_RUNTIME_DIR", dir_.file("run")},
                {"PULSE_RUNTIME_PATH", dir_.file("run/pulse")}};
    }
    ~PipewireSession() { end_all(); }
    PipewireSession(const PipewireSession&) = delete;
    PipewireSession& operator=(const PipewireSession&) = delete;

    // Empty when everything a session needs is installed, else a line that says what
    // is not (for GTEST_SKIP).
    static std::string missing() {
        std::string lacking;
        for (const char* program :
             {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse", "pactl", "pw-cli"})
            if (!on_path(program))
                lacking += std::string(lacking.empty() ? "" : ", ") + program;
        if (lacking.empty())
            return {};
        return "no real PipeWire here (" + lacking +
               " not installed; scripts/deps installs pipewire pipewire-bin pipewire-pulse "
               "pipewire-alsa wireplumber libasound2-plugins pulseaudio-utils dbus)";
    }

    // What a process needs to reach this session (on top of the test's environment).
    const std::map<std::string, std::string>& env() const { return env_; }
    std::vector<std::string> unset_env() const { return {"PULSE_SERVER", "PIPEWIRE_REMOTE"}; }
    // The same for this process, before its first ALSA call to the servers.
    void use_here() const {
        for (const auto& [k, v] : env_)
            ::setenv(k.c_str(), v.c_str(), 1);
        for (const auto& k : unset_env())
            ::unsetenv(k.c_str());
    }

    const std::string& error() const { return error_; }
    const TempDir& dir() const { return dir_; }

    bool start() {
        if (!bus_.running()) {
            bus_.start(tied({"dbus-daemon", "--session",
                             "--address=" + env_.at("DBUS_SESSION_BUS_ADDRESS"), "--nofork",
                             "--nopidfile"}),
                       options("dbus"));
            if (!wait_until([&] { return exists(dir_.file("run/bus")); }))
                return fail("dbus-daemon did not start");
        }
        return start_servers();
    }

    // Sends sig to the servers the ALSA devices talk to: pipewire and pipewire-pulse
    // (SIGSTOP: a hung server; SIGCONT; SIGKILL: a dead one).
    void signal_servers(int sig) {
        for (Child* c : {&pipewire_, &pulse_})
            if (c->pid() > 0)
                ::kill(c->pid(), sig);
        stopped_ = sig == SIGSTOP || (stopped_ && sig != SIGCONT && sig != SIGKILL);
    }

    // Ends the servers (as they are, stopped or dead) and starts them again, with the
    // null sink and source made anew.
    bool restart() {
        stop_servers();
        return start_servers();
    }

    ProcessResult pactl(const std::vector<std::string>& args, int timeout_ms = 10000) const {
        return tool("pactl", args, timeout_ms);
    }
    ProcessResult tool(const std::string& program, const std::vector<std::string>& args,
                       int timeout_ms = 10000) const {
        std::vector<std::string> argv = {which(program)};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions o;
        o.env = env_;
        o.unset_env = unset_env();
        o.timeout_ms = timeout_ms;
        return run_process(argv, o);
    }

    // The raw levels of `pactl get-sink-volume NAME` (or get-source-volume), channel by
    // channel: "front-left: 45875 /  70% / ..." gives 45875.
    std::vector<int64_t> levels(const char* what, const char* name) const {
        const std::string out = pactl({what, name}).out;
        std::vector<int64_t> v;
        for (std::size_t at = out.find(": "); at != std::string::npos;
             at = out.find(": ", at + 1)) {
            std::size_t end = at + 2;
            while (end < out.size() && out[end] >= '0' && out[end] <= '9')
                ++end;
            if (end > at + 2 && out.compare(end, 2, " /") == 0)
                v.push_back(std::stoll(out.substr(at + 2, end - at - 2)));
        }
        return v;
    }

    pid_t pipewire_pid() const { return pipewire_.pid(); }
    pid_t pulse_pid() const { return pulse_.pid(); }

    // The servers' logs so far, for a failure message.
    std::string logs() const {
        std::string out;
        for (const char* name : {"pipewire", "wireplumber", "pipewire-pulse"}) {
            std::string text = read_text(dir_.file(std::string(name) + ".log"));
            if (text.size() > 2000)
                text = "..." + text.substr(text.size() - 2000);
            out += "--- " + std::string(name) + ":\n" + text;
        }
        return out;
    }

  private:
    static bool exists(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }
    static std::string which(const std::string& program) {
        const char* path = std::getenv("PATH");
        std::string dirs = path && *path ? path : "/usr/bin:/bin";
        for (std::size_t at = 0; at <= dirs.size();) {
            std::size_t end = dirs.find(':', at);
            if (end == std::string::npos)
                end = dirs.size();
            const std::string candidate = dirs.substr(at, end - at) + "/" + program;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
            at = end + 1;
        }
        return program;
    }
    static bool on_path(const std::string& program) { return which(program) != program; }

    template <class Done>
    static bool wait_until(Done done,
                           std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        const auto until = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // A daemon that ends with this process, whatever way it ends.
    static std::vector<std::string> tied(std::vector<std::string> argv) {
        if (on_path("setpriv"))
            argv.insert(argv.begin(), {"setpriv", "--pdeathsig", "KILL"});
        return argv;
    }

    ChildOptions options(const std::string& name) const {
        ChildOptions o;
        o.env = env_;
        o.unset_env = unset_env();
        o.stdout_path = dir_.file(name + ".log");
        o.stderr_path = dir_.file(name + ".log");
        return o;
    }

    bool fail(const std::string& what) {
        error_ = what + "\n" + logs();
        return false;
    }

    bool start_servers() {
        ::unlink(dir_.file("run/pipewire-0").c_str());
        ::unlink(dir_.file("run/pulse/native").c_str());
        pipewire_.start(tied({"pipewire"}), options("pipewire"));
        if (!wait_until([&] { return exists(dir_.file("run/pipewire-0")); }))
            return fail("pipewire did not start");
        wireplumber_.start(tied({"wireplumber"}), options("wireplumber"));
        pulse_.start(tied({"pipewire-pulse"}), options("pipewire-pulse"));
        // pactl before the server's socket exists would make the server's folder first,
        // and a server that finds it half made gives up.
        if (!wait_until([&] { return exists(dir_.file("run/pulse/native")); }))
            return fail("pipewire-pulse did not make its socket");
        if (!wait_until([&] { return pactl({"info"}, 2000).status == 0; }))
            return fail("pipewire-pulse did not answer `pactl info`");
        if (const auto r = pactl({"load-module", "module-null-sink", "sink_name=nullsink"});
            r.status != 0)
            return fail("no null sink: " + r.err);
        if (const auto r = tool("pw-cli", {"create-node", "adapter",
                                           "{ factory.name=support.null-audio-sink "
                                           "node.name=nullmic media.class=Audio/Source "
                                           "object.linger=true audio.position=[FL FR] }"});
            r.status != 0)
            return fail("no null source: " + r.err);
        // The source shows up in the pulse server a moment after pw-cli returns.
        if (!wait_until([&] {
                return pactl({"set-default-sink", "nullsink"}).status == 0 &&
                       pactl({"set-default-source", "nullmic"}).status == 0;
            }))
            return fail("the null sink and source did not become the defaults");
        if (!wait_until([&] {
                const std::string info = pactl({"info"}).out;
                return info.find("Default Sink: nullsink") != std::string::npos &&
                       info.find("Default Source: nullmic") != std::string::npos;
            }))
            return fail("`pactl info` does not show the defaults");
        stopped_ = false;
        return true;
    }

    void stop_servers() {
        if (stopped_)
            signal_servers(SIGCONT);
        for (Child* c : {&pulse_, &wireplumber_, &pipewire_})
            c->stop(std::chrono::milliseconds(2000));
        stopped_ = false;
    }

    void end_all() {
        stop_servers();
        bus_.stop(std::chrono::milliseconds(2000));
    }

    TempDir dir_;
    std::map<std::string, std::string> env_;
    std::string error_;
    Child bus_, pipewire_, wireplumber_, pulse_;
    bool stopped_ = false;
};

} // namespace tonewell::test
