// Which mode loads what, and the window mode without a display.

#include "tests/support/run_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace tonewell::test {
namespace {

const std::vector<std::string> kNoDisplay = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

std::string write_profile(const TempDir& dir) {
    const std::string path = dir.file("loud.twf");
    std::string bytes = "TWF\x1b";
    bytes.resize(33, '\0');
    bytes[19] = 40; // Master level
    bytes[20] = 1;  // Master on
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

ProcessOptions on_sim_card(const TempDir& dir) {
    ::mkdir(dir.file("run").c_str(), 0700);
    ProcessOptions o;
    o.env = {{"TONEWELL_DRIVER", "sim"},
             {"TONEWELL_SIM_CARD", dir.file("card")},
             {"XDG_RUNTIME_DIR", dir.file("run")}};
    o.unset_env = kNoDisplay;
    return o;
}

int count_lines(const std::string& text) {
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// A display number with no server behind it.
std::string unused_display() {
    for (int n = 4000; n < 4100; ++n) {
        struct stat st {};
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (::stat(socket.c_str(), &st) != 0 && ::stat(lock.c_str(), &st) != 0)
            return ":" + std::to_string(n);
    }
    return ":4099";
}

TEST(WindowMode, WithoutAnyDisplaySaysSoInOneLineAndExits1) {
    TempDir dir;
    const ProcessResult r = run_process({bin_path("tonewell")}, on_sim_card(dir));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tonewell: no display: DISPLAY and WAYLAND_DISPLAY are not set\n");
    EXPECT_EQ(r.out, "");
}

TEST(WindowMode, WithAnUnreachableDisplaySaysSoInOneLineAndExits1) {
    TempDir dir;
    ProcessOptions o = on_sim_card(dir);
    const std::string display = unused_display();
    o.env["DISPLAY"] = display;
    o.unset_env = {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    const ProcessResult r = run_process({bin_path("tonewell")}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tonewell: no display: cannot open X display '" + display + "'\n");

    o.env["WAYLAND_DISPLAY"] = "wayland-tonewell-none";
    const ProcessResult both = run_process({bin_path("tonewell")}, o);
    EXPECT_EQ(both.status, 1);
    EXPECT_TRUE(both.err.starts_with("tonewell: no display: ")) << both.err;
    EXPECT_EQ(count_lines(both.err), 1) << both.err;
}

// The loader's own trace names every library mapped, the window module's included.
// The window mode's start (stopped early by the missing display) shows the trace does
// see Qt when it is loaded.
TEST(WindowMode, ApplyingAProfileMapsNoQtLibraryWhileTheWindowModeDoes) {
    TempDir dir;
    const std::string profile = write_profile(dir);
    ProcessOptions o = on_sim_card(dir);
    o.env["LD_DEBUG"] = "libs";

    const ProcessResult apply = run_process({bin_path("tonewell"), profile}, o);
    EXPECT_EQ(apply.status, 0) << apply.err;
    EXPECT_NE(apply.err.find("calling init"), std::string::npos) << "no loader trace";
    EXPECT_EQ(apply.err.find("libQt6"), std::string::npos);
    EXPECT_EQ(apply.err.find("tonewell-window"), std::string::npos);

    const ProcessResult window = run_process({bin_path("tonewell")}, o);
    EXPECT_EQ(window.status, 1);
    EXPECT_NE(window.err.find("tonewell-window.so"), std::string::npos);
    EXPECT_NE(window.err.find("libQt6Widgets"), std::string::npos);

    const ProcessResult card =
        run_process({bin_path("tonewell-card"), "get", "14", "0"}, on_sim_card(dir));
    EXPECT_EQ(card.out, "40\n");
}

} // namespace
} // namespace tonewell::test
