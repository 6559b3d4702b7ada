// The program itself on a real X server with the simulated card: real X input on the
// panel, and the card's journal as the witness of what it wrote.

#include "tests/window/x_session.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tonewell::test {
namespace {

using namespace std::chrono_literals;

struct Write {
    int id, channel, value, result;
};

// In a sanitizer build, the leaks of the desktop libraries are not the panel's.
std::string lsan_options() {
    const char* outer = std::getenv("LSAN_OPTIONS");
    std::string options = outer && *outer ? std::string(outer) + ":" : "";
    return options + "suppressions=" TONEWELL_SOURCE_DIR "/tests/window/lsan.supp";
}

class XWindow : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(x.ok()) << "Xvfb did not start";
        ::mkdir(dir.file("run").c_str(), 0700);
        env = {{"TONEWELL_DRIVER", "sim"},
               {"TONEWELL_SIM_CARD", dir.file("card")},
               {"XDG_RUNTIME_DIR", dir.file("run")},
               {"LSAN_OPTIONS", lsan_options()}};
    }

    ProcessResult card(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {bin_path("tonewell-card")};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions o;
        o.env = env;
        return run_process(argv, o);
    }

    std::vector<Write> journal() {
        std::vector<Write> writes;
        std::istringstream lines(card({"log"}).out);
        for (std::string line; std::getline(lines, line);) {
            unsigned long long seq = 0;
            Write w{};
            if (std::sscanf(line.c_str(), "%llu %d %d %d %d", &seq, &w.id, &w.channel, &w.value,
                            &w.result) == 5)
                writes.push_back(w);
        }
        return writes;
    }

    std::vector<Write> writes_of(int id) {
        std::vector<Write> out;
        for (const Write& w : journal())
            if (w.id == id)
                out.push_back(w);
        return out;
    }

    // Starts the panel and waits until it is mapped.
    void open_panel() {
        panel = std::make_unique<Background>(std::vector<std::string>{bin_path("tonewell")},
                                             x.options(env), dir.path(), "tonewell");
        window = x.wait_for_window("Tonewell", 30s);
        ASSERT_TRUE(window) << "no window; stderr: " << panel->err();
        auto g = x.geometry(*window);
        ASSERT_TRUE(g);
        frame = *g;
        client_x = frame.x;
        client_y = frame.y + frame.height - 265; // the client area lies below the menu bar
    }

    // A point of the client area, on the screen.
    std::string sx(int x_in_client) { return std::to_string(client_x + x_in_client); }
    std::string sy(int y_in_client) { return std::to_string(client_y + y_in_client); }

    TempDir dir;
    XSession x{dir};
    std::map<std::string, std::string> env;
    std::unique_ptr<Background> panel;
    std::optional<std::string> window;
    XSession::Geometry frame;
    int client_x = 0, client_y = 0;
};

TEST_F(XWindow, OpensAtItsPlaceAndWritesWhatTheMouseDoes) {
    // Master off and at 0 whatever shows first; then the journal starts empty.
    ASSERT_EQ(card({"set", "15", "0", "0"}).status, 0);
    ASSERT_EQ(card({"set", "14", "0", "0"}).status, 0);
    ASSERT_EQ(card({"log", "--clear"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(open_panel());

    // The frame's lower-left corner 552, 403 from the screen's lower-left corner.
    EXPECT_EQ(frame.width, 492);
    EXPECT_EQ(frame.x, 552);
    EXPECT_EQ(x.screen_height() - (frame.y + frame.height), 403);

    // The master switch: CheckBox1 at 8, 213 in "Master" (210, 0).
    ASSERT_EQ(
        x.xdotool({"mousemove", "--sync", sx(210 + 8 + 7), sy(213 + 10), "click", "1"}).status, 0);
    EXPECT_TRUE(eventually([&] {
        for (const Write& w : writes_of(15))
            if (w.channel == 0 && w.value == 1 && w.result == 0)
                return true;
        return false;
    })) << "no write of id 15; stderr: "
        << panel->err();

    // Drag TrackBar1 (6, 11, 21 x 200 in "Master") from its bottom up to the middle.
    const std::string thumb_x = sx(210 + 6 + 10);
    ASSERT_EQ(x.xdotool({"mousemove", "--sync", thumb_x, sy(11 + 200 - 5), "mousedown", "1",
                         "mousemove", "--sync", thumb_x, sy(150), "mousemove", "--sync", thumb_x,
                         sy(111), "mouseup", "1"})
                  .status,
              0);
    std::vector<Write> master;
    EXPECT_TRUE(eventually([&] {
        master = writes_of(14);
        return master.size() >= 2 && master.back().value > 20 &&
               master.back().value == master[master.size() - 2].value;
    })) << "master writes: "
        << master.size();
    for (const Write& w : master)
        EXPECT_EQ(w.result, 0);
    if (!master.empty()) {
        EXPECT_EQ(card({"get", "14", "0"}).out, std::to_string(master.back().value) + "\n");
    }

    // Alt+X, with the panel holding the keyboard focus, ends the program normally.
    ASSERT_EQ(x.xdotool({"windowfocus", "--sync", *window, "key", "alt+x"}).status, 0);
    EXPECT_EQ(panel->wait_exit(30s), std::optional<int>(0)) << panel->err();
}

} // namespace
} // namespace tonewell::test
