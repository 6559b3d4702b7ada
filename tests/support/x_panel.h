#pragma once

// The program itself on a private Xvfb with a simulated card of the test's own,
// driven by real X input (xdotool).  What the card holds and what the panel wrote are
// read with tonewell-card (its journal is the witness); the panel's passes are counted
// from outside (panel_passes.h).  HOME is the test's folder, whose .asoundrc names the
// card's plugin as the ALSA device "tonewell" (alsa_support.h), so the panel reads
// no one's settings and remembers its card there.  Everything started here ends with
// the test.

#include "tests/support/alsa_support.h"
#include "tests/support/card_journal.h"
#include "tests/support/lsan_options.h"
#include "tests/support/panel_passes.h"
#include "tests/support/x_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tonewell::test {

// What a panel started in `dir` is given: the card in dir, its runtime folder there, no
// session bus (no_session_bus), and LeakSanitizer's view of it.  On TONEWELL_DRIVER=sim
// unless the test says else.
inline std::map<std::string, std::string> panel_env(const TempDir& dir) {
    ::mkdir(dir.file("run").c_str(), 0700);
    return {{"TONEWELL_DRIVER", "sim"},
            {"TONEWELL_SIM_CARD", dir.file("card")},
            {"XDG_RUNTIME_DIR", dir.file("run")},
            {"DBUS_SESSION_BUS_ADDRESS", no_session_bus(dir)},
            {"LSAN_OPTIONS", lsan_options()}};
}

class XPanelTest : public ::testing::Test {
  protected:
    // How the panel reaches the card: straight (TONEWELL_DRIVER=sim), or as the ALSA
    // device the card menu or the command line names (no TONEWELL_DRIVER).
    enum class Reach { Sim, Alsa };

    void SetUp() override {
        ASSERT_TRUE(x.ok()) << "Xvfb did not start";
        write_file(dir.file(".asoundrc"), asoundrc_text());
    }

    // tonewell-card on the card.
    ProcessResult card(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {bin_path("tonewell-card")};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions o = alsa_options(dir);
        o.env["TONEWELL_DRIVER"] = "sim";
        return run_process(argv, o);
    }
    // One channel as tonewell-card prints it ("52\n").
    std::string get(int id, int channel) {
        return card({"get", std::to_string(id), std::to_string(channel)}).out;
    }
    bool card_is(int id, int channel, int value) {
        return get(id, channel) == std::to_string(value) + "\n";
    }
    std::vector<JournalWrite> journal() { return parse_card_log(card({"log"}).out); }
    std::vector<JournalWrite> writes_of(int id) {
        std::vector<JournalWrite> out;
        for (const JournalWrite& w : journal())
            if (w.id == id)
                out.push_back(w);
        return out;
    }
    // The journal's writes of `value` that went through.
    int count_writes(int id, int channel, int value) {
        int n = 0;
        for (const JournalWrite& w : journal())
            n += w.id == id && w.channel == channel && w.value == value && w.result == 0;
        return n;
    }

    // Starts the panel (its output in tonewell<N>.err) and waits until it is mapped.
    void open_panel(std::vector<std::string> args = {},
                    const std::map<std::string, std::string>& extra = {}) {
        std::map<std::string, std::string> env = panel_env(dir);
        for (const auto& [k, v] : alsa_options(dir).env)
            env[k] = v;
        if (reach == Reach::Alsa)
            env.erase("TONEWELL_DRIVER");
        for (const auto& [k, v] : extra)
            env[k] = v;
        ChildOptions o = x.background(dir.file("tonewell" + std::to_string(++starts)), env);
        for (const char* name :
             {"TONEWELL_DRIVER", "TONEWELL_ALSA_DEVICE", "XDG_CONFIG_HOME", "ALSA_CONFIG_PATH"})
            if (!env.count(name))
                o.unset_env.push_back(name);
        args.insert(args.begin(), bin_path("tonewell"));
        panel = std::make_unique<Child>(args, o);
        window = x.wait_for_window("Tonewell", std::chrono::seconds(60));
        ASSERT_TRUE(window) << "no window; stderr: " << panel->err()
                            << (panel->running() ? "(still running) " : "(ended) ")
                            << PanelPasses(panel->pid()).threads();
        auto g = x.geometry(*window);
        ASSERT_TRUE(g);
        frame = *g;
        client_x = frame.x;
        client_y = frame.y + frame.height - 265; // the client area lies below the menu bar
    }

    // The open panel's passes.
    PanelPasses passes() const { return PanelPasses(panel ? panel->pid() : -1); }

    // A click at a point of the client area (top-left based, as the form gives it).
    void click(int cx, int cy) {
        ASSERT_EQ(x.xdotool({"mousemove", "--sync", sx(cx), sy(cy), "click", "1"}).status, 0);
    }
    // A point of the client area, on the screen.
    std::string sx(int x_in_client) const { return std::to_string(client_x + x_in_client); }
    std::string sy(int y_in_client) const { return std::to_string(client_y + y_in_client); }

    // Keys pressed with the panel holding the keyboard focus.
    void keys(const std::vector<std::string>& keys) {
        std::vector<std::string> args = {"windowfocus", "--sync", *window, "key"};
        args.insert(args.end(), keys.begin(), keys.end());
        ASSERT_EQ(x.xdotool(args).status, 0);
    }

    // `key` opens the dialog titled `title`; a name is typed and confirmed.  The key is
    // pressed again if the panel took it before it saw its focus come back, and the name
    // typed again if a late completer list or a question box (which has the dialog's
    // title) took the Return.
    void answer_file_dialog(const std::string& key, const std::string& title,
                            const std::string& name) {
        auto windows = [&] {
            std::vector<std::string> ids;
            std::istringstream out(
                x.xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}).out);
            for (std::string id; std::getline(out, id);)
                ids.push_back(id);
            return ids;
        };
        std::optional<std::string> dialog;
        eventually(
            [&] {
                x.xdotool({"windowfocus", "--sync", *window, "key", key});
                dialog = x.wait_for_window(title, std::chrono::seconds(5));
                return dialog.has_value();
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(dialog) << "no dialog " << title;
        int round = 0;
        ASSERT_TRUE(eventually(
            [&] {
                const std::vector<std::string> open = windows();
                if (open.empty())
                    return true;
                if (open.size() > 1) {
                    x.xdotool({"windowfocus", "--sync", open.back(), "key", "Escape"});
                } else if (round++ % 3 == 0) {
                    x.xdotool({"windowfocus", "--sync", *dialog, "key", "ctrl+a", "type", "--delay",
                               "2", name});
                    x.xdotool({"windowfocus", "--sync", *dialog, "key", "Return"});
                } else {
                    x.xdotool({"windowfocus", "--sync", *dialog, "key", "Return"});
                }
                return false;
            },
            std::chrono::seconds(60), std::chrono::milliseconds(200)))
            << "the dialog stayed open";
    }

    // The bytes of the profile a save writes to `path`, once it is there whole; fewer
    // than 33 when it did not come.
    std::vector<int> saved_profile(const std::string& path) {
        std::vector<int> bytes;
        eventually(
            [&] {
                const std::string text = read_text(path);
                bytes.assign(text.begin(), text.end());
                return bytes.size() == 33;
            },
            std::chrono::seconds(60));
        for (int& b : bytes)
            b &= 0xFF;
        return bytes;
    }

    // Alt+X ends the panel; gives its exit status.
    std::optional<int> quit_with_alt_x() {
        std::optional<int> status;
        eventually(
            [&] {
                x.xdotool({"windowfocus", "--sync", *window, "key", "alt+x"});
                status = panel->wait_for(std::chrono::seconds(2));
                return status.has_value();
            },
            std::chrono::seconds(60));
        return status;
    }

    TempDir dir;
    XSession x{dir};
    Reach reach = Reach::Sim; // before open_panel
    std::unique_ptr<Child> panel;
    std::optional<std::string> window;
    Geometry frame;
    int client_x = 0, client_y = 0;
    int starts = 0;
};

} // namespace tonewell::test
