#pragma once

// A real X server for one test: a private Xvfb on a free display, the programs started
// on it, and real input through XTEST (xdotool).  Everything started is killed and
// waited for when the test ends, also when it fails.

#include "tests/support/run_process.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tonewell::test {

// A program running in the background; its output goes to files in `log_dir`.
class Background {
  public:
    // `fd3`, when given, is handed to the program as its fd 3 (Xvfb -displayfd 3).
    Background(const std::vector<std::string>& argv, const ProcessOptions& options,
               const std::string& log_dir, const std::string& log_name, int fd3 = -1);
    ~Background(); // SIGTERM, then SIGKILL after a grace period, then wait
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // The exit status (or 128 + signal) once it ended within `timeout`, else nothing.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    std::string err() const; // what it wrote to stderr so far

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string err_path_;
};

class XSession {
  public:
    explicit XSession(const TempDir& dir, const std::string& screen = "1280x1024x24");
    ~XSession() = default;

    bool ok() const { return !display_.empty(); }
    const std::string& display() const { return display_; }
    int screen_width() const { return width_; }
    int screen_height() const { return height_; }

    // Options for a program run on this display: DISPLAY set, other displays unset.
    ProcessOptions options(std::map<std::string, std::string> env = {}) const;

    // xdotool with these arguments; its output.
    ProcessResult xdotool(const std::vector<std::string>& args) const;

    // The first visible window whose title is exactly `title`, polled until `timeout`.
    std::optional<std::string> wait_for_window(const std::string& title,
                                               std::chrono::milliseconds timeout) const;

    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    std::optional<Geometry> geometry(const std::string& window) const;

  private:
    std::unique_ptr<Background> server_;
    std::string display_;
    int width_ = 0, height_ = 0;
};

// Polls `done` until it holds or `timeout` passes; gives whether it held.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

} // namespace tonewell::test
