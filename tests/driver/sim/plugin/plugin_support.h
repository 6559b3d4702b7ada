#pragma once

// ALSA programs that no one here wrote, run on the test's simulated card the way a user
// runs them: in a terminal.  A TerminalProgram is a detached tmux session on a tmux
// server of the test's own (its socket in the test's folder), which alsamixer needs
// for its screen and which keeps amixer's output line by line, as it is to a user.
// The server is ended by the destructor, also when a test fails half way.

#include "tests/support/alsa_support.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tonewell::test {

#ifndef TONEWELL_TMUX
#define TONEWELL_TMUX ""
#endif
#ifndef TONEWELL_ALSAMIXER
#define TONEWELL_ALSAMIXER ""
#endif

inline std::string tmux_path() {
    return setting("TONEWELL_TMUX", TONEWELL_TMUX);
}
inline std::string alsamixer_path() {
    return setting("TONEWELL_ALSAMIXER", TONEWELL_ALSAMIXER);
}

// argv that runs `program` with the test's ALSA setup, through env(1), so that it does
// not depend on what the tmux server's environment holds.
inline std::vector<std::string> with_alsa_setup(const TempDir& dir,
                                                std::vector<std::string> program) {
    std::vector<std::string> argv = {"/usr/bin/env"};
    const ProcessOptions o = alsa_client_options(dir);
    for (const std::string& name : o.unset_env) {
        argv.push_back("-u");
        argv.push_back(name);
    }
    for (const auto& [name, value] : o.env)
        argv.push_back(name + "=" + value);
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
}

class TerminalProgram {
  public:
    TerminalProgram(const TempDir& dir, const std::vector<std::string>& argv)
        : socket_(dir.file("tmux.sock")) {
        std::vector<std::string> start = {tmux_path(), "-S",          socket_, "-f",
                                          "/dev/null", "new-session", "-d",    "-x",
                                          "160",       "-y",          "40"};
        start.insert(start.end(), argv.begin(), argv.end());
        started_ = run_process(start, options()).status == 0;
    }
    ~TerminalProgram() { run_process({tmux_path(), "-S", socket_, "kill-server"}, options()); }
    TerminalProgram(const TerminalProgram&) = delete;
    TerminalProgram& operator=(const TerminalProgram&) = delete;

    bool started() const { return started_; }

    // The terminal's text as it stands; empty once the program has ended.
    std::string screen() const {
        ProcessResult r =
            run_process({tmux_path(), "-S", socket_, "capture-pane", "-p"}, options());
        return r.status == 0 ? r.out : std::string();
    }

    // The first screen that `good` accepts, or nullopt at the deadline.
    std::optional<std::string> wait_for(const std::function<bool(const std::string&)>& good,
                                        std::chrono::milliseconds timeout) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::string text = screen();
            if (good(text))
                return text;
            if (std::chrono::steady_clock::now() > end)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

  private:
    static ProcessOptions options() {
        ProcessOptions o;
        o.unset_env = {"TMUX"};
        o.timeout_ms = 10000;
        return o;
    }
    std::string socket_;
    bool started_ = false;
};

} // namespace tonewell::test
