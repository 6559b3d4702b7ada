// tonewell-bench's tray: the hidden tray's idle cost beside a bare QApplication holding
// one QSystemTrayIcon on the same display (trayer's tray, the X11 protocol), and a
// notch's time from the wheel over the docked icon to the card's write.

#include "bench/tonewell_bench.h"
#include "driver/sim/sim_card.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tonewell::bench {
namespace {

// The middle of the docked icon of the program whose class is `klass`, from the window
// tree: an embedded window small as an icon is.
std::optional<std::pair<int, int>> docked(const std::string& display, const std::string& klass) {
    // xwininfo reads the display from its environment, so the tree is that of the given server.
    ProcessOptions o;
    o.env["DISPLAY"] = display;
    const ProcessResult r = run_process({"/usr/bin/xwininfo", "-root", "-tree"}, o);
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // The bracket and the closing quote belong to the search: "tonewell" must not match
        // "tonewell-bench-bare-tray".
        if (line.find("(\"" + klass + "\"") == std::string::npos)
            continue;
        int w = 0, h = 0, rx = 0, ry = 0, ax = 0, ay = 0;
        // The size and both positions follow the bracket and two blanks; the second position is
        // the one on the screen. "24x24+0+0  +600+2" gives the middle 612, 14. A line that does
        // not yield all six numbers, or a side outside 8 to 64, sends the search on to the next
        // line.
        const auto at = line.find(")  ");
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at + 3, "%dx%d+%d+%d +%d+%d", &w, &h, &rx, &ry, &ax, &ay) ==
                6 &&
            w >= 8 && w <= 64 && h >= 8 && h <= 64)
            return std::make_pair(ax + w / 2, ay + h / 2);
    }
    return std::nullopt;
}

} // namespace

void bench_tray(const Settings& s, const World& w) {
    if (!exists("/usr/bin/trayer") || !exists(w.path("tonewell-bench-bare-tray"))) {
        say("tray: no trayer (apt-get install trayer) or no bare tray program: skipped\n");
        return;
    }
    say("tray: %d s of the hidden tray beside a bare QSystemTrayIcon\n", s.idle_seconds);
    Xvfb xvfb;
    if (!xvfb.ok()) {
        say("tray: no Xvfb\n");
        return;
    }
    std::string error;
    // The tray's writes are read back through this handle's journal, so the card stays open here
    // while the programs run.
    const std::unique_ptr<driver::SimCard> card = driver::SimCard::open_path(w.card, &error);
    if (!card) {
        say("tray: %s\n", error.c_str());
        return;
    }
    card->reset();
    // The bus address names a socket in the World's directory that nothing here creates, so that
    // Qt docks by the X11 protocol, where docked() can find the icon. The two unset variables
    // could send Qt to another platform than this display.
    auto on_display = [&](ChildOptions o) {
        o.env["DISPLAY"] = xvfb.display();
        o.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + w.dir + "/no-session-bus";
        o.unset_env = {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
        return o;
    };
    Child trayer({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype",
                  "request", "--height", "24"},
                 on_display({}));
    Child tray({w.path("tonewell"), "--tray"}, on_display(sim_env()));
    Child bare({w.path("tonewell-bench-bare-tray")}, on_display({}));
    std::optional<std::pair<int, int>> icon;
    if (!eventually(
            [&] {
                // Kept for the pointer later on: the position from the look at which both icons
                // were docked.
                icon = docked(xvfb.display(), "tonewell");
                return icon && docked(xvfb.display(), "tonewell-bench-bare-tray");
            },
            60s)) {
        say("tray: the icons did not dock\n");
        return;
    }
    // Keeps the work of starting and docking out of the idle figures.
    std::this_thread::sleep_for(3s);
    // Both processes are measured over the same sleep, so a disturbance of the machine falls on
    // both.
    const Use tray_before = use_of(tray.pid()), bare_before = use_of(bare.pid());
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(s.idle_seconds));
    // The shares are taken of the time that really passed, which can be longer than the sleep
    // asked for.
    const double seconds = ms_between(t0, Clock::now()) / 1000.0;
    const TaskUse tray_used = used_between(tray_before, use_of(tray.pid()));
    const TaskUse bare_used = used_between(bare_before, use_of(bare.pid()));
    // Nanoseconds to seconds, then a share of the elapsed time: 3 ms of CPU over 30 s is 0.01 %.
    const double tray_pct = 100.0 * static_cast<double>(tray_used.cpu_ns) / 1e9 / seconds;
    const double bare_pct = 100.0 * static_cast<double>(bare_used.cpu_ns) / 1e9 / seconds;
    const double tray_woke = static_cast<double>(tray_used.wakeups) / seconds;
    const double bare_woke = static_cast<double>(bare_used.wakeups) / seconds;
    say("tray: hidden tray cpu %.4f%%  %.2f wake-ups a second; bare %.4f%%  %.2f\n", tray_pct,
        tray_woke, bare_pct, bare_woke);

    // A notch up or down over the icon, until the card's journal has Master's write.
    ProcessOptions xo;
    // The pointer is moved once and left there; the clicks below carry no position of their own.
    xo.env["DISPLAY"] = xvfb.display();
    run_process({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(icon->first),
                 std::to_string(icon->second)},
                xo);
    std::vector<double> notch;
    // At least ten notches, however few changes are asked for: 15 halves to 7 and becomes 10.
    const int rounds = std::max(10, s.changes / 2);
    for (int i = 0; i < rounds; ++i) {
        const auto before = card->journal();
        // Only entries numbered above this can come from the coming click; an empty journal starts
        // from 0.
        const uint64_t last = before.empty() ? 0 : before.back().seq;
        ChildOptions click;
        click.env = xo.env;
        const auto start = Clock::now();
        // Buttons 4 and 5 are the wheel's two directions. Taking turns moves the level back and
        // forth instead of driving it to one end.
        Child clicking({"/usr/bin/xdotool", "click", i % 2 ? "5" : "4"}, click);
        // The journal is looked at about every millisecond, which bounds how finely the time can
        // be told.
        const bool written = eventually(
            [&] {
                for (const auto& e : card->journal())
                    if (e.seq > last && e.id == 14)
                        return true;
                return false;
            },
            3s, std::chrono::milliseconds(1));
        if (written)
            notch.push_back(ms_between(start, Clock::now()));
        // The click program gets up to 5 s to end before the next one starts.
        clicking.wait_for(5s);
    }
    say("tray: %zu of %d notches written, median %.1f ms\n", notch.size(), rounds,
        notch.empty() ? -1.0 : median(notch));

    // A bare tray that used no measurable CPU leaves nothing to divide by: the ratio becomes "-"
    // and the verdict is missed.
    g_rows.push_back({fmt("hidden tray's idle CPU over %d s (tonewell --tray, trayer)",
                          s.idle_seconds),
                      fmt("%.4f%% of one core", tray_pct),
                      fmt("bare QApplication + QSystemTrayIcon, same display, %.4f%%", bare_pct),
                      bare_pct > 0 ? fmt("%.2fx", tray_pct / bare_pct) : std::string("-"),
                      "<= 1.2x", yes_no(bare_pct > 0 && tray_pct <= 1.2 * bare_pct)});
    // The test leaves 0.05 above the printed limit: beside a bare 0.50, 1.53 is met and 1.60 is
    // missed.
    g_rows.push_back({"hidden tray's wake-ups a second, all threads", fmt("%.2f", tray_woke),
                      fmt("bare tray %.2f", bare_woke), "-", "<= 1 a second above the bare",
                      yes_no(tray_woke <= bare_woke + 1.05)});
    g_rows.push_back({"a notch: xdotool's wheel click over the icon to Master's write",
                      notch.empty() ? std::string("none written")
                                    : fmt("median %.1f ms, max %.1f ms", median(notch),
                                          maximum(notch)),
                      "-", "-", "(figure; xdotool's own start included)", "-"});
}

} // namespace tonewell::bench
